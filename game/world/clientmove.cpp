// Game simulation: the movement of client entities
#include "game/world/clientmove.h"

#include <cmath>
#include <cstring>

#include "core/vecmath.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "game/vm/edict.h"
#include "game/vm/progs.h"
#include "game/world/physics.h"
#include "game/server/server.h"
#include "game/server/svclient.h"
#include "game/server/svframe.h"
#include "game/world/trace.h"
#include "game/world/world.h"

// Turns the clients' commands into new velocities and angles, and works out a view pitch for a
// player facing a slope or stairs. SV_ReadAndMoveClients reads the messages and passes each slot
// to SV_MoveClient, which fills the shared sv_move and picks one kind of movement. The helpers
// take the player and the wishes from sv_move, so they may only run after it is filled, and
// SV_GroundAirMove must set the wished direction and speed before either accelerate routine. The
// origin is not changed here.
void SV_ComputeIdealPitch(edict *player) {
    edict_fields *v = ED_Fields(player);
    if (!(SV_FieldInt(v->flags) & FL_ONGROUND))
        return;
    const double yaw = v->angles[1] * M_PI * 2 / 360;
    const float dx = static_cast<float>(std::cos(yaw)), dy = static_cast<float>(std::sin(yaw));
    const float zero[3] = {0, 0, 0};
    float heights[6];
    for (int i = 0; i < 6; i++) {
        // Samples the floor at 36, 48, 60, 72, 84 and 96 units ahead, each time from eye height
        // down 160 units.
        const float distance = static_cast<float>((i + 3) * 12);
        const float top[3] = {v->origin[0] + dx * distance, v->origin[1] + dy * distance,
                              v->origin[2] + v->view_offset[2]};
        const float bottom[3] = {top[0], top[1], top[2] - 160};
        const trace_result trace = SV_TraceMove(top, zero, zero, bottom, TRACE_NO_MONSTERS, player);
        // A sample that starts in solid or finds no floor within reach gives no usable height, so
        // the old idealpitch stays.
        if (trace.all_solid || trace.start_solid || trace.fraction == 1)
            return;
        heights[i] = trace.end_position[2];
    }
    int direction = 0, steps = 0;
    for (int i = 1; i < 6; i++) {
        // The cast drops fractions, so a rise of less than one unit counts as level.
        const int step = static_cast<int>(heights[i] - heights[i - 1]);
        if (step == 0)
            continue;
        // Level stretches between steps are allowed, but all the steps must be the same size.
        // Heights 0, 8, 8, 16, 16, 24 pass with three steps of 8; a step of 8 followed by one of
        // 12 does not.
        if (direction && step != direction)
            return;  // uneven ground
        steps++;
        direction = step;
    }
    if (!direction) {
        v->idealpitch = 0;
        return;
    }
    // One step alone is not taken for a staircase or slope, and the pitch keeps its former value.
    if (steps < 2)
        return;
    // Rising ground gives a negative pitch: steps of 8 with a scale of 0.8 give -6.4.
    v->idealpitch = -static_cast<float>(direction) * sv_idealpitchscale.value;
}

// ---- Movement from the clients' commands

client_move_state sv_move;

static edict_fields *Player() {
    return ED_Fields(sv_move.player);
}

// Shortens the punch by 10 units per second while keeping its direction. In a frame of 0.1 seconds
// a length of 4 becomes 3, so each angle is scaled by 0.75. The zero test avoids a division by
// zero.
void SV_DecayPunch(double frame_seconds) {
    float *punch = Player()->punch_angles;
    const float length = Vec3_Length(punch);
    if (length == 0)
        return;
    float reduced = length - static_cast<float>(10 * frame_seconds);
    if (reduced < 0)
        reduced = 0;
    Vec3_Scale(punch, reduced / length, punch);
}

// Holds the horizontal velocity at move_dir and leaves the vertical part alone. The jump ends once
// teleport_time has passed or the player is out of the water, though move_dir is still applied in
// that last frame.
void SV_WaterJumpMove() {
    edict_fields *v = Player();
    if (sv.time > v->teleport_time || v->water_level == 0) {
        v->flags = static_cast<float>(SV_FieldInt(v->flags) & ~FL_WATERJUMP);
        v->teleport_time = 0;
    }
    v->velocity[0] = v->move_dir[0];
    v->velocity[1] = v->move_dir[1];
}

