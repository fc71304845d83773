// Fuzz target: escapes, the field iterator, the name filter, text rules and the table reader
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/heapstring.h"
#include "core/hooks.h"
#include "core/textrules.h"

// Runs the text routines on pieces of the input and traps when a result breaks a rule, such as an
// escaped text that does not come back unchanged. A fatal error would normally end the program, so
// the hook throws this type instead, and the table test catches it and drops the input.
struct FatalRaised {};

static void ThrowingFatal(const char *, ...) {
    throw FatalRaised{};
}

static void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// The input is cut at its first two 0 bytes into a text, a second text and the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A static initialiser runs once, on the first call, so the throwing hook is in place before
    // the core routines are used.
    static bool hooked = [] {
        Core_Hooks hooks = Core_DefaultHooks;
        hooks.fatal = ThrowingFatal;
        Core_Init("PellFuzz", &hooks, nullptr);
        return true;
    }();
    (void)hooked;
    std::string input(reinterpret_cast<const char *>(data), size);
    std::string text = input.substr(0, input.find('\0'));
    // Without a 0 byte the text is the whole input, and substr from one past its end would throw.
    std::string rest = text.size() < input.size() ? input.substr(text.size() + 1) : std::string();
    std::string second = rest.substr(0, rest.find('\0'));

    if (char *escaped = String_Escape(text.c_str())) {
        // Starts at a value that means neither success nor failure, so the check also notices an
        // error flag left unset.
        int error = -1;
        char *back = String_Unescape(escaped, &error);
        Check(error == 0 && back && text == back);
        std::free(back);
        std::free(escaped);
    }
    int error = -1;
    std::free(String_Unescape(text.c_str(), &error));
    // Arbitrary text may hold a bad escape, so both outcomes are accepted here.
    Check(error == 0 || error == 1);

    String_MatchFilter(text.c_str(), second.c_str());
    Text_CheckRules(text.c_str(), second.c_str());

    char field[16];
    int fields = 0;
    // An empty delimiter gives the iterator nothing to split at, so a comma stands in.
    const char *delimiter = second.empty() ? "," : second.c_str();
    for (const char *p = text.c_str(); (p = String_NextField(p, delimiter, field, sizeof(field))); fields++) {
        Check(std::strlen(field) < sizeof(field));
        // Text of n characters has at most n + 1 fields; the bound stops an iterator that no
        // longer advances.
        Check(fields <= static_cast<int>(text.size()) + 1);
    }

    if (!second.empty()) {
        Text_Fields *split = Text_SplitFields(text.c_str(), second.c_str());
        Check(split && split->count >= 1);
        std::free(Text_JoinFields(split, second.c_str()));
        Text_FreeFields(split);
        try {
            Text_Table *table = Text_ParseTable(text.c_str(), second.c_str(), "\n");
            Check(table->cells == table->rows * table->columns);
            std::free(Text_JoinTable(table, second.c_str(), "\n"));
            Text_FreeTable(table);
        } catch (const FatalRaised &) {
        }
    }
    return 0;
}
