// Engine foundation: the most recently written file and the folder commands
#pragma once

struct Core_LineTokens;
struct command_row;

extern char showfile_recent[1024];

// Asked before opening anything: the desktop's file manager can't show over a fullscreen game.
// Null: windowed.
extern int (*showfile_fullscreen_hook)();

extern const command_row showfile_commands[];  // folder, showfile; owned by ShowFile_Init

void ShowFile_Init();
void ShowFile_SetRecent(const char *path);
void ShowFile_SetRecentInGameDir(const char *name);
void ShowFile_Clear();
const char *ShowFile_GetRecent();
void ShowFile_ShowFile_f(Core_LineTokens *args);
