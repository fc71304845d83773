// Core library: bounded strings, the temporary format ring and the string library
#include "core/strings.h"

#include <cstdio>
#include <cstring>

size_t String_Copy(char *dst, const char *src, size_t size) {
    size_t length = std::strlen(src);
    if (size) {
        size_t n = length < size - 1 ? length : size - 1;
        std::memmove(dst, src, n);
        dst[n] = 0;
    }
    return length;
}

size_t String_Append(char *dst, const char *src, size_t size) {
    size_t src_length = std::strlen(src);
    const void *end = size ? std::memchr(dst, 0, size) : nullptr;
    if (!end)
        return size + src_length;
    size_t dst_length = static_cast<const char *>(end) - dst;
    String_Copy(dst + dst_length, src, size - dst_length);
    return dst_length + src_length;
}

int String_FormatV(char *buf, size_t size, const char *format, va_list args) {
    int result = std::vsnprintf(buf, size, format, args);
    if (result < 0)
        result = static_cast<int>(size);
    if (size && static_cast<size_t>(result) >= size)
        buf[size - 1] = 0;
    return result;
}

int String_Format(char *buf, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = String_FormatV(buf, size, format, args);
    va_end(args);
    return result;
}

static char format_ring[32][1024];
static int format_ring_index;

char *String_FormatTemp(const char *format, ...) {
    char *buf = format_ring[format_ring_index];
    format_ring_index = (format_ring_index + 1) & 31;
    va_list args;
    va_start(args, format);
    String_FormatV(buf, sizeof(format_ring[0]), format, args);
    va_end(args);
    return buf;
}
