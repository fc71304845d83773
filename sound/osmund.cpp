// Sound and music: the Osmund modification's music modules
#include "sound/osmund.h"

int osm_active;

void Osm_Shutdown() {
    osm_active = 0;
}

void Osm_Init() {}

void Osm_UpdateModVolume(int) {}
