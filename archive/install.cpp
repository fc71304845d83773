// Archives and downloads: the install, uninstall and dir commands
#include "archive/install.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "archive/zip.h"
#include "core/files.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/showfile.h"

// Installs single player releases from zip archives, removes them again and lists the files of the
// current game. An install takes the archive from the library or downloads it to the temporary
// folder, scans its names to decide what kind of release it is, moves a fresh download into the
// library and then extracts it. The scan yields a content_plan that steers both the destination
// and the output names. Download and its progress callback share install_progress, and links to
// the rest of the engine run through install_hooks, whose entries may be null. Installing and
// uninstalling are open to local commands only.
constexpr size_t kPathChars = 1024;

// Cleared before and after each download, so the callback starts from a fraction of 0.
install_download_state install_progress;
Install_Hooks install_hooks;
const char *const install_user_agent = "Pell release installer/1.0";

// The empty row at the end marks the end of the table.
const command_row install_commands[] = {
    {Install_Init, "dir", Install_Dir_f, "Displays entire file tree of the current game directory."},
    {Install_Init, "install", Install_Install_f, "Install a single player release by gamedir name from the internet."},
    {Install_Init, "uninstall", Install_Uninstall_f, "Uninstall a single player release by gamedir."},
    {},
};

// Empty by default: no download site is contacted until the user names one.
cvar install_depot_source = Cvar_Make(Install_Init, "install_depot_source", "", 0,
                                      "Single player archive web site for download capability");
cvar *const install_cvars[] = {&install_depot_source, nullptr};

void Install_Init() {
    Cmd_RegisterModule(Install_Init);
}

// Text a server stuffed, commands of remote clients and the remote console may not change the
// installed games.
static bool IsLocalCommand() {
    // A hook that is not set counts as no remote console being active.
    if (install_hooks.remote_console_active && install_hooks.remote_console_active())
        return false;
    return command_source == COMMAND_SOURCE_LOCAL && !command_from_server;
}

// Leaves only when both hooks exist and a game is running; otherwise the commands simply carry on.
static void LeaveGame() {
    if (install_hooks.in_game && install_hooks.in_game() && install_hooks.leave_game)
        install_hooks.leave_game();
}

static void RefreshScreen() {
    if (install_hooks.refresh_screen)
        install_hooks.refresh_screen();
    // The count of -1 set here is put back to 0 by Download once the transfer is over.
    if (install_hooks.set_key_press_count)
        install_hooks.set_key_press_count(-1);
}

// Called during the transfer with the bytes received so far. It redraws only after progress of
// more than half a percent: with a total of 1,000,000 bytes, the first redraw comes after more
// than 5,000. Escalating to a cancel sets the shared flag and returns 1, and Download reads the
// flag afterwards to choose its message.
int Install_OnProgress(int, unsigned int, unsigned int received) {
    float fraction = 0;
    // A total of -1 or 0 means no length is known, so the division is skipped and the fraction
    // stays 0.
    if (install_progress.total_size > 0) {
        fraction = static_cast<float>(received) / static_cast<float>(install_progress.total_size);
        fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    }
    if (fraction <= install_progress.fraction + 0.005f)
        return 0;
    install_progress.fraction = fraction;
    if (install_hooks.process_events)
        install_hooks.process_events();
    RefreshScreen();
    if (install_hooks.last_key && install_hooks.last_key() == 27) {
        install_progress.cancelled = 1;
        return 1;
    }
    return 0;
}

static void Lines(const char *first, const char *second) {
    Con_WriteLine("%s", first);
    Con_WriteLine("%s", second);
}

// --- install

enum class ReleaseKind { None, Maps, GameFolder };

// The result of scanning an archive's names. ExtractContent uses strip and maps_folder to choose
// and rename entries, while the install command picks the destination from all three fields. A
// kind of None means nothing playable was found.
struct content_plan {
    ReleaseKind kind = ReleaseKind::None;
    bool maps_folder = false;  // only the maps/ entries are taken
    int strip = -1;            // leading characters cut from every name, -1 for none
};

