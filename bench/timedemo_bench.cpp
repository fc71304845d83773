// Benchmarks of the whole frame: a timedemo of the sample game beside the bare present loop on the same display
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "bench/benchwindow.h"
#include "bench/samplewalk.h"
#include "render/present.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// The engine the timedemo runs: this build's, or another one's for a side-by-side figure.
std::string Engine() {
    const char *other = std::getenv("PELL_BENCH_EXE");
    return other && *other ? other : PELL_EXE;
}

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A copy of the built sample game in a folder of its own, removed with the record.
struct SampleFolder {
    std::filesystem::path path;
    SampleFolder() {
        char pattern[] = "/tmp/pell-timedemo-bench-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        path = pattern;
        std::filesystem::copy(std::string(PELL_BINARY_DIR) + "/sample", path, std::filesystem::copy_options::recursive);
    }
    ~SampleFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Runs the engine windowed at 640x480 on the script and a quit; its console log, "" on a failure.
    std::string Run(const std::string &script, const std::string &engine) const {
        std::ofstream(path / "ul1/steps.cfg") << script << "quit\n";
        std::filesystem::remove(path / "ul1/bconsole.log");
        const std::string command = "SDL_AUDIODRIVER=dummy '" + engine + "' -basedir '" + path.string() +
                                    "' -window -width 640 -height 480 +developer 1 +exec steps.cfg >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return "";
        return ReadFile(path / "ul1/bconsole.log");
    }
};

constexpr int kDemoFrames = 3000;

// The sample's start map recorded by this build: 3000 frames of 0.05 s walking, turning and
// jumping about the room. Needs a display; false without one.
bool RecordDemo(const SampleFolder &folder) {
    std::string steps = "host_maxfps 1000\nhost_framerate 0.05\nrecord walk start\n";
    steps += SampleWalkSteps(kDemoFrames);
    steps += "stop\n";
    return !folder.Run(steps, PELL_EXE).empty() && std::filesystem::exists(folder.path / "ul1/walk.dem");
}

const SampleFolder *Recorded() {
    static SampleFolder folder;
    static const bool ready = std::getenv("DISPLAY") && RecordDemo(folder);
    return ready ? &folder : nullptr;
}

// The swaps wait for no refresh of the display, as the engine's while a timedemo runs.
struct UnpacedWindow : BenchWindow {
    UnpacedWindow() : BenchWindow(kWidth, kHeight) {
        if (ready)
            SDL_GL_SetSwapInterval(0);
    }
};

BenchWindow &Window() {
    static UnpacedWindow window;
    return window;
}

// Seconds of one pass of the bare present loop: the frame through the palette, its upload, one
// quad and the swap.
double PresentSeconds(int frames) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++)
        VID_EndFrame();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
}

// The loop's window is hidden, so the X server copies none of its swaps to the screen, while the
// engine's window is shown. The same loop on the window shown, for the figure beside it.
double ShownPresentSeconds(int frames) {
    SDL_ShowWindow(vid_window_state.window);
    PresentSeconds(50);  // the first swaps of a newly mapped window
    const double seconds = PresentSeconds(frames);
    SDL_HideWindow(vid_window_state.window);
    return seconds;
}

void BM_PresentLoop(benchmark::State &state) {
    if (!Window().ready) {
        state.SkipWithError("no display for the window (run under xvfb-run)");
        return;
    }
    for (auto _ : state)
        VID_EndFrame();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PresentLoop)->Args({kWidth, kHeight})->Unit(benchmark::kMillisecond);

void BM_PresentLoopShown(benchmark::State &state) {
    if (!Window().ready) {
        state.SkipWithError("no display for the window (run under xvfb-run)");
        return;
    }
    SDL_ShowWindow(vid_window_state.window);
    for (auto _ : state)
        VID_EndFrame();
    SDL_HideWindow(vid_window_state.window);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PresentLoopShown)->Args({kWidth, kHeight})->Unit(benchmark::kMillisecond);

// Each iteration a timedemo of the recorded demo, with the present loop measured just before and
// just after it on the same display: frame_ms from the timedemo's own rate line, ratio_to_present
// its frame over the loop's; ratio_to_shown over the loop's on a shown window, which pays the
// screen copy the engine's window pays. PELL_BENCH_EXE names another engine to time.
void BM_Timedemo(benchmark::State &state) {
    const SampleFolder *folder = Recorded();
    if (!folder || !Window().ready) {
        state.SkipWithError("recording the sample game needs a display (run under xvfb-run)");
        return;
    }
    std::string script = "timedemo walk\n";
    for (int i = 0; i < kDemoFrames + 600; i++)  // frames enough for the demo to end before the quit
        script += "wait\n";
    const std::regex rate(R"((\d+) frames +\d+\.\d seconds +(\d+\.\d) fps)");
    double present = 0, shown = 0, frame = 0;
    int runs = 0;
    // The loops on both sides of the timedemo, half each: the machine's speed drifts over its seconds.
    const auto time_loops = [&] {
        state.PauseTiming();
        present += PresentSeconds(500) / 2;
        shown += ShownPresentSeconds(500) / 2;
        state.ResumeTiming();
    };
    for (auto _ : state) {
        time_loops();
        const std::string log = folder->Run(script, Engine());
        time_loops();
        std::smatch found;
        if (!std::regex_search(log, found, rate) || std::stod(found[2]) <= 0) {
            state.SkipWithError("the timedemo printed no rate");
            return;
        }
        frame += 1 / std::stod(found[2]);
        runs++;
    }
    state.counters["present_ms"] = present / runs * 1000;
    state.counters["frame_ms"] = frame / runs * 1000;
    state.counters["ratio_to_present"] = frame / present;
    state.counters["present_shown_ms"] = shown / runs * 1000;
    state.counters["ratio_to_shown"] = frame / shown;
}
BENCHMARK(BM_Timedemo)->Args({kWidth, kHeight})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
