// Game simulation: the collision response (slide moves, pushes with touches) and the player's walking
#include "game/world/slidemove.h"

#include <cmath>

#include "core/vecmath.h"
#include "engine/console.h"
#include "engine/host.h"
#include "game/vm/edict.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/server/server.h"

// Moves an entity through the world by tracing its box, changing its origin and velocity where the
// trace hits something, and running the touch programs of both parties. The slide move is the
// core: it loops over trace, touch and velocity clipping until its time is used up or the entity
// is blocked. The player's walk tries that slide first and, after hitting a wall, repeats it from
// a raised position before pushing the player down again. Everything works directly on the
// entity's live fields, so a helper that changes origin or velocity changes what its caller sees,
// and callers keep copies of what they may have to put back.
constexpr float STOP_EPSILON = 0.1f;
constexpr int MAX_BUMPS = 4;
constexpr int MAX_CLIP_PLANES = 5;

// Works out the backoff before writing any component, so in and out may be the same array. An
// overbounce of 1 slides and a larger one bounces: velocity (100, 0, -50) on normal (0, 0, 1)
// gives (100, 0, 0) with 1, but (100, 0, 25) with 1.5. The floor bit here needs just a normal z
// above 0, a looser test than the slope limit of the slide move.
int SV_SlideVelocity(const float *in, const float *normal, float *out, float overbounce) {
    int blocked = 0;
    if (normal[2] > 0)
        blocked |= BLOCKED_FLOOR;
    if (normal[2] == 0)
        blocked |= BLOCKED_WALL;
    const float backoff = Vec3_Dot(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        out[i] = in[i] - normal[i] * backoff;
        // Tiny remainders are snapped to 0, so that rounding does not leave a creeping velocity
        // and the exact zero test of the slide move can end it.
        if (out[i] > -STOP_EPSILON && out[i] < STOP_EPSILON)
            out[i] = 0;
    }
    return blocked;
}

static bool IsZero(const float *v) {
    return v[0] == 0 && v[1] == 0 && v[2] == 0;
}

static int FlagBits(const edict_fields *v) {
    return SV_FieldInt(v->flags);
}

void SV_CallTouches(edict *a, edict *b) {
    progs_system_globals *g = PR_Globals();
    // Touch programs can move things and so cause further touches; saving the two globals lets the
    // program that was already running continue with its own self and other.
    const PR_EntityHandle old_self = g->self, old_other = g->other;
    g->time = static_cast<float>(sv.time);
    const edict_fields *va = ED_Fields(a), *vb = ED_Fields(b);
    if (va->touch && va->solid != SOLID_NONE) {
        g->self = ED_ToHandle(a);
        g->other = ED_ToHandle(b);
        PR_ExecuteProgram(va->touch);
    }
    // The fields of b are read after a's program has run, so a touch function or solidity that
    // program changed on b is respected here.
    if (vb->touch && vb->solid != SOLID_NONE) {
        g->self = ED_ToHandle(b);
        g->other = ED_ToHandle(a);
        PR_ExecuteProgram(vb->touch);
    }
    g->self = old_self;
    g->other = old_other;
}