static int CountSlashes(const char *name) {
    int count = 0;
    for (const char *at = name; *at; at++)
        count += *at == '/';
    return count;
}

static void PrintStrip(const char *name, int strip) {
    Con_WriteLine("%s ---> %s", name, name + strip);
}

// Where the playable content lies: maps (loose or in a maps folder) or a game folder of its own.
static content_plan ScanContent(const Core_ListNode *names) {
    // Walks the names in archive order and stops as soon as the layout is settled. The first map
    // fixes the strip; a progs.dat or .pak found later still turns the release into a game folder
    // but keeps that strip.
    content_plan plan;
    bool found = false;
    for (const Core_ListNode *node = names; node; node = node->next) {
        const char *name = node->text;
        const char *base = Path_GetFileName(name);
        // Folder entries end in a slash and have no file name, so they say nothing about content.
        if (!base[0])
            continue;
        int slashes = CountSlashes(name);
        if (String_EndsWithCaseless(base, ".bsp")) {
            // Later maps do not change the layout, so the first one decides for the whole archive.
            if (found) {
                if (plan.kind == ReleaseKind::None)
                    plan.kind = ReleaseKind::Maps;
                continue;
            }
            // A map at the top level settles the matter at once: the names are used uncut, and the
            // rest of the archive is not looked at.
            if (slashes == 0) {
                plan.strip = -1;
                plan.kind = ReleaseKind::Maps;
                break;
            }
            if (slashes == 1 && String_StartsWithCaseless(name, "maps/")) {
                plan.maps_folder = true;
                plan.strip = -1;
            } else if (slashes >= 2) {
                // Cuts everything before the folder that holds the map. For "release/maps/a.bsp"
                // the second last slash is at index 7, so strip is 8 and "maps/a.bsp" remains. Two
                // or more slashes guarantee that the backward search finds one.
                const char *last = std::strrchr(name, '/');
                const char *second_last = last - 1;
                while (*second_last != '/')
                    second_last--;
                plan.strip = static_cast<int>(second_last - name) + 1;
                PrintStrip(name, plan.strip);
            }
            if (plan.kind == ReleaseKind::None)
                plan.kind = ReleaseKind::Maps;
            found = true;
            continue;
        }
        if (String_EqualCaseless(base, "progs.dat") || String_EndsWithCaseless(base, ".pak")) {
            if (!found) {
                if (slashes > 0) {
                    // The folder holding the game data becomes the root of the release:
                    // "mymod/pak0.pak" gives a strip of 6 and leaves "pak0.pak".
                    plan.strip = static_cast<int>(std::strrchr(name, '/') - name) + 1;
                    PrintStrip(name, plan.strip);
                }
                plan.maps_folder = false;
            }
            // Game data outweighs maps, so a release that has both gets a folder of its own.
            plan.kind = ReleaseKind::GameFolder;
            break;
        }
    }
    return plan;
}

// The output name of an entry, lower-cased; the strip applies only to names that share the
// stripped prefix, so a file beside the release folder keeps its whole name.
static void OutputName(char *out, size_t size, const char *entry, const content_plan &plan, const char *prefix) {
    // With a strip of 8 and the prefix "release/", "release/maps/A.bsp" becomes "maps/a.bsp",
    // while "readme.txt" keeps its full name. Without the prefix test, the cut would take 8
    // characters off that name as well.
    const char *name = entry;
    if (plan.strip > 0 && String_StartsWithCaseless(entry, prefix))
        name = entry + plan.strip;
    String_Copy(out, name, size);
    String_ToLower(out);
}

