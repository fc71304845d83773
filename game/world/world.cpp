// Game simulation: the world's area tree of entity links, the leafs entities touch, and trigger touches
#include "game/world/world.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/vecmath.h"
#include "engine/console.h"
#include "engine/mathlib.h"
#include "game/vm/edict.h"
#include "game/vm/interpreter.h"
#include "game/models/model.h"
#include "game/server/server.h"
#include "game/world/trace.h"

area_node sv_areanodes[AREA_NODES];
int sv_numareanodes;

// ---------------------------------------------------------------------------------------------
// List primitives

void Link_Clear(area_link *link) {
    link->prev = link->next = link;
}

void Link_Remove(area_link *link) {
    link->next->prev = link->prev;
    link->prev->next = link->next;
    link->prev = link->next = nullptr;
}

void Link_InsertBefore(area_link *link, area_link *before) {
    link->next = before;
    link->prev = before->prev;
    link->prev->next = link;
    link->next->prev = link;
}

void Link_InsertAfter(area_link *link, area_link *after) {
    link->next = after->next;
    link->prev = after;
    link->prev->next = link;
    link->next->prev = link;
}

// ---------------------------------------------------------------------------------------------
// The area tree

area_node *SV_BuildAreaNode(int depth, const float *mins, const float *maxs) {
    area_node *node = &sv_areanodes[sv_numareanodes++];
    Link_Clear(&node->trigger_list);
    Link_Clear(&node->solid_list);
    if (depth == AREA_DEPTH) {
        node->axis = -1;
        node->children[0] = node->children[1] = nullptr;
        return node;
    }
    node->axis = maxs[0] - mins[0] > maxs[1] - mins[1] ? 0 : 1;
    node->distance = 0.5f * (maxs[node->axis] + mins[node->axis]);

    float above_mins[3], below_maxs[3];
    Vec3_Copy(mins, above_mins);
    Vec3_Copy(maxs, below_maxs);
    above_mins[node->axis] = below_maxs[node->axis] = node->distance;
    node->children[0] = SV_BuildAreaNode(depth + 1, above_mins, maxs);
    node->children[1] = SV_BuildAreaNode(depth + 1, mins, below_maxs);
    return node;
}

void SV_ResetWorldLinks() {
    SV_SetupBoxHull();
    std::memset(sv_areanodes, 0, sizeof(sv_areanodes));
    sv_numareanodes = 0;
    SV_BuildAreaNode(0, sv.worldmodel->mins, sv.worldmodel->maxs);
}

// ---------------------------------------------------------------------------------------------
// Links

void SV_AreaUnlinkEdict(edict *entity) {
    if (!entity->area.prev)
        return;
    Link_Remove(&entity->area);
}

// The world leafs under node that the entity's absolute box reaches. The tree may be as deep
// as the map's node count, so the walk keeps its own stack.
void SV_CollectEntityLeafs(edict *entity, bsp_tree_part *node) {
    static std::vector<bsp_tree_part *> pending;
    const edict_fields *v = ED_Fields(entity);
    pending.clear();
    pending.push_back(node);
    while (!pending.empty()) {
        bsp_tree_part *part = pending.back();
        pending.pop_back();
        if (part->contents < 0) {
            if (part->contents == CONTENT_SOLID)
                continue;
            if (entity->num_leafs == EDICT_MAX_LEAFS) {
                entity->num_leafs = EDICT_MAX_LEAFS + 1;  // more than fit
                return;
            }
            const bsp_leaf *leaf = static_cast<bsp_leaf *>(part);
            entity->leafnums[entity->num_leafs++] = static_cast<int32_t>(leaf - sv.worldmodel->leafs) - 1;
            continue;
        }
        const bsp_node *split = static_cast<bsp_node *>(part);
        const bsp_plane *plane = split->plane;
        int sides;
        if (plane->type < 3) {
            if (plane->distance <= v->absmin[plane->type])
                sides = 1;
            else if (plane->distance >= v->absmax[plane->type])
                sides = 2;
            else
                sides = 3;
        } else {
            sides = BoxOnPlaneSide(v->absmin, v->absmax, plane);
        }
        // Child 1 goes on the stack first, so that child 0 is walked first.
        if (sides & 2)
            pending.push_back(split->children[1]);
        if (sides & 1)
            pending.push_back(split->children[0]);
    }
}

static bool AnyNonZero(const float *v) {
    return v[0] != 0 || v[1] != 0 || v[2] != 0;
}

