// Sound and music: sound effects
#pragma once

// Plays a named sound for the local player at full volume.
void S_LocalSound(const char *name);

extern double sound_frame_seconds;  // set by the host every due frame

void S_Init();
void S_HoldMixing();     // no mixing while held (start-up)
void S_ReleaseMixing();
void S_Frame(const float origin[3], const float forward[3], const float right[3], const float up[3]);
void S_Shutdown();
