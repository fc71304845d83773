// Software renderer and video output: the renderer
#include "render/render.h"

#include "engine/console.h"
#include "game/brushmodel.h"

bsp_texture *r_missing_texture;
int r_alias_vertex_limit;

void R_RaiseAliasVertLimit(int vertex_count) {
    if (vertex_count > r_alias_vertex_limit)
        r_alias_vertex_limit = vertex_count;
}

view_vector_set view_vectors;

// The renderer is not built yet: the sky texture is only checked for the classic size.
void R_SetClassicSkyTexture(bsp_texture *texture) {
    if (texture->width != 256 || texture->height != 128)
        Con_WriteWarning("Standard sky texture %s expected to be 256 x 128 but is %d by %d ", texture->name,
                         static_cast<int>(texture->width), static_cast<int>(texture->height));
}

// The renderer is not built yet: nothing is drawn, so there are no particles or cached surfaces.
void R_Init() {}

void R_EffectUpdateParticles() {}

void D_ClearSurfaceCache() {}
