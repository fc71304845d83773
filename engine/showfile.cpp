// Engine foundation: the most recently written file and the folder commands
#include "engine/showfile.h"

#include "core/strings.h"

char showfile_recent[1024];

void ShowFile_Init() {}

void ShowFile_SetRecent(const char *path) {
    String_Copy(showfile_recent, path, sizeof(showfile_recent));
}
