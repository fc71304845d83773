// Tests of the bounded strings, the temporary format ring and the string library
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "core/strings.h"

#ifdef PELL_HAVE_LIBBSD
#include <bsd/string.h>
#endif

namespace {

// Runs the bounded string functions on small marked buffers and checks the bytes around the result
// as well as the text. The copy, append and format tests build the expected buffer with snprintf,
// and where PELL_HAVE_LIBBSD is defined also compare with strlcpy and strlcat. Both sides start
// from equal Arenas, so a wrong terminator or a write past the size shows up as a difference. The
// library tests are mainly tables of inputs and expected results, with a trace or message that
// names the failing row. Split adapts the argument splitter so that its output can be compared as
// a vector.
constexpr size_t kArena = 40;  // every case writes into this many bytes filled with '#'

struct Arena {
    // Holds no terminator until something writes one, so a function that forgets its 0 leaves '#'
    // bytes after the text and the comparison fails.
    char bytes[kArena];
    Arena() { std::memset(bytes, '#', sizeof(bytes)); }
    // Fills first and then copies the text with its terminator, so the bytes after it stay '#'.
    // The text may have at most 39 characters.
    explicit Arena(const char *start) : Arena() { std::memcpy(bytes, start, std::strlen(start) + 1); }
    // Takes the length from the array, not from a terminator, so zero bytes and the marks behind
    // them are part of the comparison.
    std::string Whole() const { return std::string(bytes, sizeof(bytes)); }
};

// For length 4 this gives 0, 1, 2, 16, 4, 5, 6 and 3. Repeated sizes do no harm, but length + 2
// must stay within kArena, because the callers pass these sizes on as the room in an Arena.
std::vector<size_t> SizesAround(size_t length) {
    // 0 and 1, one short, the exact fit (length + 1) and one past it
    std::vector<size_t> sizes = {0, 1, 2, 16};
    for (size_t s : {length, length + 1, length + 2})
        sizes.push_back(s);
    // An unsigned 0 minus 1 would wrap to the largest size_t and claim far more room than the
    // Arena has.
    if (length)
        sizes.push_back(length - 1);
    return sizes;
}

// The result is the full source length whatever the size, so a caller detects a cut by result >=
// size. "abcd" with size 4 stores "abc" and a 0 and returns 4; size 0 writes nothing and still
// returns 4.
TEST(BoundedStrings, CopyFollowsStrlcpy) {
    for (const char *src : {"", "a", "abcd", "abcdefghijklmnopqrstuvwxyz"}) {
        size_t length = std::strlen(src);
        for (size_t size : SizesAround(length)) {
            SCOPED_TRACE(std::string(src) + " size " + std::to_string(size));
            // Fresh Arenas for each size, so bytes left by a larger size cannot hide a missing
            // write.
            Arena got, want;
            EXPECT_EQ(String_Copy(got.bytes, src, size), length);
            std::snprintf(want.bytes, size, "%s", src);
            EXPECT_EQ(got.Whole(), want.Whole());
#ifdef PELL_HAVE_LIBBSD
            Arena bsd;
            EXPECT_EQ(strlcpy(bsd.bytes, src, size), length);
            EXPECT_EQ(got.Whole(), bsd.Whole());
#endif
        }
    }
}

TEST(BoundedStrings, AppendFollowsStrlcat) {
    for (const char *dst : {"", "xy", "0123456789"}) {
        for (const char *src : {"", "a", "abcdef"}) {
            size_t dl = std::strlen(dst), sl = std::strlen(src);
            std::vector<size_t> sizes = SizesAround(dl + sl);
            // These reach the branch below where the existing text already fills the size: with
            // "xy", size 2 sees no terminator and size 3 sees it in the last byte.
            for (size_t s : {dl, dl + 1})  // no terminator within size; room for nothing
                sizes.push_back(s);
            for (size_t size : sizes) {
                SCOPED_TRACE(std::string(dst) + "+" + src + " size " + std::to_string(size));
                Arena got(dst), want(dst);
                size_t result = String_Append(got.bytes, src, size);
                // Here the append must leave the buffer alone and count the size in place of the
                // text length: "xy" plus "a" with size 2 returns 3. The expected Arena is
                // therefore not touched.
                if (size <= dl) {
                    EXPECT_EQ(result, size + sl);
                } else {
                    EXPECT_EQ(result, dl + sl);
                    // size - dl is at least 1 in this branch, so the subtraction cannot wrap. "xy"
                    // plus "abcdef" with size 7 leaves 5 bytes, giving "xyabcd" and a result of 8.
                    std::snprintf(want.bytes + dl, size - dl, "%s", src);
                }
                EXPECT_EQ(got.Whole(), want.Whole());
#ifdef PELL_HAVE_LIBBSD
                Arena bsd(dst);
                EXPECT_EQ(strlcat(bsd.bytes, src, size), result);
                EXPECT_EQ(got.Whole(), bsd.Whole());
#endif
            }
        }
    }
}

// Like snprintf, the formatter returns the length the whole text would have had, here 30 at every
// size, including 0, where nothing is written.
TEST(BoundedStrings, FormatFollowsSnprintf) {
    const std::string thirty(30, 'z');
    for (size_t size : SizesAround(30)) {
        SCOPED_TRACE(size);
        Arena got, want;
        EXPECT_EQ(String_Format(got.bytes, size, "%s", thirty.c_str()), 30);
        std::snprintf(want.bytes, size, "%s", thirty.c_str());
        EXPECT_EQ(got.Whole(), want.Whole());
    }
    char buf[16];
    EXPECT_EQ(String_Format(buf, sizeof(buf), "%s", thirty.c_str()), 30);
    EXPECT_EQ(std::string(buf), std::string(15, 'z'));
}

// A failed conversion returns the size itself, so the usual check for a cut, result >= size,
// catches failures too and callers need no separate test for a negative value.
TEST(BoundedStrings, FormatErrorGivesSizeAndTerminates) {
    Arena got;
    // A wide character outside the C locale cannot be converted: the formatter fails.
    EXPECT_EQ(String_Format(got.bytes, 8, "ab%lc", static_cast<wint_t>(0x4e2d)), 8);
    // Only the last byte inside the size and the first one outside it are checked; how much of
    // "ab" was stored before the failure is left open.
    EXPECT_EQ(got.bytes[7], 0);
    EXPECT_EQ(got.bytes[8], '#');
}

// A result stays valid for the next 31 calls; the one after that overwrites it. Code that keeps
// the text longer has to copy it.
TEST(BoundedStrings, TempRingHoldsThirtyTwoResults) {
    std::vector<char *> held;
    for (int i = 0; i < 32; i++)
        held.push_back(String_FormatTemp("n%d", i));
    // The comparison waits until all 32 calls are done, so two calls sharing a buffer would show
    // up as a wrong earlier text.
    for (int i = 0; i < 32; i++)
        EXPECT_STREQ(held[i], (std::string(1, 'n') += std::to_string(i)).c_str());
    // The argument is itself a ring result. It sits in the 6th buffer while the output goes to the
    // 1st, so source and target do not overlap.
    char *again = String_FormatTemp("%s!", held[5]);  // the 33rd call reuses the 1st buffer
    EXPECT_EQ(again, held[0]);
    EXPECT_STREQ(again, "n5!");

    // Each temporary result is cut to 1023 characters plus the terminator.
    std::string long_text(2000, 'q');
    EXPECT_EQ(std::string(String_FormatTemp("%s", long_text.c_str())), std::string(1023, 'q'));
}

// An empty needle matches at offset 0, even in an empty text. Case folding leaves high bytes
// alone: \xE9 is found at offset 2 and not at the \xC9 at offset 0. In "aaB" the search for "AB"
// has to start again at the second letter after failing at the first.
TEST(StringLibrary, CaselessSearchAndBoundedLength) {
    struct Case {
        const char *haystack, *needle;
        int offset;  // -1 for no match
    } cases[] = {
        {"abc", "", 0},       {"", "", 0},           {"", "a", -1},    {"Maps/E1M1.BSP", "e1m1", 5},
        {"aaB", "AB", 1},     {"abc", "abcd", -1},   {"xyz", "Z", 2},  {"\xC9t\xE9", "\xE9", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.haystack) + " / " + c.needle);
        const char *hit = String_FindCaseless(c.haystack, c.needle);
        EXPECT_EQ(hit ? hit - c.haystack : -1, c.offset);
    }
    // Has no 0 at all, so the length call further down must stop at its limit of 3 and not look
    // for a terminator.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(strnlen("abc", 2), 2u);
    EXPECT_EQ(strnlen("abc", 9), 3u);
    EXPECT_EQ(strnlen(unterminated, 3), 3u);
    EXPECT_EQ(strnlen("", 0), 0u);
}

