// Client and user interface: the client's records kept across levels and per level
#include "client/client.h"

#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/lineedit.h"

cvar con_logcenterprint = {"con_logcenterprint", "1", CVAR_AVAILABLE_ALWAYS, 0, CL_Init, nullptr, "", 1};
cvar cfg_unbindall = {"cfg_unbindall", "1", CVAR_AVAILABLE_ALWAYS, CVAR_ARCHIVE, CL_Init, nullptr,
                      "Write unbindall before the bindings in config.cfg."};
cvar con_verbose = {"con_verbose", "0", CVAR_AVAILABLE_ALWAYS, CVAR_ARCHIVE, CL_Init, nullptr,
                    "Show a console variable's description with its value."};
cvar hn_rbrint = {"hn_rbrint", "0", CVAR_AVAILABLE_ALWAYS, 0, CL_Init, nullptr,
                  "Keep the skill settings' entity choice in deathmatch."};
cvar *const client_cvars[] = {&cfg_unbindall, &con_logcenterprint, &con_verbose, &hn_rbrint, nullptr};

void CL_Init() {
    Cmd_RegisterModule(CL_Init);
}

client_persist cls = {CLIENT_DISCONNECTED, 0, 0};
client_level cl;

// Until the client exists it never connects, so there is nothing to send, read or close.
void CL_SendCmd() {}
void CL_ReadFromServer(int, double) {}

void CL_CloseConnection() {
    if (cls.client_state == CLIENT_CONNECTED)
        cls.client_state = CLIENT_DISCONNECTED;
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
