// Engine foundation: the command-line arguments, kept for the whole run
#pragma once

#include <cstddef>

inline constexpr int COM_MAX_ARGS = 50;

// The kept arguments: entry 0 is the program-name slot, entry com_argc is the end entry " ".
extern int com_argc;
extern const char *com_argv[COM_MAX_ARGS + 1];
extern char com_cmdline[256];  // the arguments joined with single blanks

extern int game_kind;  // 0 base game, 1 Tessel, 2 Vantrel, 3 Ferrow, 4 Osmund
extern int is_dedicated_server;

// Words of the console-variable registration filter that the command-line set-up writes: the
// renderer kind (0 software) and the flag that makes availability class 32 registrable.
extern int cvar_renderer_kind;
extern int cvar_platform_flag;

// Keeps at most 50 of the arguments; the start-up record then takes com_argc and com_argv.
void COM_SetupArgs(int count, const char *const *vector);
int COM_ArgIndex(const char *text);  // index of the argument equal to text, or 0
void COM_StripToBaseName(const char *path, char *buffer, size_t size);
