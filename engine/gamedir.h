// Engine foundation: game folders, the mission-pack kinds and switching between them while running
#pragma once

#include <cstddef>

struct Core_LineTokens;
struct command_row;

// Check codes of a requested game folder.
enum : int {
    GAMEDIR_USABLE = 0,  // 1..4: that kind's pack folder is missing
    GAMEDIR_RELATIVE = 7,
    GAMEDIR_NOT_INSTALLED = 8,
};

// Where a switch asks the layers above to let go of the old game and take up the new one; set
// by them at start-up. Null hooks are skipped.
struct Gamedir_Hooks {
    void (*disconnect)();        // the local client disconnects, the local server stops without goodbyes
    void (*leave_game)();        // before the search path changes: add-on sound, server key bindings
    void (*reload_game_data)();  // models, palette, pictures and the renderer's per-game state
    void (*enter_game)();        // after the reload: add-on sound of the new game
    // the renderer's content folders, separated by commas; null where the video module is not
    // started (a dedicated server), which has no such list
    const char *(*hd_folder)();
};
extern Gamedir_Hooks gamedir_hooks;

const char *Host_HDFolders();  // empty when there are none, or no renderer

extern const command_row gamedir_commands[];  // game, hdfolder; owned by Host_Init

// The kind of a switch word ("-tessel" ..., without case); 0 for anything else or none.
int Host_SwitchToKind(const char *word);
int Host_GameDirCheck(const char *name, int kind);
const char *Host_GameDirMessage(int code);  // null for usable
// Backslashes become slashes in place; 1 when the comma-separated list may be mounted.
int Host_ValidFolderList(char *text);
// 1 switched, 0 no change, -1 refused with the reason in message.
int Host_SwitchGameDir(const char *name, const char *switch_word, int keep_connection, char *message,
                       size_t message_size, int force);

void Host_Game_f(Core_LineTokens *args);
void Host_HDFolder_f(Core_LineTokens *args);
