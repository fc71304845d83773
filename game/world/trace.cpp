// Game simulation: clipping hulls, point contents and the traces of moving boxes through the world
#include "game/world/trace.h"

#include <cstring>
#include <vector>

#include "core/vecmath.h"
#include "engine/console.h"
#include "engine/host.h"
#include "game/vm/edict.h"
#include "game/models/model.h"
#include "game/server/server.h"
#include "game/world/world.h"

// Answers what a moving box hits first by shrinking the box to a point and walking that point's
// path through a tree of planes. Brush models bring prebuilt hulls, while other entities get a
// temporary six-plane hull grown by the mover's size. A move is traced against the world first,
// then against the entities linked in the area tree, and the nearest hit replaces the result so
// far. The box hull and the stack of splits are shared static storage, so a trace must be finished
// with them before the next one starts.
constexpr int MOVETYPE_PUSH = 7;
constexpr double DIST_EPSILON = 0.03125;  // impacts stop this far in front of the plane

// ---------------------------------------------------------------------------------------------
// Point contents

static float PlaneDistance(const bsp_plane *plane, const float *point) {
    // Types below 3 are axis numbers, where one coordinate replaces the dot product; such a plane
    // is taken to have a normal of +1 along its axis.
    if (plane->type < 3)
        return point[plane->type] - plane->distance;
    return Vec3_Dot(plane->normal, point) - plane->distance;
}

// Child numbers of 0 and up are further nodes, and negative ones are contents, which end the
// descent. A point exactly on a plane goes to the front child. Starting at a child rather than the
// root tests just that part of the tree.
int SV_HullPointContents(const clip_hull *hull, int num, const float *point) {
    while (num >= 0) {
        if (num < hull->first_clipnode || num > hull->last_clipnode)
            Host_Error("SV_HullPointContents: bad node number");
        const bsp_clipnode &node = hull->clipnodes[num];
        num = PlaneDistance(hull->planes + node.plane_number, point) < 0 ? node.children[1] : node.children[0];
    }
    return num;
}

int SV_GetRawPointContents(const float *point) {
    return SV_HullPointContents(&sv.worldmodel->hulls[0], 0, point);
}

// Folds the range of current contents into plain water, so callers can compare with the water
// value without knowing about currents. The raw variant keeps the difference.
int SV_GetPointContents(const float *point) {
    const int contents = SV_GetRawPointContents(point);
    if (contents <= CONTENT_CURRENT_0 && contents >= CONTENT_CURRENT_DOWN)
        return CONTENT_WATER;
    return contents;
}

// ---------------------------------------------------------------------------------------------
// The hull walk

// A split whose near part is being walked; once that part is free the walk goes on behind it.
struct hull_split {
    int node;
    int side;  // the side of the plane p1 lies on
    // A fraction of this split's own piece from p1 to p2, whereas p1f, p2f and midf are fractions
    // of the whole trace.
    float frac;
    float p1f, p2f, midf;
    float p1[3], p2[3], mid[3];
};

// The walk keeps its own stack of splits: a map's tree may be as deep as its clip-node count.
static std::vector<hull_split> hull_splits;

// Where the segment's fraction frac lies.
static void PointAtFraction(const hull_split &s, float frac, float *midf, float *mid) {
    *midf = s.p1f + (s.p2f - s.p1f) * frac;
    // Both results come from the same frac, so position and trace fraction stay in step. For a
    // piece covering 0.5 to 1 of the trace, a frac of 0.5 gives 0.75.
    for (int i = 0; i < 3; i++)
        mid[i] = s.p1[i] + frac * (s.p2[i] - s.p1[i]);
}

