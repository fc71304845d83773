// Tests of the byte-order slots, the token parser, the comma-list test and the key-line lookup
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/parser.h"

namespace {

// Checks the parser helpers one by one, mostly with tables of cases whose loops use EXPECT, so one
// failing row does not hide the rest. The token functions share the global parse_token: a call
// overwrites it and returns the position from which the next call goes on. The byte-order test
// runs COM_InitByteOrder before it converts anything and expects a little-endian host.
TEST(ByteOrder, LittleEndianHostKeepsLittleAndSwapsBig) {
    COM_InitByteOrder();
    EXPECT_EQ(com_host_big_endian, 0);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    int32_t value;
    std::memcpy(&value, bytes, 4);
    EXPECT_EQ(COM_FromLittle32(value), 0x04030201);
    EXPECT_EQ(COM_FromBig32(value), 0x01020304);
    int16_t half;
    std::memcpy(&half, bytes, 2);
    EXPECT_EQ(COM_FromLittle16(half), 0x0201);
    EXPECT_EQ(COM_FromBig16(half), 0x0102);
    EXPECT_EQ(COM_Swap16(static_cast<int16_t>(0x80FF)), static_cast<int16_t>(0xFF80));
    // The input is negative, so a swap that shifts its top byte down without masking would spread
    // the sign and give 0xFFFFFF80.
    EXPECT_EQ(COM_Swap32(static_cast<int32_t>(0x800000FF)), static_cast<int32_t>(0xFF000080));

    const uint8_t big_one[4] = {0x3F, 0x80, 0, 0};  // 1.0 stored big-endian
    float f;
    // Loaded on this host the bytes read as 0x0000803F; swapped they are 0x3F800000, the bits of
    // 1.0f.
    std::memcpy(&f, big_one, 4);
    EXPECT_EQ(COM_FromBigFloat(f), 1.0f);
    EXPECT_EQ(COM_FromLittleFloat(2.5f), 2.5f);
}

// Copies parse_token before the next call overwrites it. The loop ends on a null position, not on
// an empty token, so an empty quoted token is still collected.
std::vector<std::string> Tokens(const char *text) {
    std::vector<std::string> tokens;
    for (const char *p = COM_TakeToken(text); p; p = COM_ScanToken(p))
        tokens.push_back(parse_token);
    return tokens;
}

using List = std::vector<std::string>;

TEST(TokenParser, Cases) {
    // Both long texts exceed the 1023 characters a token keeps. The surplus must be thrown away,
    // not returned as a second token: 1500 letters give 1023, then "next".
    std::string long_word(1500, 'w');
    std::string long_quoted = "\"" + std::string(2000, 'q') + "\" next";
    struct Case {
        const char *what;
        std::string text;
        List tokens;
    };
    // Literals such as "a\x80" "b\xff" are split because a hex escape swallows the hex digits
    // behind it, and b and c are hex digits.
    const Case cases[] = {
        {"entity braces and quoted keys", "{\"classname\" \"worldspawn\"}", {"{", "classname", "worldspawn", "}"}},
        {"colon inside a word", "a:b", {"a:b"}},
        {"colon alone", ":", {":"}},
        {"colon starting a word", ":a", {":", "a"}},
        {"special characters", "a{b}c(x)'y'", {"a", "{", "b", "}", "c", "(", "x", ")", "'", "y", "'"}},
        {"blanks and a line comment", "   // x", {}},
        {"line comment ends at the newline", "x // comment\ny", {"x", "y"}},
        {"block comment", "/* a\nb */ foo", {"foo"}},
        {"unclosed block comment", "x /* never closed", {"x"}},
        {"block comment search starts behind its opening", "/*/ x", {}},
        {"slashes inside a word", "foo/*x*/bar a//b", {"foo/*x*/bar", "a//b"}},
        {"a slash that opens no comment starts a word", "/slash", {"/slash"}},
        {"quote inside a word", "key\"quoted\"", {"key\"quoted\""}},
        {"quoted text keeps blanks and slashes", "\"a // b\" c", {"a // b", "c"}},
        {"empty quoted token", "\"\" x", {"", "x"}},
        {"quoted token ends at its closing quote", "\"ab\"cd", {"ab", "cd"}},
        {"unterminated quote", "x \"runs to the end", {"x", "runs to the end"}},
        {"bytes from 0x80 up are white space", "a\x80" "b\xff" "c", {"a", "b", "c"}},
        {"control characters are white space", "a\tb\rc\x01" "d", {"a", "b", "c", "d"}},
        {"over-long word is cut", long_word + " next", {std::string(1023, 'w'), "next"}},
        {"over-long quoted token is cut", long_quoted, {std::string(1023, 'q'), "next"}},
        {"empty text", "", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokens(c.text.c_str()), c.tokens) << c.what;

    // A stale token is planted to show that a null text clears it.
    std::strcpy(parse_token, "old");
    EXPECT_EQ(COM_TakeToken(nullptr), nullptr);
    EXPECT_STREQ(parse_token, "");
    const char *text = "one two";
    EXPECT_EQ(COM_ScanToken(text), text + 3) << "the position just after the token";
}

TEST(CommaList, Cases) {
    struct Case {
        const char *list;
        const char *word;
        int result;
    };
    // A word counts only when it fills a whole entry. A partial hit must not end the search: in
    // "glgl,gl" the match comes from the second entry.
    const Case cases[] = {
        {"sw,gl", "gl", 1}, {"sw,glx", "gl", 0}, {"gl,sw", "gl", 1}, {"gl", "gl", 1},
        {"xgl,gl", "gl", 1}, {"agl,glb", "gl", 0}, {"glgl,gl", "gl", 1}, {"sw,gl", "w,g", 0},
        {nullptr, "gl", 0}, {"sw", "", 0}, {"sw", nullptr, 0}, {"", "gl", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(COM_CommaListContains(c.list, c.word), c.result)
            << (c.list ? c.list : "(null)") << " / " << (c.word ? c.word : "(null)");
}

TEST(KeyLineValue, Cases) {
    struct Case {
        const char *text;
        // Must not exceed 64, the size of the buffer the loop passes.
        size_t out_size;
        int result;
        const char *value;
        float number;
    };
    // The number is read from the full text even when the copy is cut: with an out_size of 3,
    // 12345 leaves "12" and the terminator in out but still yields 12345. A key followed only by
    // blanks fails instead of taking its value from the next line.
    const Case cases[] = {
        {"first\nvid_width \"640\"\n", 64, 1, "640", 640},
        {"vid_width 640\n", 64, 0, "", 0},  // on the first line it is never found
        {"a vid_width 5\nb\nvid_width 7", 64, 1, "7", 7},
        {"a\nvid_width2 5", 64, 1, "2", 2},  // the key matches as a prefix
        {"a\nvid_width\n", 64, 0, "", 0},
        {"a\nvid_width   \nx 1", 64, 0, "", 0},
        {"a\nvid_width \"\"\n", 64, 0, "", 0},
        {"a\r\nvid_width 1.5\r\n", 64, 1, "1.5", 1.5f},
        {"a\nvid_width \"hello world\"", 64, 1, "hello", 0},
        {"a\nvid_width 12345", 3, 1, "12", 12345},
        {"a\nother 1", 64, 0, "", 0},
    };
    for (const Case &c : cases) {
        // Fresh for each row, so a failed lookup cannot show the previous row's result.
        char out[64] = "";
        float number = 0;
        EXPECT_EQ(COM_KeyLineValue(&number, c.text, "vid_width", out, c.out_size), c.result) << c.text;
        EXPECT_STREQ(out, c.value) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
    }
}

}  // namespace
