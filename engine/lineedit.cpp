// Engine foundation: chat macros, the console input line's history file and undo
#include "engine/lineedit.h"

#include <cstdio>
#include <cstring>

#include "core/hooks.h"
#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/openfiles.h"

// Keeps the console's typed lines in a ring that is read from and written to a history file,
// records editor states for undo and redo, and expands %-letter macros in chat text. The ring is
// shared state, while each undo list belongs to its caller. Chat macros read the game through
// chat_hooks, whose defaults give zeros and empty text until the program replaces them. Several
// text results sit in static buffers that the next call overwrites.
console_input_state console_input;

// ---- The history file

static void SetPrompt(char *line) {
    // Leaves index 1 zero, which is how LineEdit_SaveHistory recognises an unused slot.
    String_Copy(line, "]", INPUT_LINE_CHARS);
}

// history.txt in the base folder; false before there is a base folder to keep it in.
static bool HistoryPath(char *path, size_t size) {
    if (!fs_base_folder[0])
        return false;
    COM_BaseDirPath(path, size, "history.txt");
    return true;
}

void LineEdit_LoadHistory() {
    console_input_state &in = console_input;
    for (char *line : in.input_lines)
        SetPrompt(line);
    // Column 1 is the first place after the prompt. All this is set before the file is opened, so
    // a missing file still leaves a usable empty line.
    in.input_cursor = 1;
    in.input_selection = 0;
    char path[1024];
    FILE *file = HistoryPath(path, sizeof(path)) ? COM_FileOpenPlain(path, "rt") : nullptr;
    if (!file)
        return;
    // Each line end starts the next line, so the line being read when the file ends is the one
    // given back as the edit line below: a last line without its end is dropped.
    int c = std::fgetc(file);
    for (;;) {
        char *line = in.input_lines[in.input_edit_line];
        int stored = 1;
        // Text starts at index 1, behind the prompt, and at most 254 characters fit. The rest of a
        // longer line runs on into the next slot, because c still holds its next character.
        for (; c != EOF && c != '\n' && c != '\r' && stored < INPUT_LINE_CHARS - 1; c = std::fgetc(file))
            line[stored++] = static_cast<char>(c);
        line[stored] = 0;
        // The ring wraps, so a file with more lines than slots keeps the latest ones.
        in.input_edit_line = (in.input_edit_line + 1) % INPUT_LINES;
        if (c == EOF)
            break;
        // Skipping the whole run makes CR LF count as one end and gives blank lines between
        // entries no slot.
        while (c == '\n' || c == '\r')
            c = std::fgetc(file);
    }
    COM_FileClose(file);
    // Steps back to the slot filled last; adding INPUT_LINES keeps the remainder from going
    // negative at slot 0.
    in.input_edit_line = (in.input_edit_line + INPUT_LINES - 1) % INPUT_LINES;
    in.input_history_line = in.input_edit_line;
    SetPrompt(in.input_lines[in.input_edit_line]);
}

// True when one command of the line (they are split at ';') sets a secret.
static bool SetsSecret(const char *text) {
    for (const char *start = text; *start;) {
        const char *end = std::strchr(start, ';');
        const size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        size_t value_start, value_end;
        if (Cvar_SecretValueSpan(start, length, &value_start, &value_end))
            return true;
        // Now at the ';' or at the terminator; only a ';' is stepped over, so the loop ends at the
        // end of the text.
        start += length;
        if (*start)
            start++;
    }
    return false;
}

int LineEdit_KeepsOutOfHistory(const char *text) {
    return String_StartsWithCaseless(text, "quit") || SetsSecret(text);
}

void LineEdit_SaveHistory() {
    const console_input_state &in = console_input;
    char path[1024];
    FILE *file = HistoryPath(path, sizeof(path)) ? COM_FileOpen(path, "wt") : nullptr;
    if (!file)
        return;
    // The slot after the edit line is the oldest one. Unused slots are passed over until the first
    // line with text, so the file runs from oldest to newest.
    int line = (in.input_edit_line + 1) % INPUT_LINES;
    while (line != in.input_edit_line && !in.input_lines[line][1])
        line = (line + 1) % INPUT_LINES;
    const char *previous = "";
    for (; line != in.input_edit_line && in.input_lines[line][1]; line = (line + 1) % INPUT_LINES) {
        const char *text = in.input_lines[line] + 1;
        // Only neighbours in the ring are compared, and a line held back still becomes the
        // previous one: "map a", "quit", "map a" writes "map a" twice.
        if (!String_EqualCaseless(text, previous) && !LineEdit_KeepsOutOfHistory(text))
            std::fprintf(file, "%s\n", text);
        previous = text;
    }
    COM_FileClose(file);
}