// Arguments are joined with single spaces, and a null entry ends the joining early: "c" after the
// null does not appear, although the count is 3.
TEST(StringLibrary, JoinArgs) {
    const char *words[] = {"a", nullptr, "c"};
    const char *three[] = {"map", "e1m1", "x"};
    char buf[16] = "junk";
    String_JoinArgs(buf, 3, words, sizeof(buf));
    EXPECT_STREQ(buf, "a");
    // A count of 0 still stores the empty text, replacing the "a" of the call before.
    String_JoinArgs(buf, 0, three, sizeof(buf));
    EXPECT_STREQ(buf, "");
    String_JoinArgs(buf, 3, three, sizeof(buf));
    EXPECT_STREQ(buf, "map e1m1 x");
    // Size 7 leaves room for 6 characters, so the cut can fall inside an argument.
    String_JoinArgs(buf, 3, three, 7);
    EXPECT_STREQ(buf, "map e1");
}

// The line is taken by value because the splitter gets a writable pointer to it. max counts all
// slots, including the first ones that are already in use, and the returned vector holds only the
// arguments added after those.
std::vector<std::string> Split(std::string line, int max = 64, int first = 0) {
    std::vector<char *> argv(max + 1, nullptr);
    char empty[1] = "";
    // Goes in as the index of the first free slot and comes back as the total, so the loop over
    // the results starts at first.
    int argc = first;
    for (int i = 0; i < first; i++)
        argv[i] = empty;
    line.push_back(0);
    String_SplitArgs(line.data(), &argc, argv.data(), max);
    std::vector<std::string> out;
    // Copies the arguments into strings before the line and the pointer array go out of scope.
    for (int i = first; i < argc; i++)
        out.emplace_back(argv[i]);
    return out;
}

