// Game simulation: the world's links of entities into its area nodes
#pragma once

struct edict;

// Takes the entity out of the area node it is linked into; nothing when it is not linked.
void SV_AreaUnlinkEdict(edict *entity);