static void ExtractContent(const char *archive, const Core_ListNode *names, const content_plan &plan,
                           const char *destination) {
    // Stays empty when nothing is to be stripped; OutputName then never consults it, as it tests
    // the strip first.
    char prefix[kPathChars] = "";
    for (const Core_ListNode *node = names; node && plan.strip > 0; node = node->next) {
        if (static_cast<int>(std::strlen(node->text)) > plan.strip && Path_GetFileName(node->text)[0]) {
            String_CopyPrefix(prefix, sizeof(prefix), node->text, static_cast<size_t>(plan.strip));
            break;  // the first content entry names the prefix
        }
    }
    int number = 0;
    for (const Core_ListNode *node = names; node; node = node->next) {
        // Counts skipped entries too, so the number printed is the entry's position in the archive
        // and may jump.
        number++;
        const char *entry = node->text;
        char output[kPathChars];
        OutputName(output, sizeof(output), entry, plan, prefix);
        if (String_EndsWithCaseless(entry, ".exe")) {
            Con_WriteLine("Note: Skipping an .exe file contained in the archive.");
            continue;
        }
        // The comparison uses the stripped, lower-cased name, so "mymod/Config.cfg" with a strip
        // of 6 is caught too.
        if (String_EqualCaseless(output, "config.cfg")) {  // the player's own settings stay
            Con_WriteLine("Warning:  Archive contained a config.cfg, but we are skipping that.");
            continue;
        }
        // This is only a notice; the file is extracted like the others.
        if (String_EqualCaseless(output, "autoexec.cfg"))
            Con_WriteLine("Warning:  This mod has an autoexec.cfg!");
        if (!entry[0] || !Path_GetFileName(entry)[0])
            continue;
        // Tests the archive's own name, ignoring case. Files beside the maps folder, such as a
        // readme, are left out so that they do not land in the shared ul1 folder.
        if (plan.maps_folder && !String_StartsWithCaseless(entry, "maps/"))
            continue;
        char path[kPathChars];
        int length = String_Format(path, sizeof(path), "%s/%s", destination, output);
        // The order matters: the name and the length of the joined path are checked before
        // anything is written, and a path that was cut short never reaches the extraction. A
        // failed entry is reported and the loop goes on with the next.
        bool ok = Zip_IsSafeName(output) && length >= 0 && static_cast<size_t>(length) < sizeof(path) &&
                  Zip_ExtractOne(archive, entry, path);
        if (ok) {
            Con_WriteDevLine("Extracted: %s to %s", entry, path);
            Con_WriteLine("Extracted %03d: %s", number, output);
        } else {
            Con_WriteDevLine("Warning: Couldn't extract %s", entry);
            Con_WriteLine("Extracted %03d: %s (EXTRACTION FAILED)", number, output);
        }
    }
}

// The source is deleted only after the copy has succeeded, so a failed copy leaves the download in
// the temporary folder.
static void MoveFile(const char *from, const char *to) {
    if (File_Rename(from, to))
        return;
    if (File_Copy(from, to))  // the temporary folder may lie on another file system
        File_Delete(from);
}

// Downloads into the temporary path; false (the partial file deleted) on failure or cancel.
static bool Download(const char *url, const char *file_name, const char *download_path) {
    Con_WriteDevLine("Download: to %s", download_path);
    Folder_CreateParents(download_path);
    install_progress = {};
    String_Copy(install_progress.name, file_name, sizeof(install_progress.name));
    // The callback treats -1 as an unknown length until the downloader stores the real one through
    // size_target.
    install_progress.total_size = -1;
    install_progress.abort_hint = 1;
    if (install_hooks.silence_sound)
        install_hooks.silence_sound();
    RefreshScreen();
    unsigned int status = 0;
    // The total stays a signed int in the progress record: -1 until the server names a length.
    auto *size_target = reinterpret_cast<unsigned int *>(&install_progress.total_size);
    // Without a download hook the result is 0, which is handled like any failed transfer.
    int ok = install_hooks.download_to_file
                 ? install_hooks.download_to_file(install_user_agent, url, download_path, Install_OnProgress, nullptr,
                                                  size_target, &status)
                 : 0;
    // The flag is saved before the record is cleared, since the message below still needs it.
    bool cancelled = install_progress.cancelled;
    install_progress = {};
    // Only a count that is still negative is reset, so a value that has become zero or more in the
    // meantime is kept.
    if (install_hooks.key_press_count && install_hooks.set_key_press_count && install_hooks.key_press_count() < 0)
        install_hooks.set_key_press_count(0);
    if (!ok) {
        Con_WriteLine("download %s", cancelled ? "cancelled by user" : "failed or incomplete");
        File_Delete(download_path);
        return false;
    }
    Con_WriteLine("Download complete");
    return true;
}

