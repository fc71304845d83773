// Client and user interface: screen composition
#pragma once

#include "engine/cvar.h"

struct command_row;
struct cl_entity;
struct render_entity;

// Settings the screen registers (owner SCR_Init) and those of the client it reads (owner CL_Init).
extern cvar scr_sbaralpha, scr_originalbrint2d, viewsize, scr_conspeed, scr_centertime, scr_printspeed;
extern cvar showram, showturtle, showpause, crosshair, scr_showfps, scr_showspeed, scr_showpos;
extern cvar *const screen_cvars[];
extern const command_row screen_commands[];  // screenshot, sizeup, sizedown

extern int screen_updates_suspended;  // set while loading
extern float con_drop_height;         // the console's current height, a fraction of the screen
extern int screen_console_forced_up;  // no level to show: the console covers the screen
extern int screen_initialized;
extern int status_bar_lines;          // rows the view leaves to the status bar: 0, 24 or 48
extern int tile_clear_count;
extern int plaque_shown;              // the loading picture is being drawn
extern int scr_prompt_shown;          // the modal prompt's one frame is being drawn
extern const char *scr_prompt_text;

// The centre print; its end time is the client record's.
struct center_print_record {
    char text[1024];
    int line_count;
    float start_time;
    int erase_count, erase_lines;
};
extern center_print_record center_print;

// The real clock the screen reads (the suspension's time-out, the prompt); tests set their own.
extern double (*scr_real_time)();

void SCR_Init();
void SCR_LoadIcons();
// The guarded refresh: what the host frame and long operations call.
void SCR_RefreshScreen();
void SCR_ComposeFrame();
void SCR_ResumeUpdates();
void SCR_SuspendUpdates();
// Ends the sounds, the music, the notify lines and the centre print: what a suspension begins with.
void SCR_SilenceScreen();

// The field-of-view rules of the view recalculation.
float SCR_AdaptFovToAspect(float fov, float width, float height);
float SCR_CalcFovY(float fov_x, float width, float height);
// 1 while a title demo plays: no status bar, the whole screen and a fixed field of view.
int SCR_TitleDemoPlays();
// Recomputes the view size, the fields of view and the view rectangle from the settings.
void SCR_RecalcView();

void SCR_SetCenterText(const char *text);
// One line of the centre print as it is drawn: where, and how many of its characters.
struct center_line {
    int x, y;
    const char *text;
    int length;
};
// Lays the centre print out as the next frame draws it; returns the number of lines.
int SCR_LayoutCenterText(center_line *lines, int capacity);
void SCR_CheckDrawCenterText();

void SCR_SizeUp_f(Core_LineTokens *args);
void SCR_SizeDown_f(Core_LineTokens *args);

// The video module's mode switch holds the screen without the sound or the time-out; the
// suspension before.
int SCR_HoldUpdates(int suspended);

// Hands the visible entities and the weapon to the renderer before the view is rendered, and
// keeps their pose state after it.
void SCR_FillSceneEntities();
void SCR_KeepSceneState();
// What the renderer draws of a client entity: model, place, pose, skin, colour map, alpha, effects.
void SCR_ToRenderEntity(cl_entity *from, render_entity *to);
