// Benchmarks of demo archives: the demo coder and decoder beside zlib alone and xz -9 on the same demo
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/archive/demo_fixture.h"

namespace {

// A long level's worth of frames: 40 moving entities, sounds, player states.
const std::string &Demo() {
    static const std::string demo = SynthesizedDemo(3000).str();
    return demo;
}


std::string Xz(const std::string &in) {
    std::string out(lzma_stream_buffer_bound(in.size()), '\0');
    size_t position = 0;
    lzma_ret status = lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t *>(in.data()), in.size(),
                            reinterpret_cast<uint8_t *>(out.data()), &position, out.size());
    out.resize(status == LZMA_OK ? position : 0);
    return out;
}

// The sizes every benchmark reports beside its speed.
void Sizes(benchmark::State &state) {
    static const Coded coded = Encode(Demo());
    static const double archive = double(ZlibOf(coded.stream, 9).size());
    static const double zlib = double(ZlibOf(Demo(), 9).size());
    static const double xz = double(Xz(Demo()).size());
    state.counters["demo_bytes"] = double(Demo().size());
    state.counters["coded_zlib9_bytes"] = archive;
    state.counters["zlib9_bytes"] = zlib;
    state.counters["xz9_bytes"] = xz;
}

void BM_EncodeDemo(benchmark::State &state) {
    for (auto _ : state) {
        Coded coded = Encode(Demo());
        benchmark::DoNotOptimize(coded.stream.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo().size()));
    Sizes(state);
}
BENCHMARK(BM_EncodeDemo)->Unit(benchmark::kMillisecond);

void BM_DecodeDemo(benchmark::State &state) {
    Coded coded = Encode(Demo());
    for (auto _ : state) {
        std::string out;
        out.reserve(Demo().size());
        Decode(coded.stream, coded.type, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo().size()));
    Sizes(state);
}
BENCHMARK(BM_DecodeDemo)->Unit(benchmark::kMillisecond);

// What the archive does end to end: coding and zlib, against zlib and xz alone.
void BM_CodeAndZlib9(benchmark::State &state) {
    for (auto _ : state) {
        std::string packed = ZlibOf(Encode(Demo()).stream, 9);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo().size()));
    Sizes(state);
}
BENCHMARK(BM_CodeAndZlib9)->Unit(benchmark::kMillisecond);

void BM_Zlib9Alone(benchmark::State &state) {
    for (auto _ : state) {
        std::string packed = ZlibOf(Demo(), 9);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo().size()));
    Sizes(state);
}
BENCHMARK(BM_Zlib9Alone)->Unit(benchmark::kMillisecond);

void BM_Xz9Alone(benchmark::State &state) {
    for (auto _ : state) {
        std::string packed = Xz(Demo());
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo().size()));
    Sizes(state);
}
BENCHMARK(BM_Xz9Alone)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State &state) {
    std::string packed = ZlibOf(Demo(), 9);
    std::string out(Demo().size(), '\0');
    for (auto _ : state) {
        uLongf size = uLongf(out.size());
        uncompress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(packed.data()),
                   uLong(packed.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo().size()));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

void BM_XzDecode(benchmark::State &state) {
    std::string packed = Xz(Demo());
    std::string out(Demo().size(), '\0');
    for (auto _ : state) {
        uint64_t limit = UINT64_MAX;
        size_t in_position = 0, out_position = 0;
        lzma_ret status = lzma_stream_buffer_decode(&limit, 0, nullptr, reinterpret_cast<const uint8_t *>(packed.data()), &in_position,
                                  packed.size(), reinterpret_cast<uint8_t *>(out.data()), &out_position, out.size());
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Demo().size()));
}
BENCHMARK(BM_XzDecode)->Unit(benchmark::kMillisecond);

}  // namespace
