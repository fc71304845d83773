// Game simulation: the bytecode VM that runs the game logic
#include "game/progs.h"

// The VM is not built yet: it registers nothing, and no program is loaded to be run.
void PR_Init() {}

void PR_RunClientDisconnect(edict *) {}
