// Benchmarks of location look-ups, the chat macros' question of where a player is, beside a plain box test
#include <benchmark/benchmark.h>

#include <string>

#include "client/locations.h"

// A grid of 64 boxes of 256 units, in 8 rows.
static void LoadGrid() {
    std::string text;
    for (int i = 0; i < MAX_LOCATIONS; i++) {
        // Boxes fill the grid row by row: i = 10 is column 2 of row 1, so it runs from (512, 256)
        // to (767, 511).
        const int x = (i % 8) * 256, y = (i / 8) * 256;
        // Each box ends one unit short of its neighbour, so no two boxes share a face.
        text += std::to_string(x) + ", " + std::to_string(y) + ", 0, " + std::to_string(x + 255) + ", " +
                std::to_string(y + 255) + ", 128, room" + std::to_string(i) + "\n";
    }
    Location_ParseText(text);
}

static void BM_LocationNameAt64Boxes(benchmark::State &state) {
    LoadGrid();
    float point[3] = {0, 0, 64};
    int step = 0;
    for (auto _ : state) {
        // Step 22 gives x = 2134 % 2048 = 86 and y = 1342, which is column 0 of row 5, room40.
        // Successive points thus land far apart in the list.
        point[0] = static_cast<float>((step * 97) % 2048);
        point[1] = static_cast<float>((step * 61) % 2048);
        step++;
        benchmark::DoNotOptimize(Location_NameAt(point));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocationNameAt64Boxes);

// Baseline: the first box holding the point, by plain comparisons over the same boxes.
static void BM_FirstHoldingBox64Boxes(benchmark::State &state) {
    LoadGrid();
    float point[3] = {0, 0, 64};
    int step = 0;
    for (auto _ : state) {
        // The same points as in the look-up benchmark, so the two times can be compared.
        point[0] = static_cast<float>((step * 97) % 2048);
        point[1] = static_cast<float>((step * 61) % 2048);
        step++;
        const char *found = "somewhere";
        // The search stops at the first match, so its cost grows with the box's place in the list:
        // a point in room40 takes 41 box tests.
        for (int i = 0; i < location_count; i++) {
            const location_box &box = location_boxes[i];
            if (point[0] >= box.mins[0] && point[0] <= box.maxs[0] && point[1] >= box.mins[1] &&
                point[1] <= box.maxs[1] && point[2] >= box.mins[2] && point[2] <= box.maxs[2]) {
                found = box.name;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FirstHoldingBox64Boxes);

// The text is built before the timed loop, so only parsing is measured. The names are quoted
// because they contain a space.
static void BM_LocationFileParse64Lines(benchmark::State &state) {
    std::string text;
    for (int i = 0; i < MAX_LOCATIONS; i++)
        text += "0, 0, 0, 100, 100, 100, \"room " + std::to_string(i) + "\"\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(Location_ParseText(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LocationFileParse64Lines);
