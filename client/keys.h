// Client and user interface: key targets, key names, the binding table and its commands
#pragma once

#include <cstdio>

#include "engine/cmd.h"
#include "engine/lineedit.h"

inline constexpr int KEY_GAME = 1, KEY_CONSOLE = 2, KEY_CHAT = 3, KEY_MENU = 4;

extern int key_dest;  // where key events go

inline constexpr int KEY_COUNT = 512;
inline constexpr int KEY_TOGGLE_CONSOLE = 511;  // its binding always reads "toggleconsole"

// A key's bindings, zone texts or null; the server's hides the user's while it is set.
struct key_binding_slot {
    char *user;
    char *server;
};
extern key_binding_slot key_bindings[KEY_COUNT];


// Key numbers of the keys the dispatcher treats apart.
inline constexpr int K_TAB = 9, K_ENTER = 13, K_ESCAPE = 27, K_SPACE = 32, K_BACKSPACE = 8;
inline constexpr int K_CTRL = 128, K_ALT = 130, K_SHIFT = 132;
inline constexpr int K_INS = 143, K_DEL = 144, K_LEFTARROW = 145, K_RIGHTARROW = 146, K_UPARROW = 147,
              K_DOWNARROW = 148, K_PGUP = 149, K_PGDN = 150, K_HOME = 151, K_END = 152, K_F1 = 153, K_F12 = 164;
inline constexpr int K_MOUSE1 = 256, K_MWHEELUP = 264, K_MWHEELDOWN = 265;

// The key state, by key number.
extern int key_is_down[KEY_COUNT];
extern int key_repeat_count[KEY_COUNT];  // presses since the last release
extern int key_command_sent[KEY_COUNT];  // the press ran the binding, so the release sends one
extern int key_console_usable[KEY_COUNT];
extern int key_menu_bound[KEY_COUNT];
extern int key_shifted[KEY_COUNT];       // the key with shift on a US layout
extern int key_last_pressed;
// Raised by every key event; a routine waiting for one key sets it negative, and while the raised
// count is still 0 or less the event does nothing else.
extern int key_press_count;

// The menus, which are built apart; each may be null.
struct Key_Menu_Hooks {
    void (*on_key)(int key);  // a key or typed character for the menu
    void (*toggle)();         // Escape in the game or the console
    void (*switch_off)();     // leaving the menu
    int (*capturing_raw_key)();  // the key-configuration screen waits for a key
    int (*showing)();            // a menu screen is up
};
extern Key_Menu_Hooks key_menu_hooks;
// What Alt+Enter runs (the video module's toggle; tests count the calls).
extern void (*key_toggle_fullscreen)();

void Key_SetTarget(int target);
// The console covers the whole screen (no level is shown): it takes keys even in the game.
int Key_ConsoleForcedUp();

// From the input module: a key event (key non-zero) or a typed character (key 0).
void Key_ReceiveInput(int key, int down, int character);
// 0 when handled, else 2, 3 or 4: the caller hands the key to the console line, chat line or menu.
int Key_Dispatch(int key, int down, int text_mode);
void Key_ReleaseHeldKeys();
void Key_ReleaseMouseButtons();
int Key_AltDown();
int Key_CtrlDown();
int Key_ShiftDown();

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
