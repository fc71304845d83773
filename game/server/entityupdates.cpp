// Game simulation: what each client sees: the fat visibility set, entity updates and the player state
#include "game/server/entityupdates.h"

#include <cmath>
#include <cstring>

#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "game/models/brushmodel.h"
#include "game/world/clientmove.h"
#include "game/vm/edict.h"
#include "game/models/model.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "game/server/spawn.h"
#include "game/world/trace.h"
#include "game/world/world.h"

// Decides which entities a client is told about and packs them, and the player's own state, into
// network messages. SV_WriteEntityUpdates merges the visibility of the leaves around the client's
// eye into fat_visibility, filters the entities against that set, the server settings and optional
// line-of-sight traces, and then marks the fields that differ from each entity's baseline.
// SV_WritePlayerState does the same kind of marking for health, ammunition, view and weapon. There
// is only one fat_visibility, so it has to be rebuilt for each client before any entity is tested.
// sv_update_stats carries packet sizes and the last overflow notice from one call to the next.
uint8_t fat_visibility[FAT_VISIBILITY_BYTES];
entity_update_stats sv_update_stats;

constexpr int STANDARD_DATAGRAM = 1024;
constexpr int UPDATE_ROOM = 23;  // the largest entity update

// Adding 31 rounds up with some spare: 100 leaves give 16 bytes although 13 would hold their bits.
// The result is held between 0 and the buffer's size, so it can be used directly as a length.
static int FatBytes() {
    const int bytes = (sv.worldmodel->leaf_count + 31) / 8;
    return bytes < 0 ? 0 : bytes > FAT_VISIBILITY_BYTES ? FAT_VISIBILITY_BYTES : bytes;
}

// Adds the visibility of every non-solid leaf it reaches within 8 units of the point's side of
// each split. It only sets bits, so the caller must clear the set first.
void SV_MergeLeafVisibility(const float *point, bsp_tree_part *node) {
    // The near side of a split within 8 units is merged on a stack of its own, so a deep tree
    // cannot run out of call stack.
    bsp_tree_part *pending[512];
    int count = 0;
    pending[count++] = node;
    const int bytes = FatBytes();
    while (count > 0) {
        node = pending[--count];
        // A contents value of 0 or more marks an inner node and a negative one a leaf; the casts
        // to bsp_node here and to bsp_leaf below depend on that.
        while (node->contents >= 0) {
            const auto *split = static_cast<const bsp_node *>(node);
            const bsp_plane *plane = split->plane;
            // Signed distance from the plane, positive on the side of children[0]. With an upward
            // plane at height 64, a point at 70 gives 6, so both sides are visited; at 80 it gives
            // 16 and only children[0] is followed.
            const float d = point[0] * plane->normal[0] + point[1] * plane->normal[1] +
                            point[2] * plane->normal[2] - plane->distance;
            if (d > 8) {
                node = split->children[0];
            } else if (d < -8) {
                node = split->children[1];
            } else {
                // When the stack is full this side is skipped instead of being written past the
                // array.
                if (count < static_cast<int>(sizeof pending / sizeof pending[0]))
                    pending[count++] = split->children[0];
                node = split->children[1];
            }
        }
        if (node->contents == CONTENT_SOLID)
            continue;
        const uint8_t *row = Mod_GetLeafPVS(static_cast<bsp_leaf *>(node), sv.worldmodel);
        // A visibility row is rounded up to whole bytes without the spare that FatBytes adds, so
        // the loop stops at the shorter of the two and never reads beyond the row.
        const int row_bytes = (sv.worldmodel->leaf_count + 7) / 8;
        for (int i = 0; i < bytes && i < row_bytes; i++)
            fat_visibility[i] |= row[i];
    }
}

// Clears the set before merging, so leaves seen by the previously handled client do not leak into
// this one's.
void SV_BuildFatVisibility(const float *point) {
    std::memset(fat_visibility, 0, static_cast<size_t>(FatBytes()));
    SV_MergeLeafVisibility(point, sv.worldmodel->nodes);
}

