// Core library: the name filter, the float formatter, text rules and delimited tables
#include "core/textrules.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/hooks.h"
#include "core/strings.h"

// Decides whether a name passes a wildcard filter, checks input against bracketed criteria, and
// cuts delimited text into fields and tables. Filters and criteria are both read left to right:
// the first matching filter rule decides, and the first broken criterion is reported.
// Text_ParseTable runs Text_SplitFields on a copy of each row and moves the resulting texts into
// its own arrays. Records and tables use the standard heap and count just what has been filled in,
// so the free functions also handle a result cut short by a failed allocation. Case folding covers
// ASCII letters alone.
static int FoldCaseless(int c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static int FoldNone(int c) {
    return c;
}

// Whole-name wildcard match: '*' any run, '?' any one character; on a mismatch after a
// '*' the name position moves one past where that '*' was last tried.
static bool MatchPattern(const char *pattern, const char *name, int (*fold)(int)) {
    const char *star = nullptr, *star_name = nullptr;
    while (*name) {
        if (*pattern == '*') {
            // Remembers the spot after the '*', which first stands for an empty run. For "*ab" and
            // "aab", b fails against the second a, so the pattern returns to "ab" and the name to
            // its second character, where it matches.
            star = ++pattern;
            star_name = name;
        } else if (*pattern && (*pattern == '?' || fold(static_cast<unsigned char>(*pattern)) ==
                                                       fold(static_cast<unsigned char>(*name)))) {
            pattern++;
            name++;
        } else if (star) {
            pattern = star;
            name = ++star_name;
        } else {
            return false;
        }
    }
    // The name is used up, so remaining '*' match an empty run; anything else left in the pattern
    // means no match.
    while (*pattern == '*')
        pattern++;
    return !*pattern;
}

// Moves the caller's pointer past the prefix when it is there and leaves it alone otherwise.
static bool TakePrefix(char *&rule, const char *prefix) {
    size_t length = std::strlen(prefix);
    if (std::strncmp(rule, prefix, length) != 0)
        return false;
    rule += length;
    return true;
}

int String_MatchFilter(const char *name, const char *filter) {
    // The answer when no rule matches: 1 if the filter begins with this marker, else 0. The marker
    // is not removed, so it belongs in a piece of its own: "<accept-unless>;<reject>*.tmp" gives 0
    // for a.tmp and 1 for a.txt.
    int result = std::strncmp(filter, "<accept-unless>", 15) == 0;
    char *copy = core_hooks.strdup(filter);
    if (!copy)
        return result;
    // Both settings carry over to later rules until changed: "<reject>*.a;*.b" rejects names of
    // either kind.
    bool accept = true, caseless = true;
    for (char *rule = copy; rule;) {
        char *next = std::strchr(rule, ';');
        if (next)
            *next++ = 0;
        // Empty pieces, as from ";;", are skipped and so cannot match an empty name.
        if (*rule) {
            // Prefixes are recognised in this order only, accept or reject before case; one out of
            // place is read as part of the pattern.
            if (TakePrefix(rule, "<reject>"))
                accept = false;
            else if (TakePrefix(rule, "<accept>"))
                accept = true;
            if (TakePrefix(rule, "<case>"))
                caseless = false;
            if (TakePrefix(rule, "<caseless>"))
                caseless = true;
            if (MatchPattern(rule, name, caseless ? FoldCaseless : FoldNone)) {
                result = accept;
                break;
            }
        }
        rule = next;
    }
    core_hooks.free(copy);
    return result;
}

char *String_FormatFloat(char *buf, size_t size, double value) {
    // "%f" writes six decimals, so 0.0000001 becomes 0.000000 and is then cut to 0.
    String_Format(buf, size, "%f", value);
    if (std::strchr(buf, '.')) {  // no point means no fraction to trim (inf, nan)
        String_StripTrailingZeros(buf);
    }
    return buf;
}

static bool IsRuleBlank(char c) {
    // Compared as a signed value, so bytes from 128 up are negative and count as blank, together
    // with control characters and the space.
    return static_cast<signed char>(c) < 33;
}

static bool ItemIs(const char *item, size_t length, const char *name) {
    // The length test comes first because item runs on into the rest of the criteria; without it a
    // mere prefix would match.
    return length == std::strlen(name) && strncasecmp(item, name, length) == 0;
}

// The "<validchars:alpha,numeric,spaces>" rule; list runs from after ':' to before '>'.
static const char *CheckValidChars(const char *text, const char *list, const char *list_end) {
    bool alpha = false, numeric = false, spaces = false;
    // Words must match in full and in lower case; unknown ones are ignored. After the last word
    // the pointer steps past list_end, which ends the loop.
    for (const char *word = list; word < list_end;) {
        const char *comma = static_cast<const char *>(std::memchr(word, ',', list_end - word));
        const char *word_end = comma ? comma : list_end;
        size_t length = static_cast<size_t>(word_end - word);
        alpha |= length == 5 && std::strncmp(word, "alpha", 5) == 0;
        numeric |= length == 7 && std::strncmp(word, "numeric", 7) == 0;
        spaces |= length == 6 && std::strncmp(word, "spaces", 6) == 0;
        word = word_end + 1;
    }
    bool space_passes = spaces || (!alpha && !numeric);  // with nothing listed, only blanks pass
    for (const char *p = text; *p; p++) {
        int c = static_cast<unsigned char>(*p);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!(alpha && letter) && !(numeric && digit) && !(space_passes && c == ' '))
            return String_FormatTemp("Invalid characters: Text may only contain:%s%s%s", alpha ? " letters" : "",
                                     numeric ? " numbers" : "", spaces ? " spaces" : "");
    }
    return nullptr;
}

