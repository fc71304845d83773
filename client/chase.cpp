// Client and user interface: the chase camera
#include "client/chase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "client/client.h"
#include "core/vecmath.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "game/models/model.h"
#include "game/world/trace.h"
#include "render/rmain.h"

// Moves the rendered view from the player's eye to an outside camera, either one shaped by the
// chase variables or one of eight presets. The mode command sets chase_selected, and
// Chase_PlaceCamera branches on that pointer, so the mode number and the pointer have to change
// together. Both placements read r_view_setup as the eye and then overwrite it with the camera, so
// the view must be set up afresh before each call. Walls are found by tracing the world model
// alone, so a camera is not held back by other entities.
cvar chase_back = Cvar_Make(Chase_Init, "chase_back", "100", 0, "Units behind the player.");
cvar chase_up = Cvar_Make(Chase_Init, "chase_up", "16", 0, "Units above the player.");
cvar chase_right = Cvar_Make(Chase_Init, "chase_right", "0", 0, "Units to the side.");
cvar chase_active = Cvar_Make(Chase_Init, "chase_active", "0", 0, "Show the player from outside.");
cvar *const chase_cvars[] = {&chase_back, &chase_up, &chase_right, &chase_active, nullptr};

const chase_preset chase_presets[8] = {
    {"Classic", 100, 16, 0, 0, 0, 0, 1, 1, 1, 1},
    {"Classic noclip", 100, 16, 0, 0, 0, 0, 1, 0, 1, 1},
    {"Overhead", 0, 200, 0, 90, 0, 0, 0, 0, 0, 0},
    {"Overhead yaw", 125, 200, 0, 45, 0, 0, 1, 0, 0, 1},
    {"Overhead yaw", 125, 200, 0, 45, 0, 0, 1, 1, 0, 1},
    {"Overhead clip", 0, 200, 0, 90, 0, 0, 0, 1, 0, 0},
    {"RPG", -160, 200, -160, 45, 45, 0, 0, 0, 0, 0},
    {"Side", -200, 16, 0, 0, 0, 0, 0, 0, 0, 0},
};

int chase_mode;
const chase_preset *chase_selected;
float chase_player_origin[3], chase_player_angles[3];
static float chase_target[3];

void Chase_Mode_f(Core_LineTokens *args) {
    // Without an argument the command steps on: from 8 it reaches 9, which is out of range and
    // wraps to 0. Text that is not a number parses as 0 too.
    long mode = args->count > 1 ? std::strtol(args->items[1], nullptr, 10) : chase_mode + 1;
    if (mode > 8 || mode < 0)
        mode = 0;
    chase_mode = static_cast<int>(mode);
    if (chase_mode == 0) {
        chase_selected = nullptr;
        Con_WriteDevLine("chase_mode toggle");
    } else {
        // Modes count from 1 and the table from 0, so mode 3 picks index 2, "Overhead".
        chase_selected = &chase_presets[chase_mode - 1];
        Con_WriteDevLine("chase_mode %s", chase_selected->name);
    }
}

const command_row chase_commands[] = {
    {Chase_Init, "chase_mode", Chase_Mode_f, "Selects the chase camera: 0 classic, 1 to 8 fixed cameras."},
    {},
};

void Chase_Init() {
    Cmd_RegisterModule(Chase_Init);
}

void Chase_TraceLine(const float *start, const float *end, float *end_point, int *hit) {
    trace_result trace = {};
    trace.fraction = 1;
    trace.all_solid = 1;
    Vec3_Copy(start, trace.end_position);  // a line that never leaves solid stops where it starts
    int stopped = 0;
    const clip_hull *hull = cl.world_model ? &cl.world_model->hulls[0] : nullptr;
    // Without a world or its hull data nothing is hit: the fraction stays 1 and the caller gets
    // its own end back.
    if (hull && hull->clipnodes && hull->planes)
        stopped = !SV_RecursiveHullCheck(hull, hull->first_clipnode, 0, 1, start, end, &trace);
    // The end point tells nothing by itself: a wall met at the origin leaves it at zero too.
    *hit = stopped || trace.fraction < 1;
    Vec3_Copy(*hit ? trace.end_position : end, end_point);
}

