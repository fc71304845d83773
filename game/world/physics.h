// Game simulation: the physics frame that advances the world, and the movers of each movement type
#pragma once

#include "game/world/trace.h"

struct edict;

// Movement types of the movetype field.
inline constexpr int MOVETYPE_NONE = 0;
inline constexpr int MOVETYPE_WALK = 3;
inline constexpr int MOVETYPE_STEP = 4;
inline constexpr int MOVETYPE_FLY = 5;
inline constexpr int MOVETYPE_TOSS = 6;
inline constexpr int MOVETYPE_PUSH = 7;
inline constexpr int MOVETYPE_NOCLIP = 8;
inline constexpr int MOVETYPE_FLY_MISSILE = 9;
inline constexpr int MOVETYPE_BOUNCE = 10;
inline constexpr int MOVETYPE_FOLLOW = 12;

// One physics frame of t seconds.
void SV_Physics(double frame_seconds);

// Runs a due think function; 0 when the entity was freed by it.
int SV_EntityThink(edict *entity, double frame_seconds);
// Non-finite velocity and origin components become 0; velocities are limited to sv_maxvelocity.
void SV_SanitizeVelocity(edict *entity);
void SV_ApplyGravity(edict *entity, double frame_seconds);

void SV_RunMissile(edict *entity, double frame_seconds);
void SV_RunStepper(edict *entity, double frame_seconds);
void SV_RunPusher(edict *entity, double frame_seconds);
void SV_RunNoclip(edict *entity, double frame_seconds);
void SV_RunFollower(edict *entity, double frame_seconds);
void SV_MovePusher(edict *pusher, double move_seconds);
void SV_RotatePusher(edict *pusher, double move_seconds);
void SV_UpdateWaterState(edict *entity);

// Where a tossed copy of the entity would first hit something other than ignore.
trace_result SV_PredictToss(edict *entity, edict *ignore);
// The engine's previous-weapon command.
void SV_CyclePreviousWeapon(edict *player);
// Prints a line for every movable entity that starts inside solid.
void SV_ReportStuckEntities();

// Queues a sound in the server datagram, for every client in this frame.
void SV_StartSound(edict *entity, int channel, const char *sample, int volume, float attenuation);
void SV_EmitParticles(const float *origin, const float *direction, int colour, int count);
