// Game simulation: taking new connections into client slots and reading what clients send
#pragma once

struct client_slot;
struct command_row;
struct Core_LineTokens;
struct Net_Hooks;
struct edict;

extern const command_row svclient_commands[];  // owned by NET_Init
void SV_MaxPlayers_f(Core_LineTokens *args);

extern edict *sv_player;  // the current client's player entity while its messages are read

// The commands a client may run on the server, a null-terminated list.
extern const char *const allowed_client_commands[];

// The network layer's view of the server, for its hook record.
extern const Net_Hooks sv_net_routines;
// Every newly accepted connection into the first free slot.
void SV_CheckForNewClients();
// Every pending client message; a client whose message is bad or says goodbye is dropped.
void SV_ReadClientMessages();
// The current client's message in received_message: 1 when read to its end, 0 to drop it.
int SV_ReadClientMessage();
void SV_ReadMoveCommand(client_slot *client);
// 1 when the line's first word is a command a client may run.
int SV_ClientMayRun(const char *line);
// A slot's average ping in whole milliseconds, rounded to the steps shown when asked.
int SV_AveragePingMilliseconds(const client_slot *client, int rounding);
