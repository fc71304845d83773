// Game simulation: the bytecode VM that runs the game logic
#include "game/progs.h"

void PR_RunClientDisconnect(edict *) {}
