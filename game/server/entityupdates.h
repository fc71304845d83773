// Game simulation: what each client sees: the fat visibility set, entity updates and the player state
#pragma once

#include "engine/message.h"

struct edict;
struct model;
struct trace_result;
struct bsp_tree_part;

// Room for the fat set of the largest map the loader takes (65535 leafs, 31 bits of slack).
inline constexpr int FAT_VISIBILITY_BYTES = (65535 + 31) / 8;
extern uint8_t fat_visibility[FAT_VISIBILITY_BYTES];

// What the entity datagrams have cost, for the developer display.
struct entity_update_stats {
    int last_size;
    int largest_size;
    double overflow_notice_time;  // real time of the last "Packet overflow!", 0 never
};
extern entity_update_stats sv_update_stats;

void SV_BuildFatVisibility(const float *point);
void SV_MergeLeafVisibility(const float *point, bsp_tree_part *node);
// 1 when none of nine point traces from the client's eye reaches the entity.
int SV_EntityHiddenFrom(edict *client, edict *entity);
// A trace through one clipping hull of a brush model (1..4 pick hulls 0..3); 1 when it did not
// complete.
int SV_TraceWorldBox(model *mod, int hull_number, const float *start, const float *end, const float *mins,
                     const float *maxs, trace_result *trace);

// Appends the entities the client can see, each as its difference from its baseline.
void SV_WriteEntityUpdates(edict *client, sizebuf *message);
// Appends damage, fixed angles and the player-state message of the client's entity.
void SV_WritePlayerState(edict *player, sizebuf *message);

// The alpha byte of a player fading in under spawn protection that ends at protection_end.
int SV_ProtectionAlpha(double protection_end);
