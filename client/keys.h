// Client and user interface: key targets and the console input line
#pragma once

#include <cstdio>

constexpr int KEY_GAME = 1, KEY_CONSOLE = 2, KEY_CHAT = 3, KEY_MENU = 4;

extern int key_dest;  // where key events go

constexpr int KEY_COUNT = 512;

// A key's bindings, zone texts or null; the server's hides the user's while it is set.
struct key_binding_slot {
    char *user;
    char *server;
};
extern key_binding_slot key_bindings[KEY_COUNT];

// The console input state: a ring of lines, each beginning with the prompt character ']'.
struct console_input_state {
    char input_lines[64][256];
    int input_edit_line;
    int input_history_line;
    int input_cursor;     // in the line, the prompt included
    int input_selection;  // signed selection length
    int input_insert;
    double input_blink_base;
    char chat_text[256];
};
extern console_input_state console_input;

void Key_SetTarget(int target);
void Key_PlaceLineCursor(int mode, int value);
void Key_ResetCompletion();
void Key_ClearUndo();

void Key_Init();
// Writes "unbindall" (when cfg_unbindall is set) and one bind line per user binding.
void Key_SaveBindings(FILE *file);
