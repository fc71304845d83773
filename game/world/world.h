// Game simulation: the world's area tree of entity links, the leafs entities touch, and trigger touches
#pragma once

#include <cstdint>

#include "game/models/brushmodel.h"
#include "game/vm/progs.h"

// Solid types of the solid field (compared with its float value, so plain integers).
inline constexpr int SOLID_NONE = 0;
inline constexpr int SOLID_TRIGGER = 1;
inline constexpr int SOLID_BOX = 2;
inline constexpr int SOLID_SLIDE_BOX = 3;
inline constexpr int SOLID_BSP = 4;
inline constexpr int SOLID_SOFT_BOX = 5;

inline constexpr int AREA_DEPTH = 4;
inline constexpr int AREA_NODES = 32;  // 31 used: 16 leaf nodes

// A node of the area tree: entities whose box straddles its split, or that lie in its leaf.
struct area_node {
    int axis;        // 0 x, 1 y; -1 in a leaf node
    float distance;  // the split coordinate
    area_node *children[2];  // 0 above the split, 1 below
    area_link trigger_list;
    area_link solid_list;
};

extern area_node sv_areanodes[AREA_NODES];
extern int sv_numareanodes;

// The list primitives; a list head linked to itself is empty.
void Link_Clear(area_link *link);
void Link_Remove(area_link *link);
void Link_InsertBefore(area_link *link, area_link *before);
void Link_InsertAfter(area_link *link, area_link *after);
// The entity whose engine part holds the link.
inline edict *Link_Entity(area_link *link) {
    return reinterpret_cast<edict *>(reinterpret_cast<uint8_t *>(link) - offsetof(edict, area));
}

// Builds the box hull and an empty area tree over sv.worldmodel's bounds (at every spawn).
void SV_ResetWorldLinks();
area_node *SV_BuildAreaNode(int depth, const float *mins, const float *maxs);

void SV_AreaUnlinkEdict(edict *entity);
// Places the entity's absolute box, touched leafs and area link after it moved or changed size
// or solid type; with touch_triggers set it also runs the touch functions of the triggers it
// now overlaps.
void SV_AreaLinkEdict(edict *entity, int touch_triggers);
void SV_CollectEntityLeafs(edict *entity, bsp_tree_part *node);
void SV_TouchLinks(edict *entity, area_node *node);
