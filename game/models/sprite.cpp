// Game simulation: sprite models ("ULSP"), flat camera-facing images built on the map's hunk
#include "game/models/sprite.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/palette.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "game/models/filecursor.h"
#include "game/hooks.h"
#include "game/models/model.h"

// The one load under way: the file image and the read position.
struct sprite_load {
    model *slot;
    file_cursor file;
    int version;
};
// Shared by the image and group readers, which take no arguments, so only one sprite can load at a
// time. Mod_LoadSpriteModel sets it afresh for each file.
static sprite_load sprite_loading;

// The file's header, as stored (36 bytes).
struct sprite_file_header {
    char magic[4];
    int32_t version;
    int32_t type;
    float radius;
    int32_t max_width, max_height;
    int32_t frame_count;
    float beam_length;
    int32_t sync_type;
};
// The header is copied straight from the file, so its nine 4-byte fields must have no padding;
// another size would shift every read after it.
static_assert(sizeof(sprite_file_header) == 36);

// Smallest image in the file: its 16-byte header and one pixel.
constexpr int64_t SPRITE_MIN_IMAGE_BYTES = 17;

struct free_deleter {
    // The converted pixels are released with std::free, not delete, so the converter must hand out
    // memory from malloc.
    void operator()(uint8_t *pixels) const { std::free(pixels); }
};

// Reads one image into a new sprite_frame; the read position moves past its pixels.
static sprite_frame *Mod_LoadSpriteImage() {
    sprite_load &l = sprite_loading;
    // The order of these reads is the file's order: origin x, origin y, width, height.
    const int32_t origin_x = Cursor_TakeInt(sprite_loading.file), origin_y = Cursor_TakeInt(sprite_loading.file);
    const int32_t width = Cursor_TakeInt(sprite_loading.file), height = Cursor_TakeInt(sprite_loading.file);
    if (width < 1 || height < 1)
        Host_Error("Mod_LoadSpriteModel: sprite %s has an image of bad size (%d x %d)", l.slot->name, width, height);
    // Widened before multiplying: 65536 x 65536 is 4294967296, which would not fit in 32 bits.
    const int64_t pixel_count = int64_t{width} * height;
    const int bytes_per_pixel = l.version == SPRITE_VERSION_32BIT ? 4 : 1;
    Cursor_NeedRoomFor(sprite_loading.file, pixel_count, bytes_per_pixel);  // width x height x 4 may pass 64 bits
    const uint8_t *pixels = Cursor_Take(sprite_loading.file, pixel_count * bytes_per_pixel);

    std::unique_ptr<uint8_t, free_deleter> converted;
    if (l.version == SPRITE_VERSION_32BIT) {
        // Without a palette (a dedicated server shows nothing) the indices stay 0.
        if (const unsigned char *palette = game_hooks.base_palette()) {
            converted.reset(Image_RGBAToIndexed(pixels, width, height, palette, SPRITE_ALPHA_THRESHOLD));
            if (!converted)
                System_Error("Mod_LoadSpriteModel: out of memory for %s", l.slot->name);
        }
        // Null when there is no palette, so the copy below is skipped and the 4-byte pixels are
        // never taken for indices.
        pixels = converted.get();
    }

    // One block holds the frame and, right after it, one byte per pixel, whatever the file's
    // format was.
    auto *frame = static_cast<sprite_frame *>(
        Hunk_Alloc(static_cast<int>(sizeof(sprite_frame) + pixel_count), loadname));
    frame->width = width;
    frame->height = height;
    // The edges are relative to the sprite's origin: origin (-16, 16) with a 32 x 32 image gives
    // up 16, down -16, left -16, right 16. The 64-bit sums keep an extreme origin from
    // overflowing.
    frame->up = static_cast<float>(origin_y);
    frame->down = static_cast<float>(int64_t{origin_y} - height);
    frame->left = static_cast<float>(origin_x);
    frame->right = static_cast<float>(int64_t{origin_x} + width);
    if (pixels)
        std::memcpy(Mod_SpritePixels(frame), pixels, static_cast<size_t>(pixel_count));
    return frame;
}

