// Engine foundation: tab completion of the console input line
#pragma once

// What a cycle of Tab presses keeps between calls; the keys module holds it.
struct completion_state {
    int active;  // a cycle is in progress
    int kind;    // 0 commands, aliases and variables, else the named list
    int start, end;  // the completed word's place in the text
    char word[256];  // the partial word of the first press, which every candidate begins with
};

// Completes the word before the cursor of text (the input line after its prompt, room size);
// returns the change of the cursor position, 0 when nothing changes.
int Con_CompleteAtCursor(char *text, int size, int cursor, int allow_empty, completion_state *state, int backwards);

// The word before the cursor: its command, its start and end offsets and its argument index.
// 0 when there is no word to complete.
int Con_CompletionWord(const char *text, int cursor, int allow_empty, char *command, int command_size, int *start,
                       int *end, int *argument);

// Adds a candidate (text and label, null for none) to the ring, in byte order, once.
void Con_AddCompletion(const char *text, const char *kind);
