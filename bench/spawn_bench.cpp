// Benchmark of the server's map spawn: a map whose entity text holds a few thousand entities
#include <benchmark/benchmark.h>

#include "crowded_game.h"

namespace {

void BM_SpawnCrowdedMap(benchmark::State &state) {
    Game();
    sv_protocol = static_cast<int>(state.range(0));
    for (auto _ : state) {
        SV_SpawnServer("crowd");
        if (!sv.active || sv.num_edicts < kThings + kLamps) {
            state.SkipWithError("the map did not spawn");
            break;
        }
        benchmark::DoNotOptimize(sv.signon_buffer.current_size);
    }
    state.counters["entities"] = sv.num_edicts;
    state.counters["signon_bytes"] = sv.signon_buffer.current_size;
    state.SetItemsProcessed(state.iterations() * sv.num_edicts);
}
// Protocol 15 holds at most 600 entities, too few for this map.
BENCHMARK(BM_SpawnCrowdedMap)->Arg(666)->Arg(668)->Unit(benchmark::kMillisecond);

}  // namespace
