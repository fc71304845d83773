// Fuzz target: the line tokeniser and the argument splitter on arbitrary bytes
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/linetokens.h"
#include "core/strings.h"

// Traps as soon as a token or argument cut from a line breaks its limits or leaves its buffer.
// Each input is tokenised with both settings of keep_trailing, split with a roomy and a tight
// limit, then parsed into an argument record.
static void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

static void FuzzTokens(const char *text, int keep_trailing) {
    Core_LineTokens *t = Core_TokenizeLine(text, keep_trailing);
    Check(t->count >= 0 && t->count <= CORE_MAX_TOKENS);
    Check(std::strlen(t->line()) < CORE_LINE_CHARS);
    // The stored line must equal the text cut to CORE_LINE_CHARS - 1 characters: a longer text is
    // shortened, a shorter one kept whole.
    Check(std::strncmp(t->line(), text, CORE_LINE_CHARS - 1) == 0);
    for (int i = 0; i < CORE_MAX_TOKENS; i++) {
        const char *item = t->items[i];
        if (i >= t->count) {
            Check(*item == 0);
            continue;
        }
        Check(item >= t->work() && item < t->work() + CORE_LINE_CHARS);
        Check(std::strlen(item) < CORE_LINE_CHARS);
        char *rest = Core_TokenRest(t, i);
        // The sum comes to item - CORE_LINE_CHARS: the untouched line lies that far before the
        // work copy, so a token has the same offset in both.
        Check(rest == t->text + (item - t->text) - CORE_LINE_CHARS);
        // A token is the untouched line from the same place, at most up to its end.
        Check(std::strncmp(rest, item, std::strlen(item)) == 0);
    }
    Core_FreeLineTokens(t);
}

// Splits a writable copy that has its own final 0. The limit is also the size of argv, so one
// argument too many would be written past its end.
static void FuzzSplit(const std::string &text, int max) {
    std::vector<char> line(text.begin(), text.end());
    line.push_back(0);
    std::vector<char *> argv(static_cast<size_t>(max), nullptr);
    int argc = 0;
    String_SplitArgs(line.data(), &argc, argv.data(), max);
    Check(argc >= 0 && argc <= max);
    for (int i = 0; i < argc; i++) {
        Check(argv[i] >= line.data() && argv[i] < line.data() + line.size());
        Check(std::strlen(argv[i]) < line.size());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);  // a C string ends at the first 0
    FuzzTokens(text.c_str(), 0);
    FuzzTokens(text.c_str(), 1);
    FuzzSplit(text, 64);
    FuzzSplit(text, 3);
    Core_ArgLine record{};
    Core_ParseArgLine(&record, text.c_str());
    Check(record.argc <= 64);
    return 0;
}