// Sweeps a box through one model's clipping hull and returns 1 when something stopped it. Other
// entities are not considered. Hull numbers 1 to 4 select hulls[0] to hulls[3]; any other number,
// or a hull without clipnodes, lets SV_ChooseHull pick by the box size.
int SV_TraceWorldBox(model *mod, int hull_number, const float *start, const float *end, const float *mins,
                     const float *maxs, trace_result *trace) {
    const clip_hull *hull;
    float offset[3] = {0, 0, 0};
    if (hull_number >= 1 && hull_number <= 4 && mod->hulls[hull_number - 1].clipnodes) {
        hull = &mod->hulls[hull_number - 1];
        // The hull is already grown for its own box, so the line is shifted by the difference
        // between the two lower corners. With clip_mins -16 and mins 0 the offset is -16, and a
        // start of 100 becomes 116 in the hull's space.
        for (int i = 0; i < 3; i++)
            offset[i] = hull->clip_mins[i] - mins[i];
    } else {
        hull = SV_ChooseHull(sv.edicts, mins, maxs, offset);
    }
    float local_start[3], local_end[3];
    for (int i = 0; i < 3; i++) {
        local_start[i] = start[i] - offset[i];
        local_end[i] = end[i] - offset[i];
    }
    *trace = trace_result{};
    // These values describe a move that met nothing, and the recursion changes them as it finds
    // otherwise, so they must be set before it runs.
    trace->fraction = 1;
    trace->all_solid = 1;
    for (int i = 0; i < 3; i++)
        trace->end_position[i] = local_end[i];
    SV_RecursiveHullCheck(hull, hull->first_clipnode, 0, 1, local_start, local_end, trace);
    // Moves the end position from the hull's space back to the world's.
    for (int i = 0; i < 3; i++)
        trace->end_position[i] += offset[i];
    return trace->fraction != 1;
}

// Hidden means that the lines from the client's eye to the entity's origin and to all eight
// corners of its box are blocked by the world. The first clear line ends the search, so a visible
// entity is usually cheap and a hidden one costs nine traces.
int SV_EntityHiddenFrom(edict *client, edict *entity) {
    const edict_fields *c = ED_Fields(client), *e = ED_Fields(entity);
    float eye[3];
    for (int i = 0; i < 3; i++)
        eye[i] = c->origin[i] + c->view_offset[i];
    const float zero[3] = {0, 0, 0};
    trace_result trace;
    if (!SV_TraceWorldBox(sv.worldmodel, 1, eye, e->origin, zero, zero, &trace))
        return 0;
    for (int corner = 0; corner < 8; corner++) {
        // The three bits of corner choose the lower or upper side per axis: corner 5 takes mins in
        // x, maxs in y and mins in z. The lower z is raised by 0.1 so that the line to an entity
        // standing on a floor ends just above it.
        const float target[3] = {e->origin[0] + ((corner & 1) ? e->mins[0] : e->maxs[0]),
                                 e->origin[1] + ((corner & 2) ? e->mins[1] : e->maxs[1]),
                                 e->origin[2] + ((corner & 4) ? e->mins[2] + 0.1f : e->maxs[2])};
        if (!SV_TraceWorldBox(sv.worldmodel, 1, eye, target, zero, zero, &trace))
            return 0;
    }
    return 1;
}

// Fades a protected player in over the last five seconds. With two seconds left the fraction is 1
// - 2/5 = 0.6; with five or more left it stays at 1/128, and once the time has passed it is 1.
int SV_ProtectionAlpha(double protection_end) {
    double fraction = 1 - (protection_end - sv.time) / 5;
    // Written as a negated comparison so that a fraction that is not a number also ends up at the
    // lower limit.
    if (!(fraction >= 1.0 / 128))
        fraction = 1.0 / 128;
    if (fraction > 1)
        fraction = 1;
    return SV_EncodeAlpha(fraction);
}

// The client slot of a player entity, or null for other entities.
static client_slot *SlotOf(int number) {
    // Player entities are numbered from 1 and slots from 0, with entity 0 being the world. Both
    // limits are checked so that the index stays inside the slot array.
    if (number < 1 || number > svs.max_players || !svs.clients || number > svs.slot_count)
        return nullptr;
    return &svs.clients[number - 1];
}

static bool InFatSet(const edict *entity) {
    // A count above the array's capacity means that the entity touches more leaves than could be
    // listed, so it is taken as visible rather than judged by a partial list.
    if (entity->num_leafs > EDICT_MAX_LEAFS)
        return true;
    for (int i = 0; i < entity->num_leafs; i++) {
        const int leaf = entity->leafnums[i];
        // Leaf 19 is bit 3 of byte 2. The range check comes first so that a negative or too large
        // leaf number never reaches the array.
        if (leaf >= 0 && leaf / 8 < FAT_VISIBILITY_BYTES && (fat_visibility[leaf >> 3] & (1 << (leaf & 7))))
            return true;
    }
    return false;
}

// An index of 0, one out of range or an empty model slot counts as not having the flag, so the
// model is never read through a bad index.
static bool ModelHas(const edict_fields *v, int flag) {
    const int index = SV_FieldInt(v->modelindex);
    if (index <= 0 || index >= MAX_PRECACHE || !sv.models[index])
        return false;
    return (sv.models[index]->flags & flag) != 0;
}

