// Benchmarks of the text routines that run for every console command and file lookup
#include <benchmark/benchmark.h>

#include "core/linetokens.h"
#include "core/strings.h"
#include "core/textrules.h"

// Times four text routines on fixed, typical inputs, handing each result to DoNotOptimize so that
// the call cannot be dropped.
static void BM_TokenizeCommandLine(benchmark::State &state) {
    const char *line = "bind mouse1 \"+attack; wait; impulse 10\" // fire and switch";
    for (auto _ : state) {
        // Each pass frees its own list, so the figure covers both building and releasing it.
        Core_LineTokens *tokens = Core_TokenizeLine(line, 0);
        benchmark::DoNotOptimize(tokens->count);
        Core_FreeLineTokens(tokens);
    }
}
BENCHMARK(BM_TokenizeCommandLine);

static void BM_FormatTemp(benchmark::State &state) {
    int i = 0;
    // The mask cycles the number through 0 to 7, giving e1m0 to e1m7.
    for (auto _ : state)
        benchmark::DoNotOptimize(String_FormatTemp("maps/%s%d.bsp", "e1m", i++ & 7));
}
BENCHMARK(BM_FormatTemp);

static void BM_MatchFilter(benchmark::State &state) {
    // The tested name ends in .bsp, so the one pattern that fits it comes last.
    const char *filter = "<accept-unless>;<reject>*.txt;<reject><case>*.TMP;*.bsp";
    for (auto _ : state)
        benchmark::DoNotOptimize(String_MatchFilter("maps/start_level_with_a_long_name.bsp", filter));
}
BENCHMARK(BM_MatchFilter);

static void BM_ReplaceAllGrowing(benchmark::State &state) {
    char buf[1024];
    for (auto _ : state) {
        // The replacement works in place, so the text is restored each pass; three markers of 2
        // characters become 6 each, growing it from 24 to 36.
        String_Copy(buf, "gfx/env/sky_%s_%s_%s.tga", sizeof(buf));
        benchmark::DoNotOptimize(String_ReplaceAll(buf, sizeof(buf), "%s", "nebula"));
    }
}
BENCHMARK(BM_ReplaceAllGrowing);
