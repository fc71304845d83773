// Software renderer: the settings, the tables built at start-up and the new-map reset
#pragma once

#include "engine/cvar.h"

struct bsp_texture;
struct command_row;

extern cvar r_ambient, r_clearcolor, r_draworder, r_drawentities, r_drawflat, r_dspeeds, r_fullbright,
    r_graphheight, r_lavaalpha, r_maxedges, r_maxsurfs, r_novis, r_numedges, r_numsurfs, r_polymodelstats,
    r_reportedgeout, r_reportsurfout, r_slimealpha, r_speeds, r_timegraph, r_wateralpha, r_lerpmove, r_nolerp_list,
    cl_truelightning;
extern cvar *const r_cvars[];
extern const command_row r_commands[];

// What the renderer reads of the screen module above it; the program sets it at start-up.
struct Render_Hooks {
    float (*view_size)();  // viewsize, in percent; 100 without a screen module
};
extern Render_Hooks render_hooks;
extern const Render_Hooks render_default_hooks;

float r_viewsize_value();

// Turbulence tables: 16.16 around 8.0, and 0..6 for the underwater distortion.
inline constexpr int TURBULENCE_ENTRIES = 3128;
extern int r_turbulence[TURBULENCE_ENTRIES];
extern int r_turbulence_small[TURBULENCE_ENTRIES];

// Keys of the map's own liquid alphas: 0 absent, 1 the map's value, -1 the setting changed since.
struct liquid_key {
    int state;
    float value;
};
struct map_liquid_key_record {
    liquid_key lava, slime, water, mirror;
    float sound_clip_distance;
    int sound_clip_given;
};
extern map_liquid_key_record map_liquid_keys;

// Lava 0, slime 1, water 2: the map's key or the setting, within 0..1.
float R_LiquidAlpha(int liquid);
void R_OnLiquidSettingChange(cvar *variable);

// The edge-pass storage chosen for the current map.
extern int r_surface_capacity, r_edge_capacity;
extern int r_surfaces_used, r_surfaces_most, r_edges_used, r_edges_most;

void R_InitSoftware();
void R_PrepareNewMap();
void R_AllocViewBuffers();
// The texture of an animated chain to draw at the animation clock; alternate picks the other chain.
bsp_texture *R_TextureAnimation(bsp_texture *texture, int alternate);
