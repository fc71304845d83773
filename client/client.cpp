// Client and user interface: the client's records kept across levels and per level
#include "client/client.h"

#include "client/keys.h"
#include "client/screen.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/gamedir.h"
#include "engine/host.h"
#include "game/svframe.h"
#include "net/net.h"

cvar con_logcenterprint = Cvar_Make(CL_Init, "con_logcenterprint", "1", 0, "");
cvar cfg_unbindall = Cvar_Make(CL_Init, "cfg_unbindall", "1", CVAR_ARCHIVE,
                               "Write unbindall before the bindings in config.cfg.");
cvar con_verbose = Cvar_Make(CL_Init, "con_verbose", "0", CVAR_ARCHIVE,
                             "Show a console variable's description with its value.");
cvar hn_rbrint = Cvar_Make(CL_Init, "hn_rbrint", "0", 0, "Keep the skill settings' entity choice in deathmatch.");
cvar hn_bindprotect = Cvar_Make(CL_Init, "hn_bindprotect", "0", 0,
                                "Server-sent key bindings: 0 taken, 1 ignored, 2 ignored with a warning.");
cvar *const client_cvars[] = {&cfg_unbindall, &con_logcenterprint, &con_verbose, &hn_bindprotect, &hn_rbrint, nullptr};

// What the server and the game-folder switch ask of the local client.
static void SetLowerHooks() {
    sv_hooks.local_client_connected = [] { return cls.client_state == CLIENT_CONNECTED ? 1 : 0; };
    sv_hooks.local_client_in_intermission = [] { return cl.intermission; };
    sv_hooks.load_begin = [] {
        SCR_SuspendUpdates();
        Key_SetTarget(KEY_GAME);
        con_drop_height = 0;
    };
    sv_hooks.load_abandoned = SCR_ResumeUpdates;
    sv_hooks.load_leave_client = [] {
        cls.demo_index = -1;
        CL_EmptyDemoLoop();
        CL_CloseConnection();
    };
    sv_hooks.load_connect_local = [] { Host_Connect("local"); };
    gd_hooks.close_connection = CL_CloseConnection;
}

void CL_Init() {
    Cmd_RegisterModule(CL_Init);
    SetLowerHooks();
}

client_persist cls = {CLIENT_DISCONNECTED, 0, 0};
client_level cl;

// Until the client exists it never connects, so there is nothing to send, read or close.
void CL_SendCmd() {}
void CL_ReadFromServer(int, double) {}

void CL_EstablishConnection(const char *host) {
    if (is_dedicated_server || cls.demo_playback)
        return;
    if (host)
        String_Copy(cls.last_server, host, sizeof(cls.last_server));
    else if (!cls.last_server[0]) {
        Con_WriteLine("No server to reconnect!");
        return;
    }
    if (cls.client_state == CLIENT_CONNECTED)
        CL_CloseConnection();
    cls.connection = NET_ConnectToHost(cls.last_server);
    if (!cls.connection)
        Host_Error("connect failed\n%s", net_bind_port == 26000 ? "" : "\nTry using port 26000\n");
    Con_WriteDevLine("CL_EstablishConnection: connected to %s", cls.last_server);
    cls.demo_index = -1;
    cls.client_state = CLIENT_CONNECTED;
    cls.signon = 0;
    if (cls.message.data)
        MSG_PutByte(&cls.message, 1);
}

void CL_CloseConnection() {
    if (cls.client_state == CLIENT_CONNECTED) {
        Con_WriteDevLine("Sending clc_disconnect");
        uint8_t goodbye_data[1] = {2};
        sizebuf goodbye = {0, 0, goodbye_data, 1, 1};
        NET_SendUnreliable(cls.connection, &goodbye);
        NET_CloseBSocket(cls.connection);
        cls.connection = nullptr;
        cls.client_state = CLIENT_DISCONNECTED;
        if (cls.message.data)
            SZ_Reset(&cls.message);
        Host_ShutdownServerIfActive(0);
    }
    cls.signon = 0;
    Key_ClearServerBindings();  // a server's bindings last only while connected to it
}

void CL_EndDemoPlayback() {
    cls.demo_playback = 0;
}

void CL_AdvanceDemoLoop() {
    cls.demo_index = -1;
}

void CL_EmptyDemoLoop() {
    cls.demo_index = -1;
}

void CL_FadeDynamicLights() {}
