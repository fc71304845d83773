// Software renderer and video output: the renderer
#pragma once

struct bsp_texture;

// The wall texture drawn where a map's texture is missing; null until the renderer starts.
extern bsp_texture *r_missing_texture;

// The last rendered view: origin and direction vectors.
struct view_vector_set {
    float origin[3], forward[3], right[3], up[3];
};
extern view_vector_set view_vectors;

// The largest vertex count of any polygon model loaded so far; it sizes the vertex buffers.
extern int r_alias_vertex_limit;
void R_RaiseAliasVertLimit(int vertex_count);

// Re-makes the renderer's buffers for a frame of this size.
void R_AllocFrameBuffers(int width, int height);
// Entry [a][b]: the colour of the current palette nearest the mean of a and b; 255 with either 255.
void R_BuildBlendTable(unsigned char table[256 * 256]);

void R_Init();
