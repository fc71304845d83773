// Engine foundation: the game-folder scan and the named file lists
#include "engine/filelists.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/strings.h"
#include "core/strlist.h"
#include "engine/cmd.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/filesystem.h"
#include "engine/parser.h"
#include "engine/sys.h"

// Keeps named lists of files, folders and words, which the console prints and command completion
// looks up by command. A refresh function empties one list through Emptied and fills it again from
// the disk, from an iterator in lists_hooks or from a fixed word table. The list numbers index
// this array directly, so a row's position must equal its number. Lists_Init registers the
// commands and does the first fill, and Lists_Shutdown frees the entries. Apart from the games
// command, which scans again first, the printing commands show what the last refresh left.
named_list named_lists[NAMED_LISTS] = {
    {0, "commands/aliases/vars", nullptr, "none", nullptr},
    {1, "config", ".cfg", "exec", nullptr},
    {2, "demo", ".dem", "playdemo,capturedemo", nullptr},
    {3, "demos", ".dem", "none", nullptr},
    {4, "game", nullptr, "game,uninstall,hdfolder", nullptr},
    {5, "-game", nullptr, "game", nullptr},
    {6, "give", nullptr, "give", nullptr},
    {7, "install", nullptr, "install", nullptr},
    {8, "key", nullptr, "bind,unbind", nullptr},
    {9, "map", ".bsp", "map,changelevel", nullptr},
    {10, "map", ".bsp", "map,changelevel,sv_map_rotation", nullptr},
    {11, "levels", ".bsp", "none", nullptr},
    {12, "save game", ".sav", "save,load", nullptr},
    {13, "sky", "rt.tga", "sky", nullptr},
    {14, "setmusic", ".mp3", "setmusic", nullptr},
    {15, "sound", ".wav", "play,playvol", nullptr},
};

// The iterators of key names and cached sounds are set from outside; while one is null, its list
// comes out empty.
Lists_Hooks lists_hooks;
// Holds its own copy of the name, because the map list's entries are freed at the next refresh.
// Empty when no map was found.
char lists_start_map[64];
// Takes the result of the map scan in Lists_RefreshMaps, where nonzero counts as having maps.
int lists_game_has_maps;

// "games" and "mods" share one handler. The empty row ends the table.
const command_row lists_commands[] = {
    {Lists_Init, "configs", Lists_Configs_f, "List configs found in current gamedir directory."},
    {Lists_Init, "demos", Lists_Demos_f, "List demos found in current gamedir directory."},
    {Lists_Init, "games", Lists_Games_f, "List gamedirs found."},
    {Lists_Init, "keys", Lists_Keys_f, "List key names."},
    {Lists_Init, "maps", Lists_Maps_f, "List maps found in current gamedir directory."},
    {Lists_Init, "mods", Lists_Games_f, "List gamedirs."},
    {Lists_Init, "mp3s", Lists_Mp3s_f, ""},
    {Lists_Init, "saves", Lists_Saves_f, "List saves found in current gamedir directory."},
    {Lists_Init, "skys", Lists_Skys_f, "List skyboxes found in current gamedir directory."},
    {Lists_Init, "sounds", Lists_Sounds_f, "List sounds found in current gamedir directory."},
    {},
};

// Serves both the list that AddWords fills and the iterator Lists_NextGameSwitch, which returns
// the words in the order written here. AddWords copies through a 32-byte buffer, so words in these
// tables must be shorter than that.
constexpr const char *kGameSwitches[] = {"-osmund", "-vantrel", "-tessel", "-ferrow"};
constexpr const char *kGiveItems[] = {"armor", "cells",  "goldkey", "health", "nails",  "rockets",
                                      "rune1", "rune2",  "rune3",   "rune4",  "shells", "silverkey"};
