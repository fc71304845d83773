// Benchmarks of the brush loader: a large "BSP2" pillar hall loaded as a map
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/files.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "bench/gridmap.h"
#include "game/models/model.h"
#include "render/render.h"
#include "render/rmain.h"
#include "render/rsettings.h"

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

// The renderer's set-up of the same map once it is loaded (stain places, cache slots, marks),
// beside the load measured in this run: ratio_to_load.
void BM_PrepareLargeBsp2Map(benchmark::State &state) {
    GridMap &grid = Grid();
    static const bool renderer = (R_InitSoftware(), true);
    benchmark::DoNotOptimize(renderer);
    constexpr int kLoads = 3;
    model *world = nullptr;
    double load_seconds = 0;
    for (int i = 0; i < kLoads; i++) {
        Hunk_FreeToLowMark(grid.hunk_mark);
        for (int k = 0; k < mod_numknown; k++)
            mod_known[k] = {};
        mod_numknown = 0;
        const auto start = std::chrono::steady_clock::now();
        try {
            world = Mod_LoadByName("maps/grid.bsp", 1);
        } catch (const Host_AbortFrame &) {
        }
        load_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!world) {
            state.SkipWithError("the map did not load");
            return;
        }
    }
    load_seconds /= kLoads;
    r_scene = {};
    r_scene.world = world;
    int64_t prepared = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        R_PrepareNewMap();
        prepared++;
        benchmark::DoNotOptimize(world->surfaces);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           static_cast<double>(prepared);
    state.counters["load_ms"] = load_seconds * 1000;
    state.counters["ratio_to_load"] = seconds / load_seconds;
    r_scene = {};
}
BENCHMARK(BM_PrepareLargeBsp2Map)->Unit(benchmark::kMillisecond);

}  // namespace
