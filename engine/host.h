// Engine foundation: host start-up, the host frame, recoverable errors and shut-down
#pragma once

#include <span>

#include "core/common.h"
#include "engine/cvar.h"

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

// The host's settings, and the list that registration walks.
extern cvar host_maxfps, host_sleep, host_timescale, host_framerate, host_speeds, host_startdemos;
extern cvar developer, devstuffcmdprint, devstats, external_vis;
extern cvar *const host_cvars[];

// Thrown by Host_Error and Host_EndGame; the host frame catches it at its recovery point.
struct Host_AbortFrame {};

// One module init in start-up order; a dedicated server stops after the row so marked.
struct host_module_row {
    void (*init)();
    int last_for_dedicated;
};

// How the layers above pace the frame.
struct host_pacing {
    int timedemo;        // every pass is a frame
    int may_idle;        // a pass that is not due sleeps (no window and no multi-slot server)
    double demo_speed;   // above 0: a played demo scales the frame time
};

// What the host calls in the layers above it. The program sets the record at start-up; the
// defaults do nothing, so the engine alone (a test, a tool) runs its frame without them.
struct Host_Hooks {
    std::span<const host_module_row> modules;  // the module inits in start-up order
    void (*late_init)();             // after the start-up hunk mark
    void (*pacing)(host_pacing *pacing);
    void (*begin_frame)(double seconds);  // hands out the frame time, reads input
    void (*poll_network)();
    void (*send_ahead)();    // before the terminal's lines: a running server reads this frame's command
    void (*exchange)();      // the server's frame and the client's sending and reading
    void (*refresh_screen)();
    void (*update_world)();  // particles and lights, while signed on and not paused
    void (*update_sound)();
    int (*profiling)();      // serverprofile is on
    int (*active_clients)();
    void (*resume_screen)();
    void (*shutdown_server)();  // shuts down the local server when one runs
    void (*close_connection)();
    void (*reset_client)();     // after an error: no demo loop, no intermission
    void (*end_game_client)();  // Host_EndGame's client part
    void (*forget_level)();     // Host_ClearMemory: caches and level records let go
    void (*begin_shutdown)();
    void (*shutdown_network)();
    void (*shutdown_client)();  // music, sound, input and video
};
extern Host_Hooks host_hooks;
extern const Host_Hooks host_default_hooks;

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
void Host_RunFrame(double elapsed);
int Host_FrameIsDue(double elapsed);

[[noreturn]] void Host_Error(const char *format, ...) PELL_PRINTF(1, 2);
[[noreturn]] void Host_EndGame(const char *format, ...) PELL_PRINTF(1, 2);

void Host_ClearMemory();

// Change callback of the settings that a map takes when it is spawned.
void Host_NoticeChangeOnMapRestart(cvar *variable);

typedef void (*host_print_routine)(const char *format, ...) PELL_PRINTF(1, 2);

// The version lines, through the given print routine.
void Host_PrintVersion(host_print_routine print);
void Host_SaveConfig();
void Host_ShutdownAll();  // a second call while one runs returns at once
void Host_PollTerminalCommands();

// Host commands (engine/hostcmd.cpp; those that drive the server or the connection are the client's); their rows are owned by Host_Init.
struct Core_LineTokens;
struct command_row;
extern const command_row host_commands[];

void Host_ExitProgram();  // closes the connection and the local server, then exits with status 0
void Host_Quit_f(Core_LineTokens *args);
void Host_Version_f(Core_LineTokens *args);
void Host_PostInitialized_f(Core_LineTokens *args);
void Host_Apropos_f(Core_LineTokens *args);
void Host_FreezeNonClients_f(Core_LineTokens *args);
