// Client and user interface: the host commands that drive the local server, the connection and the demo loop
#pragma once

struct Core_LineTokens;
struct command_row;

extern const command_row localserver_commands[];  // owned by Host_Init

void Host_Map_f(Core_LineTokens *args);
// The weapon slot the map report names for the active-weapon statistic: 1 for none, 2 and up for
// one bit set, 0 for anything else.
int Host_ActiveWeaponSlot(int active_weapon);
void Host_Status_f(Core_LineTokens *args);
void Host_Changelevel_f(Core_LineTokens *args);
void Host_Restart_f(Core_LineTokens *args);
void Host_Connect(const char *name);  // null: the last server again
void Host_Connect_f(Core_LineTokens *args);
void Host_Reconnect_f(Core_LineTokens *args);
void Host_Kick_f(Core_LineTokens *args);
void Host_Pause_f(Core_LineTokens *args);
void Host_Ping_f(Core_LineTokens *args);
void Host_Kill_f(Core_LineTokens *args);
void Host_PreSpawn_f(Core_LineTokens *args);
void Host_Spawn_f(Core_LineTokens *args);
void Host_Begin_f(Core_LineTokens *args);
void Host_StartDemos_f(Core_LineTokens *args);
void Host_StopDemo_f(Core_LineTokens *args);
