// Engine foundation: the search path of game folders and pak archives, finding and loading files
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct cache_handle;
struct Core_LineTokens;
struct Core_ListNode;

inline constexpr int PAK_MAX_FILES = 2048;
inline constexpr int PAK_NAME_FIELD = 56;  // bytes of a name in the pak's directory
inline constexpr int FS_FILE_TYPES = 288;  // 24 ending classes x 12 folder classes

struct pack_entry {
    char name[64];
    int32_t position;
    int32_t length;
};

// The span of directory entries of one file type; other types may lie inside it.
struct pack_type_range {
    int present;
    int first;  // -1 when none
    int last;
};

struct packfile {
    char filename[1024];
    int handle;  // a system handle, open while the pak is mounted
    int file_count;
    pack_entry *files;
    pack_type_range types[FS_FILE_TYPES];
};

// A folder (pack null) or a pak (folder empty).
struct search_dir {
    char folder[1024];
    packfile *pack;
    search_dir *next;
};

extern search_dir *fs_search_path;   // searched first
extern search_dir *fs_base_entries;  // the head once the base game was mounted
extern int fs_extra_count;           // extra content folders at the head
extern char fs_base_folder[1024];
extern char fs_game_folder[1024];

// Results of the last look-up.
extern int fs_found_size;      // -1 when nothing was found
extern int fs_found_origin;    // -1 nothing, 0 loose file, 1 pak, 2 the pak just above the last entry, 3 see COM_LoadFile
extern char fs_found_place[1024];  // the pak's file name or the folder path

// Where COM_LoadFile puts the data.
enum : int {
    LOAD_ZONE = 0,
    LOAD_HUNK = 1,
    LOAD_TEMP = 2,
    LOAD_CACHE = 3,
    LOAD_BUFFER = 4,
    LOAD_MALLOC = 5,
};

int COM_FileTypeIndex(const char *name);  // 0..287
packfile *COM_OpenPack(const char *path);  // null when missing; fatal when damaged
void COM_MountGameDir(const char *name, int extra);
void COM_ReleaseGameDirs();
void COM_UnmountAll();  // shut-down: every entry, the base game's too

// Exactly one of handle and file must be given; stop is a pak file name or folder path, or null.
int COM_FindFile(const char *name, int *handle, FILE **file, const char *stop);
void *COM_LoadFile(const char *name, int mode, const char *stop);

int COM_OpenAsHandle(const char *name, int *handle);
int COM_OpenAsHandleUpTo(const char *name, int *handle, const char *stop);
int COM_OpenAsFile(const char *name, FILE **file);
int COM_OpenAsFileUpTo(const char *name, FILE **file, const char *stop);
void *COM_LoadFileAs(const char *name, int mode);
void *COM_LoadToHunk(const char *name);
void *COM_LoadToHunkUpTo(const char *name, const char *stop);
void *COM_LoadToTemp(const char *name);
void *COM_LoadToCache(const char *name, cache_handle *user);
void *COM_LoadToBuffer(const char *name, void *buffer, int size);
void *COM_LoadToMalloc(const char *name);  // release with free

int COM_FileInPath(const char *name);
void COM_CloseHandle(int handle);  // leaves the handles of mounted paks open
void COM_WarnUppercaseName(const char *path);
int COM_ListFiles(Core_ListNode **list, const char *subfolder, const char *ending, int minimum_size, int flags);
const char *COM_LocateLooseFile(const char *name);
int COM_CountFolderEntries(const search_dir *entry);

void COM_Path_f(Core_LineTokens *args);  // handler of the path command
