// Benchmarks of demo archives: the demo coder and decoder beside zlib alone and xz -9 on the same demo
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/samplewalk.h"
#include "tests/archive/demo_fixture.h"

namespace {

// A long level's worth of frames: 40 moving entities, sounds, player states.
const std::string &Synthesized() {
    // Built on the first call and kept. Ready makes that call before any timed loop starts, so the
    // building is not measured.
    static const std::string demo = SynthesizedDemo(3000).str();
    return demo;
}

// The sample game recorded by the engine itself: 3000 frames of 0.05 s walking, turning and
// jumping about the hall. Needs a display, as the game opens its window; empty without one.
const std::string &Recorded() {
    // The lambda runs once and its result is kept even when empty, so a failed recording is not
    // tried again for later benchmarks.
    static const std::string demo = [] {
        // A writable array, as mkdtemp replaces the X characters in place with the name it chose.
        char pattern[] = "/tmp/pell-packrat-bench-XXXXXX";
        // The display is tested first, so no folder is created when there is none.
        if (!getenv("DISPLAY") || !mkdtemp(pattern))
            return std::string();
        const std::filesystem::path folder = pattern;
        // The game runs on a copy, so the script and the recorded demo go into a folder that can
        // be deleted whole.
        std::filesystem::copy(std::string(PELL_BINARY_DIR) + "/sample", folder, std::filesystem::copy_options::recursive);
        std::string steps = "host_maxfps 1000\nhost_framerate 0.05\nrecord walk hall\n";
        steps += SampleWalkSteps(3000);
        // The closing quit ends the game; std::system below waits for that.
        steps += "stop\nquit\n";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before the game starts and reads it.
        std::ofstream(folder / "ul1/steps.cfg") << steps;
        // The dummy driver removes the need for a sound device, the quotes keep paths with spaces
        // whole, and the redirection keeps the game's output out of the benchmark report.
        const std::string command = "SDL_AUDIODRIVER=dummy '" + std::string(PELL_EXE) + "' -basedir '" +
                                    folder.string() + "' -window -width 640 -height 480 +exec steps.cfg >/dev/null 2>&1";
        std::string bytes;
        // A failed run, or a demo file that cannot be opened, leaves the string empty, which Ready
        // turns into a skipped benchmark.
        if (std::system(command.c_str()) == 0) {
            std::ifstream in(folder / "ul1/walk.dem", std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            bytes = all.str();
        }
        std::filesystem::remove_all(folder);
        return bytes;
    }();
    return demo;
}

// Argument 0: the synthesized demo; 1: the recorded one.
const std::string &Demo(const benchmark::State &state) {
    return state.range(0) ? Recorded() : Synthesized();
}

// False (and the benchmark skipped) when the demo could not be made.
bool Ready(benchmark::State &state) {
    // Callers must return on false, because SkipWithError only marks the state and does not leave
    // the benchmark function.
    if (!Demo(state).empty())
        return true;
    state.SkipWithError("recording the sample game needs a display (run under xvfb-run)");
    return false;
}

std::string Xz(const std::string &in) {
    // Sized for the worst case, so even data that does not compress fits. The string is cut to the
    // real length afterwards.
    std::string out(lzma_stream_buffer_bound(in.size()), '\0');
    size_t position = 0;
    lzma_ret status = lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t *>(in.data()), in.size(),
                            reinterpret_cast<uint8_t *>(out.data()), &position, out.size());
    // A failed encoding gives an empty string, and so a size of 0 in the counters.
    out.resize(status == LZMA_OK ? position : 0);
    return out;
}

// The sizes every benchmark reports beside its speed, worked out once for each demo.
void Sizes(benchmark::State &state) {
    struct sizes {
        bool known;
        double demo, coded_zlib9, zlib9, xz9;
    };
    // Static storage starts zeroed, so known is false until the first call for that demo. The
    // library may run a benchmark function several times to settle its iteration count, and the
    // cache spares repeating three slow compressions each time.
    static sizes each[2];
    sizes &s = each[state.range(0) ? 1 : 0];
    if (!s.known) {
        const std::string &demo = Demo(state);
        s = {true, double(demo.size()), double(ZlibOf(Encode(demo).stream, 9).size()), double(ZlibOf(demo, 9).size()),
             double(Xz(demo).size())};
    }
    // Callers come here after their timed loop, so working out the sizes does not count towards
    // the speed.
    state.counters["demo_bytes"] = s.demo;
    state.counters["coded_zlib9_bytes"] = s.coded_zlib9;
    state.counters["zlib9_bytes"] = s.zlib9;
    state.counters["xz9_bytes"] = s.xz9;
}

void BM_EncodeDemo(benchmark::State &state) {
    if (!Ready(state))
        return;
    for (auto _ : state) {
        // The result is created and destroyed inside the loop, so its allocation and release are
        // part of the time.
        Coded coded = Encode(Demo(state));
        benchmark::DoNotOptimize(coded.stream.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo(state).size()));
    Sizes(state);
}
BENCHMARK(BM_EncodeDemo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeDemo(benchmark::State &state) {
    if (!Ready(state))
        return;
    // Encoded once ahead of the loop, which then times decoding alone.
    Coded coded = Encode(Demo(state));
    for (auto _ : state) {
        std::string out;
        // Reserving the full demo size keeps repeated growth of the string out of the measurement.
        out.reserve(Demo(state).size());
        Decode(coded.stream, coded.type, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Speed is counted in bytes of the plain demo, not of the packed stream, so coders with
    // different ratios can be compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo(state).size()));
    Sizes(state);
}
BENCHMARK(BM_DecodeDemo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the archive does end to end: coding and zlib, against zlib and xz alone.
void BM_CodeAndZlib9(benchmark::State &state) {
    if (!Ready(state))
        return;
    for (auto _ : state) {
        std::string packed = ZlibOf(Encode(Demo(state)).stream, 9);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo(state).size()));
    Sizes(state);
}
BENCHMARK(BM_CodeAndZlib9)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Zlib9Alone(benchmark::State &state) {
    if (!Ready(state))
        return;
    for (auto _ : state) {
        // Level 9 as in BM_CodeAndZlib9 but on the raw demo, so the difference between the two is
        // the effect of the demo coder.
        std::string packed = ZlibOf(Demo(state), 9);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo(state).size()));
    Sizes(state);
}
BENCHMARK(BM_Zlib9Alone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Xz9Alone(benchmark::State &state) {
    if (!Ready(state))
        return;
    for (auto _ : state) {
        // The time includes allocating and filling Xz's worst-case output buffer.
        std::string packed = Xz(Demo(state));
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo(state).size()));
    Sizes(state);
}
BENCHMARK(BM_Xz9Alone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State &state) {
    if (!Ready(state))
        return;
    std::string packed = ZlibOf(Demo(state), 9);
    std::string out(Demo(state).size(), '\0');
    for (auto _ : state) {
        // Set anew on each pass: uncompress reads it as the room available and overwrites it with
        // the length produced.
        uLongf size = uLongf(out.size());
        uncompress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(packed.data()),
                   uLong(packed.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo(state).size()));
}
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_XzDecode(benchmark::State &state) {
    if (!Ready(state))
        return;
    std::string packed = Xz(Demo(state));
    std::string out(Demo(state).size(), '\0');
    for (auto _ : state) {
        // The largest value lifts the decoder's memory limit.
        uint64_t limit = UINT64_MAX;
        // Both positions are advanced by the decoder, so they must return to 0 for each pass.
        size_t in_position = 0, out_position = 0;
        lzma_ret status = lzma_stream_buffer_decode(&limit, 0, nullptr, reinterpret_cast<const uint8_t *>(packed.data()), &in_position,
                                  packed.size(), reinterpret_cast<uint8_t *>(out.data()), &out_position, out.size());
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo(state).size()));
}
BENCHMARK(BM_XzDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
