// Client and user interface: entity updates, baselines, static entities and the player state
#include "client/entities.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "client/client.h"
#include "client/connect.h"
#include "client/statusbar.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "game/models/model.h"
#include "game/server/protocol.h"

// The colour map when the video layer has none to give: every colour maps to itself.
const uint8_t *CL_DefaultColormap() {
    if (client_hooks.default_colormap)
        if (const uint8_t *map = client_hooks.default_colormap())
            return map;
    // Built on the first call and then shared by all who get it, so it must not be written to.
    // CL_NewTranslation reads it as 64 rows of 256 bytes.
    static uint8_t identity[64 * 256];
    static bool made = false;
    if (!made) {
        for (int row = 0; row < 64; row++)
            for (int i = 0; i < 256; i++)
                identity[row * 256 + i] = static_cast<uint8_t>(i);
        made = true;
    }
    return identity;
}

cl_entity *CL_EntityNum(int number) {
    if (number < 0 || number >= cl_entity_limit || !cl_entities)
        Host_Error("CL_EntityNum: %d is an invalid number", number);
    // Entities come into use in order, without gaps. With a count of 5 and number 8, entries 5 to
    // 8 all get a colour map and the reset flags, and the count becomes 9. The reset flags keep a
    // new entity from being blended with a pose or place it never had.
    while (cl.entity_count <= number) {
        cl_entity &fresh = cl_entities[cl.entity_count++];
        fresh.colormap = CL_DefaultColormap();
        fresh.lerp_flags |= ENT_LERP_RESET_POSE | ENT_LERP_RESET_MOVE;
    }
    return &cl_entities[number];
}

static int CheckedModel(int number) {
    if (number < 0 || number >= CL_MAX_PRECACHE)
        Host_Error("CL_ParseModel: bad modnum");
    return number;
}

static float ReadEntityAngle() {
    return cl.protocol == PROTOCOL_ROTATING ? MSG_GetAngle16() : MSG_GetAngle();
}

