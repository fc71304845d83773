// Archive tests: the Packrat format, the demo coder and decoder, and the archive operations
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/demodecode.h"
#include "archive/demoencode.h"
#include "archive/packrat.h"
#include "archive/packratops.h"
#include "core/files.h"
#include "core/strings.h"
#include "engine/common.h"
#include "engine/host.h"
#include "tests/archive/archive_fixture.h"
#include "tests/archive/demo_fixture.h"
#include "tests/support/support.h"

namespace {

// ---- Helpers: little-endian bytes and hand-made archives

void Put32(std::string &s, uint32_t v) {
    // Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; i++)
        s += char(v >> (8 * i));
}
void Put16(std::string &s, uint16_t v) {
    s += char(v);
    s += char(v >> 8);
}

// One directory entry given field by field, so that a test can write values the real packer would
// not produce. An offset of 12 is the first byte behind the header.
struct HandEntry {
    uint32_t offset, stored, real;
    // The name length counts the closing zero, so "a" has length 2. It is written as given, even
    // when it does not match the name.
    uint16_t name_length, pak;
    uint32_t crc;
    int32_t type;
    std::string name;  // written with name_length bytes
};

// The fixed part takes 24 bytes in version 1 and 32 in later ones, which have two more words. The
// name follows directly, with no padding between entries.
std::string EntryBytes(const HandEntry &e, bool version1) {
    std::string s;
    Put32(s, e.offset);
    Put32(s, e.stored);
    Put32(s, e.real);
    Put16(s, e.name_length);
    Put16(s, e.pak);
    Put32(s, e.crc);
    Put32(s, uint32_t(e.type));
    if (!version1) {
        Put32(s, 0);
        Put32(s, e.real);
    }
    std::string name = e.name;
    // Pads with zeros, which also supplies the closing zero, or cuts the name if the stated length
    // is shorter.
    name.resize(e.name_length, '\0');
    return s + name;
}

// Header, data, directory.
std::string HandArchive(int version, const std::string &data, const std::vector<HandEntry> &entries) {
    std::string s = "KZ";
    s += char(version);
    s += char(9);
    // Where the directory starts: the header is 2 + 1 + 1 + 4 + 4 = 12 bytes and the data comes
    // between the two.
    Put32(s, uint32_t(12 + data.size()));
    Put32(s, uint32_t(entries.size()));
    s += data;
    for (const HandEntry &e : entries)
        s += EntryBytes(e, version == 1);
    return s;
}

// Writes a file under the current folder (no folders are made for it).
void WriteFile(const std::string &path, const std::string &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// Returns the running register as it is, without the final inversion of the usual CRC-32, because
// that is the value the archive stores.
uint32_t Crc(const std::string &s) {
    return Packrat_CrcUpdate(PACKRAT_CRC_START, {reinterpret_cast<const uint8_t *>(s.data()), s.size()});
}


// Counts the blocks by walking their length fields, independently of the coder. It expects a whole
// demo: a track line ending in a newline, then blocks one after another.
int BlockCount(const std::string &demo) {
    size_t at = demo.find('\n') + 1;
    int n = 0;
    while (at + 4 <= demo.size()) {
        uint32_t length;
        std::memcpy(&length, demo.data() + at, 4);
        // The length covers only the messages. In front of them are the 4 length bytes and 12
        // bytes of view angles, so a block with 5 message bytes is 21 long.
        at += 16 + length;
        n++;
    }
    return n;
}

// ---- Format

TEST(PackratFormat, StoredChecksumIsTheInvertedCrc32) {
    // The usual CRC-32 of "abc" is 0x352441C2; with all bits flipped it is the value here.
    EXPECT_EQ(Crc("abc"), 0xCADBBE3Du);
    EXPECT_EQ(Crc(""), 0xFFFFFFFFu);
    // The register runs on across pieces.
    uint32_t two = Packrat_CrcUpdate(Crc("ab"), {reinterpret_cast<const uint8_t *>("c"), 1});
    EXPECT_EQ(two, 0xCADBBE3Du);
}

TEST(PackratFormat, TypeByName) {
    const struct {
        const char *name;
        int type;
    } cases[] = {{"demo1.dem", 5}, {"DEMOS/X.DEM", 5}, {"a.dem/b", 0}, {"pak0.pak", 3}, {"x\\y.PaK", 3},
                 {"readme", 0},    {"a.dem.txt", 0},   {".dem", 5},    {"dir.pak/file", 0}};
    // Only the ending of the last path element counts, in any letter case and with either slash.
    // So a.dem/b is no demo, while a bare .dem is one.
    for (const auto &c : cases)
        EXPECT_EQ(Packrat_TypeOfName(c.name), c.type) << c.name;
}

TEST(PackratFormat, DatesCountMonthsFromZero) {
    struct tm local {};
    local.tm_year = 2019 - 1900;
    local.tm_mon = 5;  // June
    local.tm_mday = 14;
    local.tm_hour = 9;
    local.tm_min = 45;
    local.tm_sec = 31;
    // Lets mktime find out whether daylight saving time applies. A fixed value could shift the
    // hour that is checked below.
    local.tm_isdst = -1;
    time_t when = mktime(&local);
    uint32_t packed = Packrat_PackDate(when);
    // From the low end the fields are 5 bits of seconds halved, 6 of minutes, 5 of hours, 5 of the
    // day, 4 of the month and 7 of years since 1980. So 31 seconds become 15, and 2019 becomes 39.
    EXPECT_EQ(packed & 0x1F, 15u);
    EXPECT_EQ(packed >> 5 & 0x3F, 45u);
    EXPECT_EQ(packed >> 11 & 0x1F, 9u);
    EXPECT_EQ(packed >> 16 & 0x1F, 14u);
    EXPECT_EQ(packed >> 21 & 0x0F, 5u);
    EXPECT_EQ(packed >> 25, 39u);
    EXPECT_EQ(Packrat_UnpackDate(packed), when - 1);  // seconds keep their even half
}

// Goes through a real file because the reader takes an open FILE. An empty result means the
// directory was accepted; version and out are filled in only when the caller asks for them.
std::string ReadDirectoryError(const std::string &bytes, int *version = nullptr, packrat_directory *out = nullptr) {
    TempDir dir;
    WriteFile(dir.file("a.kz"), bytes);
    FILE *f = std::fopen(dir.file("a.kz").c_str(), "rb");
    packrat_directory directory;
    int major = -1;
    std::string error;
    bool ok = Packrat_ReadDirectory(f, "a.kz", bytes.size(), directory, major, error);
    std::fclose(f);
    if (version)
        *version = major;
    if (out)
        *out = directory;
    return ok ? "" : error;
}

TEST(PackratFormat, DirectoryChecks) {
    // The longest name allowed and one character more. With the closing zero their lengths in the
    // directory are 257 and 258.
    std::string name256(256, 'n');
    std::string name257(257, 'n');
    std::string big_count = HandArchive(2, "", {});
    // Bytes 8 to 11 hold the entry count. This makes it 0x07FFFFFF, whose fixed parts alone would
    // need almost 4 GiB, so the count has to be checked against the file's size before any memory
    // is set aside for it.
    big_count[8] = char(0xFF);
    big_count[9] = big_count[10] = char(0xFF);
    big_count[11] = 0x07;
    std::string past_end = HandArchive(2, "x", {{12, 1, 1, 2, 0, 0, 8, "a"}});
    // Byte 4 is the low byte of the directory's offset. 200 lies far behind the end of this
    // 47-byte file.
    past_end[4] = char(200);
    // The literals with zero bytes are given their length, since they would otherwise end at the
    // first zero. In the last row the name claims 200 bytes, but cutting the file at 60 leaves 15
    // of them: 12 of header, 1 of data and 32 of the entry come first.
    const struct {
        const char *what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"too short", "KZ\2\11", "a.kz is not a valid kz file"},
        {"bad magic", std::string("PK\2\11\14\0\0\0\0\0\0\0x", 13), "a.kz is not a valid kz file"},
        {"newer version", std::string("KZ\3\11\14\0\0\0\0\0\0\0x", 13), "a.kz was compressed with version 3 but I'm only version 2"},
        {"count too large", big_count + std::string(40, 'x'), "a.kz is corrupt: missing directory"},
        {"directory past the end", past_end, "a.kz is corrupt: missing directory"},
        {"empty archive", HandArchive(2, "", {}), "a.kz is corrupt: missing directory"},
        {"256-character name", HandArchive(2, "x", {{12, 1, 1, 257, 0, 0, 8, name256}}), ""},
        {"257-character name", HandArchive(2, "x", {{12, 1, 1, 258, 0, 0, 8, name257}}),
         "a.kz is corrupt: bad directory entry"},
        {"old demo type in version 2", HandArchive(2, "x", {{12, 1, 1, 2, 0, 0, 1, "a"}}),
         "a.kz is corrupt: bad directory entry"},
        {"old demo type in version 1", HandArchive(1, "x", {{12, 1, 1, 2, 0, 0, 1, "a"}}), ""},
        {"version 0 reads as 2", HandArchive(0, "x", {{12, 1, 1, 2, 0, 0, 8, "a"}}), ""},
        {"short name", HandArchive(2, "x", {{12, 1, 1, 200, 0, 0, 8, "a"}}).substr(0, 60),
         ": error reading from a.kz: short directory"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadDirectoryError(c.bytes), c.error) << c.what;
}

TEST(PackratFormat, BackslashesReadAsSlashesButInPakMembers) {
    packrat_directory d;
    // The second entry is a pak and the third its only member. The fourth, with 0 in its pak
    // field, is an ordinary file again.
    std::string bytes = HandArchive(2, "xy", {{12, 0, 0, 7, 0, 0, 7, "demos\\"},
                                              {12, 0, 12 + 64, 8, 1, 0, 3, "p\\x.pak"},
                                              {12, 1, 1, 6, 1, 0, 8, "m\\a.b"},
                                              {13, 1, 1, 6, 0, 0, 8, "f\\a.b"}});
    ASSERT_EQ(ReadDirectoryError(bytes, nullptr, &d), "");
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].name, "demos/");
    EXPECT_EQ(d[1].name, "p/x.pak");
    // A member's name has to go back into the rebuilt pak byte for byte, so its backslash must
    // survive.
    EXPECT_EQ(d[2].name, "m\\a.b");
    EXPECT_EQ(d[3].name, "f/a.b");
}

