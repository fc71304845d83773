// Tests of sized buffers and of the message writers and readers
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/message.h"
#include "memory_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test a fresh 256-byte buffer on a hunk that has just been started over. The base
// set-up must come first, because SZ_Create takes its bytes from that hunk.
class SizeBufTest : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        SZ_Create(&buffer, 256);
    }
    // Copies only the used part of the buffer, so comparing it checks the length as well as the
    // contents.
    Bytes Written() const { return Bytes(buffer.data, buffer.data + buffer.current_size); }
    sizebuf buffer{};
};

TEST_F(SizeBufTest, CreateTakesAtLeast256HunkBytesAndKeepsTheOverflowFlag) {
    sizebuf small{};
    // Set before the call, to show that SZ_Create does not clear the caller's choice.
    small.allow_overflow = 1;
    int mark = Hunk_GetLowMark();
    SZ_Create(&small, 10);
    EXPECT_EQ(small.maximum_size, 256);
    EXPECT_EQ(small.current_size, 0);
    EXPECT_EQ(small.allow_overflow, 1);
    // The request for 10 bytes is raised to 256, and the other 32 belong to the hunk's block
    // header, which lies directly before the data and carries the name checked next.
    EXPECT_EQ(Hunk_GetLowMark() - mark, 256 + 32);
    EXPECT_STREQ((reinterpret_cast<hunk_header *>(small.data) - 1)->name, "sizebuf");
}

TEST_F(SizeBufTest, SpaceThatFitsExactlyNeedsNoOverflow) {
    uint8_t *first = SZ_GetSpace(&buffer, 100);
    uint8_t *second = SZ_GetSpace(&buffer, 156);
    EXPECT_EQ(first, buffer.data);
    EXPECT_EQ(second, buffer.data + 100);
    EXPECT_EQ(buffer.current_size, 256);
    EXPECT_EQ(buffer.overflowed, 0);
    // A full buffer still grants zero bytes, and the pointer is then one past the end, not to be
    // written through.
    EXPECT_EQ(SZ_GetSpace(&buffer, 0), buffer.data + 256);
}

TEST_F(SizeBufTest, OverflowIsFatalUnlessAllowed) {
    // With 200 bytes used, 57 more would make 257, one too many.
    SZ_GetSpace(&buffer, 200);
    EXPECT_EQ(FATAL_TEXT(SZ_GetSpace(&buffer, 57)), "SZ_GetSpace: overflow without allowoverflow set");
    EXPECT_EQ(FATAL_TEXT(SZ_GetSpace(&buffer, -1)), "SZ_GetSpace: negative length -1");
    buffer.allow_overflow = 1;
    // Allowing overflow does not help a request larger than the whole buffer, since emptying it
    // would not make room. None of the refused requests changes the size.
    EXPECT_EQ(FATAL_TEXT(SZ_GetSpace(&buffer, 300)), "SZ_GetSpace: 300 is > full buffer size");
    EXPECT_EQ(buffer.current_size, 200);
}

