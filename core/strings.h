// Core library: bounded strings, the temporary format ring and the string library
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "core/common.h"

// Bounded copy, append and format: the BSD strlcpy/strlcat contract; size counts the terminator.
size_t String_Copy(char *dst, const char *src, size_t size);
size_t String_Append(char *dst, const char *src, size_t size);
int String_Format(char *buf, size_t size, const char *format, ...) PELL_PRINTF(3, 4);
int String_FormatV(char *buf, size_t size, const char *format, va_list args) PELL_PRINTF(3, 0);
// One of 32 ring buffers of 1024 bytes; valid until 32 further calls.
char *String_FormatTemp(const char *format, ...) PELL_PRINTF(1, 2);

// Arguments and argument lines.
void String_JoinArgs(char *buf, int argc, const char *const *argv, size_t size);
void String_SplitArgs(char *line, int *argc, char **argv, int max);

struct Core_ArgLine {
    char text[1024];
    char *argv[64];
    int argc;
};
void Core_ParseArgLine(Core_ArgLine *record, const char *text);

// Replacement, insertion and deletion inside a bounded buffer.
struct String_ReplacePair {
    const char *find;
    const char *replacement;
};
char *String_ReplaceAll(char *buf, size_t size, const char *find, const char *replacement);
char *String_ReplaceAllInPlace(char *buf, size_t size, const char *find, const char *replacement);
char *String_ReplaceTable(char *buf, size_t size, const String_ReplacePair *pairs);
int String_Insert(char *buf, size_t size, const char *text, size_t pos);
char *String_DeleteRange(char *buf, size_t size, char *first, char *last);
char *String_DeleteAt(char *buf, size_t size, size_t pos, size_t count);
char *String_CopyRange(char *buf, size_t size, const char *first, const char *last);
char *String_CopyPrefix(char *buf, size_t size, const char *text, size_t count);
char *String_Repeat(char *buf, size_t size, const char *text, int count);
char *String_NewRepeatedChar(int ch, size_t count);  // standard library heap
// Text from outside for one line of a log: control bytes written as \n, \r, \t or \xHH, cut
// before an escape that would not fit; returns buf.
char *String_ShowControls(char *buf, size_t size, const char *text);
constexpr size_t STRING_SHOWN_SIZE(size_t text_size) { return text_size * 4 + 1; }

// In-place edits; each returns text.
char *String_Trim(char *text);
char *String_TrimLeading(char *text);
char *String_TrimTrailing(char *text);
char *String_TrimLeadingControl(char *text);
char *String_TrimTrailingControl(char *text);
char *String_TrimTrailingSpaces(char *text);
char *String_BlankControlChars(char *text);
char *String_ToLower(char *text);
char *String_ToUpper(char *text);
char *String_Capitalize(char *text);
char *String_ReplaceChar(char *text, int from, int to, int *count);
char *String_DropLastChar(char *text);
char *String_StripTrailingZeros(char *text);
char *String_StripFractionZeros(char *text);
char *String_Reverse(char *text);
char *String_Unquote(char *text);
char *String_MaskNonPrintable(char *text);

// Predicates: 1 or 0.
int String_EndsWith(const char *text, const char *suffix);
int String_EndsWithCaseless(const char *text, const char *suffix);
int String_StartsWith(const char *text, const char *prefix);
int String_StartsWithCaseless(const char *text, const char *prefix);
int String_LacksPrefix(const char *text, const char *prefix);
int String_LacksPrefixCaseless(const char *text, const char *prefix);
int String_Equal(const char *a, const char *b);
int String_EqualCaseless(const char *a, const char *b);
int String_EqualNullSafe(const char *a, const char *b);
int String_Differs(const char *a, const char *b);
int String_DiffersCaseless(const char *a, const char *b);
int String_HasUpper(const char *text);
int String_HasLower(const char *text);
int String_HasSpace(const char *text);
int String_IsAlnumOr(const char *text, int extra);
int String_IsQuoted(const char *text);
int String_IsNumber(const char *text);
int String_Contains(const char *text, const char *pattern);
int String_ListHasItem(const char *list, const char *item, int delimiter);
int String_ListContains(const char *list, const char *item, int delimiter);

// Counts and indexes.
int String_CountChar(const char *text, int ch);
int String_CountCharInRange(const char *first, const char *last, int ch);
int String_CountLines(const char *text);
int String_CountSubstring(const char *text, const char *pattern);
int String_CountWords(const char *text);
int String_FirstWordLength(const char *text);
int String_IndexOf(const char *text, const char *pattern);
int String_IndexOfChar(const char *text, int ch);
int String_IndexInList(const char *text, const char *const *list);
int String_IndexInListCaseless(const char *text, const char *const *list);

// Searches; each returns a position inside its argument, or null.
const char *String_Find(const char *text, const char *pattern);
const char *String_FindCaseless(const char *text, const char *pattern);
const char *String_AfterSubstring(const char *text, const char *pattern);
const char *String_FindLast(const char *text, const char *pattern);
const char *String_ReverseFind(const char *text, const char *pattern);
const char *String_FindChar(const char *text, int ch);
const char *String_FindNthChar(const char *text, int ch, int n);
const char *String_FindLastChar(const char *text, int ch);
const char *String_FindCharInRange(const char *first, const char *last, int ch);
const char *String_FindCharBackward(const char *start, const char *pos, int ch);
const char *String_AfterChar(const char *text, int ch);
const char *String_AfterLastChar(const char *text, int ch);
const char *String_LastCharPtr(const char *text);
const char *String_SkipControl(const char *text);
const char *String_SkipBlanks(const char *text);
const char *String_SkipWord(const char *text);

// The same searches on writable text give writable positions.
inline char *String_FindCharBackward(char *start, char *pos, int ch) {
    return const_cast<char *>(String_FindCharBackward(static_cast<const char *>(start), pos, ch));
}
inline char *String_AfterChar(char *text, int ch) {
    return const_cast<char *>(String_AfterChar(static_cast<const char *>(text), ch));
}
inline char *String_AfterLastChar(char *text, int ch) {
    return const_cast<char *>(String_AfterLastChar(static_cast<const char *>(text), ch));
}
inline char *String_FindLastChar(char *text, int ch) {
    return const_cast<char *>(String_FindLastChar(static_cast<const char *>(text), ch));
}
inline char *String_FindChar(char *text, int ch) {
    return const_cast<char *>(String_FindChar(static_cast<const char *>(text), ch));
}
inline char *String_LastCharPtr(char *text) {
    return const_cast<char *>(String_LastCharPtr(static_cast<const char *>(text)));
}
inline char *String_SkipBlanks(char *text) {
    return const_cast<char *>(String_SkipBlanks(static_cast<const char *>(text)));
}
