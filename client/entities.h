// Client and user interface: entity updates, baselines, static entities and the player state
#pragma once

#include <cstdint>

struct cl_entity;

// The renderer's colour map, or an identity map while the video layer has none.
const uint8_t *CL_DefaultColormap();

// A checked entity number; grows the used count to include it.
cl_entity *CL_EntityNum(int number);
// An entity update whose first mask byte (without 0x80) is given.
void CL_ParseFastUpdate(int first_bits);
void CL_ParseEntityBaseline(cl_entity *entity, int version);
void CL_ParseStaticEntity(int version);
void CL_ParsePlayerState();
void CL_NewTranslation(int slot);
