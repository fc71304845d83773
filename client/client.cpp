// Client and user interface: the client's records kept across levels and per level
#include "client/client.h"

#include "engine/cmd.h"
#include "engine/cvar.h"

cvar con_logcenterprint = {"con_logcenterprint", "1", CVAR_AVAILABLE_ALWAYS, 0, CL_Init, nullptr, "", 1};
cvar *const client_cvars[] = {&con_logcenterprint, nullptr};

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

void CL_FadeDynamicLights() {}
