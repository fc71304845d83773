// Engine foundation: common start-up and small file services
#pragma once

#include <cstddef>
#include <cstdio>

struct Core_ListNode;

extern char fs_temp_folder[1024];    // "__tempfiles" inside the caches folder
extern char fs_config_folder[1024];  // the game folder as it was at the end of start-up

// The start-up record's base folder, used unless -basedir is given. The program entry sets it.
extern const char *com_startup_base_folder;

struct command_row;
struct cvar;
extern const command_row com_commands[];  // owned by COM_Init: path
extern cvar cmdline;                      // the joined command line, read by stuffcmds
extern cvar *const com_cvars[];

void COM_Init();
void COM_Shutdown();  // unmounts everything and closes every open stream and handle
void COM_EmptyTempFolder();

char *COM_GameDirPath(char *buffer, size_t size, const char *name);
// Why a file name given to a command may not be placed in the game folder: the line to print for
// a name that starts at a root or a drive, or climbs out with "..". Null when it may.
const char *COM_FileNameRefusal(const char *name);
char *COM_BaseDirPath(char *buffer, size_t size, const char *name);
char *COM_GameDirPathTemp(const char *name);  // in the ring of temporary texts
char *COM_BaseDirPathTemp(const char *name);
char *COM_LibraryPath(const char *name);
const char *COM_GameDirName();
// The mission packs of game kinds 1 to 4.
struct game_kind_row {
    const char *mission_switch;  // "-tessel" ...
    const char *folder;
    const char *title;  // in messages
};
inline constexpr int GAME_KINDS = 4;
extern const game_kind_row game_kinds[GAME_KINDS];
// The command-line switch of the current game kind ("-tessel" ...), "" for the base game.
const char *COM_GameKindSwitch();

char *COM_ConsoleTextToPlain(char *text);      // in place
char *COM_ConsoleTextToPlainLine(char *text);  // line ends become blanks too

const char *COM_WorldspawnValue(const char *entity_text, const char *key);  // static text or null

// Line reading options.
enum : int { LINE_DROP_CR = 1, LINE_BLANK_CONTROL = 2, LINE_TRIM = 4 };
int COM_ReadTextLine(FILE *stream, char *buffer, size_t size, int options);  // 0 at the end of the file
const char *COM_ReadTextLineStatic(FILE *stream);  // null at the end of the file
Core_ListNode *COM_LoadLineList(const char *path);
void COM_SaveLineList(const char *path, const Core_ListNode *list);

char *COM_MaskAddress(char *buffer, size_t size, const char *address);  // "a.b.c.xxx", or null
int COM_MaskedAddressInList(const Core_ListNode *list, const char *address);
Core_ListNode *COM_MaskAddressesFromText(const char *text);
Core_ListNode *COM_MaskAddressesFromFile(const char *path);
