// Core library: the line tokeniser that builds every command's argument record
#include "core/linetokens.h"

#include <cstring>

#include "core/hooks.h"
#include "core/strings.h"

// Copies a command line twice into one zeroed record and cuts the second copy into tokens in
// place, writing a terminator over the blank or closing quote that ends each one. The stored
// pointers lead into that cut copy, so they last only as long as the record, and Core_TokenRest
// maps them back onto the uncut half. One shared empty string fills the unused slots.
constexpr char token_empty[] = "";

// Blanks are 0x01..0x20 and 0x80..0xFF: bytes that are at most 32 read as signed chars.
static bool IsTokenBlank(char c) {
    return c && static_cast<signed char>(c) <= 32;
}

// False for the zero byte as well as for blanks, so a bare word stops at either. Quotes and
// slashes inside a word do not end it: a//b is one token.
static bool ContinuesToken(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7F;
}

static void AddToken(Core_LineTokens *tokens, const char *start) {
    if (tokens->count < CORE_MAX_TOKENS)
        tokens->items[tokens->count++] = start;
}

Core_LineTokens *Core_TokenizeLine(const char *text, int keep_trailing) {
    auto *tokens = static_cast<Core_LineTokens *>(core_hooks.calloc(1, sizeof(Core_LineTokens)));
    if (!tokens)
        Core_Fatal("Core_TokenizeLine: out of memory");
    String_Copy(tokens->line(), text, CORE_LINE_CHARS);
    String_Copy(tokens->work(), text, CORE_LINE_CHARS);
    for (const char *&item : tokens->items)
        item = token_empty;

    char *p = tokens->work();
    char *const end = p + std::strlen(p);  // empty trailing tokens point here
    while (*p && tokens->count < CORE_MAX_TOKENS) {
        if (IsTokenBlank(*p)) {
            while (IsTokenBlank(*p))
                p++;
            if (!*p) {
                if (keep_trailing) {
                    p[-1] = 0;
                    AddToken(tokens, end);
                }
                break;
            }
        }
        // A quoted token may be empty or hold blanks and //; without a closing quote it runs to
        // the end of the line.
        if (*p == '"') {
            AddToken(tokens, ++p);
            while (*p && *p != '"')
                p++;
        } else if (p[0] == '/' && p[1] == '/') {
            *p = 0;  // the rest of the line is a comment
            break;
        } else {
            AddToken(tokens, p);
            while (ContinuesToken(*p))
                p++;
        }
        if (!*p)
            break;
        *p++ = 0;
        if (keep_trailing && !*p)
            AddToken(tokens, end);
    }
    return tokens;
}

void Core_FreeLineTokens(Core_LineTokens *tokens) {
    core_hooks.free(tokens);
}

// For the line say "a b", token 1 sits at offset 256 + 5, so the result starts at offset 5, just
// after the opening quote. The range check must come first: the filler of an unused slot lies
// outside text, so no offset can be taken from it.
char *Core_TokenRest(Core_LineTokens *tokens, int i) {
    if (i < 0 || i >= tokens->count)
        return tokens->line() + std::strlen(tokens->line());
    size_t offset = static_cast<size_t>(tokens->items[i] - tokens->text);
    return tokens->text + offset - CORE_LINE_CHARS;
}
