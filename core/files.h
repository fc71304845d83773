// Core library: files, folders, path texts, folder listings and the memory stream
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/common.h"
#include "core/strings.h"
#include "core/strlist.h"

// Queries and folder operations: 1 for success or yes, 0 otherwise.
int File_Exists(const char *path);
int Folder_Exists(const char *path);
int64_t File_GetSize(const char *path);
double File_GetModifiedTime(const char *path);
int Path_IsRelative(const char *path);
int Folder_Create(const char *path);
int Folder_CreateParents(const char *path);  // every folder of the path but its last element
int Folder_Delete(const char *path);
int File_Delete(const char *path);
int File_Rename(const char *from, const char *to);
int Folder_SetCurrent(const char *path);
const char *Folder_GetCurrent();  // static buffer, overwritten by the next call
void File_DeleteListed(const Core_ListNode *list);
void Folder_DeleteListed(const Core_ListNode *list);

// Whole files. Read buffers hold a 0 byte after the data and are released with Core_Free.
// Writers replace the destination only once the new contents are completely on disk.
unsigned char *File_ReadAll(const char *path, size_t *out_count);
unsigned char *File_ReadRange(const char *path, size_t *out_count, size_t offset, size_t length);
Core_ListNode *File_ReadLines(const char *path);
int File_WriteAll(const char *path, const void *data, size_t size);
int File_Copy(const char *from, const char *to);
size_t File_CopyStream(FILE *destination, FILE *source, size_t count);
size_t File_SaveFromStream(FILE *source, size_t count, const char *path);
size_t File_CopyFromFile(FILE *destination, size_t count, const char *path);
int File_MakeNumberedName(char *out, size_t out_size, const char *format, ...) PELL_PRINTF(3, 4);

// Text replacement inside files; a table of pairs ends at a null find.
int File_ReplaceText(const char *path, const char *find, const char *replacement);
int File_ReplaceTextTable(const char *path, const String_ReplacePair *pairs);
char *File_ReplaceTextKeep(const char *path, const char *find, const char *replacement,
                           size_t *out_size, int *out_count);
int File_ReplaceTextInFiles(const char *folder, const char *const *names, const String_ReplacePair *pairs);

// Little-endian values on an open stream; -1 at end of file or on a failed write.
int File_GetShortLE(FILE *stream);
int File_GetLongLE(FILE *stream);
int File_PutShortLE(FILE *stream, int value);
int File_PutLongLE(FILE *stream, int value);

// Path texts; nothing here touches the disk.
const char *Path_GetFileName(const char *path);
const char *Path_SkipFirstElement(const char *path);
const char *Path_GetLastTwoElements(const char *path);
char *Path_CopyLastTwoElements(const char *path);
const char *Path_GetExtension(const char *path);  // from the dot, or the empty text
char *Path_StripExtension(char *path);
void Path_CopyWithoutExtension(char *destination, const char *source, size_t size);
size_t Path_AddExtensionIfNone(char *path, const char *extension, size_t size);
size_t Path_EnsureExtension(char *path, const char *extension, size_t size);
size_t Path_SetExtension(char *path, const char *extension, size_t size);
char *Path_StripFileName(char *path);
char *Path_StripTrailingSlash(char *path);
char *Path_ToForwardSlashes(char *path);
char *Path_ToBackslashes(char *path);
char *Path_ToForwardSlashesCopy(const char *path);
char *Path_ToBackslashesCopy(const char *path);
char *Path_GetDotField(const char *text, int n);

// Folder listings, sorted without regard to case; names beginning with '.' are left out.
// A symbolic link is listed only when it leads to a file inside the listed folder;
// links to folders are never walked.
Core_ListNode *Folder_ListFilePaths(const char *folder, const char *filter);
Core_ListNode *Folder_ListFiles(const char *folder, const char *filter);
Core_ListNode *Folder_ListFilesRecursive(const char *folder, const char *filter);
Core_ListNode *Folder_ListAllRecursive(const char *folder, const char *filter);
Core_ListNode *Folder_ListFilesRelative(const char *folder, const char *filter);

// In-memory stream: a reader over the caller's bytes, or a writer with its own growing buffer
// whose byte after the data is always 0.
struct Core_MemStream {
    int owns;  // 1 for a writer
    const unsigned char *read_data;
    unsigned char *write_buffer;
    int length;
    int position;
    int block_count;
    int capacity;
};

Core_MemStream *MemStream_Open(const void *data, int length);
int MemStream_Close(Core_MemStream *stream, unsigned char **out_data, int *out_length);
int MemStream_Free(Core_MemStream *stream);
int MemStream_GetByte(Core_MemStream *stream);
int MemStream_GetShort(Core_MemStream *stream);
int MemStream_GetLong(Core_MemStream *stream);
size_t MemStream_Read(void *destination, size_t item_size, size_t count, Core_MemStream *stream);
int MemStream_Seek(Core_MemStream *stream, long offset, int origin);
int MemStream_Tell(const Core_MemStream *stream);
int MemStream_PutByte(int byte, Core_MemStream *stream);
size_t MemStream_Write(const void *source, size_t item_size, size_t count, Core_MemStream *stream);
int MemStream_Printf(Core_MemStream *stream, const char *format, ...) PELL_PRINTF(2, 3);
