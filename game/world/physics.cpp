// Game simulation: the physics frame that advances the world, and the movers of each movement type
#include "game/world/physics.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/vecmath.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/message.h"
#include "game/vm/edict.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "game/world/slidemove.h"
#include "game/vm/vmcommands.h"
#include "game/world/world.h"

// Advances the world by one frame: SV_Physics runs the game's start function, then walks the
// entities in order, sending each to the mover for its movetype, and moves the server clock on
// last. The movers combine shared steps (think, gravity, velocity limits, water state) with traces
// and relinking. Game functions called on the way can free the entity at hand, so its free mark is
// tested after such calls before work goes on. The functions also share the game's global
// variables, where self, other and time must be set before a game function runs. Sounds and
// particles go into the server datagram.
static int FlagBits(const edict_fields *v) {
    return SV_FieldInt(v->flags);
}
static void SetFlag(edict_fields *v, int bit, bool on) {
    v->flags = static_cast<float>(on ? FlagBits(v) | bit : FlagBits(v) & ~bit);
}
static bool IsZero(const float *v) {
    return v[0] == 0 && v[1] == 0 && v[2] == 0;
}
static edict_fields *Fields(PR_EntityHandle handle) {
    return ED_Fields(ED_FromHandle(handle));
}
// Reaches a field that the loaded progs may or may not define, by its byte offset in the entity's
// fields. Callers test the offset first, since 0 means that the field is absent.
static float *OptionalFloat(edict *entity, int byte_offset) {
    return reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(ED_Fields(entity)) + byte_offset);
}

// Runs a game function with self and other set and the clock at the server time.
static void RunGameFunction(PR_FunctionNumber function, edict *self, edict *other) {
    progs_system_globals *g = PR_Globals();
    g->time = static_cast<float>(sv.time);
    g->self = ED_ToHandle(self);
    g->other = ED_ToHandle(other);
    PR_ExecuteProgram(function);
}

// ---------------------------------------------------------------------------------------------
// Shared steps

void SV_SanitizeVelocity(edict *entity) {
    edict_fields *v = ED_Fields(entity);
    // Only the messages are silenced; the bad values are still replaced by 0.
    const bool quiet = game_kind == 4;  // the Osmund modification runs with such values
    for (int i = 0; i < 3; i++) {
        if (!std::isfinite(v->velocity[i])) {
            if (!quiet)
                Con_WriteLine("Got a NaN velocity on %s", PR_GetString(v->classname));
            v->velocity[i] = 0;
        }
        if (!std::isfinite(v->origin[i])) {
            if (!quiet)
                Con_WriteLine("Got a NaN origin on %s", PR_GetString(v->classname));
            v->origin[i] = 0;
        }
        // The limit holds for each axis separately, so a diagonal velocity can be longer: with a
        // limit of 2000 on all three axes, up to about 3464.
        const float limit = sv_maxvelocity.value;
        if (v->velocity[i] > limit)
            v->velocity[i] = limit;
        else if (v->velocity[i] < -limit)
            v->velocity[i] = -limit;
    }
}

static float GravityScale(edict *entity) {
    if (progs.optional.gravity) {
        const float scale = *OptionalFloat(entity, progs.optional.gravity);
        // A scale of 0 counts as not set and gives normal gravity.
        if (scale != 0)
            return scale;
    }
    return 1;
}

void SV_ApplyGravity(edict *entity, double frame_seconds) {
    // With sv_gravity at 800, a scale of 1 and a frame of 0.05 seconds, the vertical speed drops
    // by 40.
    ED_Fields(entity)->velocity[2] -=
        static_cast<float>(GravityScale(entity) * sv_gravity.value * frame_seconds);
}

