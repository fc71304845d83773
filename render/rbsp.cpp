// Software renderer: the world walk and the brush entities
#include "render/rbsp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/vecmath.h"
#include "engine/console.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/redge.h"
#include "render/refrag.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/rsettings.h"

static float entity_rotation[3][3];

// The world's surfaces a visible leaf marked this frame, one bit each: the walk tests them for
// every face of every node it passes, and a bit stays in the processor's cache where a field of
// each surface record did not.
static std::vector<uint64_t> surface_marks;
static int marks_serial;  // the frame they belong to; 0 none
// The world's surfaces that face their plane's back, one bit each and made once a map: with the
// marks they pick a node's faces that face the eye before any surface record is read.
static std::vector<uint64_t> surface_backs;
static const bsp_surface *backs_surfaces;  // the surfaces they were made from; null none

// The liquid surfaces the opaque pass met in the world walk, with the clip flags they met it with
// and a key kept for each in the walk's order: the liquid pass draws them from here rather than
// walking the whole tree again for a few faces.
struct deferred_liquid {
    uint32_t surface;  // the world's
    int clip_flags, key;
};
static std::vector<deferred_liquid> deferred_liquids;
static int deferred_serial;  // the frame they belong to; 0 none
static int deferred_end_key;

static void BuildWalkTree(const model *world);

void R_ClearSurfaceMarks() {
    R_PrepareWorldEmission(r_scene.world);
    BuildWalkTree(r_scene.world);
    marks_serial = 0;
    backs_surfaces = nullptr;
    deferred_serial = 0;
}

static void StartSurfaceMarks(const model *world) {
    const size_t words = (static_cast<size_t>(world->surface_count) + 63) / 64;
    if (backs_surfaces != world->surfaces || surface_backs.size() != words) {
        surface_backs.assign(words, 0);
        for (int i = 0; i < world->surface_count; i++)
            if (world->surfaces[i].flags & SURFACE_PLANE_BACK)
                surface_backs[static_cast<size_t>(i) >> 6] |= uint64_t{1} << (i & 63);
        backs_surfaces = world->surfaces;
    }
    if (marks_serial == r_frame_serial && surface_marks.size() == words)
        return;
    surface_marks.assign(words, 0);
    marks_serial = r_frame_serial;
}

// Calls visit(index) for each marked surface in [first, end) on the eye's side of the plane
// (facing_back: the eye behind it), in index order.
template <typename Visit>
static void ForFacingSurfaces(uint32_t first, uint32_t end, bool facing_back, Visit visit) {
    for (uint32_t word = first >> 6; word <= (end - 1) >> 6; word++) {
        uint64_t bits = surface_marks[word] & (facing_back ? surface_backs[word] : ~surface_backs[word]);
        if (word == first >> 6)
            bits &= ~uint64_t{0} << (first & 63);
        if (word == (end - 1) >> 6 && (end & 63))
            bits &= ~(~uint64_t{0} << (end & 63));
        for (; bits; bits &= bits - 1)
            visit(word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits)));
    }
}

static void UseModelTables(model *m) {
    r_vertex_base = m->vertices;
    r_vertex_count = m->vertex_count;
    r_edge_table = m->edges;
    r_edge_table_count = m->edge_count;
    r_surfedge_base = m->surfedges;
    r_surfedge_count = m->surfedge_count;
}

// The world's tree as the walk reads it, made once a map in depth-first order, each node's first
// child in the row after it: a part is one cache line, often the next one, where a node's record
// spans two lines far from its children's and its plane lies elsewhere again.
struct alignas(64) walk_part {
    int32_t contents;
    int32_t visframe;  // the record's, copied by R_NoteStampedPart whenever the marking stamps it
    float box[6];      // mins then maxs
    float distance;    // a node's plane
    int32_t type;
    int32_t children[2];  // rows; -1 none
    uint32_t first_surface, surface_count;
    bsp_tree_part *part;  // the record: a leaf's marks, entities and key; a node's plane normal
};
static struct {
    const model *world;
    const bsp_node *nodes;
    const bsp_leaf *leafs;
    int node_count, leaf_count;
    std::vector<walk_part> rows;
    std::vector<int32_t> node_rows, leaf_rows;  // each record's row; -1 none
} walk_tree;

