// Software renderer and video output: the renderer
#pragma once

struct bsp_texture;

// The wall texture drawn where a map's texture is missing; null until the renderer starts.
extern bsp_texture *r_missing_texture;

// Takes a map texture whose name begins with "sky" as the two halves of the classic sky.
void R_SetClassicSkyTexture(bsp_texture *texture);

// The last rendered view: origin and direction vectors.
struct view_vector_set {
    float origin[3], forward[3], right[3], up[3];
};
extern view_vector_set view_vectors;

// The largest vertex count of any polygon model loaded so far; it sizes the vertex buffers.
extern int r_alias_vertex_limit;
void R_RaiseAliasVertLimit(int vertex_count);

void R_Init();
void R_EffectUpdateParticles();  // moves and expires this frame's particles
void D_ClearSurfaceCache();