// Runs the entity's think function if it falls due before the frame ends. It returns 0 only when
// that call freed the entity, and the caller must then leave it alone.
int SV_EntityThink(edict *entity, double frame_seconds) {
    edict_fields *v = ED_Fields(entity);
    const float next = v->next_think;
    if (next <= 0 || next > sv.time + frame_seconds)
        return 1;
    // The game clock shows the moment the think was due, but not one before the server time: with
    // sv.time at 10, a think due at 10.05 sees 10.05 and one overdue from 9.8 sees 10.
    const float think_time = next < sv.time ? static_cast<float>(sv.time) : next;
    const float frame_before = v->frame;
    // Cleared before the call, so that a new time set by the think function survives.
    v->next_think = 0;
    progs_system_globals *g = PR_Globals();
    g->time = think_time;
    g->self = ED_ToHandle(entity);
    g->other = 0;

    // A fish that counts itself twice in the spawn frames is counted once.
    const bool watch_fish = sv.time == 1.0 && sv_gameplayfix_fish_count_bug_override.value != 0 &&
                            progs.fixes.fish_count_flag != 0 &&
                            std::strcmp(PR_GetString(v->classname), "monster_fish") == 0 && v->think > 0 &&
                            v->think < progs.num_functions &&
                            std::strcmp(PR_GetString(progs.functions[v->think].name), "swimmonster_start_go") == 0;
    const int monsters_before = SV_FieldInt(g->total_monsters);
    PR_ExecuteProgram(v->think);
    if (watch_fish && monsters_before != -1 && SV_FieldInt(PR_Globals()->total_monsters) == monsters_before + 1) {
        PR_Globals()->total_monsters -= 1;
        // Moving the flag from 1 to 2 limits the warning to one showing, while the correction
        // itself goes on because the flag stays nonzero.
        if (progs.fixes.fish_count_flag == 1) {
            Con_WriteWarning("Override progs.dat fish-count bug\n");
            progs.fixes.fish_count_flag++;
        }
    }

    entity->send_interval = 0;
    if (entity->free)
        return 0;
    v = ED_Fields(entity);
    if (v->next_think != 0 && (SV_FieldInt(v->movetype) == MOVETYPE_STEP || v->frame != frame_before)) {
        // The time to the next think in units of 1/255 second. An interval of 0.1 seconds gives
        // 25.5, so 25 and 26 count as the usual rate and are not marked; 0.2 seconds gives 51 and
        // is. Values outside 0 to 255 would not fit a byte.
        const double interval = std::round((v->next_think - think_time) * 255.0);
        if (interval != 25 && interval != 26 && interval >= 0 && interval <= 255)
            entity->send_interval = 1;
    }
    return 1;
}

void SV_UpdateWaterState(edict *entity) {
    edict_fields *v = ED_Fields(entity);
    const int contents = SV_GetPointContents(v->origin);
    // A water_type of 0 means the entity was not classified before, so it takes its first state
    // without a splash.
    if (v->water_type == 0) {
        v->water_type = static_cast<float>(contents);
        v->water_level = 1;
        return;
    }
    if (contents <= CONTENT_WATER) {
        // The sound belongs to the crossing alone: an entity that was already in liquid stays
        // silent.
        if (v->water_type == CONTENT_EMPTY)
            SV_StartSound(entity, 0, "misc/h2ohit1.wav", 255, 1);
        v->water_type = static_cast<float>(contents);
        v->water_level = 1;
    } else {
        if (v->water_type != CONTENT_EMPTY)
            SV_StartSound(entity, 0, "misc/h2ohit1.wav", 255, 1);
        v->water_type = CONTENT_EMPTY;
        v->water_level = static_cast<float>(contents);
    }
}

// ---------------------------------------------------------------------------------------------
// Movers

void SV_RunMissile(edict *entity, double t) {
    if (!SV_EntityThink(entity, t))
        return;
    edict_fields *v = ED_Fields(entity);
    // An entity at rest is not moved at all. The test follows the think, which may have cleared
    // the flag to set it going again.
    if (FlagBits(v) & FL_ONGROUND)
        return;
    SV_SanitizeVelocity(entity);
    const int movetype = SV_FieldInt(v->movetype);
    if (movetype != MOVETYPE_FLY && movetype != MOVETYPE_FLY_MISSILE)
        SV_ApplyGravity(entity, t);
    Vec3_MultiplyAdd(v->angles, static_cast<float>(t), v->angular_velocity, v->angles);

    float move[3];
    Vec3_Scale(v->velocity, static_cast<float>(t), move);
    const trace_result trace = SV_MoveEntityBy(entity, move);
    // The impact may have freed the entity, and then its fields must not be touched.
    if (trace.fraction == 1 || entity->free)
        return;
    v = ED_Fields(entity);
    // The factor sets how much of the speed into the surface is removed: 1.0 leaves none, 1.5
    // sends half of it back. A bouncing entity that hits a floor at -200 leaves at 100.
    SV_SlideVelocity(v->velocity, trace.plane_normal, v->velocity, movetype == MOVETYPE_BOUNCE ? 1.5f : 1.0f);

    if (trace.plane_normal[2] > FLOOR_NORMAL_Z) {
        // Decides whether an entity on a floor stops. By default all but bouncing ones do, and
        // those stop once they rise slower than 60: a rebound of 100 flies on, one of 50 rests.
        // With sv_bouncedownslopes the speed away from the surface is used instead of the vertical
        // speed, for every movetype handled here.
        const bool rest = sv_bouncedownslopes.value != 0 ? Vec3_Dot(v->velocity, trace.plane_normal) < 60
                                                         : v->velocity[2] < 60 || movetype != MOVETYPE_BOUNCE;
        if (rest) {
            // The flag makes later calls return early, so the velocities are zeroed along with it
            // and nothing stale is left if the entity is set loose.
            SetFlag(v, FL_ONGROUND, true);
            v->ground_entity = ED_ToHandle(trace.entity ? trace.entity : sv.edicts);
            v->velocity[0] = v->velocity[1] = v->velocity[2] = 0;
            v->angular_velocity[0] = v->angular_velocity[1] = v->angular_velocity[2] = 0;
        }
    }
    SV_UpdateWaterState(entity);
}