TEST(PackratFormat, SafeNames) {
    for (const char *good : {"a", "demos/x.dem", "a..b", "..a/b", "x/.../y"})
        EXPECT_TRUE(Packrat_IsSafeName(good)) << good;
    // Two dots are refused only as a whole path element, which is why a..b passes above.
    // Backslashes count as separators, and a leading slash or a colon is refused because such a
    // name would not stay below the current folder.
    for (const char *bad : {"", "/etc/passwd", "..", "../x", "a/../../x", "a\\..\\x", "\\x", "c:x", "a/.."})
        EXPECT_FALSE(Packrat_IsSafeName(bad)) << bad;
}

// ---- Coding

TEST(DemoCoding, SynthesizedDemoRoundTripsFullyCoded) {
    std::string demo = SynthesizedDemo().str();
    Coded coded = Encode(demo);
    EXPECT_EQ(coded.warning, "");
    // Nothing fell back to the literal form, so the round trip below really exercises the coding
    // of each message in this demo.
    EXPECT_EQ(coded.literal_bytes, 0u);
    EXPECT_EQ(coded.coded_blocks, BlockCount(demo));
    EXPECT_EQ(coded.type, KZ_TYPE_DEMO_EXTRAS);
    EXPECT_EQ(coded.crc, Crc(demo));
    // The track line is copied in front of the coded blocks as it is.
    EXPECT_EQ(coded.stream.substr(0, 2), "5\n");
    EXPECT_LT(coded.stream.size(), demo.size());
    std::string back;
    EXPECT_TRUE(Decode(coded.stream, coded.type, back));
    EXPECT_EQ(back, demo);
}

TEST(DemoCoding, PlainDemoWithoutExtrasIsType5) {
    DemoFile demo;
    // Nothing but times and plain updates, so the coder has no reason to choose the type for demos
    // with extras.
    for (int f = 0; f < 5; f++)
        demo.Block(DemoMessage().Time(float(f)).Update(1, UPDATE_FRAME, 0, 0, 0, f), 1, 2, 3);
    Coded coded = Encode(demo.str());
    EXPECT_EQ(coded.type, KZ_TYPE_DEMO);
    EXPECT_EQ(coded.coded_blocks, 5);
    std::string back;
    EXPECT_TRUE(Decode(coded.stream, coded.type, back));
    EXPECT_EQ(back, demo.str());
}

