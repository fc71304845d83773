// Benchmarks of the status bar and the 16-player scoreboard beside a plain copy of the bar's area
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/scoreboard.h"
#include "client/statusbar.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/memory.h"
#include "engine/wad.h"
#include "program/program.h"
#include "render/draw.h"
#include "render/video.h"

namespace {

// Times three things on one 640 x 480 frame held in memory: a full status bar, a crowded
// scoreboard and a bare copy of the bar's pixels. The first benchmark to run builds a shared game
// through a function-local static, which makes the pictures, starts the engine's modules and
// points their globals at its own buffers. Each drawing benchmark then sets the client state it
// depends on before its loop, since that state is global and keeps whatever the previous one left.
constexpr int kWidth = 640, kHeight = 480;

// A game folder with the status bar pictures of tools/sbarpics.py and the ranking title.
struct BenchSbarGame {
    std::string base;
    // One byte per pixel, 307,200 in all. The engine keeps a raw pointer to these bytes, so the
    // vector must not be resized after the constructor, and the same goes for the scores below.
    std::vector<uint8_t> frame = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight);
    std::vector<score_slot> scores = std::vector<score_slot>(CL_MAX_SCOREBOARD);
    uint8_t message[1024];
    BenchSbarGame() {
        char pattern[] = "/tmp/pell-bench-sbar-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        base = pattern;
        const std::string tools = std::string(PELL_SOURCE_DIR) + "/tools";
        std::filesystem::create_directories(base + "/ul1/gfx");
        if (std::system(("python3 " + tools + "/sbarpics.py " + base + "/ul1/gfx.wad").c_str()) != 0 ||
            std::system(("python3 " + tools + "/pictures.py text " + base + "/ul1/gfx/ranking.lmp RANKING").c_str()) != 0)
            std::abort();
        // The empty first entry takes the program name's place. The array is static so that its
        // pointers outlive the constructor.
        static const char *arguments[] = {"", "-heapsize", "65536", "-zone", "1024"};
        COM_SetupArgs(5, arguments);
        Memory_Init();
        Program_InstallTables();
        Cvar_Init();
        Cvar_RegisterOwned(Sbar_Init);
        Cvar_RegisterOwned(nullptr);  // viewsize and scr_sbaralpha
        // The base folder has to be in place before the mount, which names just "ul1", and the
        // mount before the wad is loaded from it.
        String_Copy(fs_base_folder, base.c_str(), sizeof(fs_base_folder));
        COM_MountGameDir("ul1", 0);
        W_LoadWadFile();
        Draw_Init();
        Sbar_LoadGraphics();
        vid_frame.buffer = frame.data();
        // A row's stride equals its width, so pixel (x, y) lies at y * 640 + x with no padding.
        vid_frame.width = vid_frame.row_bytes = screen_width = kWidth;
        vid_frame.height = screen_height = kHeight;
        Draw_ResetCanvas();
        // Clears the whole client state first; the fields set below would be lost if this came
        // after them.
        std::memset(static_cast<void *>(&cl), 0, sizeof(cl));
        cl.match_minutes = 255;
        cl.time = 100;
        cl.scores = scores.data();
        cls.signon = CLIENT_SIGNON_DONE;
        cls.message = {1, 0, message, sizeof(message), 0};
        buffer_count = 1;
    }
    ~BenchSbarGame() {
        // The error code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
};

// Built on the first call, which each benchmark makes ahead of its loop, so the setup is not
// timed. The folder goes when the static is destroyed at exit.
BenchSbarGame &Game() {
    static BenchSbarGame game;
    return game;
}

// Everything of a standard bar: seven weapons, the ammunition, armour, four items and the clock.
void BM_StatusBarFull(benchmark::State &state) {
    BenchSbarGame &game = Game();
    cl.maxclients = 1;
    cl.client_game_type = 0;
    cl.items = 0x7F | 0x100 | 0x4000 | 0x20000 | 0x40000 | 0x200000 | 0xF0000000;
    cl.stats[STAT_HEALTH] = 87;
    cl.stats[STAT_ARMOR] = 150;
    cl.stats[STAT_AMMO] = 42;
    cl.stats[STAT_ACTIVEWEAPON] = 0x4;
    // Gives the four ammunition counts 25, 50, 75 and 100.
    for (int i = 0; i < 4; i++)
        cl.stats[STAT_SHELLS + i] = 25 * (i + 1);
    Cvar_Set("scr_clock", "1");
    sbar.show_scores = 0;
    for (auto _ : state) {
        // Nothing on the bar changes between passes, so it is marked stale each time to have the
        // whole bar drawn again.
        Sbar_Invalidate();
        Sbar_DrawStatus();
        benchmark::DoNotOptimize(game.frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusBarFull)->Unit(benchmark::kMicrosecond);

// Sixteen players in deathmatch with the scores held: frag row, solo scoreboard, ranking, side list.
void BM_Scoreboard16(benchmark::State &state) {
    BenchSbarGame &game = Game();
    cl.maxclients = 16;
    cl.client_game_type = 1;
    cl.view_entity_number = 9;
    for (int i = 0; i < 16; i++) {
        score_slot &slot = game.scores[static_cast<size_t>(i)];
        std::snprintf(slot.name, sizeof(slot.name), "player%d", i);
        // 7 and 23 share no factor, so the sixteen counts all differ, and they come out of order:
        // 0, 7, 14, 21, 5, 12 and so on.
        slot.frags = (i * 7) % 23;
        // The mask keeps the value in one byte: player 14 gets 0x10A, cut to 0x0A.
        slot.colors = (i * 0x13) & 0xFF;
        slot.ping = 20 + i;
    }
    Cvar_Set("scr_clock", "-1");
    sbar.show_scores = 1;
    for (auto _ : state) {
        // Empties the message before each draw, so that anything a draw writes there cannot pile
        // up in its 1,024 bytes over many passes.
        SZ_Reset(&cls.message);
        Sbar_DrawStatus();
        benchmark::DoNotOptimize(game.frame.data());
    }
    // Puts the shared flag back, so the scores do not stay held for whatever draws next.
    sbar.show_scores = 0;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Scoreboard16)->Unit(benchmark::kMicrosecond);

// The baseline: the bar's 320 x 48 pixels copied once, the least any drawing of it costs.
void BM_BarAreaCopy(benchmark::State &state) {
    BenchSbarGame &game = Game();
    std::vector<uint8_t> source(320 * 48, 7);
    for (auto _ : state) {
        // The area is centred at the bottom: (640 - 320) / 2 gives column 160, and the rows run
        // from 432 to 479, so the first byte written is 432 * 640 + 160 = 276,640.
        for (int row = 0; row < 48; row++)
            std::memcpy(game.frame.data() + static_cast<size_t>(kHeight - 48 + row) * kWidth + 160,
                        source.data() + row * 320, 320);
        benchmark::DoNotOptimize(game.frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarAreaCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
