// Archives and downloads: the pak archive library and the pak and zip console tools
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/linetokens.h"
#include "core/strings.h"
#include "core/strlist.h"
#include "engine/filesystem.h"  // the pak limits

inline constexpr int PAK_ENTRY_BYTES = 64;
inline constexpr int PAK_HEADER_BYTES = 12;

struct pak_header {
    char magic[4];
    int32_t directory_offset;
    int32_t directory_length;
};

// A directory entry as stored (the name field holds at most 55 characters and a NUL).
// A name beginning with a NUL byte marks a deleted entry: its slot and bytes stay.
struct pak_entry {
    char name[PAK_NAME_FIELD];
    int32_t position;
    int32_t length;
};
static_assert(sizeof(pak_header) == PAK_HEADER_BYTES && sizeof(pak_entry) == PAK_ENTRY_BYTES);

// The one open file pak; every file operation reloads it.
struct pak_record {
    char path[1024];
    pak_header header;
    pak_entry directory[PAK_MAX_FILES];
    int count;
    int64_t file_size;
    FILE *file;  // open only while the archive is being changed
};

// A pak held in memory by the caller, who passes the image to the data operations.
struct pak_memory_record {
    pak_header header;
    pak_entry directory[PAK_MAX_FILES];
    int count;
    const unsigned char *image_directory;
    size_t image_size;
};

extern pak_record pak_open_record;

// File paks: each call opens the archive and closes it again.
pak_record *Pak_Open(const char *path, int for_writing);
void Pak_Close(pak_record *record);
int Pak_FindEntry(const char *path, const char *name, int kind);  // index (0, 1), length (2), position (3)
int Pak_EntryIndex(const char *path, const char *name);
int Pak_HasEntry(const char *path, const char *name);
int Pak_Extract(const char *path, const char *name, const char *destination);
int Pak_ExtractOne(const char *path, const char *name, const char *destination_file);
int Pak_ExtractAll(const char *path, const char *destination_folder);
Core_ListNode *Pak_ListNames(const char *path);
Core_ListNode *Pak_ListNamesWithSizes(const char *path, const char *separator);
int Pak_AddFile(const char *path, const char *name, const char *source_file);
int Pak_DeleteFile(const char *path, const char *name);
int Pak_ReplaceFile(const char *path, const char *name, const char *source_file);
int Pak_RenameFile(const char *path, const char *old_name, const char *new_name);
int64_t Pak_WastedSpace(const char *path);  // -1 when the archive cannot be read
int Pak_Compact(const char *path);
int Pak_CreateFromFolder(const char *path, const char *folder);

// Memory paks: the record checks every entry against the image's size when opening.
pak_memory_record *Pak_OpenMemory(const void *image, size_t image_size);
Core_ListNode *Pak_MemoryListNames(const pak_memory_record *record, const char *filter, int *out_count);
const pak_entry *Pak_MemoryFindEntry(const pak_memory_record *record, const char *name);
unsigned char *Pak_MemoryLoad(const pak_memory_record *record, const void *image, const char *name, size_t *out_length);
const unsigned char *Pak_MemoryData(const pak_memory_record *record, const void *image, const char *name,
                                    size_t *out_length);
int Pak_MemoryExtractOne(const pak_memory_record *record, const void *image, const char *name, const char *file_path);
int Pak_MemoryExtractAll(const pak_memory_record *record, const void *image, const char *folder, const char *filter,
                         const String_ReplacePair *replacements);
void Pak_MemoryClose(pak_memory_record *record);

// The console tools; no engine command registers them.
void Pak_Tool_f(Core_LineTokens *args);
void Zip_Tool_f(Core_LineTokens *args);