void SV_RunStepper(edict *entity, double t) {
    edict_fields *v = ED_Fields(entity);
    if (!(FlagBits(v) & (FL_FLY | FL_SWIM | FL_ONGROUND))) {
        // Taken before the move, because landing changes the velocity. With sv_gravity at 800, a
        // fall faster than 80 is a hard one.
        const bool hard_fall = v->velocity[2] < -0.1f * sv_gravity.value;
        SV_ApplyGravity(entity, t);
        SV_SanitizeVelocity(entity);
        SV_FlyMove(entity, static_cast<float>(t), nullptr);
        if (entity->free)
            return;
        // Linking runs touch functions, which may free the entity, hence the second test.
        SV_AreaLinkEdict(entity, 1);
        if (entity->free)
            return;
        // The flag was clear when this branch was entered, so finding it set means that the entity
        // has just landed.
        if ((FlagBits(ED_Fields(entity)) & FL_ONGROUND) && hard_fall)
            SV_StartSound(entity, 0, "demon/dland2.wav", 255, 1);
    }
    // Thinking comes after the fall. Walking is not done by velocity here: the game logic steps
    // the monster itself, through SV_MoveTowardGoal.
    if (!SV_EntityThink(entity, t))
        return;
    SV_UpdateWaterState(entity);
}

void SV_RunNoclip(edict *entity, double t) {
    if (!SV_EntityThink(entity, t))
        return;
    edict_fields *v = ED_Fields(entity);
    Vec3_MultiplyAdd(v->angles, static_cast<float>(t), v->angular_velocity, v->angles);
    Vec3_MultiplyAdd(v->origin, static_cast<float>(t), v->velocity, v->origin);
    // Nothing is traced, and the link is made without touches, so the entity passes through
    // everything unnoticed.
    SV_AreaLinkEdict(entity, 0);
}

void SV_RunFollower(edict *entity, double t) {
    if (!SV_EntityThink(entity, t))
        return;
    edict_fields *v = ED_Fields(entity);
    // For a follower, view_angles holds no angles but its offset from the followed entity's
    // origin.
    Vec3_Add(Fields(v->aim_entity)->origin, v->view_angles, v->origin);
    SV_AreaLinkEdict(entity, 1);
}

// What a push moved this frame, to be put back when something blocks it.
struct pushed_entity {
    edict *entity;
    // The place before the push. No angles are kept, because UndoPush can subtract the turn again.
    float origin[3];
};

static bool SkippedByPusher(edict *check) {
    if (check->free)
        return true;
    const int movetype = SV_FieldInt(ED_Fields(check)->movetype);
    return movetype == MOVETYPE_NONE || movetype == MOVETYPE_PUSH || movetype == MOVETYPE_NOCLIP ||
           movetype == MOVETYPE_FOLLOW;
}

// Standing on the pusher takes both the ground flag and the matching ground_entity; an old handle
// left behind by an entity now in the air does not count.
static bool Rides(edict *check, edict *pusher) {
    const edict_fields *v = ED_Fields(check);
    return (FlagBits(v) & FL_ONGROUND) && v->ground_entity == ED_ToHandle(pusher);
}

static bool BoxesOverlap(const float *mins_a, const float *maxs_a, const float *mins_b, const float *maxs_b) {
    // Boxes that merely share a face do not overlap.
    for (int i = 0; i < 3; i++)
        if (mins_a[i] >= maxs_b[i] || maxs_a[i] <= mins_b[i])
            return false;
    return true;
}

