// Game simulation: the stepping movement of monsters and how a blocked monster finds a way
#include "game/world/monstermove.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "core/vecmath.h"
#include "engine/mathlib.h"
#include "game/vm/edict.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/world/trace.h"
#include "game/world/world.h"

// Moves monsters by whole steps checked with traces instead of by velocity. A goal move either
// repeats the current ideal yaw or searches the eight compass directions; both ways go through
// SV_StepToward, which turns the entity, asks SV_TryMonsterStep for the displacement and relinks
// it. The entity's own fields carry the state between calls: ideal_yaw remembers the heading, and
// FL_PARTIALGROUND lets a monster that hangs over a ledge keep moving.
constexpr float STEP_SIZE = 18;
constexpr int NO_DIRECTION = -1;

static int Flags(const edict_fields *v) {
    return SV_FieldInt(v->flags);
}
static void SetFlags(edict_fields *v, int flags) {
    v->flags = static_cast<float>(flags);
}

// A cheap point test one unit below the four corners comes first; only when one of them is not
// over solid do the downward traces decide.
int SV_StandsOnGround(edict *entity) {
    edict_fields *v = ED_Fields(entity);
    float mins[3], maxs[3];
    Vec3_Add(v->origin, v->mins, mins);
    Vec3_Add(v->origin, v->maxs, maxs);

    int solid_corners = 0;
    for (int x = 0; x < 2; x++)
        for (int y = 0; y < 2; y++) {
            const float corner[3] = {x ? maxs[0] : mins[0], y ? maxs[1] : mins[1], mins[2] - 1};
            solid_corners += SV_GetPointContents(corner) == CONTENT_SOLID;
        }
    if (solid_corners == 4)
        return 1;

    static constexpr float zero[3] = {0, 0, 0};
    float start[3] = {(mins[0] + maxs[0]) * 0.5f, (mins[1] + maxs[1]) * 0.5f, mins[2]};
    float stop[3] = {start[0], start[1], start[2] - 2 * STEP_SIZE};
    trace_result trace = SV_TraceMove(start, zero, zero, stop, TRACE_NO_MONSTERS, entity);
    if (trace.fraction == 1)
        return 0;
    const float middle = trace.end_position[2];
    for (int x = 0; x < 2; x++)
        for (int y = 0; y < 2; y++) {
            start[0] = stop[0] = x ? maxs[0] : mins[0];
            start[1] = stop[1] = y ? maxs[1] : mins[1];
            trace = SV_TraceMove(start, zero, zero, stop, TRACE_NO_MONSTERS, entity);
            // A corner may lie at most one step below the middle: with the middle at 100, a corner
            // at 84 passes and one at 80 fails. Higher corners give a negative difference and
            // pass.
            if (trace.fraction == 1 || middle - trace.end_position[2] > STEP_SIZE)
                return 0;
        }
    return 1;
}

static void Relink(edict *entity, int relink) {
    if (relink)
        SV_AreaLinkEdict(entity, 1);
}

static int TryFlyingStep(edict *entity, const float *move, int relink) {
    edict_fields *v = ED_Fields(entity);
    edict *enemy = v->enemy ? ED_FromHandle(v->enemy) : nullptr;
    // With an enemy, the first attempt also corrects the height and the second uses the plain
    // move. Without one, a second attempt would repeat the same trace, so the loop ends early.
    for (int attempt = 0; attempt < 2; attempt++) {
        float target[3];
        Vec3_Add(v->origin, move, target);
        if (attempt == 0 && enemy) {
            // Aims for 30 to 40 units above the enemy: on a level move at z 200 over an enemy at
            // 150 the height is 50, so the target drops to 192.
            const float height = v->origin[2] - ED_Fields(enemy)->origin[2];
            if (height > 40)
                target[2] -= 8;
            if (height < 30)
                target[2] += 8;
        }
        const trace_result trace = SV_TraceMove(v->origin, v->mins, v->maxs, target, TRACE_NORMAL, entity);
        if (trace.fraction == 1) {
            // A swimmer must stay in liquid.
            if ((Flags(v) & FL_SWIM) && SV_GetPointContents(trace.end_position) == CONTENT_EMPTY)
                return 0;
            Vec3_Copy(trace.end_position, v->origin);
            Relink(entity, relink);
            return 1;
        }
        if (!enemy)
            break;
    }
    return 0;
}

