// Software renderer and video output: the renderer
#pragma once

// The last rendered view: origin and direction vectors.
struct view_vector_set {
    float origin[3], forward[3], right[3], up[3];
};
extern view_vector_set view_vectors;

void R_Init();
void R_EffectUpdateParticles();  // moves and expires this frame's particles
void D_ClearSurfaceCache();