// Refuses bad input and existing releases before leaving the game or touching the network. After
// that the archive is found or fetched, scanned, filed in the library and extracted, in that
// order, so an archive without playable content is never unpacked.
void Install_Install_f(Core_LineTokens *args) {
    if (!IsLocalCommand())
        return;
    if (args->count != 2) {
        Con_WriteLine("Need the game to install or the entire URL with the http:// in it");
        Con_WriteLine("Example: install mymod or install [http://URL]");
        Con_WriteLine("The version of libcurl used does not support https:// at this time");
        return;
    }
    const char *argument = args->items[1];
    char url[kPathChars];
    bool ferrow = false;
    // A slash marks the argument as a full address; anything else is a release name to be looked
    // up at the configured site.
    if (std::strchr(argument, '/')) {
        if (!String_EndsWithCaseless(argument, ".zip"))
            return Con_WriteLine("Only .zip files are supported");
        // A returned length that reaches the buffer size means the address did not fit.
        if (String_Copy(url, argument, sizeof(url)) >= sizeof(url))
            return Con_WriteLine("Address too long");
    } else {
        if (!install_depot_source.text || !install_depot_source.text[0])
            return Con_WriteLine("No download site: set install_depot_source first");
        int length = String_Format(url, sizeof(url), "%s/%s", install_depot_source.text, argument);
        // The 4 reserves room for ".zip": a length of 1019 grows to 1023 and still leaves the
        // terminator its place, while 1020 is refused.
        if (length < 0 || static_cast<size_t>(length) + 4 >= sizeof(url))
            return Con_WriteLine("Address too long");  // a cut address would name another release
        if (!String_EndsWithCaseless(url, ".zip"))
            String_Append(url, ".zip", sizeof(url));
        // Only addresses built from the configured site are lower-cased. A typed address keeps its
        // case, because web servers may distinguish it.
        String_ToLower(url);
        ferrow = String_EqualCaseless(argument, "ferrow2pt2full");
    }
    // Points into url and names the local files as well, so url must stay unchanged from here on.
    const char *file_name = Path_GetFileName(url);
    // A length of 4 would be the bare ".zip" with no release name in front; "a.zip" is the
    // shortest name that passes.
    if (!Zip_IsSafeName(file_name) || file_name[0] == '.' || std::strlen(file_name) <= 4)
        return Con_WriteLine("Not a release archive name: \"%s\"", file_name);

    char library[kPathChars];
    String_Copy(library, COM_LibraryPath(""), sizeof(library));
    Folder_CreateParents(library);
    Con_WriteDevLine("Source: %s", url);

    char archive[kPathChars], download_path[kPathChars], release[kPathChars];
    String_Copy(archive, COM_LibraryPath(file_name), sizeof(archive));
    String_Format(download_path, sizeof(download_path), "%s/%s", fs_temp_folder, file_name);
    // The release folder takes the archive's name without its extension, so "mymod.zip" is looked
    // for as "mymod".
    String_Copy(release, COM_BaseDirPathTemp(file_name), sizeof(release));
    Path_StripExtension(release);

    // An existing folder or file of that name stops the install before any download, so nothing
    // already there is overwritten by a game folder release.
    if (File_Exists(release)) {
        ShowFile_SetRecent(release);
        if (Folder_Exists(release))
            return Lines("It looks like this may already be installed.", "Type 'folder' to explore contents.");
        Con_WriteLine("Will not be able to make folder \"%s\" because a file by that name exists", release);
        return Con_WriteLine("Type 'showfile' to browse to that file.");
    }

    bool just_downloaded = false;
    // Tracks where the archive lies at the moment: the library, or the temporary folder until a
    // download has been accepted.
    const char *source = archive;
    Core_ListNode *names = nullptr;
    if (File_Exists(archive)) {
        names = Zip_ListNames(archive);
        if (!names) {
            ShowFile_SetRecent(archive);
            return Lines("There is an archive, but it contains no files or an invalid zip",
                         "Type 'showfile' to browse to that file.");
        }
        Con_WriteLine("This archive exists in the library, no download required");
    }
    // Comes after the checks above, so a refused command does not interrupt a running game.
    LeaveGame();
    if (!names) {
        if (!Download(url, file_name, download_path))
            return;
        just_downloaded = true;
        source = download_path;
        // If the download cannot be listed, the empty list makes the scan return None, and the
        // file is removed below as having no playable content.
        names = Zip_ListNames(source);
    }

    content_plan plan = ScanContent(names);
    // Replaces the folder derived from the archive name, since this release belongs in "ferrow".
    // It only has an effect when the scan finds a game folder.
    if (ferrow) {
        Con_WriteWarning("Assuming Ferrow installation.");
        String_Copy(release, COM_BaseDirPathTemp("ferrow"), sizeof(release));
    }
    if (plan.kind == ReleaseKind::None) {
        List_Free(&names);
        Con_WriteLine("This archive has no maps, no paks and no progs.dat so appears to have no playable content.");
        // A file this command fetched itself is deleted. One that was already in the library
        // belongs to the user, so it is only pointed out.
        if (just_downloaded) {
            Con_WriteLine("As we just downloaded this archive, removing the file from the library to prevent any "
                          "confusion in the future.");
            File_Delete(source);
            return;
        }
        ShowFile_SetRecent(archive);
        Con_WriteLine("File \"%s\" should not be in the library because of this and may cause interference.",
                      file_name);
        return Con_WriteLine("Type 'showfile' to browse to that file.");
    }
    // The download enters the library only now that the scan has accepted it. Extraction then
    // reads the library copy, so source has to follow the move.
    if (just_downloaded) {
        MoveFile(download_path, archive);
        source = archive;
    }
    char destination[kPathChars];
    // Game folders go to their own directory. Loose maps have no folder in their names and go
    // straight to ul1/maps, while names that keep their "maps/" part go to ul1 and arrive in the
    // same place.
    if (plan.kind == ReleaseKind::GameFolder)
        String_Copy(destination, release, sizeof(destination));
    else if (plan.strip < 0 && !plan.maps_folder)
        String_Copy(destination, COM_BaseDirPathTemp("ul1/maps"), sizeof(destination));
    else
        String_Copy(destination, COM_BaseDirPathTemp("ul1"), sizeof(destination));
    ExtractContent(source, names, plan, destination);
    List_Free(&names);
    // A game folder changes the list of games, while maps added to ul1 change only the list of
    // maps.
    void (*refresh)() = plan.kind == ReleaseKind::GameFolder ? install_hooks.refresh_games : install_hooks.refresh_maps;
    if (refresh)
        refresh();
}