// The slot of the record's row in node_rows or leaf_rows; null for a record outside both arrays.
static int32_t *RowSlot(const bsp_tree_part *part) {
    auto &t = walk_tree;
    const auto at = reinterpret_cast<uintptr_t>(part);
    const auto nodes = reinterpret_cast<uintptr_t>(t.nodes), leafs = reinterpret_cast<uintptr_t>(t.leafs);
    if (t.nodes && at >= nodes && at < nodes + sizeof(bsp_node) * static_cast<size_t>(t.node_count) &&
        (at - nodes) % sizeof(bsp_node) == 0)
        return &t.node_rows[(at - nodes) / sizeof(bsp_node)];
    if (t.leafs && at >= leafs && at < leafs + sizeof(bsp_leaf) * static_cast<size_t>(t.leaf_count) &&
        (at - leafs) % sizeof(bsp_leaf) == 0)
        return &t.leaf_rows[(at - leafs) / sizeof(bsp_leaf)];
    return nullptr;
}

// The leafs of the map's array that the tree's records can be.
static int LeafRecordCount(const model *world) {
    return world->leafs ? std::max(world->file_leaf_count, 0) : 0;
}

static void BuildWalkTree(const model *world) {
    auto &t = walk_tree;
    t.world = nullptr;
    t.rows.clear();
    if (!world || !world->nodes || world->node_count <= 0)
        return;
    t.nodes = world->nodes;
    t.leafs = world->leafs;
    t.node_count = world->node_count;
    t.leaf_count = LeafRecordCount(world);
    t.node_rows.assign(static_cast<size_t>(t.node_count), -1);
    t.leaf_rows.assign(static_cast<size_t>(t.leaf_count), -1);
    struct pending {
        bsp_tree_part *part;
        int32_t parent;
        int side;
    };
    std::vector<pending> stack{{world->nodes, -1, 0}};
    while (!stack.empty()) {
        const pending p = stack.back();
        stack.pop_back();
        int32_t row = -1;
        if (int32_t *slot = p.part ? RowSlot(p.part) : nullptr) {
            // A part met again keeps its one row: the walk passes it as often as the records would.
            if (*slot < 0) {
                *slot = row = static_cast<int32_t>(t.rows.size());
                walk_part w{};
                w.contents = p.part->contents;
                w.visframe = p.part->visframe;
                for (int i = 0; i < 3; i++) {
                    w.box[i] = p.part->mins[i];
                    w.box[i + 3] = p.part->maxs[i];
                }
                w.children[0] = w.children[1] = -1;
                w.part = p.part;
                if (p.part->contents >= 0) {
                    auto *node = static_cast<bsp_node *>(p.part);
                    w.distance = node->plane->distance;
                    w.type = node->plane->type;
                    w.first_surface = node->first_surface;
                    w.surface_count = node->surface_count;
                    for (int side = 1; side >= 0; side--)
                        stack.push_back({node->children[side], row, side});
                }
                t.rows.push_back(w);
            } else {
                row = *slot;
            }
        } else if (p.part) {
            // Not a record of the map's arrays: walked as solid, which draws nothing.
            row = static_cast<int32_t>(t.rows.size());
            walk_part w{};
            w.contents = CONTENT_SOLID;
            w.children[0] = w.children[1] = -1;
            w.part = p.part;
            t.rows.push_back(w);
        }
        if (p.parent >= 0)
            t.rows[static_cast<size_t>(p.parent)].children[p.side] = row;
    }
    t.world = world;
}

void R_NoteStampedPart(const bsp_tree_part *part) {
    if (walk_tree.world != r_scene.world || !walk_tree.world)
        return;
    if (const int32_t *slot = RowSlot(part); slot && *slot >= 0)
        walk_tree.rows[static_cast<size_t>(*slot)].visframe = part->visframe;
}