// The alpha byte the entity is sent with.
static int EntityAlpha(edict *entity, int number) {
    // Spawn protection wins over everything else. Otherwise the game logic's alpha field, if it
    // has one, is encoded and stored in the entity, where SV_WritePlayerState later finds it for
    // the weapon.
    const client_slot *slot = SlotOf(number);
    if (slot && slot->spawn_protection_time != 0)
        return SV_ProtectionAlpha(slot->spawn_protection_time);
    // The optional entries are byte offsets into the entity's fields, and 0 means that the loaded
    // game logic has no such field.
    if (progs.optional.alpha) {
        const float value =
            *reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(ED_Fields(entity)) + progs.optional.alpha);
        entity->alpha = SV_EncodeAlpha(value);
    }
    return entity->alpha;
}

// Limits the notice to one every three seconds, since a crowded map can overflow on every frame.
static void OverflowNotice() {
    const double now = host_clock;
    if (sv_update_stats.overflow_notice_time == 0 || now - sv_update_stats.overflow_notice_time > 3) {
        Con_WriteLine("Packet overflow!");
        sv_update_stats.overflow_notice_time = now;
    }
}

void SV_WriteEntityUpdates(edict *client, sizebuf *message) {
    const edict_fields *c = ED_Fields(client);
    float eye[3];
    for (int i = 0; i < 3; i++)
        eye[i] = c->origin[i] + c->view_offset[i];
    SV_BuildFatVisibility(eye);
    const bool extended = Protocol_IsExtended(sv.protocol);

    for (int number = 1; number < sv.num_edicts; number++) {
        edict *entity = EDICT_NUM(number);
        edict_fields *v = ED_Fields(entity);
        // The client's own entity skips all of these filters, so it is not dropped for lacking a
        // model or for being out of its own visible set.
        if (entity != client) {
            if (entity->free || v->modelindex == 0 || !PR_GetString(v->model)[0])
                continue;
            if (!extended && v->modelindex >= 256)
                continue;
            if (sv_novis.value == 0 && !InFatSet(entity))
                continue;
            // A setting of 1 tests only player entities, anything above 1 tests all. The traces
            // come last in the condition because they cost the most, and movetype 7 is never
            // culled this way.
            if (sv_cullentities.value != 0 && (SlotOf(number) || sv_cullentities.value > 1) &&
                SV_FieldInt(v->movetype) != 7 && SV_EntityHiddenFrom(client, entity))
                continue;
            if (sv_full_invisibility.value != 0 && ModelHas(v, MODEL_EYES))
                continue;
            if (sv_filter_gibs.value != 0 && ModelHas(v, MODEL_GIB))
                continue;
        }
        // Room for the largest update is demanded before anything is written, so no update is cut
        // in half. Leaving the loop means that the higher-numbered entities are missing from this
        // message too.
        if (message->current_size + UPDATE_ROOM >= message->maximum_size) {
            OverflowNotice();
            break;
        }

        const entity_baseline &base = entity->baseline;
        int bits = 0;
        for (int i = 0; i < 3; i++) {
            // Movement of up to 0.1 units from the baseline does not count as a change, which
            // saves sending tiny differences.
            const double moved = static_cast<double>(v->origin[i]) - base.origin[i];
            if (moved < -0.1 || moved > 0.1)
                bits |= UPDATE_ORIGIN1 << i;
        }
        if (v->angles[0] != base.angles[0])
            bits |= UPDATE_ANGLE1;
        if (v->angles[1] != base.angles[1])
            bits |= UPDATE_ANGLE2;
        if (v->angles[2] != base.angles[2])
            bits |= UPDATE_ANGLE3;
        if (SV_FieldInt(v->movetype) == 4)
            bits |= UPDATE_STEP;
        if (v->colormap != static_cast<float>(base.colormap))
            bits |= UPDATE_COLORMAP;
        if (v->skin != static_cast<float>(base.skin))
            bits |= UPDATE_SKIN;
        if (v->frame != static_cast<float>(base.frame))
            bits |= UPDATE_FRAME;
        if (v->effects != static_cast<float>(base.effects))
            bits |= UPDATE_EFFECTS;
        if (v->modelindex != static_cast<float>(base.modelindex))
            bits |= UPDATE_MODEL;

        const int alpha = EntityAlpha(entity, number);
        // An alpha of 1 with no effects leaves nothing to see, so the entity is dropped; one with
        // effects is still sent.
        if (alpha == 1 && v->effects == 0)
            continue;  // fully transparent
        const int frame = SV_FieldInt(v->frame), modelindex = SV_FieldInt(v->modelindex);
        if (extended) {
            if (alpha != base.alpha)
                bits |= UPDATE_ALPHA;
            // The high byte is useful only when the low byte is sent as well. Frame 300 is 0x12C
            // and needs both, while frame 200 needs just the low one.
            if ((bits & UPDATE_FRAME) && (frame & 0xFF00))
                bits |= UPDATE_FRAME_HIGH;
            if ((bits & UPDATE_MODEL) && (modelindex & 0xFF00))
                bits |= UPDATE_MODEL_HIGH;
            if (entity->send_interval)
                bits |= UPDATE_INTERVAL;
            // Has to follow the tests above, because it looks at whether any of them set a bit
            // beyond the first sixteen.
            if (bits >= 0x10000)
                bits |= UPDATE_EXTEND1;
        }
        if (number > 255)
            bits |= UPDATE_LONG_ENTITY;
        // Comes after every other flag, so that any bit outside the low byte is announced.
        if (bits > 0xFF)
            bits |= UPDATE_MORE_BITS;

        entity_update_values values{};
        values.bits = bits;
        values.entity_number = number;
        values.modelindex = modelindex;
        values.frame = frame;
        values.colormap = SV_FieldInt(v->colormap);
        values.skin = SV_FieldInt(v->skin);
        values.effects = SV_FieldInt(v->effects);
        for (int i = 0; i < 3; i++) {
            values.origin[i] = v->origin[i];
            values.angles[i] = v->angles[i];
        }
        values.alpha = alpha;
        // Time to the next think in steps of 1/255 second: 0.2 seconds gives 51. Only the low byte
        // is kept, so longer times wrap, and a result that is not finite is sent as 0.
        const double interval = std::round((v->next_think - sv.time) * 255);
        values.interval = std::isfinite(interval) ? static_cast<int>(static_cast<int64_t>(interval) & 0xFF) : 0;
        SV_WriteEntityUpdateMessage(message, sv.protocol, values);
    }

    // Compares with the largest size so far before that is updated below, so the line is printed
    // only when the limit is first crossed, not for every large packet.
    if (message->current_size > STANDARD_DATAGRAM && sv_update_stats.largest_size <= STANDARD_DATAGRAM)
        Con_WriteDevLine("%d byte packet exceeds standard limit of %d.", message->current_size, STANDARD_DATAGRAM);
    sv_update_stats.last_size = message->current_size;
    if (message->current_size > sv_update_stats.largest_size)
        sv_update_stats.largest_size = message->current_size;
}