// Which entities a push of the box mins..maxs takes along.
static std::vector<edict *> PushCandidates(edict *pusher, const float *mins, const float *maxs) {
    std::vector<edict *> found;
    // Number 0 is the world, which is never pushed.
    for (int n = 1; n < sv.num_edicts; n++) {
        edict *check = EDICT_NUM(n);
        if (check == pusher || SkippedByPusher(check))
            continue;
        // Riders come along without further tests. Others must overlap the box and be stuck right
        // now, so the caller has to move and link the pusher before asking.
        if (!Rides(check, pusher)) {
            const edict_fields *c = ED_Fields(check);
            if (!BoxesOverlap(c->absmin, c->absmax, mins, maxs) || !SV_CheckEntityStuck(check))
                continue;
        }
        found.push_back(check);
    }
    return found;
}

// Moves one taken entity by move with the pusher out of the way; true when it is now free of
// solid or gave way (a flat box or a corpse made a point).
static bool PushOne(edict *pusher, edict *check, const float *move) {
    edict_fields *p = ED_Fields(pusher), *c = ED_Fields(check);
    // All but walking entities lose their ground flag, so they fall when the pusher no longer
    // carries them.
    if (SV_FieldInt(c->movetype) != MOVETYPE_WALK)
        SetFlag(c, FL_ONGROUND, false);
    const float solid = p->solid;
    // The pusher already stands at its new place, probably overlapping the entity; while it is not
    // solid, the sweep cannot be stopped by it. Its own solid value must be back before the stuck
    // test, which has to see it.
    p->solid = SOLID_NONE;
    SV_MoveEntityBy(check, move);
    p = ED_Fields(pusher);
    p->solid = solid;
    if (check->free || !SV_CheckEntityStuck(check))
        return true;
    c = ED_Fields(check);
    if (c->mins[0] == c->maxs[0])
        return true;
    const int check_solid = SV_FieldInt(c->solid);
    // Corpses and triggers do not block a mover. Their box is shrunk to a point and stays that
    // way, so later pushes take the flat box exit above.
    if (check_solid == SOLID_NONE || check_solid == SOLID_TRIGGER) {
        c->mins[0] = c->mins[1] = 0;
        c->maxs[0] = c->maxs[1] = 0;
        c->maxs[2] = c->mins[2];
        return true;
    }
    return false;
}

// After a blocked push, with the pusher back in place: its time is given back, the game logic
// hears of the blocker, and everything moved this frame returns (turned back by turn when the
// push was a rotation; the blocker itself never turned).
static void UndoPush(edict *pusher, edict *blocker, double m, const std::vector<pushed_entity> &moved,
                     const float *turn) {
    // The pusher's think is timed by local_time, so without this a blocked door would count as
    // having arrived.
    ED_Fields(pusher)->local_time -= static_cast<float>(m);
    const PR_FunctionNumber blocked = ED_Fields(pusher)->blocked;
    if (blocked)
        RunGameFunction(blocked, pusher, blocker);
    for (const pushed_entity &back : moved) {
        // The blocked function may have freed any of the moved entities, the blocker included.
        if (back.entity->free)
            continue;
        edict_fields *b = ED_Fields(back.entity);
        Vec3_Copy(back.origin, b->origin);
        if (turn && back.entity != blocker)
            Vec3_Subtract(b->angles, turn, b->angles);
        SV_AreaLinkEdict(back.entity, 0);
    }
}

void SV_MovePusher(edict *pusher, double m) {
    edict_fields *p = ED_Fields(pusher);
    if (IsZero(p->velocity)) {
        // The clock of a mover at rest runs on, since its next think depends on it.
        p->local_time += static_cast<float>(m);
        return;
    }
    float move[3], mins[3], maxs[3], old_origin[3];
    Vec3_Scale(p->velocity, static_cast<float>(m), move);
    // The bounds at the destination are worked out from the present ones, before the relink below.
    // At a speed of 100 for 0.05 seconds they shift by 5 units.
    Vec3_Add(p->absmin, move, mins);
    Vec3_Add(p->absmax, move, maxs);
    Vec3_Copy(p->origin, old_origin);
    Vec3_Add(p->origin, move, p->origin);
    p->local_time += static_cast<float>(m);
    // The pusher is linked at its new place first, so that the stuck tests in PushCandidates and
    // PushOne meet it there.
    SV_AreaLinkEdict(pusher, 0);

    std::vector<pushed_entity> moved;
    for (edict *check : PushCandidates(pusher, mins, maxs)) {
        pushed_entity record{check, {}};
        Vec3_Copy(ED_Fields(check)->origin, record.origin);
        // Recorded before the push, so the blocker itself is also among the entities that UndoPush
        // puts back.
        moved.push_back(record);
        if (PushOne(pusher, check, move))
            continue;

        // Blocked: everything goes back where it was.
        Vec3_Copy(record.origin, ED_Fields(check)->origin);
        SV_AreaLinkEdict(check, 1);
        p = ED_Fields(pusher);
        // The pusher must be home before UndoPush calls the blocked function, which then sees it
        // in its old place.
        Vec3_Copy(old_origin, p->origin);
        SV_AreaLinkEdict(pusher, 0);
        UndoPush(pusher, check, m, moved, nullptr);
        return;
    }
}