// A quote opens a quoted argument only at the start of a word; inside one it is an ordinary
// character, so a"b" stays whole. The closing quote ends the argument even with no blank after it,
// and a missing one lets the argument run to the end of the line. Empty quotes give an empty
// argument.
TEST(StringLibrary, SplitArgs) {
    using V = std::vector<std::string>;
    // Control characters, blanks and bytes from 0x7f up separate words. A '~' is dropped in front
    // of a word but kept inside one, so "~skip a~b" gives "skip" and "a~b".
    struct Case {
        const char *line;
        V want;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"map \"e1m1 start\" x", {"map", "e1m1 start", "x"}},
        {"map \"e1m1 start", {"map", "e1m1 start"}},
        {"a\"b\"", {"a\"b\""}},
        {"\"b\"a", {"b", "a"}},
        {"\"\"", {""}},
        {"~skip a~b", {"skip", "a~b"}},
        {"a\x7f" "b\x80" "c\xff" "d", {"a", "b", "c", "d"}},
        {"}x {y", {"}x", "{y"}},
        {"-game  mod\n+map start", {"-game", "mod", "+map", "start"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Split(c.line), c.want);
    }
}

TEST(StringLibrary, SplitArgsStopsAtMax) {
    std::string line;
    // Makes 60 words, w0 to w59, more than the 50 slots allowed below.
    for (int i = 0; i < 60; i++)
        (line += 'w') += std::to_string(i) += ' ';
    std::vector<std::string> got = Split(line, 50, 1);  // start-up: slot 0 is the empty text
    // With slot 0 taken, slots 1 to 49 receive w0 to w48 and the remaining words are dropped.
    ASSERT_EQ(got.size(), 49u);
    EXPECT_EQ(got.back(), "w48");
    EXPECT_EQ(Split("a b c", 2), (std::vector<std::string>{"a", "b"}));
}

