// Core library: heap strings, escapes and the field iterator
#include "core/heapstring.h"

#include <cstdio>
#include <cstdlib>

char *String_FormatNew(size_t *length_out, size_t *size_out, const char *format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return nullptr;
    size_t size = (static_cast<size_t>(length) / 16 + 1) * 16;  // smallest multiple of 16 above the length
    auto *block = static_cast<char *>(std::calloc(size, 1));
    if (!block)
        return nullptr;
    std::vsnprintf(block, size, format, args);
    if (length_out)
        *length_out = static_cast<size_t>(length);
    if (size_out)
        *size_out = size;
    return block;
}

char *String_FormatNewV(const char *format, va_list args) {
    return String_FormatNew(nullptr, nullptr, format, args);
}