// The impact on the split's plane: its normal faces the start, and the end is backed off out
// of the solid.
static void RecordImpact(const clip_hull *hull, const hull_split &s, trace_result *trace) {
    const bsp_plane *plane = hull->planes + hull->clipnodes[s.node].plane_number;
    // Side 0 means that the start lies in front, where the stored normal already points. From
    // behind, normal and distance are both negated, which describes the same plane facing the
    // other way.
    if (s.side == 0) {
        Vec3_Copy(plane->normal, trace->plane_normal);
        trace->plane_distance = plane->distance;
    } else {
        for (int i = 0; i < 3; i++)
            trace->plane_normal[i] = 0 - plane->normal[i];  // 0 - x keeps zero components +0
        trace->plane_distance = 0 - plane->distance;
    }
    float frac = s.frac;
    float midf = s.midf;
    float mid[3];
    Vec3_Copy(s.mid, mid);
    // Rounding can leave the impact point inside solid, so it moves back by a tenth of the piece
    // at a time. From 0.35 it tries about 0.25, 0.15 and 0.05; the next step would be negative, so
    // the loop ends and the last point computed is kept.
    while (SV_HullPointContents(hull, hull->first_clipnode, mid) == CONTENT_SOLID) {
        frac = static_cast<float>(frac - 0.1);
        if (frac < 0) {
            Con_WriteDevLine("backup past 0");
            break;
        }
        PointAtFraction(s, frac, &midf, mid);
    }
    trace->fraction = midf;
    Vec3_Copy(mid, trace->end_position);
}

// Walks the pieces of the segment in order from start to end with a loop instead of recursion.
// Returns 1 when the end is reached without an impact and 0 when the walk stops early. The caller
// must set all_solid to 1 and fraction to 1 beforehand, since this just clears the former and
// lowers the latter on an impact.
int SV_RecursiveHullCheck(const clip_hull *hull, int num, float p1f, float p2f, const float *start, const float *end,
                          trace_result *trace) {
    float p1[3], p2[3];
    Vec3_Copy(start, p1);
    Vec3_Copy(end, p2);
    size_t depth = 0;
    for (;;) {
        if (num < 0) {
            // A solid leaf can be reached here just at the start of the trace, because later
            // pieces are tested before they are entered; hence it marks start_solid. Any other
            // leaf proves that part of the path is free.
            if (num == CONTENT_SOLID) {
                trace->start_solid = 1;
            } else {
                trace->all_solid = 0;
                if (num == CONTENT_EMPTY)
                    trace->in_open = 1;
                else
                    trace->in_water = 1;
            }
            // An empty stack means that no far piece is waiting, so the whole segment has been
            // walked.
            if (depth == 0)
                return 1;
            // The near part of the innermost split is free: on to its far part, unless that
            // starts in solid.
            const hull_split &s = hull_splits[--depth];
            // The split point lies slightly on the near side of its plane, so a test from the root
            // could miss the solid behind it. Testing from the far child asks directly what the
            // piece would enter.
            const int far = hull->clipnodes[s.node].children[1 - s.side];
            if (SV_HullPointContents(hull, far, s.mid) != CONTENT_SOLID) {
                num = far;
                p1f = s.midf;
                p2f = s.p2f;
                Vec3_Copy(s.mid, p1);
                Vec3_Copy(s.p2, p2);
                continue;
            }
            if (trace->all_solid)
                return 0;  // never left the solid: no plane to report
            RecordImpact(hull, s, trace);
            return 0;
        }

        if (num < hull->first_clipnode || num > hull->last_clipnode)
            Host_Error("SV_RecursiveHullCheck: bad node number");
        const bsp_clipnode &node = hull->clipnodes[num];
        const bsp_plane *plane = hull->planes + node.plane_number;
        const float t1 = PlaneDistance(plane, p1);
        const float t2 = PlaneDistance(plane, p2);
        // Both ends on one side: the whole piece goes down that child and no split is stored.
        if (t1 >= 0 && t2 >= 0) {
            num = node.children[0];
            continue;
        }
        if (t1 < 0 && t2 < 0) {
            num = node.children[1];
            continue;
        }

        // The segment crosses the plane: walk the part on p1's side first.
        const int side = t1 < 0;
        // Shifts the split towards p1, whichever side that is on. With distances 10 and -10 the
        // fraction is (10 - 0.03125) / 20 = 0.4984, which leaves the point 0.03125 in front of the
        // plane, so the next move does not begin inside it.
        const double eps = side ? DIST_EPSILON : -DIST_EPSILON;
        float frac = static_cast<float>((t1 + eps) / (static_cast<double>(t1) - t2));
        if (!(frac >= 0))
            frac = 0;  // NaN too (planes or points that are not finite): the back-off below must end
        if (frac > 1)
            frac = 1;
        // Entries are reused between traces, and the vector grows just when a walk goes deeper
        // than before. The reference below is taken after growing, as growth may move the entries.
        if (depth == hull_splits.size())
            hull_splits.emplace_back();
        hull_split &s = hull_splits[depth++];
        s.node = num;
        s.side = side;
        s.frac = frac;
        s.p1f = p1f;
        s.p2f = p2f;
        Vec3_Copy(p1, s.p1);
        Vec3_Copy(p2, s.p2);
        PointAtFraction(s, frac, &s.midf, s.mid);

        // The near child gets the piece from p1 to the split point; p1 and p1f stay as they are.
        num = node.children[side];
        p2f = s.midf;
        Vec3_Copy(s.mid, p2);
    }
}

