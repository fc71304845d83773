// Software renderer: clipping of polygon-model triangles to the near plane and the view
#pragma once

#include "render/dpolyset.h"

struct alias_triangle;

// The routine that writes the crossing of the edge from a to b.
using alias_clip_edge = void (*)(const poly_screen_vert *a, const poly_screen_vert *b, poly_screen_vert *out);

// Clips and draws one triangle of the model being drawn (its screen and view vertices).
void R_AliasClipAndDrawTriangle(const alias_triangle *triangle);
int R_AliasClipPolygon(const poly_screen_vert *in, poly_screen_vert *out, int mask, int count, alias_clip_edge edge);

// Vertices of the last clipped polygon, for the tests.
extern int r_clip_last_count;
