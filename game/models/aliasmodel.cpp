// Game simulation: animated polygon models ("ULPO"), read into one relocatable block of the data cache
#include "game/models/aliasmodel.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/strings.h"
#include "engine/cache.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "game/models/filecursor.h"
#include "game/hooks.h"
#include "game/models/model.h"

// Turns the file image of a polygon model into one block that can be moved in memory. The parts
// are read in file order through a cursor and built as consecutive hunk blocks, linked by byte
// offsets from the header instead of pointers. At the end the whole stretch is copied into the
// data cache and the hunk is cut back to where it began. The helpers share alias_loading and the
// pose table, so one model can be loaded at a time. Numbers and offsets are taken from the file
// without swapping bytes, hence this check.
static_assert(std::endian::native == std::endian::little, "model files are read in place");

// The one load under way: the file image, the read position and the block being built.
struct alias_load {
    model *slot;
    file_cursor file;
    // The base of every offset; null until Mod_LoadAliasModel has allocated the first block.
    alias_header *header;
};
static alias_load alias_loading;

// The file image of every pose read so far, for the bounds; used only while one model loads.
static const alias_vertex *alias_pose_table[ALIAS_MAX_POSES];
// Counts the filled entries of the table and also numbers the poses, so it must return to 0 before
// each load.
static int alias_pose_counter;

// A hunk block for count parts after a head; a count that fits the file may still not fit an int.
static void *AllocParts(int64_t head, int64_t count, int64_t each) {
    // The sum is made in 64 bits, so the limit is tested on the true size before the cast narrows
    // it.
    const int64_t bytes = head + count * each;
    if (bytes > INT32_MAX - 64)
        Host_Error("Mod_LoadAliasModel: model %s is too large", alias_loading.slot->name);
    return Hunk_Alloc(static_cast<int>(bytes), loadname);
}

// Gives the distance from the header, which stays the same when the finished block is copied or
// moved. The header must already be allocated, and the part must lie after it on the hunk.
static int32_t OffsetOf(const void *part) {
    return static_cast<int32_t>(static_cast<const uint8_t *>(part) - reinterpret_cast<uint8_t *>(alias_loading.header));
}

// Copies bytes of the file into a new hunk block of the model and gives the block's offset.
static int32_t Mod_CopyToHunk(const void *bytes, int length) {
    void *copy = Hunk_Alloc(length, loadname);
    std::memcpy(copy, bytes, static_cast<size_t>(length));
    return OffsetOf(copy);
}

// An interval array of count floats; a group whose interval is not above 0 cannot be animated.
static int32_t LoadIntervals(int count, const char *fault) {
    // The callers first check that the file has room for count entries, which also keeps count * 4
    // within an int.
    auto *intervals = static_cast<float *>(Hunk_Alloc(count * 4, loadname));
    for (int i = 0; i < count; i++) {
        intervals[i] = Cursor_TakeFloat(alias_loading.file);
        if (!(intervals[i] > 0))  // NaN too
            Host_Error("%s", fault);
    }
    return OffsetOf(intervals);
}

// Reads a group in file order: the count, all the intervals, then all the images. The descriptor's
// offset leads to the group, and the group's own descriptors lead to the images.
static void Mod_LoadAliasSkinGroup(alias_skin_desc *desc, int skin_bytes) {
    const int count = Cursor_TakeInt(alias_loading.file);
    if (count < 1)
        Host_Error("Mod_LoadAliasModel: model %s has a skin group of %d skins", alias_loading.slot->name, count);
    // Each skin of the group costs 4 bytes of interval plus its image. Checking this first keeps a
    // huge count from reaching the allocations.
    Cursor_NeedRoomFor(alias_loading.file, count, 4 + int64_t{skin_bytes});

    auto *group = static_cast<alias_skin_group *>(AllocParts(sizeof(alias_skin_group), count, sizeof(alias_skin_desc)));
    desc->skin_offset = OffsetOf(group);
    group->count = count;
    group->intervals_offset = LoadIntervals(count, "Mod_LoadAliasSkinGroup: interval<=0");
    alias_skin_desc *skins = Mod_AliasSkinGroupSkins(group);
    for (int k = 0; k < count; k++)
        skins[k].skin_offset = Mod_CopyToHunk(Cursor_Take(alias_loading.file, skin_bytes), skin_bytes);
}

