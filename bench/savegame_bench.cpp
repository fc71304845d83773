// Benchmark of save games: writing and reading back a level of a few thousand entities, beside its spawn
#include <benchmark/benchmark.h>

#include "crowded_game.h"
#include "game/server/savegame.h"

namespace {

void StartCrowd(benchmark::State &state) {
    Game();
    sv_protocol = 666;
    SV_SpawnServer("crowd");
    if (!sv.active)
        state.SkipWithError("the map did not spawn");
}

// The baseline: what a load costs before it reads a single entity.
void BM_SpawnBaseline(benchmark::State &state) {
    StartCrowd(state);
    for (auto _ : state) {
        SV_SpawnServer("crowd");
        benchmark::DoNotOptimize(sv.num_edicts);
    }
    state.SetItemsProcessed(state.iterations() * sv.num_edicts);
}
BENCHMARK(BM_SpawnBaseline)->Unit(benchmark::kMillisecond);

void BM_SaveCrowdedLevel(benchmark::State &state) {
    StartCrowd(state);
    for (auto _ : state) {
        if (!Host_WriteSaveFile("bench", 0)) {
            state.SkipWithError("the save was not written");
            break;
        }
    }
    state.counters["entities"] = sv.num_edicts;
    state.SetItemsProcessed(state.iterations() * sv.num_edicts);
}
BENCHMARK(BM_SaveCrowdedLevel)->Unit(benchmark::kMillisecond);

// A spawn of the saved map and every entity read back over it.
void BM_LoadCrowdedLevel(benchmark::State &state) {
    StartCrowd(state);
    if (!Host_WriteSaveFile("bench", 0))
        state.SkipWithError("the save was not written");
    for (auto _ : state) {
        if (!Host_LoadSaveFile("bench")) {
            state.SkipWithError("the save was not read");
            break;
        }
    }
    state.counters["entities"] = sv.num_edicts;
    state.SetItemsProcessed(state.iterations() * sv.num_edicts);
}
BENCHMARK(BM_LoadCrowdedLevel)->Unit(benchmark::kMillisecond);

}  // namespace
