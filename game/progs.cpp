// Game simulation: the bytecode VM that runs the game logic
#include "game/progs.h"

#include "engine/cvar.h"

cvar deathmatch = {"deathmatch", "0", CVAR_AVAILABLE_ALWAYS, 0, PR_Init, nullptr, "Deathmatch rules when not 0."};

cvar *const progs_cvars[] = {&deathmatch, nullptr};

// The VM is not built yet: it registers nothing, and no program is loaded to be run.
void PR_Init() {}

void PR_RunClientDisconnect(edict *) {}
