// Tests of the line tokeniser and its argument record
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/linetokens.h"

namespace {

using Tokens = std::vector<std::string>;

// Records go back through Core_FreeLineTokens instead of delete, because the tokeniser takes their
// memory from the installed calloc hook.
struct TokensDeleter {
    void operator()(Core_LineTokens *t) const { Core_FreeLineTokens(t); }
};
using TokensPtr = std::unique_ptr<Core_LineTokens, TokensDeleter>;

TokensPtr Tokenize(const std::string &line, int keep_trailing = 0) {
    return TokensPtr(Core_TokenizeLine(line.c_str(), keep_trailing));
}

// Copies the first count items into strings, so that a comparison looks at text and not at
// pointers.
Tokens Words(const Core_LineTokens &t) {
    return Tokens(t.items, t.items + t.count);
}

TEST(LineTokens, EdgeCases) {
    // With keep_trailing set, a blank or a closing quote at the end of the line adds one empty
    // token: "map " gives "map" and "", while "map" gives a single token. An empty line or a
    // comment adds none.
    struct Case {
        const char *line;
        int keep_trailing;
        Tokens want;
    } cases[] = {
        {"", 0, {}},
        {"", 1, {}},
        {"// only a comment", 0, {}},
        {"  // only a comment", 1, {}},
        {" \t  ", 0, {}},
        {" \t  ", 1, {""}},
        {"bind k \"echo a; echo b\"", 0, {"bind", "k", "echo a; echo b"}},
        {"connect http://host/x", 0, {"connect", "http://host/x"}},
        {"echo a //b c", 0, {"echo", "a"}},
        {"echo \"//x\" y", 0, {"echo", "//x", "y"}},
        {"map ", 1, {"map", ""}},
        {"map ", 0, {"map"}},
        {"map  ", 1, {"map", ""}},
        {"map", 1, {"map"}},
        {"\"x\"", 1, {"x", ""}},
        {"\"x\" ", 1, {"x", ""}},
        {"say \"hi there", 0, {"say", "hi there"}},
        {"a\"b c", 0, {"a\"b", "c"}},
        {"\"\"", 0, {""}},
        {"a\tb\nc\rd", 0, {"a", "b", "c", "d"}},
        {"a\x80" "b\xff" "c", 0, {"a", "b", "c"}},  // high bytes are blanks
        {"a\x7f" "b", 0, {"a\x7f" "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.keep_trailing ? " (keep)" : ""));
        TokensPtr t = Tokenize(c.line, c.keep_trailing);
        EXPECT_EQ(Words(*t), c.want);
        EXPECT_STREQ(t->line(), c.line);  // the untouched copy stays as given
        // Slots past count must still hold readable empty strings, up to CORE_MAX_TOKENS.
        for (int i = t->count; i < CORE_MAX_TOKENS; i++)
            ASSERT_STREQ(t->items[i], "");
    }
}

TEST(LineTokens, RestOfLineIsTwoHundredFiftySixBack) {
    TokensPtr t = Tokenize("say hello world");
    ASSERT_EQ(t->count, 3);
    // Tokens point into a split copy that lies CORE_LINE_CHARS after the untouched one. Stepping
    // back that far from "hello", at offset 4, reaches offset 4 of the whole line.
    EXPECT_STREQ(t->items[1] - CORE_LINE_CHARS, "hello world");
    EXPECT_EQ(Core_TokenRest(t.get(), 1), t->items[1] - CORE_LINE_CHARS);
    EXPECT_STREQ(Core_TokenRest(t.get(), 5), "");

    TokensPtr quoted = Tokenize("alias go \"map e1m1; wait\" // note");
    ASSERT_EQ(quoted->count, 3);
    char *rest = Core_TokenRest(quoted.get(), 2);
    EXPECT_EQ(rest[-1], '"');  // the opening quote sits just before
    EXPECT_STREQ(rest, "map e1m1; wait\" // note");
    // The closing quote and " // note" make 1 + 8 = 9 characters, so the terminator replaces the
    // quote at index 23 - 9 = 14.
    rest[std::strlen(rest) - 9] = 0;  // a handler may cut the line in place
    EXPECT_STREQ(rest, "map e1m1; wait");
    EXPECT_STREQ(quoted->items[2], "map e1m1; wait");
}

TEST(LineTokens, LongLinesAndManyWords) {
    // Of 300 characters 255 are kept, which leaves room for the terminator in 256.
    std::string line(300, 'x');
    TokensPtr t = Tokenize(line);
    EXPECT_EQ(std::string(t->line()), std::string(255, 'x'));
    ASSERT_EQ(t->count, 1);
    EXPECT_EQ(std::string(t->items[0]), std::string(255, 'x'));

    std::string hundred;
    for (int i = 0; i < 100; i++)
        hundred += "w ";
    // The line has only 200 characters, so the limit on tokens stops it and not the limit on
    // length.
    TokensPtr many = Tokenize(hundred);
    EXPECT_EQ(many->count, 80);

    std::string eighty;
    for (int i = 0; i < 80; i++)
        eighty += "a ";
    // The trailing blank would ask for an 81st, empty token; the full record drops it and keeps
    // the last word.
    TokensPtr exact = Tokenize(eighty, 1);
    ASSERT_EQ(exact->count, 80);
    EXPECT_STREQ(exact->items[79], "a");
}

int calloc_calls, free_calls;
void *CountingCalloc(size_t n, size_t size) {
    calloc_calls++;
    return std::calloc(n, size);
}
void CountingFree(void *block) {
    free_calls++;
    std::free(block);
}

TEST(LineTokens, RecordComesFromTheHooks) {
    Core_Hooks hooks = Core_DefaultHooks;
    hooks.calloc = CountingCalloc;
    hooks.free = CountingFree;
    Core_Init("PellTest", &hooks, nullptr);
    // Reset after Core_Init, so that allocations made while initialising don't count.
    calloc_calls = free_calls = 0;
    Core_FreeLineTokens(Core_TokenizeLine("a b", 0));
    // Comes after the free, so that one set of hooks both allocates and releases the record.
    Core_Init("PellTest", nullptr, nullptr);
    EXPECT_EQ(calloc_calls, 1);
    EXPECT_EQ(free_calls, 1);
}

}  // namespace
