// Engine foundation: the game-folder scan and the named file lists
#include "engine/filelists.h"

// The named file lists are not built yet.
void Lists_Init() {}
