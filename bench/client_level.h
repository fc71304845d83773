// Benchmark support: memory, the command and variable lists, and a client level state of four players
#pragma once

#include "client/client.h"
#include "core/hooks.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "game/server/protocol.h"

inline void BenchStartClientLevel() {
    Core_Init("Pell", nullptr, nullptr);
    static const char *arguments[] = {"", "-heapsize", "65536", "-zone", "1024"};
    COM_SetupArgs(5, arguments);
    Memory_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    SZ_Create(&cls.message, 1024);
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    host_hunk_level = Hunk_GetLowMark();
    CL_ClearState(PROTOCOL_EXTENDED);
    cl.maxclients = 4;
    cl.scores = static_cast<score_slot *>(Hunk_Alloc(4 * sizeof(score_slot), "scores"));
}
