// Software renderer: edge emission, clipping and projection
#pragma once

#include <cstdint>

struct bsp_surface;
struct bsp_edge;
struct bsp_vertex;
struct render_entity;
struct espan;

// A screen edge of the current pass.
struct edge_record {
    int u, u_step;  // 12.20 fixed point
    edge_record *prev, *next;
    uint16_t surfaces[2];  // [0] closed here, [1] opened here; 0 none
    uint8_t closes;        // emitted as a closing edge: it sorts after the opening ones of its u
    edge_record *next_remove;
    float nearest_inverse_z;
    bsp_edge *owner;
};

// A polygon of the current pass; index 0 unused, 1 the background.
struct surface_record {
    surface_record *next, *prev;
    espan *spans;
    int key;
    int last_u;
    int span_state;
    int flags;
    bsp_surface *data;
    const render_entity *entity;
    float nearest_inverse_z;
    int in_submodel;
    float inverse_z_origin, inverse_z_step_u, inverse_z_step_v;
    // The scan's alone: the surface this one went in before on an earlier row, and the row
    // serial while it is on the stack.
    surface_record *hint;
    uint32_t open_row;
};

inline constexpr int MAX_VIEW_ROWS = 1080;
// Edges carry 16-bit surface indexes: a pass never holds more surfaces than they can name.
inline constexpr int MAX_PASS_SURFACES = 65535;

extern edge_record *r_edges, *r_edge_next, *r_edge_end;
extern surface_record *r_surfaces, *r_surface_next, *r_surface_end;  // r_surfaces[0] unused
extern edge_record *r_new_edges[MAX_VIEW_ROWS], *r_remove_edges[MAX_VIEW_ROWS];
extern int r_bsp_key, r_entity_key, r_in_submodel;
extern const bsp_vertex *r_vertex_base;
extern const bsp_edge *r_edge_base;
extern bsp_edge *r_edge_table;  // the model's edges (written: cache words)
extern const int32_t *r_surfedge_base;
extern int r_edge_table_count, r_surfedge_count, r_vertex_count;

void R_SizeEdgeStorage(int surfaces, int edges);
// A row's new edges in the order the scan takes them: by u, opening edges before closing ones,
// the later opening edge first and the earlier closing edge first. Returns the new head.
edge_record *R_SortNewEdges(edge_record *edges);
// A surface edge's edge and its ends in drawing order.
struct surfedge_ends {
    uint32_t edge, a, b;
};
// False when the surface edge names an edge or a vertex outside the tables.
bool R_SurfedgeEnds(int32_t signed_index, const bsp_edge *edges, int edge_count, int vertex_count, surfedge_ends *out);
// A face of a brush entity, or any face outside the world walk.
void R_EmitSurface(bsp_surface *surface, int clip_flags);
// The world's emission tables made for the map (a new map, or its tables moved); whether they
// fit the world now.
struct model;
void R_PrepareWorldEmission(const model *world);
bool R_WorldEmissionReady(const model *world);
// The world's surface [index] in the walk, with the edge cache marks of the pass. Returns whether
// it is a see-through liquid this frame (R_SurfaceTranslucent), drawn or not.
bool R_EmitWorldSurface(uint32_t index, int clip_flags);
// Fetches ahead of use: the table rows of the world's surfaces [first, end) (a few at most), or
// the edges of the world's surface [index] once its row is near.
void R_PrefetchWorldFaces(uint32_t first, uint32_t end);
void R_PrefetchWorldSurface(uint32_t index);
// The edge marks and vertices of the world's surface [index], once its edges are near.
void R_PrefetchWorldSurfaceEnds(uint32_t index);
// Polygons of this pass that took a key and a place against the surface capacity but no record:
// no edge record names them. Counted from the pass's start.
extern int r_surfaces_unrecorded;
// Edge records this pass counts as made though no face made them: those of faces left out as
// hidden, which later faces would have taken. Counted from the pass's start.
extern int r_edges_unmade;
// Around the opaque pass's world walk (active), or any other: the walk leaves out world faces
// that nearer ones already emitted hide wholly.
void R_StartCoverage(bool active);
void R_StopCoverage();
// Whether the pass has a place for one more polygon, with a record or without.
bool R_SurfaceRoomLeft();
// Around a world walk: each of the model's vertices is projected once between the two, for as
// long as the origin, the axes and the vertex table stay as they were at the start.
void R_StartVertexProjections(int vertex_count);
void R_StopVertexProjections();
// A piece of a brush-entity face cut along the world's planes: its edges as point pairs.
struct clip_edge {
    const float *v[2];
    clip_edge *next;
};
void R_EmitFragment(bsp_surface *surface, const clip_edge *edges, int edge_count, int clip_flags);
// The frame's alpha of a lava, slime or water surface; 1 for any other.
float R_SurfaceLiquidAlpha(int flags);
// A liquid drawn see-through this frame: by the second pass, after the opaque one.
bool R_SurfaceTranslucent(int flags);
