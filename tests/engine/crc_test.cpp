// Tests of the CRC-16/CCITT-FALSE routines
#include <gtest/gtest.h>

#include <cstring>

#include "engine/crc.h"

namespace {

TEST(Crc, CheckValuesOfTheStandardCrc) {
    struct Case {
        const char *text;
        uint16_t crc;
    };
    // The empty text expects the start value itself, so CRC_Block must not alter the register
    // after its last byte.
    const Case cases[] = {
        {"", 0xFFFF},
        {"123456789", 0x29B1},  // the catalogued check value
        {"A", 0xB915},
        {"progs.dat", 0x054A},  // worked bit by bit
    };
    for (const Case &c : cases)
        EXPECT_EQ(CRC_Block(c.text, std::strlen(c.text)), c.crc) << c.text;
}

TEST(Crc, FeedingByteByByteMatchesTheBlock) {
    unsigned char data[1000];
    // The cast keeps the low byte: i = 37 gives 262, stored as 6. As 7 is odd, 256 consecutive
    // bytes take every value once.
    for (int i = 0; i < 1000; i++)
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    uint16_t crc;
    CRC_Start(&crc);
    EXPECT_EQ(crc, 0xFFFF);
    for (unsigned char byte : data)
        CRC_Feed(&crc, byte);
    EXPECT_EQ(CRC_Value(crc), CRC_Block(data, sizeof(data)));
}

}  // namespace