TEST_F(SizeBufTest, AllowedOverflowEmptiesTheBufferAndKeepsOnlyTheLastValue) {
    buffer.allow_overflow = 1;
    SZ_GetSpace(&buffer, 254);
    // Four bytes after 254 do not fit, so the buffer is emptied, the flag is set and the long
    // lands at the start. Whoever allows overflow must therefore check the flag before using the
    // contents.
    MSG_PutLong(&buffer, 0x01020304);
    EXPECT_EQ(Written(), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(buffer.overflowed, 1);
    EXPECT_EQ(TestConsole_Text(), "SZ_GetSpace: overflow\n");
    SZ_Reset(&buffer);
    EXPECT_EQ(buffer.current_size, 0);
    EXPECT_EQ(buffer.overflowed, 1) << "only the owner clears the flag";
}

// A terminator at the end of the buffer is overwritten, which joins the two texts. With the byte 4
// last there is none to overwrite, so the new text follows it and the earlier zero stays.
// SZ_Append copies raw bytes and adds no terminator.
TEST_F(SizeBufTest, AppendStringContinuesAnEarlierText) {
    SZ_AppendString(&buffer, "ab");
    SZ_AppendString(&buffer, "cd");
    EXPECT_EQ(Written(), (Bytes{'a', 'b', 'c', 'd', 0}));

    SZ_Reset(&buffer);
    SZ_AppendString(&buffer, "ab");
    MSG_PutByte(&buffer, 4);
    SZ_AppendString(&buffer, "cd");
    EXPECT_EQ(Written(), (Bytes{'a', 'b', 0, 4, 'c', 'd', 0}));

    SZ_Reset(&buffer);
    SZ_Append(&buffer, "xy", 2);
    EXPECT_EQ(Written(), (Bytes{'x', 'y'}));
}

// Joining normally steps back one byte onto the old terminator. After an overflow the buffer is
// empty and has no such byte, so the text must begin at the first byte and arrive whole, ten
// letters and a zero.
TEST_F(SizeBufTest, AppendStringAfterAnOverflowStartsAtTheBeginning) {
    buffer.allow_overflow = 1;
    SZ_GetSpace(&buffer, 249);
    SZ_AppendString(&buffer, "");  // the buffer now ends in a terminator
    std::string text(10, 't');
    SZ_AppendString(&buffer, text.c_str());
    EXPECT_EQ(Written(), Bytes(text.c_str(), text.c_str() + 11));
    EXPECT_EQ(buffer.overflowed, 1);

    // A text as long as the whole buffer has no room left for its terminator.
    SZ_AppendString(&buffer, "");
    std::string whole(256, 'w');
    EXPECT_EQ(FATAL_TEXT(SZ_AppendString(&buffer, whole.c_str())), "SZ_GetSpace: 257 is > full buffer size");
}

// One row of the writer table: a label for failures, the call, and the exact bytes it must leave.
// A std::function is used because one of the calls captures a local string.
struct WriterCase {
    const char *what;
    std::function<void(sizebuf *)> write;
    Bytes bytes;
};

TEST_F(SizeBufTest, WritersProduceTheseBytes) {
    std::string long_text(5000, 'q');
    // Formatted text is cut to 4095 characters and its terminator, 4096 bytes in all.
    Bytes long_bytes(4095, 'q');
    long_bytes.push_back(0);
    // Integers keep their low bytes, lowest first. Coordinates count eighths, with halves rounded
    // away from zero: 1.0625 * 8 = 8.5 becomes 9 and -8.5 becomes -9, or F7 FF. At 4096 the count
    // is 32768 and wraps to 00 80. The 24-bit form is a whole short and a byte of 255ths, cut
    // toward zero: 0.5 * 255 = 127.5 gives 7F. A byte angle has 256 steps to the turn, so 90 is 64
    // and 360 wraps to 0; the 16-bit one has 65536.
    const WriterCase cases[] = {
        {"char -1", [](sizebuf *b) { MSG_PutChar(b, -1); }, {0xFF}},
        {"char 0x141", [](sizebuf *b) { MSG_PutChar(b, 0x141); }, {0x41}},
        {"byte 255", [](sizebuf *b) { MSG_PutByte(b, 255); }, {0xFF}},
        {"byte 256", [](sizebuf *b) { MSG_PutByte(b, 256); }, {0x00}},
        {"short -2", [](sizebuf *b) { MSG_PutShort(b, -2); }, {0xFE, 0xFF}},
        {"short 0x12345", [](sizebuf *b) { MSG_PutShort(b, 0x12345); }, {0x45, 0x23}},
        {"long", [](sizebuf *b) { MSG_PutLong(b, 0x01020304); }, {4, 3, 2, 1}},
        {"long -1", [](sizebuf *b) { MSG_PutLong(b, -1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"float 1", [](sizebuf *b) { MSG_PutFloat(b, 1.0f); }, {0, 0, 0x80, 0x3F}},
        {"float -2.5", [](sizebuf *b) { MSG_PutFloat(b, -2.5f); }, {0, 0, 0x20, 0xC0}},
        {"string", [](sizebuf *b) { MSG_PutString(b, "ab"); }, {'a', 'b', 0}},
        {"empty string", [](sizebuf *b) { MSG_PutString(b, ""); }, {0}},
        {"null string", [](sizebuf *b) { MSG_PutString(b, nullptr); }, {0}},
        {"formatted", [](sizebuf *b) { MSG_PutFormattedString(b, "%d-%s", 7, "x"); }, {'7', '-', 'x', 0}},
        {"formatted, cut", [&](sizebuf *b) { MSG_PutFormattedString(b, "%s", long_text.c_str()); }, long_bytes},
        {"coord 1.0625", [](sizebuf *b) { MSG_PutCoord(b, 1.0625f); }, {9, 0}},
        {"coord -1.0625", [](sizebuf *b) { MSG_PutCoord(b, -1.0625f); }, {0xF7, 0xFF}},
        {"coord -0.0625", [](sizebuf *b) { MSG_PutCoord(b, -0.0625f); }, {0xFF, 0xFF}},
        {"coord 4095.875", [](sizebuf *b) { MSG_PutCoord(b, 4095.875f); }, {0xFF, 0x7F}},
        {"coord 4095.9375", [](sizebuf *b) { MSG_PutCoord(b, 4095.9375f); }, {0x00, 0x80}},
        {"coord 4096", [](sizebuf *b) { MSG_PutCoord(b, 4096.0f); }, {0x00, 0x80}},
        {"coord out of range", [](sizebuf *b) { MSG_PutCoord(b, 1e30f); }, {0x00, 0x00}},
        {"coord16", [](sizebuf *b) { MSG_PutCoord16(b, -1.0625f); }, {0xF7, 0xFF}},
        {"coord24 1.5", [](sizebuf *b) { MSG_PutCoord24(b, 1.5f); }, {1, 0, 0x7F}},
        {"coord24 -1.5", [](sizebuf *b) { MSG_PutCoord24(b, -1.5f); }, {0xFF, 0xFF, 0x81}},
        {"coord24 2", [](sizebuf *b) { MSG_PutCoord24(b, 2.0f); }, {2, 0, 0}},
        {"coordfloat", [](sizebuf *b) { MSG_PutCoordFloat(b, 1.0f); }, {0, 0, 0x80, 0x3F}},
        {"angle 90", [](sizebuf *b) { MSG_PutAngle(b, 90.0f); }, {0x40}},
        {"angle 359", [](sizebuf *b) { MSG_PutAngle(b, 359.0f); }, {0xFF}},
        {"angle 360", [](sizebuf *b) { MSG_PutAngle(b, 360.0f); }, {0x00}},
        {"angle -90", [](sizebuf *b) { MSG_PutAngle(b, -90.0f); }, {0xC0}},
        {"angle half step", [](sizebuf *b) { MSG_PutAngle(b, 0.703125f); }, {0x01}},
        {"angle minus half step", [](sizebuf *b) { MSG_PutAngle(b, -0.703125f); }, {0xFF}},
        {"angle16 90", [](sizebuf *b) { MSG_PutAngle16(b, 90.0f); }, {0x00, 0x40}},
        {"angle16 -90", [](sizebuf *b) { MSG_PutAngle16(b, -90.0f); }, {0x00, 0xC0}},
        {"angle16 180", [](sizebuf *b) { MSG_PutAngle16(b, 180.0f); }, {0x00, 0x80}},
        {"angle16 half step", [](sizebuf *b) { MSG_PutAngle16(b, 0.00274658203125f); }, {0x01, 0x00}},
    };
    // The cut string alone takes 4096 bytes, far more than the fixture's own buffer holds.
    sizebuf big{};
    SZ_Create(&big, 8192);
    for (const WriterCase &c : cases) {
        SZ_Reset(&big);
        c.write(&big);
        EXPECT_EQ(Bytes(big.data, big.data + big.current_size), c.bytes) << c.what;
    }
}

// The readers take no buffer argument: they work on the global received_message, with their
// position and error flag in message_reader. The message is created again for each test because
// its bytes lie on the hunk that was just started over.
class MessageReadTest : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        SZ_Create(&received_message, 65536);
        MSG_ResetReader();
    }
    // Replaces the whole message and then rewinds the reader, which would otherwise keep the
    // position and the error flag of the previous message.
    void Receive(const Bytes &bytes) {
        SZ_Reset(&received_message);
        SZ_Append(&received_message, bytes.data(), static_cast<int>(bytes.size()));
        MSG_ResetReader();
    }
};

// The message holds no type marks, so the reads must follow in exactly the order of the writes.
// Most values are multiples of their format's step and return unchanged; the 24-bit coordinates
// and the 270-degree angle do not.
TEST_F(MessageReadTest, ReadersInvertTheWriters) {
    SZ_Reset(&received_message);
    sizebuf *m = &received_message;
    MSG_PutChar(m, -100);
    MSG_PutByte(m, 200);
    MSG_PutShort(m, -12345);
    MSG_PutLong(m, -123456789);
    MSG_PutFloat(m, 3.25f);
    MSG_PutString(m, "hello");
    MSG_PutCoord(m, -100.125f);
    MSG_PutCoord16(m, 2.5f);
    MSG_PutCoord24(m, 7.5f);
    MSG_PutCoord24(m, -1.5f);
    MSG_PutCoordFloat(m, 0.1f);
    MSG_PutAngle(m, 45.0f);
    MSG_PutAngle(m, 270.0f);
    MSG_PutAngle16(m, -33.75f);
    MSG_PutString(m, nullptr);
    MSG_ResetReader();

    EXPECT_EQ(MSG_GetChar(), -100);
    EXPECT_EQ(MSG_PeekByte(), 200);
    EXPECT_EQ(MSG_GetByte(), 200);
    EXPECT_EQ(MSG_GetShort(), -12345);
    EXPECT_EQ(MSG_GetLong(), -123456789);
    EXPECT_EQ(MSG_GetFloat(), 3.25f);
    EXPECT_STREQ(MSG_GetString(), "hello");
    EXPECT_EQ(MSG_GetCoord(), -100.125f);
    EXPECT_EQ(MSG_GetCoord16(), 2.5f);
    // The fraction 0.5 was stored as 127 of 255, slightly less than a half.
    EXPECT_EQ(MSG_GetCoord24(), static_cast<float>(7 + 127 / 255.0));
    EXPECT_EQ(MSG_GetCoord24(), static_cast<float>(-1 + 129 / 255.0)) << "the fraction byte reads back unsigned";
    EXPECT_EQ(MSG_GetCoordFloat(), 0.1f);
    EXPECT_EQ(MSG_GetAngle(), 45.0f);
    // 270 degrees is stored as 192, and as a signed byte that is -64 steps, or -90 degrees.
    EXPECT_EQ(MSG_GetAngle(), -90.0f) << "a byte angle reads back signed";
    EXPECT_EQ(MSG_GetAngle16(), -33.75f);
    EXPECT_STREQ(MSG_GetString(), "");
    EXPECT_EQ(message_reader.bad_read, 0);
    // Every byte written has been consumed, so no reader took fewer or more than its writer put.
    EXPECT_EQ(message_reader.read_position, received_message.current_size);
}

// The reader returns a double so that integer and float readers fit one table. The position
// afterwards shows how much of a short message was consumed.
struct ShortReadCase {
    const char *what;
    Bytes bytes;
    std::function<double()> read;
    double result;
    int position_after;
};

TEST_F(MessageReadTest, ReadsPastTheEndGiveMinusOneAndSetTheFlag) {
    // A scaled reader scales the -1 of the failed read: -1 / 8 is -0.125 for a coordinate and -360
    // / 256 is -1.40625 for a byte angle. So a caller cannot recognise failure by comparing with
    // -1 and has to look at bad_read. In the nibble rows 272 removes the 16 added to each digit,
    // 16 * 16 + 16, and the absent byte counts as -1.
    const ShortReadCase cases[] = {
        {"char", {}, [] { return MSG_GetChar(); }, -1, 0},
        {"byte", {}, [] { return MSG_GetByte(); }, -1, 0},
        {"peek", {}, [] { return MSG_PeekByte(); }, -1, 0},
        {"short", {7}, [] { return MSG_GetShort(); }, -1, 0},
        {"long", {1, 2, 3}, [] { return MSG_GetLong(); }, -1, 0},
        {"float", {1, 2, 3}, [] { return MSG_GetFloat(); }, -1, 0},
        {"coord", {7}, [] { return MSG_GetCoord(); }, -0.125, 0},
        {"coord16", {7}, [] { return MSG_GetCoord16(); }, -0.125, 0},
        {"coordfloat", {1}, [] { return MSG_GetCoordFloat(); }, -1, 0},
        {"angle", {}, [] { return MSG_GetAngle(); }, -1.40625, 0},
        {"angle16", {7}, [] { return MSG_GetAngle16(); }, -0.0054931640625, 0},
        // The composite readers consume whatever bytes of theirs are there.
        {"coord24 without its fraction", {3, 0}, [] { return MSG_GetCoord24(); }, static_cast<float>(3 - 1 / 255.0), 2},
        {"coord24 with one byte", {3}, [] { return MSG_GetCoord24(); }, static_cast<float>(-1 - 1 / 255.0), 1},
        {"nibble byte with one byte", {0x13}, [] { return MSG_GetNibbleByte(); }, 0x13 * 16 - 1 - 272, 1},
        {"nibble short with three bytes", {0x13, 0x1F, 0x12}, [] { return MSG_GetNibbleShort(); },
         63 * 256 + (0x12 * 16 - 1 - 272), 3},
    };
    for (const ShortReadCase &c : cases) {
        Receive(c.bytes);
        EXPECT_EQ(c.read(), c.result) << c.what;
        EXPECT_EQ(message_reader.bad_read, 1) << c.what;
        EXPECT_EQ(message_reader.read_position, c.position_after) << c.what;
    }

    Receive({0x42});
    EXPECT_EQ(MSG_GetShort(), -1);
    EXPECT_EQ(MSG_GetByte(), 0x42) << "a failed single-value read leaves its bytes";
}

// A byte of 255 ends a string just as zero does, without an error. Running out of bytes sets the
// flag, but the characters read so far are still returned.
TEST_F(MessageReadTest, StringsEndAtZeroAt255AtTheEndOrAfter2047Characters) {
    Receive({'a', 'b', 0xFF, 'c', 'd', 0, 'e'});
    EXPECT_STREQ(MSG_GetString(), "ab");
    EXPECT_STREQ(MSG_GetString(), "cd");
    EXPECT_EQ(message_reader.bad_read, 0);
    EXPECT_STREQ(MSG_GetString(), "e");
    EXPECT_EQ(message_reader.bad_read, 1);

    Receive({'a', 'b', 'c'});
    EXPECT_STREQ(MSG_GetString(), "abc");
    EXPECT_EQ(message_reader.bad_read, 1);

    // The reader stops after 2047 characters without an error, so the next read would continue
    // inside the same string.
    Bytes long_string(3000, 'a');
    long_string.push_back(0);
    Receive(long_string);
    EXPECT_EQ(std::string(MSG_GetString()), std::string(2047, 'a'));
    EXPECT_EQ(message_reader.read_position, 2047) << "the rest of the string stays unread";
    EXPECT_EQ(message_reader.bad_read, 0);
}

// 0x13 and 0x1F carry the digits 3 and 15: 3 * 16 + 15 = 63. The short takes its high byte first,
// 63 * 256 + 1, unlike the plain short, which is stored low byte first.
TEST_F(MessageReadTest, NibbleValuesCarryADigitPlus16PerByte) {
    Receive({0x13, 0x1F, 0x13, 0x1F, 0x10, 0x11});
    EXPECT_EQ(MSG_GetNibbleByte(), 63);
    EXPECT_EQ(MSG_GetNibbleShort(), 63 * 256 + 1);
    EXPECT_EQ(message_reader.bad_read, 0);
}

TEST_F(MessageReadTest, PeekDoesNotMoveAndResetStartsOver) {
    Receive({5, 6});
    EXPECT_EQ(MSG_PeekByte(), 5);
    EXPECT_EQ(MSG_PeekByte(), 5);
    EXPECT_EQ(MSG_GetShort(), 0x0605);
    // Both bytes are used up, so this read fails and sets the flag that the reset must clear.
    EXPECT_EQ(MSG_GetByte(), -1);
    MSG_ResetReader();
    EXPECT_EQ(message_reader.bad_read, 0);
    EXPECT_EQ(MSG_GetChar(), 5);
}

}  // namespace