// A good block, a block the coder must not code, and a good block after it: the first stays
// coded, the rest goes literal, and the whole rebuilds byte for byte.
TEST(DemoCoding, UncodableBlocksGoLiteral) {
    // The same block goes in front of and behind each bad one. The one in front shows that coding
    // had begun, the one behind that it is not taken up again.
    DemoMessage good;
    good.Time(1.0f).Update(7, UPDATE_ORIGIN1, 5, 0, 0);
    auto copied_extension = DemoMessage().Update(9, UPDATE_ORIGIN1, 1, 0, 0).str() + "\x83\x80\x05\x10\x00" +
                            std::string("\0\0\x80\x3f\0\0\0\x3f", 8);
    // The single-byte message repeated here can be coded, as LiteralChunkInsideCodedBlocks shows,
    // so only the length makes this block fail.
    std::string long_block = std::string(16373, '\1');
    const struct {
        const char *what;
        std::string messages;
        std::string warning;
    } cases[] = {
        {"message 40", std::string("\x07\0\0\x80\x3f\x28\x01", 7), "bad message encountered"},
        {"baseline of entity 1024", DemoMessage().Baseline(1024, 1, 0, 0, 0, 0).str(), "entity number out of range"},
        {"update of entity 1024", DemoMessage().Update(1024, UPDATE_LONG_ENTITY, 0, 0, 0).str(),
         "entity number out of range"},
        {"sound mask above 0x07", std::string("\x06\x08\x10\0\x01\0\0\0\0\0\0", 11), "sound field mask above 0x07"},
        {"copied update with the extension", copied_extension, "dem_copy_ue(): topmask & 0x80"},
        {"text without its end", std::string("\x08hello", 6), "parse error"},
        {"update past the block", std::string("\x82\x05\x10", 3), "parse error"},
        {"block too long", long_block, "block too long"},
        {"first byte 0", std::string("\0", 1), "bad message encountered"},
        {"coded form that would not rebuild", std::string("\x81\x00\x05", 3), "coded block does not decode to itself"},
    };
    for (const auto &c : cases) {
        DemoFile demo;
        // Raw puts the bytes into a block unchecked, which is how the malformed messages get in.
        demo.Block(good).Raw(c.messages).Block(good);
        testing::internal::CaptureStderr();
        Coded coded = Encode(demo.str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(coded.warning, c.warning) << c.what;
        EXPECT_NE(err.find("\nwarning: " + c.warning + "\n"), std::string::npos) << c.what;
        EXPECT_EQ(coded.coded_blocks, 1) << c.what;
        // All that is not coded must be literal: the whole demo less the 3-byte track line, the
        // first block's 16 bytes of length and angles, and its messages.
        EXPECT_EQ(coded.literal_bytes, demo.str().size() - 3 - 16 - good.str().size()) << c.what;
        // The checksum covers the original demo, not the coded stream, so it can check what the
        // decoder rebuilds.
        EXPECT_EQ(coded.crc, Crc(demo.str())) << c.what;
        std::string back;
        EXPECT_TRUE(Decode(coded.stream, coded.type, back)) << c.what;
        EXPECT_EQ(back, demo.str()) << c.what;
    }
}

// A tail longer than one literal chunk: chunks of the 32763-byte limit, the last one shorter.
TEST(DemoCoding, LongLiteralTailsGoInChunksOfTheLimit) {
    DemoMessage good;
    good.Time(1.0f).Update(7, UPDATE_ORIGIN1, 5, 0, 0);
    DemoFile demo;
    demo.Block(good).Raw(std::string("\x28", 1));
    for (int i = 0; i < 4000; i++)
        demo.Block(good, float(i));
    // Measures the coded size of the good block by encoding it alone and taking off the 3-byte
    // track line. It holds for the long demo as well, because there the block also comes first and
    // is coded from the same starting state.
    const size_t coded_block = Encode(DemoFile().Block(good).str()).stream.size() - 3;
    testing::internal::CaptureStderr();
    Coded coded = Encode(demo.str());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(coded.warning, "bad message encountered");
    const uint64_t literal = demo.str().size() - 3 - 16 - good.str().size();
    ASSERT_EQ(coded.literal_bytes, literal);
    // Makes sure that the demo is long enough to need at least three chunks; otherwise the check
    // of the chunk sizes would show little.
    ASSERT_GT(literal, 2u * CODER_LITERAL_MAX);
    std::vector<uint32_t> chunks;
    // Each chunk is one code byte, a 4-byte length and then that many bytes, hence the steps of 5
    // + n.
    for (size_t at = 3 + coded_block; at + 5 <= coded.stream.size();) {
        ASSERT_EQ(uint8_t(coded.stream[at]), CODE_LITERAL) << at;
        uint32_t n;
        std::memcpy(&n, coded.stream.data() + at + 1, 4);
        chunks.push_back(n);
        at += 5 + n;
    }
    const uint32_t rest = uint32_t(literal % CODER_LITERAL_MAX);
    std::vector<uint32_t> expected(literal / CODER_LITERAL_MAX, uint32_t(CODER_LITERAL_MAX));
    // When the tail divides evenly there must be no last chunk, since the decoder refuses one of
    // length 0.
    if (rest)
        expected.push_back(rest);
    EXPECT_EQ(chunks, expected);
    std::string back;
    EXPECT_TRUE(Decode(coded.stream, coded.type, back));
    // Compared inside EXPECT_TRUE so that a failure does not print two very long binary strings.
    EXPECT_TRUE(back == demo.str());
}

TEST(DemoCoding, TruncatedDemoGoesLiteralAtItsEnd) {
    std::string demo = SynthesizedDemo(5).str();
    // The cuts take off one byte, then 20, and finally leave only the first 20 bytes, which end
    // inside the first block.
    for (size_t cut : {demo.size() - 1, demo.size() - 20, size_t(20)}) {
        std::string part = demo.substr(0, cut);
        testing::internal::CaptureStderr();
        Coded coded = Encode(part);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(coded.warning, "unexpected EOF") << cut;
        std::string back;
        EXPECT_TRUE(Decode(coded.stream, coded.type, back)) << cut;
        EXPECT_EQ(back, part) << cut;
    }
}

TEST(DemoCoding, FilesThatAreNoDemoPassUnchanged) {
    // The first is plain text. The second and fourth have a track line but are too short, and in
    // the third the line is too long to be a track line.
    for (std::string text : {std::string("not a demo at all, just text"), std::string("-1\n"),
                             std::string("1234567890123\nabc"), std::string("12\n")}) {
        Coded coded = Encode(text);
        EXPECT_EQ(coded.type, KZ_TYPE_DEFLATED) << text;
        EXPECT_EQ(coded.stream, text);
    }
    // A track line alone is coded as itself.
    std::string line = "-12\n" + std::string(10, '\0');
    line.resize(4);
    Coded only = Encode(std::string("1234567890\n") + "ab");  // 13 bytes: not coded
    EXPECT_EQ(only.type, KZ_TYPE_DEFLATED);
    // One digit more than above makes 14 bytes, which is enough to be taken as a demo. The two
    // letters after the line are no whole block, so they go literal with a warning.
    Coded track = Encode(std::string("12345678901\n") + "ab");
    EXPECT_EQ(track.type, KZ_TYPE_DEMO);
    EXPECT_EQ(track.warning, "unexpected EOF");
}

TEST(DemoCoding, TimeBackwardsTakesTheLongCode) {
    DemoFile demo;
    demo.Block(DemoMessage().Time(10.0f)).Block(DemoMessage().Time(9.0f)).Block(DemoMessage().Time(9.0f));
    Coded coded = Encode(demo.str());
    ASSERT_EQ(coded.coded_blocks, 3);
    // block: angle flags, code, delta, end
    std::string s = coded.stream.substr(3);
    EXPECT_EQ(uint8_t(s[0]), 0);
    EXPECT_EQ(uint8_t(s[1]), CODE_LONG_TIME);  // 10.0's bits are far from 0
    // A block with a long time is 1 byte of flags, 5 for the code and its 4-byte delta, and 1 for
    // the end. So the second starts at 7 and the third at 14.
    size_t second = 1 + 5 + 1;
    EXPECT_EQ(uint8_t(s[second + 1]), CODE_LONG_TIME);  // backwards: a negative delta
    size_t third = second + 1 + 5 + 1;
    EXPECT_EQ(s.substr(third, 5), std::string("\0\x07\0\0\0", 5));  // the same time: code 7 with 0
}

TEST(DemoCoding, FrameAdvanceCostsOneMaskByte) {
    DemoFile demo;
    demo.Block(DemoMessage().Update(4, UPDATE_FRAME, 0, 0, 0, 3));
    // Only the frame changes, from 3 to 4. A step of one is held by the mask bit alone, with no
    // value byte behind it, and the index is empty because entity 4 is already known from the
    // first block.
    demo.Block(DemoMessage().Update(4, UPDATE_FRAME, 0, 0, 0, 4));
    Coded coded = Encode(demo.str());
    ASSERT_EQ(coded.coded_blocks, 2);
    // second block: flags 0, entity block code, empty index, entry 0x40, end
    std::string second = coded.stream.substr(coded.stream.size() - 5);
    EXPECT_EQ(second, std::string("\0\x30\0\x40\0", 5));
}

TEST(DemoCoding, LongJumpAloneKeepsItsLeadingZeroByte) {
    // Only the 16-bit z changes: the mask's first byte would read as "left" without 0x01.
    DemoFile demo;
    // One small step, a jump up, no change at all and a jump down, so short and long differences
    // and the empty one each follow on the state left by the block before.
    for (float z : {0.0f, 8.0f, 4000.0f, 4000.0f, -3000.0f})
        demo.Block(DemoMessage().Update(2, UPDATE_ORIGIN3, 0, 0, z));
    Coded coded = Encode(demo.str());
    EXPECT_EQ(coded.warning, "");
    EXPECT_EQ(coded.coded_blocks, 5);
    std::string back;
    EXPECT_TRUE(Decode(coded.stream, coded.type, back));
    EXPECT_EQ(back, demo.str());
}

// One coded block naming entities 1 to 1000 in an entity block, then `repeats` more entity
// blocks: each block re-emits an update for every listed entity, about 3500 bytes a time.
std::string GrowingBlock(int repeats) {
    std::string s = std::string("-1\n", 3) + std::string("\0\x30", 2);
    int base = 0;
    for (int e = 1; e <= 1000; e++) {
        // An index byte counts from a base that moves only here: 0xff adds 254 to it and names no
        // entity. Entity 254 is therefore the byte 254, entity 255 is 0xff and 1, and entity 1000
        // is 238 after three steps to 762.
        while (e - base > 254) {
            s += '\xff';
            base += 254;
        }
        s += char(e - base);
    }
    s += std::string(1001, '\0');  // the index's end, then "no change" for each entity
    for (int i = 0; i < repeats; i++)
        s += std::string("\x30\0", 2);
    // The zero code that ends the block.
    return s + std::string(1, '\0');
}

TEST(DemoDecoding, BadStreamsEndTheMember) {
    std::string rebuilt;
    // Decoded first as a control: the same stream with fewer repeats is valid, so the refusal of
    // five repeats in the table comes from the size and not from the form. Four rounds of about
    // 3500 bytes give the 13000 checked here.
    ASSERT_TRUE(Decode(GrowingBlock(3), KZ_TYPE_DEMO, rebuilt));
    ASSERT_GT(rebuilt.size(), 13000u) << "four emissions fit the rebuilt block";
    // Each stream breaks one rule and decoding must report failure. The overlong literal has
    // length 0x7FFC, or 32764, just one above the limit; the 40000 bytes behind it make sure that
    // it does not fail for want of data.
    const struct {
        const char *what;
        std::string stream;
    } cases[] = {
        {"no track line", "abcdefghijklmnop"},
        {"literal of length 0", std::string("-1\n\xff\0\0\0\0", 8)},
        {"literal longer than the limit", std::string("-1\n\xff\xfc\x7f\0\0", 8) + std::string(40000, 'x')},
        {"literal past the stream", std::string("-1\n\xff\x10\0\0\0abc", 11)},
        {"index past entity 1023", "-1\n\0\x30" + std::string(5, '\xff') + std::string("\0\0", 2)},
        {"unknown code", std::string("-1\n\0\x60\0", 6)},
        {"angle flags above bit 2", std::string("-1\n\x08\0", 5)},
        {"block without its end", std::string("-1\n\0\x07\x01", 6)},
        {"message 15 code", std::string("-1\n\0\x0f\0", 6)},
        {"rebuilt block past its limit", GrowingBlock(5)},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_FALSE(Decode(c.stream, KZ_TYPE_DEMO, out)) << c.what;
    }
}

TEST(DemoDecoding, LiteralChunkInsideCodedBlocks) {
    // The chunk stands where the next block's angle flags would be, and 0xff in that place marks
    // it. Its three bytes go out as they are, without a block header.
    std::string stream = std::string("-1\n", 3) + std::string("\0\x01\0", 3) + std::string("\xff\3\0\0\0xyz", 8) +
                         std::string("\0\x01\0", 3);
    std::string out;
    ASSERT_TRUE(Decode(stream, KZ_TYPE_DEMO, out));
    // What one coded block becomes: a length of 1, three zero angles and the message byte. It is
    // the same before and after the chunk, so the chunk leaves the decoder's state alone.
    std::string block = std::string("\1\0\0\0", 4) + std::string(12, '\0') + "\x01";
    EXPECT_EQ(out, "-1\n" + block + "xyz" + block);
}

TEST(DemoDecoding, BaselineDeltaWraps) {
    DemoFile demo;
    // From entity 1023 to 2 the difference is -1021, which is 3 modulo 1024. That is the 3 looked
    // for below.
    demo.Block(DemoMessage().Baseline(1023, 1, 0, 0, 0, 0).Baseline(2, 1, 0, 0, 0, 0));
    Coded coded = Encode(demo.str());
    ASSERT_EQ(coded.coded_blocks, 1);
    // the second baseline: code 22, delta low byte 3, flags 0, model 1
    EXPECT_NE(coded.stream.find(std::string("\x16\x03\x00\x01", 4)), std::string::npos);
}

// ---- Operations, in a folder of their own

class PackratOps : public testing::Test {
protected:
    // Each test works with relative names in an empty folder of its own. The current folder
    // belongs to the whole process, so it is saved here and put back in TearDown, before the
    // temporary folder goes away.
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        saved_initialized_ = host_initialized;
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override {
        std::filesystem::current_path(saved_);
        host_initialized = saved_initialized_;  // the engine-error cases need a started host
    }

    // Runs the front end; the text it wrote to standard error goes to err.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "packrat");
        // These pointers refer to the strings in args, which must not be changed from here on.
        std::vector<const char *> argv;
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        testing::internal::CaptureStderr();
        int result = -1;
        // An engine error leaves Packrat_Main as an exception. Catching it here turns it into -2,
        // apart from the front end's own results, and makes sure that the capture of standard
        // error is ended either way.
        try {
            result = Packrat_Main(int(argv.size()), argv.data());
        } catch (const Host_AbortFrame &) {
            result = -2;
        }
        err = testing::internal::GetCapturedStderr();
        return result;
    }
    static void SetTime(const std::string &path, time_t when) {
        struct utimbuf t{when, when};
        utime(path.c_str(), &t);
    }
    static time_t TimeOf(const std::string &path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_mtime;
    }
    // Reads an archive's directory with the library's own reader, so a test can look at types,
    // sizes and pak fields that extraction alone would not show. An unreadable directory is
    // recorded as a failure, and whatever was read is returned.
    packrat_directory Directory(const std::string &archive) {
        std::string bytes = ReadWholeFile(archive);
        FILE *f = std::fopen(archive.c_str(), "rb");
        packrat_directory d;
        int version = 0;
        std::string error;
        EXPECT_TRUE(Packrat_ReadDirectory(f, archive.c_str(), bytes.size(), d, version, error)) << error;
        std::fclose(f);
        return d;
    }
    // Each item is the member's name, an equals sign and the file to take it from. A failed
    // assertion ends only this helper, not the test that called it.
    void MakePak(const std::string &path, const std::vector<std::string> &files) {
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/pak.py", path};
        argv.insert(argv.end(), files.begin(), files.end());
        ProcessResult r = RunProcess(argv);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    TempDir dir_;
    std::filesystem::path saved_;
    int saved_initialized_ = 0;
    // Holds the output of the latest Run only, so it has to be checked before the next one.
    std::string err;
};

TEST_F(PackratOps, CreateListExtractKeepBytesAndTimes) {
    const time_t when = 1560505530;  // an even second
    std::filesystem::create_directories("in/demos");
    WriteFile("in/demo1.dem", SynthesizedDemo().str());
    WriteFile("in/demos/short.dem", "-1\n");
    WriteFile("in/readme.txt", std::string(5000, 'r') + "end");
    WriteFile("in/empty", "");
    WriteFile("in/random.bin", ZlibOf(SynthesizedDemo(3).str()));  // compresses badly: stored
    for (const char *f : {"in/demo1.dem", "in/demos/short.dem", "in/readme.txt", "in/empty", "in/random.bin"})
        SetTime(f, when);
    ASSERT_EQ(Run({"in", "-o", "all.kz"}), 0) << err;
    EXPECT_EQ(err, "entitytype is 18\n");  // the demo's temp entity of an unknown type
    ASSERT_EQ(Run({"-l", "all.kz"}), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(Run({"-v", "all.kz"}), 0);
    EXPECT_EQ(err, "");
    packrat_directory d = Directory("all.kz");
    // Five files and two folders. The outer folder comes before what it contains, so that
    // extraction can make it first.
    ASSERT_EQ(d.size(), 7u);
    EXPECT_EQ(d[0].name, "in/");
    EXPECT_EQ(d[0].type, KZ_TYPE_FOLDER);
    auto find = [&](const std::string &name) -> const packrat_entry & {
        for (const packrat_entry &e : d)
            if (e.name == name)
                return e;
        // Records the failure and still returns an entry, because a reference has to refer to
        // something.
        ADD_FAILURE() << name;
        return d[0];
    };
    EXPECT_EQ(find("in/demo1.dem").type, KZ_TYPE_DEMO_EXTRAS);
    EXPECT_EQ(find("in/random.bin").type, KZ_TYPE_STORED);
    EXPECT_EQ(find("in/demos/").type, KZ_TYPE_FOLDER);
    std::filesystem::create_directory("out");
    // The names in the archive are relative, so extracting from another folder builds a second
    // tree there to compare with the first.
    std::filesystem::current_path("out");
    ASSERT_EQ(Run({"-x", "../all.kz"}), 0);
    EXPECT_EQ(err, "");
    for (const char *f : {"in/demo1.dem", "in/demos/short.dem", "in/readme.txt", "in/empty", "in/random.bin"}) {
        EXPECT_EQ(ReadWholeFile(f), ReadWholeFile(std::string("../") + f)) << f;
        // Archive dates count in steps of two seconds, so a small difference is allowed.
        EXPECT_LE(std::llabs(TimeOf(f) - when), 2) << f;
    }
    // Without -f nothing is replaced, and each refusal is named.
    WriteFile("in/readme.txt", "changed");
    // Refusing to overwrite a file does not fail the run: the result is still 0. When the archive
    // itself exists, as at the end of this test, the result is 1.
    ASSERT_EQ(Run({"-x", "../all.kz"}), 0);
    EXPECT_EQ(ReadWholeFile("in/readme.txt"), "changed");
    EXPECT_NE(err.find("in/readme.txt exists; will not overwrite"), std::string::npos);
    ASSERT_EQ(Run({"-x", "-f", "../all.kz"}), 0);
    EXPECT_EQ(ReadWholeFile("in/readme.txt"), ReadWholeFile("../in/readme.txt"));
    // Creating over an existing archive needs -f.
    std::filesystem::current_path("..");
    EXPECT_EQ(Run({"in/readme.txt", "-o", "all.kz"}), 1);
    EXPECT_NE(err.find("all.kz exists; will not overwrite"), std::string::npos);
}

TEST_F(PackratOps, DefaultNameAndNeverItself) {
    WriteFile("notes.txt", "n");
    ASSERT_EQ(Run({"notes.txt"}), 0);
    EXPECT_TRUE(File_Exists("notes.kz"));
    std::filesystem::create_directory("d");
    WriteFile("d/a", "a");
    // The archive is being written inside the folder that is packed. Only the folder and d/a may
    // be listed, so it has left itself out.
    ASSERT_EQ(Run({"d", "-o", "d/self.kz"}), 0);
    packrat_directory dir = Directory("d/self.kz");
    ASSERT_EQ(dir.size(), 2u);
    EXPECT_EQ(dir[1].name, "d/a");
    // Names are stored up to 256 characters; a longer one is refused by name.
    std::filesystem::create_directory(std::string(100, 'f'));
    // 100 + 1 + 151 + 4 = 256 characters. A folder takes up part of the length, because common
    // file systems limit a single name to 255 bytes.
    const std::string longest = std::string(100, 'f') + "/" + std::string(151, 'l') + ".txt";
    const std::string too_long = std::string(100, 'f') + "/m" + std::string(151, 'l') + ".txt";
    ASSERT_EQ(longest.size(), 256u);
    WriteFile(longest, "x");
    WriteFile(too_long, "y");
    // The name that is too long is reported and left out, while the other is still packed and the
    // result stays 0.
    ASSERT_EQ(Run({longest, too_long, "-o", "names.kz"}), 0);
    EXPECT_NE(err.find(too_long + ": name too long for the archive"), std::string::npos);
    packrat_directory names = Directory("names.kz");
    ASSERT_EQ(names.size(), 1u);
    // 256 characters and the closing zero.
    EXPECT_EQ(names[0].name_length, 257u);
    // No entry: no archive.
    EXPECT_EQ(Run({"missing", "-o", "none.kz"}), 0);
    EXPECT_NE(err.find("could not open missing"), std::string::npos);
    EXPECT_FALSE(File_Exists("none.kz"));
}

TEST_F(PackratOps, PaksRebuildByteIdentical) {
    WriteFile("d1.dem", SynthesizedDemo(8).str());
    WriteFile("t.txt", "text member");
    // Twelve bytes that begin like a pak, so that its handling as a member can be told from that
    // of a pak on its own.
    WriteFile("inner.pak", "PACK" + std::string(8, '\0'));
    MakePak("game.pak", {"demos\\one.dem=d1.dem", "t.txt=t.txt", "x/inner.pak=inner.pak"});
    MakePak("empty.pak", {});
    ASSERT_EQ(ReadWholeFile("empty.pak").size(), 12u);
    ASSERT_EQ(Run({"game.pak", "empty.pak", "-o", "p.kz"}), 0) << err;
    packrat_directory d = Directory("p.kz");
    // The first pak with its three members, then the empty pak. A container's pak field gives its
    // number of members.
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[0].type, KZ_TYPE_PAK);
    EXPECT_EQ(d[0].pak_field, 3);
    EXPECT_EQ(d[1].name, "demos\\one.dem");
    EXPECT_EQ(d[1].type, KZ_TYPE_DEMO_EXTRAS);
    EXPECT_EQ(d[3].type, KZ_TYPE_STORED);  // a pak inside a pak is a plain file, here too small to compress
    EXPECT_EQ(d[3].pak_field, 3);
    EXPECT_EQ(d[4].type, KZ_TYPE_PAK);
    EXPECT_EQ(d[4].pak_field, 0);
    EXPECT_EQ(d[4].real_size, 12u);
    // Nothing is stored for a container. Its 12-byte header is made again on extraction, as the
    // last check shows.
    EXPECT_EQ(d[4].stored_size, 0u);
    std::filesystem::create_directory("out");
    std::filesystem::current_path("out");
    ASSERT_EQ(Run({"-x", "../p.kz"}), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(ReadWholeFile("game.pak"), ReadWholeFile("../game.pak"));
    // A pak header with its directory right behind it at offset 12 and a directory length of 0.
    EXPECT_EQ(ReadWholeFile("empty.pak"), std::string("PACK\x0c\0\0\0\0\0\0\0", 12));
}

TEST_F(PackratOps, BrokenPakIsStoredAsAFile) {
    ProcessResult r = RunProcess({"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/pak.py", "--damage",
                                  "entry-past-end", "bad.pak", "--text", "a=b"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Run({"bad.pak", "-o", "b.kz"}), 0);
    packrat_directory d = Directory("b.kz");
    // One deflated entry and no members: a pak with a bad directory is packed whole, so its bytes
    // are kept as they are.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].type, KZ_TYPE_DEFLATED);
}

TEST_F(PackratOps, DeleteKeepsPaksConsistent) {
    WriteFile("a.txt", "aaaa");
    WriteFile("b.txt", "bbbbbbbb");
    MakePak("one.pak", {"m1=a.txt", "m2=b.txt", "m3=a.txt"});
    MakePak("two.pak", {"n1=b.txt", "n2=a.txt"});
    ASSERT_EQ(Run({"a.txt", "one.pak", "two.pak", "b.txt", "-o", "x.kz"}), 0);
    // A name that is not found is reported, but the run still succeeds and the members stay.
    EXPECT_EQ(Run({"-d", "x.kz", "nothere"}), 0);
    EXPECT_NE(err.find("x.kz does not contain a file named nothere"), std::string::npos);
    // Names match in any letter case, so M2 removes m2. The nine entries were two files, two paks
    // and five members; a.txt and m2 go and seven stay.
    ASSERT_EQ(Run({"-d", "x.kz", "M2", "a.txt"}), 0) << err;
    packrat_directory d = Directory("x.kz");
    ASSERT_EQ(d.size(), 7u);
    EXPECT_EQ(d[0].name, "one.pak");
    EXPECT_EQ(d[0].pak_field, 2);
    // The size of the pak to be rebuilt has to follow the deletion: a 12-byte header, two
    // directory entries of 64 bytes and two members of 4 bytes each.
    EXPECT_EQ(d[0].real_size, 12u + 128 + 8);
    EXPECT_EQ(d[2].name, "m3");
    // The last member's pak field goes down together with its container's count, so the group
    // still fits together.
    EXPECT_EQ(d[2].pak_field, 2);
    EXPECT_EQ(d[3].pak_field, 2);  // the second pak keeps its own
    EXPECT_EQ(d[5].pak_field, 2);
    std::filesystem::create_directory("out");
    std::filesystem::current_path("out");
    ASSERT_EQ(Run({"-x", "../x.kz"}), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(ReadWholeFile("two.pak"), ReadWholeFile("../two.pak"));
    EXPECT_EQ(ReadWholeFile("b.txt"), "bbbbbbbb");
    EXPECT_FALSE(File_Exists("a.txt"));
    std::string one = ReadWholeFile("one.pak");
    EXPECT_EQ(one.size(), 12u + 128 + 8);
    EXPECT_NE(one.find("m3"), std::string::npos);
    std::filesystem::current_path("..");
    // Naming a pak takes its members with it. Once nothing is left the archive file itself is
    // removed.
    ASSERT_EQ(Run({"-d", "x.kz", "one.pak", "two.pak", "b.txt"}), 0);
    EXPECT_FALSE(File_Exists("x.kz"));
}

TEST_F(PackratOps, AddAppendsBehindTheMembers) {
    WriteFile("a.txt", "first");
    WriteFile("b.dem", SynthesizedDemo(4).str());
    ASSERT_EQ(Run({"a.txt", "-o", "x.kz"}), 0);
    // a.txt is already in the archive. Adding does not replace it, so there are two entries of
    // that name, which is why extracting below needs -f.
    ASSERT_EQ(Run({"-a", "x.kz", "b.dem", "a.txt"}), 0) << err;
    packrat_directory d = Directory("x.kz");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[2].name, "a.txt");
    std::filesystem::create_directory("out");
    std::filesystem::current_path("out");
    ASSERT_EQ(Run({"-x", "-f", "../x.kz"}), 0) << err;
    EXPECT_EQ(ReadWholeFile("b.dem"), ReadWholeFile("../b.dem"));
}

TEST_F(PackratOps, SwitchErrorsRaiseTheEngineError) {
    host_initialized = 1;
    WriteFile("a.txt", "a");
    ASSERT_EQ(Run({"a.txt", "-o", "x.kz"}), 0);
    // In turn: nothing to add, two modes at once, an unknown switch, no arguments at all, -o
    // without a name, and -o together with listing.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"-a", "x.kz"}, {"-l", "-x", "x.kz"}, {"-q", "x.kz"}, {}, {"a.txt", "-o"}, {"-l", "x.kz", "-o", "y"}}) {
        EXPECT_EQ(Run(args), -2) << testing::PrintToString(args);
    }
    // -e turns any message into the engine error, without the leading ": ".
    EXPECT_EQ(Run({"-e", "-l", "nothing.kz"}), -2);
    EXPECT_NE(err.find("could not open nothing.kz"), std::string::npos);
}

TEST_F(PackratOps, DamageIsReportedAndUnsafeNamesRefused) {
    WriteFile("a.txt", std::string(3000, 'a') + "tail");
    ASSERT_EQ(Run({"a.txt", "-o", "x.kz"}), 0);
    std::string bytes = ReadWholeFile("x.kz");
    // Flips one bit in the third byte of the member's data, which starts at 12. The directory is
    // untouched, so the archive still opens and the damage shows only when the member is decoded.
    bytes[14] ^= 0x40;
    WriteFile("broken.kz", bytes);
    std::filesystem::create_directory("out");
    std::filesystem::current_path("out");
    // Extraction and checking each have to notice the damage, so both are run on the same archive.
    Run({"-x", "../broken.kz"});
    EXPECT_NE(err.find(": CRC checksum error! Archive is broken!"), std::string::npos) << err;
    Run({"-v", "../broken.kz"});
    EXPECT_NE(err.find(": CRC checksum error! Archive is broken!"), std::string::npos) << err;
    host_initialized = 1;
    EXPECT_EQ(Run({"-e", "-v", "../broken.kz"}), -2);  // the engine error, from inside the member
    EXPECT_NE(err.find("CRC checksum error! Archive is broken!"), std::string::npos) << err;
    std::filesystem::current_path("..");
    const std::string data = "evil";
    for (std::string name : {"../evil", "/tmp/pell-packrat-evil", "a/../../evil"}) {
        // Everything but the name is valid, including the checksum, so the name alone must be the
        // cause of the refusal.
        WriteFile("u.kz", HandArchive(2, data, {{12, 4, 4, uint16_t(name.size() + 1), 0, Crc(data), 8, name}}));
        // Extraction starts two folders down, so a name that did climb out would land in deep or
        // in the test's own folder, where the checks below would see it.
        std::filesystem::create_directories("deep/er");
        std::filesystem::current_path("deep/er");
        Run({"-x", "-f", "../../u.kz"});
        std::filesystem::current_path("../..");
        EXPECT_NE(err.find("unsafe name, not extracted"), std::string::npos) << name;
        EXPECT_FALSE(File_Exists("deep/evil")) << name;
        EXPECT_FALSE(File_Exists("evil")) << name;
        EXPECT_FALSE(File_Exists("/tmp/pell-packrat-evil")) << name;
    }
}

TEST_F(PackratOps, BadEntriesEndTheMember) {
    const std::string data = "0123456789";
    // The archive around each entry is well formed and has 10 data bytes. The second row gives a
    // stored member 5 bytes for a real size of 10, and the third announces one member but none
    // follows.
    const struct {
        const char *what;
        HandEntry entry;
        const char *text;
    } cases[] = {
        {"data past the directory", {12, 400, 10, 2, 0, 0, 8, "a"}, "is corrupt: bad directory entry"},
        {"stored size unlike the real one", {12, 5, 10, 2, 0, 0, 8, "a"}, "is corrupt: bad directory entry"},
        {"container without members", {12, 0, 76, 2, 1, 0, 3, "a"}, "is corrupt: bad directory entry"},
        {"unknown type", {12, 10, 10, 2, 0, 0, 9, "a"}, "a is unknown type of file: 9"},
        {"deflated member that is no stream", {12, 10, 10, 2, 0, 0, 0, "a"}, "CRC checksum error"},
        {"demo member that is no stream", {12, 10, 10, 2, 0, 0, 5, "a"}, "CRC checksum error"},
    };
    for (const auto &c : cases) {
        WriteFile("bad.kz", HandArchive(2, data, {c.entry}));
        Run({"-x", "-f", "bad.kz"});
        EXPECT_NE(err.find(c.text), std::string::npos) << c.what << ": " << err;
    }
}

TEST_F(PackratOps, Version1ArchiveDecodes) {
    // One zlib stream behind the header holds every member; offsets count within it from 12.
    const std::string a = "first member", b = "second, plain";
    std::string data = ZlibOf(a + b);
    // Member a has 12 characters, so it lies at 12 and b at 24. These are positions in the
    // inflated text counted as if the header came first, not positions in the file.
    WriteFile("old.kz", HandArchive(1, data, {{12, uint32_t(a.size()), uint32_t(a.size()), 2, 0, Crc(a), 0, "a"},
                                                   {uint32_t(12 + a.size()), uint32_t(b.size()), uint32_t(b.size()),
                                                    2, 0, Crc(b), 2, "b"}}));
    ASSERT_EQ(Run({"-x", "old.kz"}), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ReadWholeFile("a"), a);
    EXPECT_EQ(ReadWholeFile("b"), b);
    ASSERT_EQ(Run({"-v", "old.kz"}), 0);
    EXPECT_EQ(err, "");
}

TEST_F(PackratOps, Version1DemoMemberDecodes) {
    // The older coding by hand: a baseline and a long time delta, then update entries that stay
    // pending until a non-entity code, and an old player-state code with nothing changed.
    std::string coded = "3\n";
    // The first block sets the second angle to 1.0. The blocks after it have 0 as their angle
    // flags and keep that value, which is why every expected block below carries it.
    coded += std::string("\x02\0\0\x80\x3f", 5) + std::string("\x07\0\0\0\x40", 5) +
             std::string("\x16\x05\x20\x02\x10\0\x20\0\x30\0", 10) + std::string("\0", 1);
    // The update is not written when it is read but when the next code that is not for an entity
    // arrives, so in the rebuilt block it comes before the player's state.
    coded += std::string("\0\x80\x05\x06\x04\0\0\xf0\0", 9);
    coded += std::string("\0\x82\0", 3);
    coded += std::string("\0\x83\x05\0\0\0\0", 7);  // back to its baseline: no longer emitted
    const std::string update("\xc2\x05\x01\x14\x00", 5);
    const std::string player("\x0f\x00\x02\x01\x40\0\0\0\0\0\0\0\0\0\0", 15);
    DemoFile expected("3\n");
    expected.Raw(std::string("\x07\0\0\0\x40", 5) + std::string("\x16\x05\0\x02\0\0\0\x10\0\0\x20\0\0\x30\0\0", 16),
                 0, 1.0f, 0);
    expected.Raw(update + player, 0, 1.0f, 0);
    // The third coded block gives no new values, yet the same update is expected again: the entity
    // keeps its state from block to block until it is sent back to its baseline.
    expected.Raw(update, 0, 1.0f, 0);
    expected.Raw("", 0, 1.0f, 0);
    const std::string text = "plain first";
    const std::string demo = expected.str();
    WriteFile("old.kz", HandArchive(1, ZlibOf(text + coded),
                                    {{12, uint32_t(text.size()), uint32_t(text.size()), 2, 0, Crc(text), 0, "a"},
                                     {uint32_t(12 + text.size()), uint32_t(coded.size()), uint32_t(demo.size()), 6, 0,
                                      Crc(demo), 1, "d.dem"}}));
    ASSERT_EQ(Run({"-x", "old.kz"}), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ReadWholeFile("a"), text);
    // Compared as hex so that a difference in binary data can be read in the failure message.
    EXPECT_EQ(Hex(ReadWholeFile("d.dem")), Hex(demo));
}

TEST_F(PackratOps, ToolRunsFromOutside) {
    WriteFile("demo one.dem", SynthesizedDemo(6).str());
    std::string tool = PACKRAT_TOOL;
    // Runs the built program itself through a shell, with a blank in the file's name and a switch
    // behind it, so neither the order of arguments nor the name may get in the way.
    ProcessResult r = RunProcess({"/bin/sh", "-c", "'" + tool + "' 'demo one.dem' -9 -o x.kz && mkdir o && cd o && '" +
                                                       tool + "' -x ../x.kz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWholeFile("o/demo one.dem"), ReadWholeFile("demo one.dem"));
    // The same mistake that raises the engine error inside the process ends the separate program
    // with status 2.
    r = RunProcess({tool, "-a", "x.kz"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(PackratOps, PlaybackExtractsIntoTheTemporaryFolder) {
    std::string saved_temp = fs_temp_folder;
    std::filesystem::create_directories("temp");
    // Blanks and quotes in the folder's name would break any step that passed the path on as
    // unquoted text.
    std::filesystem::create_directories("game dir \"x\"");
    std::string temp = dir_.file("temp");
    String_Copy(fs_temp_folder, temp.c_str(), sizeof fs_temp_folder);
    // A demo left over from an earlier playback; the call has to clear it away.
    WriteFile("temp/stale.dem", "old");
    WriteFile("game dir \"x\"/my demo.dem", SynthesizedDemo(10).str());
    std::filesystem::current_path("game dir \"x\"");
    ASSERT_EQ(Run({"my demo.dem", "-o", "my demo.kz"}), 0);
    std::filesystem::current_path("..");
    std::string archive = dir_.file("game dir \"x\"/my demo.kz");
    char target[1024];
    testing::internal::CaptureStderr();
    bool ok = Packrat_ExtractDemoForPlayback(archive.c_str(), target, sizeof target);
    testing::internal::GetCapturedStderr();
    std::filesystem::current_path(dir_.path());
    // The folder setting is global and is put back before the first assertion, because a failed
    // ASSERT leaves the test at once.
    String_Copy(fs_temp_folder, saved_temp.c_str(), sizeof fs_temp_folder);
    ASSERT_TRUE(ok);
    // The demo keeps the archive's own name, blank included, with the ending changed to .dem.
    EXPECT_EQ(std::string(target), temp + "/my demo.dem");
    EXPECT_EQ(ReadWholeFile(target), ReadWholeFile("game dir \"x\"/my demo.dem"));
    EXPECT_FALSE(File_Exists("temp/stale.dem"));
}

TEST_F(PackratOps, CodingBeatsZlibAloneOnALongDemo) {
    std::string demo = SynthesizedDemo(600).str();
    WriteFile("long.dem", demo);
    ASSERT_EQ(Run({"long.dem", "-9", "-o", "long.kz"}), 0);
    packrat_directory d = Directory("long.kz");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].type, KZ_TYPE_DEMO_EXTRAS);
    // The yardstick is the same demo deflated at level 9 without any coding. The coding is worth
    // its cost only if the coded and deflated member is no larger than that.
    EXPECT_LE(d[0].stored_size, ZlibOf(demo, 9).size());
}

}  // namespace
