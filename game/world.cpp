// Game simulation: the world's links of entities into its area nodes
#include "game/world.h"

#include "game/progs.h"

// The area nodes are not built yet; an entity is only ever unlinked from the list it is in.
void SV_AreaUnlinkEdict(edict *entity) {
    area_link &link = entity->area;
    if (!link.prev)
        return;
    link.next->prev = link.prev;
    link.prev->next = link.next;
    link.prev = link.next = nullptr;
}
