// Sound and music: WAV files read and resampled into mixer-ready samples in the data cache
#include "sound/wav.h"

#include <cstring>

#include "core/bytes.h"
#include "core/strings.h"
#include "engine/cache.h"
#include "engine/console.h"
#include "engine/filesystem.h"
#include "engine/memory.h"
#include "sound/audio.h"
#include "sound/sound.h"

// The chunk walk over one file: every field is read through here, checked against the size.
struct wav_walk {
    const uint8_t *data;
    int size;
    int start;     // where a search from the start begins
    int position;  // where the next chunk header is looked for
    int chunk;     // offset of the chunk found last, -1 for none

    bool Has(int64_t offset, int64_t bytes) const { return offset >= 0 && offset + bytes <= size; }
    int Read16(int64_t offset) const {
        return Has(offset, 2) ? Bytes_Little16(data + offset) : -1;
    }
    int64_t Read32(int64_t offset) const {
        if (!Has(offset, 4))
            return -1;
        return Bytes_LittleInt32(data + offset);
    }
    bool Matches(int64_t offset, const char *id) const { return Has(offset, 4) && std::memcmp(data + offset, id, 4) == 0; }

    // Continues the walk to the next chunk of this id; its offset, or -1.
    int NextChunk(const char *id) {
        chunk = -1;
        while (Has(position, 8)) {
            const int64_t length = Read32(position + 4);
            if (length < 0)
                return -1;
            const int64_t next = position + 8 + ((length + 1) & ~int64_t{1});
            const int here = position;
            position = next > size ? size : static_cast<int>(next);
            if (Matches(here, id))
                return chunk = here;
        }
        return -1;
    }
    int FindChunk(const char *id) {
        position = start;
        return NextChunk(id);
    }
    // The bytes of the chunk's data that lie inside the file.
    int64_t DataBytes(int at) const {
        const int64_t length = Read32(at + 4);
        const int64_t present = size - (int64_t{at} + 8);
        return length < present ? length : present;
    }
};

wav_info S_ReadWavInfo(const char *name, const uint8_t *data, int size) {
    wav_info info = {};
    if (!data || size <= 0)
        return info;
    wav_walk walk = {data, size, 0, 0, -1};

    const int riff = walk.FindChunk("RIFF");
    if (riff < 0 || !walk.Matches(riff + 8, "WAVE")) {
        Con_WriteLine("%s missing RIFF/WAVE chunks", name);
        return info;
    }

    walk.start = riff + 12;
    const int fmt = walk.FindChunk("fmt ");
    if (fmt < 0 || !walk.Has(fmt + 8, 16)) {
        Con_WriteLine("%s is missing fmt chunk", name);
        return {};
    }
    if (walk.Read16(fmt + 8) != 1) {
        Con_WriteLine("%s is not Microsoft PCM format", name);
        return {};
    }
    wav_info found = {};
    found.channels = walk.Read16(fmt + 10);
    const int64_t rate = walk.Read32(fmt + 12);
    found.rate = rate > 0 ? static_cast<int>(rate) : 0;
    found.width = walk.Read16(fmt + 22) / 8;

    int64_t marked_samples = -1;  // the loop's end, when a mark gives one
    found.loop_start = -1;
    const int cue = walk.FindChunk("cue ");
    if (cue >= 0 && walk.Has(cue + 32, 4)) {
        found.loop_start = static_cast<int>(walk.Read32(cue + 32));
        const int list = walk.NextChunk("LIST");
        if (list >= 0 && walk.Matches(list + 28, "mark") && walk.Has(list + 24, 4))
            marked_samples = int64_t{found.loop_start} + walk.Read32(list + 24);
    }

    const int chunk = walk.FindChunk("data");
    if (chunk < 0) {
        Con_WriteLine("%s is missing data chunk", name);
        return {};
    }
    // A stated length past the end of the file counts only what is there.
    const int64_t data_bytes = walk.DataBytes(chunk);
    const int64_t data_samples = found.width == 1 || found.width == 2 ? data_bytes / found.width : 0;
    const bool bad_loop = found.loop_start < -1 || (found.loop_start >= 0 && found.loop_start >= data_samples) ||
                          (marked_samples >= 0 && (marked_samples > data_samples || marked_samples <= found.loop_start));
    if (bad_loop && data_samples > 0) {
        // A file from a server or a download must not end the program: the sound is refused.
        Con_WriteLine("%s has a bad loop length", name);
        return {};
    }
    found.samples = static_cast<int>(data_samples == 0 ? 0 : marked_samples >= 0 ? marked_samples : data_samples);
    found.data_offset = chunk + 8;
    return found;
}

