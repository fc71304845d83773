// Benchmark of the bytecode interpreter: a loop of arithmetic, field access and calls, and a plain
// loop of float adds timed beside the same loop in lua5.4 and in luajit with its compiler off
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/assemble.h"
#include "engine/cmdline.h"
#include "engine/memory.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/server/server.h"

namespace {

// Turns of the plain loop in one call: three statements each, well inside the runaway limit.
constexpr int kPlainTurns = 1000000;

const char *const kLoop = R"(
field float mass
field vector spin
global entity e1
global float i
global float total
global float going
global vector acc
global pointer p
global float limit = 10000
global float n
global float turns = 1000000
global float counting

function step(float x)
    local float y
    mul_f x, 2, y
    add_f y, 1, y
    return y
end

function work()
    local float m
    local vector v
    store_f 0, i
loop:
    add_f i, 1, i
    indirect_f e1, .mass, m
    add_f m, i, m
    call step, m
    add_f total, result, total
    address e1, .mass, p
    storep_f total, p
    indirect_v e1, .spin, v
    add_v acc, v, acc
    bitand i, 7, m
    lt i, limit, going
    if going, loop
end

function count()
    store_f 0, n
loop:
    add_f n, 1, n
    lt n, turns, counting
    if counting, loop
end
)";

// The same plain loop, on locals; prints the best of five runs in seconds of processor time.
const char *const kLuaLoop = R"(
local turns = tonumber(arg[1])
local best = math.huge
for run = 1, 5 do
  local start = os.clock()
  local n = 0.0
  while n < turns do n = n + 1.0 end
  local took = os.clock() - start
  if took < best then best = took end
end
print(string.format("%.9f", best))
)";

// Turns of each foreign run: long enough that the clock's grain does not matter.
constexpr int kForeignTurns = 20000000;

// A folder under /tmp that goes with the benchmark run.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        char pattern[] = "/tmp/pell-bench-progs-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string Write(const char *name, const char *text) const {
        const std::string file_name = path + "/" + name;
        FILE *file = std::fopen(file_name.c_str(), "w");
        if (!file)
            std::abort();
        std::fputs(text, file);
        std::fclose(file);
        return file_name;
    }
};

ScratchFolder &Scratch() {
    static ScratchFolder folder;
    return folder;
}

// The loop program, loaded once for every benchmark of the run.
void LoadLoopProgram() {
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    static const char *arguments[] = {"", "-heapsize", "65536"};
    COM_SetupArgs(3, arguments);
    Memory_Init();
    static std::vector<uint8_t> file = BenchAssemble(kLoop);
    PR_LoadProgsFromMemory("progs.dat", file.data(), static_cast<int>(file.size()));
    sv = {};
    sv.edicts = static_cast<edict *>(Hunk_Alloc(8 * progs.edict_size, "edicts"));
    sv.num_edicts = sv.max_edicts = 8;
    PR_Globals()->self = 0;
    PR_GlobalWords()[ED_FindGlobalDef("e1")->offset] = 3 * progs.edict_size;
}

int FunctionNumber(const char *name) {
    return static_cast<int>(PR_FindScriptFunction(name) - progs.functions);
}

// Statements run since the last call, taken from the profile words.
int64_t TakeStatements() {
    int64_t statements = 0;
    for (int f = 0; f < progs.num_functions; f++) {
        statements += progs.functions[f].profile;
        progs.functions[f].profile = 0;
    }
    return statements;
}

double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

void BM_InterpreterLoop(benchmark::State &state) {
    LoadLoopProgram();
    const int work = FunctionNumber("work");
    TakeStatements();
    int64_t statements = 0;
    for (auto _ : state) {
        PR_ExecuteProgram(work);
        statements += TakeStatements();
    }
    state.counters["statements"] = benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpreterLoop);

// A foreign interpreter's best seconds per turn of the plain loop, measured once a run; 0 when it
// cannot be run, with the reason in *why.
struct ForeignRun {
    const char *command;  // program and switches
    bool measured = false;
    double seconds_per_turn = 0;
    std::string why;
};
ForeignRun lua54{"lua5.4", false, 0, ""}, luajit_off{"luajit -joff", false, 0, ""};

double SecondsPerTurn(ForeignRun &run) {
    if (run.measured)
        return run.seconds_per_turn;
    run.measured = true;
    const std::string script = Scratch().Write("loop.lua", kLuaLoop);
    const std::string command = std::string(run.command) + " " + script + " " + std::to_string(kForeignTurns) + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        run.why = std::string(run.command) + " could not be started";
        return 0;
    }
    char line[256] = "";
    const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
    const int status = pclose(pipe);
    char *end = line;
    const double seconds = read ? std::strtod(line, &end) : 0;
    if (status != 0 || end == line || !(seconds > 0) || !std::isfinite(seconds)) {
        run.why = std::string(run.command) + " is missing or failed (install lua5.4 and luajit): row skipped";
        return 0;
    }
    run.seconds_per_turn = seconds / kForeignTurns;
    return run.seconds_per_turn;
}

// The plain loop in Pell: statements per second, and the time per turn against each foreign
// interpreter's (below 1 is faster than it).
void BM_InterpreterPlainLoop(benchmark::State &state) {
    LoadLoopProgram();
    const int count = FunctionNumber("count");
    TakeStatements();
    int64_t statements = 0;
    double best = INFINITY;
    for (auto _ : state) {
        const double start = ProcessSeconds();
        PR_ExecuteProgram(count);
        best = std::fmin(best, ProcessSeconds() - start);
        statements += TakeStatements();
    }
    state.counters["statements"] = benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
    const double per_turn = best / kPlainTurns;
    state.counters["ns_per_turn"] = 1e9 * per_turn;
    state.counters["turns"] = 1.0 / per_turn;
    if (const double lua = SecondsPerTurn(lua54); lua > 0)
        state.counters["x_lua5.4"] = per_turn / lua;
    if (const double jit = SecondsPerTurn(luajit_off); jit > 0)
        state.counters["x_luajit_joff"] = per_turn / jit;
}
BENCHMARK(BM_InterpreterPlainLoop);

// The foreign rows: their own time per turn, as measured for the ratios above.
void ForeignPlainLoop(benchmark::State &state, ForeignRun *run) {
    const double per_turn = SecondsPerTurn(*run);
    if (per_turn <= 0) {
        state.SkipWithError(run->why.c_str());
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(per_turn * kPlainTurns);
    state.counters["ns_per_turn"] = 1e9 * per_turn;
    state.counters["turns"] = 1.0 / per_turn;
}
BENCHMARK_CAPTURE(ForeignPlainLoop, lua54, &lua54)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(ForeignPlainLoop, luajit_joff, &luajit_off)->UseManualTime()->Iterations(1);

}  // namespace
