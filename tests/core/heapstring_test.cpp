// Tests of the heap strings, the escapes and the field iterator
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/heapstring.h"
#include "core/textrules.h"

namespace {

// The string functions under test hand back blocks that must be released with free(), so a plain
// unique_ptr, which calls delete, would not do. HeapText pairs each result with this deleter, and
// a block is freed even when an ASSERT leaves the test early.
struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// String_FormatNew takes a va_list, so this wrapper turns ordinary arguments into one.
PELL_PRINTF(3, 4) char *FormatNew(size_t *length, size_t *size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = String_FormatNew(length, size, format, args);
    va_end(args);
    return text;
}

// The first argument, 1, asks for a dry run: length and size are written but no block is made, so
// the result is null.
PELL_PRINTF(3, 4) char *Measure(size_t *length, size_t *size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = String_FormatAllocV(1, length, size, format, args);
    va_end(args);
    return text;
}

TEST(HeapStrings, FormatSizesAreMultiplesOfSixteenAboveTheLength) {
    // The size is the length rounded down to a multiple of 16, plus 16. That leaves room for the
    // terminator: 15 characters fit in 16 bytes, while 16 need 32.
    struct Case {
        size_t length, size;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}};
    for (const Case &c : cases) {
        std::string text(c.length, 'k');
        // 99 matches no case, so an output left unwritten fails the checks below.
        size_t length = 99, size = 99;
        HeapText block(FormatNew(&length, &size, "%s", text.c_str()));
        ASSERT_TRUE(block);
        EXPECT_EQ(block.get(), text);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(size, c.size);
        // Starts at the terminator and covers the unused tail up to the reported size.
        for (size_t i = c.length; i < c.size; i++)
            ASSERT_EQ(block.get()[i], 0) << "zero-filled";
        // Cleared so that the values checked next come from Measure and not from the call above.
        length = size = 0;
        EXPECT_EQ(Measure(&length, &size, "%s", text.c_str()), nullptr);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(size, c.size);
    }
    size_t length = 0;
    HeapText n(String_NewFormatLength(&length, "%d-%s", 42, "x"));
    EXPECT_STREQ(n.get(), "42-x");
    EXPECT_EQ(length, 4u);
}

TEST(HeapStrings, StringVariables) {
    // A null variable counts as empty text, so the first append creates the block.
    char *text = nullptr;
    EXPECT_EQ(String_AppendFormat(&text, "%s", "map"), 16u);
    EXPECT_STREQ(text, "map");
    String_AppendFormat(&text, " %d", 7);
    String_PrependFormat(&text, "%s", "> ");
    EXPECT_STREQ(text, "> map 7");
    // Two copies of the 7-character text make 14 characters, which with the terminator still fit
    // in 16 bytes.
    EXPECT_EQ(String_SetFormat(&text, "%s%s", text, text), 16u);  // the old text may be an argument
    EXPECT_STREQ(text, "> map 7> map 7");

    EXPECT_EQ(String_HeapReplaceAll(&text, "map", "level"), 2);
    EXPECT_STREQ(text, "> level 7> level 7");
    char *kept = text;
    EXPECT_EQ(String_HeapReplaceAll(&text, "zz", "y"), 0);
    EXPECT_EQ(text, kept);  // nothing replaced: the variable keeps its block
    // Removes two characters from index 0, the leading "> ".
    String_HeapDeleteAt(&text, 0, 2);
    EXPECT_STREQ(text, "level 7> level 7");

    // The variable takes over the strdup block, so the test does not free it.
    String_AppendOwned(&text, strdup("!"));
    EXPECT_STREQ(text, "level 7> level 7!");
    String_FreeAndClear(&text);
    EXPECT_EQ(text, nullptr);
    // A second call on the now null variable must be harmless.
    String_FreeAndClear(&text);
    String_AppendOwned(&text, strdup("own"));
    EXPECT_STREQ(text, "own");
    Core_ReplacePointer(&text, strdup("new"));
    EXPECT_STREQ(text, "new");
    std::free(text);
}

