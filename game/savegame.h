// Game simulation: save games: the running game written to a text file and loaded back
#pragma once

#include <cstddef>
#include <string>

struct Core_LineTokens;
struct command_row;

constexpr int SAVEGAME_VERSION = 5;
constexpr int SAVEGAME_VERSION_SETTINGS = 6;  // also holds the settings line
constexpr int SAVEGAME_COMMENT_LENGTH = 39;
constexpr int SAVEGAME_BLOCK_LIMIT = 32768;   // bytes of one entity block, its '}' included

// Rows of save and load, owned by Host_Init.
extern const command_row savegame_commands[];

// The one-word comment of line 2 from a level title and the kill counts.
std::string Host_SaveComment(const char *title, int killed, int total);
// 1 when a save-game name stays inside the game folder: no "..", no leading slash or drive.
int Host_SaveNameIsSafe(const char *name);

// Writes the running game under name in the game folder; the full path, or null on failure.
// The old file stays whole until the new one is complete.
const char *Host_WriteSaveFile(const char *name, int announce);
// Reads a save file into the running server; 1 when the game runs from it.
int Host_LoadSaveFile(const char *name);

void Host_Save_f(Core_LineTokens *args);
void Host_Load_f(Core_LineTokens *args);