// Null criteria accept anything, even null text, while null text fails against any other criteria.
// Items must follow each other without gaps: a space between two of them gives the "didn't
// encounter <" message.
const char *Text_CheckRules(const char *text, const char *criteria) {
    if (!criteria)
        return nullptr;
    if (!text)
        return "Input cannot be null";
    size_t text_length = std::strlen(text);
    for (const char *item = criteria; *item;) {
        if (*item != '<')
            return "Invalid criteria didn't encounter <";
        const char *close = std::strchr(item, '>');
        if (!close)
            return "Invalid criteria didn't encounter >";
        // Includes both brackets, to compare with names written the same way.
        size_t length = static_cast<size_t>(close - item) + 1;
        if (ItemIs(item, length, "<notempty>")) {
            if (!text_length)
                return "Input cannot be empty";
        } else if (ItemIs(item, length, "<notrim>")) {
            // The length test keeps text[text_length - 1] in range; empty text passes this rule.
            if (text_length && (IsRuleBlank(text[0]) || IsRuleBlank(text[text_length - 1])))
                return "Input cannot have leading or trailing whitespace";
        } else {
            // Limited to this item, so a colon in a later one is not picked up.
            const char *colon = static_cast<const char *>(std::memchr(item, ':', length));
            if (!colon)
                return "Couldn't colon";
            // Counts the colon: in "<validchars:alpha>" it stands at index 11, giving 12, the
            // length of "<validchars:".
            int command_length = static_cast<int>(colon - item) + 1;
            if (!ItemIs(item, static_cast<size_t>(command_length), "<validchars:"))
                return String_FormatTemp("Unrecognized command \"%.*s\"", command_length, item);
            if (const char *error = CheckValidChars(text, colon + 1, close))
                return error;
        }
        item = close + 1;
    }
    return nullptr;
}

static char *CopyField(const char *start, size_t length) {
    char *field = Core_MemDupTerminated(start, length, nullptr);
    if (!field)
        return nullptr;
    // Trimming comes first so that quotes surrounded by blanks are at the ends when String_Unquote
    // runs.
    String_Trim(field);  // trailing blanks, then leading ones
    String_Unquote(field);
    return field;
}

