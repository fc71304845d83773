// Engine foundation: the most recently written file and the folder commands
#include "engine/showfile.h"

#include "core/appfolders.h"
#include "core/files.h"
#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/gamedir.h"

// Remembers the path of one file and serves the function behind both the folder and showfile rows.
// The setters overwrite that single path, and ShowFile_ShowFile_f tries in turn a folder named by
// its argument, the remembered path and the game folder. Only text is kept, so whether the path
// still exists is checked when the command runs.
char showfile_recent[1024];
int (*showfile_fullscreen_hook)();

const command_row showfile_commands[] = {
    {ShowFile_Init, "folder", ShowFile_ShowFile_f, "Open the folder of the last written file, or the game folder."},
    {ShowFile_Init, "showfile", ShowFile_ShowFile_f, "Show the last written file in its folder."},
    {},
};

void ShowFile_Init() {
    Cmd_RegisterModule(ShowFile_Init);
}

void ShowFile_SetRecent(const char *path) {
    String_Copy(showfile_recent, path, sizeof(showfile_recent));
}

void ShowFile_SetRecentInGameDir(const char *name) {
    ShowFile_SetRecent(COM_GameDirPathTemp(name));
}

void ShowFile_Clear() {
    showfile_recent[0] = 0;
}

const char *ShowFile_GetRecent() {
    return showfile_recent;
}

static void OpenAndTell(const char *path) {
    Desktop_Open(path);
    Con_WriteLine("Explorer opening folder ...");
}

void ShowFile_ShowFile_f(Core_LineTokens *args) {
    if (showfile_fullscreen_hook && showfile_fullscreen_hook()) {
        Con_WriteLine("'showfile' command only works in windowed mode");
        Con_WriteLine("alt-enter and try again?");
        return;
    }
    // The command's own name is counted, so 2 means exactly one argument, as in "showfile hd".
    if (!is_dedicated_server && args->count == 2) {
        if (String_EqualCaseless(args->items[1], "caches")) {
            Con_WriteLine("Open caches folder \"%s\" ...", Folder_GetCaches());
            OpenAndTell(Folder_GetCaches());
            return;
        }
        if (String_EqualCaseless(args->items[1], "hd")) {
            const char *hd = Host_HDFolders();
            if (hd[0]) {
                char path[1024];
                COM_BaseDirPath(path, sizeof(path), hd);
                Con_WriteLine("Open HD folder \"%s\" ...", path);
                OpenAndTell(path);
                return;
            }
            // The command does not stop here: it goes on to the remembered path and then to the
            // game folder.
            Con_WriteLine("No HD folder is in use.");
        }
    }
    // An empty path or a file deleted since it was recorded leads to the game folder instead.
    if (showfile_recent[0] && File_Exists(showfile_recent)) {
        // A folder is opened itself, while a file goes to Desktop_ShowFile. A result of 0 falls
        // through to the game folder.
        const int shown = Folder_Exists(showfile_recent) ? Desktop_Open(showfile_recent)
                                                         : Desktop_ShowFile(showfile_recent);
        if (shown) {
            Con_WriteLine("Explorer opening folder ...");
            return;
        }
    }
    if (Desktop_Open(fs_game_folder))
        Con_WriteLine("Explorer opening folder ...");
    else
        Con_WriteLine("Opening folder failed");
}
