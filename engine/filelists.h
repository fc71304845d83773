// Engine foundation: the game-folder scan and the named file lists
#pragma once

struct Core_ListNode;
struct Core_LineTokens;
struct command_row;

inline constexpr int NAMED_LISTS = 16;

// One named list; its texts are lower case, in caseless order, without duplicates.
struct named_list {
    int number;
    const char *name;
    const char *ending;       // null when the list is no file listing
    const char *completes;    // comma-separated commands whose argument it completes, or "none"
    Core_ListNode *entries;
};
extern named_list named_lists[NAMED_LISTS];

enum : int {
    LIST_CONFIGS = 1,
    LIST_DEMOS = 2,
    LIST_GAME_DEMOS = 3,
    LIST_GAMES = 4,
    LIST_GAME_SWITCHES = 5,
    LIST_GIVE_ITEMS = 6,
    LIST_RELEASES = 7,
    LIST_KEYS = 8,
    LIST_MAPS = 9,
    LIST_ALL_MAPS = 10,
    LIST_LEVELS = 11,
    LIST_SAVES = 12,
    LIST_SKIES = 13,
    LIST_MUSIC = 14,
    LIST_SOUNDS = 15,
};

// Where the lists ask the layers above for names; set by them at start-up. Null: no names.
struct Lists_Hooks {
    const char *(*next_key_name)();      // null after the last, then from the first again
    const char *(*next_cached_sound)();  // likewise
};
extern Lists_Hooks lists_hooks;

extern char lists_start_map[64];
extern int lists_game_has_maps;  // the current game has maps of its own
extern const command_row lists_commands[];  // owned by Lists_Init

// The list whose argument completion serves a command, or null.
const named_list *Lists_ForCommand(const char *command);

void Lists_Init();
void Lists_Shutdown();  // frees every list
void Lists_RefreshAll();
void Lists_RefreshGames();
void Lists_RefreshDemos();
void Lists_RefreshGameDirDemos();
void Lists_RefreshSaves();
void Lists_RefreshMaps();
void Lists_RefreshMapBrowser();
void Lists_RefreshSounds();
void Lists_RefreshKeys();  // once at start-up: the key names never change
void Lists_FillFixedWords();  // the game switches, give items and release names, at start-up
// The fixed words one by one: null after the last, then the first again.
const char *Lists_NextGameSwitch();
const char *Lists_NextGiveItem();
const char *Lists_NextRelease();

void Lists_Configs_f(Core_LineTokens *args);
void Lists_Demos_f(Core_LineTokens *args);
void Lists_Games_f(Core_LineTokens *args);
void Lists_Keys_f(Core_LineTokens *args);
void Lists_Maps_f(Core_LineTokens *args);
void Lists_Mp3s_f(Core_LineTokens *args);
void Lists_Saves_f(Core_LineTokens *args);
void Lists_Skys_f(Core_LineTokens *args);
void Lists_Sounds_f(Core_LineTokens *args);
void Lists_GameSwitches_f(Core_LineTokens *args);
