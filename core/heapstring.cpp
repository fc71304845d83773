// Core library: heap strings, escapes and the field iterator
#include "core/heapstring.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/strings.h"
#include "core/textrules.h"

// Builds C strings on the heap from formats, replacements, joins and escapes, for the caller to
// release with free, and also splits and cleans text in caller-owned buffers. The formatting
// functions all end in String_FormatAllocV, which measures first and then prints into a block of
// the right size. Joins and escapes grow a std::string and hand back a malloc copy through
// NewCopy. Functions taking a char ** treat it as an owning variable: it must hold null or a heap
// block, and its block may move, so pointers into the old text go stale. No state is kept between
// calls.
char *String_FormatAllocV(int measure_only, size_t *length_out, size_t *size_out, const char *format,
                          va_list args) {
    // Printing consumes a va_list, so the measuring pass works on a copy and args stays unread for
    // the real print below.
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return nullptr;
    // The extra unit leaves room for the terminator: length 15 gives 16 bytes, length 16 gives 32.
    size_t size = (static_cast<size_t>(length) / 16 + 1) * 16;  // smallest multiple of 16 above the length
    if (length_out)
        *length_out = static_cast<size_t>(length);
    if (size_out)
        *size_out = size;
    // Both outputs are already set here, so a measuring caller gets its sizes together with a null
    // return.
    if (measure_only)
        return nullptr;
    auto *block = static_cast<char *>(std::calloc(size, 1));
    if (block)
        std::vsnprintf(block, size, format, args);
    return block;
}

char *String_FormatNew(size_t *length_out, size_t *size_out, const char *format, va_list args) {
    return String_FormatAllocV(0, length_out, size_out, format, args);
}

char *String_FormatNewV(const char *format, va_list args) {
    return String_FormatAllocV(0, nullptr, nullptr, format, args);
}

char *String_NewFormat(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = String_FormatNewV(format, args);
    va_end(args);
    return text;
}

char *String_AllocPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = String_FormatNewV(format, args);
    va_end(args);
    return text;
}

char *String_NewFormatLength(size_t *length_out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = String_FormatNew(length_out, nullptr, format, args);
    va_end(args);
    return text;
}

// Returns the block size, a multiple of 16, not the text length. If formatting fails, the old
// string is still freed, *variable becomes null and the result is 0.
PELL_PRINTF(2, 0) static size_t SetFormatV(char **variable, const char *format, va_list args) {
    size_t size = 0;
    char *text = String_FormatNew(nullptr, &size, format, args);  // the arguments may use the old string
    std::free(*variable);
    *variable = text;
    return text ? size : 0;
}

size_t String_SetFormat(char **variable, const char *format, ...) {
    va_list args;
    va_start(args, format);
    size_t size = SetFormatV(variable, format, args);
    va_end(args);
    return size;
}

// Formats the new part first, then rebuilds the whole string through String_SetFormat. The old
// text goes in as an argument to "%s%s", so percent signs inside it stay plain characters. A null
// variable counts as empty, and a segment that failed to format adds nothing.
size_t String_AppendFormat(char **variable, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *segment = String_FormatNewV(format, args);
    va_end(args);
    size_t size = String_SetFormat(variable, "%s%s", *variable ? *variable : "", segment ? segment : "");
    std::free(segment);
    return size;
}

size_t String_PrependFormat(char **variable, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *segment = String_FormatNewV(format, args);
    va_end(args);
    size_t size = String_SetFormat(variable, "%s%s", segment ? segment : "", *variable ? *variable : "");
    std::free(segment);
    return size;
}

// Copies the characters from first to last, both included, so last == first yields one character.
// The unsigned span turns a last before first into a huge number, which the limit rejects. An
// earlier 0 byte ends the copy sooner.
char *String_DupRange(const char *first, const char *last) {
    auto span = static_cast<uint32_t>(last - first);
    if (span >= 2147483647u)
        return nullptr;  // last before first, or a range of 2 GB
    return strndup(first, static_cast<size_t>(span) + 1);
}

// Returns a new string and leaves text untouched. An empty or null find gives a plain copy with a
// count of 0, and replacement is not read in that case. The outputs are filled in even when
// allocation fails and the result is null.
char *String_ReplaceNew(const char *text, const char *find, const char *replacement, size_t *length_out,
                        size_t *size_out, int *count_out) {
    size_t length = std::strlen(text);
    size_t find_length = find ? std::strlen(find) : 0;
    int count = 0;
    size_t new_length = length;
    char *block;
    if (!find_length) {
        block = strdup(text);
    } else {
        size_t replacement_length = std::strlen(replacement);
        // Stepping over the whole match counts matches without overlap: "aa" occurs twice in
        // "aaaa".
        for (const char *p = text; (p = std::strstr(p, find)); p += find_length)
            count++;
        // The length is calculated, not measured afterwards: "a-b-c" with "-" turned into "--"
        // gives 5 - 2 + 4 = 7.
        new_length = length - count * find_length + count * replacement_length;
        // The block first holds the original and is then edited in place, so it needs room for the
        // longer of the two texts. A shrinking result is trimmed below, and if that realloc fails
        // the larger block stays valid.
        size_t size = (new_length > length ? new_length : length) + 1;
        block = static_cast<char *>(std::malloc(size));
        if (block) {
            std::memcpy(block, text, length + 1);
            String_ReplaceAll(block, size, find, replacement);
            if (new_length + 1 < size)
                if (char *shrunk = static_cast<char *>(std::realloc(block, new_length + 1)))
                    block = shrunk;
        }
    }
    if (length_out)
        *length_out = new_length;
    if (size_out)
        *size_out = new_length + 1;
    if (count_out)
        *count_out = count;
    return block;
}

