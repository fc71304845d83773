// Sound and music: the Osmund modification's music modules
#pragma once

extern int osm_active;

void Osm_Shutdown();

void Osm_Init();
void Osm_UpdateModVolume(int changed_only);
