// Fuzz target: the memory stream reading outside bytes under a script of operations
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/files.h"

// Runs a short script against two memory streams, a reader over the end of the input and a writer
// that starts empty, then closes both. The first byte gives the script's length, the script
// follows, and what is left is the data that the reader reads and the writer copies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    size_t script_length = data[0] % 32;
    if (size < 1 + script_length)
        return 0;
    const uint8_t *script = data + 1;
    const uint8_t *bytes = script + script_length;
    int length = static_cast<int>(size - 1 - script_length);

    Core_MemStream *reader = MemStream_Open(bytes, length);
    Core_MemStream *writer = MemStream_Open(nullptr, 0);
    unsigned char items[64];
    for (size_t i = 0; i < script_length; i++) {
        // The low three bits pick the operation and the upper five give arg, 0 to 31. Byte 131 is
        // operation 3 with arg 16, a read of 3 items of 1 byte; the largest read, 4 items of 8
        // bytes, fills half of items.
        int op = script[i] & 7, arg = script[i] >> 3;
        switch (op) {
        case 0: MemStream_GetByte(reader); break;
        case 1: MemStream_GetShort(reader); break;
        case 2: MemStream_GetLong(reader); break;
        case 3: MemStream_Read(items, 1 + arg % 8, 1 + arg / 8, reader); break;
        case 4: MemStream_Seek(reader, static_cast<long>(arg) - 16, arg % 4); break;
        case 5: MemStream_Write(bytes, 1, static_cast<size_t>(length), writer); break;
        case 6: MemStream_PutByte(arg, writer); break;
        default: MemStream_Printf(writer, "%d:%d", arg, MemStream_Tell(reader)); break;
        }
    }
    unsigned char *out = nullptr;
    int out_length = 0;
    MemStream_Close(writer, &out, &out_length);
    if (out[out_length] != 0)
        std::abort();  // a writer's data always ends with a 0 byte
    std::free(out);
    MemStream_Close(reader, nullptr, nullptr);
    return 0;
}
