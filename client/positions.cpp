// Client and user interface: the commands that show, store, trace and set the player's position
#include "client/positions.h"

#include <cmath>
#include <cstdlib>

#include "client/chase.h"
#include "client/client.h"
#include "core/linetokens.h"
#include "core/vecmath.h"
#include "engine/console.h"
#include "game/models/brushmodel.h"
#include "game/vm/edict.h"
#include "game/world/physics.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/world/trace.h"
#include "render/rmain.h"

// Reports where the camera and the player are, and puts the player at a chosen point.
// CL_Tracepos_f follows the view direction for 8192 units and prints where it hits. CL_Viewpos_f
// prints the position and also saves it in cl.stored_view, which CL_Setpos_f reads when it has no
// arguments. Reporting works from the client's data, while setting writes the first player's
// entity in the local server and so needs one running.
void CL_Tracepos_f(Core_LineTokens *) {
    float forward[3], end[3], stop[3];
    int hit = 0;
    Vec3_DirectionsFromAngles(r_view_setup.angles, forward, nullptr, nullptr);
    for (int i = 0; i < 3; i++)
        end[i] = r_view_setup.origin[i] + 8192 * forward[i];
    Chase_TraceLine(r_view_setup.origin, end, stop, &hit);
    if (!hit)
        Con_WriteLine("Tracepos: trace didn't hit anything");
    else
        Con_WriteLine("Tracepos: (%d %d %d)", static_cast<int>(stop[0]), static_cast<int>(stop[1]),
                      static_cast<int>(stop[2]));
}

// The camera line is printed even without a map. What gets stored is the entity's origin rather
// than the camera's, since setpos writes an entity origin.
void CL_Viewpos_f(Core_LineTokens *) {
    const float *o = r_view_setup.origin, *a = r_view_setup.angles;
    Con_WriteLine("Camera: (%d %d %d) %d %d %d", static_cast<int>(o[0]), static_cast<int>(o[1]), static_cast<int>(o[2]),
                  static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]));
    // Before the first level there is no entity to read.
    if (!cl_entities || cl.view_entity_number < 0 || cl.view_entity_number >= cl.entity_count) {
        Con_WriteLine("No map active");
        return;
    }
    const float *origin = cl_entities[cl.view_entity_number].origin;
    const float *angles = cl.viewangles;
    Con_WriteLine("Viewpos: (%d %d %d) %d %d %d", static_cast<int>(origin[0]), static_cast<int>(origin[1]),
                  static_cast<int>(origin[2]), static_cast<int>(angles[0]), static_cast<int>(angles[1]),
                  static_cast<int>(angles[2]));
    Vec3_Copy(origin, cl.stored_view.origin);
    Vec3_Copy(angles, cl.stored_view.angles);
    cl.stored_view.set = 1;
}

void CL_Setpos_f(Core_LineTokens *args) {
    if (!sv.active) {
        Con_WriteLine("Server not active");
        return;
    }
    // Entity 0 is the world and entity 1 the player moved below, so at least two must exist.
    if (!cl.world_model || !sv.worldmodel || sv.num_edicts < 2) {
        Con_WriteLine("No map active");
        return;
    }
    float point[3], angles[3];
    // The present view is the default, so the form with three coordinates moves the player without
    // turning the view.
    Vec3_Copy(cl.viewangles, angles);
    bool numbers = true;  // inf and nan would leave the player nowhere in the world's links
    for (int i = 1; i < args->count; i++)
        numbers = numbers && std::isfinite(std::atof(args->items[i]));
    if (args->count == 1) {
        if (!cl.stored_view.set) {
            Con_WriteLine("No stored point set.  Type viewpos to store a location.");
            return;
        }
        Vec3_Copy(cl.stored_view.origin, point);
        Vec3_Copy(cl.stored_view.angles, angles);
    } else if ((args->count == 4 || args->count == 7) && numbers) {
        for (int i = 0; i < 3; i++)
            point[i] = static_cast<float>(std::atof(args->items[i + 1]));
        if (args->count == 7)
            for (int i = 0; i < 3; i++)
                angles[i] = static_cast<float>(std::atof(args->items[i + 4]));
    } else {
        Con_WriteLine("usage:");
        Con_WriteLine("   setpos <x> <y> <z>");
        Con_WriteLine("   setpos <x> <y> <z> <pitch> <yaw> <roll>");
        return;
    }
    edict_fields *player = ED_Fields(EDICT_NUM(1));
    // Inside solid matter a player with normal movement would be stuck, so noclip is switched on
    // first. It is not switched off again when a later point is in the open.
    if (player->movetype != MOVETYPE_NOCLIP && SV_GetPointContents(point) == CONTENT_SOLID) {
        cl.noclip_angle_hack = 1;  // the mouse's forward motion now flies up and down
        player->movetype = MOVETYPE_NOCLIP;
        Con_WriteLine("noclip ON");
    }
    Vec3_Copy(point, player->origin);
    // Speed from before the jump would otherwise carry the player away from the new point.
    for (float &v : player->velocity)
        v = 0;
    Vec3_Copy(angles, cl.viewangles);
}

void CL_Rpos_f(Core_LineTokens *) {
    Con_WriteLine("Use 'scr_showpos' instead.");
}
