// Sound and music: the Osmund modification's music modules
#pragma once

#include "engine/cmd.h"  // osm_active

struct command_row;
extern const command_row osmund_commands[];  // playmod, stopmod, play2 (with the overlay commands)

// The module library's file, opened with dlopen: a name on the library path or a path.
extern const char *osm_library_name;
extern int osm_fmod_loaded;  // every entry point was found
extern int osm_mod_playing;

void Osm_Init();
void Osm_Shutdown();
void Osm_UpdateModVolume(int force);
void Osm_PauseMod();
void Osm_ResumeMod();
void Osm_FreeMod();
int Osm_VolumeFor(float volume, float bgmvolume);  // the library's 0..256
const char *Osm_ErrorText(int number);
