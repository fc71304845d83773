// Game simulation: animated polygon models ("ULPO"), read into one relocatable block of the data cache
#pragma once

#include <cstdint>

inline constexpr int ALIAS_VERSION = 6;
inline constexpr int ALIAS_MAX_SKIN_HEIGHT = 480;
inline constexpr int ALIAS_MAX_VERTICES = 3984;
inline constexpr int ALIAS_MAX_TRIANGLES = 4096;
inline constexpr int ALIAS_MAX_POSES = 256;    // single frames and the poses of all groups together
inline constexpr int ALIAS_NORMAL_COUNT = 162; // entries of the renderer's table of vertex normals

// One vertex of a pose, also the corners of the boxes: x, y, z as unsigned bytes and a normal.
struct alias_vertex {
    uint8_t v[3];
    uint8_t normal_index;
};
static_assert(sizeof(alias_vertex) == 4);

// The file's header, also kept as the block's model copy (magic, version and sync type left 0).
struct alias_file_header {
    char magic[4];
    int32_t version;
    float scale[3];
    float scale_origin[3];
    float radius;
    float eye[3];
    int32_t skin_count, skin_width, skin_height;
    int32_t vertex_count, triangle_count, frame_count;
    int32_t sync_type;
    int32_t flags;
    float size;
};
static_assert(sizeof(alias_file_header) == 84);

// Texture coordinate in the block: s and t in 16.16 fixed point.
struct alias_texcoord {
    int32_t on_seam;
    int32_t s, t;
};

struct alias_triangle {
    int32_t faces_front;
    int32_t vertex[3];
};

// Every offset below counts bytes from the start of the alias_header, so the block can move.
struct alias_frame_desc {
    int32_t type;        // 0 single pose, else a group
    int32_t first_pose;  // poses counted over the whole model, in file order
    int32_t pose_count;
    float interval;      // a group's first interval
    alias_vertex box_min, box_max;  // normal bytes left 0
    int32_t pose_offset;  // the pose, or the alias_frame_group
    char name[16];
};
static_assert(sizeof(alias_frame_desc) == 44);

struct alias_skin_desc {
    int32_t type;       // 0 single skin, else a group
    void *cache_slot;   // the renderer's, left null
    int32_t skin_offset;  // the pixel block, or the alias_skin_group
};
static_assert(sizeof(alias_skin_desc) == 24);

// Followed by count alias_skin_desc whose skin offsets name pixel blocks.
struct alias_skin_group {
    int32_t count;
    int32_t intervals_offset;  // count floats
};
static_assert(sizeof(alias_skin_group) == 8);

struct alias_group_pose {
    alias_vertex box_min, box_max;  // left 0
    int32_t pose_offset;  // vertex count alias_vertex
};

// Followed by count alias_group_pose.
struct alias_frame_group {
    int32_t count;
    int32_t intervals_offset;  // count floats
};

// The start of the block; followed by frame count alias_frame_desc.
struct alias_header {
    int32_t unused_ident, unused_version;
    float scale[3];
    float scale_origin[3];
    float radius;
    float eye[3];
    int32_t skin_count, skin_width, skin_height;
    int32_t vertex_count, triangle_count, frame_count;
    int32_t unused_sync_type, unused_flags;
    float size;  // the file's size x 1/11
    int32_t pose_count;
    int32_t model_offset;  // the alias_file_header copy
    int32_t texcoord_offset;
    int32_t skin_desc_offset;
    int32_t triangle_offset;
};
static_assert(sizeof(alias_header) == 104);

// Reaching the parts of a block.
template <typename T>
inline T *Mod_AliasAt(alias_header *header, int32_t offset) {
    return reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(header) + offset);
}
inline alias_frame_desc *Mod_AliasFrames(alias_header *header) {
    return reinterpret_cast<alias_frame_desc *>(header + 1);
}
inline alias_skin_desc *Mod_AliasSkinGroupSkins(alias_skin_group *group) {
    return reinterpret_cast<alias_skin_desc *>(group + 1);
}
inline alias_group_pose *Mod_AliasFrameGroupPoses(alias_frame_group *group) {
    return reinterpret_cast<alias_group_pose *>(group + 1);
}

