// Benchmarks of the most used builtins (traces, finds, set-origin, writes) called from a program, beside an empty call
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/assemble.h"
#include "bench/gridmap.h"
#include "game/vm/edict.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/world/world.h"

namespace {

constexpr int kEntities = 300;

// Each function makes one call; "nothing" calls a program function, the baseline of a call.
const char *const kProgram = R"(
builtin 2 setorigin(entity e, vector v)
builtin 16 traceline(vector a, vector b, float nomonsters, entity ignore)
builtin 18 find(entity start, field f, string s)
builtin 52 writebyte(float to, float value)
global entity mover
global entity nobody
global vector from = '96 96 40'
global vector to = '2400 2300 40'
global vector place = '160 96 40'
function empty()
end
function nothing()
    call empty
end
function trace()
    call traceline, from, to, 0, mover
end
function search()
    call find, nobody, .classname, "target"
end
function place_mover()
    call setorigin, mover, place
end
function write()
    call writebyte, 0, 7
end
)";

struct BuiltinWorld {
    std::vector<uint8_t> program;
    std::vector<uint8_t> datagram;
    BuiltinWorld() {
        BenchGridWorld();
        program = BenchAssemble(kProgram);
        PR_LoadProgsFromMemory("progs.dat", program.data(), static_cast<int>(program.size()));
        sv.time = 1;
        sv.max_edicts = kEntities + 8;
        // The size of an entity comes from the loaded program, so the load must come first. Of the
        // 308 slots, one is the world and 300 are filled below.
        sv.edicts = static_cast<edict *>(Hunk_Alloc(sv.max_edicts * progs.edict_size, "edicts"));
        sv.num_edicts = 1;
        edict_fields *w = ED_Fields(sv.edicts);
        w->solid = SOLID_BSP;
        w->movetype = 7;
        w->modelindex = 1;
        SV_ResetWorldLinks();
        svs = server_persist{};
        // The one entity of class "target" comes last, so a find walks them all.
        const PR_StringHandle other = PR_RegisterEngineString("thing"), target = PR_RegisterEngineString("target");
        for (int i = 0; i < kEntities; i++) {
            edict *e = ED_Alloc();
            edict_fields *v = ED_Fields(e);
            // Rows of 30, 8 units apart: the last entity, i = 299, stands at x = 96 + 8 * 29 =
            // 328, y = 96 + 8 * 9 = 168. The boxes are 4 units wide, so they do not touch. Entity
            // 0 stands at the script's "from", which is why the trace names mover as the one to
            // ignore.
            v->origin[0] = 96.0f + 8 * (i % 30), v->origin[1] = 96.0f + 8 * (i / 30), v->origin[2] = 40;
            for (int k = 0; k < 3; k++) {
                v->mins[k] = -2;
                v->maxs[k] = 2;
            }
            v->solid = SOLID_BOX;
            v->classname = i == kEntities - 1 ? target : other;
            // Linking files the entity by its box, so origin, mins, maxs and solid must be set
            // before it.
            SV_AreaLinkEdict(e, 0);
        }
        // A global of entity type holds a handle, so the slot is written as an integer; storing it
        // as a float would change its bits.
        reinterpret_cast<int32_t *>(progs.globals)[ED_FindGlobalDef("mover")->offset] = ED_ToHandle(EDICT_NUM(1));
        datagram.assign(65536, 0);
        sv.server_datagram = {0, 0, datagram.data(), static_cast<int>(datagram.size()), 0};
    }
    static int Function(const char *name) {
        return static_cast<int>(PR_FindScriptFunction(name) - progs.functions);
    }
};

// Built by the first benchmark that runs and shared by the rest, so changes last: after
// place_mover the mover stays at its new place.
BuiltinWorld &World() {
    static BuiltinWorld world;
    return world;
}

// All the benchmarks use this loop, so its own cost is the same in each, and subtracting the
// "nothing" result leaves roughly what the builtin adds.
void RunCalls(benchmark::State &state, const char *name) {
    BuiltinWorld &world = World();
    const int function = BuiltinWorld::Function(name);
    for (auto _ : state) {
        // Each run of "write" adds to the datagram, which would fill up over many iterations. It
        // is rewound once fewer than 16 of the 65536 bytes are left.
        if (world.datagram.size() - sv.server_datagram.current_size < 16)
            sv.server_datagram.current_size = 0;
        PR_ExecuteProgram(function);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ProgramCall(benchmark::State &state) { RunCalls(state, "nothing"); }
void BM_TraceLine(benchmark::State &state) { RunCalls(state, "trace"); }
void BM_FindAmong300(benchmark::State &state) { RunCalls(state, "search"); }
void BM_SetOrigin(benchmark::State &state) { RunCalls(state, "place_mover"); }
void BM_WriteByte(benchmark::State &state) { RunCalls(state, "write"); }

BENCHMARK(BM_ProgramCall);
BENCHMARK(BM_TraceLine);
BENCHMARK(BM_FindAmong300);
BENCHMARK(BM_SetOrigin);
BENCHMARK(BM_WriteByte);

}  // namespace
