// Software renderer and video output: the renderer
#include "render/render.h"

view_vector_set view_vectors;

// The renderer is not built yet: nothing is drawn, so there are no particles or cached surfaces.
void R_Init() {}

void R_EffectUpdateParticles() {}

void D_ClearSurfaceCache() {}
