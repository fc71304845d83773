// Benchmarks of the command buffer: a large script split into lines, tokenised and dispatched
#include <benchmark/benchmark.h>

#include <string>

#include "core/hooks.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/memory.h"

static cvar bench_value = Cvar_Make(nullptr, "bench_value", "0", 0, "A variable the script sets.");

// Memory and the command modules started afresh (other benchmarks start memory their own way).
static void StartCommands() {
    static const char *arguments[] = {"", "-heapsize", "16384", "-zone", "4096"};
    COM_SetupArgs(5, arguments);
    Memory_Init();
    console_state.initialized = 0;  // its ring, if any, went with the old hunk
    bench_value = {"bench_value", "0", 0, 0, nullptr, nullptr, "A variable the script sets."};
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cmd_AddCommand("noop", Cmd_NoOp_f, "Does nothing.");
    Cvar_RegisterVariable(&bench_value);
}

// A script of about the given size: commands, variables, quoted semicolons, comments and aliases.
static std::string MakeScript(size_t size) {
    static const char *const lines[] = {
        "noop one two three\n",
        "bench_value 12.5\n",
        "noop \"quoted; not split\";bench_value 3\n",
        "noop // a comment on the line\n",
        "alias quiet noop\n",
        "quiet\n",
    };
    std::string script;
    for (size_t i = 0; script.size() < size; i++)
        script += lines[i % std::size(lines)];
    return script;
}

// The time per byte must stay flat as the script grows (one pass over the text).
static void BM_RunScript(benchmark::State &state) {
    Core_Init("Pell", nullptr, nullptr);
    StartCommands();
    const std::string script = MakeScript(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Cbuf_AddText(script.c_str());
        Cbuf_Run();
        benchmark::DoNotOptimize(command_buffer.current_size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(script.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RunScript)->RangeMultiplier(2)->Range(25 << 10, 200 << 10)->Complexity(benchmark::oN);

// The same script put in front of pending text, as exec does.
static void BM_ExecStyleScript(benchmark::State &state) {
    Core_Init("Pell", nullptr, nullptr);
    StartCommands();
    const std::string script = MakeScript(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Cbuf_AddText("noop after\n");
        Cbuf_PrependLine(script.c_str());
        Cbuf_Run();
        benchmark::DoNotOptimize(command_buffer.current_size);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExecStyleScript)->RangeMultiplier(2)->Range(25 << 10, 200 << 10)->Complexity(benchmark::oN);
