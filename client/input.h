// Client and user interface: input from the window system
#pragma once

#include "engine/cvar.h"

union SDL_Event;
struct move_command;
struct command_row;

// The input state machine and the mouse.
struct input_state_record {
    int state;  // 0 none, 1 keyboard, 2 mouse and keyboard
    int initialised;
    int have_mouse, have_keyboard, disabled_windows_key;
    int left, right, bottom, top, centre_x, centre_y, width, height;  // the window, screen coordinates
    int mouse_accum_x, mouse_accum_y;
    int old_buttons;      // the mouse-button bits last seen
    int old_key_dest;     // the key destination at the last mouse read
    int relative_mode;
    int previous_motion_x, previous_motion_y;  // the last read's motion, which m_filter blends in
};
extern input_state_record input_state;
extern int in_raw_motion_x, in_raw_motion_y;  // gathered by motion events, emptied by each read

extern int in_initialised;

inline constexpr int IN_SCANCODES = 233;
// The key number of an SDL scancode, 0 for a key that is ignored.
int IN_KeyForScancode(int scancode);

extern cvar sensitivity, m_yaw, m_pitch, m_side, m_forward, in_freelook, lookstrafe, lookspring, m_filter;
extern cvar *const input_cvars[];
extern const command_row input_commands[];  // force_centerview, in_info

void IN_Init();
void IN_Shutdown();
// 1 when the input module took the event.
int IN_TranslateEvent(const SDL_Event *event);
// Handles pending window events (a quit event ends the program), then sleeps 1 ms.
void IN_ProcessEvents();
void IN_Frame();  // the per-frame input step
void IN_RefreshState();
void IN_FocusLostHook();
// The mouse motion since the last command, applied to the command and the view angles.
void IN_MouseMove(move_command *command);
// Presses and releases for the buttons whose bits changed.
void IN_MouseButtons(int bits);
