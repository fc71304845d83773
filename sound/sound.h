// Sound and music: sound effects
#pragma once

// Plays a named sound for the local player at full volume.
void S_LocalSound(const char *name);
