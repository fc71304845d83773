// Game simulation: the local server's client slots, their shut-down and the text sent to them
#pragma once

#include "core/common.h"

struct client_slot;
struct cvar;

// The server record kept across maps.
struct server_persist {
    int max_players;
    int slot_count;     // 1 or 16; every loop over client slots runs over this
    int slot_capacity;  // always 16
    client_slot *clients;
    int level_change_issued;
    int server_flags;  // the game logic's server_flags, kept across a level change
};
extern server_persist svs;
extern client_slot *host_client;  // the slot that Host_RemoveClient and the client texts address

// The slot block and player count from -dedicated and -listen; the client's state follows.
void Host_InitClientSlots();
void Host_ShutdownServer(int crash);
void Host_ShutdownServerIfActive(int crash);
void Host_RemoveClient(int crash);

void Host_PrintToClient(const char *format, ...) PELL_PRINTF(1, 2);
void Host_PrintLineToClient(const char *format, ...) PELL_PRINTF(1, 2);
void Host_PrintToAllClients(const char *format, ...) PELL_PRINTF(1, 2);
void Host_SendCommandToClient(const char *format, ...) PELL_PRINTF(1, 2);

void Host_NoticeRuleChange(cvar *variable);  // change callback of timelimit, teamplay, noexit, fraglimit
