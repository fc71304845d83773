// Engine foundation: chat macros, the console input line's history file and undo
#pragma once

inline constexpr int INPUT_LINES = 64;
inline constexpr int INPUT_LINE_CHARS = 256;
inline constexpr int CHAT_TEXT_CHARS = 64;

// The console input state: a ring of lines, each beginning with the prompt character ']'. The
// slot at input_edit_line is being typed; the others are the history.
struct console_input_state {
    char input_lines[INPUT_LINES][INPUT_LINE_CHARS];
    int input_edit_line;
    int input_history_line;  // the slot shown while browsing; input_edit_line when not
    int input_cursor;        // in the line, the prompt included (1 .. length)
    int input_selection;     // signed: positive selects the characters left of the cursor
    int input_insert;        // 1 insert, 0 overwrite
    double input_blink_base; // real time of the last horizontal cursor move
    char input_saved[INPUT_LINE_CHARS];  // the edit line as it was when browsing began
    char chat_text[CHAT_TEXT_CHARS];
    int chat_length;
};
extern console_input_state console_input;

// One state of a line editor; kind 0 ends a typing run, 1 insertions, -1 deletions.
struct undo_entry {
    char text[INPUT_LINE_CHARS];
    int cursor;
    int selection;
    int kind;
    int merge;
};

// Newest first; level 0 shows the newest state, n the n-th entry.
struct undo_list {
    int level;
    int count;
    undo_entry *entries;
};

// Fills the ring from history.txt in the base folder (every line the bare prompt when it is missing).
void LineEdit_LoadHistory();
// Writes the console line history to history.txt.
void LineEdit_SaveHistory();
// The host's shut-down: the history is saved one last time.
void LineEdit_ShutdownHistory();
// 1 for a line that history.txt never keeps: one beginning with "quit" or one setting a secret.
int LineEdit_KeepsOutOfHistory(const char *text);

void LineEdit_PushUndo(undo_list *list, const char *text, int cursor, int selection, int kind, int merge);
// step +1 undoes, -1 redoes; the text to show (cursor and selection set from it), or null.
const char *LineEdit_StepUndo(undo_list *list, int step, const char *current, int *cursor, int *selection);
void LineEdit_ClearUndo(undo_list *list);
void LineEdit_PrintUndo(const undo_list *list);

// What the chat macros read of the client; the program sets the record at start-up.
struct Chat_Hooks {
    int (*stat)(int index);
    int (*items)();
    double (*time)();
    const char *(*location)(int death);  // the place of the player (0) or of the last death (1)
};
extern Chat_Hooks chat_hooks;
extern const Chat_Hooks chat_default_hooks;

// A chat line with its macros expanded, in a static buffer.
const char *Chat_ExpandMacros(const char *text);
