// Game simulation: reading a model file front to back, every read checked against the file's end
#pragma once

#include <cstdint>

struct file_cursor {
    const uint8_t *data;
    int length;
    int position;
    const char *routine;  // the loader, named in the truncation error
    const char *kind;     // what the file is: "model", "sprite"
    const char *name;
};

[[noreturn]] void Cursor_Truncated(const file_cursor &file);
// The next bytes of the file, which must be there.
const uint8_t *Cursor_Take(file_cursor &file, int64_t bytes);
// Stops unless count items of at least each bytes (above 0) can still follow.
void Cursor_NeedRoomFor(const file_cursor &file, int64_t count, int64_t each);
int32_t Cursor_TakeInt(file_cursor &file);
float Cursor_TakeFloat(file_cursor &file);
