// Engine foundation: host start-up, the host frame, recoverable errors and shut-down
#pragma once

#include "core/common.h"
#include "engine/cvar.h"

struct client_slot;

// Clocks of the host frame (seconds).
extern double host_clock;           // advanced by the elapsed time of every pass
extern double host_last_frame_time; // host_clock at the last due frame
extern double host_frame_interval;  // unscaled interval of the last due frame (the screen reads it)
extern double host_frame_seconds;   // frame time of the current frame
extern int host_frame_count;        // due frames run so far

extern int host_initialized;        // set at the end of Host_Init
extern int host_post_initialized;   // set once by "_host_post_initialized"
extern int host_hunk_level;         // low mark taken after start-up; Host_ClearMemory frees to it
extern int host_loading_game;       // set while a saved game loads; the spawn clears it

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

// The host's settings, and the list that registration walks.
extern cvar host_maxfps, host_sleep, host_timescale, host_framerate, host_speeds, host_startdemos;
extern cvar developer, devstuffcmdprint, devstats, external_vis;
extern cvar *const host_cvars[];

// Thrown by Host_Error and Host_EndGame; the host frame catches it at its recovery point.
struct Host_AbortFrame {};

// Where no frame can recover (start-up, the main loop's own event handling), an abandoned frame
// becomes a clean fatal error naming what abandoned it.
[[noreturn]] void Host_AbortedOutsideFrame();
template <class Work> void Host_RunOutsideFrame(Work &&work) {
    try {
        work();
    } catch (const Host_AbortFrame &) {
        Host_AbortedOutsideFrame();
    }
}

void Host_Init();
void Host_InitModule();
void Host_InitClientSlots();
void Host_RunFrame(double elapsed);
int Host_FrameIsDue(double elapsed);

[[noreturn]] void Host_Error(const char *format, ...) PELL_PRINTF(1, 2);
[[noreturn]] void Host_EndGame(const char *format, ...) PELL_PRINTF(1, 2);

void Host_ShutdownServer(int crash);
void Host_ShutdownServerIfActive(int crash);
void Host_RemoveClient(int crash);
void Host_ClearMemory();

void Host_PrintToClient(const char *format, ...) PELL_PRINTF(1, 2);
void Host_PrintLineToClient(const char *format, ...) PELL_PRINTF(1, 2);
void Host_PrintToAllClients(const char *format, ...) PELL_PRINTF(1, 2);
void Host_SendCommandToClient(const char *format, ...) PELL_PRINTF(1, 2);
void Host_NoticeRuleChange(cvar *variable);  // change callback of timelimit, teamplay, noexit, fraglimit
// Change callback of the settings that a map takes when it is spawned.
void Host_NoticeChangeOnMapRestart(cvar *variable);

typedef void (*host_print_routine)(const char *format, ...) PELL_PRINTF(1, 2);

// The version lines, through the given print routine.
void Host_PrintVersion(host_print_routine print);
void Host_SaveConfig();
void Host_ShutdownAll();  // a second call while one runs returns at once
void Host_PollTerminalCommands();

// Host commands (engine/hostcmd.cpp); their rows are owned by Host_Init.
struct Core_LineTokens;
struct command_row;
extern const command_row host_commands[];

void Host_ExitProgram();  // closes the connection and the local server, then exits with status 0
void Host_Quit_f(Core_LineTokens *args);
void Host_Map_f(Core_LineTokens *args);
void Host_Version_f(Core_LineTokens *args);
void Host_PostInitialized_f(Core_LineTokens *args);
void Host_Apropos_f(Core_LineTokens *args);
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
void Host_FreezeNonClients_f(Core_LineTokens *args);