static void LoadSkins(int skin_count, int skin_bytes) {
    alias_header *header = alias_loading.header;
    // Every skin takes at least a 4-byte type and one image, and a group takes more, so this is a
    // lower bound that limits the count before memory is taken.
    Cursor_NeedRoomFor(alias_loading.file, skin_count, 4 + int64_t{skin_bytes});
    auto *descs = static_cast<alias_skin_desc *>(AllocParts(0, skin_count, sizeof(alias_skin_desc)));
    header->skin_desc_offset = OffsetOf(descs);
    for (int i = 0; i < skin_count; i++) {
        descs[i].type = Cursor_TakeInt(alias_loading.file);
        // Type 0 is a single image; any other value is read as a group.
        if (descs[i].type == 0)
            descs[i].skin_offset = Mod_CopyToHunk(Cursor_Take(alias_loading.file, skin_bytes), skin_bytes);
        else
            Mod_LoadAliasSkinGroup(&descs[i], skin_bytes);
    }
}

// The box corners of a pose or group: x, y, z only.
static void TakeBox(alias_vertex *box_min, alias_vertex *box_max) {
    // The box is stored as two packed vertices of 4 bytes. The fourth byte of each is skipped and
    // stored as 0.
    const uint8_t *box = Cursor_Take(alias_loading.file, 8);
    *box_min = {{box[0], box[1], box[2]}, 0};
    *box_max = {{box[4], box[5], box[6]}, 0};
}

// The vertices of one pose into their own block; the pose goes into the pose table.
static int32_t LoadPoseVertices() {
    alias_load &l = alias_loading;
    const int count = l.header->vertex_count;
    // Tested before the table is written, since a group adds many poses for one frame.
    if (alias_pose_counter >= ALIAS_MAX_POSES)
        Host_Error("Mod_LoadAliasModel: model %s has too many poses (max = %d)", l.slot->name, ALIAS_MAX_POSES);
    // Points into the file image and not at a copy. The table keeps this pointer, so the caller's
    // buffer must stay valid until the bounds have been computed.
    const auto *vertices = reinterpret_cast<const alias_vertex *>(Cursor_Take(alias_loading.file, int64_t{count} * 4));
    for (int i = 0; i < count; i++)
        if (vertices[i].normal_index >= ALIAS_NORMAL_COUNT)
            Host_Error("Mod_LoadAliasModel: model %s has a vertex normal index %d out of range", l.slot->name,
                       vertices[i].normal_index);
    alias_pose_table[alias_pose_counter++] = vertices;
    return Mod_CopyToHunk(vertices, count * 4);
}

// Reads box, name and vertices in file order. first_pose has to be taken before LoadPoseVertices,
// which advances the counter.
static void Mod_LoadAliasPose(alias_frame_desc *desc) {
    TakeBox(&desc->box_min, &desc->box_max);
    std::memcpy(desc->name, Cursor_Take(alias_loading.file, 16), 16);
    desc->pose_count = 1;
    desc->first_pose = alias_pose_counter;
    desc->pose_offset = LoadPoseVertices();
}

static void Mod_LoadAliasGroup(alias_frame_desc *desc) {
    alias_load &l = alias_loading;
    const int count = Cursor_TakeInt(alias_loading.file);
    if (count < 1)
        Host_Error("Mod_LoadAliasModel: model %s has a frame group of %d poses", l.slot->name, count);
    // A box of 8 bytes, a name of 16 and 4 bytes for each vertex: with 100 vertices a pose takes
    // 424 bytes, or 428 with its interval.
    const int64_t pose_bytes = 8 + 16 + int64_t{l.header->vertex_count} * 4;
    Cursor_NeedRoomFor(alias_loading.file, count, 4 + pose_bytes);
    // Subtracting from the limit avoids adding an unchecked count to the counter. It also bounds
    // the size of the group allocated below.
    if (count > ALIAS_MAX_POSES - alias_pose_counter)
        Host_Error("Mod_LoadAliasModel: model %s has too many poses (max = %d)", l.slot->name, ALIAS_MAX_POSES);

    desc->first_pose = alias_pose_counter;
    auto *group = static_cast<alias_frame_group *>(
        Hunk_Alloc(static_cast<int>(sizeof(alias_frame_group) + count * sizeof(alias_group_pose)), loadname));
    desc->pose_offset = OffsetOf(group);
    desc->pose_count = count;
    group->count = count;
    // Moves the cursor past the group's own box; the loop below overwrites these values.
    TakeBox(&desc->box_min, &desc->box_max);

    const int32_t intervals_offset = LoadIntervals(count, "Mod_LoadAliasGroup: interval<=0");
    group->intervals_offset = intervals_offset;
    // The first pose's interval is kept in the description for the whole group.
    desc->interval = *Mod_AliasAt<float>(l.header, intervals_offset);

    alias_group_pose *poses = Mod_AliasFrameGroupPoses(group);
    for (int k = 0; k < count; k++) {
        TakeBox(&desc->box_min, &desc->box_max);  // the description ends with the last pose's box and name
        std::memcpy(desc->name, Cursor_Take(alias_loading.file, 16), 16);
        poses[k].pose_offset = LoadPoseVertices();
    }
}

