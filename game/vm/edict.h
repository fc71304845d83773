// Game simulation: entity records (allocation, freeing, numbering) and the entity text of maps and save games
#pragma once

#include <cstdint>
#include <cstdio>

#include "game/vm/progs.h"

struct Core_LineTokens;

// Spawn flags that keep an entity out of a game.
inline constexpr int SPAWNFLAG_NOT_EASY = 256;
inline constexpr int SPAWNFLAG_NOT_MEDIUM = 512;
inline constexpr int SPAWNFLAG_NOT_HARD = 1024;
inline constexpr int SPAWNFLAG_NOT_DEATHMATCH = 2048;

// Numbers and handles; out-of-range numbers and records are recoverable errors.
edict *EDICT_NUM(int number);      // 0 <= number < max_edicts
int NUM_FOR_EDICT(const edict *entity);  // 0 <= result < num_edicts
PR_EntityHandle ED_ToHandle(const edict *entity);
edict *ED_FromHandle(PR_EntityHandle handle);  // checked like EDICT_NUM

edict *ED_Alloc();
void ED_FreeEdict(edict *entity);
void ED_ClearFields(edict *entity);

// Spawns every entity of a map's entity text (the world's fields are already set).
void ED_LoadFromFile(const char *text);
// Read the rest of a block whose "{" has been read; return the position after its "}".
const char *ED_ParseEdict(const char *text, edict *entity, int *had_angle);
const char *ED_ParseGlobals(const char *text);
// Stores one value of a definition's type at word offset of words (word_count long); 0 on failure.
int ED_ParseFieldValue(int32_t *words, int word_count, int type, int offset, const char *value);

// The save-game writers.
void ED_SaveEdict(FILE *file, edict *entity);
void ED_SaveGlobals(FILE *file);

// Console listings.
void ED_PrintEdict(edict *entity);
void ED_PrintOrFree(edict *entity);
void ED_PrintNumber(int number);
void ED_PrintAll(Core_LineTokens *args = nullptr);  // also builtin 28
void ED_Edict_f(Core_LineTokens *args);
void ED_EdictCount_f(Core_LineTokens *args);
