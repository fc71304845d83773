// Benchmark of the bytecode interpreter: a loop of arithmetic, field access and calls
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "engine/memory.h"
#include "game/interpreter.h"
#include "game/progs.h"
#include "game/server.h"

namespace {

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
)";

// The project's assembler, found beside this file's folder.
std::vector<uint8_t> AssembleLoop() {
    const std::string root = std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/bench/"));
    char folder[] = "/tmp/pell-bench-progs-XXXXXX";
    if (!mkdtemp(folder))
        std::abort();
    const std::string source = std::string(folder) + "/loop.pas", out = std::string(folder) + "/progs.dat";
    FILE *file = std::fopen(source.c_str(), "w");
    std::fputs(kLoop, file);
    std::fclose(file);
    const std::string command = "PYTHONDONTWRITEBYTECODE=1 python3 " + root + "/tools/progsasm.py " + out + " " + source;
    if (std::system(command.c_str()) != 0)
        std::abort();
    std::vector<uint8_t> bytes;
    file = std::fopen(out.c_str(), "rb");
    for (int c; (c = std::fgetc(file)) != EOF;)
        bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    std::remove(source.c_str());
    std::remove(out.c_str());
    std::remove(folder);
    return bytes;
}

void BM_InterpreterLoop(benchmark::State &state) {
    static const char *arguments[] = {"", "-heapsize", "65536"};
    COM_SetupArgs(3, arguments);
    Memory_Init();
    static std::vector<uint8_t> file = AssembleLoop();
    std::vector<uint8_t> copy = file;
    PR_LoadProgsFromMemory("progs.dat", copy.data(), static_cast<int>(copy.size()));
    sv = {};
    sv.edicts = static_cast<edict *>(Hunk_Alloc(8 * progs.edict_size, "edicts"));
    sv.num_edicts = sv.max_edicts = 8;
    PR_Globals()->self = 0;
    PR_GlobalWords()[ED_FindGlobalDef("e1")->offset] = 3 * progs.edict_size;
    const int work = static_cast<int>(PR_FindScriptFunction("work") - progs.functions);

    int64_t statements = 0;
    for (auto _ : state) {
        PR_ExecuteProgram(work);
        for (int f = 0; f < progs.num_functions; f++) {
            statements += progs.functions[f].profile;
            progs.functions[f].profile = 0;
        }
    }
    state.counters["statements"] = benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsRate);
    progs = {};
    sv = {};
}
BENCHMARK(BM_InterpreterLoop);

}  // namespace
