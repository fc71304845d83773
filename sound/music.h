// Sound and music: background music
#pragma once

void Music_Init();
void Music_ApplyVolume();  // follows the music volume setting each frame
void Music_Shutdown();
