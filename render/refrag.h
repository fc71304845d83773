// Software renderer: entity fragments, the links of static entities into the world's leafs
#pragma once

struct bsp_leaf;
struct render_entity;

inline constexpr int R_MAX_EFRAGS = 4096;
inline constexpr int R_MAX_LEAF_ENTITIES = 4096;

struct efrag_usage {
    int in_use, peak;
    double last_full_line;  // real time of the last "Too many efrags!"
    int full_line_printed;
};
extern efrag_usage r_efrag_usage;

// Static entities whose leafs are visible this frame, each once.
extern render_entity *r_leaf_entities[R_MAX_LEAF_ENTITIES];
extern int r_leaf_entity_count;

// The new-map reset: every link free, every leaf's list empty.
void R_ClearEfrags();
// Links a copy of a static entity into the leafs its box touches; the handle is what
// R_ReleaseEfrags takes (null when nothing was linked).
void *R_PlaceEfrags(const render_entity &entity, int signon);
void R_ReleaseEfrags(void *handle);
void R_ReportEfragUsage(int signon);
void R_AddLeafEntities(bsp_leaf *leaf);
void R_StartLeafEntities();  // each view starts with none