void CL_ParseFastUpdate(int first_bits) {
    // The first entity update is what completes sign-on; a demo is paced by the clock from then
    // on.
    if (cls.signon == 3) {
        cls.signon = CLIENT_SIGNON_DONE;
        CL_SignonReply();
    }
    int bits = first_bits;
    // The flags take up to four bytes, each further one announced by a bit already read. All
    // fields after them must be read in this exact order, because one byte too many or too few
    // shifts everything that follows in the message.
    if (bits & UPDATE_MORE_BITS)
        bits |= MSG_GetByte() << 8;
    if (Protocol_IsExtended(cl.protocol)) {
        if (bits & UPDATE_EXTEND1)
            bits |= MSG_GetByte() << 16;
        if (bits & 0x800000)
            bits |= MSG_GetByte() << 24;
    }
    cl_entity *entity = CL_EntityNum(bits & UPDATE_LONG_ENTITY ? MSG_GetShort() : MSG_GetByte());

    // After more than 0.2 seconds without an update the old pose is too stale to blend from.
    if (cl.server_times[0] - entity->msg_time > 0.2)
        entity->lerp_flags |= ENT_LERP_RESET_POSE;
    const double old_msg_time = entity->msg_time;
    entity->msg_time = cl.server_times[0];

    // A field left out of the update returns to its baseline value, not to that of the last
    // update.
    int model_number = entity->baseline.modelindex;
    if (bits & UPDATE_MODEL)
        model_number = CheckedModel(cl.protocol == 10002 ? MSG_GetShort() : MSG_GetByte());
    entity->model_index = model_number;
    entity->frame = bits & UPDATE_FRAME ? MSG_GetByte() : entity->baseline.frame;

    // Colour maps count players from 1, so 3 selects scores[2], whose table CL_NewTranslation
    // fills. Zero means the default map.
    const int colormap = bits & UPDATE_COLORMAP ? MSG_GetByte() : entity->baseline.colormap;
    if (colormap <= 0)
        entity->colormap = CL_DefaultColormap();
    else if (colormap > cl.maxclients || !cl.scores)
        Host_Error("i >= cl.maxclients");
    else
        entity->colormap = cl.scores[colormap - 1].translations;
    entity->skin = bits & UPDATE_SKIN ? MSG_GetByte() : entity->baseline.skin;
    entity->effects = bits & UPDATE_EFFECTS ? MSG_GetByte() : entity->baseline.effects;

    // The last position and angles move to slot 1 before slot 0 is overwritten, giving the two
    // ends to interpolate between.
    std::memcpy(entity->msg_origins[1], entity->msg_origins[0], sizeof(entity->msg_origins[0]));
    std::memcpy(entity->msg_angles[1], entity->msg_angles[0], sizeof(entity->msg_angles[0]));
    static constexpr int origin_bits[3] = {UPDATE_ORIGIN1, UPDATE_ORIGIN2, UPDATE_ORIGIN3};
    static constexpr int angle_bits[3] = {UPDATE_ANGLE1, UPDATE_ANGLE2, UPDATE_ANGLE3};
    for (int i = 0; i < 3; i++) {
        entity->msg_origins[0][i] = bits & origin_bits[i] ? MSG_GetCoord() : entity->baseline.origin[i];
        entity->msg_angles[0][i] = bits & angle_bits[i] ? ReadEntityAngle() : entity->baseline.angles[i];
    }
    if (bits & UPDATE_STEP) {
        entity->force_link = 1;
        entity->lerp_flags |= ENT_LERP_MOVE;
    } else {
        entity->lerp_flags &= ~ENT_LERP_MOVE;
    }

    if (Protocol_IsExtended(cl.protocol)) {
        entity->alpha = bits & UPDATE_ALPHA ? static_cast<uint8_t>(MSG_GetByte()) : entity->baseline.alpha;
        // Joins a high byte to the low one: low 5 and high 1 give 261. The mask drops the high
        // byte of a baseline frame when the update sent no low byte.
        if (bits & UPDATE_FRAME_HIGH)
            entity->frame = (entity->frame & 0xFF) | MSG_GetByte() << 8;
        if (bits & UPDATE_MODEL_HIGH)
            model_number = (model_number & 0xFF) | MSG_GetByte() << 8;
        if (bits & UPDATE_INTERVAL) {
            // The byte counts 255ths of a second, so 51 sets the finish 0.2 seconds after the
            // message.
            entity->lerp_finish = static_cast<float>(entity->msg_time + MSG_GetByte() / 255.0);
            entity->lerp_flags |= ENT_LERP_FINISH;
        } else {
            entity->lerp_flags &= ~ENT_LERP_FINISH;
        }
    } else if (cl.protocol == PROTOCOL_BASE) {
        if (bits & UPDATE_EXTEND1) {
            if (!cl.odd_update_noted) {
                Con_WriteWarning("nonstandard update bit, assuming Osmund protocol");
                cl.odd_update_noted = 1;
            }
            const float kind = MSG_GetFloat();
            const float alpha = MSG_GetFloat();
            // The extra float is read only to step past it; its value is not used.
            if (kind == 2)
                MSG_GetFloat();
            if (alpha == 0) {
                entity->alpha = 0;
            } else {
                // Maps an opacity onto 1 to 255: 0.5 gives floor(127 + 1.5) = 128 and 1.0 gives
                // 255. Negative values end at 1, which keeps them apart from the 0 stored for
                // exactly zero. The clamp comes before the cast because an out-of-range conversion
                // is undefined.
                const double scaled = std::floor(alpha * 254.0 + 1 + 0.5);
                entity->alpha = static_cast<uint8_t>(!(scaled >= 1) ? 1 : scaled > 255 ? 255 : scaled);  // NaN too
            }
        } else {
            entity->alpha = entity->baseline.alpha;
        }
    }

    // Checked again, since a baseline number or an added high byte has not passed the first check.
    model *mod = cl.model_precache[CheckedModel(model_number)];
    entity->model_index = model_number;
    bool force = false;
    if (mod != entity->model) {
        entity->model = mod;
        entity->lerp_flags |= ENT_LERP_RESET_POSE;
        if (mod)
            entity->sync_base = mod->sync_type == 1 ? (std::rand() & 0x7FFF) / 32767.0f : 0.0f;
        else
            force = true;
    }
    // An entity absent from the previous message, or one left without a model, has no usable
    // earlier place. Both message slots and the drawn position get the new values, so it appears
    // there at once instead of gliding across the level.
    if (force || old_msg_time != cl.server_times[1]) {
        entity->force_link = 1;
        std::memcpy(entity->msg_origins[1], entity->msg_origins[0], sizeof(entity->origin));
        std::memcpy(entity->origin, entity->msg_origins[0], sizeof(entity->origin));
        std::memcpy(entity->msg_angles[1], entity->msg_angles[0], sizeof(entity->angles));
        std::memcpy(entity->angles, entity->msg_angles[0], sizeof(entity->angles));
    }
}

