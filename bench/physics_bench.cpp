// Benchmarks of the server frame: 600 moving entities and 16 clients' entity updates in the large pillar hall
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/assemble.h"
#include "bench/gridmap.h"
#include "game/vm/edict.h"
#include "game/server/entityupdates.h"
#include "game/world/physics.h"
#include "game/server/protocol.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/world/slidemove.h"
#include "game/world/trace.h"
#include "game/world/world.h"

namespace {

constexpr int kMovers = 600;
constexpr int kClients = 16;
constexpr float kSpacing = 64;

const char *const kProgram = R"(
init start_frame_func = StartFrame
init player_pre_think_func = PlayerPreThink
init player_post_think_func = PlayerPostThink
function StartFrame()
end
function PlayerPreThink()
end
function PlayerPostThink()
end
)";

// Open cells of the hall have even numbers; pillars stand on the odd ones.
float OpenCell(uint32_t &seed) {
    seed = seed * 1664525u + 1013904223u;
    // The draw from 0 to 39 is doubled to reach an even cell, and half a cell is added to reach
    // its centre, so results run from 32 to 5024. A draw of 3 gives cell 6 and 64 * 6 + 32 = 416.
    // The seed is a reference, so each call moves the sequence on.
    return kSpacing * (2 * static_cast<float>((seed >> 8) % 40)) + kSpacing / 2;
}

struct PhysicsWorld {
    std::vector<uint8_t> program;
    std::vector<edict *> movers;
    std::vector<uint8_t> message_area;
    PhysicsWorld() {
        BenchGridWorld();
        program = BenchAssemble(kProgram);
        // Must come before the entities are allocated, as progs.edict_size gives the size of each
        // one.
        PR_LoadProgsFromMemory("progs.dat", program.data(), static_cast<int>(program.size()));
        sv.time = 1;
        // The world, 16 clients, 600 movers and 8 spare: 625 slots.
        sv.max_edicts = 1 + kClients + kMovers + 8;
        sv.edicts = static_cast<edict *>(Hunk_Alloc(sv.max_edicts * progs.edict_size, "edicts"));
        sv.num_edicts = 1 + kClients;
        // Entity 0 is the world itself, which is why the clients are numbered from 1.
        edict_fields *w = ED_Fields(sv.edicts);
        w->solid = SOLID_BSP;
        w->movetype = MOVETYPE_PUSH;
        w->modelindex = 1;
        SV_ResetWorldLinks();
        svs = server_persist{};

        // A fixed seed, so the layout is the same in every run.
        uint32_t seed = 7;
        for (int i = 1; i <= kClients; i++) {
            edict_fields *v = ED_Fields(EDICT_NUM(i));
            // The comma operator runs left to right, so x is always drawn before y and the layout
            // stays reproducible.
            v->origin[0] = OpenCell(seed), v->origin[1] = OpenCell(seed), v->origin[2] = 24;
            v->view_offset[2] = 22;
        }
        for (int i = 0; i < kMovers; i++) {
            edict *e = ED_Alloc();
            edict_fields *v = ED_Fields(e);
            v->origin[0] = OpenCell(seed), v->origin[1] = OpenCell(seed), v->origin[2] = 40;
            for (int k = 0; k < 3; k++) {
                v->mins[k] = -8;
                v->maxs[k] = 8;
            }
            v->solid = SOLID_BOX;
            v->modelindex = 1;
            v->model = PR_RegisterEngineString("progs/thing.mdl");
            // Linked only after the origin and box are set, since the link depends on where the
            // entity is.
            SV_AreaLinkEdict(e, 0);
            movers.push_back(e);
        }
        // One area serves all clients in turn; it must hold at least max_datagram bytes, the limit
        // given to each message.
        message_area.assign(65536, 0);
    }
    // Sets every mover off again: bouncing, with a speed that scatters them through the hall.
    void Launch() {
        // The seed restarts here, so each launch gives a mover the same velocity as before.
        // Positions are not reset: movers leave from wherever they have come to.
        uint32_t seed = 11;
        for (edict *e : movers) {
            edict_fields *v = ED_Fields(e);
            v->movetype = MOVETYPE_BOUNCE;
            v->flags = 0;
            seed = seed * 1664525u + 1013904223u;
            // An angle in tenths of a degree: 900 becomes a quarter turn, a velocity of about (0,
            // 300). The horizontal speed is 300 whatever the angle.
            const double angle = (seed >> 8) % 3600 * (M_PI / 1800);
            v->velocity[0] = static_cast<float>(300 * std::cos(angle));
            v->velocity[1] = static_cast<float>(300 * std::sin(angle));
            v->velocity[2] = 200;
        }
    }
};

PhysicsWorld &World() {
    // Built on first use and shared by the benchmarks here, so positions and velocities left by
    // one carry over into the next.
    static PhysicsWorld world;
    return world;
}

// One server frame's work: the physics of 600 bouncing entities and 16 clients' updates.
void BM_ServerFrame(benchmark::State &state) {
    PhysicsWorld &world = World();
    int frame = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        // Relaunches on the first frame and then every 40 frames, or 2 seconds of game time, so
        // the load does not fade as movers come to rest. The launch is inside the timed loop.
        if (frame++ % 40 == 0)
            world.Launch();
        SV_Physics(0.05);
        for (int i = 1; i <= kClients; i++) {
            sizebuf message{0, 0, world.message_area.data(), max_datagram, 0};
            SV_WriteEntityUpdates(EDICT_NUM(i), &message);
            bytes += message.current_size;
        }
    }
    // The 2 ms budget over the time a frame took: above 1 is within it.
    state.counters["budget_over_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.002, benchmark::Counter::kIsRate);
    state.counters["update_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ServerFrame)->Unit(benchmark::kMicrosecond);

// The baseline: the same 600 box traces that a frame's movers make at least, and nothing else.
void BM_MoverTracesOnly(benchmark::State &state) {
    PhysicsWorld &world = World();
    for (auto _ : state) {
        for (edict *e : world.movers) {
            edict_fields *v = ED_Fields(e);
            // The 15 units are what a speed of 300 covers in a 0.05 s frame. Origins are only
            // read, so every pass repeats the same traces.
            float end[3] = {v->origin[0] + 15, v->origin[1] + 10, v->origin[2] - 5};
            benchmark::DoNotOptimize(SV_TraceMove(v->origin, v->mins, v->maxs, end, TRACE_NORMAL, e));
        }
    }
    state.SetItemsProcessed(state.iterations() * kMovers);
}
BENCHMARK(BM_MoverTracesOnly)->Unit(benchmark::kMicrosecond);

// Slide moves of a player box through the pillars.
void BM_SlideMove(benchmark::State &state) {
    PhysicsWorld &world = World();
    // The first mover stands in for the player, so the box is 16 units on each side.
    edict *player = world.movers.front();
    uint32_t seed = 3;
    for (auto _ : state) {
        edict_fields *v = ED_Fields(player);
        // A new start for every pass, so one move's end does not influence the next.
        v->origin[0] = OpenCell(seed), v->origin[1] = OpenCell(seed), v->origin[2] = 24;
        seed = seed * 1664525u + 1013904223u;
        const double angle = (seed >> 8) % 3600 * (M_PI / 1800);
        v->velocity[0] = static_cast<float>(320 * std::cos(angle));
        v->velocity[1] = static_cast<float>(320 * std::sin(angle));
        v->velocity[2] = 0;
        // At a speed of 320 for 0.1 s the move covers at most 32 units, half a cell.
        benchmark::DoNotOptimize(SV_FlyMove(player, 0.1f, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlideMove);

}  // namespace