// ---------------------------------------------------------------------------------------------
// The box hull

static bsp_plane box_planes[6];
// Six nodes in a chain, one for each face. Being outside a face ends in empty, and being inside
// leads to the next face, with solid after the last.
static bsp_clipnode box_clipnodes[6];
static clip_hull box_hull;

// Must run before the first box trace, as later calls fill in just the plane distances. Even
// planes are the upper faces, with empty in front; odd ones are the lower faces, with empty
// behind.
void SV_SetupBoxHull() {
    box_hull = {};
    box_hull.clipnodes = box_clipnodes;
    box_hull.planes = box_planes;
    box_hull.first_clipnode = 0;
    box_hull.last_clipnode = 5;
    box_hull.available = 1;
    for (int i = 0; i < 6; i++) {
        const int side = i & 1;
        box_clipnodes[i].plane_number = i;
        box_clipnodes[i].children[side] = CONTENT_EMPTY;
        box_clipnodes[i].children[side ^ 1] = i != 5 ? i + 1 : CONTENT_SOLID;
        box_planes[i] = {};
        box_planes[i].type = static_cast<uint8_t>(i >> 1);
        box_planes[i].normal[i >> 1] = 1;
    }
}

// Returns the one shared hull, so its planes hold until the next call overwrites them.
clip_hull *SV_BoxHullFor(const float *mins, const float *maxs) {
    for (int axis = 0; axis < 3; axis++) {
        box_planes[2 * axis].distance = maxs[axis];
        box_planes[2 * axis + 1].distance = mins[axis];
    }
    return &box_hull;
}

// The returned offset is what must be subtracted from world positions to reach the hull's space.
const clip_hull *SV_ChooseHull(edict *entity, const float *mins, const float *maxs, float *offset) {
    const edict_fields *v = ED_Fields(entity);
    if (v->solid == SOLID_BSP) {
        if (v->movetype != MOVETYPE_PUSH)
            Host_Error("SOLID_BSP without MOVETYPE_PUSH");
        const int index = SV_FieldInt(v->modelindex);
        const model *mod = index >= 0 && index < MAX_MODELS ? sv.models[index] : nullptr;
        if (!mod || mod->type != MODEL_BRUSH)
            Host_Error("SOLID_BSP with a non bsp model");

        float size[3];
        Vec3_Subtract(maxs, mins, size);
        const clip_hull *hull;
        // A brush model has a few fixed sizes, so the mover is matched by width: under 3 counts as
        // a point, up to 32 takes hull 1, or hull 3 if present and the box is lower than 54, and
        // anything wider takes hull 2.
        if (size[0] < 3)
            hull = &mod->hulls[0];
        else if (size[0] <= 32)
            hull = mod->hulls[3].available && size[2] < 54 ? &mod->hulls[3] : &mod->hulls[1];
        else
            hull = &mod->hulls[2];
        // Lines up the lower corners of the mover and the hull's built-in box, which may differ in
        // size. With hull mins of -16, box mins of -8 and an origin of 0 the offset is -8, so a
        // start at 100 becomes 108, and both boxes begin at 92.
        for (int i = 0; i < 3; i++)
            offset[i] = hull->clip_mins[i] - mins[i] + v->origin[i];
        return hull;
    }

    // The entity's box grown by the moving box, so that the moving box shrinks to a point.
    float hull_mins[3], hull_maxs[3];
    // A mover from -16 to 16 against an entity of the same size gives a hull from -32 to 32.
    Vec3_Subtract(v->mins, maxs, hull_mins);
    Vec3_Subtract(v->maxs, mins, hull_maxs);
    Vec3_Copy(v->origin, offset);
    return SV_BoxHullFor(hull_mins, hull_maxs);
}

