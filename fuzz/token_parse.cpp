// Fuzz target: arbitrary bytes as a script text for the token parser, the comma-list test and the key lookup
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);  // stops at an inner NUL like any C text
    const char *start = text.c_str();
    const char *end = start + std::strlen(start);
    for (const char *p = COM_TakeToken(start); p; p = COM_ScanToken(p)) {
        if (p < start || p > end || std::strlen(parse_token) > 1023)
            std::abort();
    }

    // The first line, when short, serves as the key and the word for the other two routines.
    std::string key = text.substr(0, std::min<size_t>(text.find('\n'), 32));
    char value[64];
    float number;
    COM_KeyLineValue(&number, start, key.c_str(), value, sizeof(value));
    COM_KeyLineValue(&number, start, "vid_width", value, sizeof(value));
    COM_CommaListContains(start, key.c_str());
    return 0;
}
