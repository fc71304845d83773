// Game simulation: the movement of client entities
#include "game/clientmove.h"

#include <cmath>

#include "engine/cvar.h"
#include "game/edict.h"
#include "game/progs.h"
#include "game/server.h"
#include "game/trace.h"
#include "game/world.h"

// Samples the floor at six points ahead of the player, compares neighbouring heights and sets
// idealpitch when they form a regular stair or slope. It returns early, leaving the old pitch,
// when the player is off the ground or the samples give no clear answer.
void SV_ComputeIdealPitch(edict *player) {
    edict_fields *v = ED_Fields(player);
    if (!(SV_FieldInt(v->flags) & FL_ONGROUND))
        return;
    const double yaw = v->angles[1] * M_PI * 2 / 360;
    const float dx = static_cast<float>(std::cos(yaw)), dy = static_cast<float>(std::sin(yaw));
    const float zero[3] = {0, 0, 0};
    float heights[6];
    for (int i = 0; i < 6; i++) {
        // Samples lie 36, 48, 60, 72, 84 and 96 units ahead.
        const float distance = static_cast<float>((i + 3) * 12);
        const float top[3] = {v->origin[0] + dx * distance, v->origin[1] + dy * distance,
                              v->origin[2] + v->view_offset[2]};
        const float bottom[3] = {top[0], top[1], top[2] - 160};
        const trace_result trace = SV_TraceMove(top, zero, zero, bottom, TRACE_NO_MONSTERS, player);
        // The sample starts inside something solid, or there is no floor within 160 units below
        // it.
        if (trace.all_solid || trace.start_solid || trace.fraction == 1)
            return;
        heights[i] = trace.end_position[2];
    }
    int direction = 0, steps = 0;
    for (int i = 1; i < 6; i++) {
        // The cast drops fractions, so a change of less than one unit counts as level.
        const int step = static_cast<int>(heights[i] - heights[i - 1]);
        if (step == 0)
            continue;
        if (direction && step != direction)
            return;  // uneven ground
        steps++;
        direction = step;
    }
    if (!direction) {
        v->idealpitch = 0;
        return;
    }
    if (steps < 2)
        return;
    // Two rises of 8 followed by level floor give -8 times the scale; a single rise is ignored
    // above.
    v->idealpitch = -static_cast<float>(direction) * sv_idealpitchscale.value;
}