// The record keeps its own text and argument pointers. Quotes group words here as in the splitter,
// and the program name is counted as argument 0.
TEST(StringLibrary, ParseArgLine) {
    Core_ArgLine record{};
    Core_ParseArgLine(&record, "prog \"two words\" three");
    ASSERT_EQ(record.argc, 3);
    EXPECT_STREQ(record.argv[0], "prog");
    EXPECT_STREQ(record.argv[1], "two words");
    EXPECT_STREQ(record.argv[2], "three");

    // The source is the record's own text buffer, so parsing must cope with source and destination
    // being the same memory.
    Core_ArgLine own{};
    String_Copy(own.text, "self a b", sizeof(own.text));
    Core_ParseArgLine(&own, own.text);
    EXPECT_EQ(own.argc, 3);

    // 70 one-letter words take only 140 characters, so it is the limit of 64 arguments that cuts
    // here and not the text length.
    std::string many;
    for (int i = 0; i < 70; i++)
        many += "x ";
    Core_ArgLine full{};
    Core_ParseArgLine(&full, many.c_str());
    EXPECT_EQ(full.argc, 64);
    // The opposite limit: a single word longer than the text buffer is cut to 1023 characters and
    // still counts as one argument.
    std::string long_word(2000, 'y');
    Core_ArgLine cut{};
    Core_ParseArgLine(&cut, long_word.c_str());
    ASSERT_EQ(cut.argc, 1);
    EXPECT_EQ(std::strlen(cut.argv[0]), 1023u);
}

// size is the room the function is told about, terminator included. It may be smaller than the
// text, as in the row with size 1, where only the terminator fits.
struct ReplaceCase {
    const char *text;
    size_t size;
    const char *find, *replacement, *want;
};

TEST(StringLibrary, ReplaceAllBothForms) {
    // Matches are taken from left to right without overlap, so "aaaa" holds "aa" twice. A result
    // that is too long is cut at size - 1 even inside a replacement: four "xyz" need 12
    // characters, size 8 keeps 7 and gives "xyzxyzx". An empty search text changes nothing.
    const ReplaceCase cases[] = {
        {"aaaa", 16, "aa", "b", "bb"},
        {"aaaa", 8, "a", "xyz", "xyzxyzx"},
        {"aaa", 10, "a", "xyz", "xyzxyzxyz"},  // exact fit
        {"aaa", 9, "a", "xyz", "xyzxyzxy"},    // one short
        {"abcabc", 16, "bc", "", "aa"},
        {"aa", 16, "a", "aa", "aaaa"},  // inserted text is not searched again
        {"hello", 16, "", "x", "hello"},
        {"hello", 16, "zz", "x", "hello"},
        {"a.b.c", 16, ".", "/", "a/b/c"},
        {"ab", 1, "a", "xyz", ""},
    };
    // Both functions must share one signature to stand in this list, and each row must give the
    // same result through either.
    for (auto replace : {String_ReplaceAll, String_ReplaceAllInPlace}) {
        for (const ReplaceCase &c : cases) {
            SCOPED_TRACE(std::string(c.text) + " " + c.find + "->" + c.replacement);
            Arena buf(c.text), before(c.text);
            EXPECT_EQ(replace(buf.bytes, c.size, c.find, c.replacement), buf.bytes);
            EXPECT_STREQ(buf.bytes, c.want);
            // Compared with an untouched copy and not with '#', because with "ab" and size 1 the
            // bytes past the size still hold the old "b" and its terminator.
            EXPECT_EQ(buf.Whole().substr(c.size), before.Whole().substr(c.size));  // nothing past size
        }
    }
    // A null search text is accepted and leaves the buffer as it was.
    char untouched[8] = "abc";
    String_ReplaceAll(untouched, sizeof(untouched), nullptr, "x");
    EXPECT_STREQ(untouched, "abc");
}

// The pairs run in table order, each on the result of the one before: "abc" becomes "bbbc", the
// empty search is skipped, then "cccc". The first null search ends the table, so the last pair is
// not applied.
TEST(StringLibrary, ReplaceTable) {
    const String_ReplacePair pairs[] = {{"a", "bb"}, {"", "zz"}, {"b", "c"}, {nullptr, nullptr}, {"c", "d"}};
    char buf[16] = "abc";
    EXPECT_STREQ(String_ReplaceTable(buf, sizeof(buf), pairs), "cccc");
}