void SV_GroundFriction(double frame_seconds) {
    edict_fields *v = Player();
    const float speed = std::sqrt(v->velocity[0] * v->velocity[0] + v->velocity[1] * v->velocity[1]);
    if (speed == 0)
        return;
    // A ledge ahead brakes harder.
    const float zero[3] = {0, 0, 0};
    // The probe starts 16 units ahead in the direction of travel, at the height of the feet, and
    // goes down 34 units. Hitting nothing means a drop, and edgefriction is then multiplied in.
    float start[3] = {v->origin[0] + v->velocity[0] / speed * 16, v->origin[1] + v->velocity[1] / speed * 16,
                      v->origin[2] + v->mins[2]};
    const float stop[3] = {start[0], start[1], start[2] - 34};
    const trace_result trace = SV_TraceMove(start, zero, zero, stop, TRACE_NO_MONSTERS, sv_move.player);
    float friction = sv_friction.value;
    if (trace.fraction == 1)
        friction *= edgefriction.value;
    // Below sv_stopspeed the braking no longer shrinks with the speed, so the player comes to a
    // full stop. With stopspeed 100, friction 4 and a frame of 0.1, a speed of 50 loses 40 and
    // becomes 10, and the next frame ends at 0.
    const float control = speed < sv_stopspeed.value ? sv_stopspeed.value : speed;
    float new_speed = speed - static_cast<float>(frame_seconds) * control * friction;
    if (new_speed < 0)
        new_speed = 0;
    Vec3_Scale(v->velocity, new_speed / speed, v->velocity);
}

// Only the speed already held along the wished direction counts. Wishing 320 with 300 in that
// direction leaves at most 20 to add, however large sv_accelerate is.
void SV_AccelerateGround(double frame_seconds) {
    edict_fields *v = Player();
    const float current = Vec3_Dot(v->velocity, sv_move.wished_direction);
    const float add = sv_move.wished_speed - current;
    if (add <= 0)
        return;
    float accel = sv_accelerate.value * static_cast<float>(frame_seconds) * sv_move.wished_speed;
    if (accel > add)
        accel = add;
    Vec3_MultiplyAdd(v->velocity, accel, sv_move.wished_direction, v->velocity);
}

void SV_AccelerateAir(const float *wished_velocity, double frame_seconds) {
    edict_fields *v = Player();
    float direction[3];
    Vec3_Copy(wished_velocity, direction);
    float speed = Vec3_Normalize(direction);
    // The limit of 30 applies to the speed gained along the wished direction, not to the total
    // speed, so momentum is kept. The acceleration below still uses the full wished speed.
    if (speed > 30)
        speed = 30;
    const float add = speed - Vec3_Dot(v->velocity, direction);
    if (add <= 0)
        return;
    float accel = sv_accelerate.value * sv_move.wished_speed * static_cast<float>(frame_seconds);
    if (accel > add)
        accel = add;
    Vec3_MultiplyAdd(v->velocity, accel, direction, v->velocity);
}

// The wished speed limited to sv_maxspeed, with the wished velocity scaled to match.
static void LimitWish(float *wished_velocity) {
    if (sv_move.wished_speed > sv_maxspeed.value) {
        // The scaling has to come before wished_speed is overwritten, since it needs the old
        // value: 400 against a maximum of 320 gives a factor of 0.8.
        Vec3_Scale(wished_velocity, sv_maxspeed.value / sv_move.wished_speed, wished_velocity);
        sv_move.wished_speed = sv_maxspeed.value;
    }
}

void SV_GroundAirMove(double frame_seconds) {
    edict_fields *v = Player();
    float forward[3], right[3];
    Vec3_DirectionsFromAngles(v->angles, forward, right, nullptr);
    float forward_move = sv_move.forward_move;
    const float side_move = sv_move.side_move;
    // No walking back out of a teleporter.
    if (sv.time < v->teleport_time && forward_move < 0)
        forward_move = 0;
    float wished[3];
    for (int i = 0; i < 2; i++)
        wished[i] = forward[i] * forward_move + right[i] * side_move;
    // A walking player gets no vertical wish; for other move types the up command is used
    // directly.
    wished[2] = SV_FieldInt(v->movetype) == MOVETYPE_WALK ? 0 : sv_move.up_move;
    Vec3_Copy(wished, sv_move.wished_direction);
    sv_move.wished_speed = Vec3_Normalize(sv_move.wished_direction);
    LimitWish(wished);

    if (SV_FieldInt(v->movetype) == MOVETYPE_NOCLIP) {
        Vec3_Copy(wished, v->velocity);
    } else if (sv_move.on_ground) {
        SV_GroundFriction(frame_seconds);
        SV_AccelerateGround(frame_seconds);
    } else {
        SV_AccelerateAir(wished, frame_seconds);
    }
}

