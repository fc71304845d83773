// Client and user interface: the chase camera
#pragma once

#include "engine/cvar.h"

struct command_row;

// Settings of the chase camera (owner Chase_Init).
extern cvar chase_back, chase_up, chase_right, chase_active;
extern cvar *const chase_cvars[];
extern const command_row chase_commands[];  // chase_mode

// One fixed camera of chase_mode.
struct chase_preset {
    const char *name;
    float a, up, b;  // offsets: behind (relative) or along x, above, along y
    float pitch, yaw, roll;
    int relative, clip, aim, keep_yaw;
};
extern const chase_preset chase_presets[8];

extern int chase_mode;                       // 0 classic, 1..8 a preset
extern const chase_preset *chase_selected;  // null in the classic mode
extern float chase_player_origin[3], chase_player_angles[3];  // the eye before the camera moved it

void Chase_Init();
void Chase_Mode_f(Core_LineTokens *args);
// Moves the view set-up's origin and angles from the player's eye to the camera.
void Chase_PlaceCamera();
// Traces the world's first hull from start to end: *hit is 1 when something stopped the line,
// end_point where it stopped (the end when nothing did).
void Chase_TraceLine(const float *start, const float *end, float *end_point, int *hit);
