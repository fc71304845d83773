// Client and user interface: the local server's client slots at start-up and the map command
#include "client/localserver.h"

#include <cstdlib>

#include "client/client.h"
#include "client/keys.h"
#include "client/screen.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "game/progs.h"
#include "game/server.h"
#include "game/spawn.h"

const command_row localserver_commands[] = {
    {Host_Init, "map", Host_Map_f, "Start a new server on a map: map <levelname>."},
    {},
};

// Commands that client scripts use; a dedicated server accepts them silently.
static const char *const host_client_only_commands[] = {"viewsize", "gamma", "sensitivity", "bind", "unbindall",
                                                        "volume"};

// The player count after a switch: 8 when the switch is last, else the number that follows.
static int PlayerCountAfter(int index) {
    if (index + 1 >= com_argc)
        return 8;
    return static_cast<int>(std::strtol(com_argv[index + 1], nullptr, 10));
}

void Host_InitClientSlots() {
    svs.max_players = 1;
    svs.slot_count = 1;

    const int dedicated_index = COM_ArgIndex("-dedicated");
    if (dedicated_index) {
        for (const char *name : host_client_only_commands)
            Cmd_AddCommand(name, Cmd_NoOp_f, "");
        cls.client_state = CLIENT_DEDICATED;
        svs.max_players = PlayerCountAfter(dedicated_index);
    } else {
        cls.client_state = CLIENT_DISCONNECTED;
    }

    const int listen_index = COM_ArgIndex("-listen");
    if (listen_index) {
        if (dedicated_index)
            System_Error("Only one of -dedicated or -listen can be specified");
        svs.max_players = PlayerCountAfter(listen_index);
    }

    if (svs.max_players <= 0) {
        svs.max_players = 8;
        svs.slot_count = 16;
    } else if (svs.max_players > 16) {
        svs.max_players = 16;
        svs.slot_count = 16;
    } else {
        svs.slot_count = svs.max_players == 1 ? 1 : 16;
    }

    svs.slot_capacity = 16;
    svs.clients = static_cast<client_slot *>(Hunk_Alloc(svs.slot_capacity * static_cast<int>(sizeof(client_slot)),
                                                        "clients"));
    Cvar_SetDirectNumber(&deathmatch, svs.slot_count > 1 ? 1 : 0);
}

// The arguments from the first on, each followed by one blank.
static void JoinArguments(char *text, size_t size, const Core_LineTokens *args, int first) {
    text[0] = 0;
    for (int i = first; i < args->count; i++) {
        String_Append(text, args->items[i], size);
        String_Append(text, " ", size);
    }
}

void Host_Map_f(Core_LineTokens *args) {
    if (args->count < 2) {
        if (is_dedicated_server) {
            if (sv.active)
                Con_WriteLine("Current map: %s", sv.name);
            else
                Con_WriteLine("Server not active");
        } else if (cls.client_state != CLIENT_CONNECTED) {
            Con_WriteLine("map <levelname>: start a new server");
        }
        return;
    }
    if (command_source != COMMAND_SOURCE_LOCAL)
        return;

    CL_EmptyDemoLoop();
    if (cls.client_state == CLIENT_CONNECTED)
        CL_CloseConnection();
    Host_ShutdownServerIfActive(0);

    SCR_SuspendUpdates();
    Key_SetTarget(KEY_GAME);
    con_drop_height = 0;

    JoinArguments(cls.map_command, sizeof(cls.map_command) - 1, args, 0);
    String_Append(cls.map_command, "\n", sizeof(cls.map_command));

    svs.level_change_issued = 0;
    char name[64];
    String_Copy(name, args->items[1], sizeof(name));
    SV_SpawnServer(name);
    if (!sv.active || is_dedicated_server)
        return;

    JoinArguments(cls.spawn_parameters, sizeof(cls.spawn_parameters), args, 2);
    Cmd_RunLine("connect local", COMMAND_SOURCE_LOCAL);
}
