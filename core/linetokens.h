// Core library: the line tokeniser that builds every command's argument record
#pragma once

#include <cstddef>

inline constexpr int CORE_LINE_CHARS = 256;  // bytes of each copy of the line, terminator included
inline constexpr int CORE_MAX_TOKENS = 80;

// The argument record handed to command handlers. The untouched line and its tokenised
// copy are the two halves of one array, so for a stored token items[i] - CORE_LINE_CHARS
// points at the same character of the untouched line, where the rest of the input
// (separators, quotes and comments included) can be read.
struct Core_LineTokens {
    char text[2 * CORE_LINE_CHARS];
    int count;                            // tokens stored, 0..80
    const char *items[CORE_MAX_TOKENS];   // slots past count hold a shared empty string

    char *line() { return text; }
    char *work() { return text + CORE_LINE_CHARS; }
};

// A zero-filled block from the hook record's calloc slot; release with Core_FreeLineTokens.
// keep_trailing adds an empty last token when the line ends in a blank (for completion).
Core_LineTokens *Core_TokenizeLine(const char *text, int keep_trailing);
void Core_FreeLineTokens(Core_LineTokens *tokens);

// The untouched rest of the line from token i on; the end of the line for a missing token.
char *Core_TokenRest(Core_LineTokens *tokens, int i);
