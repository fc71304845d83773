// Fuzz target: a WAV file from outside read for its chunks, then loaded and resampled as a sound
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/files.h"
#include "core/strings.h"
#include "engine/cache.h"
#include "engine/filesystem.h"
#include "fuzz/fuzz_engine.h"
#include "sound/audio.h"
#include "sound/sound.h"
#include "sound/wav.h"

namespace {

std::string folder;
audio_shm output = {2, 32768, 1, 0, 16, 22050, nullptr};

void Setup() {
    if (!Fuzz_Once())
        return;
    folder = Fuzz_StartGameFolder("wav", "sound");
    shm = &output;  // the output rate the samples are converted to; nothing plays
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    const int length = size > 1 << 20 ? 1 << 20 : static_cast<int>(size);
    const wav_info info = S_ReadWavInfo("f.wav", data, length);
    if (info.samples > 0 && (info.data_offset < 0 || int64_t{info.data_offset} + int64_t{info.samples} * info.width > length))
        std::abort();  // the samples must lie inside the file

    const std::string path = folder + "/ul1/sound/f.wav";
    if (!File_WriteAll(path.c_str(), data, static_cast<size_t>(length)))
        std::abort();
    static sfx_t sound = {"f.wav", {}};
    try {
        const sfx_samples *samples = S_LoadSamples(&sound);
        if (samples) {
            if (samples->length <= 0 || samples->loop_start < -1 || samples->loop_start >= samples->length)
                std::abort();
            unsigned sum = 0;
            for (int i = 0; i < samples->length * samples->width; i++)
                sum += samples->data[i];
            Cache_Free(&sound.cache);
            return static_cast<int>(sum & 0);
        }
    } catch (const Refused &) {
    }
    if (sound.cache.data)
        Cache_Free(&sound.cache);
    return 0;
}
