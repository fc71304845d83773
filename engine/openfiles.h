// Engine foundation: the table of open file streams
#pragma once

#include <cstdio>

inline constexpr int COM_OPEN_FILE_SLOTS = 100;
inline constexpr int COM_OPEN_FILES_WARNING = 25;  // more recorded streams than this print the list

// A slot is free while its path is empty.
struct open_file_slot {
    FILE *stream;
    char path[1024];
};

extern open_file_slot com_open_files[COM_OPEN_FILE_SLOTS];
extern int com_open_file_count;  // streams recorded

// Every stream the engine and the core library open goes through these. A full table does not
// stop an open: the stream is returned unrecorded.
FILE *COM_FileOpen(const char *path, const char *mode);
FILE *COM_FileOpenPlain(const char *path, const char *mode);
FILE *COM_FileOpenMakePath(const char *path, const char *mode);  // creates missing folders
// Opens a file for writing ("wb") that is never reached through a link at its name: a link
// there is refused, not written through. exclusive also refuses any file already there (for
// temporary files); otherwise the file is emptied. Missing folders are created.
FILE *COM_FileCreateNoLink(const char *path, int exclusive);
int COM_FileClose(FILE *stream);

struct Core_LineTokens;
void COM_Files_f(Core_LineTokens *args);  // handler of the files command

// Shut-down: closes every recorded stream and empties the table; returns how many were open.
int COM_CloseAllFiles();
