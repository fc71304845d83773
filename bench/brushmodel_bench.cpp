// Benchmarks of the brush loader: a large "BSP2" pillar hall loaded as a map
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/files.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "bench/gridmap.h"
#include "game/model.h"

namespace {

// The map maker's 100 x 100 pillar hall, made once and mounted for the benchmark.
struct GridMap {
    int faces = 0, leafs = 0;
    int hunk_mark = 0;
    GridMap() {
        BenchGrid();
        hunk_mark = Hunk_GetLowMark();
    }
};

GridMap &Grid() {
    static GridMap grid;
    return grid;
}

// Each pass loads the whole map from the file, as a new map does after the hunk was freed.
void BM_LoadLargeBsp2Map(benchmark::State &state) {
    GridMap &grid = Grid();
    for (auto _ : state) {
        state.PauseTiming();
        Hunk_FreeToLowMark(grid.hunk_mark);
        for (int i = 0; i < mod_numknown; i++)
            mod_known[i] = {};
        mod_numknown = 0;
        state.ResumeTiming();
        model *world = nullptr;
        try {
            world = Mod_LoadByName("maps/grid.bsp", 1);
        } catch (const Host_AbortFrame &) {
        }
        if (!world) {
            state.SkipWithError("the map did not load");
            break;
        }
        grid.faces = world->surface_count;
        grid.leafs = world->file_leaf_count;
        benchmark::DoNotOptimize(world);
    }
    state.counters["faces"] = grid.faces;
    state.counters["leafs"] = grid.leafs;
}
BENCHMARK(BM_LoadLargeBsp2Map)->Unit(benchmark::kMillisecond);

}  // namespace
