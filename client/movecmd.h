// Client and user interface: input buttons, the movement command and the move message
#pragma once

#include "engine/cvar.h"

struct Core_LineTokens;
struct command_row;
struct move_command;

// A button's state bits.
inline constexpr int BUTTON_DOWN = 0x1, BUTTON_WENT_DOWN = 0x2, BUTTON_WENT_UP = 0x4;

// Two keys may hold a button at once; key -1 is a command typed at the console, 0 a free place.
struct input_button {
    int keys[2];
    int state;
};

enum button_index {
    BUTTON_ATTACK, BUTTON_BACK, BUTTON_FORWARD, BUTTON_JUMP, BUTTON_KLOOK, BUTTON_LEFT,
    BUTTON_LOOKDOWN, BUTTON_LOOKUP, BUTTON_MLOOK, BUTTON_MOVEDOWN, BUTTON_MOVELEFT, BUTTON_MOVERIGHT,
    BUTTON_MOVEUP, BUTTON_RIGHT, BUTTON_SPEED, BUTTON_STRAFE, BUTTON_USE, BUTTON_COUNT
};
extern input_button input_buttons[BUTTON_COUNT];  // live for the whole program

// Settings of the movement keys (owner CL_Init).
extern cvar cl_forwardspeed, cl_backspeed, cl_sidespeed, cl_upspeed, cl_yawspeed, cl_pitchspeed;
extern cvar cl_anglespeedkey, cl_movespeedkey, cl_minpitch, cl_maxpitch, hn_moveup;
extern cvar *const movecmd_cvars[];
extern const command_row movecmd_commands[];  // the buttons, impulse, bestweapon, the pitch hints

void CL_RegisterInputCommands();

void CL_ButtonDown(input_button *button, Core_LineTokens *args);
void CL_ButtonUp(input_button *button, Core_LineTokens *args);
// The fraction of the frame the button was down; clears its went-down and went-up bits.
float CL_ButtonState(input_button *button);
void CL_AdjustViewAngles();
void CL_BuildMove(move_command *cmd);
void CL_SendMove(const move_command *cmd);
// The client frame's movement at full sign-on: built from the buttons, sent from the view angles.
void CL_SendMovement();
void CL_ClampPitch();

void CL_Impulse_f(Core_LineTokens *args);
void CL_BestWeapon_f(Core_LineTokens *args);
void CL_FullPitch_f(Core_LineTokens *args);