// ---------------------------------------------------------------------------------------------
// Traces

// p in the axes of the angles: (p . forward, -(p . right), p . up).
static void RotateByAngles(const float *angles, float *p) {
    float forward[3], right[3], up[3], copy[3];
    Vec3_DirectionsFromAngles(angles, forward, right, up);
    Vec3_Copy(p, copy);
    p[0] = Vec3_Dot(copy, forward);
    p[1] = -Vec3_Dot(copy, right);
    p[2] = Vec3_Dot(copy, up);
}

static bool AnyNonZero(const float *v) {
    return v[0] != 0 || v[1] != 0 || v[2] != 0;
}

trace_result SV_TraceAgainstEntity(edict *entity, const float *start, const float *mins, const float *maxs,
                                   const float *end) {
    // Starts as a full move that is solid throughout; the hull walk disproves the second and
    // shortens the first.
    trace_result trace = {};
    trace.fraction = 1;
    trace.all_solid = 1;
    Vec3_Copy(end, trace.end_position);

    float offset[3];
    const clip_hull *hull = SV_ChooseHull(entity, mins, maxs, offset);
    float local_start[3], local_end[3];
    Vec3_Subtract(start, offset, local_start);
    Vec3_Subtract(end, offset, local_end);

    const edict_fields *v = ED_Fields(entity);
    // Turning the path into the model's axes spares turning the hull. The world, which is the
    // first edict, is excluded.
    const bool rotated =
        sv.protocol == PROTOCOL_ROTATING && v->solid == SOLID_BSP && AnyNonZero(v->angles) && entity != sv.edicts;
    if (rotated) {
        RotateByAngles(v->angles, local_start);
        RotateByAngles(v->angles, local_end);
    }

    SV_RecursiveHullCheck(hull, hull->first_clipnode, 0, 1, local_start, local_end, &trace);

    // Without an impact the end position still holds the world-space end set above, so adding the
    // offset would shift it wrongly. The normal is a direction and is turned but not moved.
    if (trace.fraction != 1) {
        if (rotated) {
            float back[3];
            for (int i = 0; i < 3; i++)
                back[i] = -v->angles[i];
            RotateByAngles(back, trace.end_position);
            RotateByAngles(back, trace.plane_normal);
        }
        Vec3_Add(trace.end_position, offset, trace.end_position);
    }
    // A start in solid names the entity even if the move then got free, so callers must not read a
    // set entity as a shortened move.
    if (trace.fraction < 1 || trace.start_solid)
        trace.entity = entity;
    return trace;
}

// Encloses the box over the whole path with one unit to spare: x from 0 to 100 with a half-width
// of 16 gives -17 to 117.
void SV_TraceBounds(const float *start, const float *mins, const float *maxs, const float *end, float *box_mins,
                    float *box_maxs) {
    for (int i = 0; i < 3; i++) {
        if (end[i] > start[i]) {
            box_mins[i] = start[i] + mins[i] - 1;
            box_maxs[i] = end[i] + maxs[i] + 1;
        } else {
            box_mins[i] = end[i] + mins[i] - 1;
            box_maxs[i] = start[i] + maxs[i] + 1;
        }
    }
}

// Soft boxes give way to sliding boxes and to each other.
static bool PassesThrough(float moving, float other) {
    return (moving == SOLID_SLIDE_BOX && other == SOLID_SOFT_BOX) ||
           (moving == SOLID_SOFT_BOX && (other == SOLID_SLIDE_BOX || other == SOLID_SOFT_BOX));
}

