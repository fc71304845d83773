// Game simulation: sprite models ("ULSP"), flat camera-facing images built on the map's hunk
#pragma once

#include <cstdint>

inline constexpr int SPRITE_VERSION = 1;          // 8-bit palette pixels
inline constexpr int SPRITE_VERSION_32BIT = 32;   // red, green, blue, alpha bytes, converted on load
inline constexpr int SPRITE_TYPE_COUNT = 5;       // 0 upright facing the view plane .. 4 turned by the roll
inline constexpr int SPRITE_ALPHA_THRESHOLD = 30; // 32-bit pixels with less alpha become transparent

// One image: the edges around the entity's origin; followed by width x height palette indices.
struct sprite_frame {
    int32_t width, height;
    float up, down, left, right;
};

// Followed by count sprite_frame pointers.
struct sprite_group {
    int32_t count;
    float *intervals;  // count floats
};

struct sprite_frame_entry {
    int32_t type;  // 0 single image, else a group
    void *frame;   // sprite_frame or sprite_group
};

// Followed by frame count sprite_frame_entry.
struct sprite_header {
    int32_t type;
    int32_t max_width, max_height;
    int32_t frame_count;
    float beam_length;
    int32_t version;
    int32_t unused;
    int32_t padding;
};
static_assert(sizeof(sprite_header) % alignof(sprite_frame_entry) == 0);

inline uint8_t *Mod_SpritePixels(sprite_frame *frame) { return reinterpret_cast<uint8_t *>(frame + 1); }
inline sprite_frame **Mod_SpriteGroupFrames(sprite_group *group) { return reinterpret_cast<sprite_frame **>(group + 1); }
inline sprite_frame_entry *Mod_SpriteFrames(sprite_header *header) {
    return reinterpret_cast<sprite_frame_entry *>(header + 1);
}

