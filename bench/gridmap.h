// Benchmarks: the map maker's large pillar hall, made once under /tmp and mounted as a game folder
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "game/models/model.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "program/program.h"

// A base folder with ul1/maps/grid.bsp ("BSP2", grid x grid pillars), memory started as a
// dedicated server, the folder mounted and the model table ready; a map fault is a Host_Error.
struct BenchGridFolder {
    std::string base;
    explicit BenchGridFolder(int grid) {
        char pattern[] = "/tmp/pell-bench-map-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        base = pattern;
        const std::string tools = std::string(PELL_SOURCE_DIR) + "/tools";
        const std::string command = "python3 " + tools + "/mapmaker.py --grid " + std::to_string(grid) +
                                    " -v BSP2 --no-extras --name grid -o " + base + "/ul1/maps > /dev/null";
        if (std::system(command.c_str()) != 0)
            std::abort();
        static const char *arguments[] = {"", "-heapsize", "524288", "-zone", "4096", "-dedicated"};
        Program_Install();  // the layers reach each other as in the program
        COM_SetupArgs(6, arguments);
        Memory_Init();
        String_Copy(fs_base_folder, base.c_str(), sizeof(fs_base_folder));
        COM_MountGameDir("ul1", 0);
        Mod_Init();
        host_initialized = 1;
    }
    ~BenchGridFolder() {
        COM_UnmountAll();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
    BenchGridFolder(const BenchGridFolder &) = delete;
    BenchGridFolder &operator=(const BenchGridFolder &) = delete;
};

// The one grid folder of a benchmark run: each fixture that starts the engine anew would leave
// the others' state in a freed hunk.
inline BenchGridFolder &BenchGrid() {
    static BenchGridFolder grid(100);
    return grid;
}

// The hall loaded as the server's world (model 1) under the extended protocol.
inline model *BenchGridWorld() {
    BenchGrid();
    model *world = nullptr;
    try {
        world = Mod_LoadByName("maps/grid.bsp", 1);
    } catch (const Host_AbortFrame &) {
    }
    if (!world)
        std::abort();
    sv.worldmodel = world;
    sv.models[1] = world;
    sv.protocol = PROTOCOL_EXTENDED;
    return world;
}

// The sample game's start map, made from its description beside the hall (loaded as model 2:
// the hall stays the server's world).
inline model *BenchStartWorld() {
    static model *world = [] {
        const std::string root = PELL_SOURCE_DIR;
        const std::string command = "python3 " + root + "/tools/mapmaker.py " + root +
                                    "/sample/maps/start.json -v 29 --no-extras --name start -o " + BenchGrid().base +
                                    "/ul1/maps > /dev/null";
        if (std::system(command.c_str()) != 0)
            std::abort();
        model *m = nullptr;
        try {
            m = Mod_LoadByName("maps/start.bsp", 1);
        } catch (const Host_AbortFrame &) {
        }
        if (!m)
            std::abort();
        return m;
    }();
    return world;
}
