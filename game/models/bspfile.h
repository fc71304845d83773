// Game simulation: the map file's header, lumps and record layouts, shared by the brush loader's steps
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/parser.h"

struct model;

enum : int {
    LUMP_ENTITIES,
    LUMP_PLANES,
    LUMP_TEXTURES,
    LUMP_VERTEXES,
    LUMP_VISIBILITY,
    LUMP_NODES,
    LUMP_TEXINFO,
    LUMP_FACES,
    LUMP_LIGHTING,
    LUMP_CLIPNODES,
    LUMP_LEAFS,
    LUMP_MARKSURFACES,
    LUMP_EDGES,
    LUMP_SURFEDGES,
    LUMP_MODELS,
    LUMP_COUNT,
};

inline constexpr int BSP_HEADER_SIZE = 4 + LUMP_COUNT * 8;

// The record layouts of a map kind (record sizes in bytes).
struct bsp_kind {
    const char *name;
    int wide;          // 32-bit indices
    int float_bounds;  // leaf and node bounds as floats
    int edge, face, marksurface, leaf, node, clipnode;
};

inline constexpr bsp_kind BSP_KIND_STANDARD = {"standard", 0, 0, 4, 20, 2, 28, 24, 8};
inline constexpr bsp_kind BSP_KIND_WIDE = {"BSP2", 1, 1, 8, 28, 4, 44, 44, 12};
inline constexpr bsp_kind BSP_KIND_WIDE_SHORT = {"2PSB", 1, 0, 8, 28, 4, 32, 32, 12};
inline constexpr int BSP_LEAF_SIZE_STANDARD = 28;  // also the layout of every external leaf block

struct bsp_lump {
    int32_t offset, length;
};

// The file being loaded: the image, its size, its kind and the converted lump table.
struct bsp_file {
    const uint8_t *base;
    int size;
    const bsp_kind *kind;
    bsp_lump lumps[LUMP_COUNT];

    const uint8_t *lump(int index) const { return base + lumps[index].offset; }
    int length(int index) const { return lumps[index].length; }
};

// Little-endian fields at any alignment.
inline int32_t BSP_Int32(const uint8_t *at) {
    int32_t value;
    std::memcpy(&value, at, sizeof(value));
    return COM_FromLittle32(value);
}
inline uint32_t BSP_Uint32(const uint8_t *at) {
    return static_cast<uint32_t>(BSP_Int32(at));
}
inline int16_t BSP_Int16(const uint8_t *at) {
    int16_t value;
    std::memcpy(&value, at, sizeof(value));
    return COM_FromLittle16(value);
}
inline uint16_t BSP_Uint16(const uint8_t *at) {
    return static_cast<uint16_t>(BSP_Int16(at));
}
inline float BSP_Float(const uint8_t *at) {
    float value;
    std::memcpy(&value, at, sizeof(value));
    return COM_FromLittleFloat(value);
}

// A zeroed hunk array of count records of size bytes with room for spare more, named after the map.
void *Mod_AllocArray(int64_t count, int64_t spare, size_t size);

// Steps of Mod_LoadBrushModel that live with the BSP tree (game/models/bsptree.cpp).
void Mod_LoadVisibilityAndLeafs(const bsp_file &file);
void Mod_LoadNodes(const bsp_file &file);
void Mod_LoadEntities(const bsp_file &file);
void Mod_ProcessLeafs(const uint8_t *records, int length);
