// Game simulation: the movement of client entities
#pragma once

struct edict;

// Tilts the view of a player on the ground to follow stairs and slopes ahead.
void SV_ComputeIdealPitch(edict *player);

// Every pending client message, then each spawned client's last command into a velocity.
void SV_ReadAndMoveClients(double frame_seconds);
// The movement of one spawned client's player from its slot's command (paused checks aside).
void SV_MoveClient(int slot_number, double frame_seconds);

// The steps of one client's movement; they work on the player that SV_MoveClient set up.
void SV_GroundAirMove(double frame_seconds);
void SV_SwimMove(double frame_seconds);
void SV_FreeFlyMove();
void SV_GroundFriction(double frame_seconds);
void SV_AccelerateGround(double frame_seconds);
void SV_AccelerateAir(const float *wished_velocity, double frame_seconds);
void SV_DecayPunch(double frame_seconds);
void SV_WaterJumpMove();

// The current client's movement: its player, the command and what the steps share.
struct client_move_state {
    edict *player;
    int on_ground;
    float forward_move, side_move, up_move;
    float wished_direction[3];
    float wished_speed;
};
extern client_move_state sv_move;
