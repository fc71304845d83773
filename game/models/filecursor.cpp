// Game simulation: reading a model file front to back, every read checked against the file's end
#include "game/models/filecursor.h"

#include <cstring>

#include "engine/host.h"

// Moves a read position forward through a file held in memory; Cursor_Take is the one place that
// advances it, after checking the bytes left, and a short file ends in Host_Error.
void Cursor_Truncated(const file_cursor &file) {
    Host_Error("%s: %s %s is truncated", file.routine, file.kind, file.name);
}

const uint8_t *Cursor_Take(file_cursor &file, int64_t bytes) {
    if (bytes < 0 || bytes > file.length - file.position)
        Cursor_Truncated(file);
    const uint8_t *at = file.data + file.position;
    file.position += static_cast<int>(bytes);
    return at;
}

void Cursor_NeedRoomFor(const file_cursor &file, int64_t count, int64_t each) {
    // Dividing the bytes left avoids the overflow that count * each could cause: 100 bytes left at
    // 21 each allow 4 items.
    if (count < 0 || count > (file.length - file.position) / each)
        Cursor_Truncated(file);
}

int32_t Cursor_TakeInt(file_cursor &file) {
    int32_t value;
    std::memcpy(&value, Cursor_Take(file, 4), 4);
    return value;
}

float Cursor_TakeFloat(file_cursor &file) {
    float value;
    std::memcpy(&value, Cursor_Take(file, 4), 4);
    return value;
}
