// Networking: the network layer's state that the engine foundation reads
#include "net/net.h"

#include "engine/cmd.h"
#include "engine/cvar.h"

int net_default_port = 26000;

// Until the network layer exists there are no drivers and so never a connection.
int net_active_connections;
int net_listen_port = 26000;

cvar hostname = {"hostname", "UNNAMED", CVAR_AVAILABLE_ALWAYS, 0, NET_Init, nullptr,
                 "The server's name, shown to players who look for servers."};
cvar *const net_cvars[] = {&hostname, nullptr};

void NET_Init() {
    Cmd_RegisterModule(NET_Init);
}
void NET_Shutdown() {}
void NET_RunScheduledPolls() {}

int NET_GetMessage(bsocket *) {
    return -1;
}

int NET_SendMessage(bsocket *, sizebuf *) {
    return -1;
}

int NET_ReadyToSend(bsocket *) {
    return 0;
}

int NET_SendToAll(sizebuf *, double) {
    return 0;
}

void NET_CloseBSocket(bsocket *) {}

const char *NET_GetTrueAddress(bsocket *) {
    return "";
}