static bool WalkTreeFits(const model *world) {
    const auto &t = walk_tree;
    return t.world == world && t.nodes == world->nodes && t.leafs == world->leafs &&
           t.node_count == world->node_count &&
           t.leaf_count == LeafRecordCount(world) && !t.rows.empty();
}

static void WalkNode(int32_t row, int clip_flags) {
    model *world = r_scene.world;
    const walk_part *rows = walk_tree.rows.data();
    while (row >= 0) {
        const walk_part &part = rows[row];
        if (part.contents == CONTENT_SOLID || part.visframe != r_vis_serial)
            return;
        for (int i = 0; i < 4 && clip_flags; i++) {
            if (!(clip_flags & (1 << i)))
                continue;
            const int *index = r_frustum_corner_indexes[i];
            const float *box = part.box;
            const float near_corner[3] = {box[index[0]], box[index[1]], box[index[2]]};
            const clip_plane &plane = r_clip_planes[i];
            if (Vec3_Dot(near_corner, plane.normal) - plane.distance <= 0)
                return;
            const float far_corner[3] = {box[index[3]], box[index[4]], box[index[5]]};
            if (Vec3_Dot(far_corner, plane.normal) - plane.distance >= 0)
                clip_flags &= ~(1 << i);
        }
        if (part.contents < 0) {
            auto *leaf = static_cast<bsp_leaf *>(part.part);
            for (int i = 0; i < leaf->marksurface_count; i++) {
                const size_t index = static_cast<size_t>(leaf->first_marksurface[i] - world->surfaces);
                if (index < static_cast<size_t>(world->surface_count))
                    surface_marks[index >> 6] |= uint64_t{1} << (index & 63);
                if (!water_vis_state.decided)
                    R_NoteSurfaceSighting(leaf->first_marksurface[i]);
            }
            if (leaf->efrags)
                R_AddLeafEntities(leaf);
            leaf->key = r_bsp_key++;
            return;
        }
        const float d = part.type < 3 ? r_model_origin[part.type] - part.distance
                                      : Vec3_Dot(r_model_origin, static_cast<bsp_node *>(part.part)->plane->normal) -
                                            part.distance;
        const int side = d >= 0 ? 0 : 1;
        for (const int32_t child : part.children)
            if (child >= 0)
                __builtin_prefetch(&rows[child]);
        // Which of the node's faces face the eye is known only after the near side marked them,
        // but their table rows can come meanwhile; a full pass only counts the faces it drops.
        if (part.surface_count && R_SurfaceRoomLeft())
            R_PrefetchWorldFaces(part.first_surface, part.first_surface + part.surface_count);
        WalkNode(part.children[side], clip_flags);
        if (part.surface_count) {
            const uint64_t end = static_cast<uint64_t>(part.first_surface) + part.surface_count;
            if (end <= static_cast<uint64_t>(world->surface_count)) {
                const uint32_t first = part.first_surface, last = static_cast<uint32_t>(end);
                const auto emit = [&](uint32_t i) {
                    if (!water_vis_state.decided)
                        R_NoteSurfaceSighting(&world->surfaces[i]);
                    const bool translucent = R_EmitWorldSurface(i, clip_flags);
                    if (!r_liquid_pass && r_liquid_deferred && translucent)
                        deferred_liquids.push_back({i, clip_flags, r_bsp_key++});
                };
                if (!R_SurfaceRoomLeft()) {
                    ForFacingSurfaces(first, last, d < 0, emit);
                } else {
                    // The facing surfaces' edges are fetched together first: they lie far apart
                    // and each would otherwise wait on memory in turn. Then each face is emitted
                    // one behind, its edges' marks and vertices fetched while the one before it is.
                    ForFacingSurfaces(first, last, d < 0, [&](uint32_t i) { R_PrefetchWorldSurface(i); });
                    uint32_t pending = UINT32_MAX;
                    ForFacingSurfaces(first, last, d < 0, [&](uint32_t i) {
                        R_PrefetchWorldSurfaceEnds(i);
                        if (pending != UINT32_MAX)
                            emit(pending);
                        pending = i;
                    });
                    if (pending != UINT32_MAX)
                        emit(pending);
                }
            }
            r_bsp_key++;
        }
        row = part.children[1 - side];
    }
}

