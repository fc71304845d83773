// Software renderer: the polygon-model triangle rasteriser
#pragma once

#include <cstdint>

struct alias_triangle;

// Outcodes and flags of a screen vertex.
inline constexpr int PV_LEFT = 1, PV_TOP = 2, PV_RIGHT = 4, PV_BOTTOM = 8, PV_NEAR = 16, PV_ONSEAM = 32;
inline constexpr int PV_OUTCODES = 31;

// A projected, lit vertex of a model.
struct poly_screen_vert {
    int32_t u, v;     // screen column and row
    int32_t s, t;     // skin coordinates, 16.16
    int32_t light;    // 0 brightest; the second byte picks the colour-map row
    int32_t depth;    // 1/z scaled; the upper 16 bits meet the z-buffer
    int32_t flags;
    int32_t spare;
};
static_assert(sizeof(poly_screen_vert) == 32);

// A set of triangles to fill.
struct poly_draw_desc {
    poly_screen_vert *verts;
    const alias_triangle *triangles;
    int triangle_count;
    const uint8_t *skin;  // rows of skin_width bytes
    int skin_width;
    int skin_size;         // bytes of the skin; texel reads stay inside it
    int seam_offset;       // added to s of seam vertices of back-facing triangles
    const uint8_t *colormap;  // 64 rows of 256
    int subdivide;         // never set: the scanned path always runs
    int translucent;       // the entity's alpha byte is non-zero: 50 % through the blend table
    int skip_transparent;  // the model's flag 0x4000: texel 255 is not drawn
};
extern poly_draw_desc d_polydesc;

inline constexpr int SPAN_TERMINATOR = -999999;
inline constexpr int MAX_SPAN_PACKAGES = 1081;  // a package per frame row and the terminator

// The table entries D_SelectEdgeTable picks for the vertical order of three rows.
int D_EdgeTableEntry(int y0, int y1, int y2);

// Draws every triangle of d_polydesc into the rasteriser's view buffer and z-buffer.
void D_DrawPolyModelTriangles();

// Pixels the rasteriser wrote since start-up, for the benchmarks.
extern int64_t d_poly_pixels;