// Tests the entities of this node, then descends into the children the move's bounds reach. The
// result so far travels in clip, so each hit has to beat the nearest one found earlier. The cheap
// rejections come before the hull trace.
void SV_TraceAgainstLinks(area_node *node, area_clip *clip) {
    const edict_fields *ignored = clip->ignore ? ED_Fields(clip->ignore) : nullptr;
    area_link *next;
    for (area_link *link = node->solid_list.next; link != &node->solid_list; link = next) {
        next = link->next;
        edict *touch = Link_Entity(link);
        const edict_fields *tv = ED_Fields(touch);
        if (tv->solid == SOLID_NONE || touch == clip->ignore)
            continue;
        if (tv->solid == SOLID_TRIGGER)
            Host_Error("Trigger in clipping list");
        if (clip->type == TRACE_NO_MONSTERS && tv->solid != SOLID_BSP)
            continue;
        bool disjoint = false;
        for (int i = 0; i < 3; i++)
            disjoint = disjoint || clip->box_mins[i] > tv->absmax[i] || clip->box_maxs[i] < tv->absmin[i];
        if (disjoint)
            continue;
        // Point entities are not hit by sized boxes.
        if (ignored && ignored->size[0] != 0 && tv->size[0] == 0)
            continue;
        // A client under spawn protection passes through other players.
        if (sv.protected_client && tv->solid == SOLID_SLIDE_BOX)
            continue;
        if (ignored && PassesThrough(ignored->solid, tv->solid))
            continue;
        // Already solid throughout, so no further entity could shorten the move.
        if (clip->trace.all_solid)
            return;
        // Missiles do not hit their owner, nor owners what they own.
        if (ignored && (tv->owner == ED_ToHandle(clip->ignore) || ignored->owner == ED_ToHandle(touch)))
            continue;

        const bool monster = SV_FieldInt(tv->flags) & FL_MONSTER;
        trace_result trace = SV_TraceAgainstEntity(touch, clip->start, monster ? clip->missile_mins : clip->mins,
                                                   monster ? clip->missile_maxs : clip->maxs, clip->end);
        // An entity the mover starts in wins even over a nearer impact, so overlaps are not
        // hidden. The earlier start_solid is carried over, because replacing the whole trace would
        // lose it.
        if (trace.all_solid || trace.start_solid || trace.fraction < clip->trace.fraction) {
            trace.entity = touch;
            if (clip->trace.start_solid)
                trace.start_solid = 1;
            clip->trace = trace;
        } else if (trace.start_solid) {
            clip->trace.start_solid = 1;
        }
    }

    if (node->axis == -1)
        return;
    // Child 0 lies above the dividing plane and child 1 below it; bounds that straddle it visit
    // both.
    if (clip->box_maxs[node->axis] > node->distance)
        SV_TraceAgainstLinks(node->children[0], clip);
    if (clip->box_mins[node->axis] < node->distance)
        SV_TraceAgainstLinks(node->children[1], clip);
}

trace_result SV_TraceMove(const float *start, const float *mins, const float *maxs, const float *end, int type,
                          edict *ignore) {
    area_clip clip = {};
    // The world goes first and gives the distance the entities have to beat. Their traces still
    // run over the full path, which keeps all fractions comparable.
    clip.trace = SV_TraceAgainstEntity(sv.edicts, start, mins, maxs, end);
    clip.start = start;
    clip.end = end;
    clip.mins = mins;
    clip.maxs = maxs;
    clip.type = type;
    clip.ignore = ignore;
    // Missiles meet monsters with a box of 15 units each way, which makes near misses hit, but
    // keep their own size against everything else.
    if (type == TRACE_MISSILE) {
        for (int i = 0; i < 3; i++) {
            clip.missile_mins[i] = -15;
            clip.missile_maxs[i] = 15;
        }
    } else {
        Vec3_Copy(mins, clip.missile_mins);
        Vec3_Copy(maxs, clip.missile_maxs);
    }
    // Uses the missile box, so that monsters reached just by the larger size are still found.
    SV_TraceBounds(start, clip.missile_mins, clip.missile_maxs, end, clip.box_mins, clip.box_maxs);
    SV_TraceAgainstLinks(sv_areanodes, &clip);
    return clip.trace;
}

// A trace of zero length tests the box where it stands. The world edict is returned merely as a
// non-null answer; it does not tell which entity is in the way.
edict *SV_CheckEntityStuck(edict *entity) {
    const edict_fields *v = ED_Fields(entity);
    const trace_result trace = SV_TraceMove(v->origin, v->mins, v->maxs, v->origin, TRACE_NORMAL, entity);
    return trace.start_solid ? sv.edicts : nullptr;
}
