// Tests of base64 text against the system's base64 tool
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "core/base64.h"
#include "tests/support/support.h"

namespace {

// Round-trips byte strings through the base64 encoder and decoder and judges the encoder by the
// system's base64 command. Encode and Decode wrap the C calls: each takes the heap block and the
// reported length, checks the result, copies the bytes into a std::string and frees the block. The
// tests then compare plain strings, first on fixed texts, then on malformed input, then on random
// data of many lengths.
std::string Encode(const std::string &data) {
    // 99 is not a multiple of 4, so no padded text can have that length and a call that leaves it
    // unset fails the check below.
    size_t length = 99;
    char *text = base64_encode_a(data.data(), data.size(), &length);
    std::string result(text);
    EXPECT_EQ(length, result.size());
    std::free(text);
    return result;
}

std::string Decode(const std::string &text) {
    size_t length = 99;
    unsigned char *bytes = base64_decode_a(text.c_str(), &length);
    // The explicit length keeps zero bytes inside the data, which a C string would end at.
    std::string result(reinterpret_cast<char *>(bytes), length);
    EXPECT_EQ(bytes[length], 0) << "not terminated";
    std::free(bytes);
    return result;
}

TEST(Base64, KnownTexts) {
    struct Case {
        const char *data, *text;
    };
    const Case cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}};
    for (const Case &c : cases) {
        EXPECT_EQ(Encode(c.data), c.text);
        EXPECT_EQ(Decode(c.text), c.data);
    }
}

TEST(Base64, DecodingStopsOutsideTheAlphabet) {
    struct Case {
        const char *text;
        std::string want;
    };
    const Case cases[] = {
        {"YW\nJj", "a"},     // a line break is not skipped
        {"YWJj YWJj", "abc"},
        {"YWJjZ", "abc"},    // a single left-over character gives nothing
        {"YWJjZA", "abcd"},  // padding is optional
        {"YWJjZA==YWJj", "abcd"},
        {"=YWJj", ""},
        {"-_", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Decode(c.text), c.want) << c.text;
    // YW carries 12 bits, enough for the one byte "a"; the byte 0x80 then ends the text.
    EXPECT_EQ(Decode(std::string("YW\x80Jj")), "a");
    size_t length = 5;
    unsigned char *bytes = base64_decode_a(nullptr, &length);
    EXPECT_EQ(length, 0u);
    std::free(bytes);
}

TEST(Base64, MatchesTheSystemToolOnRandomData) {
    // The fixed seed makes a failure repeat with the same bytes.
    std::mt19937 random(1234);
    TempDir dir;
    for (size_t length : {1, 2, 3, 4, 5, 6, 7, 31, 32, 33, 255, 256, 257, 4096, 10001}) {
        std::string data(length, 0);
        for (char &c : data)
            c = static_cast<char>(random());
        WriteWholeFile(dir.file("data"), data);
        ProcessResult tool = RunProcess({"/usr/bin/base64", "-w0", dir.file("data")});
        ASSERT_EQ(tool.status, 0) << tool.err;
        std::string text = Encode(data);
        EXPECT_EQ(text, tool.out) << "length " << length;
        EXPECT_EQ(Decode(text), data) << "length " << length;
    }
}

}  // namespace
