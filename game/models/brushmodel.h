// Game simulation: brush models (maps and their submodels) as loaded from the four map versions
#pragma once

#include <cstdint>

#include "engine/mathlib.h"

struct model;

// Contents codes of leafs and clip hulls; -9 to -14 are water currents.
inline constexpr int CONTENT_EMPTY = -1;
inline constexpr int CONTENT_SOLID = -2;
inline constexpr int CONTENT_WATER = -3;
inline constexpr int CONTENT_SLIME = -4;
inline constexpr int CONTENT_LAVA = -5;
inline constexpr int CONTENT_SKY = -6;
inline constexpr int CONTENT_CURRENT_0 = -9;
inline constexpr int CONTENT_CURRENT_DOWN = -14;

// Map-surface flag bits.
inline constexpr int SURFACE_PLANE_BACK = 0x2;
inline constexpr int SURFACE_SKY = 0x4;
inline constexpr int SURFACE_TURBULENT = 0x10;
inline constexpr int SURFACE_TILED = 0x20;
inline constexpr int SURFACE_UNDERWATER = 0x80;
inline constexpr int SURFACE_FENCE = 0x200;
inline constexpr int SURFACE_LAVA = 0x400;
inline constexpr int SURFACE_SLIME = 0x800;
inline constexpr int SURFACE_TELEPORT = 0x1000;
inline constexpr int SURFACE_WATER = 0x2000;

inline constexpr int TEXINFO_SPECIAL = 1;  // no light map, extents unlimited

inline constexpr int MAX_MAP_LEAFS = 65535;
inline constexpr int MAX_VIS_ROW = 8192;  // bytes of one decoded visibility row for MAX_MAP_LEAFS

// The first words of the four map versions.
inline constexpr int BSP_VERSION_29 = 29;
inline constexpr int BSP_VERSION_30 = 30;
inline constexpr int BSP_VERSION_2 = ('B' << 0) | ('S' << 8) | ('P' << 16) | ('2' << 24);
inline constexpr int BSP_VERSION_2PSB = ('2' << 0) | ('P' << 8) | ('S' << 16) | ('B' << 24);

struct bsp_vertex {
    float position[3];
};

struct bsp_edge {
    uint32_t v[2];
    uint32_t cached_edge_offset;  // the renderer's; 0 after loading
};

// A texture with its four mip levels after the record; offsets count from the record's start.
struct bsp_texture {
    char name[17];  // all 16 characters of the file's name field, and an end
    uint32_t width, height;
    int anim_total;  // animation ticks of the whole chain; 0 for a still texture
    int anim_min, anim_max;
    bsp_texture *anim_next;
    bsp_texture *alternate_anims;
    uint32_t offsets[4];
};

struct bsp_texinfo {
    float vecs[2][4];  // s and t axes with their offsets
    float mip_adjust;
    bsp_texture *texture;
    int flags;  // TEXINFO_SPECIAL
};

// One surface of the map per face.
struct bsp_surface {
    float mins[3], maxs[3];  // bounding box of the face's vertices
    bsp_plane *plane;
    int flags;  // SURFACE_ bits
    int first_edge;  // into the surface edges
    int edge_count;
    int16_t texture_mins[2];
    int16_t extents[2];
    int light_width, light_height;  // light-map size in samples
    bsp_texinfo *texinfo;
    uint8_t styles[4];
    uint8_t *samples;  // into the light data, or null
    // The renderer's: cached images per mip level, dynamic lights of a frame, the stain place.
    struct surfcache_block *cache[4];
    int dlight_frame;
    uint32_t dlight_bits[4];
    int stained, stain_page, stain_x, stain_y;  // stain_page -1: none
};

// What nodes and leafs share: contents tell them apart (0 for a node, negative for a leaf).
struct bsp_node;
struct bsp_tree_part {
    int contents;
    int visframe;  // the renderer's
    float mins[3], maxs[3];
    bsp_node *parent;
};

struct bsp_node : bsp_tree_part {
    bsp_plane *plane;
    bsp_tree_part *children[2];
    uint32_t first_surface, surface_count;
};

struct bsp_leaf : bsp_tree_part {
    uint8_t *compressed_vis;  // into the visibility data, or null
    void *efrags;             // the renderer's entity fragments
    bsp_surface **first_marksurface;
    int marksurface_count;
    int key;  // the renderer's
    uint8_t ambient_level[4];
};

struct bsp_clipnode {
    int32_t plane_number;
    int32_t children[2];  // >= 0 a clip node, < 0 a contents code
};

struct clip_hull {
    bsp_clipnode *clipnodes;
    bsp_plane *planes;
    int first_clipnode;
    int last_clipnode;
    float clip_mins[3];
    float clip_maxs[3];
    int available;
};

struct bsp_submodel {
    float mins[3], maxs[3];  // widened by 1 on every axis
    float origin[3];
    int32_t headnode[4];  // hull 0 into the nodes, hulls 1-3 into the clip nodes
    int32_t visleafs;
    int32_t first_face, face_count;
};

// The per-map record; the server clears it when it spawns a map and the client when it enters one.
struct level_info {
    char map_name[64];
    int has_sky, has_lava, has_slime, has_teleport, has_water;  // set by the loader, never cleared
};
extern level_info level;

// Fills the slot from the map file of size bytes; every fault is a Host_Error.
void Mod_LoadBrushModel(model *mod, void *buffer, int size);
int Mod_NamePrefixMatches(const char *text, const char *prefix);
float Mod_BoundsRadius(const float *mins, const float *maxs);

// Fills the all-visible row (model start-up).
void Mod_InitVisibility();
// The leaf that holds the point.
bsp_leaf *Mod_PointInLeaf(const float *point, model *mod);
// The decoded visibility row of the leaf ((leaf count + 7) / 8 bytes), valid until the next call.
uint8_t *Mod_GetLeafPVS(bsp_leaf *leaf, model *mod);
uint8_t *Mod_ExpandVisRow(const uint8_t *row, model *mod);
