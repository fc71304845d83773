// Game simulation: save games: the running game written to a text file and loaded back
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct Core_LineTokens;
struct command_row;

inline constexpr int SAVEGAME_VERSION = 5;
inline constexpr int SAVEGAME_VERSION_SETTINGS = 6;  // also holds the settings line
inline constexpr int SAVEGAME_COMMENT_LENGTH = 39;
inline constexpr int SAVEGAME_BLOCK_LIMIT = 32768;   // bytes of one entity block, its '}' included

// Rows of save and load, owned by Host_Init.
extern const command_row savegame_commands[];

// The one-word comment of line 2 from a level title and the kill counts.
std::string Host_SaveComment(const char *title, int killed, int total);
// 1 when a save-game name stays inside the game folder: no "..", no leading slash or drive.
int Host_SaveNameIsSafe(const char *name);

// Writes the running game under name in the game folder; the full path, or null on failure.
// The old file stays whole until the new one is complete.
const char *Host_WriteSaveFile(const char *name, int announce);
// What a save file holds before its light styles.
struct save_header {
    int version;
    int slots;         // blocks of spawn parameters
    int multi_player;  // the running server's slot count matches the file's maxplayers
    std::vector<float> parameters;
    double skill;
    char map[256];
    double time;
};
// Reads the lines up to the light styles and applies the settings line; 1 and *at moved past
// them, or 0 with the refusal printed.
int Host_ReadSaveHeader(const char **at, const char *end, const char *path, save_header *header);
// The blocks after the light styles: the globals, then entities 0, 1, 2, ... into the server's
// entity array; the number of entities read. Damage is a Host_Error naming the file.
int Host_ReadSaveBlocks(const char *at, const char *end, const char *path);
// Reads a save file into the running server; 1 when the game runs from it.
int Host_LoadSaveFile(const char *name);

void Host_Save_f(Core_LineTokens *args);
void Host_Load_f(Core_LineTokens *args);
