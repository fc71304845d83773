// Game simulation: the movement of client entities
#pragma once

struct edict;

// Tilts the view of a player on the ground to follow stairs and slopes ahead.
void SV_ComputeIdealPitch(edict *player);
