// Engine foundation: CRC-16/CCITT-FALSE of the program file
#include "engine/crc.h"

#include <array>

// Polynomial 0x1021, not reflected.
static constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; i++) {
        // The index byte starts in the high half, so each pass tests bit 15.
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; bit++)
            crc = crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1;
        // Bits shifted past 15 are dropped only here: for i = 1 crc ends as 0x11021, giving
        // 0x1021.
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

void CRC_Start(uint16_t *crc) {
    *crc = 0xFFFF;
}

// From 0xFFFF, byte 0xFF picks entry 0 and leaves 0xFF00.
void CRC_Feed(uint16_t *crc, uint8_t byte) {
    *crc = static_cast<uint16_t>((*crc << 8) ^ kCrcTable[(*crc >> 8) ^ byte]);
}

uint16_t CRC_Value(uint16_t crc) {
    return crc;
}

// With length zero no data is read and the result is 0xFFFF.
uint16_t CRC_Block(const void *data, size_t length) {
    uint16_t crc;
    CRC_Start(&crc);
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; i++)
        CRC_Feed(&crc, bytes[i]);
    return CRC_Value(crc);
}
