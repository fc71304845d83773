// Client and user interface: temporary entities and lightning beams
#pragma once

struct model;

void CL_PrecacheTempEntitySounds();
// Reads one temporary-entity message and starts its effects.
void CL_ParseTEnt();
// Reads the beam fields and keeps the beam; a null model reads them and keeps nothing.
void CL_ParseBeam(model *beam_model);
// The segment angles of a beam along dist: whole degrees in 0..360.
void CL_BeamAngles(const float dist[3], float *pitch, float *yaw);
// Turns the live beams into segments of the temporary-entity list, each also made visible.
void CL_UpdateBeams();