void SV_RotatePusher(edict *pusher, double m) {
    edict_fields *p = ED_Fields(pusher);
    if (IsZero(p->angular_velocity)) {
        p->local_time += static_cast<float>(m);
        return;
    }
    float amove[3], reverse[3], forward[3], right[3], up[3], old_angles[3];
    Vec3_Scale(p->angular_velocity, static_cast<float>(m), amove);
    // The axes of the opposite turn are used because dot products with them rotate an offset by
    // the wanted turn. For a yaw of 90, forward is (0, -1, 0) and right is (-1, 0, 0), so an
    // offset of (10, 0, 0) becomes (0, 10, 0) and the entity moves by (-10, 10, 0).
    Vec3_Scale(amove, -1, reverse);
    Vec3_DirectionsFromAngles(reverse, forward, right, up);
    Vec3_Copy(p->angles, old_angles);
    Vec3_Add(p->angles, amove, p->angles);
    p->local_time += static_cast<float>(m);
    SV_AreaLinkEdict(pusher, 0);

    p = ED_Fields(pusher);
    std::vector<pushed_entity> moved;
    for (edict *check : PushCandidates(pusher, p->absmin, p->absmax)) {
        pushed_entity record{check, {}};
        edict_fields *c = ED_Fields(check);
        Vec3_Copy(c->origin, record.origin);
        moved.push_back(record);
        float offset[3], turned[3], move[3];
        Vec3_Subtract(c->origin, ED_Fields(pusher)->origin, offset);
        turned[0] = Vec3_Dot(offset, forward);
        // The sign changes because right points along the negative y axis when no turn is made.
        turned[1] = -Vec3_Dot(offset, right);
        turned[2] = Vec3_Dot(offset, up);
        Vec3_Subtract(turned, offset, move);
        if (PushOne(pusher, check, move)) {
            // Only an entity that gave way is turned, which is why UndoPush leaves the blocker's
            // angles alone.
            if (!check->free)
                Vec3_Add(ED_Fields(check)->angles, amove, ED_Fields(check)->angles);
            continue;
        }

        Vec3_Copy(record.origin, ED_Fields(check)->origin);
        p = ED_Fields(pusher);
        Vec3_Copy(old_angles, p->angles);
        SV_AreaLinkEdict(pusher, 0);
        UndoPush(pusher, check, m, moved, amove);
        return;
    }
}

void SV_RunPusher(edict *pusher, double t) {
    edict_fields *p = ED_Fields(pusher);
    // A pusher's next_think is measured against its own local_time, not the server time, so a
    // blocked mover arrives later but still at the right spot.
    const float before = p->local_time, next = p->next_think;
    double move_time = t;
    // The move is cut at the think time so that the mover does not overshoot: at 1.9 with a think
    // at 2.0, a frame of 0.2 leaves a move of 0.1. When no think lies ahead, the time becomes 0
    // and the pusher stays put.
    if (before + t > next) {
        move_time = next - before;
        if (move_time < 0)
            move_time = 0;
    }
    if (move_time != 0) {
        if (sv.protocol == PROTOCOL_ROTATING && SV_FieldInt(p->solid) == SOLID_BSP && !IsZero(p->angular_velocity))
            SV_RotatePusher(pusher, t);
        else
            SV_MovePusher(pusher, move_time);
    }
    if (pusher->free)
        return;
    p = ED_Fields(pusher);
    // The think runs only in the frame that carries local_time across it. After a blocked push the
    // time was given back, so it waits.
    if (before < next && next <= p->local_time) {
        p->next_think = 0;
        RunGameFunction(p->think, pusher, sv.edicts);
    }
}

// ---------------------------------------------------------------------------------------------
// The frame

static void RelinkForRetouch(edict *entity) {
    // While the counter is set, even entities that stand still are linked with touches, so they
    // notice triggers that have changed around them.
    if (PR_Globals()->force_retouch != 0)
        SV_AreaLinkEdict(entity, 1);
}

