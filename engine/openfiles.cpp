// Engine foundation: the table of open file streams
#include "engine/openfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/strings.h"
#include "engine/console.h"

// Keeps a record of the streams opened here so that they can be listed, counted and closed
// together at shut-down. The open functions pass a successful stream to RecordStream, which fills
// the first free slot, and COM_FileClose frees that slot again. The path marks a slot as used, and
// com_open_file_count must change together with it.
open_file_slot com_open_files[COM_OPEN_FILE_SLOTS];
int com_open_file_count;

static void PrintOpenFiles() {
    Con_WriteLine("Open files:");
    for (int i = 0; i < COM_OPEN_FILE_SLOTS; i++)
        if (com_open_files[i].path[0])
            Con_WriteLine("%d: %p %s", i, static_cast<void *>(com_open_files[i].stream), com_open_files[i].path);
    Con_WriteLine("%s", "");
}

static void RecordStream(FILE *stream, const char *path) {
    for (open_file_slot &slot : com_open_files) {
        if (slot.path[0])
            continue;
        slot.stream = stream;
        String_Copy(slot.path, path[0] ? path : "?", sizeof(slot.path));  // an empty path would mean free
        com_open_file_count++;
        break;
    }
    // The list is printed at every open that leaves more than 25 recorded, not just when the limit
    // is first crossed.
    if (com_open_file_count > COM_OPEN_FILES_WARNING) {
        Con_WriteWarning("Over %d files open!", COM_OPEN_FILES_WARNING);
        PrintOpenFiles();
    }
}

FILE *COM_FileOpen(const char *path, const char *mode) {
    FILE *stream = std::fopen(path, mode);
    if (stream)
        RecordStream(stream, path);
    return stream;
}

FILE *COM_FileOpenPlain(const char *path, const char *mode) {
    return COM_FileOpen(path, mode);
}

FILE *COM_FileOpenMakePath(const char *path, const char *mode) {
    FILE *stream = std::fopen(path, mode);
    // Folders are made only after a failed open, so the usual case costs a single call.
    if (!stream) {
        Folder_CreateParents(path);
        stream = std::fopen(path, mode);
    }
    if (stream)
        RecordStream(stream, path);
    return stream;
}

FILE *COM_FileCreateNoLink(const char *path, int exclusive) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_EXCL
    // takes the place of O_TRUNC, so an existing file is refused rather than emptied.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    int fd = open(path, flags, 0666);
    // Only a missing folder is worth a second try; a refused link or an existing file reports
    // another error.
    if (fd < 0 && errno == ENOENT) {
        Folder_CreateParents(path);
        fd = open(path, flags, 0666);
    }
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, "wb");
    // fdopen takes over the descriptor only when it succeeds, so here it must still be closed.
    if (!stream) {
        close(fd);
        return nullptr;
    }
    RecordStream(stream, path);
    return stream;
}

int COM_FileClose(FILE *stream) {
    if (!stream)
        return EOF;
    bool recorded = false;
    // The slot is freed before fclose, because the pointer may not be used afterwards, not even to
    // compare it.
    for (open_file_slot &slot : com_open_files) {
        if (slot.path[0] && slot.stream == stream) {
            slot.stream = nullptr;
            slot.path[0] = 0;
            com_open_file_count--;
            recorded = true;
            break;
        }
    }
    // A stream opened while the table was full has no slot; it is still closed below.
    if (!recorded)
        Con_WriteDevLine("Couldn't reconcile closed file (%p)", static_cast<void *>(stream));
    return std::fclose(stream);
}

void COM_Files_f(Core_LineTokens *) {
    PrintOpenFiles();
}

int COM_CloseAllFiles() {
    int closed = 0;
    for (open_file_slot &slot : com_open_files) {
        if (!slot.path[0])
            continue;
        std::fclose(slot.stream);
        slot.stream = nullptr;
        slot.path[0] = 0;
        closed++;
    }
    com_open_file_count = 0;
    return closed;
}
