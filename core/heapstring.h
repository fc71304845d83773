// Core library: heap strings, escapes and the field iterator
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdlib>

#include "core/common.h"

struct Text_Fields;
struct Text_Table;

// Blocks handed out here come from the standard library heap; release with Core_Free or free.
// Formatted blocks are zero-filled, sized to the smallest multiple of 16 above the length.
char *String_FormatNew(size_t *length_out, size_t *size_out, const char *format, va_list args) PELL_PRINTF(3, 0);
char *String_FormatNewV(const char *format, va_list args) PELL_PRINTF(1, 0);
// With measure_only not 0 nothing is allocated (null result); length and size are still given.
char *String_FormatAllocV(int measure_only, size_t *length_out, size_t *size_out, const char *format,
                          va_list args) PELL_PRINTF(4, 0);
char *String_NewFormat(const char *format, ...) PELL_PRINTF(1, 2);
char *String_AllocPrintf(const char *format, ...) PELL_PRINTF(1, 2);
char *String_NewFormatLength(size_t *length_out, const char *format, ...) PELL_PRINTF(2, 3);

// String variables: a pointer that owns one heap string or is null. Each returns the new block size.
size_t String_SetFormat(char **variable, const char *format, ...) PELL_PRINTF(2, 3);
size_t String_AppendFormat(char **variable, const char *format, ...) PELL_PRINTF(2, 3);
size_t String_PrependFormat(char **variable, const char *format, ...) PELL_PRINTF(2, 3);
int String_HeapReplaceAll(char **variable, const char *find, const char *replacement);
void String_HeapDeleteAt(char **variable, size_t pos, size_t count);
void String_FreeAndClear(char **variable);
void String_AppendOwned(char **variable, char *text);  // takes text over

// Frees the variable's block (null allowed) and stores the new one.
template <typename T>
void Core_ReplacePointer(T **variable, T *block) {
    std::free(*variable);
    *variable = block;
}

// New strings.
char *String_DupRange(const char *first, const char *last);
char *String_ReplaceNew(const char *text, const char *find, const char *replacement, size_t *length_out,
                        size_t *size_out, int *count_out);
char *String_ReplaceNewSimple(const char *text, const char *find, const char *replacement);
char *Text_JoinFields(const Text_Fields *fields, const char *separator);
char *Text_JoinTable(const Text_Table *table, const char *column_separator, const char *row_separator);
// Lists of strings end with a null pointer.
char *String_JoinV(const char *separator, const char *first, va_list args);
char *String_Join(const char *separator, const char *first, ...) __attribute__((sentinel));
char *String_Concat(const char *first, ...) __attribute__((sentinel));
const char *String_NthArg(int n, const char *first, ...) __attribute__((sentinel));

// qsort comparators over arrays of string pointers.
int Compare_Strings(const void *a, const void *b);
int Compare_StringsCaseless(const void *a, const void *b);
int Compare_StringsDescending(const void *a, const void *b);
int Compare_StringsCaselessDescending(const void *a, const void *b);

// Cuts at the first backspace, line feed or carriage return; other control bytes become spaces.
char *String_SanitizeLine(char *text);

// Caseless field iterator: loop while the result is not null, passing the previous result.
const char *String_NextField(const char *text, const char *delimiter, char *field, size_t field_size);

// Backslash escapes; both give null for an empty text.
char *String_Escape(const char *text);
char *String_Unescape(const char *text, int *error_out);
