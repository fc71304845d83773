// Fuzz target: a sprite from outside loaded, then every frame's pixels read
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "fuzz/fuzz_engine.h"
#include "game/model.h"
#include "game/sprite.h"
#include "render/video.h"

namespace {

void Setup() {
    static bool done = false;
    if (done)
        return;
    done = true;
    Fuzz_StartMemory({"-heapsize", "32768", "-zone", "1024"});
    host_initialized = 1;  // a Host_Error abandons the load instead of stopping the program
    String_Copy(loadname, "fuzz", sizeof(loadname));
    static unsigned char palette[768];
    for (int i = 0; i < 768; i++)
        palette[i] = static_cast<unsigned char>(i * 7 / 3);
    vid_frame.palette = palette;
}

unsigned Image(const sprite_frame *frame) {
    if (!frame || frame->width < 1 || frame->height < 1)
        std::abort();
    unsigned sum = 0;
    const uint8_t *pixels = Mod_SpritePixels(const_cast<sprite_frame *>(frame));
    for (int64_t i = 0; i < int64_t{frame->width} * frame->height; i++)
        sum += pixels[i];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    static model slot;
    slot = model{};
    String_Copy(slot.name, "progs/fuzz.spr", sizeof(slot.name));
    std::vector<uint8_t> file(data, data + size);  // the loader gets exactly the file's bytes
    const int mark = Hunk_GetLowMark();
    unsigned sum = 0;
    try {
        Mod_LoadSpriteModel(&slot, file.data(), static_cast<int>(size));
        auto *header = static_cast<sprite_header *>(slot.data.data);
        if (!header || slot.type != MODEL_SPRITE || header->frame_count != slot.frame_count)
            std::abort();
        for (int f = 0; f < header->frame_count; f++) {
            const sprite_frame_entry &entry = Mod_SpriteFrames(header)[f];
            if (entry.type == 0) {
                sum += Image(static_cast<sprite_frame *>(entry.frame));
                continue;
            }
            auto *group = static_cast<sprite_group *>(entry.frame);
            if (!group || group->count < 1)
                std::abort();
            for (int k = 0; k < group->count; k++) {
                if (!(group->intervals[k] > 0))
                    std::abort();
                sum += Image(Mod_SpriteGroupFrames(group)[k]);
            }
        }
    } catch (const Host_AbortFrame &) {
    }
    Hunk_FreeToLowMark(mark);
    return static_cast<int>(sum & 0);
}
