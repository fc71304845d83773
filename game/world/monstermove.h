// Game simulation: the stepping movement of monsters and how a blocked monster finds a way
#pragma once

struct edict;

// 1 when the entity has ground under its whole bottom within a step.
int SV_StandsOnGround(edict *entity);
// 1 when the entity moved by (about) the move; with relink set it is relinked with touches.
int SV_TryMonsterStep(edict *entity, const float *move, int relink);
// Turns toward yaw and steps distance that way; 1 when it moved.
int SV_StepToward(edict *entity, float yaw, float distance);
void SV_PickChaseDirection(edict *entity, edict *enemy, float distance);
// Builtin 67 on the entity: a step toward its goal, or a new direction; 1 when it could move.
int SV_MoveTowardGoal(edict *entity, float distance);
void SV_MarkPartialGround(edict *entity);
// 1 when the entity's box is within distance of the goal's box on every axis.
int SV_WithinReach(edict *entity, edict *goal, float distance);

// An angle turned from current toward ideal by at most speed, through the shorter side.
float SV_TurnAngle(float current, float ideal, float speed);
// The yaw of the entity's angles turned toward its ideal_yaw by at most its yaw_speed.
void SV_TurnTowardIdealYaw(edict *entity);