static void PlaceClassic() {
    float *origin = r_view_setup.origin;
    float forward[3], right[3], up[3];
    Vec3_DirectionsFromAngles(cl.lerped_view_angles, forward, right, up);
    for (int i = 0; i < 3; i++)
        chase_target[i] = origin[i] - forward[i] * chase_back.value - right[i] * chase_right.value;
    // Replaces the height from the loop, so looking up or down does not lift or sink the camera.
    // It does draw it in: at pitch 60 the default 100 units back shrink to 50.
    chase_target[2] = origin[2] + chase_up.value;

    float far[3], end[3];
    int hit;
    Vec3_MultiplyAdd(origin, 4096, forward, far);
    Chase_TraceLine(origin, far, end, &hit);
    float along[3];
    Vec3_Subtract(end, origin, along);
    // The floor of 1 keeps the divisor positive, so the pitch stays within 90 degrees. The sign is
    // turned because positive pitch looks down.
    const float d = std::max(Vec3_Dot(along, forward), 1.0f);
    r_view_setup.angles[0] = static_cast<float>(-std::atan2(end[2] - origin[2], d) * 57.29577951308232);
    r_view_setup.angles[1] = cl.viewangles[1];

    Chase_TraceLine(origin, chase_target, end, &hit);
    // Stops at four fifths of the way to the wall: a hit 50 units from the eye puts the camera at
    // 40.
    if (hit)
        for (int i = 0; i < 3; i++)
            chase_target[i] = origin[i] + 0.8f * (end[i] - origin[i]);
    // This overwrites the eye, from which both traces start, so it comes last.
    Vec3_Copy(chase_target, origin);
}

static void PlacePreset(const chase_preset &preset) {
    const float *p = cl.view_model_entity.origin;
    float forward[3];
    Vec3_DirectionsFromAngles(cl.viewangles, forward, nullptr, nullptr);
    float camera[3];
    camera[2] = p[2] + preset.up;
    if (preset.relative) {
        camera[0] = p[0] - forward[0] * preset.a + preset.b;
        camera[1] = p[1] - forward[1] * preset.a + preset.b;
    } else {
        camera[0] = p[0] + preset.a;
        camera[1] = p[1] + preset.b;
    }
    if (preset.clip) {
        float end[3];
        int hit;
        Chase_TraceLine(r_view_setup.origin, camera, end, &hit);
        // The camera sits exactly where the line stopped, without the margin the classic camera
        // leaves.
        if (hit)
            Vec3_Copy(end, camera);
    }
    Vec3_Copy(camera, r_view_setup.origin);
    if (preset.aim) {
        float far[3], end[3], direction[3];
        int hit;
        // Finds the point the player looks at from the player's position, then turns the camera
        // towards it from its new place, so the origin must already be moved.
        Vec3_MultiplyAdd(p, 4096, forward, far);
        Chase_TraceLine(p, far, end, &hit);
        Vec3_Subtract(end, r_view_setup.origin, direction);
        Vec3_ToViewAngles(direction, r_view_setup.angles);
        // A vertical direction has no yaw of its own, so the player's is used.
        if (r_view_setup.angles[0] == 90 || r_view_setup.angles[0] == -90)
            r_view_setup.angles[1] = cl.viewangles[1];
    } else {
        r_view_setup.angles[0] = preset.pitch;
        r_view_setup.angles[2] = preset.roll;
        r_view_setup.angles[1] = preset.keep_yaw ? cl.viewangles[1] : preset.yaw;
    }
}

void Chase_PlaceCamera() {
    Vec3_Copy(r_view_setup.origin, chase_player_origin);
    Vec3_Copy(r_view_setup.angles, chase_player_angles);
    if (chase_selected)
        PlacePreset(*chase_selected);
    else
        PlaceClassic();
}