TEST(HeapStrings, ReplaceNew) {
    size_t length = 0, size = 0;
    int count = -1;
    // Here the size is exactly the length plus one, without the rounding to 16 that the format
    // functions do: three matches of three characters give 9 and 10.
    HeapText grown(String_ReplaceNew("aaa", "a", "xyz", &length, &size, &count));
    EXPECT_STREQ(grown.get(), "xyzxyzxyz");
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(count, 3);

    // An empty search text matches nothing, yet the caller still gets a new block to free, and
    // count is reset from 3 to 0.
    HeapText copy(String_ReplaceNew("abc", "", "x", &length, &size, &count));
    EXPECT_STREQ(copy.get(), "abc");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(size, 4u);

    HeapText shrunk(String_ReplaceNew("a--b--c", "--", "", &length, &size, &count));
    EXPECT_STREQ(shrunk.get(), "abc");
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(count, 2);
    // Replaced text is not searched again: "aaaa" holds two separate matches and becomes "aa", not
    // "a".
    HeapText simple(String_ReplaceNewSimple("aaaa", "aa", "a"));
    EXPECT_STREQ(simple.get(), "aa");
}

TEST(HeapStrings, RangesJoinsAndLists) {
    const char text[] = "abcdef";
    // The end pointer is inclusive, so equal pointers give one character; an end before the start
    // gives null.
    HeapText one(String_DupRange(text + 2, text + 2));
    EXPECT_STREQ(one.get(), "c");
    HeapText range(String_DupRange(text + 1, text + 3));
    EXPECT_STREQ(range.get(), "bcd");
    EXPECT_EQ(String_DupRange(text + 3, text + 1), nullptr);

    HeapText joined(String_Join(", ", "a", "b", "c", nullptr));
    EXPECT_STREQ(joined.get(), "a, b, c");
    HeapText direct(String_Join(nullptr, "a", "b", nullptr));
    EXPECT_STREQ(direct.get(), "ab");
    // Equal arguments must still get a separator between them, even if both literals share one
    // address.
    HeapText repeated(String_Join("+", "a", "a", nullptr));
    EXPECT_STREQ(repeated.get(), "a+a");
    // With no strings before the closing null the result is an empty block, not null.
    HeapText empty(String_Concat(nullptr, nullptr));
    EXPECT_STREQ(empty.get(), "");
    HeapText concat(String_Concat("x", "y", "z", nullptr));
    EXPECT_STREQ(concat.get(), "xyz");

    // Positions count from 1; position 0 and positions past the list give null.
    EXPECT_STREQ(String_NthArg(2, "a", "b", "c", nullptr), "b");
    EXPECT_EQ(String_NthArg(4, "a", "b", "c", nullptr), nullptr);
    EXPECT_EQ(String_NthArg(1, nullptr, nullptr), nullptr);
    EXPECT_EQ(String_NthArg(0, "a", nullptr), nullptr);

    Text_Fields *fields = Text_SplitFields("a|b|c", "|");
    HeapText fjoined(Text_JoinFields(fields, "/"));
    EXPECT_STREQ(fjoined.get(), "a/b/c");
    Text_FreeFields(fields);
    Text_Table *table = Text_ParseTable("1,2\n3,4", ",", "\n");
    HeapText tjoined(Text_JoinTable(table, ";", "|"));
    EXPECT_STREQ(tjoined.get(), "1;2|3;4");
    Text_FreeTable(table);
    // A table without rows joins to null rather than to an empty string.
    Text_Table none{};
    EXPECT_EQ(Text_JoinTable(&none, ",", "\n"), nullptr);

    const char *names[] = {"b", "C", "a"};
    std::qsort(names, 3, sizeof(names[0]), Compare_StringsCaseless);
    EXPECT_EQ(std::vector<std::string>(names, names + 3), (std::vector<std::string>{"a", "b", "C"}));
    // This order does respect case: "C" has a lower character code than "a" and so comes last.
    std::qsort(names, 3, sizeof(names[0]), Compare_StringsDescending);
    EXPECT_EQ(std::vector<std::string>(names, names + 3), (std::vector<std::string>{"b", "a", "C"}));
}

TEST(HeapStrings, SanitizeLine) {
    // Carriage return, line feed and backspace cut the text off, while tab and byte 0x90 become
    // spaces. The second literal is split because the hex escape would otherwise take in the "c".
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"paste\rrest", "paste"}, {"a\tb\x90" "c\nd", "a b c"}, {"x\by", "x"}, {"", ""},
    };
    for (const Case &c : cases) {
        // A copy is needed because the function takes a writable buffer.
        std::string buf = c.text;
        EXPECT_STREQ(String_SanitizeLine(buf.data()), c.want);
    }
}

