// Sound and music: the Osmund modification's music modules
#pragma once

#include "engine/cmd.h"  // osm_active

void Osm_Shutdown();

void Osm_Init();
void Osm_UpdateModVolume(int changed_only);
