// Software renderer: the sky, sprite and particle spans
#pragma once

#include <cstdint>

struct espan;
struct particle_slot;
struct sprite_frame;

// A vertex of the projected sprite polygon: screen column and row, texel column and row, 1/z.
struct sprite_vertex {
    float u, v, s, t, zi;
};

// What the sprite set-up hands to the drawer; the array has room for the closing copy of vertex 0.
inline constexpr int SPRITE_MAX_VERTICES = 20;
struct sprite_draw_desc {
    int vertex_count;
    sprite_vertex vertices[SPRITE_MAX_VERTICES + 1];
    const sprite_frame *frame;
    float up[3], right[3], forward[3];
    float nearest_zi;
};
extern sprite_draw_desc r_sprite_desc;

// The particle axes of the current view: right and up already scaled by the view's shrink.
struct particle_axes {
    float right[3], up[3], forward[3];
};
extern particle_axes d_particle_axes;

void D_SkyDirectionToTexel(float u, float v, int *back_s, int *back_t, int *front_s, int *front_t);
// 1 when a loaded skybox or the map's classic sky can fill the sky surfaces.
int D_SkyIsDrawable();
// The skybox when one is loaded, else the two scrolling layers of the classic sky.
void D_DrawSkySpans(const espan *spans);
void D_DrawSpritePolygon();
void D_DrawParticleSquare(const particle_slot *particle);
