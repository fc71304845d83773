// Engine foundation: the host's clock, version lines and shut-down
#pragma once

#include "core/common.h"

extern double host_clock;  // real time in seconds, advanced by every main-loop pass
extern int host_initialized;

typedef void (*host_print_routine)(const char *format, ...) PELL_PRINTF(1, 2);

// The version lines, through the given print routine.
void Host_PrintVersion(host_print_routine print);
// The program's shut-down sequence; a second call while one runs returns at once.
void Host_ShutdownAll();
