// Sound and music: the mixer, painting the channels ahead into the device's buffer
#include "sound/mixer.h"

#include <algorithm>
#include <cstring>

#include "engine/console.h"
#include "engine/cvar.h"
#include "sound/audio.h"
#include "sound/sound.h"
#include "sound/wav.h"

int paint_time;
int sound_time;
int mixer_muted;
int mixer_output_volume = 179;

static paint_frame paint_buffer[PAINT_BUFFER_FRAMES];
static int scale_table[32][256];  // row v, entry j: (j as a signed byte) x v x 8
static int buffer_wraps;
static int last_position;

void S_BuildScaleTable() {
    for (int v = 0; v < 32; v++)
        for (int j = 0; j < 256; j++)
            scale_table[v][j] = static_cast<int8_t>(static_cast<uint8_t>(j)) * v * 8;
}

void S_ResetMixerClock() {
    paint_time = sound_time = buffer_wraps = last_position = 0;
}

// Volumes are 0..255 for one sound, but merged static sounds add up without bound.
static int SaturatingAdd(int sum, int64_t add) {
    return static_cast<int>(std::clamp<int64_t>(sum + add, INT32_MIN, INT32_MAX));
}

void S_UpdateOutputVolume() {
    // A number far outside any sensible volume must not overflow the conversion.
    const float volume = std::clamp(s_volume.value, -65536.0f, 65536.0f);
    mixer_output_volume = mixer_muted ? 0 : static_cast<int>(volume * 256);
}

void S_ToggleMute() {
    {
        sound_lock lock;
        mixer_muted = !mixer_muted;
        S_UpdateOutputVolume();
    }
    Con_WriteLine(mixer_muted ? "Mute: ON  --- ALT-M to Toggle" : "Mute: OFF --- ALT-M to Toggle");
}

static void PaintChannel8(channel_slot &channel, const sfx_samples &samples, int count, int offset) {
    channel.left_volume = std::clamp(channel.left_volume, 0, 255);
    channel.right_volume = std::clamp(channel.right_volume, 0, 255);
    const int *left_row = scale_table[channel.left_volume >> 3];
    const int *right_row = scale_table[channel.right_volume >> 3];
    const uint8_t *data = samples.data + channel.position;
    paint_frame *out = paint_buffer + offset;
    for (int i = 0; i < count; i++) {
        out[i].left = SaturatingAdd(out[i].left, left_row[data[i]]);
        out[i].right = SaturatingAdd(out[i].right, right_row[data[i]]);
    }
    channel.position += count;
}

static void PaintChannel16(channel_slot &channel, const sfx_samples &samples, int count, int offset) {
    const int64_t left = channel.left_volume, right = channel.right_volume;
    paint_frame *out = paint_buffer + offset;
    for (int i = 0; i < count; i++) {
        int16_t s;
        std::memcpy(&s, samples.data + 2 * static_cast<size_t>(channel.position + i), 2);
        out[i].left = SaturatingAdd(out[i].left, (s * left) >> 8);
        out[i].right = SaturatingAdd(out[i].right, (s * right) >> 8);
    }
    channel.position += count;
}

// Paints one channel over the block [block_start, block_end); 0 when the channel ended.
static void PaintChannelBlock(channel_slot &channel, int block_end) {
    const sfx_samples *samples = S_CachedSamples(channel.sound);
    if (!samples)
        return;  // evicted: the main thread loads it again
    int time = paint_time;
    while (time < block_end) {
        int count = std::min(channel.end, block_end) - time;
        // Never past the samples, whatever the channel's end says.
        count = std::min(count, samples->length - channel.position);
        if (count > 0) {
            const int offset = time - paint_time;
            if (samples->width == 1)
                PaintChannel8(channel, *samples, count, offset);
            else
                PaintChannel16(channel, *samples, count, offset);
            time += count;
        }
        if (time >= channel.end || channel.position >= samples->length) {
            if (samples->loop_start >= 0 && samples->loop_start < samples->length) {
                channel.position = samples->loop_start;
                channel.end = time + samples->length - samples->loop_start;
            } else {
                channel.sound = nullptr;
                return;
            }
        }
    }
}

