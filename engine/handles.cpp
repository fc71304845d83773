// Engine foundation: the system layer's table of numbered file handles
#include "engine/handles.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "engine/openfiles.h"
#include "engine/sys.h"

// Gives open files small integer numbers by keeping their streams in a fixed table, where a null
// slot is free. Opening finds a slot and stores the stream; seeking, reading, writing and closing
// look the stream up again and treat an unknown number as nothing open.
FILE *system_handles[SYSTEM_HANDLE_SLOTS];

// The range check comes before the table access, so -1 from a failed open can be passed to the
// other calls without harm.
static FILE *HandleStream(int handle) {
    return handle > 0 && handle < SYSTEM_HANDLE_SLOTS ? system_handles[handle] : nullptr;
}

// The slot is not reserved: until a stream is stored in it, another call returns the same number.
int System_FindFreeHandle() {
    for (int i = 1; i < SYSTEM_HANDLE_SLOTS; i++)
        if (!system_handles[i])
            return i;
    System_Error("out of handles");
}

int System_HandleOpenRead(const char *path, int *out_handle) {
    // With a full table this is fatal even when the file does not exist.
    int handle = System_FindFreeHandle();
    *out_handle = -1;
    FILE *stream = COM_FileOpenPlain(path, "rb");
    if (!stream)
        return -1;
    struct stat info;
    // A size that does not fit an int cannot be read or offset into; such a file counts as unopenable.
    if (fstat(fileno(stream), &info) != 0 || info.st_size > INT_MAX) {
        COM_FileClose(stream);
        return -1;
    }
    system_handles[handle] = stream;
    *out_handle = handle;
    // An empty file returns 0 with a valid handle, so only -1 means failure.
    return static_cast<int>(info.st_size);
}

int System_HandleOpenWrite(const char *path) {
    int handle = System_FindFreeHandle();
    FILE *stream = COM_FileOpen(path, "wb");
    if (!stream)
        System_Error("Error opening %s: %s", path, std::strerror(errno));
    system_handles[handle] = stream;
    return handle;
}

// Clearing the slot makes the number available to the next open, so the caller must forget it.
void System_HandleClose(int handle) {
    if (FILE *stream = HandleStream(handle)) {
        COM_FileClose(stream);
        system_handles[handle] = nullptr;
    }
}

int System_HandleSeek(int handle, int position) {
    FILE *stream = HandleStream(handle);
    return stream ? std::fseek(stream, position, SEEK_SET) : -1;
}

int System_HandleRead(int handle, void *buffer, int count) {
    FILE *stream = HandleStream(handle);
    // A negative count would turn into a huge size_t in the cast below.
    if (!stream || count <= 0)
        return 0;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), stream));
}

int System_HandleWrite(int handle, const void *buffer, int count) {
    FILE *stream = HandleStream(handle);
    if (!stream || count <= 0)
        return 0;
    return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(count), stream));
}
