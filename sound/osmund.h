// Sound and music: the Osmund modification's music modules
#pragma once

extern int osm_active;

void Osm_Shutdown();