// Folder names of single-player releases that install completes; a download site may hold others,
// which install takes all the same.
constexpr const char *kReleases[] = {
    "ashgrove",    "basaltkeep",  "bleakmoor",  "brinefort",   "cinderhall",  "coldforge",   "crowspire",
    "deepwell",    "driftmarch",  "duskmill",   "emberdeep",   "fellgate",    "frostvault",  "gloomhaven",
    "greywatch",   "hollowcrag",  "ironmere",   "lanternrock", "marrowpit",   "mistfen",     "nightquarry",
    "oakenshade",  "pyrecourt",   "quillmoor",  "ravenholt",   "rustbarrow",  "saltmines",   "shalecastle",
    "silthaven",   "slatecross",  "stormcairn", "sunkenabbey", "thornwall",   "tidegrave",   "umberdeep",
    "veilspire",   "wardenhold",  "wyrmgate",
};

// The first row naming the command wins, so the order of rows matters: "map" is in rows 9 and 10
// and gets row 9, while "sv_map_rotation" reaches row 10. Null means that no list completes the
// command.
const named_list *Lists_ForCommand(const char *command) {
    for (const named_list &list : named_lists) {
        // "none" marks a list that completes nothing; without this test a command of that name
        // would match it.
        if (std::strcmp(list.completes, "none") == 0)
            continue;
        if (COM_CommaListContains(list.completes, command))
            return &list;
    }
    return nullptr;
}

// Returns the address of the list head so that the caller can fill it in place. Pointers to the
// old entries must not be used after this call.
static Core_ListNode **Emptied(int number) {
    Core_ListNode **list = &named_lists[number].entries;
    List_Free(list);
    // List_Free has to leave the head null, or new names would be added to freed nodes; the
    // program stops instead.
    if (*list)
        System_Error("Not freed?");
    return list;
}

// The row supplies the file ending, and a null ending is passed on as it is. The result is that of
// COM_ListFiles, which Lists_RefreshMaps relies on.
static int ListFiles(int number, const char *subfolder, int minimum_size, int flags) {
    return COM_ListFiles(Emptied(number), subfolder, named_lists[number].ending, minimum_size, flags);
}

// A game folder holds one of the usual subfolders, a pak or a program.
static bool IsGameFolder(const std::filesystem::path &folder) {
    static constexpr const char *kSubfolders[] = {"maps", "sound", "textures", "progs", "music"};
    std::error_code error;
    // A folder name over 64 characters skips only the subfolder test; its files are still looked
    // at below.
    if (folder.filename().string().size() <= 64)
        for (const char *sub : kSubfolders)
            if (std::filesystem::is_directory(folder / sub, error))
                return true;
    // If the folder cannot be opened, the iterator starts out equal to the end, so the loop is
    // skipped and the answer is false.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The ending is looked for anywhere in the name and only in these two spellings:
        // "pak0.pak.old" counts, "pak0.Pak" does not. The program's name must match whole, in any
        // case.
        if (name.find(".pak") != std::string::npos || name.find(".PAK") != std::string::npos ||
            String_EqualCaseless(name.c_str(), "progs.dat"))
            return true;
    }
    return false;
}

void Lists_RefreshGames() {
    std::error_code error;
    // Opened before the old list is emptied, so that a base folder that cannot be read does not
    // cost the names already found.
    std::filesystem::directory_iterator folders(fs_base_folder, error);
    if (error)
        return;  // the list stays as it was
    Core_ListNode **list = Emptied(LIST_GAMES);
    for (const auto &entry : folders) {
        // Each entry has its own error code; one whose type cannot be read is passed over and the
        // scan goes on.
        std::error_code kind_error;
        if (!entry.is_directory(kind_error) || !IsGameFolder(entry.path()))
            continue;
        List_AddSortedUnique(list, entry.path().filename().string().c_str());
    }
}

void Lists_RefreshDemos() {
    ListFiles(LIST_DEMOS, "", 0, 8);
}

// Lists_RefreshAll leaves this list out, so whoever needs it has to call this first. The same
// holds for Lists_RefreshMapBrowser.
void Lists_RefreshGameDirDemos() {
    ListFiles(LIST_GAME_DEMOS, "", 0, 16);
}