static void RunEntity(edict *entity, double t) {
    RelinkForRetouch(entity);
    if (entity->free)
        return;
    const int movetype = SV_FieldInt(ED_Fields(entity)->movetype);
    switch (movetype) {
    case MOVETYPE_NONE:
        SV_EntityThink(entity, t);
        break;
    case MOVETYPE_STEP:
        SV_RunStepper(entity, t);
        break;
    case MOVETYPE_FLY:
    case MOVETYPE_TOSS:
    case MOVETYPE_FLY_MISSILE:
    case MOVETYPE_BOUNCE:
        SV_RunMissile(entity, t);
        break;
    case MOVETYPE_PUSH:
        SV_RunPusher(entity, t);
        break;
    case MOVETYPE_NOCLIP:
        SV_RunNoclip(entity, t);
        break;
    case MOVETYPE_FOLLOW:
        SV_RunFollower(entity, t);
        break;
    default:
        Host_Error("SV_Physics: bad movetype %d", movetype);
    }
}

static void RunClientEntity(edict *entity, double t) {
    progs_system_globals *g = PR_Globals();
    g->time = static_cast<float>(sv.time);
    g->self = ED_ToHandle(entity);
    PR_ExecuteProgram(g->player_pre_think_func);
    if (entity->free)
        return;
    SV_SanitizeVelocity(entity);

    edict_fields *v = ED_Fields(entity);
    // Read after the pre-think, which may have changed it. The same value later decides whether
    // the final link makes touches.
    const int movetype = SV_FieldInt(v->movetype);
    switch (movetype) {
    case MOVETYPE_NONE:
        if (!SV_EntityThink(entity, t))
            return;
        break;
    case MOVETYPE_WALK:
        if (!SV_EntityThink(entity, t))
            return;
        // Gravity is left out in water and during a jump out of it. SV_MeasureWater comes first in
        // the test, so it runs on each walking frame.
        if (!SV_MeasureWater(entity) && !(FlagBits(ED_Fields(entity)) & FL_WATERJUMP))
            SV_ApplyGravity(entity, t);
        // A player stuck in something is freed before the walk, which starts from that position.
        SV_FreeStuckPlayer(entity);
        SV_WalkStep(entity, static_cast<float>(t));
        break;
    case MOVETYPE_FLY:
        if (!SV_EntityThink(entity, t))
            return;
        SV_FlyMove(entity, static_cast<float>(t), nullptr);
        break;
    case MOVETYPE_TOSS:
    case MOVETYPE_BOUNCE:
        SV_RunMissile(entity, t);
        break;
    case MOVETYPE_NOCLIP:
        if (!SV_EntityThink(entity, t))
            return;
        v = ED_Fields(entity);
        Vec3_MultiplyAdd(v->origin, static_cast<float>(t), v->velocity, v->origin);
        break;
    case MOVETYPE_FOLLOW:
        SV_RunFollower(entity, t);
        break;
    default:
        Host_Error("SV_Physics_client: bad movetype %d", movetype);
    }
    if (entity->free)
        return;
    // The touches of this link may run game functions and free the player, so it is tested once
    // more before the post-think.
    SV_AreaLinkEdict(entity, movetype == MOVETYPE_NOCLIP ? 0 : 1);
    if (entity->free)
        return;

    // Touch functions can leave other values in the globals, and SV_CyclePreviousWeapon passes
    // self on to the game function.
    g = PR_Globals();
    g->time = static_cast<float>(sv.time);
    g->self = ED_ToHandle(entity);
    v = ED_Fields(entity);
    // Impulse 12 is handled here only for a living player with a view offset whose attack has
    // finished. The offset of attack_finished is tested before it is used, so the order of the
    // conditions matters.
    if (SV_FieldInt(v->impulse) == 12 && progs.fixes.impulse12_override && v->dead_flag == 0 &&
        !IsZero(v->view_offset) && progs.optional.attack_finished &&
        sv.time >= *OptionalFloat(entity, progs.optional.attack_finished))
        SV_CyclePreviousWeapon(entity);
    // Set again because the weapon change may have run a game function.
    g = PR_Globals();
    g->time = static_cast<float>(sv.time);
    g->self = ED_ToHandle(entity);
    PR_ExecuteProgram(g->player_post_think_func);
}

