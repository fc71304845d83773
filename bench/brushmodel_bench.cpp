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
#include "game/model.h"

namespace {

// tools/ beside the folder of this file.
std::string ToolsFolder() {
    std::string source = __FILE__;
    return source.substr(0, source.rfind("/bench/")) + "/tools";
}

// A base folder under /tmp with ul1/maps/grid.bsp: the map maker's 100 x 100 pillar hall in
// "BSP2", made once and mounted for the benchmark.
struct GridMap {
    std::string base;
    int faces = 0, leafs = 0;
    int hunk_mark = 0;
    GridMap() {
        char pattern[] = "/tmp/pell-bench-map-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        base = pattern;
        std::string command = "python3 " + ToolsFolder() + "/mapmaker.py --grid 100 -v BSP2 --no-extras --name grid -o " +
                              base + "/ul1/maps > /dev/null";
        if (std::system(command.c_str()) != 0)
            std::abort();
        static const char *arguments[] = {"", "-heapsize", "524288", "-zone", "4096", "-dedicated"};
        COM_SetupArgs(6, arguments);
        Memory_Init();
        String_Copy(fs_base_folder, base.c_str(), sizeof(fs_base_folder));
        COM_MountGameDir("ul1", 0);
        Mod_Init();
        host_initialized = 1;  // a fault in the map is a Host_Error, not the end of the program
        hunk_mark = Hunk_GetLowMark();
    }
    ~GridMap() {
        COM_UnmountAll();
        std::system(("rm -rf " + base).c_str());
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
