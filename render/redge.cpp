// Software renderer: edge emission, clipping and projection
#include "render/redge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/vecmath.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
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
int r_surfaces_unrecorded;
int r_edges_unmade;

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
    bool named;  // an edge record names the polygon: it needs a surface record
    uint32_t cache_candidate;
    bsp_edge *owner;
    clip_plane *chain;  // the polygon's clip planes
    int clip_flags;     // and their bits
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
    float plane_distance[4];       // from each of r_clip_planes
    uint32_t projected, measured;  // serials
    int inside;                    // bit i: on the inner side of r_clip_planes[i] (distance >= 0)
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

// The vertex's entry of the walk's table with its clip-plane distances measured.
static inline const walk_vertex &MeasuredVertex(const float *point, int index) {
    walk_vertex &w = walk_vertices[static_cast<size_t>(index)];
    if (w.measured != walk_serial) {
        w.inside = 0;
        for (int i = 0; i < 4; i++) {
            w.plane_distance[i] = Vec3_Dot(point, r_clip_planes[i].normal) - r_clip_planes[i].distance;
            w.inside |= w.plane_distance[i] >= 0 ? 1 << i : 0;
        }
        w.measured = walk_serial;
    }
    return w;
}

// The point's distance from the clip plane, through the walk's vertex table as above.
static inline float PlaneDistance(const float *point, int index, const clip_plane *plane) {
    if (index < 0)
        return Vec3_Dot(point, plane->normal) - plane->distance;
    return MeasuredVertex(point, index).plane_distance[plane - r_clip_planes];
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
    st.named = true;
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

bool R_SurfaceTranslucent(int flags) {
    const float alpha = R_SurfaceLiquidAlpha(flags);
    return alpha < 1 && alpha > 0;
}

// Which of the two passes draws the surface.
static bool DrawnInThisPass(int flags) {
    if (R_SurfaceTranslucent(flags)) {
        if (!r_liquid_pass)
            r_liquid_deferred = 1;
        return r_liquid_pass;
    }
    return !r_liquid_pass && !(R_SurfaceLiquidAlpha(flags) <= 0);
}

bool R_SurfaceRoomLeft() {
    return r_surface_end - r_surface_next > r_surfaces_unrecorded;
}

// Room for a polygon of this many edges, the clip planes chained and the emission state reset;
// false when the polygon is not drawn.
static bool BeginEmission(int flags, int edge_count, int clip_flags, clip_plane **chain) {
    if (!DrawnInThisPass(flags))
        return false;
    if (!R_SurfaceRoomLeft()) {
        r_counters.surfaces_short++;
        return false;
    }
    if (r_edge_end - r_edge_next - r_edges_unmade <= edge_count + 4) {
        r_counters.edges_short += edge_count;
        return false;
    }
    r_counters.face_clips++;
    st.clip_flags = clip_flags & 15;
    *chain = nullptr;
    for (int i = 3; i >= 0; i--)
        if (clip_flags & (1 << i)) {
            r_clip_planes[i].next = *chain;
            *chain = &r_clip_planes[i];
        }
    st.emitted = false;
    st.named = false;
    st.nearest_inverse_z = 0;
    st.only_inverse_z = false;
    st.make_left = st.make_right = false;
    st.last_valid = false;
    return true;
}

static void FinishEmission(bsp_surface *surface, int flags, const bsp_plane *plane, clip_plane *chain);

// One edge of the polygon from p0 to p1 (i0 and i1 as for ClipEdge); returns the cache mark the
// edge takes for later faces that share it.
static uint32_t EmitEdge(const float *p0, const float *p1, int i0, int i1, bsp_edge *owner) {
    st.cache_candidate = static_cast<uint32_t>(static_cast<size_t>(r_edge_next - r_edges) * sizeof(edge_record));
    st.edge_left_clipped = st.edge_right_clipped = false;
    st.owner = owner;
    // Both ends of a table vertex inside every plane left: the clip would pass it whole.
    if (!st.clip_flags ||
        (i0 >= 0 && i1 >= 0 &&
         (MeasuredVertex(p0, i0).inside & MeasuredVertex(p1, i1).inside & st.clip_flags) == st.clip_flags))
        ProjectEdge(p0, p1, i0, i1);
    else
        ClipEdge(p0, p1, st.chain, i0, i1);
    st.make_left = st.make_left || st.edge_left_clipped;
    st.make_right = st.make_right || st.edge_right_clipped;
    st.last_valid = true;
    return st.cache_candidate;
}

void R_EmitFragment(bsp_surface *surface, const clip_edge *edges, int edge_count, int clip_flags) {
    if (!BeginEmission(surface->flags, edge_count, clip_flags, &st.chain))
        return;
    for (const clip_edge *e = edges; e; e = e->next)
        EmitEdge(e->v[0], e->v[1], -1, -1, nullptr);
    FinishEmission(surface, surface->flags, surface->plane, st.chain);
}

// The cache mark an earlier face of the pass left on the edge: true when the edge is settled
// by it (the earlier face's record taken for this one, or the edge fully clipped this frame).
static bool ClippedThisFrame(uint32_t mark) {
    return (mark & FULLY_CLIPPED) && (mark & NO_REUSE) == (static_cast<uint32_t>(r_frame_serial) & NO_REUSE);
}

// The record of this pass the mark names for the edge; null for any other mark.
static edge_record *MarkedRecord(uint32_t mark, const bsp_edge *owner) {
    const size_t made = static_cast<size_t>(r_edge_next - r_edges) * sizeof(edge_record);
    if ((mark & FULLY_CLIPPED) || mark >= made || mark % sizeof(edge_record) != 0)
        return nullptr;
    edge_record *record = r_edges + mark / sizeof(edge_record);
    return record->owner == owner ? record : nullptr;
}

static bool TakeMarkedEdge(uint32_t mark, const bsp_edge *owner, uint16_t index) {
    if (ClippedThisFrame(mark)) {
        st.last_valid = false;
        return true;
    }
    edge_record *record = MarkedRecord(mark, owner);
    if (!record)
        return false;
    record->surfaces[record->surfaces[0] ? 1 : 0] = index;
    st.named = true;
    st.nearest_inverse_z = std::max(st.nearest_inverse_z, record->nearest_inverse_z);
    st.emitted = true;
    st.last_valid = false;
    return true;
}

// The world's faces and surface edges in the form the walk's emission reads them, made once a
// map. A face's first touch is a few bytes of a dense table rather than a miss on its surface
// record, and its edges come with their ends in drawing order without a read of each edge record.
struct walk_face {
    int32_t first_edge;
    int32_t edge_count;  // 0: none, or edges outside the model's tables: nothing to draw
    int32_t flags;
    int32_t coverable;  // may hide faces behind it, or be left out when hidden: FaceCoverable
    const bsp_plane *plane;  // read only when the face makes a record
};
constexpr uint32_t NO_EDGE = UINT32_MAX;  // a surface edge outside the tables
enum : int32_t { COVER_NO, COVER_YES, COVER_ASK };  // walk_face::coverable
using walk_surfedge = surfedge_ends;

bool R_SurfedgeEnds(int32_t signed_index, const bsp_edge *edges, int edge_count, int vertex_count, surfedge_ends *out) {
    const int64_t index = signed_index < 0 ? -static_cast<int64_t>(signed_index) : signed_index;
    if (index >= edge_count)
        return false;
    const bsp_edge &edge = edges[index];
    const uint32_t a = edge.v[signed_index > 0 ? 0 : 1], b = edge.v[signed_index > 0 ? 1 : 0];
    if (a >= static_cast<uint32_t>(vertex_count) || b >= static_cast<uint32_t>(vertex_count))
        return false;
    *out = {static_cast<uint32_t>(index), a, b};
    return true;
}
// What the tables are made from: a map whose tables moved has them made again.
struct emission_source {
    const model *world;
    bsp_surface *surfaces;
    const int32_t *surfedges;
    bsp_edge *edges;
    const bsp_vertex *vertices;
    int surface_count, surfedge_count, edge_count, vertex_count;
    bool operator==(const emission_source &) const = default;
};
static emission_source SourceOf(const model *world) {
    return {world, world->surfaces, world->surfedges, world->edges, world->vertices,
            world->surface_count, world->surfedge_count, world->edge_count, world->vertex_count};
}
static struct {
    emission_source source;  // world null: no tables
    std::vector<walk_face> faces;
    std::vector<walk_surfedge> surfedges_in_order;
    // Each edge's cache mark (its record's offset in the pass, or the frame it was fully clipped
    // in), one word an edge: far denser than the edge records, and new with each map.
    std::vector<uint32_t> edge_marks;
    std::vector<uint8_t> edge_sharing;  // SHARE_ bits an edge
} world_tables;

constexpr int MAX_COVER_EDGES = 32;

static bool WorldTablesFit(const model *world) {
    return world && world_tables.source == SourceOf(world);
}

// A face whose edges run end to end round a loop, each edge named once, at most a few of them.
static bool FaceIsLoop(const walk_surfedge *e, int count) {
    if (count < 3 || count > MAX_COVER_EDGES || e[count - 1].b != e[0].a)
        return false;
    for (int i = 0; i < count; i++) {
        if (e[i].edge == NO_EDGE || (i > 0 && e[i - 1].b != e[i].a))
            return false;
        for (int j = 0; j < i; j++)
            if (e[j].edge == e[i].edge)
                return false;
    }
    return true;
}

// A face the walk may use to hide faces behind it, and may leave out when it is hidden: an
// ordinary opaque loop whose edges each some other loop names at most once, the other way round.
// Then an edge record of it is the projection of its ends whichever face makes it, and no third
// face takes a record's place from it (a record names two faces at most, the later overwriting).
// Each edge's sharing is counted at set-up, and a face's verdict made when the walk first asks.
constexpr uint8_t SHARE_NAMES = 3;       // the surface edges naming it, 3 for three or more
constexpr uint8_t SHARE_FROM_LOWER = 4;  // the way the first ran: from the lower vertex number
constexpr uint8_t SHARE_UNFIT = 8;       // named twice the same way, or by a face that is no loop

static void NoteSharing(const walk_surfedge &e) {
    uint8_t &s = world_tables.edge_sharing[e.edge];
    const uint8_t way = e.a < e.b ? SHARE_FROM_LOWER : 0;
    const uint8_t names = s & SHARE_NAMES;
    if (names == 0)
        s = static_cast<uint8_t>(1 | way);
    else if (names < 3)
        s = static_cast<uint8_t>((s + 1) | ((s & SHARE_FROM_LOWER) == way ? SHARE_UNFIT : 0));
}

static void NoteLoop(walk_face &face) {
    auto &t = world_tables;
    const walk_surfedge *e = &t.surfedges_in_order[static_cast<size_t>(face.first_edge)];
    if (FaceIsLoop(e, face.edge_count)) {
        face.coverable = face.flags & ~SURFACE_PLANE_BACK ? COVER_NO : COVER_ASK;
        return;
    }
    for (int i = 0; i < face.edge_count; i++)
        if (e[i].edge != NO_EDGE)
            t.edge_sharing[e[i].edge] |= SHARE_UNFIT;
}

static bool FaceCoverable(walk_face &face, const walk_surfedge *e) {
    if (face.coverable == COVER_ASK) {
        face.coverable = COVER_YES;
        for (int i = 0; i < face.edge_count; i++) {
            const uint8_t s = world_tables.edge_sharing[e[i].edge];
            if ((s & SHARE_UNFIT) || (s & SHARE_NAMES) > 2)
                face.coverable = COVER_NO;
        }
    }
    return face.coverable == COVER_YES;
}

void R_PrepareWorldEmission(const model *world) {
    auto &t = world_tables;
    // The tables keep their storage from map to map: a fresh block would fault in page by page.
    t.source = {};
    t.faces.clear();
    t.surfedges_in_order.clear();
    t.edge_marks.clear();
    t.edge_sharing.clear();
    if (!world || !world->surfaces || world->surface_count < 0 || world->surfedge_count < 0 || world->edge_count < 0)
        return;
    t.source = SourceOf(world);
    t.edge_sharing.assign(static_cast<size_t>(world->edge_count), 0);
    t.surfedges_in_order.resize(world->surfedges ? static_cast<size_t>(world->surfedge_count) : 0);
    for (size_t i = 0; i < t.surfedges_in_order.size(); i++) {
        walk_surfedge &out = t.surfedges_in_order[i];
        if (R_SurfedgeEnds(world->surfedges[i], world->edges, world->edge_count, world->vertex_count, &out))
            NoteSharing(out);
        else
            out = {NO_EDGE, 0, 0};
    }
    t.faces.resize(static_cast<size_t>(world->surface_count));
    // Against the surface edges the table holds: with none, no face has any.
    const int surfedges = static_cast<int>(t.surfedges_in_order.size());
    for (int i = 0; i < world->surface_count; i++) {
        const bsp_surface &s = world->surfaces[i];
        const bool inside = s.edge_count > 0 && s.first_edge >= 0 && s.first_edge <= surfedges - s.edge_count;
        walk_face &face = t.faces[static_cast<size_t>(i)];
        face = {inside ? s.first_edge : 0, inside ? s.edge_count : 0, s.flags, COVER_NO, s.plane};
        if (inside)
            NoteLoop(face);
    }
    t.edge_marks.assign(static_cast<size_t>(world->edge_count), 0);
}

bool R_WorldEmissionReady(const model *world) {
    if (!WorldTablesFit(world))
        R_PrepareWorldEmission(world);
    return WorldTablesFit(world);
}

void R_PrefetchWorldFaces(uint32_t first, uint32_t end) {
    const auto &faces = world_tables.faces;
    end = std::min<uint32_t>({end, static_cast<uint32_t>(faces.size()), first + 16});
    for (uint32_t i = first; i < end; i += 64 / sizeof(walk_face))
        __builtin_prefetch(&faces[i]);
    if (first < end)
        __builtin_prefetch(&faces[end - 1]);
}

void R_PrefetchWorldSurface(uint32_t index) {
    const auto &t = world_tables;
    if (index >= t.faces.size())
        return;
    const walk_face &face = t.faces[index];
    if (face.edge_count > 0) {
        __builtin_prefetch(&t.surfedges_in_order[static_cast<size_t>(face.first_edge)]);
        __builtin_prefetch(&t.surfedges_in_order[static_cast<size_t>(face.first_edge + face.edge_count - 1)]);
    }
}

void R_PrefetchWorldSurfaceEnds(uint32_t index) {
    const auto &t = world_tables;
    if (index >= t.faces.size())
        return;
    const walk_face &face = t.faces[index];
    if (face.edge_count == 0)
        return;
    const bool projected = walk_vertices.size() == static_cast<size_t>(t.source.vertex_count);
    const walk_surfedge *edges = &t.surfedges_in_order[static_cast<size_t>(face.first_edge)];
    // The edges' marks and vertices lie far apart: fetched together rather than each in turn.
    for (int i = 0; i < face.edge_count; i++)
        if (edges[i].edge != NO_EDGE) {
            __builtin_prefetch(&t.edge_marks[edges[i].edge]);
            if (projected)
                __builtin_prefetch(&walk_vertices[edges[i].a]);
        }
}

// The pixels of the view that opaque world faces of this pass's walk surely cover, one bit each,
// a column of words (64 screen columns) after another, each word a row of its 64 columns: a hidden
// face's test reads its rows one after the other. A face met later has a larger key, so where
// the whole of it lies under covered pixels the scan never puts it on top: the walk leaves it out.
static struct {
    bool active;  // the opaque pass's world walk, nearest first
    int left, top, columns, rows, words;
    std::vector<uint64_t> bits;
    std::vector<float> row_left, row_right;  // an occluder's outline on each of its rows
    uint32_t serial;  // the pass's, in hidden_mark
    // The mark of an edge whose record a hidden face of this pass would have made: odd, so never
    // a record's offset, and below FULLY_CLIPPED.
    uint32_t hidden_mark;
} cover;

void R_StartCoverage(bool active) {
    cover.active = active;
    if (!active)
        return;
    const auto &view = r_view_setup;
    cover.left = view.view_rect.x;
    cover.top = std::max(view.view_rect.y, 0);
    cover.columns = std::max(view.view_right - cover.left, 0);
    cover.rows = std::max(std::min(view.view_bottom, MAX_VIEW_ROWS) - cover.top, 0);
    cover.words = (cover.columns + 63) / 64;
    cover.bits.assign(static_cast<size_t>(cover.words) * static_cast<size_t>(cover.rows), 0);
    cover.row_left.resize(static_cast<size_t>(cover.rows));
    cover.row_right.resize(static_cast<size_t>(cover.rows));
    // At the wrap no mark of an earlier pass may pass for this one's; and the serial stays below
    // 2^30 - 1, whose mark would be NO_REUSE.
    if (++cover.serial >= (1u << 30) - 1) {
        cover.serial = 1;
        std::fill(world_tables.edge_marks.begin(), world_tables.edge_marks.end(), 0);
    }
    cover.hidden_mark = cover.serial << 1 | 1;
}

void R_StopCoverage() {
    cover.active = false;
}

// Whether every pixel of columns [x0, x1] on rows [y0, y1] is covered; rows none is true.
static bool Covered(int x0, int x1, int y0, int y1) {
    if (y0 > y1)
        return true;
    x0 -= cover.left;
    x1 -= cover.left;
    y0 -= cover.top;
    y1 -= cover.top;
    if (x0 < 0 || x1 >= cover.columns || y0 < 0 || y1 >= cover.rows || x0 > x1)
        return false;
    const int w0 = x0 >> 6, w1 = x1 >> 6;
    const uint64_t first = ~uint64_t{0} << (x0 & 63), last = ~uint64_t{0} >> (63 - (x1 & 63));
    for (int w = w0; w <= w1; w++) {
        // All the rows' words at once, without a branch a row.
        const uint64_t *column = &cover.bits[static_cast<size_t>(w) * static_cast<size_t>(cover.rows)];
        uint64_t all = ~uint64_t{0};
        for (int y = y0; y <= y1; y++)
            all &= column[y];
        const uint64_t need = (w == w0 ? first : ~uint64_t{0}) & (w == w1 ? last : ~uint64_t{0});
        if ((all & need) != need)
            return false;
    }
    return true;
}

// Sets columns [x0, x1] of the row.
static void Cover(int y, int x0, int x1) {
    x0 = std::max(x0 - cover.left, 0);
    x1 = std::min(x1 - cover.left, cover.columns - 1);
    if (x0 > x1)
        return;
    const size_t rows = static_cast<size_t>(cover.rows);
    uint64_t *row = &cover.bits[static_cast<size_t>(y - cover.top)];
    const int w0 = x0 >> 6, w1 = x1 >> 6;
    const uint64_t first = ~uint64_t{0} << (x0 & 63), last = ~uint64_t{0} >> (63 - (x1 & 63));
    if (w0 == w1) {
        row[static_cast<size_t>(w0) * rows] |= first & last;
        return;
    }
    row[static_cast<size_t>(w0) * rows] |= first;
    for (int w = w0 + 1; w < w1; w++)
        row[static_cast<size_t>(w) * rows] = ~uint64_t{0};
    row[static_cast<size_t>(w1) * rows] |= last;
}

// The screen box of a face's corners: its extent in u and v, and the rows [first, end) the scan
// gives its edges.
struct corner_bounds {
    float min_u, max_u, min_v, max_v;
    int first, end;
};

// The screen points of a face's corners and their box, when the face lies inside all four clip
// planes (then no emission of it or of its edges clips anything, and its edges are its corners'
// projections).
static bool UnclippedCorners(const walk_face &face, const walk_surfedge *edges, screen_point *corners,
                             corner_bounds *bounds) {
    const bsp_vertex *vertices = world_tables.source.vertices;
    for (int i = 0; i < face.edge_count; i++) {
        const float *point = vertices[edges[i].a].position;
        const int index = static_cast<int>(edges[i].a);
        if (MeasuredVertex(point, index).inside != 15)
            return false;
        const screen_point p = corners[i] = ProjectVertex(point, index);
        if (i == 0) {
            *bounds = {p.u, p.u, p.v, p.v, p.ceil_v, p.ceil_v};
            continue;
        }
        bounds->min_u = std::min(bounds->min_u, p.u);
        bounds->max_u = std::max(bounds->max_u, p.u);
        bounds->min_v = std::min(bounds->min_v, p.v);
        bounds->max_v = std::max(bounds->max_v, p.v);
        bounds->first = std::min(bounds->first, p.ceil_v);
        bounds->end = std::max(bounds->end, p.ceil_v);
    }
    return true;
}

// The corner after corner i of count, without a division.
static inline int NextCorner(int i, int count) {
    return i + 1 < count ? i + 1 : 0;
}

// Tolerance for the scan's fixed-point stepping against the exact outline, in pixels.
constexpr double COVER_SLACK = 1.0 / 64;
constexpr float MIN_OCCLUDER = 3;  // pixels across: smaller ones would rarely hide a face

// Adds what the scan will surely give the face, emitted whole just now, to the covered pixels:
// on each of its rows, the columns at least a pixel inside both the column it opens at and the
// one it closes at, so that it stays open across all of a hidden face's edges there.
static void AddOccluder(const screen_point *p, int count, const corner_bounds &bounds) {
    if (bounds.max_u - bounds.min_u < MIN_OCCLUDER || bounds.max_v - bounds.min_v < MIN_OCCLUDER)
        return;
    // Convex, turning one way, and once down and once up the screen: each row crosses one opening
    // and one closing edge. An outline wound the other way opens right of where it closes and
    // covers nothing below.
    int turns = 0;
    int first_direction = 0, last_direction = 0;
    for (int i = 0; i < count; i++) {
        const int j = NextCorner(i, count);
        const screen_point &a = p[i], &b = p[j], &c = p[NextCorner(j, count)];
        const double cross = (static_cast<double>(b.u) - a.u) * (static_cast<double>(c.v) - b.v) -
                             (static_cast<double>(b.v) - a.v) * (static_cast<double>(c.u) - b.u);
        if (cross < 0)
            return;
        const int direction = b.v > a.v ? 1 : b.v < a.v ? -1 : 0;
        if (direction) {
            turns += last_direction && direction != last_direction;
            last_direction = direction;
            if (!first_direction)
                first_direction = direction;
        }
    }
    turns += first_direction != last_direction;  // the turn across the loop's start
    if (turns != 2)
        return;
    const int first = std::max(bounds.first, cover.top);
    const int end = std::min(bounds.end, cover.top + cover.rows);
    if (first >= end)
        return;
    // Indexed by the row less cover.top.
    float *left = cover.row_left.data(), *right = cover.row_right.data();
    for (int y = first - cover.top; y < end - cover.top; y++) {
        left[y] = HUGE_VALF;
        right[y] = -HUGE_VALF;
    }
    // Each edge on the rows the scan gives it, as the scan steps it; opening edges run up.
    for (int i = 0; i < count; i++) {
        screen_point a = p[i], b = p[NextCorner(i, count)];
        if (a.ceil_v == b.ceil_v)
            continue;
        const bool opens = a.ceil_v > b.ceil_v;
        if (opens)
            std::swap(a, b);
        const double step = (static_cast<double>(b.u) - a.u) / (static_cast<double>(b.v) - a.v);
        if (!(std::fabs(step) < 256))  // the scan's step is clamped far beyond this
            return;
        for (int y = std::max(a.ceil_v, first); y < std::min(b.ceil_v, end); y++) {
            const auto u = static_cast<float>(a.u + (y - static_cast<double>(a.v)) * step);
            float &side = (opens ? left : right)[y - cover.top];
            if (opens)
                side = side == HUGE_VALF ? u : std::max(side, u);
            else
                side = side == -HUGE_VALF ? u : std::min(side, u);
        }
    }
    for (int y = first; y < end; y++) {
        const float l = left[y - cover.top], r = right[y - cover.top];
        if (l != HUGE_VALF && r != -HUGE_VALF)
            Cover(y, static_cast<int>(std::ceil(l + 1 + COVER_SLACK)),
                  static_cast<int>(std::ceil(r - 1 - COVER_SLACK)) - 1);
    }
}

// Whether the face's columns and rows, as the scan would give them, lie under covered pixels:
// each of its edges opens or closes at a column from the floor of its smallest u to one past
// the ceiling of its largest.
static bool CornersCovered(const corner_bounds &b) {
    return Covered(static_cast<int>(std::floor(b.min_u)), static_cast<int>(std::ceil(b.max_u)) + 1, b.first, b.end - 1);
}

// A hidden face left out of the pass, with what its emission would have left for the faces after
// it: its key, its count and its place against the capacity as a polygon without a record, the
// marks on its edges, and the records it would have made counted as made.
static void LeaveOutHidden(const walk_face &face, const walk_surfedge *edges, const screen_point *corners) {
    bool emitted = false;
    for (int i = 0; i < face.edge_count; i++) {
        const walk_surfedge e = edges[i];
        uint32_t &mark = world_tables.edge_marks[e.edge];
        if (ClippedThisFrame(mark))
            continue;
        emitted = true;
        if (mark == cover.hidden_mark || MarkedRecord(mark, world_tables.source.edges + e.edge))
            continue;  // the record taken
        if (corners[i].ceil_v == corners[NextCorner(i, face.edge_count)].ceil_v) {
            mark = FULLY_CLIPPED | (static_cast<uint32_t>(r_frame_serial) & NO_REUSE);
        } else {
            mark = cover.hidden_mark;
            r_edges_unmade++;
        }
    }
    if (!emitted)
        return;
    r_counters.polygons_emitted++;
    r_counters.faces_hidden++;
    r_bsp_key++;
    r_surfaces_unrecorded++;
}

bool R_EmitWorldSurface(uint32_t index, int clip_flags) {
    auto &t = world_tables;
    if (index >= t.faces.size())
        return false;
    const walk_face face = t.faces[index];
    const bool translucent = (face.flags & (SURFACE_LAVA | SURFACE_SLIME | SURFACE_WATER)) &&
                             R_SurfaceTranslucent(face.flags);
    if (face.edge_count == 0 || !BeginEmission(face.flags, face.edge_count, clip_flags, &st.chain))
        return translucent;
    const auto record_index = static_cast<uint16_t>(r_surface_next - r_surfaces);
    const bool projected = walk_started && !r_in_submodel &&
                           walk_vertices.size() == static_cast<size_t>(t.source.vertex_count);
    const walk_surfedge *edges = &t.surfedges_in_order[static_cast<size_t>(face.first_edge)];
    screen_point corners[MAX_COVER_EDGES];
    corner_bounds bounds = {};
    const bool covering = cover.active && projected && face.coverable != COVER_NO &&
                          FaceCoverable(t.faces[index], edges) && UnclippedCorners(face, edges, corners, &bounds);
    if (covering && CornersCovered(bounds)) {
        LeaveOutHidden(face, edges, corners);
        return translucent;
    }
    for (int i = 0; i < face.edge_count; i++) {
        const walk_surfedge e = edges[i];
        if (e.edge == NO_EDGE) {
            st.last_valid = false;
            continue;
        }
        bsp_edge *owner = t.source.edges + e.edge;
        uint32_t &mark = world_tables.edge_marks[e.edge];
        if (!r_in_submodel && TakeMarkedEdge(mark, owner, record_index))
            continue;
        // A hidden face's record this one makes after all: now made, and the mark its place.
        if (mark == cover.hidden_mark && cover.active)
            r_edges_unmade--;
        const bsp_vertex *vertices = t.source.vertices;
        mark = EmitEdge(vertices[e.a].position, vertices[e.b].position, projected ? static_cast<int>(e.a) : -1,
                        projected ? static_cast<int>(e.b) : -1, owner);
    }
    FinishEmission(&t.source.surfaces[index], face.flags, face.plane, st.chain);
    if (covering && st.named)
        AddOccluder(corners, face.edge_count, bounds);
    return translucent;
}

void R_EmitSurface(bsp_surface *surface, int clip_flags) {
    // A face without edges, or with edges outside the model's tables, has nothing to draw.
    if (surface->edge_count <= 0 || surface->first_edge < 0 ||
        surface->first_edge > r_surfedge_count - surface->edge_count)
        return;
    if (!BeginEmission(surface->flags, surface->edge_count, clip_flags, &st.chain))
        return;
    for (int i = 0; i < surface->edge_count; i++) {
        surfedge_ends e;
        if (!R_SurfedgeEnds(r_surfedge_base[surface->first_edge + i], r_edge_table, r_edge_table_count, r_vertex_count,
                            &e)) {
            st.last_valid = false;
            continue;
        }
        const uint32_t mark = EmitEdge(r_vertex_base[e.a].position, r_vertex_base[e.b].position, -1, -1,
                                       &r_edge_table[e.edge]);
        // An entity of the world's own model marks the edges it shares with the world's faces.
        if (e.edge < world_tables.edge_marks.size() && r_edge_table == world_tables.source.edges)
            world_tables.edge_marks[e.edge] = mark;
    }
    FinishEmission(surface, surface->flags, surface->plane, st.chain);
}

// flags and plane are the surface's, passed where a table holds them nearer.
static void FinishEmission(bsp_surface *surface, int flags, const bsp_plane *plane, clip_plane *chain) {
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
    if (!st.named) {
        // No edge names it, so the scan would never open it: it keeps its key and its place
        // against the capacity, and goes without a record.
        r_bsp_key++;
        r_surfaces_unrecorded++;
        return;
    }
    surface_record *s = r_surface_next++;
    s->data = surface;
    s->nearest_inverse_z = st.nearest_inverse_z;
    s->flags = flags;
    s->in_submodel = r_in_submodel;
    s->span_state = 0;
    s->entity = currententity;
    s->key = r_bsp_key++;
    s->spans = nullptr;
    float normal[3];
    R_ToViewSpace(plane->normal, normal);
    float distance = plane->distance - Vec3_Dot(r_model_origin, plane->normal);
    if (std::fabs(distance) < 1e-6f)  // the eye on the plane: keep the gradient finite
        distance = distance < 0 ? -1e-6f : 1e-6f;
    const float inverse = 1.0f / distance;
    s->inverse_z_step_u = normal[0] * r_projection.x_scale_inverse * inverse;
    s->inverse_z_step_v = -normal[1] * r_projection.y_scale_inverse * inverse;
    s->inverse_z_origin = normal[2] * inverse - r_projection.x_centre * s->inverse_z_step_u -
                          r_projection.y_centre * s->inverse_z_step_v;
}
