// Fuzz target: masking the values of secret settings in command lines and command text
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/linetokens.h"
#include "engine/cvar.h"

static void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// Blanks as the line tokeniser reads them.
static bool Blank(char c) {
    return c && static_cast<signed char>(c) <= ' ';
}

// Any text goes through both maskers; and the text made a value of rcon_password (without the
// bytes that end a command) is masked whole, whatever blanks and quotes it holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 256)
        return 0;  // a mask grows a one-byte value eightfold: the outputs must not be cut
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));

    char shown[4096];
    Cvar_MaskCommandText(text.c_str(), shown, sizeof(shown));
    Check(std::strlen(shown) < sizeof(shown) - 1);
    Cvar_MaskCommandLine(text.c_str(), shown, sizeof(shown));
    Check(std::strlen(shown) < sizeof(shown) - 1);
    size_t start = 0, end = 0;
    if (Cvar_SecretValueSpan(text.c_str(), text.size(), &start, &end))
        Check(start <= end && end <= text.size());

    std::string value;
    for (char c : text)
        if (c != ';' && c != '\n' && c != '"')
            value += c;
    const std::string command = "rcon_password " + value;
    Core_LineTokens *tokens = Core_TokenizeLine(command.c_str(), 0);
    const bool sets = tokens->count >= 2;
    Core_FreeLineTokens(tokens);
    if (!sets)
        return 0;
    size_t first = 0, last = value.size();
    while (first < last && Blank(value[first]))
        first++;
    while (last > first && Blank(value[last - 1]))
        last--;
    const std::string expected =
        "rcon_password " + value.substr(0, first) + CVAR_MASK + value.substr(last);
    Cvar_MaskCommandText(command.c_str(), shown, sizeof(shown));
    Check(expected == shown);
    return 0;
}
