// Sound and music: the SDL audio device and the output record the mixer writes into
#pragma once

#include <cstdint>

// The device's buffer as the mixer sees it.
struct audio_shm {
    int channels;          // 2 stereo, 1 mono
    int samples;           // single samples in the buffer (frames x channels)
    int submission_chunk;  // always 1
    int sample_position;   // advanced by the device callback, in frames
    int sample_bits;       // 16 or 8
    int speed;             // frames per second
    uint8_t *buffer;       // where the mixer writes; the current stream for the real device
};

extern audio_shm *shm;       // null while no output exists
extern int sound_sample_rate;  // asked for at start-up, then the granted rate

// Opens the device at sound_sample_rate and fills the output record; 1 when open.
int SNDDMA_Init();
void S_AudioCallback(void *user_data, uint8_t *stream, int length);
int S_OutputPosition();
void S_CloseOutput();
void S_SubmitOutput();  // nothing to hand over: the device pulls through the callback
// 1 while a device pulls its stream through the callback. SDL plays that stream outside the
// lock, so only the callback may write it.
int S_OutputIsPulled();

// The device lock that the callback runs under; without an open device they do nothing.
// It is recursive, so a holder may call routines that take it again.
void S_LockAudio();
void S_UnlockAudio();

struct sound_lock {
    sound_lock() { S_LockAudio(); }
    ~sound_lock() { S_UnlockAudio(); }
    sound_lock(const sound_lock &) = delete;
    sound_lock &operator=(const sound_lock &) = delete;
};