int SV_TryMonsterStep(edict *entity, const float *move, int relink) {
    edict_fields *v = ED_Fields(entity);
    if (Flags(v) & (FL_FLY | FL_SWIM))
        return TryFlyingStep(entity, move, relink);

    float old_origin[3], start[3], end[3];
    Vec3_Copy(v->origin, old_origin);
    Vec3_Add(v->origin, move, start);
    start[2] += STEP_SIZE;
    Vec3_Copy(start, end);
    end[2] -= 2 * STEP_SIZE;
    // Dropping the box from one step above to one step below handles stairs both ways: on a level
    // move from z 24 it sweeps from 42 to 6.
    trace_result trace = SV_TraceMove(start, v->mins, v->maxs, end, TRACE_NORMAL, entity);
    if (trace.all_solid)
        return 0;
    if (trace.start_solid) {
        // The raised start is inside something, as under a low ceiling, so the drop is tried again
        // from the monster's own height.
        start[2] -= STEP_SIZE;
        trace = SV_TraceMove(start, v->mins, v->maxs, end, TRACE_NORMAL, entity);
        if (trace.all_solid || trace.start_solid)
            return 0;
    }
    if (trace.fraction == 1) {
        // No floor within a step: only a monster already over a ledge may go on.
        if (!(Flags(v) & FL_PARTIALGROUND))
            return 0;
        Vec3_Add(v->origin, move, v->origin);
        Relink(entity, relink);
        // With FL_ONGROUND gone, SV_RunStepper applies gravity to the monster, so it falls off the
        // ledge.
        SetFlags(v, Flags(v) & ~FL_ONGROUND);
        return 1;
    }
    // The origin must change before the footing test, which reads it from the entity; a failed
    // test puts old_origin back.
    Vec3_Copy(trace.end_position, v->origin);
    if (!SV_StandsOnGround(entity)) {
        if (Flags(v) & FL_PARTIALGROUND) {
            Relink(entity, relink);
            return 1;
        }
        Vec3_Copy(old_origin, v->origin);
        return 0;
    }
    SetFlags(v, Flags(v) & ~FL_PARTIALGROUND);
    v->ground_entity = ED_ToHandle(trace.entity ? trace.entity : sv.edicts);
    Relink(entity, relink);
    return 1;
}

float SV_TurnAngle(float current_angle, float ideal, float speed) {
    const float current = QuantizeAngle16(current_angle);
    if (current == ideal)
        return current_angle;
    // From 350 to 10 the raw difference is -340, which becomes 20, so the turn crosses zero; a
    // speed of 15 then cuts it to 15.
    float move = ideal - current;
    if (ideal > current) {
        if (move >= 180)
            move -= 360;
    } else if (move <= -180) {
        move += 360;
    }
    if (move > speed)
        move = speed;
    if (move < -speed)
        move = -speed;
    return QuantizeAngle16(current + move);
}

void SV_TurnTowardIdealYaw(edict *entity) {
    edict_fields *v = ED_Fields(entity);
    v->angles[1] = SV_TurnAngle(v->angles[1], v->ideal_yaw, v->yaw_speed);
}

int SV_StepToward(edict *entity, float yaw, float distance) {
    edict_fields *v = ED_Fields(entity);
    v->ideal_yaw = yaw;
    SV_TurnTowardIdealYaw(entity);
    const double radians = yaw * M_PI * 2 / 360;
    const float move[3] = {static_cast<float>(std::cos(radians) * distance),
                           static_cast<float>(std::sin(radians) * distance), 0};
    float old_origin[3];
    Vec3_Copy(v->origin, old_origin);
    // No relink is asked for here because both outcomes below relink once, at the final origin.
    if (SV_TryMonsterStep(entity, move, 0)) {
        const float difference = v->angles[1] - v->ideal_yaw;
        if (difference > 45 && difference < 315)
            Vec3_Copy(old_origin, v->origin);  // not turned far enough yet
        // A step taken back just above still returns 1, so the caller looks for no other direction
        // while the monster is turning.
        SV_AreaLinkEdict(entity, 1);
        return 1;
    }
    SV_AreaLinkEdict(entity, 1);
    return 0;
}

