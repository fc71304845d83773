// Benchmarks of the world's traces: points and player boxes through a large "BSP2" pillar hall
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "bench/gridmap.h"
#include "game/models/model.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/world/trace.h"
#include "game/world/world.h"

namespace {

constexpr int kGrid = 100;
constexpr float kSpacing = 64;
constexpr int kSegments = 4096;

struct Segment {
    float start[3], end[3];
};

// The map maker's 100 x 100 pillar hall made once under /tmp, loaded as the server's world with
// an empty area tree, and segments of 1,000 units from open cells in every direction.
struct TraceWorld {
    std::vector<uint8_t> entities;
    std::vector<Segment> segments;
    TraceWorld() {
        BenchGridWorld();

        // The world entity alone: the traces meet only the map.
        entities.assign(EDICT_HEADER_SIZE + sizeof(edict_fields), 0);
        sv.edicts = reinterpret_cast<edict *>(entities.data());
        sv.num_edicts = sv.max_edicts = 1;
        edict_fields *v = ED_Fields(sv.edicts);
        v->solid = SOLID_BSP;
        v->movetype = 7;
        v->modelindex = 1;
        SV_ResetWorldLinks();

        uint32_t seed = 2024;
        auto next = [&seed](int range) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
        };
        for (int i = 0; i < kSegments; i++) {
            // Open cells have even numbers; pillars stand on the odd ones.
            Segment s;
            s.start[0] = kSpacing * (2 * static_cast<float>(next(kGrid + 1))) + kSpacing / 2;
            s.start[1] = kSpacing * (2 * static_cast<float>(next(kGrid + 1))) + kSpacing / 2;
            s.start[2] = 64;
            const double angle = next(3600) * (M_PI / 1800);
            s.end[0] = s.start[0] + static_cast<float>(1000 * std::cos(angle));
            s.end[1] = s.start[1] + static_cast<float>(1000 * std::sin(angle));
            s.end[2] = 64 + static_cast<float>(next(41) - 20);
            segments.push_back(s);
        }
    }
};

TraceWorld &World() {
    static TraceWorld world;
    return world;
}

// The hull walk alone, through hull 1 from its head.
void BM_HullTraceLargeMap(benchmark::State &state) {
    TraceWorld &w = World();
    const clip_hull *hull = &sv.worldmodel->hulls[1];
    size_t i = 0;
    double travelled = 0;
    for (auto _ : state) {
        const Segment &s = w.segments[i++ % w.segments.size()];
        trace_result trace = {};
        trace.fraction = 1;
        trace.all_solid = 1;
        SV_RecursiveHullCheck(hull, hull->first_clipnode, 0, 1, s.start, s.end, &trace);
        travelled += trace.fraction;
        benchmark::DoNotOptimize(trace);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["clipnodes"] = sv.worldmodel->clipnode_count;
    state.counters["mean_fraction"] = travelled / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HullTraceLargeMap);

// Whole movement traces of a point (hull 0) and of a player's box (hull 1).
void BM_TraceMoveLargeMap(benchmark::State &state) {
    TraceWorld &w = World();
    const float box = static_cast<float>(state.range(0));
    const float mins[3] = {-box, -box, -box * 1.5f}, maxs[3] = {box, box, box * 2};
    size_t i = 0;
    for (auto _ : state) {
        const Segment &s = w.segments[i++ % w.segments.size()];
        benchmark::DoNotOptimize(SV_TraceMove(s.start, mins, maxs, s.end, TRACE_NORMAL, nullptr));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TraceMoveLargeMap)->Arg(0)->Arg(16);

}  // namespace