char *String_ReplaceNewSimple(const char *text, const char *find, const char *replacement) {
    return String_ReplaceNew(text, find, replacement, nullptr, nullptr, nullptr);
}

// Swaps in the new block only after at least one replacement; otherwise the variable keeps its old
// pointer and the unused copy is freed.
int String_HeapReplaceAll(char **variable, const char *find, const char *replacement) {
    if (!*variable)
        return 0;
    int count = 0;
    char *replaced = String_ReplaceNew(*variable, find, replacement, nullptr, nullptr, &count);
    if (count > 0 && replaced) {
        std::free(*variable);
        *variable = replaced;
    } else {
        std::free(replaced);
    }
    return replaced ? count : 0;
}

void String_HeapDeleteAt(char **variable, size_t pos, size_t count) {
    if (*variable)
        String_DeleteAt(*variable, 0, pos, count);
}

void String_FreeAndClear(char **variable) {
    std::free(*variable);
    *variable = nullptr;
}

// Takes ownership of text, which must be a separate heap block from *variable. An empty variable
// simply adopts it. If growing fails, the old string survives unchanged and text is still freed.
void String_AppendOwned(char **variable, char *text) {
    if (!*variable) {
        *variable = text;
        return;
    }
    if (!text)
        return;
    size_t length = std::strlen(*variable), text_length = std::strlen(text);
    if (char *grown = static_cast<char *>(std::realloc(*variable, length + text_length + 1))) {
        std::memcpy(grown + length, text, text_length + 1);
        *variable = grown;
    }
    std::free(text);
}

// Copies up to the first 0 byte, so builders must not append one if the rest is to survive.
static char *NewCopy(const std::string &text) {
    return strdup(text.c_str());
}

// Empty fields keep their separators, so "a", "", "b" with "," gives "a,,b". No fields at all
// gives null.
char *Text_JoinFields(const Text_Fields *fields, const char *separator) {
    if (!fields || fields->count < 1)
        return nullptr;
    std::string joined = fields->fields[0];
    for (int i = 1; i < fields->count; i++)
        (joined += separator ? separator : "") += fields->fields[i];
    return NewCopy(joined);
}

char *Text_JoinTable(const Text_Table *table, const char *column_separator, const char *row_separator) {
    if (!table || table->rows < 1)
        return nullptr;
    std::string joined;
    for (int r = 0; r < table->rows; r++) {
        if (r > 0)
            joined += row_separator ? row_separator : "";
        for (int c = 0; c < table->columns; c++) {
            if (c > 0)
                joined += column_separator ? column_separator : "";
            // Cells are stored row by row: with 3 columns, row 1 column 2 is at index 5.
            joined += table->texts[r * table->columns + c];
        }
    }
    return NewCopy(joined);
}

// The argument list must end with a null pointer of type const char *. A null first gives an empty
// heap string, not null.
char *String_JoinV(const char *separator, const char *first, va_list args) {
    std::string joined;
    // A flag is used because testing joined for emptiness would drop the separator after an empty
    // first item.
    bool later = false;
    for (const char *item = first; item; item = va_arg(args, const char *), later = true) {
        if (later && separator)
            joined += separator;
        joined += item;
    }
    return NewCopy(joined);
}

char *String_Join(const char *separator, const char *first, ...) {
    va_list args;
    va_start(args, first);
    char *joined = String_JoinV(separator, first, args);
    va_end(args);
    return joined;
}

char *String_Concat(const char *first, ...) {
    va_list args;
    va_start(args, first);
    char *joined = String_JoinV(nullptr, first, args);
    va_end(args);
    return joined;
}

// Counts from 1. The walk stops at the terminating null, so an n past the end returns null without
// reading further arguments.
const char *String_NthArg(int n, const char *first, ...) {
    va_list args;
    va_start(args, first);
    const char *item = first;
    for (int i = 1; item && i < n; i++)
        item = va_arg(args, const char *);
    va_end(args);
    return n >= 1 ? item : nullptr;
}

