// Engine foundation: game folders, the mission-pack kinds and switching between them while running
#include "engine/gamedir.h"

#include <cctype>
#include <cstring>

#include "core/files.h"
#include "core/heapstring.h"
#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/cache.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filelists.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/showfile.h"

// Switches the running game to another folder and mission-pack kind, and answers the game and
// hdfolder commands. Both commands go through Host_SwitchGameDir, which checks the request, lets
// the layers above disconnect, rebuilds the search path and then refreshes caches, lists and game
// data. The parts share game_kind, the hooks set from outside and a flag that makes the mounting
// of high-resolution folders report missing ones. The search path has to be rebuilt before the
// reload steps, so that they look in the new folders.
Gamedir_Hooks gamedir_hooks;

// Null means that there is no list at all, which Host_HDFolder_f must tell apart from an empty
// list.
static const char *HDFolderList() {
    return gamedir_hooks.hd_folder ? gamedir_hooks.hd_folder() : nullptr;
}

const char *Host_HDFolders() {
    const char *list = HDFolderList();
    return list ? list : "";
}

const command_row gamedir_commands[] = {
    {Host_Init, "game", Host_Game_f, "Show or change the game folder: game <folder> [-switch]."},
    {Host_Init, "hdfolder", Host_HDFolder_f, "Show or set the high-resolution content folders: hdfolder <list>."},
    {},
};

// MountHDFolders reads this flag; without it a missing folder is passed over silently during an
// ordinary game switch.
static int report_missing_folders;  // set only while hdfolder re-applies the game folder

// Kinds count from 1 so that 0 can mean none: a match at index 2 of game_kinds gives kind 3. Code
// that indexes the table with a kind must subtract 1.
int Host_SwitchToKind(const char *word) {
    if (!word)
        return 0;
    for (int i = 0; i < GAME_KINDS; i++)
        if (String_EqualCaseless(word, game_kinds[i].mission_switch))
            return i + 1;
    return 0;
}

static bool FolderUnderBase(const char *name) {
    return Folder_Exists(COM_BaseDirPathTemp(name));
}

// A folder name must stay one folder under the base folder.
static bool LeavesBaseFolder(const char *name) {
    // Any ".." is refused, even inside a longer name such as "a..b". The test of name[0] before
    // name[1] keeps an empty name from being read past its terminator.
    return std::strstr(name, "..") || name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':');
}

// The tests run in order and the first failure decides the code. A missing pack folder is reported
// by its kind, so kind 3 without its folder returns 3, even when the named folder is missing too.
int Host_GameDirCheck(const char *name, int kind) {
    if (LeavesBaseFolder(name))
        return GAMEDIR_RELATIVE;
    if (kind >= 1 && kind <= GAME_KINDS && !FolderUnderBase(game_kinds[kind - 1].folder))
        return kind;
    // The base game's folder is accepted without looking at the disk, but only after the pack's
    // folder has been checked.
    if (String_EqualCaseless(name, "ul1"))
        return GAMEDIR_USABLE;
    return FolderUnderBase(name) ? GAMEDIR_USABLE : GAMEDIR_NOT_INSTALLED;
}

// Codes 1 to GAME_KINDS pick the message at code - 1, so the messages must stay in the order of
// the kinds.
const char *Host_GameDirMessage(int code) {
    static constexpr const char *pack_messages[GAME_KINDS] = {
        "Tessel is not installed.", "Vantrel is not installed.", "Ferrow is not installed.",
        "Osmund is not installed."};
    if (code >= 1 && code <= GAME_KINDS)
        return pack_messages[code - 1];
    if (code == GAMEDIR_RELATIVE)
        return "Relative pathnames are not allowed.";
    if (code == GAMEDIR_NOT_INSTALLED)
        return "Game not installed.";
    return nullptr;
}

// Slashes are converted first, so a doubled backslash is refused as "//" too. Dots and spaces are
// not accepted: "hd_a,hd_b/maps" passes, while "hd_a, hd_b" fails as a whole. An empty text
// passes.
int Host_ValidFolderList(char *text) {
    Path_ToForwardSlashes(text);
    if (std::strstr(text, "//"))
        return 0;
    for (const char *c = text; *c; c++) {
        // std::isalnum is undefined for negative values other than EOF, which a plain char above
        // 127 can be.
        const auto byte = static_cast<unsigned char>(*c);
        if (!std::isalnum(byte) && byte != ',' && byte != '/' && byte != '_')
            return 0;
    }
    return 1;
}

// Mounts the listed folders as extra content. A list that fails validation mounts nothing, not
// even its good items.
static void MountHDFolders() {
    const char *list = Host_HDFolders();
    if (is_dedicated_server || !list[0])
        return;
    char text[1024];
    // Host_ValidFolderList writes into its argument, so it gets a copy and the hook's own string
    // stays as it was.
    String_Copy(text, list, sizeof(text));
    if (!Host_ValidFolderList(text))
        return;
    char item[64];
    for (const char *at = text; at && *at;) {
        while (*at == ' ')
            at++;
        // An empty field is skipped: "hd_a,,hd_b" yields two folders.
        at = String_NextField(at, ",", item, sizeof(item));
        if (!item[0])
            continue;
        if (FolderUnderBase(item))
            COM_MountGameDir(item, 1);
        else if (report_missing_folders)
            Con_WriteQuietLine("Folder \"%s\" does not exist.", COM_BaseDirPathTemp(item));
    }
}

