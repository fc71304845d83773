// Game simulation: engine-side compatibility fixes for released game logic
#pragma once

struct Progs_Fix_Hooks;
struct edict;
struct progs_function;

// The name of the community release whose keys stay for the other players in coop.
inline constexpr const char *COOP_KEY_RELEASE = "vigil";

// The fixes' routines for the loader's and the interpreter's hook record.
extern const Progs_Fix_Hooks pr_fix_routines;
// Remade at every program load: the impulse-12 decision and the coop hooks.
void PR_DecideFixes();

// 1 when the program handles impulse 12 itself (or has no impulse handler to look at).
int PR_ProgsSupportImpulse12();

// The functions the coop hooks watch, or null.
const progs_function *PR_CoopKilledFunction();
const progs_function *PR_CoopPutClientFunction();
const progs_function *PR_CoopKeyTouchFunction();

// For the free-entity builtin: a key saved by the key hook is given back its model and
// solidity instead of being freed (1); any other entity is the caller's to free (0).
int PR_KeyHookKeepsEntity(edict *entity);
