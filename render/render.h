// Software renderer and video output: the renderer
#pragma once

struct bsp_texture;

// The wall texture drawn where a map's texture is missing; null until the renderer starts.
extern bsp_texture *r_missing_texture;

// Takes a map texture whose name begins with "sky" as the two halves of the classic sky.
void R_SetClassicSkyTexture(bsp_texture *texture);