// Insertion returns the number of characters that went in. It keeps the existing text and shortens
// the inserted one: "ab" with size 4 has room for a single character, so "xyz" at 2 gives "abx"
// and 1. A position equal to the length appends; a larger one inserts nothing.
TEST(StringLibrary, InsertAndDelete) {
    struct Case {
        const char *text;
        size_t size, pos;
        const char *insert;
        int inserted;
        const char *want;
    } cases[] = {
        {"abc", 4, 1, "x", 0, "abc"},  // full buffer
        {"ab", 4, 2, "xyz", 1, "abx"},
        {"ab", 8, 0, "xyz", 3, "xyzab"},
        {"ab", 8, 1, "", 0, "ab"},
        {"ab", 8, 3, "x", 0, "ab"},  // past the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " + " + c.insert);
        Arena buf(c.text);
        EXPECT_EQ(String_Insert(buf.bytes, c.size, c.insert, c.pos), c.inserted);
        EXPECT_STREQ(buf.bytes, c.want);
        EXPECT_EQ(buf.bytes[c.size], '#');
    }

    // Both ends of the range are deleted, so offsets 1 to 2 remove "bc". The calls build on each
    // other: an end past the text deletes up to the terminator, and an end before the start
    // deletes nothing.
    char range[16] = "abcdef";
    EXPECT_STREQ(String_DeleteRange(range, sizeof(range), range + 1, range + 2), "adef");
    EXPECT_STREQ(String_DeleteRange(range, sizeof(range), range + 2, range + 10), "ad");
    EXPECT_STREQ(String_DeleteRange(range, sizeof(range), range + 1, range), "ad");
    // This form takes a position and a count. Too large a count removes the rest of the text, and
    // a position past the end leaves it alone.
    char at[16] = "abcdef";
    EXPECT_STREQ(String_DeleteAt(at, sizeof(at), 4, 1), "abcdf");
    EXPECT_STREQ(String_DeleteAt(at, sizeof(at), 2, 99), "ab");
    EXPECT_STREQ(String_DeleteAt(at, sizeof(at), 5, 1), "ab");
}

TEST(StringLibrary, CopyRangeAndPrefix) {
    const char text[32] = "abcdefgh";  // room past the terminator for ranges that run beyond it
    Arena a;
    // The end pointer is included: the range is "bcdefg", of which size 4 keeps three characters.
    // A reversed range, or one starting at the terminator, gives the empty text.
    EXPECT_STREQ(String_CopyRange(a.bytes, 4, text + 1, text + 6), "bcd");
    EXPECT_EQ(a.bytes[4], '#');
    EXPECT_STREQ(String_CopyRange(a.bytes, 16, text + 1, text + 2), "bc");
    EXPECT_STREQ(String_CopyRange(a.bytes, 16, text + 7, text + 20), "h");  // stops at the end
    EXPECT_STREQ(String_CopyRange(a.bytes, 16, text + 3, text + 2), "");
    EXPECT_STREQ(String_CopyRange(a.bytes, 16, text + 8, text + 9), "");

    Arena p;
    EXPECT_STREQ(String_CopyPrefix(p.bytes, 4, text, 6), "abc");
    EXPECT_EQ(p.bytes[4], '#');
    EXPECT_STREQ(String_CopyPrefix(p.bytes, 16, "ab", 6), "ab");
    // A count of 0 returns before writing anything, so the earlier "ab" remains. An empty range in
    // String_CopyRange clears the buffer instead.
    String_CopyPrefix(p.bytes, 16, "zz", 0);  // untouched
    EXPECT_STREQ(p.bytes, "ab");
    // With size 0 there is no room even for a terminator, so neither function may write a byte.
    Arena zero;
    String_CopyRange(zero.bytes, 0, text, text + 3);
    String_CopyPrefix(zero.bytes, 0, text, 3);
    EXPECT_EQ(zero.Whole(), Arena().Whole());
}

