// Engine foundation: the configuration file config.cfg
#include "engine/config.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "core/appfolders.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/openfiles.h"
#include "engine/parser.h"

void Host_WriteConfigText(FILE *file, const char *text) {
    std::fputc('"', file);
    for (const char *c = text; *c; c++)
        if (*c != '"' && static_cast<unsigned char>(*c) >= 32)  // no control byte can end or mark the line
            std::fputc(*c, file);
    std::fputc('"', file);
}

static void NoVideoMode() {}
static void NoBindings(FILE *) {}

const Config_Hooks config_default_hooks = {.note_video_mode = NoVideoMode, .write_bindings = NoBindings};
Config_Hooks config_hooks = config_default_hooks;

static void Host_UserConfigPath(char *path, size_t size) {
    String_Format(path, size, "%s/%s/%s", Folder_GetCaches(), COM_GameDirName(), "config.cfg");
}

// One copy: written whole to "<path>.tmp", flushed to the disk, then renamed over the old file.
// The temporary file is made afresh: a stale one (or a link planted there) is unlinked itself,
// and the new one is created exclusively, so nothing is written through a link.
static int Host_WriteConfigCopy(const char *path) {
    std::string temporary = std::string(path) + ".tmp";
    unlink(temporary.c_str());
    FILE *file = COM_FileCreateNoLink(temporary.c_str(), 1);
    if (!file)
        return 0;
    config_hooks.note_video_mode();
    std::fprintf(file, "// %s\n", core_app_name);
    config_hooks.write_bindings(file);
    Cvar_WriteArchived(file);
    bool written = !std::ferror(file) && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    written = COM_FileClose(file) == 0 && written;
    if (written && File_Rename(temporary.c_str(), path))
        return 1;
    std::remove(temporary.c_str());
    return 0;
}

void Host_WriteConfigFile() {
    char game_path[1024], user_path[1024];
    COM_GameDirPath(game_path, sizeof(game_path), "config.cfg");
    Host_UserConfigPath(user_path, sizeof(user_path));
    for (const char *path : {game_path, user_path})
        if (!Host_WriteConfigCopy(path))
            Con_WriteLine("Couldn't write %s.", "config.cfg");
}

int Host_PreloadConfigVars(const char *file_name, cvar *const *variables) {
    constexpr size_t read_limit = 8000;
    char text[8192];
    FILE *file = nullptr;
    int size = COM_OpenAsFile(file_name, &file);
    if (size < 0 || !file)
        return 0;
    size_t wanted = static_cast<size_t>(size) < read_limit ? static_cast<size_t>(size) : read_limit;
    size_t count = std::fread(text, 1, wanted, file);  // never past the file's end inside a pak
    text[count] = 0;
    COM_FileClose(file);

    if (String_EqualCaseless(file_name, "config.cfg") && count >= 8 && Core_MemCaseCompare(text + 3, "Pell", 4) != 0) {
        char path[1024];
        Host_UserConfigPath(path, sizeof(path));
        size_t user_count = 0;
        unsigned char *user = File_ReadAll(path, &user_count);
        if (!user)
            return 0;
        size_t kept = user_count < sizeof(text) - 1 ? user_count : sizeof(text) - 1;
        std::memcpy(text, user, kept);
        text[kept] = 0;
        Core_Free(user);
    }

    int result = 0;
    for (cvar *const *entry = variables; *entry; entry++) {
        cvar *variable = *entry;
        float number = 0;
        char value[32];
        if (!COM_KeyLineValue(&number, text, variable->name, value, sizeof(value)))
            continue;
        if (variable->flags & CVAR_TEXT_VALUED)
            Cvar_SetDirect(variable, value);
        else
            Cvar_SetDirectNumber(variable, number);
        result = 1;
    }
    return result;
}
