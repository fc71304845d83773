// Benchmarks of the mixer: 128 channels painted into 2048-frame blocks, beside a plain clamped sum
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cache.h"
#include "engine/cmdline.h"
#include "engine/memory.h"
#include "sound/audio.h"
#include "sound/mixer.h"
#include "sound/sound.h"
#include "sound/wav.h"

namespace {

constexpr int CHANNELS = MAX_DYNAMIC_CHANNELS;
constexpr int BLOCK = PAINT_BUFFER_FRAMES;
// Must stay a power of two, because the plain sum wraps its position with a mask of SOUND_FRAMES -
// 1. At 22050 frames a second this is close to three seconds.
constexpr int SOUND_FRAMES = 1 << 16;

// Four bytes a frame: a 16-bit sample for each of two channels.
std::vector<uint8_t> output_buffer(BLOCK * 4);
audio_shm output = {2, BLOCK * 2, 1, 0, 16, 22050, output_buffer.data()};
sfx_t sounds[CHANNELS];

// 128 looping sounds of one second's noise-like samples, 8-bit for even channels and 16-bit for odd.
void StartMixer() {
    // The sounds alone take 12 MB: 64 of 64 KB and 64 of 128 KB.
    static const char *arguments[] = {"", "-heapsize", "65536"};
    COM_SetupArgs(3, arguments);
    Memory_Init();
    shm = &output;
    S_BuildScaleTable();
    S_ResetMixerClock();
    mixer_output_volume = 179;
    uint32_t seed = 12345;
    for (int c = 0; c < CHANNELS; c++) {
        const int width = 1 + (c & 1);
        // There is no run-once guard, so this set-up repeats at every call. Clearing the sound
        // drops the cache pointer left from the memory of the previous set-up.
        sounds[c] = {};
        // The 24 bytes hold the six header values that precede the sample data.
        auto *samples = static_cast<sfx_samples *>(Cache_Alloc(&sounds[c].cache, 24 + SOUND_FRAMES * width, "bench"));
        *samples = {SOUND_FRAMES, 0, 22050, width, 0, 0};
        for (int i = 0; i < SOUND_FRAMES * width; i++) {
            // The fixed seed gives every run the same noise. The top byte is taken because the low
            // bits of such a generator repeat after short periods.
            seed = seed * 1664525u + 1013904223u;
            samples->data[i] = static_cast<uint8_t>(seed >> 24);
        }
        channel_slot &channel = channels[NUM_AMBIENTS + c];
        channel = {};
        channel.sound = &sounds[c];
        // Left rises from 100 to 227 while right falls from 227 to 100, so the channels differ in
        // balance but their two volumes always add up to 327.
        channel.left_volume = 100 + c;
        channel.right_volume = 227 - c;
        channel.end = SOUND_FRAMES;
    }
    total_channels = FIRST_STATIC_CHANNEL;
}

void BM_Mix128ChannelsIntoBlock(benchmark::State &state) {
    StartMixer();
    for (auto _ : state) {
        S_PaintToTime(paint_time + BLOCK);
        benchmark::DoNotOptimize(output_buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);  // frames per second
}
BENCHMARK(BM_Mix128ChannelsIntoBlock);

// The floor: the same samples summed per frame in 64 bits and clamped, with no volumes or loops.
void BM_PlainClampedSum128Channels(benchmark::State &state) {
    StartMixer();
    std::vector<const sfx_samples *> samples;
    for (const sfx_t &sound : sounds)
        samples.push_back(static_cast<const sfx_samples *>(sound.cache.data));
    auto *out = reinterpret_cast<int16_t *>(output_buffer.data());
    int position = 0;
    for (auto _ : state) {
        for (int f = 0; f < BLOCK; f++) {
            int64_t sum = 0;
            for (const sfx_samples *s : samples) {
                const int at = (position + f) & (SOUND_FRAMES - 1);
                if (s->width == 1) {
                    // Scales 8-bit samples to the 16-bit range: -128 becomes -32768.
                    sum += static_cast<int8_t>(s->data[at]) << 8;
                } else {
                    int16_t v;
                    // Copied rather than read through a cast pointer, since the data is an array
                    // of bytes.
                    std::memcpy(&v, s->data + 2 * at, 2);
                    sum += v;
                }
            }
            // Without the clamp a loud sum would wrap in the cast: 40000 would become -25536
            // instead of 32767.
            const auto clamped = static_cast<int16_t>(std::clamp<int64_t>(sum, -32768, 32767));
            out[2 * f] = out[2 * f + 1] = clamped;
        }
        // With blocks of 2048 frames the position returns to 0 after 32 blocks: 63488 + 2048 =
        // 65536, which the mask turns to 0.
        position = (position + BLOCK) & (SOUND_FRAMES - 1);
        benchmark::DoNotOptimize(output_buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * BLOCK);
}
BENCHMARK(BM_PlainClampedSum128Channels);

}  // namespace
