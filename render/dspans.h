// Software renderer: the rasteriser driver and the surface spans
#pragma once

#include <cstdint>
#include <span>

#include "engine/cvar.h"

struct bsp_surface;
struct surface_record;
struct espan;

extern cvar d_mipcap, d_mipscale, d_subdiv16, r_limitspeed;
extern cvar *const d_cvars[];

extern uint8_t *d_view_buffer;
extern int d_screen_width;  // bytes per view-buffer row
extern int16_t *d_zbuffer;
extern int d_zwidth;
extern int d_zbuffer_rows;
extern int d_surfaces_built;  // surface blocks made this frame
extern int64_t d_span_pixels;  // pixels of the spans drawn this view
extern int d_mip_cap;
extern float d_mip_thresholds[3];
extern int d_particle_min, d_particle_max, d_particle_shift;

// A surface's image at one mip level: the lit block of the surface cache, or for a surface the
// cache cannot hold the texture tiled unlit over its extents; null pixels when it cannot be drawn
// textured.
struct surface_block {
    const uint8_t *pixels;
    int width, height;
};
surface_block D_SurfaceImage(bsp_surface *surface, int mip);

void D_Init();
void D_PrepareView();
void D_RebuildViewTables();
int D_PickMipLevel(float scale);
void D_DrawSpanSurfaces();
// Only these surfaces, in this order: the scan's list of those it gave spans.
void D_DrawSpanSurfaces(std::span<surface_record *const> surfaces);
void D_FillSurfaceSpans(const surface_record *surface, uint8_t colour);
void D_SetupTextureGradients(const bsp_surface *surface);
void D_DrawTexturedSpans(const espan *spans);  // and their depths
// Which build of the textured walk draws: the fastest this processor runs, or one of the others,
// which must give the same pixels (the tests draw with each).
enum class textured_walk { fastest, eight_pixels, one_pixel };
extern textured_walk d_textured_walk;
void D_DrawTurbulentSpans(const espan *spans);
void D_WriteSpanDepths(const espan *spans);
void D_DistortUnderwaterView();
uint8_t D_FlatColour(const bsp_surface *surface);  // the colour of a surface under r_drawflat