void SV_SwimMove(double frame_seconds) {
    edict_fields *v = Player();
    float forward[3], right[3];
    // Swimming follows the view angles in all three axes, so looking down and moving forward
    // dives.
    Vec3_DirectionsFromAngles(v->view_angles, forward, right, nullptr);
    float wished[3];
    for (int i = 0; i < 3; i++)
        wished[i] = forward[i] * sv_move.forward_move + right[i] * sv_move.side_move;
    if (sv_move.forward_move == 0 && sv_move.side_move == 0 && sv_move.up_move == 0)
        wished[2] -= 60;  // an idle swimmer sinks
    else
        wished[2] += sv_move.up_move;
    sv_move.wished_speed = Vec3_Length(wished);
    LimitWish(wished);
    // The reduction follows the limit, so a maximum of 320 allows 224 in water. An idle swimmer's
    // sinking wish of 60 becomes 42.
    sv_move.wished_speed *= 0.7f;

    const float speed = Vec3_Length(v->velocity);
    float new_speed = 0;
    if (speed != 0) {
        new_speed = speed - static_cast<float>(frame_seconds) * speed * sv_friction.value;
        if (new_speed < 0)
            new_speed = 0;
        Vec3_Scale(v->velocity, new_speed / speed, v->velocity);
    }
    if (sv_move.wished_speed == 0)
        return;
    // Compared with the whole remaining speed, not the part along the wished direction as on the
    // ground, so a fast swimmer gains nothing until friction has slowed him.
    const float add = sv_move.wished_speed - new_speed;
    if (add <= 0)
        return;
    Vec3_Normalize(wished);
    float accel = sv_accelerate.value * sv_move.wished_speed * static_cast<float>(frame_seconds);
    if (accel > add)
        accel = add;
    Vec3_MultiplyAdd(v->velocity, accel, wished, v->velocity);
}

// Sets the velocity outright, without friction or acceleration, so no frame time is needed. The up
// command counts double, and the limit applies to the combined vector.
void SV_FreeFlyMove() {
    edict_fields *v = Player();
    float forward[3], right[3];
    Vec3_DirectionsFromAngles(v->view_angles, forward, right, nullptr);
    for (int i = 0; i < 3; i++)
        v->velocity[i] = forward[i] * sv_move.forward_move + right[i] * sv_move.side_move;
    v->velocity[2] += 2 * sv_move.up_move;
    const float length = Vec3_Length(v->velocity);
    if (length > sv_maxspeed.value)
        Vec3_Scale(v->velocity, sv_maxspeed.value / length, v->velocity);
}

// The client's view-roll settings may not exist on a dedicated server: then their defaults.
static float SettingOr(const char *name, float fallback) {
    const cvar *variable = Cvar_Lookup(name);
    return variable ? variable->value : fallback;
}

void SV_MoveClient(int slot_number, double frame_seconds) {
    client_slot *client = &svs.clients[slot_number];
    // Clearing the command keeps input from before the spawn from moving the player afterwards.
    if (!client->spawned) {
        std::memset(client->move_command, 0, sizeof(client->move_command));
        return;
    }
    sv_move.player = client->entity;
    edict_fields *v = Player();
    if (SV_FieldInt(v->movetype) == MOVETYPE_NONE)
        return;
    sv_move.on_ground = SV_FieldInt(v->flags) & FL_ONGROUND;
    // Placed before the health test, so the punch of a dead player fades too.
    SV_DecayPunch(frame_seconds);
    if (v->health <= 0)
        return;

    sv_move.forward_move = client->move_command[3];
    sv_move.side_move = client->move_command[4];
    sv_move.up_move = client->move_command[5];
    v->angles[2] = 4 * RollAngleForVelocity(v->angles, v->velocity, SettingOr("cl_rollangle", 2),
                                            SettingOr("cl_rollspeed", 200));
    // While fix_angle is set, the pitch and yaw already in the entity are kept. Otherwise the body
    // takes a third of the view pitch with the sign reversed: 30 becomes -10.
    if (v->fix_angle == 0) {
        v->angles[0] = -(v->view_angles[0] + v->punch_angles[0]) / 3;
        v->angles[1] = v->view_angles[1] + v->punch_angles[1];
    }
    if (SV_FieldInt(v->flags) & FL_WATERJUMP) {
        SV_WaterJumpMove();
        return;
    }
    // Tested before the water level, so a noclip player under water flies instead of swimming.
    if (SV_FieldInt(v->movetype) == MOVETYPE_NOCLIP) {
        if (sv_altnoclip.value != 0)
            SV_FreeFlyMove();
        else
            SV_GroundAirMove(frame_seconds);
    } else if (v->water_level >= 2) {
        SV_SwimMove(frame_seconds);
    } else {
        SV_GroundAirMove(frame_seconds);
    }
}

void SV_ReadAndMoveClients(double frame_seconds) {
    // Messages come first so that the moves below use the commands just received.
    SV_ReadClientMessages();
    // A single-player world stands still while its console or a menu is up.
    const bool to_game = !sv_hooks.local_input_to_game || sv_hooks.local_input_to_game();
    for (int i = 0; i < svs.slot_count; i++) {
        if (!svs.clients[i].active)
            continue;
        // Handled ahead of the pause test, so the commands of unspawned clients are cleared even
        // while the game is paused.
        if (!svs.clients[i].spawned) {
            SV_MoveClient(i, frame_seconds);  // clears the command
            continue;
        }
        if (sv.paused || (svs.max_players == 1 && !to_game))
            continue;
        SV_MoveClient(i, frame_seconds);
    }
}