TEST(StringLibrary, Searches) {
    // Longer than its text so that pointers such as text + 40 stay inside the array.
    const char text[48] = "a/b/c.d";
    EXPECT_EQ(String_FindCharBackward(text, text + 4, '/'), text + 3);
    EXPECT_EQ(String_FindCharBackward(text, text + 2, '/'), text + 1);
    EXPECT_EQ(String_FindCharBackward(text + 2, text + 2, '/'), nullptr);  // start passed first
    EXPECT_EQ(String_FindCharBackward(text, text + 7, 'a'), nullptr);      // pos at the terminator
    EXPECT_EQ(String_AfterChar(text, '/'), text + 2);
    EXPECT_EQ(String_AfterLastChar(text, '/'), text + 4);
    // A missing character gives back the whole text, which suits taking a file name from a path.
    // String_AfterSubstring returns null in that case.
    EXPECT_EQ(String_AfterLastChar(text, '\\'), text);
    // Counts from 1, so 2 means the second slash.
    EXPECT_EQ(String_FindNthChar(text, '/', 2), text + 3);
    EXPECT_EQ(String_FindNthChar(text, '/', 3), nullptr);
    EXPECT_EQ(String_FindChar("", 'a'), nullptr);
    // Searching for 0 finds nothing, unlike strchr, which would return the terminator.
    EXPECT_EQ(String_FindChar(text, 0), nullptr);
    const char abab[] = "abab";
    EXPECT_EQ(String_FindLast(abab, "ab"), abab + 2);
    EXPECT_STREQ(String_FindLast("abc", ""), "abc");
    EXPECT_EQ(String_FindLast("abc", "x"), nullptr);
    EXPECT_STREQ(String_AfterSubstring("key=value", "="), "value");
    EXPECT_EQ(String_AfterSubstring("key", "="), nullptr);
    EXPECT_EQ(String_LastCharPtr(""), nullptr);
    EXPECT_STREQ(String_LastCharPtr("ab"), "b");
    EXPECT_EQ(String_IndexOf("hello", "ll"), 2);
    EXPECT_EQ(String_IndexOf("hello", "x"), -1);
    EXPECT_EQ(String_IndexOfChar("", 'a'), -1);
    // Bytes from 0x80 up count as blanks here and also end a word for String_SkipWord.
    // String_SkipControl stops at a space.
    EXPECT_STREQ(String_SkipBlanks(" \t\x90" "ab"), "ab");
    EXPECT_STREQ(String_SkipControl("\x01\x1f ab"), " ab");
    EXPECT_STREQ(String_SkipWord("ab\x80" "cd"), "\x80" "cd");
    EXPECT_EQ(String_FindCharInRange(text, text + 2, '/'), text + 1);
    EXPECT_EQ(String_FindCharInRange(text, text + 2, 'c'), nullptr);
    // The end is included, since the second slash sits exactly at text + 3.
    EXPECT_EQ(String_CountCharInRange(text, text + 3, '/'), 2);
    EXPECT_EQ(String_CountCharInRange(text, text + 40, '/'), 2);  // stops at the terminator

    const char *list[] = {"alpha", "Beta", nullptr};
    EXPECT_EQ(String_IndexInList("Beta", list), 1);
    // No match gives the number of entries, here 2, and not -1, so callers must compare with the
    // list length.
    EXPECT_EQ(String_IndexInList("beta", list), 2);
    EXPECT_EQ(String_IndexInListCaseless("beta", list), 1);
}

// Control characters become visible escapes, so the output stays on one line. An escape is written
// whole or the output ends before it: "ab\n" needs 5 bytes with the terminator, and with 4 the
// text stops at "ab" without going on to "cd".
TEST(StringLibrary, ShowControlsMakesOutsideTextOneLine) {
    const struct {
        const char *text;
        size_t size;
        const char *want;
    } cases[] = {
        {"status\nRcon command: \"quit\"", kArena - 1, "status\\nRcon command: \"quit\""},
        {"a\r\tb\x1b[2Jc\x7f", kArena - 1, "a\\r\\tb\\x1b[2Jc\\x7f"},
        {"gold \xe9 and \\n stay", kArena - 1, "gold \xe9 and \\n stay"},  // only control bytes change
        {"ab\ncd", 5, "ab\\n"},                                   // an escape fits whole ...
        {"ab\ncd", 4, "ab"},                                       // ... or not at all
        {"ab\x01", 6, "ab"},
        {"", 8, ""},
    };
    for (const auto &c : cases) {
        Arena buf;
        EXPECT_EQ(String_ShowControls(buf.bytes, c.size, c.text), buf.bytes);
        EXPECT_STREQ(buf.bytes, c.want) << c.text;
        EXPECT_EQ(buf.bytes[c.size], '#') << "nothing written past the size";
    }
    // A single byte has room for the terminator only. The second call shows that a null text
    // counts as empty.
    char one[1] = {'#'};
    EXPECT_STREQ(String_ShowControls(one, 1, "x"), "");
    EXPECT_STREQ(String_ShowControls(one, 1, nullptr), "");
}

