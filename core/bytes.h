// Byte order: fields of files and messages read from and written to byte buffers, at any alignment
// and whatever the machine's own order
#pragma once

#include <cstdint>

constexpr uint16_t Bytes_Little16(const uint8_t *at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

constexpr uint32_t Bytes_Little32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

constexpr int32_t Bytes_LittleInt32(const uint8_t *at) {
    return static_cast<int32_t>(Bytes_Little32(at));
}

constexpr void Bytes_PutLittle32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The datagram header is the one field kept in network order.
constexpr uint32_t Bytes_Big32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
           at[3];
}