void R_WalkWorld() {
    model *world = r_scene.world;
    Vec3_Copy(r_view_origin, r_model_origin);
    UseModelTables(world);
    R_PushDynamicLights(world, nullptr, nullptr);
    R_WorldEmissionReady(world);
    if (r_liquid_pass && deferred_serial == r_frame_serial && backs_surfaces == world->surfaces) {
        // Each at the key the opaque pass kept for it: in the same order among the leafs' keys.
        for (const deferred_liquid &d : deferred_liquids) {
            r_bsp_key = d.key;
            R_EmitWorldSurface(d.surface, d.clip_flags);
        }
        r_bsp_key = deferred_end_key;
        return;
    }
    StartSurfaceMarks(world);
    if (!r_liquid_pass)
        deferred_liquids.clear();
    if (world->node_count > 0) {
        struct Projections {  // stopped however the walk ends
            explicit Projections(int count) { R_StartVertexProjections(count); }
            ~Projections() { R_StopVertexProjections(); }
        } projections(r_vertex_count);
        // Nearest first only when drawing in order, and only the opaque faces hide others.
        struct Coverage {
            explicit Coverage(bool active) { R_StartCoverage(active); }
            ~Coverage() { R_StopCoverage(); }
        } coverage(r_draworder.value == 0 && !r_liquid_pass);
        if (WalkTreeFits(world) || (BuildWalkTree(world), WalkTreeFits(world)))
            WalkNode(0, 15);
    }
    if (!r_liquid_pass) {
        deferred_serial = r_frame_serial;
        deferred_end_key = r_bsp_key;
    }
}

int R_BrushBoxClipFlags(const model *brush, const float *mins, const float *maxs) {
    const render_entity *e = currententity;
    int flags = 0;
    const bool rotated = e->angles[0] != 0 || e->angles[1] != 0 || e->angles[2] != 0;
    for (int i = 0; i < 4; i++) {
        const clip_plane &plane = r_clip_planes[i];
        if (rotated) {
            const float d = Vec3_Dot(e->origin, plane.normal) - plane.distance;
            if (d <= -brush->radius)
                return 16;
            if (d <= brush->radius)
                flags |= 1 << i;
            continue;
        }
        const float box[6] = {mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2]};
        const int *index = r_frustum_corner_indexes[i];
        const float near_corner[3] = {box[index[0]], box[index[1]], box[index[2]]};
        if (Vec3_Dot(near_corner, plane.normal) - plane.distance <= 0)
            return 16;
        const float far_corner[3] = {box[index[3]], box[index[4]], box[index[5]]};
        if (Vec3_Dot(far_corner, plane.normal) - plane.distance <= 0)
            flags |= 1 << i;
    }
    return flags;
}

void R_EntityRotation(const render_entity *e, float out[3][3]) {
    const auto radians = [](float degrees) { return static_cast<float>(degrees * M_PI * 2 / 360); };
    const float y = radians(e->angles[1]), p = radians(e->angles[0]), r = radians(e->angles[2]);
    const float yaw[3][3] = {{std::cos(y), std::sin(y), 0}, {-std::sin(y), std::cos(y), 0}, {0, 0, 1}};
    const float pitch[3][3] = {{std::cos(p), 0, -std::sin(p)}, {0, 1, 0}, {std::sin(p), 0, std::cos(p)}};
    const float roll[3][3] = {{1, 0, 0}, {0, std::cos(r), std::sin(r)}, {0, -std::sin(r), std::cos(r)}};
    float temp[3][3];
    Matrix3Concat(pitch, yaw, temp);
    Matrix3Concat(roll, temp, out);
}

void R_RotateBrushEntity() {
    R_EntityRotation(currententity, entity_rotation);
    for (float *v : {r_model_origin, r_axis_forward, r_axis_right, r_axis_up}) {
        float in[3];
        Vec3_Copy(v, in);
        for (int i = 0; i < 3; i++)
            v[i] = Vec3_Dot(entity_rotation[i], in);
    }
    R_PlaceClipPlanes();
}

