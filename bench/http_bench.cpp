// Benchmark of downloads from the loopback test server, beside curl fetching the same file
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "archive/download.h"
#include "core/hooks.h"
#include "tests/support/httpservers.h"

namespace {

// Times fetching a 64 MB file (67,108,864 bytes) from a local test server, once into a file, once
// into memory, and once with the curl program for comparison. The server starts on first use and
// is shared by all three benchmarks, which skip themselves with its error text when it has no
// port. Those that write to disk share one target path, and Finish reports the throughput and
// removes it.
constexpr long FILE_SIZE = 64L << 20;

FixtureServer &Server() {
    static FixtureServer server({"plain"});
    return server;
}

std::string Url() {
    return Server().url("/file/" + std::to_string(FILE_SIZE));
}

// The process number keeps two runs at the same time from writing to one file.
const std::string target = "/tmp/pell-http-bench-" + std::to_string(getpid()) + ".bin";

void Finish(benchmark::State &state) {
    state.SetBytesProcessed(state.iterations() * FILE_SIZE);
    unlink(target.c_str());
}

void BM_PellToFile(benchmark::State &state) {
    if (Server().port() == 0) {
        state.SkipWithError(Server().error().c_str());
        return;
    }
    for (auto _ : state) {
        // Removed first so that each download creates the file anew; the removal is within the
        // measured time.
        unlink(target.c_str());
        unsigned status = 99;
        if (!Download_ToFile("bench", Url().c_str(), target.c_str(), nullptr, nullptr, nullptr, &status))
            state.SkipWithError("the download failed");
    }
    Finish(state);
}

void BM_PellToMemory(benchmark::State &state) {
    if (Server().port() == 0) {
        state.SkipWithError(Server().error().c_str());
        return;
    }
    for (auto _ : state) {
        char *data = Download_ToMemory("bench", Url().c_str(), nullptr, nullptr, nullptr, nullptr);
        if (!data)
            state.SkipWithError("the download failed");
        // The buffer is released through the core hooks, not directly with std::free.
        core_hooks.free(data);
    }
    Finish(state);
}

void BM_CurlToFile(benchmark::State &state) {
    if (Server().port() == 0) {
        state.SkipWithError(Server().error().c_str());
        return;
    }
    // Built once outside the loop. What is timed still includes starting a shell and curl.
    const std::string command = "curl -s -o " + target + " " + Url();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed (is it installed?)");
    Finish(state);
}

}  // namespace

// Real time is used because waiting for the server, or for a child process, costs this process
// little CPU time. Three iterations move 192 MB.
BENCHMARK(BM_PellToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PellToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
