// Engine foundation: common start-up and small file services
#include "engine/common.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/appfolders.h"
#include "core/hooks.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/strlist.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/console.h"
#include "engine/filesystem.h"
#include "engine/handles.h"
#include "engine/openfiles.h"
#include "engine/parser.h"
#include "engine/sys.h"

// Settles the folders at start-up and offers small text and file helpers to other modules.
// COM_Init prepares the temporary folder, finds the base folder, then mounts the game folders and
// records the result; the path helpers build on fs_base_folder and fs_game_folder and are of use
// only after that. COM_Shutdown undoes the mounts and closes what is open. The remaining functions
// turn console text into ASCII, read values out of entity text, load and save line lists, and
// reduce IPv4 addresses to their first three numbers.
char fs_temp_folder[1024];
char fs_config_folder[1024];
const char *com_startup_base_folder = ".";

// ---- Start-up

static void PrepareTempFolder() {
    String_Format(fs_temp_folder, sizeof(fs_temp_folder), "%s/__tempfiles", Folder_GetCaches());
    if (is_dedicated_server)
        return;
    Folder_CreateParents(fs_temp_folder);
    Folder_Create(fs_temp_folder);
    COM_EmptyTempFolder();
}

static void SettleBaseFolder() {
    int index = COM_ArgIndex("-basedir");
    // A -basedir that ends the command line has no value, so the start-up record's folder is used.
    const char *base = index && index + 1 < com_argc ? com_argv[index + 1] : com_startup_base_folder;
    String_Copy(fs_base_folder, base, sizeof(fs_base_folder));
    size_t length = std::strlen(fs_base_folder);
    // The path helpers add their own slash, so one at the end goes: "/games/pell/" becomes
    // "/games/pell".
    if (length && (fs_base_folder[length - 1] == '/' || fs_base_folder[length - 1] == '\\'))
        fs_base_folder[length - 1] = 0;
}

// The mission-pack switches; the last present in this order wins, as at the command-line set-up.
const game_kind_row game_kinds[GAME_KINDS] = {
    {"-tessel", "tessel", "Tessel"},
    {"-vantrel", "vantrel", "Vantrel"},
    {"-ferrow", "ferrow", "Ferrow"},
    {"-osmund", "osmund", "Osmund"},
};

static void MountGameFolders() {
    game_kind = 0;
    for (int i = 0; i < GAME_KINDS; i++)
        if (COM_ArgIndex(game_kinds[i].mission_switch))
            game_kind = i + 1;

    COM_MountGameDir("ul1", 0);
    // Taken between the mounts, so it holds the search path with "ul1" but before a mission pack
    // or -game folder.
    fs_base_entries = fs_search_path;
    if (game_kind)
        COM_MountGameDir(game_kinds[game_kind - 1].folder, 0);

    int index = COM_ArgIndex("-game");
    if (!index || index + 1 >= com_argc)
        return;
    const char *name = com_argv[index + 1];
    char path[1024];
    String_Format(path, sizeof(path), "%s/%s", fs_base_folder, name);
    if (!Folder_Exists(path))
        System_Error("Folder %s does not exist", path);
    if (std::strstr(name, ".."))
        Con_WriteQuietLine("Relative gamedir not allowed");
    else
        COM_MountGameDir(name, 0);
}

// The module's command and variable, registered by COM_Init.
const command_row com_commands[] = {
    {COM_Init, "path", COM_Path_f, "Display the search path."},
    {},
};
cvar cmdline = Cvar_Make(COM_Init, "cmdline", "", CVAR_RULE,
                         "Display the parameters used on the command line to start the game.");
cvar *const com_cvars[] = {&cmdline, nullptr};

// The order matters: the base folder must be settled before anything is mounted under it,
// fs_config_folder copies the game folder left by the last mount, and cmdline is set once its
// module has been registered.
void COM_Init() {
    PrepareTempFolder();
    Cmd_RegisterModule(COM_Init);
    SettleBaseFolder();
    MountGameFolders();
    String_Copy(fs_config_folder, fs_game_folder, sizeof(fs_config_folder));
    // An empty first argument leaves a blank in front: "", "-game", "x" are joined as " -game x"
    // and kept as "-game x".
    const char *joined = com_cmdline;
    while (*joined == ' ')
        joined++;
    Cvar_SetDirect(&cmdline, joined);
}

void COM_Shutdown() {
    COM_UnmountAll();
    for (int handle = 1; handle < SYSTEM_HANDLE_SLOTS; handle++)
        System_HandleClose(handle);
    COM_CloseAllFiles();
}

