// Engine foundation: the most recently written file
#pragma once

extern char showfile_recent[1024];

void ShowFile_SetRecent(const char *path);
