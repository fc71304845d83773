// Benchmarks of the screen: whole composed frames (view, bar area, console, centre print) beside the bare view
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gridmap.h"
#include "client/client.h"
#include "client/keys.h"
#include "client/screen.h"
#include "engine/console.h"
#include "engine/wad.h"
#include "render/draw.h"
#include "render/rmain.h"
#include "render/rsettings.h"
#include "render/video.h"

namespace {

// The hall with the drawing game's pictures beside it, and a client standing in it.
struct BenchScreen {
    std::vector<uint8_t> frame;
    std::vector<cl_entity> entities = std::vector<cl_entity>(2);
    std::vector<uint8_t> console_text = std::vector<uint8_t>(64 * 1024, ' ');
    BenchScreen(int width, int height) {
        static model *world = [] {
            model *w = BenchGridWorld();
            R_InitSoftware();
            const std::string tools = std::string(PELL_SOURCE_DIR) + "/tools";
            if (std::system(("python3 " + tools + "/drawgame.py " + BenchGrid().base).c_str()) != 0)
                std::abort();
            COM_UnmountAll();  // mounted again with the pictures' pak
            COM_MountGameDir("ul1", 0);
            W_LoadWadFile();
            Draw_Init();
            return w;
        }();
        frame.assign(static_cast<size_t>(width) * height, 0);
        vid_frame = {};
        vid_frame.buffer = frame.data();
        vid_frame.width = vid_frame.console_width = width;
        vid_frame.height = vid_frame.console_height = height;
        vid_frame.row_bytes = width;
        R_PrepareNewMap();

        cls.client_state = CLIENT_CONNECTED;
        cls.signon = CLIENT_SIGNON_DONE;
        cl = client_level{};
        cl.model_precache[1] = cl.world_model = world;
        cl.maxclients = 1;
        cl.view_entity_number = 1;
        cl.view_height = 22;
        cl.stats[STAT_HEALTH] = 100;
        cl.time = 10;
        cl_entities = entities.data();
        entities[1].origin[0] = entities[1].origin[1] = 32;
        entities[1].origin[2] = 42;

        console_record &con = console_state;
        for (size_t i = 0; i < console_text.size(); i++)
            if (i % 37 < 20)
                console_text[i] = static_cast<uint8_t>('a' + i % 26);
        con.text = console_text.data();
        con.size = static_cast<int>(console_text.size());
        con.width = width / 8 - 2;
        con.total_lines = con.size / con.width;
        con.current_line = con.total_lines - 1;
        con.initialized = 1;
        key_dest = KEY_CONSOLE;
        con.height_fraction = 0.3f;
        con_drop_height = 0.3f;  // no frame time passes: the console stays a third down
        screen_initialized = 1;
        SCR_SetCenterText("The centre print\nof two lines");
        cl.center_end_time = 1e9f;
        view_recalc_request = 1;
    }
    ~BenchScreen() {
        console_state.text = nullptr;
        cl_entities = nullptr;
        vid_frame = {};
    }
};

// ratio_to_view is a composed frame's time over the bare 3-D view's, both measured in this run.
void BM_ComposeFrame(benchmark::State &state) {
    BenchScreen screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SCR_ComposeFrame();  // the view recalculation and the first tiling
    using clock = std::chrono::steady_clock;
    constexpr int kBaselineRounds = 20;
    const auto baseline_start = clock::now();
    for (int i = 0; i < kBaselineRounds; i++)
        R_RenderView();
    const double view_seconds = std::chrono::duration<double>(clock::now() - baseline_start).count() / kBaselineRounds;
    const auto start = clock::now();
    for (auto _ : state) {
        SCR_ComposeFrame();
        benchmark::DoNotOptimize(screen.frame.data());
    }
    const double frame_seconds =
        std::chrono::duration<double>(clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["view_ms"] = view_seconds * 1000;
    state.counters["ratio_to_view"] = frame_seconds / view_seconds;
}
BENCHMARK(BM_ComposeFrame)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// The baseline on its own iterations: the same view, rendered bare from the eye a composition set.
void BM_BareView(benchmark::State &state) {
    BenchScreen screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SCR_ComposeFrame();
    for (auto _ : state) {
        R_RenderView();
        benchmark::DoNotOptimize(screen.frame.data());
    }
}
BENCHMARK(BM_BareView)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace
