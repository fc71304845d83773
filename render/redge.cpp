// Software renderer: edge emission, clipping and projection
#include "render/redge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/vecmath.h"
#include "game/models/brushmodel.h"
#include "render/rmain.h"
#include "render/rsettings.h"

edge_record *r_edges, *r_edge_next, *r_edge_end;
surface_record *r_surfaces, *r_surface_next, *r_surface_end;
edge_record *r_new_edges[MAX_VIEW_ROWS], *r_remove_edges[MAX_VIEW_ROWS];
int r_bsp_key, r_entity_key, r_in_submodel;
const bsp_vertex *r_vertex_base;
bsp_edge *r_edge_table;
const int32_t *r_surfedge_base;
int r_edge_table_count, r_surfedge_count, r_vertex_count;

// Kept off the stack whatever their size.
static std::vector<edge_record> edge_storage;
static std::vector<surface_record> surface_storage;

constexpr uint32_t FULLY_CLIPPED = 0x80000000u;
constexpr uint32_t NO_REUSE = 0x7FFFFFFFu;
constexpr float NEAR_CLIP = 0.01f;

void R_SizeEdgeStorage(int surfaces, int edges) {
    surfaces = std::clamp(surfaces, 1, MAX_PASS_SURFACES - 1);
    surface_storage.assign(static_cast<size_t>(surfaces) + 2, surface_record{});
    edge_storage.assign(static_cast<size_t>(edges), edge_record{});
    r_surfaces = surface_storage.data();
    r_surface_end = r_surfaces + surfaces + 1;
    r_edges = edge_storage.data();
    r_edge_end = r_edges + edges;
}

// The order one at a time insertion gave: before the first edge of at least u, or for a closing
// edge of more than u. Edges are made in storage order, so their addresses tell which came first.
static inline bool ScansBefore(const edge_record *a, const edge_record *b) {
    if (a->u != b->u)
        return a->u < b->u;
    if (a->closes != b->closes)
        return !a->closes;
    return a->closes ? a < b : a > b;
}

edge_record *R_SortNewEdges(edge_record *edges) {
    if (!edges || !edges->next)
        return edges;
    static std::vector<edge_record *> row;
    static std::vector<uint64_t> keys;
    row.clear();
    keys.clear();
    // Each edge of the pass storage as one integer in the order above: u, then opening before
    // closing, then its place in storage, so that the sort compares without touching the records.
    const auto first = reinterpret_cast<uintptr_t>(r_edges), end = reinterpret_cast<uintptr_t>(r_edge_end);
    bool in_storage = true;
    for (edge_record *e = edges; e; e = e->next) {
        row.push_back(e);
        const auto at = reinterpret_cast<uintptr_t>(e);
        in_storage = in_storage && at >= first && at < end;
        if (!in_storage)
            continue;
        const auto index = static_cast<uint64_t>(e - r_edges);
        const uint64_t order = e->closes ? (1ull << 31) | index : 0x7FFFFFFFull - index;
        keys.push_back((static_cast<uint64_t>(static_cast<uint32_t>(e->u) ^ 0x80000000u) << 32) | order);
    }
    if (in_storage) {
        std::sort(keys.begin(), keys.end());
        for (size_t i = 0; i < keys.size(); i++) {
            const uint64_t order = keys[i] & 0xFFFFFFFFull;
            row[i] = r_edges + (order >> 31 ? order & 0x7FFFFFFFull : 0x7FFFFFFFull - order);
        }
    } else {
        // A lambda rather than the function's address, so that the sort compares inline.
        std::sort(row.begin(), row.end(), [](const edge_record *a, const edge_record *b) { return ScansBefore(a, b); });
    }
    for (size_t i = 0; i + 1 < row.size(); i++)
        row[i]->next = row[i + 1];
    row.back()->next = nullptr;
    return row.front();
}

struct emission_state {
    bool edge_left_clipped, edge_right_clipped;
    bool make_left, make_right;
    float left_enter[3], left_exit[3], right_enter[3], right_exit[3];
    bool last_valid;
    float last_u, last_v, last_inverse_z;
    int last_ceil_v;
    float nearest_inverse_z;
    bool emitted, only_inverse_z;
    uint32_t cache_candidate;
    bsp_edge *owner;
};
static emission_state st;

static float Within(float value, float low, float high) {
    return value >= low ? (value <= high ? value : high) : low;  // not-a-number gives low
}

static void ProjectPoint(const float *point, float *u, float *v, float *inverse_z) {
    float world[3], local[3];
    Vec3_Subtract(point, r_model_origin, world);
    R_ToViewSpace(world, local);
    if (!(local[2] >= NEAR_CLIP))  // behind the eye, or not a number
        local[2] = NEAR_CLIP;
    *inverse_z = 1.0f / local[2];
    const float scale = r_projection.x_scale * *inverse_z;
    *u = Within(r_projection.x_centre + scale * local[0], r_view_setup.x_half, r_view_setup.right_half);
    const float yscale = r_projection.y_scale * *inverse_z;
    *v = Within(r_projection.y_centre - yscale * local[1], r_view_setup.y_half, r_view_setup.bottom_half);
    if (!std::isfinite(*inverse_z))
        *inverse_z = 1.0f / NEAR_CLIP;
}

// A point on the screen: where a vertex projects, its depth and the first row at or below it.
struct screen_point {
    float u, v, inverse_z;
    int ceil_v;
};

static screen_point ProjectToScreen(const float *point) {
    screen_point p;
    ProjectPoint(point, &p.u, &p.v, &p.inverse_z);
    p.ceil_v = static_cast<int>(std::ceil(p.v));
    return p;
}

// The world's vertices as the current walk met them: a vertex is a corner of several faces, and
// each would otherwise rotate, divide and measure it against the clip planes again. A value
// counts only when its serial is the walk's.
struct walk_vertex {
    screen_point screen;
    float plane_distance[4];  // from each of r_clip_planes
    uint32_t projected, measured;  // serials
};
static std::vector<walk_vertex> walk_vertices;
static uint32_t walk_serial;  // the last walk's
static bool walk_started;  // inside a world walk: the origin, axes and vertex table hold still

void R_StartVertexProjections(int vertex_count) {
    if (vertex_count < 0)
        vertex_count = 0;
    // At the wrap, no entry may keep a serial that a later walk takes for its own.
    if (walk_vertices.size() != static_cast<size_t>(vertex_count) || ++walk_serial == 0) {
        walk_vertices.assign(static_cast<size_t>(vertex_count), walk_vertex{});
        walk_serial = 1;
    }
    walk_started = true;
}

void R_StopVertexProjections() {
    walk_started = false;
}

// The point's projection, through the walk's vertex table when index names a vertex (-1 a point
// made by clipping).
static inline screen_point ProjectVertex(const float *point, int index) {
    if (index < 0)
        return ProjectToScreen(point);
    walk_vertex &w = walk_vertices[static_cast<size_t>(index)];
    if (w.projected != walk_serial) {
        w.screen = ProjectToScreen(point);
        w.projected = walk_serial;
    }
    return w.screen;
}

// The point's distance from the clip plane, through the walk's vertex table as above.
static inline float PlaneDistance(const float *point, int index, const clip_plane *plane) {
    if (index < 0)
        return Vec3_Dot(point, plane->normal) - plane->distance;
    walk_vertex &w = walk_vertices[static_cast<size_t>(index)];
    if (w.measured != walk_serial) {
        for (int i = 0; i < 4; i++)
            w.plane_distance[i] = Vec3_Dot(point, r_clip_planes[i].normal) - r_clip_planes[i].distance;
        w.measured = walk_serial;
    }
    return w.plane_distance[plane - r_clip_planes];
}

static void ProjectEdge(const float *p0, const float *p1, int i0, int i1) {
    float u0, v0, inverse_z0;
    int ceil_v0;
    if (st.last_valid) {
        u0 = st.last_u;
        v0 = st.last_v;
        inverse_z0 = st.last_inverse_z;
        ceil_v0 = st.last_ceil_v;
    } else {
        const screen_point p = ProjectVertex(p0, i0);
        u0 = p.u;
        v0 = p.v;
        inverse_z0 = p.inverse_z;
        ceil_v0 = p.ceil_v;
    }
    const screen_point end = ProjectVertex(p1, i1);
    const float u1 = end.u, v1 = end.v, inverse_z1 = end.inverse_z;
    const int ceil_v1 = end.ceil_v;
    st.last_u = u1;
    st.last_v = v1;
    st.last_inverse_z = inverse_z1;
    st.last_ceil_v = ceil_v1;

    const float nearest = std::max(inverse_z0, inverse_z1);
    st.nearest_inverse_z = std::max(st.nearest_inverse_z, nearest);
    if (st.only_inverse_z)
        return;
    st.emitted = true;
    if (ceil_v0 == ceil_v1) {
        if (st.cache_candidate != NO_REUSE)
            st.cache_candidate = FULLY_CLIPPED | (static_cast<uint32_t>(r_frame_serial) & NO_REUSE);
        return;
    }
    edge_record *edge = r_edge_next++;
    edge->owner = st.owner;
    edge->nearest_inverse_z = nearest;
    const auto index = static_cast<uint16_t>(r_surface_next - r_surfaces);
    float u, step;
    int first, last;
    if (ceil_v0 > ceil_v1) {  // runs up the screen: opens the surface
        edge->surfaces[0] = 0;
        edge->surfaces[1] = index;
        step = (u0 - u1) / (v0 - v1);
        u = u1 + (static_cast<float>(ceil_v1) - v1) * step;
        first = ceil_v1;
        last = ceil_v0 - 1;
    } else {
        edge->surfaces[0] = index;
        edge->surfaces[1] = 0;
        step = (u1 - u0) / (v1 - v0);
        u = u0 + (static_cast<float>(ceil_v0) - v0) * step;
        first = ceil_v0;
        last = ceil_v1 - 1;
    }
    edge->u_step = R_ClampToInt(static_cast<double>(step) * 0x100000, INT32_MIN / 4, INT32_MAX / 4);
    edge->u = R_ClampToInt(static_cast<double>(u) * 0x100000 + 0xFFFFF, r_view_setup.x_fixed20, r_view_setup.right_fixed20);
    // Put in order when the scan reaches the row (R_SortNewEdges): a row can take thousands.
    edge->closes = edge->surfaces[0] ? 1 : 0;
    edge->next = r_new_edges[first];
    r_new_edges[first] = edge;
    edge->next_remove = r_remove_edges[last];
    r_remove_edges[last] = edge;
}

// i0 and i1 name the ends' vertices in the walk's projection table, -1 for any other point.
static void ClipEdge(const float *p0, const float *p1, clip_plane *plane, int i0 = -1, int i1 = -1) {
    for (; plane; plane = plane->next) {
        const float d0 = PlaneDistance(p0, i0, plane), d1 = PlaneDistance(p1, i1, plane);
        if (d0 >= 0 && d1 >= 0)
            continue;
        if (d0 < 0 && d1 < 0) {
            if (!st.edge_left_clipped)
                st.cache_candidate = FULLY_CLIPPED | (static_cast<uint32_t>(r_frame_serial) & NO_REUSE);
            return;
        }
        const float f = d0 / (d0 - d1);
        float crossing[3];
        for (int j = 0; j < 3; j++)
            crossing[j] = p0[j] + f * (p1[j] - p0[j]);
        st.cache_candidate = NO_REUSE;
        const bool leaving = d0 >= 0;
        if (!leaving)
            st.last_valid = false;
        // The crossing of the left or right plane is kept to close the polygon along it.
        if (plane->left_edge) {
            st.edge_left_clipped = true;
            Vec3_Copy(crossing, leaving ? st.left_exit : st.left_enter);
        } else if (plane->right_edge) {
            st.edge_right_clipped = true;
            Vec3_Copy(crossing, leaving ? st.right_exit : st.right_enter);
        }
        if (leaving)
            ClipEdge(p0, crossing, plane->next, i0, -1);
        else
            ClipEdge(crossing, p1, plane->next, -1, i1);
        return;
    }
    ProjectEdge(p0, p1, i0, i1);
}

float R_SurfaceLiquidAlpha(int flags) {
    if (flags & SURFACE_LAVA)
        return r_frame_state.lava_alpha;
    if (flags & SURFACE_SLIME)
        return r_frame_state.slime_alpha;
    if (flags & SURFACE_WATER)
        return r_frame_state.water_alpha;
    return 1.0f;
}

// Which of the two passes draws the surface.
static bool DrawnInThisPass(int flags) {
    const float alpha = R_SurfaceLiquidAlpha(flags);
    if (alpha <= 0)
        return false;
    if (r_liquid_pass)
        return alpha < 1;
    if (alpha < 1) {
        r_liquid_deferred = 1;
        return false;
    }
    return true;
}

// Room for a polygon of this many edges, the clip planes chained and the emission state reset;
// false when the polygon is not drawn.
static bool BeginEmission(const bsp_surface *surface, int edge_count, int clip_flags, clip_plane **chain) {
    if (!DrawnInThisPass(surface->flags))
        return false;
    if (r_surface_next >= r_surface_end) {
        r_counters.surfaces_short++;
        return false;
    }
    if (r_edge_end - r_edge_next <= edge_count + 4) {
        r_counters.edges_short += edge_count;
        return false;
    }
    r_counters.face_clips++;
    *chain = nullptr;
    for (int i = 3; i >= 0; i--)
        if (clip_flags & (1 << i)) {
            r_clip_planes[i].next = *chain;
            *chain = &r_clip_planes[i];
        }
    st.emitted = false;
    st.nearest_inverse_z = 0;
    st.only_inverse_z = false;
    st.make_left = st.make_right = false;
    st.last_valid = false;
    return true;
}

static void FinishEmission(bsp_surface *surface, clip_plane *chain);

void R_EmitFragment(bsp_surface *surface, const clip_edge *edges, int edge_count, int clip_flags) {
    clip_plane *chain;
    if (!BeginEmission(surface, edge_count, clip_flags, &chain))
        return;
    for (const clip_edge *e = edges; e; e = e->next) {
        st.cache_candidate = NO_REUSE;
        st.edge_left_clipped = st.edge_right_clipped = false;
        st.owner = nullptr;
        ClipEdge(e->v[0], e->v[1], chain);
        st.make_left = st.make_left || st.edge_left_clipped;
        st.make_right = st.make_right || st.edge_right_clipped;
        st.last_valid = true;
    }
    FinishEmission(surface, chain);
}

void R_EmitSurface(bsp_surface *surface, int clip_flags) {
    // A face without edges, or with edges outside the model's tables, has nothing to draw.
    if (surface->edge_count <= 0 || surface->first_edge < 0 ||
        surface->first_edge > r_surfedge_count - surface->edge_count)
        return;
    clip_plane *chain;
    if (!BeginEmission(surface, surface->edge_count, clip_flags, &chain))
        return;
    const auto index = static_cast<uint16_t>(r_surface_next - r_surfaces);
    const bool projected = walk_started && !r_in_submodel && walk_vertices.size() == static_cast<size_t>(r_vertex_count);
    for (int i = 0; i < surface->edge_count; i++) {
        const int32_t signed_index = r_surfedge_base[surface->first_edge + i];
        const int64_t edge_index = signed_index < 0 ? -static_cast<int64_t>(signed_index) : signed_index;
        if (edge_index >= r_edge_table_count) {
            st.last_valid = false;
            continue;
        }
        bsp_edge *edge = &r_edge_table[edge_index];
        const uint32_t a = edge->v[signed_index > 0 ? 0 : 1], b = edge->v[signed_index > 0 ? 1 : 0];
        if (a >= static_cast<uint32_t>(r_vertex_count) || b >= static_cast<uint32_t>(r_vertex_count)) {
            st.last_valid = false;
            continue;
        }
        if (!r_in_submodel) {
            const uint32_t cache = edge->cached_edge_offset;
            if (cache & FULLY_CLIPPED) {
                if ((cache & NO_REUSE) == (static_cast<uint32_t>(r_frame_serial) & NO_REUSE)) {
                    st.last_valid = false;
                    continue;
                }
            } else {
                const size_t made = static_cast<size_t>(r_edge_next - r_edges) * sizeof(edge_record);
                if (cache < made && cache % sizeof(edge_record) == 0) {
                    edge_record *record = r_edges + cache / sizeof(edge_record);
                    if (record->owner == edge) {
                        record->surfaces[record->surfaces[0] ? 1 : 0] = index;
                        st.nearest_inverse_z = std::max(st.nearest_inverse_z, record->nearest_inverse_z);
                        st.emitted = true;
                        st.last_valid = false;
                        continue;
                    }
                }
            }
        }
        st.cache_candidate = static_cast<uint32_t>(static_cast<size_t>(r_edge_next - r_edges) * sizeof(edge_record));
        st.edge_left_clipped = st.edge_right_clipped = false;
        st.owner = edge;
        ClipEdge(r_vertex_base[a].position, r_vertex_base[b].position, chain, projected ? static_cast<int>(a) : -1,
                 projected ? static_cast<int>(b) : -1);
        edge->cached_edge_offset = st.cache_candidate;
        st.make_left = st.make_left || st.edge_left_clipped;
        st.make_right = st.make_right || st.edge_right_clipped;
        st.last_valid = true;
    }
    FinishEmission(surface, chain);
}

static void FinishEmission(bsp_surface *surface, clip_plane *chain) {
    // Close the polygon along the left and right planes where they cut it.
    if (st.make_left && chain) {
        st.last_valid = false;
        st.owner = nullptr;
        float exit[3], enter[3];
        Vec3_Copy(st.left_exit, exit);
        Vec3_Copy(st.left_enter, enter);
        ClipEdge(exit, enter, chain->next);
    }
    if (st.make_right) {
        st.last_valid = false;
        st.only_inverse_z = true;
        st.owner = nullptr;
        float exit[3], enter[3];
        Vec3_Copy(st.right_exit, exit);
        Vec3_Copy(st.right_enter, enter);
        ClipEdge(exit, enter, r_clip_planes[1].next);
    }
    if (!st.emitted)
        return;
    r_counters.polygons_emitted++;
    surface_record *s = r_surface_next++;
    s->data = surface;
    s->nearest_inverse_z = st.nearest_inverse_z;
    s->flags = surface->flags;
    s->in_submodel = r_in_submodel;
    s->span_state = 0;
    s->entity = currententity;
    s->key = r_bsp_key++;
    s->spans = nullptr;
    float normal[3];
    R_ToViewSpace(surface->plane->normal, normal);
    float distance = surface->plane->distance - Vec3_Dot(r_model_origin, surface->plane->normal);
    if (std::fabs(distance) < 1e-6f)  // the eye on the plane: keep the gradient finite
        distance = distance < 0 ? -1e-6f : 1e-6f;
    const float inverse = 1.0f / distance;
    s->inverse_z_step_u = normal[0] * r_projection.x_scale_inverse * inverse;
    s->inverse_z_step_v = -normal[1] * r_projection.y_scale_inverse * inverse;
    s->inverse_z_origin = normal[2] * inverse - r_projection.x_centre * s->inverse_z_step_u -
                          r_projection.y_centre * s->inverse_z_step_v;
}