void SV_AreaLinkEdict(edict *entity, int touch_triggers) {
    if (entity->area.prev)
        SV_AreaUnlinkEdict(entity);
    if (entity == sv.edicts || entity->free)
        return;

    edict_fields *v = ED_Fields(entity);
    if (sv.protocol == PROTOCOL_ROTATING && v->solid == SOLID_BSP && AnyNonZero(v->angles)) {
        // Any rotation of the box stays within the sphere around the origin.
        const float r = std::fmax(Vec3_Length(v->mins), Vec3_Length(v->maxs));
        for (int i = 0; i < 3; i++) {
            v->absmin[i] = v->origin[i] - r;
            v->absmax[i] = v->origin[i] + r;
        }
    } else {
        Vec3_Add(v->origin, v->mins, v->absmin);
        Vec3_Add(v->origin, v->maxs, v->absmax);
    }

    if (SV_FieldInt(v->flags) & FL_ITEM) {
        // Items are picked up from a little further away, but not from above or below.
        for (int i = 0; i < 2; i++) {
            v->absmin[i] -= 15;
            v->absmax[i] += 15;
        }
    } else {
        // Boxes that only touch still overlap.
        for (int i = 0; i < 3; i++) {
            v->absmin[i] -= 1;
            v->absmax[i] += 1;
        }
    }

    entity->num_leafs = 0;
    if (v->modelindex != 0 && sv.worldmodel->node_count > 0)
        SV_CollectEntityLeafs(entity, sv.worldmodel->nodes);

    if (v->solid == SOLID_NONE)
        return;

    area_node *node = sv_areanodes;
    while (node->axis != -1) {
        if (v->absmin[node->axis] > node->distance)
            node = node->children[0];
        else if (v->absmax[node->axis] < node->distance)
            node = node->children[1];
        else
            break;
    }
    Link_InsertBefore(&entity->area, v->solid == SOLID_TRIGGER ? &node->trigger_list : &node->solid_list);

    if (touch_triggers)
        SV_TouchLinks(entity, sv_areanodes);
}

// ---------------------------------------------------------------------------------------------
// Touches

// Triggers that the running walks will touch. A touch function may move entities, which
// changes the lists, and may start a walk of its own, which finds its triggers above the
// outer walk's; so each walk first finds its triggers and then touches them.
static std::vector<edict *> touch_found;

static bool BoxesOverlap(const edict_fields *a, const edict_fields *b) {
    for (int i = 0; i < 3; i++)
        if (a->absmin[i] > b->absmax[i] || a->absmax[i] < b->absmin[i])
            return false;
    return true;
}

static bool WouldTouch(edict *entity, edict *trigger) {
    const edict_fields *tv = ED_Fields(trigger);
    return trigger != entity && tv->touch && tv->solid == SOLID_TRIGGER && BoxesOverlap(ED_Fields(entity), tv);
}

static void FindTriggers(edict *entity, area_node *node) {
    for (area_link *link = node->trigger_list.next; link != &node->trigger_list; link = link->next) {
        if (!link) {
            Con_WriteLine("SV_TouchLinks: encountered NULL link!");
            break;
        }
        edict *trigger = Link_Entity(link);
        if (WouldTouch(entity, trigger))
            touch_found.push_back(trigger);
    }
    if (node->axis == -1)
        return;
    const edict_fields *v = ED_Fields(entity);
    if (v->absmax[node->axis] > node->distance)
        FindTriggers(entity, node->children[0]);
    if (v->absmin[node->axis] < node->distance)
        FindTriggers(entity, node->children[1]);
}

void SV_TouchLinks(edict *entity, area_node *node) {
    const size_t first = touch_found.size();
    // A Host_Error from a touch function leaves the walks; their finds go with them.
    struct drop_finds {
        size_t first;
        ~drop_finds() { touch_found.resize(first); }
    } drop{first};
    FindTriggers(entity, node);

    progs_system_globals *globals = PR_Globals();
    for (size_t i = first; i < touch_found.size(); i++) {
        edict *trigger = touch_found[i];
        // An earlier touch may have freed, unlinked or moved either of the two.
        if (trigger->free || !trigger->area.prev || !WouldTouch(entity, trigger))
            continue;
        const edict_fields *tv = ED_Fields(trigger);
        if (sv.protected_client && std::strcmp(PR_GetString(tv->classname), "teledeath") == 0)
            continue;
        const PR_EntityHandle old_self = globals->self;
        const PR_EntityHandle old_other = globals->other;
        globals->self = ED_ToHandle(trigger);
        globals->other = ED_ToHandle(entity);
        globals->time = static_cast<float>(sv.time);
        PR_ExecuteProgram(tv->touch);
        globals->self = old_self;
        globals->other = old_other;
    }
}
