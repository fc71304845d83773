// Benchmarks of the video output: presenting a frame beside its plain palette expansion, and characters
#include <benchmark/benchmark.h>
#include <SDL.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchwindow.h"
#include "core/strings.h"
#include "engine/cvar.h"
#include "engine/cmdline.h"
#include "engine/filesystem.h"
#include "engine/memory.h"
#include "engine/wad.h"
#include "render/draw.h"
#include "render/present.h"
#include "render/video.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

BenchWindow &Window() {
    static BenchWindow window(kWidth, kHeight);
    return window;
}

// The plain loop: every frame byte through the palette into a 32-bit buffer.
void ExpandOnce(std::vector<uint32_t> &out) {
    const uint8_t *frame = vid_frame.buffer;
    for (int i = 0; i < kWidth * kHeight; i++)
        out[static_cast<size_t>(i)] = palette32[frame[i]];
    benchmark::DoNotOptimize(out.data());
}

void BM_ExpandFrameThroughPalette(benchmark::State &state) {
    if (!Window().ready) {
        state.SkipWithError("no display for the window");
        return;
    }
    std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state)
        ExpandOnce(out);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ExpandFrameThroughPalette)->Unit(benchmark::kMillisecond);

// Presentation, with the plain expansion timed in the same run as its baseline: the counter
// ratio_to_expand is the presentation's time over the expansion's.
void BM_PresentFrame(benchmark::State &state) {
    if (!Window().ready) {
        state.SkipWithError("no display for the window");
        return;
    }
    using clock = std::chrono::steady_clock;
    std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
    constexpr int kBaselineRounds = 50;
    const auto baseline_start = clock::now();
    for (int i = 0; i < kBaselineRounds; i++)
        ExpandOnce(out);
    const double expand_seconds =
        std::chrono::duration<double>(clock::now() - baseline_start).count() / kBaselineRounds;

    const auto start = clock::now();
    for (auto _ : state)
        VID_EndFrame();
    const double present_seconds =
        std::chrono::duration<double>(clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["expand_ms"] = expand_seconds * 1000;
    state.counters["ratio_to_expand"] = present_seconds / expand_seconds;
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PresentFrame)->Unit(benchmark::kMillisecond);

// Resident memory of this process in kilobytes.
long ResidentKilobytes() {
    long pages = 0, resident = 0;
    if (FILE *file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The window and its frame made again for each mode, as a switch does, without the switch's care
// for the freed pages: the growth per switch that the graphics driver's buffers leave behind.
double GrowthPerRemakeKb(int switches) {
    const display_mode modes[2] = {{0, 800, 600, 24}, {0, 640, 480, 24}};
    const long before = ResidentKilobytes();
    for (int i = 0; i < switches; i++) {
        vid_modes.entries[0] = modes[i & 1];
        VID_Init(0);
        VID_EndFrame();
    }
    return static_cast<double>(ResidentKilobytes() - before) / switches;
}

// Switches between two window modes, beside the bare remakes in the same run: counters
// kb_per_switch and baseline_kb_per_switch (the growth varies with the driver's timing: compare
// the two of one run, over several runs).
void BM_ModeSwitchResidentMemory(benchmark::State &state) {
    if (!Window().ready) {
        state.SkipWithError("no display for the window");
        return;
    }
    const display_mode modes[2] = {{0, 800, 600, 24}, {0, 640, 480, 24}};
    const double baseline = GrowthPerRemakeKb(60);
    int switches = 0;
    vid_modes.entries[0] = modes[switches++ & 1];
    VID_SwitchMode(0);  // which gives back what the remakes left
    const long before = ResidentKilobytes();
    for (auto _ : state) {
        vid_modes.entries[0] = modes[switches++ & 1];
        VID_SwitchMode(0);
        VID_EndFrame();
    }
    state.counters["kb_per_switch"] = static_cast<double>(ResidentKilobytes() - before) / (switches - 1);
    state.counters["baseline_kb_per_switch"] = baseline;
}
BENCHMARK(BM_ModeSwitchResidentMemory)->Iterations(240)->Unit(benchmark::kMillisecond);

// The drawing game of tools/drawgame.py, for the console characters of its gfx.wad.
struct BenchDrawGame {
    std::string base;
    std::vector<uint8_t> frame;
    BenchDrawGame() {
        char pattern[] = "/tmp/pell-bench-draw-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        base = pattern;
        const std::string tools = std::string(PELL_SOURCE_DIR) + "/tools";
        if (std::system(("python3 " + tools + "/drawgame.py " + base).c_str()) != 0)
            std::abort();
        static const char *arguments[] = {"", "-heapsize", "65536", "-zone", "1024"};
        COM_SetupArgs(5, arguments);
        Memory_Init();
        String_Copy(fs_base_folder, base.c_str(), sizeof(fs_base_folder));
        COM_MountGameDir("ul1", 0);
        W_LoadWadFile();
        Draw_Init();
    }
    ~BenchDrawGame() {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
};

void BM_DrawCharacters(benchmark::State &state) {
    static BenchDrawGame game;
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight);
    const vid_frame_info saved = vid_frame;
    vid_frame.buffer = frame.data();
    vid_frame.width = vid_frame.row_bytes = screen_width = kWidth;
    vid_frame.height = screen_height = kHeight;
    Draw_ResetCanvas();
    int64_t drawn = 0;
    for (auto _ : state) {
        // A screen of console text: 158 columns by 88 rows.
        for (int y = 0; y + 8 <= kHeight; y += 8)
            for (int x = 8; x + 16 <= kWidth; x += 8, drawn++)
                Con_DrawCharacter(x, y, 33 + static_cast<int>((x + y) % 94));
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(drawn);  // characters per second
    vid_frame = saved;
}
BENCHMARK(BM_DrawCharacters)->Unit(benchmark::kMillisecond);

}  // namespace