// --- uninstall

// Removal walks never follow a link: a link is removed as itself, its target stays.
static int RemoveNonFolder(const char *path, const struct stat *, int type, FTW *) {
    // Everything that is not a folder is unlinked, symbolic links included. The result is not
    // checked, because a file left behind makes the final rmdir fail, and that is reported.
    if (type != FTW_D && type != FTW_DP && type != FTW_DNR)
        unlink(path);
    return 0;
}

// Level 0 is the base folder itself. It is left for the command to remove, so that a failure there
// can be explained to the user.
static int RemoveSubfolder(const char *path, const struct stat *, int type, FTW *where) {
    if (type == FTW_DP && where->level > 0)
        rmdir(path);
    return 0;
}

void Install_Uninstall_f(Core_LineTokens *args) {
    if (!IsLocalCommand())
        return;
    const char *command = args->items[0];
    LeaveGame();
    // Since ul1 must be the current game and is refused as a name below, the folder being removed
    // is not the one in use.
    if (!String_EqualCaseless(COM_GameDirName(), "ul1") || game_kind != 0)
        return Con_WriteLine("Set \"game ul1\" first!  Currently in a gamedir");
    // A third word other than "full" is not ignored: it leads to the usage text, and nothing is
    // removed.
    bool full = args->count == 3 && String_EqualCaseless(args->items[2], "full");
    if (args->count != 2 && !full) {
        Con_WriteLine("Need the game to install or the entire URL with the http:// in it");
        Con_WriteLine("Example: uninstall <modname> [full]");
        return Con_WriteLine("Note: Using 'full' will also remove zip from library");
    }
    const char *name = args->items[1];
    // The name is joined to the base folder, so it has to be a plain folder name. The test looks
    // for two dots anywhere, which also refuses a name like "a..b".
    if (std::strstr(name, ".."))
        return Con_WriteLine("%s: %s", command, "relative path not allowed");
    if (std::strchr(name, '/') || std::strchr(name, '\\'))
        return Con_WriteLine("%s: %s", command, "no path separators allowed");
    if (String_EqualCaseless(name, "ul1"))
        return Con_WriteLine("%s: %s", command, "can't remove ul1");
    if (!name[0])
        return Con_WriteLine("%s: %s", command, "no name given");

    char path[kPathChars];
    String_Copy(path, COM_BaseDirPathTemp(name), sizeof(path));
    struct stat info;
    if (lstat(path, &info) == 0 && !S_ISDIR(info.st_mode)) {  // a link to a folder counts as a file
        ShowFile_SetRecent(path);
        Con_WriteLine("%s: \"%s\" is a file, you might consider removing it.", command, path);
        return Con_WriteLine("Type 'showfile' to browse to that file.");
    }
    if (lstat(path, &info) == 0) {
        Con_WriteLine("Removing files in %s", name);
        // Two walks are needed because rmdir works only on empty folders. The first removes the
        // files, and the second visits children before their parents, so each folder is empty when
        // its turn comes. The 16 limits how many folders nftw holds open at once.
        nftw(path, RemoveNonFolder, 16, FTW_PHYS);
        Con_WriteLine("Removing directories in %s", name);
        nftw(path, RemoveSubfolder, 16, FTW_PHYS | FTW_DEPTH);
        Con_WriteLine("Removing base folder in %s", name);
        // Fails when anything is left inside. The command then stops here, so the archive stays in
        // the library even if "full" was given.
        if (rmdir(path) != 0) {
            ShowFile_SetRecent(path);
            Con_WriteWarning("Couldn't remove base folder %s", name);
            Con_WriteWarning("Does the folder have other contents?");
            Con_WriteWarning("Is a file opened in another application?");
            Con_WriteWarning("Is the folder open in another window?");
            Lines("Type 'folder' to explore contents.", "Try again when this is resolved.");
            return;
        }
        Con_WriteLine("Removed base folder in %s", name);
    } else {
        Con_WriteLine("%s: folder \"%s\" does not exist", command, path);
    }
    // Also reached when the folder did not exist, so a leftover archive can still be removed from
    // the library.
    if (full) {
        char archive[kPathChars];
        String_Copy(archive, COM_LibraryPath(name), sizeof(archive));
        if (!String_EndsWithCaseless(archive, ".zip"))
            String_Append(archive, ".zip", sizeof(archive));
        // As lstat does not follow links, a linked archive is handled as a file and only the link
        // is unlinked.
        if (lstat(archive, &info) != 0)
            Con_WriteLine("%s archive not present", archive);
        else if (S_ISDIR(info.st_mode))
            Con_WriteLine("%s is a folder!", archive);
        else {
            Con_WriteLine("Deleting archive %s", archive);
            unlink(archive);
        }
    }
    if (install_hooks.refresh_games)
        install_hooks.refresh_games();
}

// --- dir

void Install_Dir_f(Core_LineTokens *args) {
    // Anything other than exactly one argument leaves the filter null.
    const char *filter = args->count == 2 ? args->items[1] : nullptr;
    Core_ListNode *files = Folder_ListFilesRecursive(fs_game_folder, filter);
    // The sum is a double, so it can pass the 32-bit range of the single sizes.
    double total = 0;
    for (const Core_ListNode *node = files; node; node = node->next) {
        uint32_t size = static_cast<uint32_t>(File_GetSize(node->text));
        Con_WriteLine("%s %u", node->text, size);
        total += size;
    }
    // The list belongs to this command, and its names are in use until the loop ends.
    List_Free(&files);
    Con_WriteLine("Sizes combined %f", total);
}
