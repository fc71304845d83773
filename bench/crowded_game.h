// Benchmarks: a base folder with a crowded map of a few thousand entities and the server's modules started over it
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "game/vm/edict.h"
#include "game/vm/interpreter.h"
#include "game/server/server.h"
#include "game/server/spawn.h"
#include "game/vm/vmcommands.h"
#include "program/program.h"


inline constexpr int kThings = 3000;  // entities that only count themselves
inline constexpr int kLamps = 500;    // entities with a model, so each has a baseline

inline std::string SourceFolder() {
    return PELL_SOURCE_DIR;
}

inline void RunOrAbort(const std::string &command) {
    if (std::system(command.c_str()) != 0)
        std::abort();
}

// A base folder under /tmp with the spawn tests' program, its two models and the crowded map,
// made by the project's makers; the server's modules started over it as the host starts them.
struct CrowdedGame {
    std::string base;
    CrowdedGame() {
        char pattern[] = "/tmp/pell-bench-spawn-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        base = pattern;
        const std::string tools = SourceFolder() + "/tools", ul1 = base + "/ul1";
        Folder_Create(ul1.c_str());
        Folder_Create((ul1 + "/maps").c_str());
        Folder_Create((ul1 + "/progs").c_str());

        std::string entities = "{\"classname\": \"worldspawn\", \"message\": \"Crowd\"}";
        for (int i = 0; i < kThings; i++)
            entities += String_FormatTemp(",{\"classname\": \"info_thing\", \"origin\": [%d, %d, 8]}", 8 + i % 60 * 8,
                                          8 + i / 60 * 8);
        for (int i = 0; i < kLamps; i++)
            entities += String_FormatTemp(",{\"classname\": \"lamp\", \"origin\": [%d, %d, 64], \"model\": "
                                          "\"progs/player.mdl\", \"modelindex\": 2, \"frame\": %d}",
                                          8 + i % 50 * 9, 8 + i / 50 * 9, i % 4);
        const std::string description =
            "{\"name\": \"crowd\", \"bounds\": [[-16, -16, -16], [528, 528, 128]], \"boxes\": [{\"min\": [-16, -16, "
            "-16], \"max\": [528, 528, 0], \"texture\": \"floor\"}], \"entities\": [" +
            entities + "]}";
        const std::string description_path = base + "/crowd.json";
        File_WriteAll(description_path.c_str(), description.data(), description.size());

        const std::string python = "PYTHONDONTWRITEBYTECODE=1 python3 ";
        RunOrAbort(python + tools + "/mapmaker.py " + description_path + " -o " + ul1 + "/maps --no-extras > /dev/null");
        RunOrAbort(python + tools + "/aliasmodel.py " + ul1 + "/progs/player.mdl --skins 1 --frames 1");
        RunOrAbort(python + tools + "/aliasmodel.py " + ul1 + "/progs/torch.mdl --skins 1 --frames 1");
        RunOrAbort(python + tools + "/progsasm.py " + ul1 + "/progs.dat " + SourceFolder() + "/tests/game/spawn.pas");

        Core_Init("Pell", nullptr, nullptr);
        Program_Install();  // the layers reach each other as in the program
        static std::string basedir;
        basedir = base;
        static const char *arguments[] = {"", "-heapsize", "131072", "-zone", "4096", "-basedir", basedir.c_str()};
        COM_SetupArgs(7, arguments);
        Memory_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        COM_Init();
        Cmd_RegisterModule(PR_Init);
        Cmd_RegisterModule(SV_Init);
        pr_entity_printer = ED_PrintOrFree;

        svs.max_players = 8;
        svs.slot_count = svs.slot_capacity = 16;
        svs.clients = static_cast<client_slot *>(Hunk_Alloc(16 * static_cast<int>(sizeof(client_slot)), "clients"));
        Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
        host_hunk_level = Hunk_GetLowMark();
        host_initialized = 1;
    }
    ~CrowdedGame() {
        COM_Shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
};

inline CrowdedGame &Game() {
    static CrowdedGame game;
    return game;
}