// A refusal or a request without change returns before anything is released, so the old game keeps
// running. With force set, the checks are skipped and game_kind keeps its value whatever
// switch_word says.
int Host_SwitchGameDir(const char *name, const char *switch_word, int keep_connection, char *message,
                       size_t message_size, int force) {
    const int kind = Host_SwitchToKind(switch_word);
    if (!force) {
        // Folder and kind must both match: the same folder with another pack still counts as a
        // change.
        if (String_EqualCaseless(COM_GameDirName(), name) && kind == game_kind) {
            Con_WriteDevLine("Gamedir change is no change");
            return 0;
        }
        const int code = Host_GameDirCheck(name, kind);
        if (code != GAMEDIR_USABLE) {
            String_Copy(message, Host_GameDirMessage(code), message_size);
            Con_WriteDevLine("%s", message);
            return -1;
        }
        Con_WriteDevLine("New game and/or hud style requested");
        game_kind = kind;
    }
    char folder[64];
    String_Copy(folder, name, sizeof(folder));  // name may be the folder being released
    if (!keep_connection) {
        if (gamedir_hooks.disconnect)
            gamedir_hooks.disconnect();
    }
    // The configuration is saved while the old game's folders are still mounted.
    Host_SaveConfig();
    COM_ReleaseGameDirs();
    // The pack goes in before the named folder, and the high-resolution folders follow last. With
    // kind 2 and folder "mymod" the order is game_kinds[1].folder, then mymod.
    if (game_kind >= 1 && game_kind <= GAME_KINDS)
        COM_MountGameDir(game_kinds[game_kind - 1].folder, 0);
    // The base game's folder is not mounted again here, since COM_ReleaseGameDirs drops only the
    // folders added to it.
    if (!String_EqualCaseless(folder, "ul1"))
        COM_MountGameDir(folder, 0);
    MountHDFolders();

    if (gamedir_hooks.leave_game)
        gamedir_hooks.leave_game();
    Cmd_RemoveServerAliases();
    Cache_Flush_f();
    if (gamedir_hooks.reload_game_data)
        gamedir_hooks.reload_game_data();
    if (!is_dedicated_server)
        Cvar_ResetByName("sv_progs");
    Lists_RefreshAll();
    ShowFile_Clear();
    if (gamedir_hooks.enter_game)
        gamedir_hooks.enter_game();
    // On success message carries the new folder's name, which Host_Game_f prints; on "no change"
    // it is left untouched.
    String_Copy(message, folder, message_size);
    return 1;
}

// The count includes the command word itself, so only 2 or 3 words ask for a change; other counts
// print the current state.
void Host_Game_f(Core_LineTokens *args) {
    if (args->count < 2 || args->count > 3) {
        const char *word = COM_GameKindSwitch();
        Con_WriteLine("\"game\" is \"%s%s%s\"", COM_GameDirName(), word[0] ? " " : "", word);
        const char *hd = Host_HDFolders();
        if (hd[0])
            Con_WriteLine("HD Folder = \"%s\"", hd);
        Con_WriteLine("Start map is %s", lists_start_map);
        return;
    }
    char message[1024] = "";
    const int result =
        Host_SwitchGameDir(args->items[1], args->count == 3 ? args->items[2] : nullptr, 0, message, sizeof(message), 0);
    if (result == 0)
        Con_WriteLine("Game already set!");
    else if (result == 1)
        Con_WriteLine("\"game\" changed to \"%s\"", message);
    else
        Con_WriteLine("%s", message);
}

void Host_HDFolder_f(Core_LineTokens *args) {
    // The list belongs to the video module, which a dedicated server does not start.
    if (!HDFolderList()) {
        Con_WriteQuietLine("HD folders are not used on a dedicated server.");
        return;
    }
    if (args->count != 2) {
        Con_WriteQuietLine("Set high content resolution folder.  Set to \"\" for none.");
        Con_WriteQuietLine("Pak files in a hd folder will not be read, only free standing files will.");
        Con_WriteQuietLine("%s", "");
        Con_WriteQuietLine("\2Current HD folder is set to \"%s\".", Host_HDFolders());
        return;
    }
    char list[1024];
    // A quoted empty argument gives a count of 2 and an empty list, which skips validation and
    // clears the setting.
    String_Copy(list, args->items[1], sizeof(list));
    if (list[0] && !Host_ValidFolderList(list)) {
        Con_WriteQuietLine("Folder \"%s\" contains illegal characters.", list);
        Con_WriteQuietLine("Alphanumeric and underscore is ok.");
        Con_WriteQuietLine("%s", "");
        return;
    }
    // The setting changes before the switch below, because the list is read again while folders
    // are mounted.
    Cvar_Set("_hd_folder", list);
    Con_WriteQuietLine("HD folder set to \"%s\".", list);
    report_missing_folders = 1;
    char message[1024] = "";
    char current[64];
    String_Copy(current, COM_GameDirName(), sizeof(current));
    // Force is needed because folder and kind stay the same, which would otherwise return early as
    // no change. It also keeps the empty switch word from resetting game_kind.
    if (Host_SwitchGameDir(current, "", 0, message, sizeof(message), 1) == -1)
        Con_WriteQuietLine("A problem occurred when trying to reset the gamedir.  (%s)", message);
    report_missing_folders = 0;
}
