// Fuzz target: a polygon model from outside loaded, every part of the cached block walked, then drawn
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/strings.h"
#include "core/vecmath.h"
#include "engine/cache.h"
#include "engine/cmdline.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "fuzz/fuzz_engine.h"
#include "game/models/aliasmodel.h"
#include "game/models/model.h"
#include "render/dspans.h"
#include "render/ralias.h"
#include "render/rmain.h"
#include "render/video.h"

namespace {

// Loads the input bytes as an alias model, proves that every offset in the cached result stays
// inside its block, then draws the model from four viewpoints. The entry point sets up memory
// once, loads into an empty slot and hands the cached header to Walk, which aborts on the first
// broken rule. Draw runs only after Walk returns, so by then the renderer's offsets and indices
// have been checked. A refused model must leave nothing cached, and an accepted one must leave the
// low hunk where it was. The byte sums exist to make the reads happen, and their value is never
// judged.
void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartMemory({"-heapsize", "32768", "-zone", "1024"});
    host_initialized = 1;  // a Host_Error abandons the load instead of stopping the program
    String_Copy(loadname, "fuzz", sizeof(loadname));
}

// A part of size bytes at offset must lie inside the block.
void Inside(int32_t offset, int64_t size, int block_size) {
    // Offsets count from the start of the header, so a smaller one would point back into the
    // header itself. The addition is done in 64 bits and cannot wrap. An empty part may sit
    // exactly at the end of the block.
    if (offset < static_cast<int32_t>(sizeof(alias_header)) || size < 0 || offset + size > block_size)
        std::abort();
}

// Checks the range first, then reads each byte of it, so later typed access to the same part is
// known to be in bounds.
unsigned Sum(alias_header *header, int32_t offset, int64_t size, int block_size) {
    Inside(offset, size, block_size);
    unsigned sum = 0;
    const uint8_t *bytes = Mod_AliasAt<uint8_t>(header, offset);
    for (int64_t i = 0; i < size; i++)
        sum += bytes[i];
    return sum;
}

// A pose inside the block, every normal inside the light's table.
unsigned SumPose(alias_header *h, int32_t offset, int block_size) {
    // Sum goes first because it checks the pose's extent, at four bytes a vertex, before the loop
    // reads any normal index.
    const unsigned sum = Sum(h, offset, int64_t{h->vertex_count} * 4, block_size);
    const auto *vertices = Mod_AliasAt<alias_vertex>(h, offset);
    for (int i = 0; i < h->vertex_count; i++)
        if (vertices[i].normal_index >= ALIAS_NORMAL_COUNT)
            std::abort();
    return sum;
}

// Everything the renderer reaches through the offsets, read once.
unsigned Walk(alias_header *h, int block_size) {
    // Widened before multiplying, so large skin dimensions cannot overflow an int.
    const int64_t skin_bytes = int64_t{h->skin_width} * h->skin_height;
    unsigned sum = Sum(h, h->model_offset, sizeof(alias_file_header), block_size);
    Inside(h->texcoord_offset, h->vertex_count * int64_t{sizeof(alias_texcoord)}, block_size);
    const auto *texcoords = Mod_AliasAt<alias_texcoord>(h, h->texcoord_offset);
    // Texture coordinates carry 16 fraction bits, and the whole part must name a texel of the
    // skin. With a width of 64, (64 << 16) - 1 gives 63 and passes, while 64 << 16 gives 64 and
    // aborts.
    for (int i = 0; i < h->vertex_count; i++)
        if (texcoords[i].s < 0 || (texcoords[i].s >> 16) >= h->skin_width || texcoords[i].t < 0 ||
            (texcoords[i].t >> 16) >= h->skin_height)
            std::abort();
    Inside(h->triangle_offset, h->triangle_count * int64_t{sizeof(alias_triangle)}, block_size);
    const auto *triangles = Mod_AliasAt<alias_triangle>(h, h->triangle_offset);
    for (int i = 0; i < h->triangle_count; i++)
        for (int32_t v : triangles[i].vertex)
            if (v < 0 || v >= h->vertex_count)
                std::abort();

    Inside(h->skin_desc_offset, h->skin_count * int64_t{sizeof(alias_skin_desc)}, block_size);
    auto *skins = Mod_AliasAt<alias_skin_desc>(h, h->skin_desc_offset);
    for (int s = 0; s < h->skin_count; s++) {
        // Type 0 is a single skin whose offset leads straight to its pixels. Any other type leads
        // to a group that has its own list of skins.
        if (skins[s].type == 0) {
            sum += Sum(h, skins[s].skin_offset, skin_bytes, block_size);
            continue;
        }
        // The group is checked in two steps: its fixed part first, because count is read from
        // there, then the fixed part together with the array that count sizes.
        Inside(skins[s].skin_offset, sizeof(alias_skin_group), block_size);
        auto *group = Mod_AliasAt<alias_skin_group>(h, skins[s].skin_offset);
        Inside(skins[s].skin_offset, sizeof(alias_skin_group) + group->count * int64_t{sizeof(alias_skin_desc)},
               block_size);
        // One four-byte interval per member. A negative count makes this size negative, which
        // Inside refuses.
        sum += Sum(h, group->intervals_offset, group->count * int64_t{4}, block_size);
        for (int k = 0; k < group->count; k++)
            sum += Sum(h, Mod_AliasSkinGroupSkins(group)[k].skin_offset, skin_bytes, block_size);
    }

    // Poses are numbered in sequence across all frames, and a group takes one number per member. A
    // single frame, a group of three and another single frame must have first_pose 0, 1 and 4, for
    // a total of 5.
    int poses = 0;
    for (int f = 0; f < h->frame_count; f++) {
        const alias_frame_desc &desc = Mod_AliasFrames(h)[f];
        if (desc.first_pose != poses)
            std::abort();
        if (desc.type == 0) {
            sum += SumPose(h, desc.pose_offset, block_size);
            poses++;
            continue;
        }
        // As with skin groups, the fixed part must be inside the block before its count can be
        // used to check the rest.
        Inside(desc.pose_offset, sizeof(alias_frame_group), block_size);
        auto *group = Mod_AliasAt<alias_frame_group>(h, desc.pose_offset);
        Inside(desc.pose_offset, sizeof(alias_frame_group) + group->count * int64_t{sizeof(alias_group_pose)},
               block_size);
        sum += Sum(h, group->intervals_offset, group->count * int64_t{4}, block_size);
        for (int k = 0; k < group->count; k++)
            sum += SumPose(h, Mod_AliasFrameGroupPoses(group)[k].pose_offset, block_size);
        poses += group->count;
    }
    // The running total must match the header's own count and stay within the pose limit.
    if (poses != h->pose_count || poses > ALIAS_MAX_POSES)
        std::abort();
    return sum;
}

