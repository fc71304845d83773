// Sound and music: the SDL audio device and the output record the mixer writes into
#include "sound/audio.h"

#include <SDL.h>

#include "engine/console.h"
#include "sound/mixer.h"

audio_shm *shm;
int sound_sample_rate = 11025;

static audio_shm device_shm;
static SDL_AudioDeviceID audio_device;  // 0 while closed

void S_LockAudio() {
    if (audio_device)
        SDL_LockAudioDevice(audio_device);
}

void S_UnlockAudio() {
    if (audio_device)
        SDL_UnlockAudioDevice(audio_device);
}

void S_AudioCallback(void *, uint8_t *stream, int length) {
    if (!shm)
        return;
    const int bytes = shm->sample_bits / 8;
    if (bytes <= 0 || length <= 0)
        return;
    // The stream is the ring the mixer wraps in; SDL hands the same size every time, but a
    // stream of another size must never be written past its end.
    shm->buffer = stream;
    shm->samples = length / bytes;
    // Wraps to 0 after about 13 hours at 44100 Hz, where the mixing step restarts its clocks.
    shm->sample_position =
        static_cast<int>((static_cast<unsigned>(shm->sample_position) + static_cast<unsigned>(length / bytes / 2)) &
                         0x7FFFFFFFu);
    S_PaintToTime(shm->sample_position);
}

static int OpenFailed() {
    Con_WriteLine("Couldn't open SDL audio: %s", SDL_GetError());
    if (SDL_WasInit(SDL_INIT_AUDIO))
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
}

int SNDDMA_Init() {
    audio_device = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0)
        return OpenFailed();

    SDL_AudioSpec desired = {};
    desired.freq = sound_sample_rate;
    desired.format = AUDIO_S16LSB;
    desired.channels = 2;
    desired.samples = 512;
    desired.callback = [](void *user, Uint8 *stream, int length) { S_AudioCallback(user, stream, length); };

    SDL_AudioSpec obtained = {};
    audio_device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (!audio_device)
        return OpenFailed();
    if (obtained.format != AUDIO_S16LSB && obtained.format != AUDIO_U8) {
        // Any other format is reopened as asked, and SDL converts.
        SDL_CloseAudioDevice(audio_device);
        audio_device = SDL_OpenAudioDevice(nullptr, 0, &desired, nullptr, 0);
        if (!audio_device)
            return OpenFailed();
        obtained = desired;
    }

    {
        sound_lock lock;  // the callback may run as soon as the device starts
        device_shm = {};
        device_shm.channels = obtained.channels;
        device_shm.samples = obtained.samples * obtained.channels;
        device_shm.submission_chunk = 1;
        device_shm.sample_position = 0;
        device_shm.sample_bits = obtained.format & 0xFF;
        device_shm.speed = obtained.freq;
        device_shm.buffer = nullptr;
        shm = &device_shm;
        sound_sample_rate = obtained.freq;
    }
    SDL_PauseAudioDevice(audio_device, 0);
    Con_WriteQuietLine("SDL Sound Initialized");
    return 1;
}

int S_OutputPosition() {
    return shm ? shm->sample_position : 0;
}

void S_CloseOutput() {
    if (!audio_device)
        return;
    SDL_CloseAudioDevice(audio_device);  // waits for a running callback
    audio_device = 0;
    if (shm == &device_shm)
        shm = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void S_SubmitOutput() {}

int S_OutputIsPulled() {
    return audio_device != 0 && shm == &device_shm;
}
