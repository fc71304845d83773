// Engine foundation: the host's clock, version lines and shut-down
#pragma once

#include "core/common.h"

struct cvar;

// Settings of the host (owner Host_Init).
extern cvar developer;  // developer prints: shown when not 0, the verbose ones at 2 and above
extern cvar external_vis;  // the current map's visibility may come from its .vis file
extern cvar *const host_cvars[];

extern double host_clock;  // real time in seconds, advanced by every main-loop pass
extern int host_initialized;
extern int host_post_initialized;  // set once the last line queued by start-up has run

typedef void (*host_print_routine)(const char *format, ...) PELL_PRINTF(1, 2);

struct Core_LineTokens;

// Handler of apropos.
void Host_Apropos_f(Core_LineTokens *args);

void Host_Init();

// Thrown by Host_Error; the host frame catches it at its recovery point.
struct Host_AbortFrame {};
[[noreturn]] void Host_Error(const char *format, ...) PELL_PRINTF(1, 2);

// The version lines, through the given print routine.
void Host_PrintVersion(host_print_routine print);
// The program's shut-down sequence; a second call while one runs returns at once.
void Host_ShutdownAll();