// The low byte of a value that may need a high byte, and whether it does.
static bool NeedsHigh(int value) {
    // Looks at bits 8 to 15 only: 255 gives false and 256 gives true.
    return (value & 0xFF00) != 0;
}

// Writes up to three messages in order: damage taken, a forced view angle and the player state.
// The first two are one-shot events whose fields are cleared once written, so calling this twice
// in a frame would send them only the first time.
void SV_WritePlayerState(edict *player, sizebuf *message) {
    const int number = NUM_FOR_EDICT(player);
    const client_slot *slot = SlotOf(number);
    const int weapon_alpha =
        slot && slot->spawn_protection_time != 0 ? SV_ProtectionAlpha(slot->spawn_protection_time) : player->alpha;
    edict_fields *v = ED_Fields(player);

    if (v->damage_taken != 0 || v->damage_saved != 0) {
        const edict_fields *from = ED_Fields(ED_FromHandle(v->damage_inflictor));
        MSG_PutByte(message, svc_damage);
        MSG_PutByte(message, SV_FieldInt(v->damage_saved));
        MSG_PutByte(message, SV_FieldInt(v->damage_taken));
        // Sends the middle of the inflictor's box, not its origin: with origin 0, mins -24 and
        // maxs 32 the coordinate is 4.
        for (int i = 0; i < 3; i++)
            MSG_PutCoord(message, from->origin[i] + 0.5f * (from->mins[i] + from->maxs[i]));
        v->damage_taken = 0;
        v->damage_saved = 0;
    }
    SV_ComputeIdealPitch(player);
    if (v->fix_angle != 0) {
        MSG_PutByte(message, svc_setangle);
        for (int i = 0; i < 3; i++)
            MSG_PutAngle(message, v->angles[i]);
        v->fix_angle = 0;
    }

    player_state_values values{};
    // Items and weapon are always flagged; the other fields are flagged only when they differ from
    // a default, which is 22 for the view height and 0 for most others.
    int bits = PLAYER_ITEMS | PLAYER_WEAPON;
    if (v->view_offset[2] != 22)
        bits |= PLAYER_VIEW_HEIGHT;
    if (v->idealpitch != 0)
        bits |= PLAYER_IDEAL_PITCH;
    for (int i = 0; i < 3; i++) {
        if (v->punch_angles[i] != 0)
            bits |= PLAYER_PUNCH1 << i;
        if (v->velocity[i] != 0)
            bits |= PLAYER_VELOCITY1 << i;
    }
    if (SV_FieldInt(v->flags) & FL_ONGROUND)
        bits |= PLAYER_ON_GROUND;
    if (v->water_level >= 2)
        bits |= PLAYER_IN_WATER;
    if (v->weapon_frame != 0)
        bits |= PLAYER_WEAPON_FRAME;
    if (v->armor_value != 0)
        bits |= PLAYER_ARMOR;

    // The upper bits of the item word carry extra data. With an items2 field its bit 0 lands on
    // bit 23; without one, the low four server flags take bits 28 to 31.
    int items = SV_FieldInt(v->items);
    if (progs.optional.items2)
        items |= SV_FieldInt(*reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(v) + progs.optional.items2)) << 23;
    else
        items |= SV_FieldInt(PR_Globals()->server_flags) << 28;

    values.view_height = SV_FieldInt(v->view_offset[2]);
    values.ideal_pitch = SV_FieldInt(v->idealpitch);
    for (int i = 0; i < 3; i++) {
        values.punch[i] = SV_FieldInt(v->punch_angles[i]);
        // Velocity is sent in units of 16, so 320 becomes 20 and the remainder is lost.
        values.velocity[i] = SV_FieldInt(v->velocity[i] / 16);
    }
    values.items = items;
    values.weapon_frame = SV_FieldInt(v->weapon_frame);
    values.armor = SV_FieldInt(v->armor_value);
    values.weapon_model = SV_ModelIndex(PR_GetString(v->weapon_model));
    values.health = SV_FieldInt(v->health);
    values.current_ammo = SV_FieldInt(v->current_ammo);
    values.shells = SV_FieldInt(v->ammo_shells);
    values.nails = SV_FieldInt(v->ammo_nails);
    values.rockets = SV_FieldInt(v->ammo_rockets);
    values.cells = SV_FieldInt(v->ammo_cells);
    const int weapon = SV_FieldInt(v->weapon);
    // For these game kinds the weapon is sent as the number of its lowest set bit instead of its
    // value, so 64 becomes 6. No bit set gives 0, the same as bit 0.
    if (game_kind >= 1 && game_kind <= 3) {
        values.active_weapon = 0;
        for (int bit = 0; bit < 32; bit++)
            if (weapon & (1 << bit)) {
                values.active_weapon = bit;
                break;
            }
    } else {
        values.active_weapon = weapon;
    }
    values.weapon_alpha = weapon_alpha;

    if (Protocol_IsExtended(sv.protocol)) {
        if (NeedsHigh(values.weapon_model))
            bits |= PLAYER_WEAPON_HIGH;
        if (NeedsHigh(values.armor))
            bits |= PLAYER_ARMOR_HIGH;
        if (NeedsHigh(values.current_ammo))
            bits |= PLAYER_AMMO_HIGH;
        if (NeedsHigh(values.shells))
            bits |= PLAYER_SHELLS_HIGH;
        if (NeedsHigh(values.nails))
            bits |= PLAYER_NAILS_HIGH;
        if (NeedsHigh(values.rockets))
            bits |= PLAYER_ROCKETS_HIGH;
        if (NeedsHigh(values.cells))
            bits |= PLAYER_CELLS_HIGH;
        // Tied to the frame flag like the high bytes of entity updates: without the low byte there
        // is nothing to extend.
        if ((bits & PLAYER_WEAPON_FRAME) && NeedsHigh(values.weapon_frame))
            bits |= PLAYER_WEAPON_FRAME_HIGH;
        if (weapon_alpha)
            bits |= PLAYER_WEAPON_ALPHA;
        // Runs after all other flags are known. Bits from PLAYER_WEAPON_FRAME_HIGH upwards need
        // both extension flags, while lower ones beyond the first sixteen need just the first.
        if (bits >= PLAYER_WEAPON_FRAME_HIGH)
            bits |= PLAYER_EXTEND2 | PLAYER_EXTEND1;
        else if (bits > 0xFFFF)
            bits |= PLAYER_EXTEND1;
    }
    values.bits = bits;
    SV_WritePlayerStateMessage(message, sv.protocol, values);
}