// Gives one field more than there are delimiters: "a,,b" has three, the middle one empty.
// Delimiters are searched before quotes are removed, so one inside quotes still splits.
Text_Fields *Text_SplitFields(const char *text, const char *delimiter) {
    auto *record = static_cast<Text_Fields *>(std::calloc(1, sizeof(Text_Fields)));
    if (!record)
        return nullptr;
    size_t delimiter_length = std::strlen(delimiter);
    int count = 1;
    if (delimiter_length)  // an empty delimiter would never advance: the whole text is one field
        for (const char *p = text; (p = std::strstr(p, delimiter)); p += delimiter_length)
            count++;
    record->fields = static_cast<char **>(std::calloc(count, sizeof(char *)));
    record->numeric = static_cast<int *>(std::calloc(count, sizeof(int)));
    if (!record->fields || !record->numeric)
        return record;  // the copy could not be made: an empty record
    const char *segment = text;
    for (int i = 0; i < count; i++) {
        const char *hit = delimiter_length ? std::strstr(segment, delimiter) : nullptr;
        size_t length = hit ? static_cast<size_t>(hit - segment) : std::strlen(segment);
        char *field = CopyField(segment, length);
        if (!field)
            break;
        record->fields[i] = field;
        record->numeric[i] = String_IsNumber(field);
        // Raised after each stored field, so a failed copy leaves a shorter but consistent record.
        record->count = i + 1;
        segment = hit ? hit + delimiter_length : segment + length;
    }
    return record;
}

void Text_FreeFields(Text_Fields *fields) {
    if (!fields)
        return;
    for (int i = 0; i < fields->count; i++)
        std::free(fields->fields[i]);
    std::free(fields->fields);
    std::free(fields->numeric);
    std::free(fields);
}

// Cell c of row r is at r * columns + c, counting from 0: with 3 columns, row 2, column 1 is cell
// 7. Null is returned when the table itself cannot be allocated; later failures return the rows
// finished so far.
Text_Table *Text_ParseTable(const char *text, const char *column_delimiter, const char *row_delimiter) {
    auto *table = static_cast<Text_Table *>(std::calloc(1, sizeof(Text_Table)));
    if (!table)
        return nullptr;
    size_t row_delimiter_length = std::strlen(row_delimiter);
    int row_count = 1;
    if (row_delimiter_length)
        for (const char *p = text; (p = std::strstr(p, row_delimiter)); p += row_delimiter_length)
            row_count++;
    const char *segment = text;
    for (int r = 0; r < row_count; r++) {
        const char *hit = row_delimiter_length ? std::strstr(segment, row_delimiter) : nullptr;
        size_t length = hit ? static_cast<size_t>(hit - segment) : std::strlen(segment);
        // The row is copied so that splitting stops at its end instead of running through the rest
        // of the text.
        char *row_text = Core_MemDupTerminated(segment, length, nullptr);
        Text_Fields *cells = row_text ? Text_SplitFields(row_text, column_delimiter) : nullptr;
        std::free(row_text);
        if (!cells)
            break;
        // A row delimiter at the end of the text makes one more row with a single empty field, so
        // "a,b\n1,2\n" stops here at row 2. Both objects are already freed when Core_Fatal is
        // called, so it must not return.
        if (r > 0 && cells->count != table->columns) {
            Text_FreeFields(cells);
            Text_FreeTable(table);
            Core_Fatal("Inconsistent number of columns for row %d", r);
        }
        int first = table->cells;
        int total = first + cells->count;
        // Each array that grows is stored at once because realloc has released the old block. If
        // another one then fails, cells still holds the old total and the table remains valid.
        auto *texts = static_cast<char **>(std::realloc(table->texts, total * sizeof(char *)));
        if (texts)
            table->texts = texts;
        auto *numeric = static_cast<int *>(std::realloc(table->numeric, total * sizeof(int)));
        if (numeric)
            table->numeric = numeric;
        auto *values = static_cast<float *>(std::realloc(table->values, total * sizeof(float)));
        if (values)
            table->values = values;
        if (!texts || !numeric || !values) {
            Text_FreeFields(cells);
            break;
        }
        for (int c = 0; c < cells->count; c++) {
            // Ownership of the text moves to the table; clearing the field below keeps
            // Text_FreeFields from releasing it.
            table->texts[first + c] = cells->fields[c];
            table->numeric[first + c] = cells->numeric[c];
            table->values[first + c] = cells->numeric[c] ? static_cast<float>(std::strtod(cells->fields[c], nullptr)) : 0;
            cells->fields[c] = nullptr;
        }
        table->columns = cells->count;
        table->cells = total;
        table->rows = r + 1;
        Text_FreeFields(cells);
        segment = hit ? hit + row_delimiter_length : segment + length;
    }
    return table;
}

void Text_FreeTable(Text_Table *table) {
    if (!table)
        return;
    for (int i = 0; i < table->cells; i++)
        std::free(table->texts[i]);
    std::free(table->texts);
    std::free(table->numeric);
    std::free(table->values);
    std::free(table);
}