void SV_Physics(double t) {
    progs_system_globals *globals = PR_Globals();
    globals->self = 0;
    globals->time = static_cast<float>(sv.time);
    PR_ExecuteProgram(globals->start_frame_func);

    // While frozen, only the world and the client slots run. Otherwise the count is taken once, so
    // an entity added at the end of the list during this loop first runs in the next frame.
    const int last = sv.freeze_all ? svs.max_players + 1 : sv.num_edicts;
    for (int n = 0; n < last && n < sv.num_edicts; n++) {
        edict *entity = EDICT_NUM(n);
        if (entity->free)
            continue;
        if (n == 0 || n > svs.max_players) {
            RunEntity(entity, t);
            continue;
        }
        client_slot *client = svs.clients ? &svs.clients[n - 1] : nullptr;
        // A protection time that has passed is cleared to 0, the value that means no protection.
        if (client && client->spawn_protection_time != 0 && client->spawn_protection_time < sv.time)
            client->spawn_protection_time = 0;
        // Names the protected client only while its own entity runs; the reset below keeps it from
        // applying to the next one.
        sv.protected_client = client && client->spawn_protection_time != 0 ? n : 0;
        RelinkForRetouch(entity);
        if (!entity->free && client && client->active)
            RunClientEntity(entity, t);
        sv.protected_client = 0;
    }

    globals = PR_Globals();
    if (globals->force_retouch != 0)
        globals->force_retouch -= 1;
    // The clock moves after all entities have run, so they share one start time for the frame. It
    // stands still while frozen.
    if (!sv.freeze_all)
        sv.time += t;
}

// ---------------------------------------------------------------------------------------------
// Queries and commands of the game logic

trace_result SV_PredictToss(edict *entity, edict *ignore) {
    // A working copy moved step by step; the real entity stays where it is.
    std::vector<uint8_t> copy(reinterpret_cast<uint8_t *>(entity),
                              reinterpret_cast<uint8_t *>(entity) + progs.edict_size);
    // The copy covers the whole edict with its fields, and the traces below name the real entity,
    // so the path cannot hit the thing being thrown.
    edict *probe = reinterpret_cast<edict *>(copy.data());
    edict_fields *v = ED_Fields(probe);
    const float scale = GravityScale(entity);
    trace_result trace{};
    // At most 200 steps of 0.05 seconds, or 10 seconds of flight.
    for (int step = 0; step < 200; step++) {
        SV_SanitizeVelocity(probe);
        v->velocity[2] -= scale * sv_gravity.value * 0.05f;
        Vec3_MultiplyAdd(v->angles, 0.05f, v->angular_velocity, v->angles);
        float end[3];
        Vec3_MultiplyAdd(v->origin, 0.05f, v->velocity, end);
        trace = SV_TraceMove(v->origin, v->mins, v->maxs, end, TRACE_NORMAL, entity);
        Vec3_Copy(trace.end_position, v->origin);
        // Hitting the ignored entity does not end the prediction. If nothing else is hit, the
        // result is the trace of the last step.
        if (trace.entity && trace.entity != ignore)
            break;
    }
    return trace;
}

// Finds the next usable weapon in a fixed ring and lets the game logic switch to it. The caller
// must have set self, which is handed on.
void SV_CyclePreviousWeapon(edict *player) {
    static constexpr int order[8] = {64, 32, 16, 8, 4, 2, 1, 4096};
    edict_fields *v = ED_Fields(player);
    // The impulse is used up here even if no weapon is chosen, so the game logic does not act on
    // it as well.
    v->impulse = 0;
    const int items = SV_FieldInt(v->items), current = SV_FieldInt(v->weapon);
    // A weapon is usable when its bit is among the items and there is enough ammunition for it.
    auto usable = [&](int weapon) {
        if (!(items & weapon))
            return false;
        switch (weapon) {
        case 64: return v->ammo_cells >= 1;
        case 32:
        case 16: return v->ammo_rockets >= 1;
        case 8: return v->ammo_nails >= 2;
        case 4: return v->ammo_nails >= 1;
        case 2: return v->ammo_shells >= 2;
        case 1: return v->ammo_shells >= 1;
        default: return true;
        }
    };
    // Stays -1 for a weapon outside the ring, so that the search begins at the first entry.
    int at = -1;
    for (int i = 0; i < 8; i++)
        if (order[i] == current)
            at = i;
    int chosen = 0;
    // One full cycle at most: with nothing usable the current weapon stays.
    for (int step = 1; step <= 8 && !chosen; step++) {
        // With 8 in hand, at is 3 and the first step gives 12 % 8 = 4, the entry 4; the eighth
        // step comes back to the weapon itself. From -1 the first step gives entry 0.
        const int weapon = order[(at + step + 8) % 8];
        if (usable(weapon))
            chosen = weapon;
    }
    if (!chosen) {
        // A current weapon that is neither in the ring nor owned cannot be kept, so nothing is
        // changed.
        if (at < 0 && !(items & current))
            return;
        chosen = current;
    }
    progs_function *set_ammo = PR_FindScriptFunction("W_SetCurrentAmmo");
    // Without this function in the progs the switch is given up before the weapon field changes,
    // so weapon and ammunition display stay in step.
    if (!set_ammo)
        return;
    progs_system_globals *g = PR_Globals();
    // Some progs declare the function with a parameter for the player, others read self; the first
    // kind needs it in the parameter slot.
    if (set_ammo->num_parms == 1)
        PR_GlobalWords()[OFS_PARM0] = g->self;
    // Set before the call, so that the function works with the new weapon.
    ED_Fields(player)->weapon = static_cast<float>(chosen);
    PR_ExecuteProgram(static_cast<int>(set_ammo - progs.functions));
}