void S_ClampBlockStereo16(int16_t *out, const paint_frame *in, int frames, int volume) {
    for (int i = 0; i < frames; i++) {
        out[2 * i] = static_cast<int16_t>(std::clamp<int64_t>((int64_t{in[i].left} * volume) >> 8, -32768, 32767));
        out[2 * i + 1] =
            static_cast<int16_t>(std::clamp<int64_t>((int64_t{in[i].right} * volume) >> 8, -32768, 32767));
    }
}

static void CopyPaintStereo16(int frames) {
    auto *out = reinterpret_cast<int16_t *>(shm->buffer);
    const int ring_frames = shm->samples / 2;
    int at = paint_time % ring_frames;
    const paint_frame *in = paint_buffer;
    while (frames > 0) {
        const int run = std::min(frames, ring_frames - at);
        S_ClampBlockStereo16(out + 2 * at, in, run, mixer_output_volume);
        in += run;
        frames -= run;
        at = 0;
    }
}

static void CopyPaintOther(int frames) {
    const int channels = shm->channels;
    const int count = frames * channels;
    int64_t index = (int64_t{paint_time} * channels) % shm->samples;
    for (int i = 0; i < count; i++, index++) {
        if (index >= shm->samples)
            index = 0;
        // Mono takes each frame's left value.
        const paint_frame &frame = paint_buffer[channels == 2 ? i / 2 : i];
        const int value = channels == 2 && (i & 1) ? frame.right : frame.left;
        const int w = static_cast<int>(std::clamp<int64_t>((int64_t{value} * mixer_output_volume) >> 8, -32768, 32767));
        if (shm->sample_bits == 16)
            reinterpret_cast<int16_t *>(shm->buffer)[index] = static_cast<int16_t>(w);
        else
            shm->buffer[index] = static_cast<uint8_t>((w >> 8) + 128);
    }
}

void S_PaintToTime(int end_time) {
    if (!shm || !shm->buffer || shm->samples < shm->channels || shm->channels < 1 || shm->channels > 2)
        return;
    while (paint_time < end_time) {
        const int block_end = static_cast<int>(std::min<int64_t>(end_time, int64_t{paint_time} + PAINT_BUFFER_FRAMES));
        const int frames = block_end - paint_time;
        std::memset(paint_buffer, 0, sizeof(paint_frame) * static_cast<size_t>(frames));
        for (int i = 0; i < total_channels; i++) {
            channel_slot &channel = channels[i];
            if (channel.sound && (channel.left_volume || channel.right_volume))
                PaintChannelBlock(channel, block_end);
        }
        if (shm->sample_bits == 16 && shm->channels == 2)
            CopyPaintStereo16(frames);
        else
            CopyPaintOther(frames);
        paint_time = block_end;
    }
}

void S_MixAhead() {
    if (!shm || !shm->buffer || shm->channels < 1 || shm->samples < shm->channels)
        return;  // the device has not asked for anything yet
    S_UpdateOutputVolume();
    const int full_frames = shm->samples / shm->channels;
    const int position = S_OutputPosition();
    if (position < last_position) {
        buffer_wraps++;
        if (paint_time > 0x40000000) {
            buffer_wraps = 0;
            paint_time = full_frames;
            S_ResetChannels(1);
        }
    }
    last_position = position;
    sound_time = static_cast<int>(std::min<int64_t>(int64_t{buffer_wraps} * full_frames + position / shm->channels,
                                                    0x7FFFFFFF - 0x100000));
    if (paint_time < sound_time)
        paint_time = sound_time;  // what was not painted in time is skipped

    if (S_OutputIsPulled())
        return;  // the callback paints; the stream it last had is being played

    const double ahead = std::clamp(static_cast<double>(snd_mixahead.value) * shm->speed, 0.0, 1e9);
    const int limit = shm->samples >> (shm->channels - 1);
    const int end_time = sound_time + static_cast<int>(std::min<double>(ahead, limit));
    S_PaintToTime(end_time);
    S_SubmitOutput();
}
