// Software renderer: entity fragments, the links of static entities into the world's leafs
#include "render/refrag.h"

#include "core/window.h"
#include "core/vecmath.h"
#include "engine/console.h"
#include "engine/mathlib.h"
#include "engine/sys.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/rmain.h"

// Links static entities into the leafs of the world's BSP tree that their boxes touch, so that a
// visible leaf can hand them over for drawing. Each link in use sits on two lists: its leaf's,
// read while drawing, and its entity's chain, read on release. Links and entity copies come from
// fixed pools with free lists, which R_ClearEfrags must build once r_scene.world is set and before
// anything is placed. For a view, R_StartLeafEntities empties the result list and
// R_AddLeafEntities fills it leaf by leaf.
struct placed_static;
// While a link is unused, entity_next threads the free list instead of an entity's chain.
struct efrag_link {
    bsp_leaf *leaf;
    efrag_link *leaf_next;
    placed_static *entity;
    efrag_link *entity_next;
};

// The renderer's copy of a static entity: the client's records are not the renderer's to keep.
struct placed_static {
    render_entity drawn;
    efrag_link *chain;
    // The r_frame_serial at which the entity last entered r_leaf_entities; it keeps one that spans
    // several leafs from being listed twice.
    int visible_frame;
    placed_static *next_free;
};

efrag_usage r_efrag_usage;
render_entity *r_leaf_entities[R_MAX_LEAF_ENTITIES];
int r_leaf_entity_count;

static efrag_link links[R_MAX_EFRAGS];
static efrag_link *free_links;
static placed_static statics[R_MAX_EFRAGS];  // each placed entity holds at least one link
static placed_static *free_statics;
static model *efrag_world;

// What the running SplitEntity works on, kept out of its recursion. chain_end is the address of
// the pointer to fill next: placed->chain at first, then entity_next of the last link.
static struct {
    float mins[3], maxs[3];
    placed_static *entity;
    efrag_link **chain_end;
} descent;

void R_ClearEfrags() {
    free_links = nullptr;
    // Runs backwards so that the lowest index ends at the head of the list and is handed out
    // first.
    for (int i = R_MAX_EFRAGS - 1; i >= 0; i--) {
        links[i] = {};
        links[i].entity_next = free_links;
        free_links = &links[i];
    }
    free_statics = nullptr;
    for (int i = R_MAX_EFRAGS - 1; i >= 0; i--) {
        statics[i] = {};
        statics[i].next_free = free_statics;
        free_statics = &statics[i];
    }
    efrag_world = r_scene.world;
    // The leaf lists may still point at links that were just freed, so they are emptied too.
    if (efrag_world && efrag_world->leafs)
        for (int i = 0; i < efrag_world->file_leaf_count; i++)
            efrag_world->leafs[i].efrags = nullptr;
    const double last = r_efrag_usage.last_full_line;
    const int printed = r_efrag_usage.full_line_printed;
    r_efrag_usage = {};
    r_efrag_usage.last_full_line = last;  // the line's rate limit runs across levels
    r_efrag_usage.full_line_printed = printed;
    r_leaf_entity_count = 0;
}

static void SplitEntity(bsp_tree_part *part) {
    while (part) {
        // Solid contents are negative as well, so this test has to come before the leaf test;
        // solid leafs take no link.
        if (part->contents == CONTENT_SOLID)
            return;
        if (part->contents < 0) {
            auto *leaf = static_cast<bsp_leaf *>(part);
            efrag_link *link = free_links;
            if (!link) {
                const double now = Time_Seconds();
                if (!r_efrag_usage.full_line_printed || now - r_efrag_usage.last_full_line > 3) {
                    Con_WriteLine("Too many efrags!");
                    r_efrag_usage.full_line_printed = 1;
                    r_efrag_usage.last_full_line = now;
                }
                // Links made before the pool ran out stay, so the entity is still listed from
                // those leafs.
                return;
            }
            free_links = link->entity_next;
            link->entity = descent.entity;
            link->entity_next = nullptr;
            *descent.chain_end = link;
            descent.chain_end = &link->entity_next;
            link->leaf = leaf;
            link->leaf_next = static_cast<efrag_link *>(leaf->efrags);
            leaf->efrags = link;
            return;
        }
        auto *node = static_cast<bsp_node *>(part);
        const int sides = BoxOnPlaneSide(descent.mins, descent.maxs, node->plane);
        // A box across the plane goes down both sides: the front by recursion, the back by the
        // loop.
        if (sides & 1 && sides & 2) {
            SplitEntity(node->children[0]);
            part = node->children[1];
        } else {
            part = node->children[sides & 1 ? 0 : 1];
        }
    }
}