// Makes up to four traces, each using the time the previous one left. The planes met are collected
// until the entity moves again, and the new velocity must not run into any of them. The result is
// a set of bits, so callers test for the wall bit rather than compare values; the stuck and wedged
// results contain it too.
int SV_FlyMove(edict *entity, float time, trace_result *wall) {
    edict_fields *v = ED_Fields(entity);
    int blocked = 0;
    float primal[3], base[3], planes[MAX_CLIP_PLANES][3];
    Vec3_Copy(v->velocity, primal);
    Vec3_Copy(v->velocity, base);
    int plane_count = 0;
    float time_left = time;

    for (int bump = 0; bump < MAX_BUMPS; bump++) {
        if (IsZero(v->velocity))
            break;
        float end[3];
        Vec3_MultiplyAdd(v->origin, time_left, v->velocity, end);
        const trace_result trace = SV_TraceMove(v->origin, v->mins, v->maxs, end, TRACE_NORMAL, entity);
        if (trace.all_solid) {
            v->velocity[0] = v->velocity[1] = v->velocity[2] = 0;
            return BLOCKED_STUCK;
        }
        // Real progress leaves the earlier planes behind, so the list starts again and the current
        // velocity becomes the one to clip. With no progress the planes pile up and base stays
        // unclipped, which lets every candidate be computed from the same velocity.
        if (trace.fraction > 0) {
            Vec3_Copy(trace.end_position, v->origin);
            Vec3_Copy(v->velocity, base);
            plane_count = 0;
        }
        if (trace.fraction == 1)
            break;
        if (!trace.entity)
            Host_Error("SV_FlyMove: !trace.ent");

        // Slopes up to about 45 degrees count as floor. The ground flag and ground entity are set
        // just for brush models, so landing on another box reports a floor without making the
        // entity stand on it.
        if (trace.plane_normal[2] > FLOOR_NORMAL_Z) {
            blocked |= BLOCKED_FLOOR;
            if (ED_Fields(trace.entity)->solid == SOLID_BSP) {
                v->flags = static_cast<float>(FlagBits(v) | FL_ONGROUND);
                v->ground_entity = ED_ToHandle(trace.entity);
            }
        }
        if (trace.plane_normal[2] == 0) {
            blocked |= BLOCKED_WALL;
            if (wall)
                *wall = trace;
        }
        SV_CallTouches(entity, trace.entity);
        // The touch program may have removed the entity, so its fields must not be moved any
        // further.
        if (entity->free)
            return blocked;

        // The fraction refers to the time that was left, not to the whole move: 0.1 seconds with a
        // hit at 0.25 leaves 0.075.
        time_left -= time_left * trace.fraction;
        if (plane_count >= MAX_CLIP_PLANES) {
            v->velocity[0] = v->velocity[1] = v->velocity[2] = 0;
            return BLOCKED_STUCK;
        }
        Vec3_Copy(trace.plane_normal, planes[plane_count]);
        plane_count++;

        // A velocity that slides along one plane without running into any other.
        float slid[3];
        // Clips base along one plane at a time and takes the first result that has no negative dot
        // product with the other planes. The inner loop reaching plane_count is the sign that none
        // of them objected.
        int accepted = -1;
        for (int i = 0; i < plane_count && accepted < 0; i++) {
            SV_SlideVelocity(base, planes[i], slid, 1);
            int j = 0;
            for (; j < plane_count; j++)
                if (j != i && Vec3_Dot(slid, planes[j]) < 0)
                    break;
            if (j == plane_count)
                accepted = i;
        }
        if (accepted >= 0) {
            Vec3_Copy(slid, v->velocity);
        } else if (plane_count == 2) {
            // Two planes that block each other's slide leave the line where they meet. The cross
            // product is not normalised, so speed drops as the planes close up: normals (1, 0, 0)
            // and (-0.8, 0.6, 0) give a crease of (0, 0, 0.6), and a vertical velocity of -100
            // becomes -36.
            float crease[3];
            Vec3_Cross(planes[0], planes[1], crease);
            Vec3_Scale(crease, Vec3_Dot(crease, v->velocity), v->velocity);
        } else {
            v->velocity[0] = v->velocity[1] = v->velocity[2] = 0;
            return BLOCKED_WEDGED;
        }
        // Never turn back against the first direction: that would jitter in corners.
        if (Vec3_Dot(v->velocity, primal) <= 0) {
            v->velocity[0] = v->velocity[1] = v->velocity[2] = 0;
            return blocked;
        }
    }
    return blocked;
}

trace_result SV_MoveEntityBy(edict *entity, const float *push) {
    edict_fields *v = ED_Fields(entity);
    const int movetype = SV_FieldInt(v->movetype), solid = SV_FieldInt(v->solid);
    // The solid type picks what can stop the push: entities that are not solid or are triggers
    // collide with brush models alone, while missiles get the enlarged box against monsters.
    const int type = movetype == 9 ? TRACE_MISSILE
                     : (solid == SOLID_NONE || solid == SOLID_TRIGGER) ? TRACE_NO_MONSTERS
                                                                        : TRACE_NORMAL;
    float end[3];
    Vec3_Add(v->origin, push, end);
    const trace_result trace = SV_TraceMove(v->origin, v->mins, v->maxs, end, type, entity);
    Vec3_Copy(trace.end_position, v->origin);
    SV_AreaLinkEdict(entity, 1);
    // Relinking can itself run touch programs, so the entity may be gone by now and is checked
    // before the touch with the obstacle.
    if (trace.entity && !entity->free)
        SV_CallTouches(entity, trace.entity);
    return trace;
}

