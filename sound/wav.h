// Sound and music: WAV files read and resampled into mixer-ready samples in the data cache
#pragma once

#include <cstdint>

struct sfx_t;

// The cache block of one sound, at the output rate.
struct sfx_samples {
    int length;      // frames
    int loop_start;  // -1 for a sound that does not loop
    int speed;
    int width;       // 1 or 2 bytes
    int stereo;      // always 0
    int pad;
    uint8_t data[];  // signed 8-bit, or signed 16-bit in host order
};
static_assert(sizeof(sfx_samples) == 24);

// What the chunks of a WAV file say; all 0 when the file is not usable.
struct wav_info {
    int rate;
    int width;
    int channels;
    int loop_start;
    int samples;
    int data_offset;
};

sfx_samples *S_LoadSamples(sfx_t *sound);
wav_info S_ReadWavInfo(const char *name, const uint8_t *data, int size);
// The samples of a sound if they are still cached, without loading or refreshing them: what the
// audio thread may look at.
const sfx_samples *S_CachedSamples(const sfx_t *sound);