// Each call fills the buffer and returns where the next one resumes. Null means no field was read,
// so the loop stops without storing the buffer.
std::vector<std::string> Fields(const char *text, const char *delimiter, size_t field_size = 64) {
    std::vector<std::string> out;
    std::vector<char> field(field_size);
    for (const char *p = text; (p = String_NextField(p, delimiter, field.data(), field_size));)
        out.emplace_back(field.data());
    return out;
}

TEST(FieldIterator, Lists) {
    using V = std::vector<std::string>;
    // Nothing after the last delimiter means no further field, but a lone space there yields an
    // empty one. A field size of 4 keeps three characters and skips the rest, so "first" gives
    // "fir" and the next field is "sec". Word delimiters match in any case, and an empty delimiter
    // never splits.
    struct Case {
        const char *text, *delimiter;
        size_t field_size;
        V want;
    } cases[] = {
        {"alpha, beta", ",", 64, {"alpha", "beta"}},
        {"alpha,", ",", 64, {"alpha"}},
        {"alpha, ", ",", 64, {"alpha", ""}},
        {"", ",", 64, {}},
        {"   ", ",", 64, {""}},
        {" a \t;b ", ";", 64, {"a", "b"}},
        {"first;second", ";", 4, {"fir", "sec"}},
        {"x and y And z AND w", "and", 64, {"x", "y", "z", "w"}},
        {"a,,b", ",", 64, {"a", "", "b"}},
        {"abc", "", 64, {"abc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.delimiter);
        EXPECT_EQ(Fields(c.text, c.delimiter, c.field_size), c.want);
    }
    // Filled beforehand to show that a null text also clears the buffer.
    char field[8] = "junk";
    EXPECT_EQ(String_NextField(nullptr, ",", field, sizeof(field)), nullptr);
    EXPECT_STREQ(field, "");
}

TEST(Escapes, Examples) {
    HeapText tab(String_Escape("a\t\xE9\"'?\\"));
    EXPECT_STREQ(tab.get(), "a\\t\\xe9\\\"\\'\\?\\\\");
    EXPECT_EQ(String_Escape(""), nullptr);

    // Errors are written into the result and parsing goes on. The number is the code of the
    // offending character: 52 is "4", 113 is "q" and 0 is the end of the text. A bad hex escape
    // leaves its characters in the output, while an unknown letter is consumed.
    struct Case {
        const char *text, *want;
        int error;
    } cases[] = {
        {"end\\", "end<<incomplete escape>>", 1},
        {"\\x4g", "<<invalid or unsupported 0 escape 52>>4g", 1},
        {"\\x", "<<invalid or unsupported 0 escape 0>>", 1},
        {"\\q!", "<<invalid or unsupported escape 113>>!", 1},
        {"\\x41\\x6A\\x00z", "Ajz", 0},
        {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v", 0},
        {"plain", "plain", 0},
    };
    for (const Case &c : cases) {
        // Set to -1 because success must write 0, not just leave the variable alone.
        int error = -1;
        HeapText got(String_Unescape(c.text, &error));
        EXPECT_STREQ(got.get(), c.want) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    int error = -1;
    EXPECT_EQ(String_Unescape("", &error), nullptr);
    EXPECT_EQ(error, 0);
}

TEST(Escapes, EveryByteRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; b++) {
        char one[2] = {static_cast<char>(b), 0};
        HeapText escaped(String_Escape(one));
        ASSERT_TRUE(escaped);
        for (const char *p = escaped.get(); *p; p++)
            ASSERT_TRUE(*p >= 32 && *p <= 126) << "escaped text is printable ASCII, byte " << b;
        int error = -1;
        HeapText back(String_Unescape(escaped.get(), &error));
        ASSERT_STREQ(back.get(), one) << "byte " << b;
        EXPECT_EQ(error, 0);
        all += one;
    }
    // All 255 bytes in one text check that each escape ends where its neighbour begins.
    HeapText escaped(String_Escape(all.c_str()));
    HeapText back(String_Unescape(escaped.get(), nullptr));
    EXPECT_EQ(std::string(back.get()), all);
    // A text cannot hold byte 0; its escape stands for nothing.
    HeapText zero(String_Unescape("\\x00", nullptr));
    // The result is an empty block, unlike the null returned for an empty input.
    EXPECT_STREQ(zero.get(), "");
}

}  // namespace