void CL_ParseEntityBaseline(cl_entity *entity, int version) {
    cl_baseline &base = entity->baseline;
    int bits = 0;
    // The forms differ in field widths: protocol 10002 has a two-byte model, version 2 starts with
    // a flag byte that picks each width, and the rest use single bytes.
    if (cl.protocol == 10002) {
        base.modelindex = static_cast<uint16_t>(MSG_GetShort());
        base.frame = static_cast<uint16_t>(MSG_GetByte());
    } else if (version == 2) {
        bits = MSG_GetByte();
        base.modelindex = static_cast<uint16_t>(bits & BASELINE_LARGE_MODEL ? MSG_GetShort() : MSG_GetByte());
        base.frame = static_cast<uint16_t>(bits & BASELINE_LARGE_FRAME ? MSG_GetShort() : MSG_GetByte());
    } else {
        base.modelindex = static_cast<uint16_t>(MSG_GetByte());
        base.frame = static_cast<uint16_t>(MSG_GetByte());
    }
    base.colormap = static_cast<uint8_t>(MSG_GetByte());
    base.skin = static_cast<uint8_t>(MSG_GetByte());
    for (int i = 0; i < 3; i++) {
        base.origin[i] = MSG_GetCoord();
        base.angles[i] = MSG_GetAngle();
    }
    base.alpha = static_cast<uint8_t>(cl.protocol != 10002 && version == 2 && (bits & BASELINE_ALPHA) ? MSG_GetByte() : 0);
}

void CL_ParseStaticEntity(int version) {
    // A server may send statics without end; running the hunk out would stop the program.
    constexpr int margin = 65536;
    // What lies between the low and high ends of the hunk is free. The entity must fit with 64 KB
    // to spare, which leaves room for other allocations.
    if (hunk_size - hunk_low_used - hunk_high_used < static_cast<int>(sizeof(cl_entity)) + margin)
        Host_Error("CL_ParseStaticEntity: no room for static entity %d", cl.num_statics);
    auto *entity = static_cast<cl_entity *>(Hunk_Alloc(sizeof(cl_entity), ""));
    cl.num_statics++;
    CL_ParseEntityBaseline(entity, version);
    const cl_baseline &base = entity->baseline;
    entity->model = cl.model_precache[CheckedModel(base.modelindex)];
    entity->colormap = CL_DefaultColormap();
    entity->model_index = base.modelindex;
    entity->frame = base.frame;
    entity->skin = base.skin;
    entity->alpha = base.alpha;
    entity->effects = base.effects;
    entity->lerp_flags |= ENT_LERP_RESET_POSE | ENT_LERP_RESET_MOVE;
    std::memcpy(entity->origin, base.origin, sizeof(entity->origin));
    std::memcpy(entity->angles, base.angles, sizeof(entity->angles));
    // Called last, when the model, origin and angles it may need are in place.
    if (client_hooks.place_static)
        client_hooks.place_static(entity);
}

