// Engine foundation: byte order of file and message data, and the token parser for script-like texts
#include "engine/parser.h"

#include <cstdlib>
#include <cstring>

// Converts numbers between byte orders and cuts script-like text into tokens. The converters are
// reached through function pointers that keep little-endian data and swap big-endian data.
// COM_ScanToken leaves each token in the shared parse_token and returns the position from which
// the next call goes on, so a caller must use or copy the token before scanning again. Two further
// searches look up a word in a comma list and a value on a line that begins with a key.
int16_t COM_Swap16(int16_t value) {
    uint16_t v = static_cast<uint16_t>(value);
    return static_cast<int16_t>(static_cast<uint16_t>(v << 8 | v >> 8));
}

int16_t COM_Keep16(int16_t value) {
    return value;
}

// The work is done unsigned so that the right shifts bring in zeros: 0x11223344 becomes
// 0x44332211.
int32_t COM_Swap32(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    return static_cast<int32_t>(v << 24 | (v & 0xFF00) << 8 | (v >> 8 & 0xFF00) | v >> 24);
}

int32_t COM_Keep32(int32_t value) {
    return value;
}

float COM_SwapFloat(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    bits = COM_Swap32(bits);
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

float COM_KeepFloat(float value) {
    return value;
}

// Set for this little-endian host from the start, so that no reader ever meets an empty slot.
int16_t (*COM_FromLittle16)(int16_t) = COM_Keep16;
int16_t (*COM_FromBig16)(int16_t) = COM_Swap16;
int32_t (*COM_FromLittle32)(int32_t) = COM_Keep32;
int32_t (*COM_FromBig32)(int32_t) = COM_Swap32;
float (*COM_FromLittleFloat)(float) = COM_KeepFloat;
float (*COM_FromBigFloat)(float) = COM_SwapFloat;
int com_host_big_endian;

// Sets the same choices as the initial values above; the host is not tested.
void COM_InitByteOrder() {
    com_host_big_endian = 0;
    COM_FromLittle16 = COM_Keep16;
    COM_FromBig16 = COM_Swap16;
    COM_FromLittle32 = COM_Keep32;
    COM_FromBig32 = COM_Swap32;
    COM_FromLittleFloat = COM_KeepFloat;
    COM_FromBigFloat = COM_SwapFloat;
}

char parse_token[1024];

// Bytes compare as signed values: everything from 0x80 up is white space like the blank.
static bool IsSpace(char c) {
    // The terminating zero counts as white space too, so loops that skip space must test for it
    // themselves.
    return static_cast<signed char>(c) <= 32;
}

static bool IsSpecial(char c) {
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '\'' || c == ':';
}

// A colon stands alone only at the start of a token: "a:b" is one word, while ":b" gives ":" and
// then "b".
static bool EndsWord(char c) {
    return IsSpace(c) || (IsSpecial(c) && c != ':');
}

// At the end of the text it returns null and leaves the previous token in place; COM_TakeToken
// clears it beforehand.
const char *COM_ScanToken(const char *text) {
    const char *p = text;
    for (;;) {
        while (IsSpace(*p)) {
            if (!*p)
                return nullptr;
            p++;
        }
        if (p[0] == '/' && p[1] == '/') {
            p = std::strchr(p, '\n');
            if (!p)
                return nullptr;
            p++;
            continue;
        }
        if (p[0] == '/' && p[1] == '*') {
            p = std::strstr(p + 2, "*/");
            if (!p)
                return nullptr;
            p += 2;
            continue;
        }
        break;
    }

    size_t length = 0;
    const size_t limit = sizeof(parse_token) - 1;
    // Inside quotes, blanks, braces and comment marks are ordinary characters. An empty pair gives
    // an empty token with a non-null result, so the result, not the token, shows the end of the
    // text.
    if (*p == '"') {
        for (p++; *p && *p != '"'; p++)
            if (length < limit)
                parse_token[length++] = *p;
        if (*p == '"')
            p++;
    } else if (IsSpecial(*p)) {
        parse_token[length++] = *p++;
    } else {
        // Past the limit p still advances, so the rest of a long word is not taken for the next
        // token.
        for (; !EndsWord(*p); p++)
            if (length < limit)
                parse_token[length++] = *p;
    }
    parse_token[length] = 0;
    return p;
}

const char *COM_TakeToken(const char *text) {
    parse_token[0] = 0;
    if (!text)
        return nullptr;
    return COM_ScanToken(text);
}

int COM_CommaListContains(const char *list, const char *word) {
    if (!list || !word || !*word || std::strchr(word, ','))
        return 0;
    size_t length = std::strlen(word);
    // Only whole entries count: in "abc,ab" the word "ab" fails at the start, where c follows, and
    // matches after the comma.
    for (const char *found = std::strstr(list, word); found; found = std::strstr(found + 1, word)) {
        bool starts = found == list || found[-1] == ',';
        bool ends = found[length] == 0 || found[length] == ',';
        if (starts && ends)
            return 1;
    }
    return 0;
}

// Finds a key that directly follows a newline and takes the first word after it, without quotes:
// the key "angle" with its quotes, on a line that goes on with "90", yields 90. On failure neither
// output is written.
int COM_KeyLineValue(float *out_number, const char *text, const char *key, char *out_text, size_t out_size) {
    size_t key_length = std::strlen(key);
    const char *found = std::strstr(text, key);
    if (!found || found == text)
        return 0;
    while (found[-1] != '\n') {
        found = std::strstr(found + (key_length ? key_length : 1), key);
        if (!found)
            return 0;
    }
    const char *area = found + key_length;
    const char *area_end = area + std::strcspn(area, "\n\r");
    if (area == area_end)
        return 0;
    const char *value = area;
    while (value < area_end && (IsSpace(*value) || *value == '"'))
        value++;
    if (value == area_end)
        return 0;
    const char *value_end = value;
    while (value_end < area_end && !IsSpace(*value_end) && *value_end != '"')
        value_end++;

    size_t length = static_cast<size_t>(value_end - value);
    // strtod needs a terminated text, and the value is followed by the rest of the line, so up to
    // 63 characters are copied out first.
    if (out_number) {
        char number[64];
        size_t kept = length < sizeof(number) - 1 ? length : sizeof(number) - 1;
        std::memcpy(number, value, kept);
        number[kept] = 0;
        *out_number = static_cast<float>(std::strtod(number, nullptr));
    }
    // With out_size zero out_text is not touched, so a caller can ask for the number alone.
    if (out_size > 0) {
        size_t copied = length < out_size - 1 ? length : out_size - 1;
        std::memcpy(out_text, value, copied);
        out_text[copied] = 0;
    }
    return 1;
}