// The comparators receive pointers to array slots that hold char pointers, as qsort passes them,
// hence the extra dereference.
static const char *Deref(const void *element) {
    return *static_cast<const char *const *>(element);
}

int Compare_Strings(const void *a, const void *b) {
    return std::strcmp(Deref(a), Deref(b));
}

int Compare_StringsCaseless(const void *a, const void *b) {
    return strcasecmp(Deref(a), Deref(b));
}

int Compare_StringsDescending(const void *a, const void *b) {
    return Compare_Strings(b, a);
}

int Compare_StringsCaselessDescending(const void *a, const void *b) {
    return Compare_StringsCaseless(b, a);
}

// Cuts the text in place at the first backspace or line break and blanks other control characters.
// Bytes from 128 up are negative as signed char, so they become spaces too.
char *String_SanitizeLine(char *text) {
    for (char *p = text; *p; p++) {
        if (*p == 8 || *p == '\n' || *p == '\r') {
            *p = 0;
            break;
        }
        if (static_cast<signed char>(*p) < 32)
            *p = ' ';
    }
    return text;
}

static void TrimFieldEnd(char *field) {
    size_t length = std::strlen(field);
    while (length && static_cast<signed char>(field[length - 1]) < 33)
        field[--length] = 0;
}

// Copies the next field, trimmed at both ends, and returns where to resume; null means no text was
// left. From "a , b" with "," it yields "a", then "b", then null. Adjacent commas yield an empty
// field, but a trailing comma adds none. With a blank delimiter such as a tab, runs collapse
// because leading blanks are skipped first.
const char *String_NextField(const char *text, const char *delimiter, char *field, size_t field_size) {
    if (field_size)
        field[0] = 0;
    if (!text || !*text)
        return nullptr;
    while (*text && static_cast<signed char>(*text) < 33)
        text++;
    if (!*text || !field_size)
        return text + std::strlen(text);
    // An empty delimiter would never advance, so it is treated as absent.
    const char *hit = *delimiter ? String_FindCaseless(text, delimiter) : nullptr;
    if (hit) {
        // A field that is too long is cut to fit, yet the return value still lies past its
        // delimiter, so the next call stays in step.
        size_t n = static_cast<size_t>(hit - text);
        if (n > field_size - 1)
            n = field_size - 1;
        std::memcpy(field, text, n);
        field[n] = 0;
        TrimFieldEnd(field);
        return hit + std::strlen(delimiter);
    }
    String_Copy(field, text, field_size);
    TrimFieldEnd(field);
    return text + std::strlen(text);
}

// Null and empty text both give null. Other bytes outside 32 to 126 become two-digit hex, such as
// \xe9, which String_Unescape reads back.
char *String_Escape(const char *text) {
    if (!text || !*text)
        return nullptr;
    std::string out;
    for (const char *p = text; *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case 7: out += "\\a"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 11: out += "\\v"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '?': out += "\\?"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32 || c > 126) {
                char hex[8];
                String_Format(hex, sizeof(hex), "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return NewCopy(out);
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int SimpleEscape(char c) {
    switch (c) {
    case '"': case '\'': case '?': case '\\': return c;
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return -1;
    }
}

// Bad escapes do not stop the conversion: a marker goes into the text and *error_out becomes 1, so
// a non-null result alone does not mean success.
char *String_Unescape(const char *text, int *error_out) {
    if (error_out)
        *error_out = 0;
    if (!text || !*text)
        return nullptr;
    std::string out;
    bool error = false;
    char marker[64];
    for (const char *p = text; *p;) {
        if (*p != '\\') {
            out += *p++;
            continue;
        }
        p++;  // past the backslash
        if (!*p) {
            out += "<<incomplete escape>>";
            error = true;
            break;
        }
        if (int simple = SimpleEscape(*p); simple >= 0) {
            out += static_cast<char>(simple);
            p++;
        } else if (*p == 'x') {
            p++;  // past the x
            int high = HexValue(p[0]);
            // The second digit is read only after a valid first one, which keeps the read from
            // passing the terminator.
            int low = high >= 0 ? HexValue(p[1]) : -1;
            if (low >= 0) {
                // \x41 gives 4 * 16 + 1 = 65. \x00 adds nothing, since a 0 byte would cut the
                // result short in NewCopy.
                if (int value = high * 16 + low)
                    out += static_cast<char>(value);
                p += 2;
            } else {
                // p stays on the offending character, which is then copied as ordinary text:
                // "\xg1" leaves the marker followed by "g1".
                String_Format(marker, sizeof(marker), "<<invalid or unsupported 0 escape %d>>",
                              static_cast<unsigned char>(*p));
                out += marker;
                error = true;
            }
        } else {
            String_Format(marker, sizeof(marker), "<<invalid or unsupported escape %d>>",
                          static_cast<unsigned char>(*p));
            out += marker;
            error = true;
            p++;
        }
    }
    if (error_out)
        *error_out = error;
    return NewCopy(out);
}
