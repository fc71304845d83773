// Fuzz targets: the client's commands and level state over a game folder of their own, and seeds
#pragma once

#include <string>

#include "client/client.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "fuzz/fuzz_engine.h"

// Once per run: memory, the host's and the client's commands and settings, the client's reliable
// buffer and, when a size is given, storage for received_message, all below the hunk mark that
// each level's clearing returns to. Returns the base folder.
inline std::string Fuzz_StartClient(const char *tag, int received_size = 0) {
    const std::string folder = Fuzz_StartGameFolder(tag);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cmd_RegisterModule(Host_Init);
    Cmd_RegisterModule(CL_Init);
    host_initialized = 1;
    SZ_Create(&cls.message, 1024);
    if (received_size)
        SZ_Create(&received_message, received_size);
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    host_hunk_level = Hunk_GetLowMark();
    return folder;
}

// A disconnected client with a fresh level of four players; false when clearing raised an error.
inline bool Fuzz_FreshClientLevel(int protocol) {
    try {
        const sizebuf message = cls.message;
        cls = client_persist{CLIENT_DISCONNECTED, 0, 0};
        cls.message = message;
        SZ_Reset(&cls.message);
        CL_ClearState(protocol);
        cl.maxclients = 4;
        cl.scores = static_cast<score_slot *>(Hunk_Alloc(4 * sizeof(score_slot), "scores"));
    } catch (const Host_AbortFrame &) {
        return false;
    }
    return true;
}

// Calls write with the first corpus folder of the command line, if one is named.
template <class Write>
void Fuzz_SeedFirstCorpus(int argc, char **argv, Write &&write) {
    for (int i = 1; i < argc; i++)
        if (argv[i][0] != '-') {
            write(std::string(argv[i]));
            return;
        }
}