void COM_EmptyTempFolder() {
    // A link in the folder's place would lead the deletion to the files it points at.
    struct stat info;
    // lstat describes a link itself, where stat would follow it, so a link to a folder fails the
    // folder test below. A folder that does not exist is no error.
    if (lstat(fs_temp_folder, &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        Con_WriteWarning("%s is not a folder; its files are not deleted", fs_temp_folder);
        return;
    }
    Core_ListNode *files = Folder_ListFilePaths(fs_temp_folder, nullptr);
    File_DeleteListed(files);
    List_Free(&files);
}

// ---- Paths

char *COM_GameDirPath(char *buffer, size_t size, const char *name) {
    String_Format(buffer, size, "%s/%s", fs_game_folder, name);
    return buffer;
}

const char *COM_FileNameRefusal(const char *name) {
    // The && order keeps name[1] unread for an empty name.
    const bool drive = std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
    if (name[0] == '/' || name[0] == '\\' || drive)
        return "Absolute pathnames are not allowed.";
    if (std::strstr(name, ".."))
        return "Relative pathnames are not allowed.";
    return nullptr;
}

char *COM_BaseDirPath(char *buffer, size_t size, const char *name) {
    String_Format(buffer, size, "%s/%s", fs_base_folder, name);
    return buffer;
}

char *COM_GameDirPathTemp(const char *name) {
    return String_FormatTemp("%s/%s", fs_game_folder, name);
}

char *COM_BaseDirPathTemp(const char *name) {
    return String_FormatTemp("%s/%s", fs_base_folder, name);
}

char *COM_LibraryPath(const char *name) {
    return String_FormatTemp("%s/%s/%s", fs_base_folder, "ul1/_library", name);
}

const char *COM_GameKindSwitch() {
    // Kinds count from 1 and table rows from 0; the check keeps kind 0 from reading row -1.
    if (game_kind < 1 || game_kind > GAME_KINDS)
        return "";
    return game_kinds[game_kind - 1].mission_switch;
}

const char *COM_GameDirName() {
    return String_AfterLastChar(fs_game_folder, '/') ? String_AfterLastChar(fs_game_folder, '/') : fs_game_folder;
}

// ---- Console text to plain ASCII

static constexpr std::array<unsigned char, 256> MakePlainTable() {
    std::array<unsigned char, 256> table{};
    // Each byte starts as '#', and the later assignments replace it. Only 0 maps to 0, so
    // converting a text keeps its length. From 0xA0 to 0xFE a byte gives its lower twin: 0xC1
    // comes out as 'A', like 0x41.
    for (int c = 0; c < 256; c++)
        table[c] = '#';
    table[0] = 0;
    for (int c : {0x01, 0x05, 0x0E, 0x0F, 0x1C})
        table[c] = '.';
    table[0x0A] = 0x0A;
    table[0x0D] = 0x0D;
    table[0x10] = '[';
    table[0x11] = ']';
    for (int c = 0; c < 10; c++) {
        table[0x12 + c] = static_cast<unsigned char>('0' + c);
        table[0x92 + c] = static_cast<unsigned char>('0' + c);
    }
    table[0x1D] = '<';
    table[0x1E] = '-';
    table[0x1F] = '>';
    for (int c = 0x20; c < 0x7F; c++) {
        table[c] = static_cast<unsigned char>(c);
        table[c + 0x80] = static_cast<unsigned char>(c);
    }
    table[0x80] = '(';
    table[0x81] = '=';
    table[0x82] = ')';
    table[0x83] = '*';
    table[0x8D] = '>';
    table[0x9F] = '>';  // as its lower-half twin 0x1F, so that every byte comes out plain
    return table;
}
constexpr std::array<unsigned char, 256> kPlainTable = MakePlainTable();

char *COM_ConsoleTextToPlain(char *text) {
    for (unsigned char *c = reinterpret_cast<unsigned char *>(text); *c; c++)
        *c = kPlainTable[*c];
    return text;
}

char *COM_ConsoleTextToPlainLine(char *text) {
    COM_ConsoleTextToPlain(text);
    for (char *c = text; *c; c++)
        if (*c == '\n' || *c == '\r')
            *c = ' ';
    return text;
}

// ---- Entity text

const char *COM_WorldspawnValue(const char *entity_text, const char *key) {
    // The result lives in this buffer until the next successful call overwrites it.
    static char value[4096];
    parse_token[0] = 0;
    if (!entity_text)
        return nullptr;
    const char *p = COM_ScanToken(entity_text);
    if (!p || std::strcmp(parse_token, "{") != 0)
        return nullptr;
    for (;;) {
        p = COM_ScanToken(p);
        if (!p || std::strcmp(parse_token, "}") == 0)
            return nullptr;
        char found_key[128];
        // The key is copied because the next scan overwrites parse_token. One leading underscore
        // is dropped, so "_sky" in the text answers to the key "sky".
        String_Copy(found_key, parse_token[0] == '_' ? parse_token + 1 : parse_token, sizeof(found_key));
        String_TrimTrailingSpaces(found_key);
        p = COM_ScanToken(p);
        if (!p)
            return nullptr;
        if (String_EqualCaseless(found_key, key)) {
            String_Copy(value, parse_token, sizeof(value));
            return value;
        }
    }
}

// ---- Line files

int COM_ReadTextLine(FILE *stream, char *buffer, size_t size, int options) {
    if (!size)
        return 0;
    size_t length = 0;
    int c = EOF;
    // Stops one short of size for the terminator; the rest of a longer line stays in the stream
    // for the next call.
    while (length + 1 < size && (c = std::fgetc(stream)) != EOF && c != '\n')
        buffer[length++] = static_cast<char>(c);
    buffer[length] = 0;
    // A blank line still returns 1, and so does a last line without a line end; 0 needs the end
    // with nothing read.
    if (c == EOF && length == 0)
        return 0;
    if ((options & LINE_DROP_CR) && length && buffer[length - 1] == '\r')
        buffer[length - 1] = 0;
    if (options & LINE_BLANK_CONTROL)
        String_BlankControlChars(buffer);
    if (options & LINE_TRIM)
        String_Trim(buffer);
    return 1;
}

const char *COM_ReadTextLineStatic(FILE *stream) {
    static char line[1024];
    return COM_ReadTextLine(stream, line, sizeof(line), LINE_DROP_CR | LINE_BLANK_CONTROL | LINE_TRIM) ? line : nullptr;
}

Core_ListNode *COM_LoadLineList(const char *path) {
    Core_ListNode *list = nullptr;
    FILE *stream = COM_FileOpen(path, "rb");
    if (!stream)
        return list;
    while (const char *line = COM_ReadTextLineStatic(stream)) {
        // The first line that is empty after trimming ends the list, even with more text below it.
        if (!line[0])
            break;
        List_Append(&list, line);
    }
    COM_FileClose(stream);
    return list;
}

void COM_SaveLineList(const char *path, const Core_ListNode *list) {
    // A null list leaves an existing file as it is, not emptied.
    if (!list)
        return;
    FILE *stream = COM_FileOpen(path, "wb");
    if (!stream)
        return;
    for (; list; list = list->next)
        std::fprintf(stream, "%s\n", list->text);
    COM_FileClose(stream);
}

// ---- IPv4 masking

char *COM_MaskAddress(char *buffer, size_t size, const char *address) {
    int a, b, c;
    // The longest result, three 3-digit numbers with dots and "xxx", takes 15 characters plus the
    // terminator. Whatever follows the third number is not looked at.
    if (size <= 15 || std::sscanf(address, "%d.%d.%d", &a, &b, &c) != 3)
        return nullptr;
    if (a == 10 || a == 127 || a == 169 || a == 192 || a < 1 || a > 255 || b < 0 || b > 255 || c < 0 || c > 255)
        return nullptr;
    String_Format(buffer, size, "%d.%d.%d.xxx", a, b, c);
    return buffer;
}

int COM_MaskedAddressInList(const Core_ListNode *list, const char *address) {
    char masked[64];
    // The list must be sorted and hold masked entries, as COM_MaskAddressesFromText builds it; one
    // entry then stands for all addresses with the same first three numbers.
    return COM_MaskAddress(masked, sizeof(masked), address) && List_ContainsSorted(list, masked);
}

Core_ListNode *COM_MaskAddressesFromText(const char *text) {
    Core_ListNode *lines = List_FromLines(text);
    Core_ListNode *masked_list = nullptr;
    for (const Core_ListNode *line = lines; line; line = line->next) {
        char masked[64];
        // Lines that give no masked address are skipped, so a text without one yields null. The
        // caller owns the returned list.
        if (COM_MaskAddress(masked, sizeof(masked), line->text))
            List_AddSortedUnique(&masked_list, masked);
    }
    List_Free(&lines);
    return masked_list;
}

Core_ListNode *COM_MaskAddressesFromFile(const char *path) {
    size_t count;
    unsigned char *data = File_ReadAll(path, &count);
    if (!data)
        return nullptr;
    Core_ListNode *list = COM_MaskAddressesFromText(reinterpret_cast<const char *>(data));
    Core_Free(data);
    return list;
}
