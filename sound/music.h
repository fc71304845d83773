// Sound and music: background music
#pragma once

struct command_row;
extern const command_row music_commands[];  // never registered: the module does not register itself

extern int music_opened;  // SDL_mixer's device was opened

void Music_Init();
void Music_PlayTrack(int track, int looping);
void Music_Stop();
void Music_Pause();
void Music_Resume();
void Music_ApplyVolume();  // follows the music volume setting each frame
void Music_Shutdown();
int Music_Playing();       // a track is loaded and playing
int Music_VolumeFor(float bgmvolume);  // SDL_mixer's 0..128
const char *Music_TrackPath();  // the file of the current track, "" without one