void LineEdit_ShutdownHistory() {
    LineEdit_SaveHistory();
}

// ---- Undo

// Removes entries [first, first + count) of the list.
static void DropEntries(undo_list *list, int first, int count) {
    // The two ranges can overlap, hence memmove. The storage keeps its size until the next push
    // reallocates it.
    std::memmove(list->entries + first, list->entries + first + count,
                 static_cast<size_t>(list->count - first - count) * sizeof(undo_entry));
    list->count -= count;
}

void LineEdit_PushUndo(undo_list *list, const char *text, int cursor, int selection, int kind, int merge) {
    // A new edit after undoing discards the states that could be redone. At level 3 entries 0 and
    // 1 go, and the state on show becomes the newest.
    if (list->level > 0) {
        DropEntries(list, 0, list->level - 1);
        list->level = 0;
    }
    // Unchanged text adds no entry and only refreshes the cursor and selection. Kind 0 still
    // closes the typing run.
    if (list->count > 0 && std::strcmp(list->entries[0].text, text) == 0) {
        list->entries[0].cursor = cursor;
        list->entries[0].selection = selection;
        if (kind == 0)
            list->entries[0].kind = 0;
        return;
    }
    // The result goes to its own pointer, so the old list survives a failed reallocation.
    auto *grown = static_cast<undo_entry *>(
        core_hooks.realloc(list->entries, static_cast<size_t>(list->count + 1) * sizeof(undo_entry)));
    if (!grown)
        return;  // no room: this state is not kept
    list->entries = grown;
    std::memmove(list->entries + 1, list->entries, static_cast<size_t>(list->count) * sizeof(undo_entry));
    list->count++;
    undo_entry &entry = list->entries[0];
    String_Copy(entry.text, text, sizeof(entry.text));
    entry.cursor = cursor;
    entry.selection = selection;
    entry.kind = kind;
    entry.merge = merge;
    if (!kind || !merge || list->count < 2 || !list->entries[1].kind)
        return;
    // A typing run collapses to the state before it began.
    const int run_kind = list->entries[1].kind;
    // Finds the first entry past the run. With kinds 1, 1, 1, 0 from the newest, end is 3: entry 1
    // is dropped, and the run's oldest state takes its place with kind 0, which closes the run.
    int end = 1;
    while (end < list->count && list->entries[end].kind == run_kind)
        end++;
    if (end - 1 > 1) {
        DropEntries(list, 1, end - 2);
        list->entries[1].kind = 0;
    }
}

// The returned text points into the list, so it holds only until the next push or clear. The step
// must be 1 or -1, since the limits leave room for just one.
const char *LineEdit_StepUndo(undo_list *list, int step, const char *current, int *cursor, int *selection) {
    if (list->count == 0)
        return nullptr;
    if (step < 0) {
        if (list->level <= 1)
            return nullptr;
        list->level += step;
    } else {
        if (list->level >= list->count)
            return nullptr;
        if (list->level == 0) {
            // The first undo stores the text on screen as the newest entry, so a redo can bring it
            // back; the state to show is then the second entry.
            LineEdit_PushUndo(list, current, *cursor, *selection, 0, 0);
            if (list->count < 2)
                return nullptr;  // the current text was the newest state: nothing older
            list->level = 2;
        } else {
            list->level += step;
        }
    }
    const undo_entry &entry = list->entries[list->level - 1];
    *cursor = entry.cursor;
    *selection = entry.selection;
    return entry.text;
}

void LineEdit_ClearUndo(undo_list *list) {
    core_hooks.free(list->entries);
    *list = {};
}

