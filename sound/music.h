// Sound and music: background music
#pragma once

struct command_row;
extern const command_row music_commands[];

void Music_Init();
void Music_ApplyVolume();  // follows the music volume setting each frame
void Music_Shutdown();