// Every edit returns the pointer it was given, so trimming at the front has to move the text down
// and not return a later address; callers can keep and free the original pointer.
TEST(StringLibrary, InPlaceEdits) {
    // The plain trims also remove high bytes, while the control trims stop at a space.
    // String_StripTrailingZeros needs no decimal point, so "500" becomes "5";
    // String_StripFractionZeros leaves "500" alone and keeps one digit after the point. Unquoting
    // needs a quote at both ends and at least two characters.
    struct Case {
        const char *name;
        char *(*edit)(char *);
        const char *text, *want;
    } cases[] = {
        {"Trim", String_Trim, " \t ab c \x80\xff", "ab c"},
        {"Trim", String_Trim, "   ", ""},
        {"Trim", String_Trim, "", ""},
        {"TrimLeading", String_TrimLeading, "\x90 a ", "a "},
        {"TrimTrailing", String_TrimTrailing, " a \n", " a"},
        {"TrimLeadingControl", String_TrimLeadingControl, "\x01\xf0 a", " a"},
        {"TrimTrailingControl", String_TrimTrailingControl, "a \x1f\x80", "a "},
        {"TrimTrailingSpaces", String_TrimTrailingSpaces, "ab \t  ", "ab \t"},
        {"BlankControlChars", String_BlankControlChars, "a\tb\x90" "c\x7f", "a b c\x7f"},
        {"ToLower", String_ToLower, "MiXeD 1\xC9", "mixed 1\xC9"},
        {"ToUpper", String_ToUpper, "MiXeD 1\xE9", "MIXED 1\xE9"},
        {"Capitalize", String_Capitalize, "hELLO wORLD", "Hello world"},
        {"Capitalize", String_Capitalize, "1ABC", "1abc"},
        {"DropLastChar", String_DropLastChar, "ab", "a"},
        {"DropLastChar", String_DropLastChar, "", ""},
        {"StripTrailingZeros", String_StripTrailingZeros, "2.500", "2.5"},
        {"StripTrailingZeros", String_StripTrailingZeros, "3.000", "3"},
        {"StripTrailingZeros", String_StripTrailingZeros, "500", "5"},
        {"StripTrailingZeros", String_StripTrailingZeros, "000", ""},
        {"StripFractionZeros", String_StripFractionZeros, "2.000", "2.0"},
        {"StripFractionZeros", String_StripFractionZeros, "1.250", "1.25"},
        {"StripFractionZeros", String_StripFractionZeros, "2.0", "2.0"},
        {"StripFractionZeros", String_StripFractionZeros, "500", "500"},
        {"Reverse", String_Reverse, "abcd", "dcba"},
        {"Reverse", String_Reverse, "abc", "cba"},
        {"Unquote", String_Unquote, "\"a b\"", "a b"},
        {"Unquote", String_Unquote, "\"\"", ""},
        {"Unquote", String_Unquote, "\"", "\""},
        {"Unquote", String_Unquote, "\"ab", "\"ab"},
        {"MaskNonPrintable", String_MaskNonPrintable, "a\tb\n\x7f\xe9~", "a#b\n##~"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + c.text);
        Arena buf(c.text);
        EXPECT_EQ(c.edit(buf.bytes), buf.bytes);
        EXPECT_STREQ(buf.bytes, c.want);
    }

    // Starts at -1 so that the count is seen to be set. The count pointer is optional, as the null
    // in the last call shows.
    int count = -1;
    char path[] = "a\\b\\c";
    EXPECT_STREQ(String_ReplaceChar(path, '\\', '/', &count), "a/b/c");
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(String_ReplaceChar(path, 'x', 'y', nullptr), "a/b/c");

    char repeat[8];
    EXPECT_STREQ(String_Repeat(repeat, sizeof(repeat), "ab", 3), "ababab");
    // Size 8 keeps 7 characters, cutting the fourth "ab" in half. A negative count gives the empty
    // text.
    EXPECT_STREQ(String_Repeat(repeat, sizeof(repeat), "ab", 9), "abababa");
    EXPECT_STREQ(String_Repeat(repeat, sizeof(repeat), "ab", -1), "");

    // The new block belongs to the caller, who releases it with free.
    char *dashes = String_NewRepeatedChar('-', 3);
    EXPECT_STREQ(dashes, "---");
    std::free(dashes);
}