void *R_PlaceEfrags(const render_entity &entity, int signon) {
    model *world = efrag_world;
    if (!entity.brush || !world || !world->nodes || !free_statics)
        return nullptr;
    placed_static *placed = free_statics;
    free_statics = placed->next_free;
    placed->drawn = entity;
    placed->chain = nullptr;
    placed->visible_frame = 0;
    Vec3_Add(entity.origin, entity.brush->mins, descent.mins);
    Vec3_Add(entity.origin, entity.brush->maxs, descent.maxs);
    descent.entity = placed;
    descent.chain_end = &placed->chain;
    SplitEntity(world->nodes);
    R_ReportEfragUsage(signon);
    // No link was made, as when the box meets only solid leafs: the copy returns to the pool at
    // once.
    if (!placed->chain) {
        placed->next_free = free_statics;
        free_statics = placed;
        return nullptr;
    }
    return placed;
}

void R_ReleaseEfrags(void *handle) {
    auto *placed = static_cast<placed_static *>(handle);
    if (!placed)
        return;
    for (efrag_link *link = placed->chain; link;) {
        // Read first, because entity_next is overwritten when the link joins the free list.
        efrag_link *next = link->entity_next;
        // Leaf lists are singly linked, so the pointer that leads to this link is searched for
        // from the head.
        for (auto **at = reinterpret_cast<efrag_link **>(&link->leaf->efrags); *at; at = &(*at)->leaf_next)
            if (*at == link) {
                *at = link->leaf_next;
                break;
            }
        link->entity_next = free_links;
        free_links = link;
        link = next;
    }
    placed->chain = nullptr;
    placed->next_free = free_statics;
    free_statics = placed;
}

void R_ReportEfragUsage(int signon) {
    if (signon < 2)
        return;
    int free_count = 0;
    for (const efrag_link *link = free_links; link; link = link->entity_next)
        free_count++;
    const int in_use = R_MAX_EFRAGS - free_count;
    if (in_use > 2048 && r_efrag_usage.peak <= 600)
        Con_WriteVerboseWarning("%d efrags exceeds Corvane limit of %d.", in_use, 2048);
    // The peak is raised only further down, so this warning comes once until R_ClearEfrags resets
    // the peak.
    if (in_use > 600 && r_efrag_usage.peak <= 600)
        Con_WriteVerboseWarning("%d efrags exceeds standard limit of %d.", in_use, 600);
    r_efrag_usage.in_use = in_use;
    if (in_use > r_efrag_usage.peak)
        r_efrag_usage.peak = in_use;
}

void R_StartLeafEntities() {
    r_leaf_entity_count = 0;
}

void R_AddLeafEntities(bsp_leaf *leaf) {
    if (r_scene.world != efrag_world)
        return;  // links of another map's leafs
    for (const efrag_link *link = static_cast<const efrag_link *>(leaf->efrags); link; link = link->leaf_next) {
        placed_static *placed = link->entity;
        // An entity skipped because the list is full is not marked as seen.
        if (placed->visible_frame == r_frame_serial || r_leaf_entity_count >= R_MAX_LEAF_ENTITIES)
            continue;
        placed->visible_frame = r_frame_serial;
        r_leaf_entities[r_leaf_entity_count++] = &placed->drawn;
    }
}