// Reads a group in file order: the image count, all intervals, then all images. The frame pointers
// follow the group header in the same block, while the intervals have a block of their own.
static sprite_group *Mod_LoadSpriteGroup() {
    sprite_load &l = sprite_loading;
    const int32_t count = Cursor_TakeInt(sprite_loading.file);
    if (count < 1)
        Host_Error("Mod_LoadSpriteModel: sprite %s has a frame group of %d images", l.slot->name, count);
    // Each image needs at least 21 bytes, 4 for its interval and 17 for the smallest image, so a
    // count of 10 needs 210 bytes left. Checking first keeps a false count from sizing the
    // allocations.
    Cursor_NeedRoomFor(sprite_loading.file, count, 4 + SPRITE_MIN_IMAGE_BYTES);

    auto *group = static_cast<sprite_group *>(
        Hunk_Alloc(static_cast<int>(sizeof(sprite_group) + count * sizeof(sprite_frame *)), loadname));
    group->count = count;
    group->intervals = static_cast<float *>(Hunk_Alloc(count * 4, loadname));
    for (int i = 0; i < count; i++) {
        const float interval = Cursor_TakeFloat(sprite_loading.file);
        if (!(interval > 0))  // NaN too
            Host_Error("Mod_LoadSpriteGroup: interval %f <= 0 in %s", interval, l.slot->name);
        group->intervals[i] = interval;
    }
    sprite_frame **frames = Mod_SpriteGroupFrames(group);
    // Must come after the interval loop, as the first image starts where the last interval ends.
    for (int i = 0; i < count; i++)
        frames[i] = Mod_LoadSpriteImage();
    return group;
}

// Checks the header, sets the slot's bounds, then builds the frame table on the hunk and fills it
// entry by entry from the read position.
void Mod_LoadSpriteModel(model *slot, void *buffer, int length) {
    sprite_load &l = sprite_loading;
    l = {slot, {static_cast<const uint8_t *>(buffer), length, 0, "Mod_LoadSpriteModel", "sprite", slot->name}, 0};

    sprite_file_header in;
    std::memcpy(&in, Cursor_Take(sprite_loading.file, sizeof(in)), sizeof(in));
    l.version = in.version;
    if (in.version != SPRITE_VERSION && in.version != SPRITE_VERSION_32BIT)
        Host_Error("Mod_LoadSpriteModel: %s has wrong version number (%d should be %d or %d)", slot->name, in.version,
                   SPRITE_VERSION, SPRITE_VERSION_32BIT);
    // The renderer draws only the known types.
    if (in.type < 0 || in.type >= SPRITE_TYPE_COUNT)
        Host_Error("Mod_LoadSpriteModel: sprite %s has a bad type (%d)", slot->name, in.type);

    slot->sync_type = in.sync_type;
    // The halving is done in integers, so a width of 33 gives 16 and bounds from -16 to 16. Width
    // serves both horizontal axes, because the image turns to face the camera.
    const float half_width = static_cast<float>(in.max_width / 2), half_height = static_cast<float>(in.max_height / 2);
    slot->mins[0] = slot->mins[1] = -half_width;
    slot->maxs[0] = slot->maxs[1] = half_width;
    slot->mins[2] = -half_height;
    slot->maxs[2] = half_height;

    if (in.frame_count < 1)
        Host_Error("Mod_LoadSpriteModel: Invalid # of frames %d in %s", in.frame_count, slot->name);
    slot->frame_count = in.frame_count;
    // A frame takes at least 21 bytes, its 4-byte type and the smallest image; a group takes more,
    // so this lower bound holds for both kinds.
    Cursor_NeedRoomFor(sprite_loading.file, in.frame_count, 4 + SPRITE_MIN_IMAGE_BYTES);  // before the frame table is allocated

    auto *header = static_cast<sprite_header *>(Hunk_Alloc(
        static_cast<int>(sizeof(sprite_header) + in.frame_count * sizeof(sprite_frame_entry)), loadname));
    slot->data.data = header;
    header->version = in.version;
    header->type = in.type;
    header->max_width = in.max_width;
    header->max_height = in.max_height;
    header->beam_length = in.beam_length;
    header->frame_count = in.frame_count;

    sprite_frame_entry *frames = Mod_SpriteFrames(header);
    for (int i = 0; i < in.frame_count; i++) {
        frames[i].type = Cursor_TakeInt(sprite_loading.file);
        // Type 0 is a single image; any other value is read as a group.
        if (frames[i].type == 0)
            frames[i].frame = Mod_LoadSpriteImage();
        else
            frames[i].frame = Mod_LoadSpriteGroup();
    }
    // From here on Mod_MarkAllUnused treats the slot's data as hunk memory and clears the pointer.
    slot->type = MODEL_SPRITE;
}