void SV_ReportStuckEntities() {
    for (int n = 1; n < sv.num_edicts; n++) {
        edict *entity = EDICT_NUM(n);
        if (entity->free)
            continue;
        const int movetype = SV_FieldInt(ED_Fields(entity)->movetype);
        // These movetypes may legitimately overlap solid things; they are the same four that a
        // pusher skips.
        if (movetype == MOVETYPE_NONE || movetype == MOVETYPE_PUSH || movetype == MOVETYPE_NOCLIP ||
            movetype == MOVETYPE_FOLLOW)
            continue;
        if (SV_CheckEntityStuck(entity))
            Con_WriteLine("entity in invalid position");
    }
}

// ---------------------------------------------------------------------------------------------
// The server datagram's sounds and particles

void SV_StartSound(edict *entity, int channel, const char *sample, int volume, float attenuation) {
    if (volume < 0 || volume > 255)
        Host_Error("SV_StartSound: volume = %d", volume);
    // Written as a negated range so that a NaN is refused too.
    if (!(attenuation >= 0 && attenuation <= 4))
        Host_Error("SV_StartSound: attenuation = %f", static_cast<double>(attenuation));
    // As an unsigned number a negative channel becomes huge, so one comparison covers both ends of
    // 0 to 7.
    if (static_cast<unsigned>(channel) > 7)
        Host_Error("SV_StartSound: channel = %d", channel);
    // When the datagram is nearly full the sound is dropped, leaving at least 15 bytes of room for
    // a message that is begun.
    if (sv.server_datagram.current_size >= max_datagram - 15)
        return;
    // The list starts at 1 and ends at the first empty entry. The message carries this index and
    // not the name, so a sample outside the list cannot be sent.
    int index = 1;
    for (; index < MAX_PRECACHE && sv.sound_precache[index]; index++)
        if (std::strcmp(sample, sv.sound_precache[index]) == 0)
            break;
    if (index == MAX_PRECACHE || !sv.sound_precache[index]) {
        Con_WriteLine("SV_StartSound: %s not precacheed", sample);
        return;
    }
    const edict_fields *v = ED_Fields(entity);
    double centre[3];
    for (int i = 0; i < 3; i++)
        centre[i] = v->origin[i] + 0.5 * (v->mins[i] + v->maxs[i]);
    SV_WriteSoundMessage(&sv.server_datagram, sv.protocol, NUM_FOR_EDICT(entity), channel, index, volume,
                         attenuation, centre);
}

void SV_EmitParticles(const float *origin, const float *direction, int colour, int count) {
    if (sv.server_datagram.current_size >= max_datagram - 15)
        return;
    sizebuf *message = &sv.server_datagram;
    MSG_PutByte(message, svc_particle);
    for (int i = 0; i < 3; i++)
        MSG_PutCoord(message, origin[i]);
    for (int i = 0; i < 3; i++) {
        // Each component travels as a signed byte in sixteenths: 1.5 becomes 24, while 10 gives
        // 160 and is cut to 127. The negated test also turns a NaN into -128 before the conversion
        // to int.
        double d = std::trunc(direction[i] * 16.0);
        if (!(d >= -128))
            d = -128;
        if (d > 127)
            d = 127;
        MSG_PutChar(message, static_cast<int>(d));
    }
    // The count goes before the colour in the message, the reverse of the parameter order.
    MSG_PutByte(message, count);
    MSG_PutByte(message, colour);
}
