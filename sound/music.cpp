// Sound and music: background music
#include "sound/music.h"

#include <SDL_mixer.h>

#include <cstdio>

#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/common.h"
#include "engine/cvar.h"
#include "engine/mathlib.h"
#include "sound/sound.h"

int music_opened;
static Mix_Music *current_track;
static char current_path[1024];

const command_row music_commands[] = {
    {Music_Init, "cd", Cmd_NoOp_f, "Control the playback of music from the CD."},
    {Music_Init, "setmusic", SetMusic_f, "Internal experimentation command."},
    {},
};

void Music_Init() {
    if (music_opened)  // once: the device stays open until the program ends
        return;
    music_opened = Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) == 0;
}

int Music_VolumeFor(float bgmvolume) {
    return static_cast<int>(bgmvolume / 3 * 128);
}

void Music_Stop() {
    if (!current_track)
        return;
    Mix_HaltMusic();
    Mix_FreeMusic(current_track);
    current_track = nullptr;
    current_path[0] = 0;
}

static bool Readable(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

void Music_PlayTrack(int track, int looping) {
    Music_Stop();
    const int number = track & 0xFF;
    char name[64], path[1024];
    String_Format(name, sizeof(name), "music/track%02d.mp3", number);
    COM_GameDirPath(path, sizeof(path), name);
    if (!Readable(path)) {
        String_Format(name, sizeof(name), "ul1/music/track%02d.mp3", number);
        COM_BaseDirPath(path, sizeof(path), name);
        if (!Readable(path))
            return;
    }
    current_track = Mix_LoadMUS(path);
    if (!current_track)
        return;
    String_Copy(current_path, path, sizeof(current_path));
    Mix_PlayMusic(current_track, looping ? -1 : 1);
    Mix_VolumeMusic(Music_VolumeFor(bgmvolume.value));
}

void Music_Pause() {
    if (current_track)
        Mix_PauseMusic();
}

void Music_Resume() {
    if (current_track)
        Mix_ResumeMusic();
}

void Music_ApplyVolume() {
    if (current_track)
        Mix_VolumeMusic(Music_VolumeFor(bgmvolume.value));
}

int Music_Playing() {
    return current_track && Mix_PlayingMusic();
}

const char *Music_TrackPath() {
    return current_path;
}

void Music_Shutdown() {
    Music_Stop();
    if (music_opened)
        Mix_CloseAudio();
    music_opened = 0;
}