int SV_MeasureWater(edict *entity) {
    edict_fields *v = ED_Fields(entity);
    v->water_level = 0;
    v->water_type = CONTENT_EMPTY;
    // The first sample lies one unit above the bottom of the box. Each higher sample is taken just
    // when the one below was in liquid, so the level counts upward without gaps; a box from -24 to
    // 32 has its middle sample 4 above the origin. The type comes from the lowest sample.
    float point[3] = {v->origin[0], v->origin[1], v->origin[2] + v->mins[2] + 1};
    const int contents = SV_GetPointContents(point);
    if (contents <= CONTENT_WATER) {
        v->water_type = static_cast<float>(contents);
        v->water_level = 1;
        point[2] = v->origin[2] + (v->mins[2] + v->maxs[2]) * 0.5f;
        if (SV_GetPointContents(point) <= CONTENT_WATER) {
            v->water_level = 2;
            point[2] = v->origin[2] + v->view_offset[2];
            if (SV_GetPointContents(point) <= CONTENT_WATER)
                v->water_level = 3;
        }
    }
    return v->water_level > 1;
}

// A free position is remembered in old_origin for later frames. When stuck, that position is tried
// first, then a grid around the present one, and the origin is left as it was if all fail.
void SV_FreeStuckPlayer(edict *player) {
    edict_fields *v = ED_Fields(player);
    if (!SV_CheckEntityStuck(player)) {
        Vec3_Copy(v->origin, v->old_origin);
        return;
    }
    float start[3];
    Vec3_Copy(v->origin, start);
    Vec3_Copy(v->old_origin, v->origin);
    if (!SV_CheckEntityStuck(player)) {
        Con_WriteDevLine("Unstuck.");
        SV_AreaLinkEdict(player, 1);
        return;
    }
    // Tries nine horizontal offsets of up to one unit at each height from 0 to 17, lowest first,
    // so the player is lifted no more than needed.
    for (int z = 0; z < 18; z++)
        for (int x = -1; x <= 1; x++)
            for (int y = -1; y <= 1; y++) {
                v->origin[0] = start[0] + static_cast<float>(x);
                v->origin[1] = start[1] + static_cast<float>(y);
                v->origin[2] = start[2] + static_cast<float>(z);
                if (!SV_CheckEntityStuck(player)) {
                    Con_WriteDevLine("Unstuck.");
                    SV_AreaLinkEdict(player, 1);
                    return;
                }
            }
    Vec3_Copy(start, v->origin);
    Con_WriteDevLine("player is stuck.");
}

void SV_ScrapeWall(edict *player, const trace_result &trace) {
    edict_fields *v = ED_Fields(player);
    float forward[3];
    Vec3_DirectionsFromAngles(v->view_angles, forward, nullptr, nullptr);
    // d is negative once the view points more than 30 degrees into the wall, measured from the
    // wall's surface. Facing it squarely gives -1 + 0.5 = -0.5, which halves the sideways speed
    // below; vertical velocity is untouched.
    const float d = Vec3_Dot(forward, trace.plane_normal) + 0.5f;
    if (d >= 0)
        return;
    const float into = Vec3_Dot(trace.plane_normal, v->velocity);
    float side[3];
    for (int i = 0; i < 3; i++)
        side[i] = v->velocity[i] - trace.plane_normal[i] * into;
    v->velocity[0] = side[0] * (1 + d);
    v->velocity[1] = side[1] * (1 + d);
}