void SV_MarkPartialGround(edict *entity) {
    edict_fields *v = ED_Fields(entity);
    SetFlags(v, Flags(v) | FL_PARTIALGROUND);
}

static float WrapDegrees(float angle) {
    angle = std::fmod(angle, 360.0f);
    return angle < 0 ? angle + 360 : angle;
}

// Tries headings in order of preference and stops at the first that SV_StepToward accepts: the
// diagonal to the enemy, its two axes, the old heading, a sweep of the compass and, last, the
// reverse.
void SV_PickChaseDirection(edict *entity, edict *enemy, float distance) {
    edict_fields *v = ED_Fields(entity);
    const edict_fields *e = ED_Fields(enemy);
    // The heading is snapped to a multiple of 45; an old of 90 gives a back of -90, wrapped to
    // 270.
    const float old = WrapDegrees(static_cast<float>(SV_FieldInt(v->ideal_yaw / 45) * 45));
    const float back = WrapDegrees(old - 180);

    const float dx = e->origin[0] - v->origin[0], dy = e->origin[1] - v->origin[1];
    // An axis on which the enemy is within 10 units gives no direction. With dx 50 and dy -30 the
    // axes give 0 and 270, and the diagonal is 315.
    float x_dir = dx > 10 ? 0 : dx < -10 ? 180 : NO_DIRECTION;
    float y_dir = dy < -10 ? 270 : dy > 10 ? 90 : NO_DIRECTION;

    if (x_dir != NO_DIRECTION && y_dir != NO_DIRECTION) {
        const float diagonal = x_dir == 0 ? (y_dir == 90 ? 45 : 315) : (y_dir == 90 ? 135 : 225);
        if (diagonal != back && SV_StepToward(entity, diagonal, distance))
            return;
    }
    // The y axis goes first when it is the longer one, and by chance on half of the other calls.
    if ((std::rand() & 1) || std::abs(SV_FieldInt(dy)) > std::abs(SV_FieldInt(dx))) {
        const float swap = x_dir;
        x_dir = y_dir;
        y_dir = swap;
    }
    for (float direction : {x_dir, y_dir})
        if (direction != NO_DIRECTION && direction != back && SV_StepToward(entity, direction, distance))
            return;
    if (old != NO_DIRECTION && SV_StepToward(entity, old, distance))
        return;
    if (std::rand() & 1) {
        for (int direction = 0; direction <= 315; direction += 45)
            if (direction != back && SV_StepToward(entity, static_cast<float>(direction), distance))
                return;
    } else {
        for (int direction = 315; direction >= 0; direction -= 45)
            if (direction != back && SV_StepToward(entity, static_cast<float>(direction), distance))
                return;
    }
    if (back != NO_DIRECTION && SV_StepToward(entity, back, distance))
        return;
    // Each failed attempt overwrote ideal_yaw, so the old heading is put back.
    v->ideal_yaw = old;
    // The mark lets SV_TryMonsterStep accept steps without full footing, so a monster stuck on an
    // edge can get off it.
    if (!SV_StandsOnGround(entity))
        SV_MarkPartialGround(entity);
}

int SV_WithinReach(edict *entity, edict *goal, float distance) {
    const edict_fields *v = ED_Fields(entity), *g = ED_Fields(goal);
    for (int i = 0; i < 3; i++) {
        if (g->absmin[i] > v->absmax[i] + distance)
            return 0;
        if (g->absmax[i] < v->absmin[i] - distance)
            return 0;
    }
    return 1;
}

int SV_MoveTowardGoal(edict *entity, float distance) {
    edict_fields *v = ED_Fields(entity);
    if (!(Flags(v) & (FL_ONGROUND | FL_FLY | FL_SWIM)))
        return 0;
    edict *goal = ED_FromHandle(v->goal_entity);
    if (v->enemy && SV_WithinReach(entity, goal, distance))
        return 1;
    // Three times in four the monster first tries its present heading; otherwise, or when that is
    // blocked, a new direction is picked.
    if ((std::rand() & 3) != 1 && SV_StepToward(entity, v->ideal_yaw, distance))
        return 1;
    SV_PickChaseDirection(entity, goal, distance);
    return 1;
}
