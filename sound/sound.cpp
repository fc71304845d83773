// Sound and music: sound effects
#include "sound/sound.h"

void S_LocalSound(const char *) {}

double sound_frame_seconds;
static int sound_mixing_held;

// Sound output is not built yet: nothing is cached, mixed or played.
void S_Init() {}

void S_HoldMixing() {
    sound_mixing_held = 1;
}

void S_ReleaseMixing() {
    sound_mixing_held = 0;
}

void S_Frame(const float *, const float *, const float *, const float *) {}

void S_Shutdown() {}