// The model in a small view: from near and far, across the near plane and an edge, with the
// first and the last frame and skin, opaque and translucent.
void Draw(model *slot, const alias_header *header) {
    static uint8_t pixels[128 * 96], colormap[64 * 256];
    static bool ready = false;
    // The view is the same for every input, so its geometry is worked out on the first call only.
    if (!ready) {
        ready = true;
        vid_frame = {};
        vid_frame.buffer = pixels;
        vid_frame.width = vid_frame.row_bytes = vid_frame.console_width = 128;
        vid_frame.height = vid_frame.console_height = 96;
        r_view_setup.projection_x = r_view_setup.projection_y = 0.5f;
        r_view_setup.fov_x = 90;
        // Matches the 4:3 shape of the view at 90 degrees across: twice the arctangent of 96/128
        // is about 73.74 degrees.
        r_view_setup.fov_y = 73.74f;
        R_UpdateViewGeometry({0, 0, 128, 96}, 0);  // no narrower than the smallest view
        D_PrepareView();
    }
    static const float eyes[][3] = {{-200, 0, 0}, {-30, 0, 10}, {-4, 20, 0}, {-100, 60, -40}};
    const float direction[3] = {-1, 0, 0};
    const alias_lighting lighting{100, 80, direction};
    // k picks the variation along with the eye. Passes 0 and 2 use the first frame and skin, 1 and
    // 3 the last; pass 0 also resets the pose, pass 2 sets alpha to 1 and pass 3 draws as a view
    // model.
    int k = 0;
    for (const auto &eye : eyes) {
        Vec3_Copy(eye, r_view_origin);
        const float angles[3] = {0, 0, 0};
        Vec3_DirectionsFromAngles(angles, r_axis_forward, r_axis_right, r_axis_up);
        render_entity e{slot, {0, 0, 0}, {10.0f * k, 30.0f * k, 0}};
        e.frame = k & 1 ? header->frame_count - 1 : 0;
        e.skin = k & 1 ? header->skin_count - 1 : 0;
        e.colormap = colormap;
        e.alpha = static_cast<uint8_t>(k == 2);
        e.view_model = k == 3;
        e.lerp_flags = static_cast<uint8_t>(k == 0 ? RENDER_LERP_RESET_POSE : 0);
        r_scene.time = 0.37 * k;
        // R_AliasBoundsVisible takes no arguments, so the entity and the eye's position relative
        // to it are put in globals before the call.
        currententity = &e;
        Vec3_Subtract(r_view_origin, e.origin, r_model_origin);
        if (R_AliasBoundsVisible())
            R_AliasDrawModel(&e, &lighting);
        k++;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    static model slot;
    // The slot is static but cleared for each input, so no field of an earlier model carries over.
    slot = model{};
    String_Copy(slot.name, "progs/fuzz.mdl", sizeof(slot.name));
    std::vector<uint8_t> file(data, data + size);  // the loader gets exactly the file's bytes
    const int mark = Hunk_GetLowMark();
    try {
        Mod_LoadAliasModel(&slot, file.data(), static_cast<int>(size));
    } catch (const Host_AbortFrame &) {
        // The error can leave the load at any point, so whatever it had put on the low hunk is
        // dropped here, before the next input.
        Hunk_FreeToLowMark(mark);
        if (slot.data.data)
            std::abort();  // a refused model is not cached
        return 0;
    }
    // After a successful load the low hunk must be back at the mark and the finished model must be
    // held through the slot's cache pointer.
    if (Hunk_GetLowMark() != mark || !slot.data.data)
        std::abort();
    auto *header = static_cast<alias_header *>(slot.data.data);
    // The cache keeps its own record directly in front of the data, and that record's size
    // includes itself, so it is subtracted to get the bytes the model may use.
    const int block_size = reinterpret_cast<cache_block *>(header)[-1].size - static_cast<int>(sizeof(cache_block));
    const unsigned sum = Walk(header, block_size);
    Draw(&slot, header);
    // Frees the block so that models do not pile up in the cache from one input to the next.
    Cache_Free(&slot.data);
    // Always 0; the expression only gives sum a use.
    return static_cast<int>(sum & 0);
}
