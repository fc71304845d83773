// Fuzz target: arbitrary bytes read as a received message, with every reader in an order the bytes choose
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536)
        size = 65536;
    // Exactly as many bytes as the message holds, so a read past its end would be caught.
    std::vector<uint8_t> storage(data, data + size);
    received_message.data = storage.empty() ? nullptr : storage.data();
    received_message.maximum_size = static_cast<int>(size);
    received_message.current_size = static_cast<int>(size);
    MSG_ResetReader();
    for (;;) {
        int op = MSG_GetByte();
        if (op < 0)
            break;
        switch (op % 16) {
        case 0: MSG_GetChar(); break;
        case 1: MSG_PeekByte(); break;
        case 2: MSG_GetShort(); break;
        case 3: MSG_GetLong(); break;
        case 4: MSG_GetFloat(); break;
        case 5:
            if (std::strlen(MSG_GetString()) > 2047)
                std::abort();
            break;
        case 6: MSG_GetCoord(); break;
        case 7: MSG_GetCoord16(); break;
        case 8: MSG_GetCoord24(); break;
        case 9: MSG_GetCoordFloat(); break;
        case 10: MSG_GetAngle(); break;
        case 11: MSG_GetAngle16(); break;
        case 12: MSG_GetNibbleByte(); break;
        case 13: MSG_GetNibbleShort(); break;
        default: MSG_GetByte(); break;
        }
        if (message_reader.read_position < 0 || message_reader.read_position > received_message.current_size)
            std::abort();
    }
    received_message = sizebuf{};
    return 0;
}