void Lists_RefreshSaves() {
    ListFiles(LIST_SAVES, "", 0, 16);
}

// Uses the same folder and minimum size as Lists_RefreshMaps; change them together so that the
// lists agree on what a map is.
void Lists_RefreshMapBrowser() {
    ListFiles(LIST_LEVELS, "/maps", 32768, 32);
}

// The map a new game starts on: "start", else an introduction, a start-like name, one named
// after the game folder, the first map.
static const char *ChooseStartMap(const Core_ListNode *maps) {
    static constexpr const char *kIntroductions[] = {"intro", "intro1", "introduction"};
    const char *choice = nullptr;
    // Lower ranks are better, and 5 is worse than any a map can get, so the first map is always
    // taken at first. For "e1m1", "intro" and "start2" the ranks are 4, 1 and 2, and "intro" is
    // chosen.
    int choice_rank = 5;
    for (const Core_ListNode *map = maps; map; map = map->next) {
        const char *name = map->text;
        // An exact "start" beats every rank, so the search ends here.
        if (std::strcmp(name, "start") == 0)
            return name;
        int rank = 4;
        for (const char *intro : kIntroductions)
            if (std::strcmp(name, intro) == 0)
                rank = 1;
        // This test and the next run only while the rank is worse than what they give, so a better
        // one is kept.
        if (rank > 2 && std::strstr(name, "start"))
            rank = 2;
        if (rank > 3 && String_Contains(name, COM_GameDirName()))
            rank = 3;
        // Strictly lower, so among maps of equal rank the earliest in the list stays.
        if (rank < choice_rank) {
            choice = name;
            choice_rank = rank;
        }
    }
    // The name points into a list entry and is valid only until that list is emptied.
    return choice ? choice : "";
}

void Lists_RefreshMaps() {
    // The scan has to come first, since the start map is picked from the list it fills.
    lists_game_has_maps = ListFiles(LIST_MAPS, "/maps", 32768, 8);
    // When the game has no maps, the list of all maps is not scanned and keeps its contents.
    if (lists_game_has_maps)
        ListFiles(LIST_ALL_MAPS, "/maps", 32768, 64);
    String_Copy(lists_start_map, ChooseStartMap(named_lists[LIST_MAPS].entries), sizeof(lists_start_map));
    Con_WriteDevLine("Start map determined to be %s", lists_start_map);
}

// Every name an iterator of the layers above returns until its end.
static void AddNames(int number, const char *(*next)()) {
    // Emptied before the hook is tested, so a missing iterator leaves an empty list and not an old
    // one.
    Core_ListNode **list = Emptied(number);
    if (!next)
        return;
    while (const char *name = next()) {
        // Names are cut to this buffer, and as the list holds each text once, two names that
        // differ only beyond the cut become one entry.
        char word[64];
        String_Copy(word, name, sizeof(word));
        List_AddSortedUnique(list, word);
    }
}

void Lists_RefreshKeys() {
    AddNames(LIST_KEYS, lists_hooks.next_key_name);
}

void Lists_RefreshSounds() {
    AddNames(LIST_SOUNDS, lists_hooks.next_cached_sound);
}

// Covers the lists that depend on the disk or on loaded sounds. Key names and the fixed words are
// filled by Lists_Init.
void Lists_RefreshAll() {
    Lists_RefreshGames();
    Lists_RefreshSounds();
    Lists_RefreshDemos();
    Lists_RefreshSaves();
    Lists_RefreshMaps();
    // The row's ending "rt.tga" picks one face of each sky box, so a sky is not listed once per
    // face.
    ListFiles(LIST_SKIES, "/gfx/env", 0, 4);
    ListFiles(LIST_MUSIC, "/music", 0, 0);
    ListFiles(LIST_CONFIGS, "", 0, 2);
}

static void AddWords(int number, const char *const *words, size_t count) {
    Core_ListNode **list = Emptied(number);
    for (size_t i = 0; i < count; i++) {
        char word[32];
        String_Copy(word, words[i], sizeof(word));
        List_AddSortedUnique(list, word);
    }
}

