// Fuzz target: a sprite from outside loaded, every frame's pixels read, then drawn from several views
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
#include "game/models/model.h"
#include "game/models/sprite.h"
#include "core/vecmath.h"
#include "render/dspans.h"
#include "render/rmain.h"
#include "render/rsprite.h"
#include "render/video.h"

namespace {

// Loads the input bytes as a sprite model, walks its frames and groups while adding up every
// pixel, then draws the sprite from four views into a small static frame buffer. The walk makes
// the loader's promises testable: a missing header, a frame without size, an empty group or an
// interval not above 0 ends the process with abort. Setup has to run first because the loader and
// the renderer take memory, palette, screen and view from globals. An input that the loader
// refuses arrives as Host_AbortFrame, and both ways out meet at the release of the hunk.
void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartMemory({"-heapsize", "32768", "-zone", "1024"});
    host_initialized = 1;  // a Host_Error abandons the load instead of stopping the program
    String_Copy(loadname, "fuzz", sizeof(loadname));
    static unsigned char palette[768];
    // 256 colours of three bytes. The cast keeps the low 8 bits, so the last entry, 767 * 7 / 3 =
    // 1789, is stored as 253.
    for (int i = 0; i < 768; i++)
        palette[i] = static_cast<unsigned char>(i * 7 / 3);
    vid_frame.palette = palette;
    // Static because vid_frame and d_view_buffer still point here after Setup returns. The size
    // must agree with the width, height and row length set below.
    static uint8_t frame[96 * 64];
    vid_frame.buffer = frame;
    vid_frame.width = vid_frame.row_bytes = 96;
    vid_frame.height = 64;
    r_view_setup.fov_x = 90;
    r_view_setup.fov_y = 67;
    r_view_setup.projection_x = r_view_setup.projection_y = 0.5f;
    R_UpdateViewGeometry({0, 0, 96, 64}, 0);
    d_view_buffer = frame;
    d_screen_width = 96;
}

// The sprite at a few places and turns around a view looking along +x.
void Draw(model *slot, const uint8_t *data, size_t size) {
    render_entity entity{};
    entity.brush = slot;
    for (int view = 0; view < 4; view++) {
        // The first angle goes -60, -20, 20, 60 while the second goes 0, 25, 50, 75.
        const float angles[3] = {view * 40.0f - 60, view * 25.0f, 0};
        Vec3_DirectionsFromAngles(angles, r_axis_forward, r_axis_right, r_axis_up);
        r_view_origin[0] = r_view_origin[1] = r_view_origin[2] = 0;
        R_PlaceClipPlanes();
        // An empty input has no byte to take, and a modulo by 0 must not happen. Short inputs
        // reuse their bytes.
        const uint8_t b = size ? data[view % size] : 0;
        // The byte 250 puts the sprite at 30, 10, 9. The x range of -20 to 179 includes places
        // behind the viewer.
        entity.origin[0] = static_cast<float>(b % 200) - 20;
        entity.origin[1] = static_cast<float>(b % 37) - 18;
        entity.origin[2] = static_cast<float>(b % 23) - 11;
        entity.angles[1] = b * 3.0f;
        entity.angles[2] = b * 7.0f;
        // Runs from -1 to 2, so frame numbers outside the sprite's range are drawn too.
        entity.frame = view - 1;
        r_scene.time = b * 0.37;
        Vec3_Copy(entity.origin, r_entity_origin);
        Vec3_Subtract(r_view_origin, entity.origin, r_model_origin);
        R_DrawSprite(&entity);
    }
}

// Adds up the pixels of one frame. The count is formed in 64 bits, since width times height may
// not fit an int.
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
    // The slot is static, so it is emptied for each input; otherwise it would keep pointers into
    // hunk memory already released.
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
                // Written as a negated test so that NaN fails as well.
                if (!(group->intervals[k] > 0))
                    std::abort();
                sum += Image(Mod_SpriteGroupFrames(group)[k]);
            }
        }
        Draw(&slot, data, size);
    } catch (const Host_AbortFrame &) {
    }
    Hunk_FreeToLowMark(mark);
    // The mask makes the result 0 for every input, while the sum still depends on the pixels read.
    return static_cast<int>(sum & 0);
}
