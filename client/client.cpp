// Client and user interface: the client's records kept across levels and per level
#include "client/client.h"

#include "archive/install.h"
#include "client/keys.h"
#include "client/screen.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/lineedit.h"
#include "engine/sys.h"
#include "game/slots.h"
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

// What install needs of the client; the download itself is pointed at by the download module.
static void SetInstallHooks() {
    install_hooks.in_game = [] { return cls.client_state == CLIENT_CONNECTED || cls.demo_playback ? 1 : 0; };
    install_hooks.leave_game = [] {
        CL_CloseConnection();
        Host_ShutdownServerIfActive(0);
    };
    install_hooks.refresh_screen = SCR_RefreshScreen;
    install_hooks.process_events = System_ProcessEvents;
    install_hooks.remote_console_active = [] { return rcon_active; };
}

void CL_Init() {
    Cmd_RegisterModule(CL_Init);
    SetInstallHooks();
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

int CL_RelayToServer(Core_LineTokens *args) {
    if (cls.client_state != CLIENT_CONNECTED)
        return 0;
    if (cls.demo_playback)
        return 1;
    MSG_PutByte(&cls.message, 4);
    const char *name = args->items[0];
    if (String_EqualCaseless(name, "say") || String_EqualCaseless(name, "say_team"))
        SZ_AppendString(&cls.message, Chat_ExpandMacros(Core_TokenRest(args, 0)));
    else if (String_EqualCaseless(name, "cmd"))
        SZ_AppendString(&cls.message, args->count > 1 ? Core_TokenRest(args, 1) : "\n");
    else
        SZ_AppendString(&cls.message, Core_TokenRest(args, 0));
    return 1;
}