// fs_base_folder and the game folder must be known by now, as the scans read them. Hooks set later
// take effect only at the next refresh of their lists.
void Lists_Init() {
    Cmd_RegisterModule(Lists_Init);
    Lists_RefreshAll();
    Lists_RefreshGames();
    Lists_RefreshKeys();
    Lists_FillFixedWords();
}

// The words do not change, so one call is enough until Lists_Shutdown frees the lists.
void Lists_FillFixedWords() {
    AddWords(LIST_GAME_SWITCHES, kGameSwitches, std::size(kGameSwitches));
    AddWords(LIST_GIVE_ITEMS, kGiveItems, std::size(kGiveItems));
    AddWords(LIST_RELEASES, kReleases, std::size(kReleases));
}

// The word after the last one returned; null after the last word, and the first again next time.
static const char *NextWord(int *last, const char *const *words, size_t count) {
    // With four words the calls move the position from -1 through 0 to 3; the fifth reaches 4,
    // resets it to -1 and returns null. A caller that stops early leaves the position there, and
    // the next walk goes on from it.
    if (++*last >= static_cast<int>(count)) {
        *last = -1;
        return nullptr;
    }
    return words[*last];
}

// One position for each table, so walks over different tables do not disturb each other, but two
// over the same table share theirs.
static int last_game_switch = -1, last_give_item = -1, last_release = -1;

const char *Lists_NextGameSwitch() {
    return NextWord(&last_game_switch, kGameSwitches, std::size(kGameSwitches));
}
const char *Lists_NextGiveItem() {
    return NextWord(&last_give_item, kGiveItems, std::size(kGiveItems));
}
const char *Lists_NextRelease() {
    return NextWord(&last_release, kReleases, std::size(kReleases));
}

// Leaves the rows and the iterator positions as they are, so the lists can be filled again later.
void Lists_Shutdown() {
    for (named_list &list : named_lists)
        List_Free(&list.entries);
}

// The row's name is put into the closing line: three entries of "config" give "3 config(s)", none
// gives "no configs found". The optional note follows in both cases.
static void PrintList(int number, const char *after = nullptr) {
    const named_list &list = named_lists[number];
    const int count = List_Count(list.entries);
    for (const Core_ListNode *entry = list.entries; entry; entry = entry->next)
        Con_WriteQuietLine("   %s", entry->text);
    if (count)
        Con_WriteQuietLine("%d %s(s)", count, list.name);
    else
        Con_WriteQuietLine("no %ss found", list.name);
    if (after)
        Con_WriteLine("%s", after);
}

void Lists_Configs_f(Core_LineTokens *) {
    PrintList(LIST_CONFIGS);
}
void Lists_Demos_f(Core_LineTokens *) {
    PrintList(LIST_DEMOS);
}
// Scans again first, so game folders added while the program runs show up.
void Lists_Games_f(Core_LineTokens *) {
    Lists_RefreshGames();
    PrintList(LIST_GAMES);
}
void Lists_Keys_f(Core_LineTokens *) {
    PrintList(LIST_KEYS);
}
void Lists_Maps_f(Core_LineTokens *) {
    PrintList(LIST_MAPS);
}
void Lists_Mp3s_f(Core_LineTokens *) {
    PrintList(LIST_MUSIC, "Located in music folder");
}
void Lists_Saves_f(Core_LineTokens *) {
    PrintList(LIST_SAVES);
}
void Lists_Skys_f(Core_LineTokens *) {
    PrintList(LIST_SKIES, "Located in gfx/env folder");
}
// Shows the sounds as of the last Lists_RefreshSounds; those loaded since then are missing until
// it runs again.
void Lists_Sounds_f(Core_LineTokens *) {
    PrintList(LIST_SOUNDS, "These are cached sounds only -- loaded in memory");
}
void Lists_GameSwitches_f(Core_LineTokens *) {
    PrintList(LIST_GAME_SWITCHES);
}
