// Game simulation: the bytecode VM that runs the game logic
#pragma once

struct cvar;
struct edict;

extern cvar deathmatch;
extern cvar *const progs_cvars[];

void PR_Init();
// Runs the game logic's client-disconnect function with self set to the entity (restored after).
void PR_RunClientDisconnect(edict *entity);
