// Software renderer: what the model loaders tell the renderer
#pragma once

// The largest vertex count of any polygon model loaded so far; it sizes the vertex buffers.
extern int r_alias_vertex_limit;

void R_RaiseAliasVertLimit(int vertex_count);
