// Software renderer: lit surface images, light maps and stains
#pragma once

#include <cstdint>

#include "engine/cvar.h"

struct bsp_surface;
struct bsp_texture;

inline constexpr int R_LIGHT_BLOCK_SAMPLES = 18 * 18;
inline constexpr int R_STAIN_PAGES = 256, R_STAIN_PAGE_SIZE = 128;

// What the cache asks to be built.
struct surface_build_state {
    uint8_t *pixels;
    int row_width;
    bsp_surface *surface;
    int light_values[4];
    const bsp_texture *texture;  // after animation
    int mip;
    int width, height;  // texels
};
extern surface_build_state r_surface_build;
extern unsigned r_light_block[R_LIGHT_BLOCK_SAMPLES];
extern uint8_t *r_stain_map;  // R_STAIN_PAGES pages of 128 x 128; 255 no stain

extern cvar r_stains, r_stains_fadeamount, r_stains_fadetime;
extern cvar *const r_surf_cvars[];

void R_RenderSurfaceToCache();
void R_ComputeLightBlock();
void R_AddDlightsToBlock();
// A place for a w x h block in a stain page; the page, or a Host_Error when no page has room.
int R_AllocStainBlock(int w, int h, int *x, int *y);
void R_ResetStainMaps();
void R_AddStain(const float *point, float strength, float radius);
void R_AgeStains(int clear, float frame_seconds);
void R_OnStainsChange(cvar *variable);
