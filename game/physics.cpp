// Game simulation: the physics frame that advances the world
#include "game/physics.h"

#include "engine/host.h"
#include "game/interpreter.h"
#include "game/progs.h"
#include "game/server.h"

// The movement types and the think functions come with the movers and the collision; until then
// a frame is the game logic's frame start, the retouch count-down and the advancing clock, so
// that a spawned map settles to a consistent time.
void SV_Physics(double frame_seconds) {
    progs_system_globals *globals = PR_Globals();
    globals->self = 0;
    globals->time = static_cast<float>(sv.time);
    PR_ExecuteProgram(globals->start_frame_func);

    if (globals->force_retouch != 0)
        globals->force_retouch -= 1;
    if (!sv.freeze_all)
        sv.time += frame_seconds;
}
