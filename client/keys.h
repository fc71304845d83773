// Client and user interface: key targets, key names, the binding table and its commands
#pragma once

#include <cstdio>

#include "engine/cmd.h"

constexpr int KEY_GAME = 1, KEY_CONSOLE = 2, KEY_CHAT = 3, KEY_MENU = 4;

extern int key_dest;  // where key events go

constexpr int KEY_COUNT = 512;
constexpr int KEY_TOGGLE_CONSOLE = 511;  // its binding always reads "toggleconsole"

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
extern const command_row key_commands[];  // bind, bindlist, binds, unbind, unbindall

// Key names: a one-character name is that byte's key; the others come from the name table,
// compared without case. -1 when there is no such key.
int Key_NumberForName(const char *text);
// The byte itself for 33..126, else the table's name, else "<UNKNOWN KEYNUM>".
const char *Key_NameForNumber(int key, int prefer_alternative);
// Each table name of two or more characters once (JOY and AUX keys skipped), then null.
const char *Key_NextKeyName();

// The server's binding when it has one, else the user's (null when none).
const char *Key_GetBinding(int key);
// Text that a server stuffed replaces the server binding only; an empty text removes it.
void Key_StoreBinding(int key, const char *text);
void Key_ClearServerBindings();
// Drops every binding without freeing it, for a restart of memory that takes the zone with it.
void Key_ForgetBindings();

// Writes "unbindall" (when cfg_unbindall is set) and one bind line per user binding.
void Key_SaveBindings(FILE *file);
