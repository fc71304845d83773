// Sound and music: background music
#include "sound/music.h"

#include "engine/cmd.h"
#include "engine/mathlib.h"

// Music is not built yet: no device is opened and no track plays.
const command_row music_commands[] = {
    {Music_Init, "setmusic", SetMusic_f, "Internal experimentation command."},
    {},
};

void Music_Init() {
    Cmd_RegisterModule(Music_Init);
}

void Music_ApplyVolume() {}

void Music_Shutdown() {}
