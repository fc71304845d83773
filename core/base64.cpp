// Core library: base64 text (RFC 4648 alphabet, '=' padding, no line breaks)
#include "core/base64.h"

#include <array>
#include <cstdlib>

#include "core/hooks.h"

// Converts bytes to base64 text and back, each time into a new buffer that the caller must free.
// Encoding packs three bytes into a 24-bit group and looks up four 6-bit digits; decoding gathers
// four digits into such a group through a table built from the same alphabet at compile time. Both
// return null when the allocation fails.
constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in the alphabet, -1 for the rest.
constexpr std::array<signed char, 256> base64_values = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    // Stops before the alphabet's terminating zero, so byte 0 keeps -1 and ends the decoder's
    // scan.
    for (int i = 0; i < 64; i++)
        values[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<signed char>(i);
    return values;
}();

char *base64_encode_a(const void *data, size_t length, size_t *text_length) {
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    size_t out_length = (length + 2) / 3 * 4;
    auto *out = static_cast<char *>(std::calloc(out_length + 1, 1));
    if (!out)
        return nullptr;
    auto *in = static_cast<const unsigned char *>(data);
    char *dst = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned group = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8 | in[i + 2];
        *dst++ = base64_alphabet[group >> 18];
        *dst++ = base64_alphabet[group >> 12 & 63];
        *dst++ = base64_alphabet[group >> 6 & 63];
        *dst++ = base64_alphabet[group & 63];
    }
    if (size_t left = length - i) {
        // Absent bytes count as zero bits: the single byte 77 gives digits 19 and 16, hence
        // "TQ==".
        unsigned group = unsigned{in[i]} << 16 | (left == 2 ? unsigned{in[i + 1]} << 8 : 0);
        *dst++ = base64_alphabet[group >> 18];
        *dst++ = base64_alphabet[group >> 12 & 63];
        *dst++ = left == 2 ? base64_alphabet[group >> 6 & 63] : '=';
        *dst++ = '=';
    }
    if (static_cast<size_t>(dst - out) != out_length)
        Core_Fatal("base64_encode_a: dst - out != outlen");
    if (text_length)
        *text_length = out_length;
    return out;
}

unsigned char *base64_decode_a(const char *text, size_t *length) {
    if (!text)
        text = "";
    auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t n = 0;
    // Padding, a line break and the terminating zero all map to -1, so the scan cannot run past
    // the text.
    while (base64_values[in[n]] >= 0)
        n++;
    auto *out = static_cast<unsigned char *>(std::calloc((n + 3) / 4 * 3 + 1, 1));
    if (!out)
        return nullptr;
    size_t written = 0;
    unsigned group = 0;
    int have = 0;
    for (size_t i = 0; i < n; i++) {
        group = group << 6 | static_cast<unsigned>(base64_values[in[i]]);
        if (++have == 4) {
            out[written++] = static_cast<unsigned char>(group >> 16);
            out[written++] = static_cast<unsigned char>(group >> 8);
            out[written++] = static_cast<unsigned char>(group);
            group = 0;
            have = 0;
        }
    }
    // Two spare digits carry one whole byte and three carry two; a single one has only 6 bits and
    // is dropped.
    if (have >= 2) {
        // Moves the digits to where a full group would have them: 19 and 16 make 1232, shifted by
        // 12 bits, and the top byte is 77 again.
        group <<= 6 * (4 - have);
        out[written++] = static_cast<unsigned char>(group >> 16);
        if (have == 3)
            out[written++] = static_cast<unsigned char>(group >> 8);
    }
    if (length)
        *length = written;
    return out;
}
