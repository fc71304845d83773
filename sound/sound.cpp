// Sound and music: sound effects
#include "sound/sound.h"

void S_LocalSound(const char *) {}