// An empty suffix does not count as a match. String_LacksPrefix and String_DiffersCaseless answer
// the negative question, so 0 means that the prefix is there or the texts are equal. A number
// needs at least one digit and allows one point, blanks around it and a leading quote, but no sign
// or exponent.
TEST(StringLibrary, Predicates) {
    // The calls run while the table is being built, before the loop compares any row. List items
    // match only as a whole between delimiters, words are separated by spaces and not tabs, and
    // substring counts do not overlap.
    struct Case {
        const char *what;
        int got, want;
    } cases[] = {
        {"EndsWithCaseless MAP.BSP .bsp", String_EndsWithCaseless("MAP.BSP", ".bsp"), 1},
        {"EndsWithCaseless empty suffix", String_EndsWithCaseless("MAP.BSP", ""), 0},
        {"EndsWith case matters", String_EndsWith("MAP.BSP", ".bsp"), 0},
        {"EndsWith longer suffix", String_EndsWith("sp", ".bsp"), 0},
        {"EndsWith empty text", String_EndsWith("", "a"), 0},
        {"StartsWithCaseless", String_StartsWithCaseless("Maps/x", "maps/"), 1},
        {"LacksPrefix", String_LacksPrefix("maps/x", "maps/"), 0},
        {"EqualNullSafe same", String_EqualNullSafe(nullptr, nullptr), 1},
        {"EqualNullSafe one null", String_EqualNullSafe("a", nullptr), 0},
        {"DiffersCaseless", String_DiffersCaseless("AB", "ab"), 0},
        {"HasUpper null", String_HasUpper(nullptr), 0},
        {"HasUpper", String_HasUpper("abC"), 1},
        {"HasLower", String_HasLower("ABc"), 1},
        {"HasLower empty", String_HasLower(""), 0},
        {"IsAlnumOr empty", String_IsAlnumOr("", '_'), 1},
        {"IsAlnumOr extra", String_IsAlnumOr("ab_9", '_'), 1},
        {"IsAlnumOr other", String_IsAlnumOr("ab-9", '_'), 0},
        {"IsQuoted", String_IsQuoted("\"\""), 1},
        {"IsQuoted one", String_IsQuoted("\""), 0},
        {"IsNumber", String_IsNumber(" 12.5 "), 1},
        {"IsNumber leading quote", String_IsNumber("\"12"), 1},
        {"IsNumber inner quote", String_IsNumber("1\"2"), 0},
        {"IsNumber point only", String_IsNumber("."), 0},
        {"IsNumber sign", String_IsNumber("-1"), 0},
        {"IsNumber exponent", String_IsNumber("1e5"), 0},
        {"IsNumber two points", String_IsNumber("1.2.3"), 0},
        {"IsNumber empty", String_IsNumber(""), 0},
        {"IsNumber high blank", String_IsNumber("\xa0" "7\xa0"), 1},
        {"ListHasItem middle", String_ListHasItem("a,bc,d", "bc", ','), 1},
        {"ListHasItem part", String_ListHasItem("a,bcd,bc", "bc", ','), 1},
        {"ListHasItem only part", String_ListHasItem("a,bcd,xbc", "bc", ','), 0},
        {"ListHasItem delimiter in item", String_ListHasItem("a,b", "a,b", ','), 0},
        {"ListContains null", String_ListContains(nullptr, "a", ','), 0},
        {"CountLines", String_CountLines("a\nb\n"), 2},
        {"CountSubstring", String_CountSubstring("aaaa", "aa"), 2},
        {"CountWords", String_CountWords("  a bb  c "), 3},
        {"CountWords tab", String_CountWords("a\tb"), 1},
        {"FirstWordLength", String_FirstWordLength("map e1"), 3},
        {"FirstWordLength none", String_FirstWordLength("map"), 3},
        {"FirstWordLength leading", String_FirstWordLength(" map"), -1},
        {"Contains", String_Contains("abc", "bc"), 1},
        {"HasSpace", String_HasSpace("a\tb"), 0},
        {"CountChar", String_CountChar("a.b.c", '.'), 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
