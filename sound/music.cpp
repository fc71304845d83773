// Sound and music: background music
#include "sound/music.h"

// Music is not built yet: no device is opened and no track plays.
void Music_Init() {}

void Music_ApplyVolume() {}

void Music_Shutdown() {}
