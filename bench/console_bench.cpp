// Benchmarks of the console's print path with the log file on
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/hooks.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/filesystem.h"
#include "engine/memory.h"

// Starts memory and the console once, with its log in a folder of its own.
static void StartConsoleOnce() {
    static bool started = false;
    if (started)
        return;
    started = true;
    Core_Init("Pell", nullptr, nullptr);
    static std::string folder = (std::filesystem::temp_directory_path() / "pell-console-bench-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        std::abort();
    static const char *arguments[] = {"", "-heapsize", "4096", "-zone", "64"};
    COM_SetupArgs(5, arguments);
    Memory_Init();
    String_Copy(fs_game_folder, folder.c_str(), sizeof(fs_game_folder));
    Con_Init();
    std::atexit([] { std::filesystem::remove_all(folder); });
}

// Every print opens, appends to and closes the log, and fills the text ring.
static void BM_PrintsWithLog(benchmark::State &state) {
    StartConsoleOnce();
    const int prints = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(console_state.log_path);
        state.ResumeTiming();
        for (int i = 0; i < prints; i++)
            Con_WriteLine("line %d: the quick brown fox jumps over the lazy dog", i);
    }
    state.SetComplexityN(prints);
}
BENCHMARK(BM_PrintsWithLog)->RangeMultiplier(10)->Range(100, 10000)->Complexity(benchmark::oN);