// Finds the model's box over the vertices of every pose. The start values are reversed extremes,
// so the first vertex replaces them; CheckCounts guarantees at least one vertex and one frame.
static void Mod_ComputeAliasBounds() {
    model *slot = alias_loading.slot;
    const alias_header *header = alias_loading.header;
    for (int axis = 0; axis < 3; axis++) {
        slot->mins[axis] = slot->rotation_mins[axis] = slot->yaw_mins[axis] = 999999;
        slot->maxs[axis] = slot->rotation_maxs[axis] = slot->yaw_maxs[axis] = -999999;
    }
    for (int p = 0; p < alias_pose_counter; p++) {
        for (int i = 0; i < header->vertex_count; i++) {
            for (int axis = 0; axis < 3; axis++) {
                // Unpacks a byte coordinate: 200 with a scale of 0.5 and an origin of -40 gives
                // 60.
                const float v = alias_pose_table[p][i].v[axis] * header->scale[axis] + header->scale_origin[axis];
                if (v < slot->mins[axis])
                    slot->mins[axis] = v;
                if (v > slot->maxs[axis])
                    slot->maxs[axis] = v;
            }
        }
    }
}

// The header's counts, in the order in which their faults are reported.
static void CheckCounts(const alias_file_header &in) {
    const char *name = alias_loading.slot->name;
    if (in.skin_height > ALIAS_MAX_SKIN_HEIGHT)
        Host_Error("Mod_LoadAliasModel: model %s has a skin taller than %d", name, ALIAS_MAX_SKIN_HEIGHT);
    if (in.vertex_count < 1)
        Host_Error("Mod_LoadAliasModel: model %s has no vertices", name);
    if (in.vertex_count > ALIAS_MAX_VERTICES)
        Host_Error("Mod_LoadAliasModel: model %s has too many vertices (%d, max = %d)", name, in.vertex_count,
                   ALIAS_MAX_VERTICES);
    // Called once the vertex count is known to be in range, but before the remaining checks, so
    // the hook may hear of a model that is refused afterwards.
    game_hooks.alias_vertices(in.vertex_count);
    if (in.triangle_count < 1)
        Host_Error("Mod_LoadAliasModel: model %s has no triangles", name);
    if (in.triangle_count > ALIAS_MAX_TRIANGLES)
        Host_Error("model %s has too many triangles (%d > %d)", name, in.triangle_count, ALIAS_MAX_TRIANGLES);
    if (in.frame_count < 1)
        Host_Error("Mod_LoadAliasModel: Invalid # of frames: %d", in.frame_count);
    // Every frame holds at least one pose, and the frame descriptions are allocated up front.
    if (in.frame_count > ALIAS_MAX_POSES)
        Host_Error("Mod_LoadAliasModel: model %s has too many poses (max = %d)", name, ALIAS_MAX_POSES);
}

