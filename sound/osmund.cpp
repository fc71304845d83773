// Sound and music: the Osmund modification's music modules
#include "sound/osmund.h"

void Osm_Shutdown() {
    osm_active = 0;
}

void Osm_Init() {}

void Osm_UpdateModVolume(int) {}