// Nudges the player two units in eight directions and retries a short slide with the old
// horizontal velocity. Success needs more than 4 units along x or y, more than the nudge alone can
// give. If all fail, the start position returns, velocity is 0 and the result still carries the
// wall bit.
int SV_WiggleFree(edict *player, const float *old_velocity) {
    static constexpr float probes[8][2] = {{2, 0}, {0, 2}, {-2, 0}, {0, -2}, {2, 2}, {-2, 2}, {2, -2}, {-2, -2}};
    edict_fields *v = ED_Fields(player);
    float start[3];
    Vec3_Copy(v->origin, start);
    for (const auto &probe : probes) {
        const float push[3] = {probe[0], probe[1], 0};
        SV_MoveEntityBy(player, push);
        v->velocity[0] = old_velocity[0];
        v->velocity[1] = old_velocity[1];
        v->velocity[2] = 0;
        trace_result wall;
        const int clip = SV_FlyMove(player, 0.1f, &wall);
        if (std::fabs(start[0] - v->origin[0]) > 4 || std::fabs(start[1] - v->origin[1]) > 4)
            return clip;
        Vec3_Copy(start, v->origin);
    }
    v->velocity[0] = v->velocity[1] = v->velocity[2] = 0;
    return BLOCKED_WEDGED;
}

// Keeps the outcome of the plain slide as a fallback and replaces it just when the raised attempt
// comes down on a floor.
void SV_WalkStep(edict *player, float time) {
    edict_fields *v = ED_Fields(player);
    const bool was_on_ground = FlagBits(v) & FL_ONGROUND;
    // Cleared before moving, so that the flag afterwards reflects ground found during this move
    // and not the last one.
    v->flags = static_cast<float>(FlagBits(v) & ~FL_ONGROUND);
    float start_origin[3], start_velocity[3];
    Vec3_Copy(v->origin, start_origin);
    Vec3_Copy(v->velocity, start_velocity);

    trace_result wall{};
    int clip = SV_FlyMove(player, time, &wall);
    if (!(clip & BLOCKED_WALL))
        return;
    if (!was_on_ground && v->water_level == 0)
        return;  // no stepping up while jumping
    if (SV_FieldInt(v->movetype) != 3)
        return;
    if (sv_nostep.value != 0 || (FlagBits(v) & FL_WATERJUMP))
        return;

    float plain_origin[3], plain_velocity[3];
    Vec3_Copy(v->origin, plain_origin);
    Vec3_Copy(v->velocity, plain_velocity);

    // The second attempt starts from the original position, not from the wall, so both attempts
    // spend the full time.
    Vec3_Copy(start_origin, v->origin);
    const float up[3] = {0, 0, STEP_SIZE};
    SV_MoveEntityBy(player, up);
    v->velocity[0] = start_velocity[0];
    v->velocity[1] = start_velocity[1];
    v->velocity[2] = 0;
    clip = SV_FlyMove(player, time, &wall);
    if (clip) {
        // Moving less than 1/32 unit on both axes means that stepping up gained nothing.
        if (std::fabs(start_origin[0] - v->origin[0]) < 0.03125f &&
            std::fabs(start_origin[1] - v->origin[1]) < 0.03125f)
            clip = SV_WiggleFree(player, start_velocity);
        if (clip & BLOCKED_WALL)
            SV_ScrapeWall(player, wall);
    }
    // Undoes the step and adds the fall the frame would have had: a vertical velocity of -100 over
    // 0.02 seconds gives -2 - 18 = -20.
    const float down[3] = {0, 0, start_velocity[2] * time - STEP_SIZE};
    const trace_result fall = SV_MoveEntityBy(player, down);
    if (fall.plane_normal[2] > FLOOR_NORMAL_Z) {
        if (v->solid == SOLID_BSP && fall.entity) {
            v->flags = static_cast<float>(FlagBits(v) | FL_ONGROUND);
            v->ground_entity = ED_ToHandle(fall.entity);
        }
        return;
    }
    // No floor under the raised position: keeping it would let the player climb slopes too steep
    // to stand on, so the plain slide's result is put back.
    Vec3_Copy(plain_origin, v->origin);
    Vec3_Copy(plain_velocity, v->velocity);
}
