// Core library: bounded strings, the temporary format ring and the string library
#include "core/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Blanks are bytes below 33 and control bytes below 32, read as signed chars,
// so every byte from 0x80 up counts as both (the game's high-bit characters).
static bool IsBlank(char c) {
    return static_cast<signed char>(c) < 33;
}

static bool IsControl(char c) {
    return static_cast<signed char>(c) < 32;
}

static int LowerAscii(int c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static int UpperAscii(int c) {
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

static bool IsAlphaAscii(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool IsDigitAscii(int c) {
    return c >= '0' && c <= '9';
}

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

void String_JoinArgs(char *buf, int argc, const char *const *argv, size_t size) {
    if (!size)
        return;
    buf[0] = 0;
    for (int i = 0; i < argc && argv[i]; i++) {
        if (i > 0)
            String_Append(buf, " ", size);
        String_Append(buf, argv[i], size);
    }
}

static bool CanStartArg(unsigned char c) {
    return c >= 0x21 && c <= 0x7D;
}

static bool ContinuesArg(unsigned char c) {
    return c >= 0x21 && c <= 0x7E;
}

void String_SplitArgs(char *line, int *argc, char **argv, int max) {
    auto *p = reinterpret_cast<unsigned char *>(line);
    while (*p && *argc < max) {
        while (*p && !CanStartArg(*p))
            p++;
        if (!*p)
            return;
        if (*p == '"') {
            p++;
            argv[(*argc)++] = reinterpret_cast<char *>(p);
            while (*p && *p != '"')
                p++;
        } else {
            argv[(*argc)++] = reinterpret_cast<char *>(p);
            while (ContinuesArg(*p))
                p++;
        }
        if (!*p)
            return;
        *p++ = 0;
    }
}

void Core_ParseArgLine(Core_ArgLine *record, const char *text) {
    String_Copy(record->text, text, sizeof(record->text));  // text may be record->text itself
    String_SplitArgs(record->text, &record->argc, record->argv, 64);
}

// Writes the first size-1 characters of the output and a terminator.
struct BoundedWriter {
    char *buf;
    size_t size;
    size_t used = 0;
    bool full = false;

    void Put(const char *data, size_t length) {
        if (full)
            return;
        size_t room = size - 1 - used;
        if (length > room) {
            length = room;
            full = true;
        }
        std::memmove(buf + used, data, length);
        used += length;
    }
};

char *String_ReplaceAll(char *buf, size_t size, const char *find, const char *replacement) {
    if (!find || !*find || !size)
        return buf;
    size_t find_length = std::strlen(find);
    size_t replacement_length = std::strlen(replacement);
    // A longer replacement could overtake the input, so it reads from a copy.
    char *scratch = nullptr;
    if (replacement_length > find_length && !(scratch = strdup(buf)))
        return buf;  // no copy to read from: leave the text as it is
    const char *in = scratch ? scratch : buf;
    BoundedWriter out{buf, size};
    for (const char *hit; !out.full && (hit = std::strstr(in, find)); in = hit + find_length) {
        out.Put(in, hit - in);
        out.Put(replacement, replacement_length);
    }
    out.Put(in, std::strlen(in));
    buf[out.used] = 0;
    std::free(scratch);
    return buf;
}

char *String_ReplaceAllInPlace(char *buf, size_t size, const char *find, const char *replacement) {
    return String_ReplaceAll(buf, size, find, replacement);
}

char *String_ReplaceTable(char *buf, size_t size, const String_ReplacePair *pairs) {
    for (; pairs->find; pairs++)
        if (*pairs->find)
            String_ReplaceAll(buf, size, pairs->find, pairs->replacement);
    return buf;
}

int String_Insert(char *buf, size_t size, const char *text, size_t pos) {
    size_t length = std::strlen(buf);
    if (pos > length || length + 1 >= size)
        return 0;
    size_t count = std::strlen(text);
    size_t room = size - 1 - length;
    if (count > room)
        count = room;
    std::memmove(buf + pos + count, buf + pos, length - pos + 1);
    std::memcpy(buf + pos, text, count);
    return static_cast<int>(count);
}

char *String_DeleteRange(char *buf, size_t, char *first, char *last) {
    if (last < first)
        return buf;
    size_t length = std::strlen(first);
    size_t span = static_cast<size_t>(last - first) + 1;
    if (span >= length)
        *first = 0;
    else
        std::memmove(first, first + span, length - span + 1);
    return buf;
}

char *String_DeleteAt(char *buf, size_t, size_t pos, size_t count) {
    size_t length = std::strlen(buf);
    if (pos >= length || !count)
        return buf;
    if (count > length - pos)
        count = length - pos;
    std::memmove(buf + pos, buf + pos + count, length - pos - count + 1);
    return buf;
}

char *String_CopyRange(char *buf, size_t size, const char *first, const char *last) {
    if (!size)
        return buf;
    size_t n = 0;
    if (last >= first && *first) {
        size_t span = static_cast<size_t>(last - first) + 1;
        n = strnlen(first, span < size - 1 ? span : size - 1);
        std::memmove(buf, first, n);
    }
    buf[n] = 0;
    return buf;
}

char *String_CopyPrefix(char *buf, size_t size, const char *text, size_t count) {
    if (!count || !size)
        return buf;
    size_t n = strnlen(text, count < size - 1 ? count : size - 1);
    std::memmove(buf, text, n);
    buf[n] = 0;
    return buf;
}

char *String_Repeat(char *buf, size_t size, const char *text, int count) {
    if (!size)
        return buf;
    buf[0] = 0;
    for (int i = 0; i < count; i++)
        if (String_Append(buf, text, size) >= size)
            break;  // already full: further copies change nothing
    return buf;
}

char *String_NewRepeatedChar(int ch, size_t count) {
    auto *block = static_cast<char *>(std::calloc(count + 1, 1));
    if (block)
        std::memset(block, ch, count);
    return block;
}

static char *TrimTrailingWhile(char *text, bool (*in_class)(char)) {
    size_t length = std::strlen(text);
    while (length && in_class(text[length - 1]))
        text[--length] = 0;
    return text;
}

static char *TrimLeadingWhile(char *text, bool (*in_class)(char)) {
    size_t skip = 0;
    while (text[skip] && in_class(text[skip]))
        skip++;
    if (skip)
        std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

static bool IsSpace(char c) {
    return c == ' ';
}

char *String_Trim(char *text) {
    return TrimLeadingWhile(TrimTrailingWhile(text, IsBlank), IsBlank);
}

char *String_TrimLeading(char *text) {
    return TrimLeadingWhile(text, IsBlank);
}

char *String_TrimTrailing(char *text) {
    return TrimTrailingWhile(text, IsBlank);
}

char *String_TrimLeadingControl(char *text) {
    return TrimLeadingWhile(text, IsControl);
}

char *String_TrimTrailingControl(char *text) {
    return TrimTrailingWhile(text, IsControl);
}

char *String_TrimTrailingSpaces(char *text) {
    return TrimTrailingWhile(text, IsSpace);
}

char *String_ShowControls(char *buf, size_t size, const char *text) {
    if (!size)
        return buf;
    size_t at = 0;
    for (const char *p = text ? text : ""; *p; p++) {
        const auto c = static_cast<unsigned char>(*p);
        char shown[5] = {static_cast<char>(c), 0};
        if (c == '\n' || c == '\r' || c == '\t')
            String_Format(shown, sizeof(shown), "\\%c", c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
        else if (c < 32 || c == 127)
            String_Format(shown, sizeof(shown), "\\x%02x", c);
        const size_t length = std::strlen(shown);
        if (at + length >= size)
            break;
        std::memcpy(buf + at, shown, length);
        at += length;
    }
    buf[at] = 0;
    return buf;
}

char *String_BlankControlChars(char *text) {
    for (char *p = text; *p; p++)
        if (IsControl(*p))
            *p = ' ';
    return text;
}

char *String_ToLower(char *text) {
    for (char *p = text; *p; p++)
        *p = static_cast<char>(LowerAscii(static_cast<unsigned char>(*p)));
    return text;
}

char *String_ToUpper(char *text) {
    for (char *p = text; *p; p++)
        *p = static_cast<char>(UpperAscii(static_cast<unsigned char>(*p)));
    return text;
}

char *String_Capitalize(char *text) {
    if (!*text)
        return text;
    text[0] = static_cast<char>(UpperAscii(static_cast<unsigned char>(text[0])));
    String_ToLower(text + 1);
    return text;
}

char *String_ReplaceChar(char *text, int from, int to, int *count) {
    int replaced = 0;
    for (char *p = text; *p; p++)
        if (*p == static_cast<char>(from)) {
            *p = static_cast<char>(to);
            replaced++;
        }
    if (count)
        *count = replaced;
    return text;
}

char *String_DropLastChar(char *text) {
    size_t length = std::strlen(text);
    if (length)
        text[length - 1] = 0;
    return text;
}

char *String_StripTrailingZeros(char *text) {
    size_t length = std::strlen(text);
    while (length && text[length - 1] == '0')
        text[--length] = 0;
    if (length && text[length - 1] == '.')
        text[length - 1] = 0;
    return text;
}

char *String_StripFractionZeros(char *text) {
    char *point = std::strchr(text, '.');
    if (!point || std::strlen(point + 1) < 2)
        return text;
    size_t length = std::strlen(text);
    size_t keep = static_cast<size_t>(point - text) + 2;  // the first digit after the point stays
    while (length > keep && text[length - 1] == '0')
        text[--length] = 0;
    return text;
}

char *String_Reverse(char *text) {
    size_t length = std::strlen(text);
    for (size_t i = 0; i < length / 2; i++) {
        char c = text[i];
        text[i] = text[length - 1 - i];
        text[length - 1 - i] = c;
    }
    return text;
}

char *String_Unquote(char *text) {
    if (String_IsQuoted(text)) {
        size_t length = std::strlen(text);
        std::memmove(text, text + 1, length - 2);
        text[length - 2] = 0;
    }
    return text;
}

char *String_MaskNonPrintable(char *text) {
    for (char *p = text; *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        if ((c < 32 || c > 126) && c != '\n')
            *p = '#';
    }
    return text;
}

int String_EndsWith(const char *text, const char *suffix) {
    size_t length = std::strlen(text), suffix_length = std::strlen(suffix);
    return length && suffix_length && length >= suffix_length &&
           std::strcmp(text + length - suffix_length, suffix) == 0;
}

int String_EndsWithCaseless(const char *text, const char *suffix) {
    size_t length = std::strlen(text), suffix_length = std::strlen(suffix);
    return length && suffix_length && length >= suffix_length &&
           strcasecmp(text + length - suffix_length, suffix) == 0;
}

int String_StartsWith(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

int String_StartsWithCaseless(const char *text, const char *prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

int String_LacksPrefix(const char *text, const char *prefix) {
    return !String_StartsWith(text, prefix);
}

int String_LacksPrefixCaseless(const char *text, const char *prefix) {
    return !String_StartsWithCaseless(text, prefix);
}

int String_Equal(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;
}

int String_EqualCaseless(const char *a, const char *b) {
    return strcasecmp(a, b) == 0;
}

int String_EqualNullSafe(const char *a, const char *b) {
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

int String_Differs(const char *a, const char *b) {
    return std::strcmp(a, b) != 0;
}

int String_DiffersCaseless(const char *a, const char *b) {
    return strcasecmp(a, b) != 0;
}

int String_HasUpper(const char *text) {
    for (; text && *text; text++)
        if (*text >= 'A' && *text <= 'Z')
            return 1;
    return 0;
}

int String_HasLower(const char *text) {
    for (; text && *text; text++)
        if (*text >= 'a' && *text <= 'z')
            return 1;
    return 0;
}

int String_HasSpace(const char *text) {
    return std::strchr(text, ' ') != nullptr;
}

int String_IsAlnumOr(const char *text, int extra) {
    for (; *text; text++) {
        int c = static_cast<unsigned char>(*text);
        if (!IsAlphaAscii(c) && !IsDigitAscii(c) && c != (extra & 0xff))
            return 0;
    }
    return 1;
}

int String_IsQuoted(const char *text) {
    size_t length = std::strlen(text);
    return length >= 2 && text[0] == '"' && text[length - 1] == '"';
}

int String_IsNumber(const char *text) {
    // Judged on the text without its leading and trailing blanks.
    while (*text && IsBlank(*text))
        text++;
    size_t length = std::strlen(text);
    while (length && IsBlank(text[length - 1]))
        length--;
    int digits = 0, points = 0;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (IsDigitAscii(c))
            digits++;
        else if (c == '.' && ++points == 1)
            continue;
        else if (!(c == '"' && i == 0))
            return 0;
    }
    return digits > 0;
}

int String_Contains(const char *text, const char *pattern) {
    return std::strstr(text, pattern) != nullptr;
}

int String_ListHasItem(const char *list, const char *item, int delimiter) {
    if (!list || !item || !*list || !*item || std::strchr(item, delimiter))
        return 0;
    size_t item_length = std::strlen(item);
    for (const char *p = list; (p = std::strstr(p, item)); p++) {
        bool starts = p == list || p[-1] == static_cast<char>(delimiter);
        char after = p[item_length];
        if (starts && (after == 0 || after == static_cast<char>(delimiter)))
            return 1;
    }
    return 0;
}

int String_ListContains(const char *list, const char *item, int delimiter) {
    return String_ListHasItem(list, item, delimiter);
}

int String_CountChar(const char *text, int ch) {
    int count = 0;
    for (; *text; text++)
        if (*text == static_cast<char>(ch))
            count++;
    return count;
}

int String_CountCharInRange(const char *first, const char *last, int ch) {
    int count = 0;
    for (const char *p = first; p <= last && *p; p++)
        if (*p == static_cast<char>(ch))
            count++;
    return count;
}

int String_CountLines(const char *text) {
    return String_CountChar(text, '\n');
}

int String_CountSubstring(const char *text, const char *pattern) {
    if (!*pattern)
        return 0;  // an empty pattern would never advance
    int count = 0;
    size_t length = std::strlen(pattern);
    for (const char *p = text; (p = std::strstr(p, pattern)); p += length)
        count++;
    return count;
}

int String_CountWords(const char *text) {
    int count = 0;
    for (const char *p = text; *p; p++)
        if (*p != ' ' && (p == text || p[-1] == ' '))
            count++;
    return count;
}

int String_FirstWordLength(const char *text) {
    if (*text == ' ')
        return -1;
    const char *space = std::strchr(text, ' ');
    return static_cast<int>(space ? space - text : static_cast<ptrdiff_t>(std::strlen(text)));
}

int String_IndexOf(const char *text, const char *pattern) {
    const char *hit = std::strstr(text, pattern);
    return hit ? static_cast<int>(hit - text) : -1;
}

int String_IndexOfChar(const char *text, int ch) {
    const char *hit = String_FindChar(text, ch);
    return hit ? static_cast<int>(hit - text) : -1;
}

int String_IndexInList(const char *text, const char *const *list) {
    int i = 0;
    for (; list[i]; i++)
        if (std::strcmp(list[i], text) == 0)
            break;
    return i;
}

int String_IndexInListCaseless(const char *text, const char *const *list) {
    int i = 0;
    for (; list[i]; i++)
        if (strcasecmp(list[i], text) == 0)
            break;
    return i;
}

const char *String_Find(const char *text, const char *pattern) {
    return std::strstr(text, pattern);
}

// The project's own caseless search, not the C library's name: an executable exporting that
// name would stand in for the C library's inside every shared library the program loads.
const char *String_FindCaseless(const char *text, const char *pattern) {
    if (!*pattern)
        return text;
    int first = LowerAscii(static_cast<unsigned char>(*pattern));
    size_t rest = std::strlen(pattern + 1);
    for (; *text; text++)
        if (LowerAscii(static_cast<unsigned char>(*text)) == first && strncasecmp(text + 1, pattern + 1, rest) == 0)
            return text;
    return nullptr;
}

const char *String_AfterSubstring(const char *text, const char *pattern) {
    const char *hit = std::strstr(text, pattern);
    return hit ? hit + std::strlen(pattern) : nullptr;
}

const char *String_FindLast(const char *text, const char *pattern) {
    if (!*pattern)
        return text;
    const char *last = nullptr;
    for (const char *p = text; (p = std::strstr(p, pattern)); p++)
        last = p;
    return last;
}

const char *String_ReverseFind(const char *text, const char *pattern) {
    return String_FindLast(text, pattern);
}

const char *String_FindChar(const char *text, int ch) {
    if (!*text || !static_cast<char>(ch))
        return nullptr;
    return std::strchr(text, ch);
}

const char *String_FindNthChar(const char *text, int ch, int n) {
    if (n < 1)
        return nullptr;
    for (const char *p = text; (p = String_FindChar(p, ch)); p++)
        if (--n == 0)
            return p;
    return nullptr;
}

const char *String_FindLastChar(const char *text, int ch) {
    return std::strrchr(text, ch);
}

const char *String_FindCharInRange(const char *first, const char *last, int ch) {
    for (const char *p = first; p <= last && *p; p++)
        if (*p == static_cast<char>(ch))
            return p;
    return nullptr;
}

const char *String_FindCharBackward(const char *start, const char *pos, int ch) {
    if (pos < start)
        return nullptr;
    for (const char *p = pos; *p; p--) {
        if (*p == static_cast<char>(ch))
            return p;
        if (p == start)
            break;
    }
    return nullptr;
}

const char *String_AfterChar(const char *text, int ch) {
    const char *hit = std::strchr(text, ch);
    return hit && ch ? hit + 1 : text;
}

const char *String_AfterLastChar(const char *text, int ch) {
    const char *hit = std::strrchr(text, ch);
    return hit && ch ? hit + 1 : text;
}

const char *String_LastCharPtr(const char *text) {
    size_t length = std::strlen(text);
    return length ? text + length - 1 : nullptr;
}

const char *String_SkipControl(const char *text) {
    while (*text && IsControl(*text))
        text++;
    return text;
}

const char *String_SkipBlanks(const char *text) {
    while (*text && IsBlank(*text))
        text++;
    return text;
}

const char *String_SkipWord(const char *text) {
    while (*text && !IsBlank(*text))
        text++;
    return text;
}