const sfx_samples *S_CachedSamples(const sfx_t *sound) {
    return sound ? static_cast<const sfx_samples *>(sound->cache.data) : nullptr;
}

static void Resample(sfx_samples *out, const wav_info &info, const uint8_t *source, double step) {
    if (step == 1.0 && info.width == 1) {
        for (int i = 0; i < out->length; i++)
            out->data[i] = static_cast<uint8_t>(source[i] - 128);
        return;
    }
    const int64_t fracstep = static_cast<int64_t>(step * 256);
    int64_t position = 0;
    for (int i = 0; i < out->length; i++, position += fracstep) {
        int64_t index = position >> 8;
        if (index >= info.samples)
            index = info.samples - 1;
        if (info.width == 2)
            std::memcpy(out->data + 2 * i, source + 2 * index, 2);  // little-endian, as the host
        else
            out->data[i] = static_cast<uint8_t>(source[index] - 128);
    }
}

sfx_samples *S_LoadSamples(sfx_t *sound) {
    if (!sound)
        return nullptr;
    sound_lock lock;
    if (void *cached = Cache_Fetch(&sound->cache))
        return static_cast<sfx_samples *>(cached);
    if (!shm)
        return nullptr;  // no output rate to convert to

    char path[256];
    String_Copy(path, "sound/", sizeof(path));
    String_Append(path, sound->name, sizeof(path));
    uint8_t stack_buffer[1024];
    const auto *file = static_cast<const uint8_t *>(COM_LoadToBuffer(path, stack_buffer, sizeof(stack_buffer)));
    if (!file) {
        Con_WriteLine("Couldn't load %s", path);
        return nullptr;
    }
    const int file_size = fs_found_size;

    const wav_info info = S_ReadWavInfo(sound->name, file, file_size);
    if (info.channels == 0 && info.samples == 0)
        return nullptr;  // already refused with its line
    if (info.channels != 1) {
        Con_WriteLine("%s is a stereo sample", sound->name);
        return nullptr;
    }
    if (info.width != 1 && info.width != 2) {
        Con_WriteLine("%s is not 8 or 16 bit", sound->name);
        return nullptr;
    }

    const double step = static_cast<double>(static_cast<float>(info.rate) / static_cast<float>(shm->speed));
    const double frames = step > 0 ? info.samples / step : 0;
    // The whole cache is the most a sound can take; beyond it the cache would have to give up.
    const int64_t room = int64_t{hunk_size} - hunk_low_used - hunk_high_used - 1024;
    if (frames * info.width + 24 > static_cast<double>(room)) {
        Con_WriteLine("%s is too large for the sound cache", sound->name);
        return nullptr;
    }
    const int length = static_cast<int>(frames);
    const int bytes = info.width * length;
    if (info.samples == 0 || bytes == 0) {
        Con_WriteDevLine("%s has zero samples", sound->name);
        return nullptr;
    }

    auto *out = static_cast<sfx_samples *>(Cache_Alloc(&sound->cache, bytes + 24, sound->name));
    if (!out)
        return nullptr;
    out->length = length;
    out->loop_start = info.loop_start < 0 ? -1 : static_cast<int>(info.loop_start / step);
    if (out->loop_start >= length)
        out->loop_start = length - 1;
    out->speed = shm->speed;
    out->width = info.width;
    out->stereo = 0;
    out->pad = 0;
    Resample(out, info, file + info.data_offset, step);
    return out;
}
