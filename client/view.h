// Client and user interface: view effects and palette shifts
#pragma once

#include <cstdint>

#include "engine/cvar.h"

struct view_tint;
struct command_row;

// Settings of the view (owner V_Init).
extern cvar cl_item_bobbing;  // rotating items bob as the client places them
extern cvar cl_bob, cl_bobcycle, cl_bobup, cl_sidebobbing, cl_bobside, cl_bobsidecycle, cl_bobsideup;
extern cvar cl_rollangle, cl_rollspeed, v_kicktime, v_kickroll, v_kickpitch;
extern cvar v_idlescale, v_iyaw_level, v_iyaw_cycle, v_iroll_level, v_iroll_cycle, v_ipitch_level, v_ipitch_cycle;
extern cvar v_centermove, v_centerspeed, v_smoothstairs, v_gunkick, r_viewmodel_offset, r_viewmodel_brint;
extern cvar gl_polyblend, v_polyblend_lite, r_watercolor, r_slimecolor, r_lavacolor, fov, r_waterwarp;
extern cvar r_viewmodel_fov, r_viewmodel_size, r_viewmodel_ring, r_drawviewmodel;
extern cvar *const view_cvars[];
extern const command_row view_commands[];  // v_cshift, bf, centerview

// The liquid tints, set by their settings' callbacks.
extern view_tint v_water_tint, v_lava_tint, v_slime_tint;
extern int palette_rebuild_request;
extern uint8_t v_palette[768];  // the palette of the last rebuild

void V_Init();
// Renders the 3-D view from the player's eye with its effects.
void V_DrawView();
// Rebuilds and applies the palette when a tint, the gamma or a request changed it.
void V_RefreshPalette();
// svc_damage: armour and blood bytes, then the source point.
void V_ReadDamage();
void V_ApplyContentsTint(int contents);
void V_ApplyPowerupTint();
void V_HoldPitch();
// The view starts returning to the ideal pitch, unless it was held this very frame.
void V_CenterView();
void V_OnNewMap();
void V_OnPaletteLoaded();

// The pieces of the viewpoint, for the view and its tests.
void V_SetupViewpoint();
float V_BobHeight();
float V_SideBobHeight();
void V_ReturnPitch();
// One palette channel under a tint of strength p (0..255 and beyond).
constexpr int V_BlendChannel(int channel, int tint, int p) {
    return channel + (((tint - channel) * p) >> 8);
}
// The base palette under the four tints of the client record, without the gamma table.
void V_BlendPalette(const uint8_t base[768], uint8_t out[768]);
