// Game simulation: the collision response (slide moves, pushes with touches) and the player's walking
#pragma once

#include "game/world/trace.h"
#include "game/world/world.h"

struct edict;

// Bits of a slide move's result.
inline constexpr int BLOCKED_FLOOR = 1;   // a plane with normal z above 0.7
inline constexpr int BLOCKED_WALL = 2;    // a plane with normal z exactly 0
inline constexpr int BLOCKED_STUCK = 3;   // all solid, or out of planes
inline constexpr int BLOCKED_WEDGED = 7;  // no velocity slides along the planes met

inline constexpr float STEP_SIZE = 18;
inline constexpr float FLOOR_NORMAL_Z = 0.7f;

// out = in minus its part along the normal times overbounce; components within 0.1 of zero
// become 0. Returns 1 for a floor-facing normal, 2 for a wall, else 0.
int SV_SlideVelocity(const float *in, const float *normal, float *out, float overbounce);

// Moves the entity along its velocity for time seconds, sliding along what it hits and calling
// touch functions; a wall hit is copied to wall when given. Returns the blocked bits.
int SV_FlyMove(edict *entity, float time, trace_result *wall);
// Moves the entity by push, relinks it with touches and calls the touches of what it hit.
trace_result SV_MoveEntityBy(edict *entity, const float *push);
// Runs the touch functions of a and b with each other, keeping self and other.
void SV_CallTouches(edict *a, edict *b);

// The player's ground move with step climbing.
void SV_WalkStep(edict *player, float time);
// Puts a player who starts a frame inside solid back at a free position when there is one.
void SV_FreeStuckPlayer(edict *player);
// Sets water_level and water_type from the contents at the feet, the middle and the eyes;
// 1 when the level is above 1.
int SV_MeasureWater(edict *entity);
void SV_ScrapeWall(edict *player, const trace_result &trace);
int SV_WiggleFree(edict *player, const float *old_velocity);