// The world leaf or node that holds the whole box, or null when it lies in no visible part.
static bsp_tree_part *FindTopNode(const float *mins, const float *maxs) {
    bsp_tree_part *part = r_scene.world->nodes;
    while (part) {
        if (part->visframe != r_vis_serial || part->contents == CONTENT_SOLID)
            return nullptr;
        if (part->contents < 0)
            return part;
        auto *node = static_cast<bsp_node *>(part);
        const int sides = BoxOnPlaneSide(mins, maxs, node->plane);
        if (sides == 3)
            return part;
        part = node->children[sides - 1];
    }
    return nullptr;
}

// Scratch of a brush-entity face being cut into the world's leafs.
constexpr int kClipVertices = 1000, kClipEdges = 3000;
static struct {
    float vertices[kClipVertices][3];
    clip_edge edges[kClipEdges];
    int vertices_used, edges_used;
    bool abandoned;  // this face's clip ran out of room
    const render_entity *entity;
    int clip_flags;
    bsp_surface *surface;
} clip;

static void ClipIntoLeafs(clip_edge *edges, bsp_node *node) {
    // The world's plane in the entity's space.
    const bsp_plane *plane = node->plane;
    float normal[3];
    for (int i = 0; i < 3; i++)
        normal[i] = Vec3_Dot(entity_rotation[i], plane->normal);
    const float distance = plane->distance - Vec3_Dot(clip.entity->origin, plane->normal);
    clip_edge *sides[2] = {nullptr, nullptr};
    int counts[2] = {0, 0};
    const float *enter = nullptr, *exit = nullptr;
    auto push = [&](clip_edge *e, int side) {
        e->next = sides[side];
        sides[side] = e;
        counts[side]++;
    };
    for (clip_edge *e = edges, *next; e; e = next) {
        next = e->next;
        const float d0 = Vec3_Dot(e->v[0], normal) - distance, d1 = Vec3_Dot(e->v[1], normal) - distance;
        const int s0 = d0 > 0 ? 0 : 1, s1 = d1 > 0 ? 0 : 1;
        if (s0 == s1) {
            push(e, s0);
            continue;
        }
        if (clip.vertices_used >= kClipVertices) {
            clip.abandoned = true;
            return;
        }
        if (clip.edges_used > kClipEdges - 2) {
            Con_WriteLine("Out of edges for bmodel");
            clip.abandoned = true;
            return;
        }
        float *mid = clip.vertices[clip.vertices_used++];
        const float f = d0 / (d0 - d1);
        for (int i = 0; i < 3; i++)
            mid[i] = e->v[0][i] + f * (e->v[1][i] - e->v[0][i]);
        clip_edge *first = &clip.edges[clip.edges_used++], *second = &clip.edges[clip.edges_used++];
        *first = {{e->v[0], mid}, nullptr};
        *second = {{mid, e->v[1]}, nullptr};
        push(first, s0);
        push(second, s1);
        (s1 == 0 ? enter : exit) = mid;
    }
    if (enter && exit) {
        if (clip.edges_used > kClipEdges - 3) {
            Con_WriteLine("Out of edges for bmodel");
            clip.abandoned = true;
            return;
        }
        // The cut along the plane closes both pieces, once each way.
        clip_edge *front = &clip.edges[clip.edges_used++], *back = &clip.edges[clip.edges_used++];
        *front = {{exit, enter}, nullptr};
        *back = {{enter, exit}, nullptr};
        push(front, 0);
        push(back, 1);
    }
    for (int side = 0; side < 2 && !clip.abandoned; side++) {
        bsp_tree_part *child = node->children[side];
        if (!sides[side] || !child || child->visframe != r_vis_serial)
            continue;
        if (child->contents >= 0) {
            ClipIntoLeafs(sides[side], static_cast<bsp_node *>(child));
        } else if (child->contents != CONTENT_SOLID) {
            r_bsp_key = static_cast<bsp_leaf *>(child)->key;
            R_EmitFragment(clip.surface, sides[side], counts[side], clip.clip_flags);
        }
    }
}