void CL_ParsePlayerState() {
    // The cast stops sign extension: a short with its top bit set would otherwise fill bits 16 to
    // 31, and flags that were never sent would seem present.
    int bits = static_cast<uint16_t>(MSG_GetShort());
    if (bits & PLAYER_EXTEND1)
        bits |= MSG_GetByte() << 16;
    if (bits & PLAYER_EXTEND2)
        bits |= MSG_GetByte() << 24;
    cl.view_height = bits & PLAYER_VIEW_HEIGHT ? static_cast<float>(MSG_GetChar()) : 22;
    cl.ideal_pitch = bits & PLAYER_IDEAL_PITCH ? static_cast<float>(MSG_GetChar()) : 0;
    std::memcpy(cl.msg_velocity[1], cl.msg_velocity[0], sizeof(cl.msg_velocity[0]));
    // Punch and velocity alternate by axis in the message, and each set of three flags is in
    // adjacent bits. Velocity travels in steps of 16, so -10 means -160.
    for (int i = 0; i < 3; i++) {
        cl.punch_angle[i] = bits & (PLAYER_PUNCH1 << i) ? static_cast<float>(MSG_GetChar()) : 0;
        cl.msg_velocity[0][i] = bits & (PLAYER_VELOCITY1 << i) ? static_cast<float>(MSG_GetChar() * 16) : 0;
    }
    if (std::memcmp(cl.punch_angle, cl.punch_latest, sizeof(cl.punch_angle)) != 0) {
        std::memcpy(cl.punch_previous, cl.punch_latest, sizeof(cl.punch_latest));
        std::memcpy(cl.punch_latest, cl.punch_angle, sizeof(cl.punch_angle));
    }
    const int items = MSG_GetLong();
    if (items != cl.items) {
        Sbar_Invalidate();
        // Only items newly gained get a time; lost ones keep their old one. cl.items must be
        // replaced after the loop, which compares against it.
        for (int bit = 0; bit < 32; bit++)
            if ((items & (1u << bit)) && !(cl.items & (1u << bit)))
                cl.item_gain_times[bit] = static_cast<float>(cl.time);
        cl.items = items;
    }
    // The bar is drawn again only when told: every stat it shows, except the weapon frame, tells it.
    static constexpr int shown_stats[] = {STAT_WEAPON, STAT_ARMOR, STAT_HEALTH, STAT_AMMO,        STAT_SHELLS,
                                          STAT_NAILS,  STAT_ROCKETS, STAT_CELLS, STAT_ACTIVEWEAPON};
    // The old values are compared after the high bytes have been added. An ammo count holding
    // steady at 300 arrives as 44 and then 1, and an earlier comparison would see a change that
    // isn't there.
    int shown_before[std::size(shown_stats)];
    for (size_t i = 0; i < std::size(shown_stats); i++)
        shown_before[i] = cl.stats[shown_stats[i]];
    cl.on_ground = (bits & PLAYER_ON_GROUND) != 0;
    cl.in_water = (bits & PLAYER_IN_WATER) != 0;
    cl.stats[STAT_WEAPONFRAME] = bits & PLAYER_WEAPON_FRAME ? MSG_GetByte() : 0;
    cl.stats[STAT_ARMOR] = bits & PLAYER_ARMOR ? MSG_GetByte() : 0;
    cl.stats[STAT_WEAPON] = bits & PLAYER_WEAPON ? (cl.protocol == 10002 ? MSG_GetShort() : MSG_GetByte()) : 0;
    const int old_health = cl.stats[STAT_HEALTH];
    cl.stats[STAT_HEALTH] = MSG_GetShort();
    // Any change of health that ends at zero or below records the place, so a further loss while
    // dead records it again.
    if (cl.stats[STAT_HEALTH] != old_health && cl.stats[STAT_HEALTH] <= 0 && cl_entities &&
        cl.view_entity_number >= 0 && cl.view_entity_number < cl.entity_count)
        std::memcpy(cl.death_origin, cl_entities[cl.view_entity_number].origin, sizeof(cl.death_origin));
    cl.stats[STAT_AMMO] = MSG_GetByte();
    for (int i = 0; i < 4; i++)
        cl.stats[STAT_SHELLS + i] = MSG_GetByte();
    const int weapon = MSG_GetByte();
    // For these game kinds the byte is a bit number, so 3 becomes 8. The mask keeps the shift
    // below 32.
    cl.stats[STAT_ACTIVEWEAPON] = game_kind == 1 || game_kind == 2 || game_kind == 3 ? 1 << (weapon & 31) : weapon;

    static constexpr struct {
        int bit, stat;
    } high_bytes[] = {
        {PLAYER_WEAPON_HIGH, STAT_WEAPON},   {PLAYER_ARMOR_HIGH, STAT_ARMOR},     {PLAYER_AMMO_HIGH, STAT_AMMO},
        {PLAYER_SHELLS_HIGH, STAT_SHELLS},   {PLAYER_NAILS_HIGH, STAT_NAILS},     {PLAYER_ROCKETS_HIGH, STAT_ROCKETS},
        {PLAYER_CELLS_HIGH, STAT_CELLS},     {PLAYER_WEAPON_FRAME_HIGH, STAT_WEAPONFRAME},
    };
    // The table's order is the order of the bytes in the message. Each is added to a low byte read
    // above, or to 0 if that was left out.
    for (const auto &high : high_bytes)
        if (bits & high.bit)
            cl.stats[high.stat] |= MSG_GetByte() << 8;
    cl.view_model_entity.alpha = static_cast<uint8_t>(bits & PLAYER_WEAPON_ALPHA ? MSG_GetByte() : 0);
    for (size_t i = 0; i < std::size(shown_stats); i++)
        if (cl.stats[shown_stats[i]] != shown_before[i])
            Sbar_Invalidate();
    // A weapon stat outside the precache list selects no model.
    const int weapon_model = cl.stats[STAT_WEAPON];
    model *gun = weapon_model >= 0 && weapon_model < CL_MAX_PRECACHE ? cl.model_precache[weapon_model] : nullptr;
    if (gun != cl.view_model_entity.model)
        cl.view_model_entity.lerp_flags |= ENT_LERP_RESET_POSE;
}

void CL_NewTranslation(int slot) {
    if (slot < 0 || slot >= cl.maxclients || !cl.scores)
        Host_Error("CL_NewTranslation: slot > cl.maxclients");
    score_slot &score = cl.scores[slot];
    const uint8_t *source = CL_DefaultColormap();
    std::memcpy(score.translations, source, sizeof(score.translations));
    // Each half of colors picks a run of 16 palette entries. For 0x4D, top is 64 and bottom 208:
    // entries 16 to 31 take 64 to 79 in order, while 96 to 111 take 223 down to 208, because runs
    // from 128 up are stored in the opposite direction.
    const int top = score.colors & 0xF0;
    const int bottom = (score.colors & 0x0F) << 4;
    for (int row = 0; row < 64; row++) {
        const uint8_t *from = source + row * 256;
        uint8_t *to = score.translations + row * 256;
        for (int j = 0; j < 16; j++) {
            to[16 + j] = top < 128 ? from[top + j] : from[top + 15 - j];
            to[96 + j] = bottom < 128 ? from[bottom + j] : from[bottom + 15 - j];
        }
    }
}
