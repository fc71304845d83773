// Software renderer: what the model loaders tell the renderer
#include "render/renderer.h"

int r_alias_vertex_limit;

void R_RaiseAliasVertLimit(int vertex_count) {
    if (vertex_count > r_alias_vertex_limit)
        r_alias_vertex_limit = vertex_count;
}