// A face of a brush entity whose box crosses world planes, cut into the visible leafs it lies in.
static void ClipFaceIntoWorld(const model *m, bsp_surface *surface, bsp_node *top) {
    const int count = surface->edge_count;
    // A face with no edges or more than the scratch holds draws nothing.
    if (count <= 0 || count > kClipEdges || surface->first_edge < 0 || surface->first_edge > m->surfedge_count - count)
        return;
    for (int i = 0; i < count; i++) {
        surfedge_ends e;
        if (!R_SurfedgeEnds(m->surfedges[surface->first_edge + i], m->edges, m->edge_count, m->vertex_count, &e))
            return;
        clip.edges[i] = {{m->vertices[e.a].position, m->vertices[e.b].position},
                         i + 1 < count ? &clip.edges[i + 1] : nullptr};
    }
    clip.vertices_used = 0;
    clip.edges_used = count;
    clip.abandoned = false;
    clip.surface = surface;
    ClipIntoLeafs(clip.edges, top);
}

void R_DrawBrushEntities() {
    if (r_drawentities.value == 0 || (!r_scene.entities && !r_leaf_entity_count))
        return;
    r_in_submodel = 1;
    const render_entity *world_entity = currententity;
    const int saved_key = r_bsp_key;
    const int scene_count = r_scene.entities ? r_scene.entity_count : 0;
    for (int k = 0; k < scene_count + r_leaf_entity_count; k++) {
        // The client's entities, then the static ones of the visible leafs.
        const render_entity *e = k < scene_count ? &r_scene.entities[k] : r_leaf_entities[k - scene_count];
        model *m = e->brush;
        if (!m || m->type != MODEL_BRUSH || !m->surfaces)
            continue;
        currententity = e;
        float mins[3], maxs[3];
        Vec3_Add(e->origin, m->mins, mins);
        Vec3_Add(e->origin, m->maxs, maxs);
        const int clip_flags = R_BrushBoxClipFlags(m, mins, maxs);
        if (clip_flags != 16) {
            Vec3_Copy(e->origin, r_entity_origin);
            Vec3_Subtract(r_view_origin, e->origin, r_model_origin);
            UseModelTables(m);
            R_RotateBrushEntity();
            if (m != r_scene.world)
                R_PushDynamicLights(m, e->origin, entity_rotation);
            if (bsp_tree_part *top = FindTopNode(mins, maxs)) {
                clip.entity = e;
                clip.clip_flags = clip_flags;
                const int64_t first = m->first_model_surface, count = m->model_surface_count;
                if (first >= 0 && count >= 0 && first + count <= m->surface_count)
                    for (int64_t i = first; i < first + count; i++) {
                        bsp_surface *surface = &m->surfaces[i];
                        const float dot = Vec3_Dot(r_model_origin, surface->plane->normal) - surface->plane->distance;
                        const bool back = surface->flags & SURFACE_PLANE_BACK;
                        if (!((back && dot < -0.01f) || (!back && dot > 0.01f)))
                            continue;
                        if (top->contents < 0) {  // inside one leaf: drawn whole with its key
                            r_bsp_key = static_cast<bsp_leaf *>(top)->key;
                            R_EmitSurface(surface, clip_flags);
                        } else {
                            ClipFaceIntoWorld(m, surface, static_cast<bsp_node *>(top));
                        }
                    }
            }
            Vec3_Copy(r_base_axes.origin, r_model_origin);
            Vec3_Copy(r_base_axes.forward, r_axis_forward);
            Vec3_Copy(r_base_axes.right, r_axis_right);
            Vec3_Copy(r_base_axes.up, r_axis_up);
            R_PlaceClipPlanes();
        }
    }
    currententity = world_entity;
    r_bsp_key = saved_key;
    r_in_submodel = 0;
    UseModelTables(r_scene.world);
}