// Fills the slot from the file image in a fixed order: header, skins, texture coordinates,
// triangles, frames. The cursor only moves forward through these calls, so the order of the
// sections cannot be changed.
void Mod_LoadAliasModel(model *slot, void *buffer, int length) {
    alias_load &l = alias_loading;
    l = {slot, {static_cast<const uint8_t *>(buffer), length, 0, "Mod_LoadAliasModel", "model", slot->name}, nullptr};
    alias_pose_counter = 0;
    // Everything allocated after this mark belongs to the model and is later measured, copied and
    // released as one stretch.
    const int start_mark = Hunk_GetLowMark();

    alias_file_header in;
    std::memcpy(&in, Cursor_Take(alias_loading.file, sizeof(in)), sizeof(in));
    if (in.version != ALIAS_VERSION)
        Host_Error("Mod_LoadAliasModel: %s has wrong version number (%d should be %d)", slot->name, in.version,
                   ALIAS_VERSION);
    CheckCounts(in);

    // CheckCounts has already limited all three counts, so they can be used to size this block. It
    // holds the header, the frame descriptions, a copy of the file header, the texture coordinates
    // and the triangles, in that order.
    const int header_bytes = static_cast<int>(sizeof(alias_header) + in.frame_count * sizeof(alias_frame_desc) +
                                              sizeof(alias_file_header) + in.vertex_count * sizeof(alias_texcoord) +
                                              in.triangle_count * sizeof(alias_triangle));
    alias_header *header = l.header = static_cast<alias_header *>(Hunk_Alloc(header_bytes, loadname));
    // The pointers below divide the block, each part beginning where the one before it ends, and
    // must match the sum above.
    auto *copy = reinterpret_cast<alias_file_header *>(Mod_AliasFrames(header) + in.frame_count);
    auto *texcoords = reinterpret_cast<alias_texcoord *>(copy + 1);
    auto *triangles = reinterpret_cast<alias_triangle *>(texcoords + in.vertex_count);

    slot->flags = in.flags;
    *copy = in;
    // The copy does not keep these three fields; the slot receives the sync type from the original
    // header.
    std::memset(copy->magic, 0, sizeof(copy->magic));
    copy->version = 0;
    copy->sync_type = 0;
    header->radius = in.radius;
    header->skin_count = in.skin_count;
    header->skin_width = in.skin_width;
    header->skin_height = in.skin_height;
    header->vertex_count = in.vertex_count;
    header->triangle_count = in.triangle_count;
    header->frame_count = in.frame_count;
    // Divides the stored size by 11, so 22 becomes 2, and writes the result to both headers.
    header->size = copy->size = static_cast<float>(in.size * (1.0 / 11.0));
    slot->sync_type = in.sync_type;
    slot->frame_count = in.frame_count;
    for (int axis = 0; axis < 3; axis++) {
        header->scale[axis] = in.scale[axis];
        header->scale_origin[axis] = in.scale_origin[axis];
        header->eye[axis] = in.eye[axis];
    }

    if (in.skin_width % 4 != 0)
        Host_Error("Mod_LoadAliasModel: skinwidth not multiple of 4");
    header->model_offset = OffsetOf(copy);
    // Still needed after the test above, because widths of 0 and -4 are multiples of 4 too.
    if (in.skin_width < 1 || in.skin_height < 1)
        Host_Error("Mod_LoadAliasModel: model %s has a bad skin size (%d x %d)", slot->name, in.skin_width,
                   in.skin_height);
    if (in.skin_count < 1)
        Host_Error("Mod_LoadAliasModel: Invalid # of skins: %d", in.skin_count);
    // The product is formed in 64 bits and compared with the file length before it is narrowed to
    // an int for LoadSkins.
    const int64_t skin_bytes = int64_t{in.skin_width} * in.skin_height;
    if (skin_bytes > length)
        Cursor_Truncated(alias_loading.file);
    LoadSkins(in.skin_count, static_cast<int>(skin_bytes));

    header->texcoord_offset = OffsetOf(texcoords);
    for (int i = 0; i < in.vertex_count; i++) {
        texcoords[i].on_seam = Cursor_TakeInt(alias_loading.file);
        // Declarations in one statement are initialised from left to right, so s is read before t,
        // as they stand in the file.
        const int32_t s = Cursor_TakeInt(alias_loading.file), t = Cursor_TakeInt(alias_loading.file);
        if (s < 0 || s >= in.skin_width || t < 0 || t >= in.skin_height)
            Host_Error("Mod_LoadAliasModel: model %s has a texture coordinate (%d, %d) outside its skin", slot->name,
                       s, t);
        // Stored as fixed point with 16 fraction bits: 5 becomes 327680.
        texcoords[i].s = s << 16;
        texcoords[i].t = t << 16;
    }

    header->triangle_offset = OffsetOf(triangles);
    for (int i = 0; i < in.triangle_count; i++) {
        triangles[i].faces_front = Cursor_TakeInt(alias_loading.file);
        for (int32_t &vertex : triangles[i].vertex) {
            vertex = Cursor_TakeInt(alias_loading.file);
            // Refused here, so a stored index is known to fall inside the vertex array.
            if (vertex < 0 || vertex >= in.vertex_count)
                Host_Error("Mod_LoadAliasModel: model %s has a triangle with vertex index %d out of range", slot->name, vertex);
        }
    }

    alias_frame_desc *frames = Mod_AliasFrames(header);
    for (int i = 0; i < in.frame_count; i++) {
        frames[i].type = Cursor_TakeInt(alias_loading.file);
        // Type 0 is a single pose; any other value is read as a group with its own count and
        // intervals.
        if (frames[i].type == 0)
            Mod_LoadAliasPose(&frames[i]);
        else
            Mod_LoadAliasGroup(&frames[i]);
    }
    // Known once every frame is read, and larger than frame_count when a group holds several
    // poses.
    header->pose_count = alias_pose_counter;

    slot->type = MODEL_ALIAS;
    Mod_ApplyListFlags(slot);
    // Must run while the file image and the hunk header are still there, as it reads the poses
    // from one and the scale from the other.
    Mod_ComputeAliasBounds();

    // Everything after the first block's hunk header, which the cached copy does not keep.
    const int size = Hunk_GetLowMark() - start_mark - static_cast<int>(sizeof(hunk_header));
    void *cached = Cache_Alloc(&slot->data, size, loadname);
    // A plain copy is enough, because the links between the parts are offsets from the header,
    // which is the first byte copied. Without a cache block the copy is skipped.
    if (cached)
        std::memcpy(cached, header, static_cast<size_t>(size));
    // The hunk served as building space and is given back whether or not the copy was made.
    Hunk_FreeToLowMark(start_mark);
}