void LineEdit_PrintUndo(const undo_list *list) {
    Con_WriteLine("Undo ... Count = %d Undo Level is %d", list->count, list->level);
    for (int i = 0; i < list->count; i++)
        Con_WriteLine("%04d:%s \"%s\"", i, i == list->level ? ">" : " ", list->entries[i].text);
}

// ---- Chat macros

static int NoStat(int) {
    return 0;
}
static int NoItems() {
    return 0;
}
static double NoTime() {
    return 0;
}
static const char *NoLocation(int) {
    return "";
}
static const char *Location(int death) {
    const char *name = chat_hooks.location(death);
    // A null name becomes empty text, because MacroText uses null for "no such macro".
    return name ? name : "";
}

const Chat_Hooks chat_default_hooks = {.stat = NoStat, .items = NoItems, .time = NoTime, .location = NoLocation};
Chat_Hooks chat_hooks = chat_default_hooks;

struct item_text {
    int bit;
    const char *text;
};

static void AddItems(char *out, size_t size, int items, const item_text *rows, int count) {
    for (int i = 0; i < count; i++)
        if (items & rows[i].bit)
            String_Append(out, rows[i].text, size);
}

static const char *WeaponsText(int items) {
    static char text[256];
    static constexpr item_text big[] = {{32, "RL "}, {16, "GL "}, {64, "LG "}};
    static constexpr item_text small[] = {{8, "SNG "}, {2, "SSG "}, {4, "NG "}};
    String_Copy(text, "(", sizeof(text));
    // The small weapons are listed only when no big one is held: items 32 and 8 together give "(RL
    // )".
    if (items & (32 | 16 | 64))
        AddItems(text, sizeof(text), items, big, 3);
    else if (items & (8 | 2 | 4))
        AddItems(text, sizeof(text), items, small, 3);
    else
        String_Append(text, "none", sizeof(text));
    String_Append(text, ")", sizeof(text));
    return text;
}

static const char *PowerupsText(int items) {
    static char text[256];
    static constexpr item_text powerups[] = {{4194304, "[QUAD] "}, {1048576, "[PENT] "}, {524288, "[RING] "}};
    text[0] = 0;
    AddItems(text, sizeof(text), items, powerups, 3);
    return text;
}

static const char *TimeText(double time) {
    static char text[256];
    int minutes = static_cast<int>(time / 60);
    // Seconds are taken before the minutes wrap at 512, so the wrap cannot disturb them. A time of
    // 125.7 gives 2 and 5, shown as "2:05".
    const int seconds = static_cast<int>(time - minutes * 60);
    minutes &= 511;
    String_Format(text, sizeof(text), "%d:%02d", minutes, seconds);
    return text;
}

// The expansion of %letter, or null when the letter is no macro.
static const char *MacroText(char letter) {
    switch (letter) {
    case 'a': return String_FormatTemp("%d", chat_hooks.stat(4));
    case 'c': return String_FormatTemp("%d", chat_hooks.stat(9));
    case 'd': return Location(1);
    case 'h': return String_FormatTemp("%d", chat_hooks.stat(0));
    case 'l': return Location(0);
    case 'p': return PowerupsText(chat_hooks.items());
    case 'r': return String_FormatTemp("%d", chat_hooks.stat(8));
    case 't': return TimeText(chat_hooks.time());
    case 'w': return WeaponsText(chat_hooks.items());
    default: return nullptr;
    }
}

const char *Chat_ExpandMacros(const char *text) {
    static char expanded[256];
    expanded[0] = 0;
    size_t length = 0;
    // Stops once the result has 100 characters, though the last macro may carry it past that.
    // Inserted text is not scanned again for macros.
    for (const char *c = text; *c && length < 100; c++) {
        // A '%' at the end or before an unknown letter is copied as it stands.
        const char *macro = c[0] == '%' && c[1] ? MacroText(c[1]) : nullptr;
        if (macro) {
            String_Append(expanded, macro, sizeof(expanded));
            // Skips the '%'; the loop's own step then skips the letter.
            c++;
        } else if (length + 1 < sizeof(expanded)) {
            expanded[length] = *c;
            expanded[length + 1] = 0;
        }
        length = std::strlen(expanded);
    }
    return expanded;
}
