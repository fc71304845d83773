// Networking: the network layer's state that the engine foundation reads
#pragma once

#include "engine/console.h"
#include "engine/message.h"

// The default UDP port, 26000 unless -port changes it at start-up.
extern int net_default_port;

// A remote-console command line runs with the console's rcon_active and rcon_reply.

// A connection handle; owned by the network layer.
struct bsocket;

extern int net_active_connections;  // active client connections
extern int net_listen_port;         // the UDP port the server listens on

struct cvar;
extern cvar hostname;  // the server's name (owner NET_Init)
extern cvar *const net_cvars[];

void NET_Init();
void NET_Shutdown();
void NET_RunScheduledPolls();
int NET_GetMessage(bsocket *connection);                        // 1 reliable, 2 unreliable, 0 none, -1 error
int NET_SendMessage(bsocket *connection, sizebuf *message);     // -1 on failure
int NET_ReadyToSend(bsocket *connection);
int NET_SendToAll(sizebuf *message, double time_limit_seconds);  // clients not reached
void NET_CloseBSocket(bsocket *connection);
const char *NET_GetTrueAddress(bsocket *connection);  // the peer's full address text
