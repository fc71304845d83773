// Engine foundation: the most recently written file and the folder commands
#pragma once

extern char showfile_recent[1024];

// Module init: the showfile and folder commands (not built yet).
void ShowFile_Init();
void ShowFile_SetRecent(const char *path);
