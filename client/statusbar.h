// Client and user interface: the status bar
#pragma once

#include "render/draw.h"

struct cvar;
struct command_row;

extern cvar scr_clock, scr_sbarcentered, scr_scoreboardpings, hn_teamscores, hn_timer;
extern cvar *const sbar_cvars[];
extern const command_row sbar_commands[];  // +showscores, -showscores

struct sbar_record {
    int drawn_frames;  // frames drawn since the bar last changed
    int show_scores;   // +showscores is held
    int background;    // the background pictures are drawn (scr_sbaralpha at least 1)
};
extern sbar_record sbar;

// The pictures of gfx.wad the bar and the scoreboards draw; null where the wad has none.
struct sbar_picture_set {
    const lmp_pic *digits[2][11];  // [colour][0..9, minus]
    const lmp_pic *colon, *slash;
    const lmp_pic *weapons[7][7];  // [row][weapon]: plain, selected, five flash steps
    const lmp_pic *ammo[4], *armour[3], *items[6], *sigils[4];
    const lmp_pic *faces[5][2];  // [health index][pain]
    const lmp_pic *face_invis, *face_invuln, *face_invis_invuln, *face_quad;
    const lmp_pic *sbar, *ibar, *scorebar;
    const lmp_pic *extra_weapons[7][5], *extra_items[2];  // kinds 2 and 3
    const lmp_pic *tessel_invbar[2], *tessel_weapons[5], *tessel_items[2], *tessel_teambord, *tessel_ammo[3];
};
extern sbar_picture_set sbar_pics;

void Sbar_Init();
void Sbar_LoadGraphics();
void Sbar_Invalidate();
void Sbar_DrawStatus();
void Sbar_DrawNumber(int x, int y, int value, int digits, int colour);
// The clock's text; alternate is set when it shows in the warning colour.
void Sbar_ClockText(char *text, int size, int *alternate);

// Shared with the scoreboards.
int Sbar_Deathmatch();
int Sbar_ClockShown();
int Sbar_ViewSize();
int Sbar_StatusBarLines();
// The viewer's score slot, or null when the view entity is not a player.
const struct score_slot *Sbar_Viewer();
// A picture of the game folder at canvas coordinates; one that would leave the frame is skipped.
void Sbar_DrawPic(int x, int y, const lmp_pic *pic, int transparent);
void Sbar_DrawString(int x, int y, const char *text, int alternate);
// Three-place numbers of the big digits without the status bar's offset and limit.
void Sbar_DrawBigNumber(int x, int y, int value, int digits, int colour, int limited, int row_offset);
