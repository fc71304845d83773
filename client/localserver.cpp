// Client and user interface: the map command, which starts the local server and connects to it
#include "client/localserver.h"

#include "client/client.h"
#include "client/keys.h"
#include "client/screen.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/host.h"
#include "engine/sys.h"
#include "game/server.h"
#include "game/spawn.h"

const command_row localserver_commands[] = {
    {Host_Init, "map", Host_Map_f, "Start a new server on a map: map <levelname>."},
    {},
};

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
