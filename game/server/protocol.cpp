// Game simulation: the server-to-client messages, their codes, bits and byte layouts per protocol
#include "game/server/protocol.h"

#include <cmath>

#include "engine/message.h"
#include "game/vm/progs.h"

// Lays out server-to-client messages byte by byte into a buffer the caller supplies. Optional
// fields are announced by a bit mask written ahead of them and then follow in a fixed order, so
// that a reader can tell from the mask alone which bytes come next. The protocol number decides
// how much may be expressed: player and entity updates lose their upper bits on a plain protocol,
// baselines fall back to the short form and sounds that do not fit are refused. Player state and
// entity updates are driven by layout tables, whose row order is the order on the wire.
int max_datagram = 1024;

// The position in the table is the message code, so rows must not be moved and gaps keep an empty
// row. The second string gives the field types in order: in "sbbbboaoaoa" the entity number is a
// short, model, frame, colormap and skin are bytes, and coordinates alternate with angles, just as
// SV_WriteBaselineMessage writes them. It is null for messages whose size depends on their
// content, such as svc_sound.
const svc_row svc_messages[SVC_CODE_COUNT] = {
    {"svc_bad", nullptr},                 // 0
    {"svc_nop", ""},                      // 1
    {"svc_disconnect", ""},               // 2
    {"svc_updatestat", "bl"},             // 3
    {"svc_version", "l"},                 // 4
    {"svc_setview", "s"},                 // 5
    {"svc_sound", nullptr},               // 6
    {"svc_time", "f"},                    // 7
    {"svc_print", "t"},                   // 8
    {"svc_stufftext", "t"},               // 9
    {"svc_setangle", "aaa"},              // 10
    {"svc_serverinfo", nullptr},          // 11
    {"svc_lightstyle", "bt"},             // 12
    {"svc_updatename", "bt"},             // 13
    {"svc_updatefrags", "bs"},            // 14
    {"svc_clientdata", nullptr},          // 15
    {"svc_stopsound", "s"},               // 16
    {"svc_updatecolors", "bb"},           // 17
    {"svc_particle", "ooocccbb"},         // 18
    {"svc_damage", "bbooo"},              // 19
    {"svc_spawnstatic", "bbbboaoaoa"},    // 20
    {nullptr, nullptr},                   // 21, obsolete
    {"svc_spawnbaseline", "sbbbboaoaoa"}, // 22
    {"svc_temp_entity", nullptr},         // 23
    {"svc_setpause", "b"},                // 24
    {"svc_signonnum", "b"},               // 25
    {"svc_centerprint", "t"},             // 26
    {"svc_killedmonster", ""},            // 27
    {"svc_foundsecret", ""},              // 28
    {"svc_spawnstaticsound", "ooobbb"},   // 29
    {"svc_intermission", ""},             // 30
    {"svc_finale", "t"},                  // 31
    {"svc_cdtrack", "bb"},                // 32
    {"svc_sellscreen", ""},               // 33
    {"svc_cutscene", "t"},                // 34
    {"svc_showlmp", "ttbb"},              // 35
    {"svc_hidelmp", "t"},                 // 36
    {"svc_skybox", "t"},                  // 37
    {nullptr, nullptr},                   // 38
    {nullptr, nullptr},                   // 39
    {"svc_bf", ""},                       // 40
    {"svc_fog", "bbbbs"},                 // 41
    {"svc_spawnbaseline2", nullptr},      // 42
    {"svc_spawnstatic2", nullptr},        // 43
    {"svc_spawnstaticsound2", "ooosbb"},  // 44
};

// Accepts any number: negative codes, codes past the table and gaps such as 21 all come back as
// "svc_bad", so the result is never null.
const char *SV_MessageName(int code) {
    if (code < 0 || code >= SVC_CODE_COUNT || !svc_messages[code].name)
        return svc_messages[svc_bad].name;
    return svc_messages[code].name;
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where a plain floor(value
// + 0.5) would give -2.
static double RoundHalfAway(double value) {
    return value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
}

// Exactly 0 is kept apart as byte 0, which a baseline treats as no alpha to send. Every other
// fraction lands in 1 to 255: 0.5 gives 0.5 * 254 + 1 = 128, and 1 gives 255.
uint8_t SV_EncodeAlpha(double fraction) {
    if (fraction == 0)
        return 0;
    const double encoded = RoundHalfAway(fraction * 254 + 1);
    // Written as a negation because comparisons with a NaN are false; it then returns 1 here and
    // never reaches the cast, which would be undefined for it. Negative fractions end here too.
    if (!(encoded >= 1))  // also a fraction that is not a number
        return 1;
    return encoded > 255 ? 255 : static_cast<uint8_t>(encoded);
}

// ---- Baselines

int SV_BaselineBits(int protocol, const entity_baseline &baseline) {
    // A plain protocol has no place for the extra bits, so it gets none whatever the values are.
    if (!Protocol_IsExtended(protocol))
        return 0;
    int bits = 0;
    // A byte holds up to 255, so 256 is the first index that needs a short.
    if (baseline.modelindex >= 256)
        bits |= BASELINE_LARGE_MODEL;
    if (baseline.frame >= 256)
        bits |= BASELINE_LARGE_FRAME;
    if (baseline.alpha != 0)
        bits |= BASELINE_ALPHA;
    return bits;
}

// Colormap, skin and the three (coord, angle) pairs that every baseline layout shares.
static void WriteBaselineTail(sizebuf *message, const entity_baseline &baseline) {
    MSG_PutByte(message, baseline.colormap);
    MSG_PutByte(message, baseline.skin);
    // Origin and angle alternate axis by axis; they are not two groups of three.
    for (int i = 0; i < 3; i++) {
        MSG_PutCoord(message, baseline.origin[i]);
        MSG_PutAngle(message, baseline.angles[i]);
    }
}

// The extended layout after the entity number: bits, model, frame, the shared tail, alpha.
static void WriteExtendedBaseline(sizebuf *message, const entity_baseline &baseline, int bits) {
    // The bits go first because they tell the reader how wide the model and frame are and whether
    // alpha follows. Model 300 with frame 5 and no alpha is sent as the large-model bit, a short,
    // a byte and the tail.
    MSG_PutByte(message, bits);
    if (bits & BASELINE_LARGE_MODEL)
        MSG_PutShort(message, baseline.modelindex);
    else
        MSG_PutByte(message, baseline.modelindex);
    if (bits & BASELINE_LARGE_FRAME)
        MSG_PutShort(message, baseline.frame);
    else
        MSG_PutByte(message, baseline.frame);
    WriteBaselineTail(message, baseline);
    if (bits & BASELINE_ALPHA)
        MSG_PutByte(message, baseline.alpha);
}

// Takes the short message whenever no bit is needed, even on an extended protocol, since the
// second form costs an extra byte for the mask. The message code tells the reader which of the two
// follows.
void SV_WriteBaselineMessage(sizebuf *message, int protocol, int entity_number, const entity_baseline &baseline) {
    const int bits = SV_BaselineBits(protocol, baseline);
    if (bits == 0) {
        MSG_PutByte(message, svc_spawnbaseline);
        MSG_PutShort(message, entity_number);
        MSG_PutByte(message, baseline.modelindex);
        MSG_PutByte(message, baseline.frame);
        WriteBaselineTail(message, baseline);
        return;
    }
    MSG_PutByte(message, svc_spawnbaseline2);
    MSG_PutShort(message, entity_number);
    WriteExtendedBaseline(message, baseline, bits);
}

// Static entities carry no entity number. The caller supplies the bits, which must agree with the
// baseline's values, as those from SV_BaselineBits do; unlike for baselines, a mask of 0 still
// uses this form.
void SV_WriteStaticMessage(sizebuf *message, const entity_baseline &baseline, int bits) {
    MSG_PutByte(message, svc_spawnstatic2);
    WriteExtendedBaseline(message, baseline, bits);
}

// ---- Sounds

int SV_WriteSoundMessage(sizebuf *message, int protocol, int entity_number, int channel, int sound_index,
                         int volume, float attenuation, const double centre[3]) {
    // Only what differs from the usual is sent: full volume 255 and attenuation 1 set no bit and
    // cost no byte.
    int mask = 0;
    if (volume != 255)
        mask |= SOUND_VOLUME;
    if (attenuation != 1.0f)
        mask |= SOUND_ATTENUATION;
    // Entity and channel normally share 16 bits, thirteen for the entity, so 8191 is the last
    // number that fits: 8191 * 8 + 7 = 65535.
    if (entity_number >= 8192)
        mask |= SOUND_LARGE_ENTITY;
    if (sound_index >= 256)
        mask |= SOUND_LARGE_SOUND;
    // Decided before the first byte is written, so a refused sound leaves the buffer untouched and
    // the caller sees 0.
    if (!Protocol_IsExtended(protocol) && (mask & (SOUND_LARGE_ENTITY | SOUND_LARGE_SOUND)))
        return 0;

    MSG_PutByte(message, svc_sound);
    MSG_PutByte(message, mask);
    if (mask & SOUND_VOLUME)
        MSG_PutByte(message, volume);
    // Sent in steps of 1/64 with the remainder cut off: 0.5 becomes 32. Values below 4 fit the
    // byte.
    if (mask & SOUND_ATTENUATION)
        MSG_PutByte(message, static_cast<int>(attenuation * 64));
    if (mask & SOUND_LARGE_ENTITY) {
        MSG_PutShort(message, entity_number);
        MSG_PutByte(message, channel);
    } else {
        // The channel takes the low three bits and so must be 0 to 7: entity 100 on channel 3 is
        // 803.
        MSG_PutShort(message, entity_number * 8 + channel);
    }
    if (mask & SOUND_LARGE_SOUND)
        MSG_PutShort(message, sound_index);
    else
        MSG_PutByte(message, sound_index);
    for (int i = 0; i < 3; i++)
        MSG_PutCoord(message, static_cast<float>(centre[i]));
    return 1;
}

// ---- Player state: the fields in their order; a row with bit 0 is always written.

enum class state_encoding : uint8_t { char_value, byte_value, short_value, long_value, high_part };
// Names the source of a field separately from its encoding, so one value can appear in two rows,
// once for its low byte and once for its high part.
enum class state_value : uint8_t {
    view_height, ideal_pitch, punch_x, punch_y, punch_z, velocity_x, velocity_y, velocity_z, items,
    weapon_frame, armor, weapon_model, health, current_ammo, shells, nails, rockets, cells, active_weapon,
    weapon_alpha,
};
// One row of the player state: the mask bit that announces it, how it is written and where its
// value comes from.
struct state_field {
    int bit;
    state_encoding encoding;
    state_value value;
};
// The row order is the wire order and must match the reader's; it is not the order of the bits.
// High parts stand behind all the basic fields: 300 shells go out as 44 in the byte row and as 1
// in the later high row.
constexpr state_field player_state_layout[] = {
    {PLAYER_VIEW_HEIGHT, state_encoding::char_value, state_value::view_height},
    {PLAYER_IDEAL_PITCH, state_encoding::char_value, state_value::ideal_pitch},
    {PLAYER_PUNCH1, state_encoding::char_value, state_value::punch_x},
    {PLAYER_VELOCITY1, state_encoding::char_value, state_value::velocity_x},
    {PLAYER_PUNCH2, state_encoding::char_value, state_value::punch_y},
    {PLAYER_VELOCITY2, state_encoding::char_value, state_value::velocity_y},
    {PLAYER_PUNCH3, state_encoding::char_value, state_value::punch_z},
    {PLAYER_VELOCITY3, state_encoding::char_value, state_value::velocity_z},
    {0, state_encoding::long_value, state_value::items},
    {PLAYER_WEAPON_FRAME, state_encoding::byte_value, state_value::weapon_frame},
    {PLAYER_ARMOR, state_encoding::byte_value, state_value::armor},
    {0, state_encoding::byte_value, state_value::weapon_model},
    {0, state_encoding::short_value, state_value::health},
    {0, state_encoding::byte_value, state_value::current_ammo},
    {0, state_encoding::byte_value, state_value::shells},
    {0, state_encoding::byte_value, state_value::nails},
    {0, state_encoding::byte_value, state_value::rockets},
    {0, state_encoding::byte_value, state_value::cells},
    {0, state_encoding::byte_value, state_value::active_weapon},
    {PLAYER_WEAPON_HIGH, state_encoding::high_part, state_value::weapon_model},
    {PLAYER_ARMOR_HIGH, state_encoding::high_part, state_value::armor},
    {PLAYER_AMMO_HIGH, state_encoding::high_part, state_value::current_ammo},
    {PLAYER_SHELLS_HIGH, state_encoding::high_part, state_value::shells},
    {PLAYER_NAILS_HIGH, state_encoding::high_part, state_value::nails},
    {PLAYER_ROCKETS_HIGH, state_encoding::high_part, state_value::rockets},
    {PLAYER_CELLS_HIGH, state_encoding::high_part, state_value::cells},
    {PLAYER_WEAPON_FRAME_HIGH, state_encoding::high_part, state_value::weapon_frame},
    {PLAYER_WEAPON_ALPHA, state_encoding::byte_value, state_value::weapon_alpha},
};

static int PlayerStateValue(const player_state_values &values, state_value which) {
    switch (which) {
    case state_value::view_height: return values.view_height;
    case state_value::ideal_pitch: return values.ideal_pitch;
    case state_value::punch_x: return values.punch[0];
    case state_value::punch_y: return values.punch[1];
    case state_value::punch_z: return values.punch[2];
    case state_value::velocity_x: return values.velocity[0];
    case state_value::velocity_y: return values.velocity[1];
    case state_value::velocity_z: return values.velocity[2];
    case state_value::items: return values.items;
    case state_value::weapon_frame: return values.weapon_frame;
    case state_value::armor: return values.armor;
    case state_value::weapon_model: return values.weapon_model;
    case state_value::health: return values.health;
    case state_value::current_ammo: return values.current_ammo;
    case state_value::shells: return values.shells;
    case state_value::nails: return values.nails;
    case state_value::rockets: return values.rockets;
    case state_value::cells: return values.cells;
    case state_value::active_weapon: return values.active_weapon;
    case state_value::weapon_alpha: return values.weapon_alpha;
    }
    // Reached only by a number outside the enumeration, as every named value returns above.
    return 0;
}

void SV_WritePlayerStateMessage(sizebuf *message, int protocol, const player_state_values &values) {
    const bool extended = Protocol_IsExtended(protocol);
    // On a plain protocol bits 15 and up are cleared before anything is written, so the mask sent
    // and the rows chosen below agree.
    const int bits = extended ? values.bits : values.bits & 0x7FFF;
    MSG_PutByte(message, svc_clientdata);
    MSG_PutShort(message, bits & 0xFFFF);
    // Bits 16 to 23 travel only when the caller has set this bit, and bits 24 to 31 only with the
    // next one. Neither is added here, so a high bit set without them would produce a field the
    // reader was not told about.
    if (bits & PLAYER_EXTEND1)
        MSG_PutByte(message, (bits >> 16) & 0xFF);
    if (bits & PLAYER_EXTEND2)
        MSG_PutByte(message, (bits >> 24) & 0xFF);
    for (const state_field &field : player_state_layout) {
        // Without the test for 0, the rows that are always sent would never pass the mask.
        if (field.bit && !(bits & field.bit))
            continue;
        const int value = PlayerStateValue(values, field.value);
        switch (field.encoding) {
        case state_encoding::char_value: MSG_PutChar(message, value); break;
        case state_encoding::byte_value: MSG_PutByte(message, value); break;
        case state_encoding::short_value: MSG_PutShort(message, value); break;
        case state_encoding::long_value: MSG_PutLong(message, value); break;
        // The shift takes bits 8 to 15 only, so a value split in this way is limited to 65535.
        case state_encoding::high_part: MSG_PutByte(message, (value >> 8) & 0xFF); break;
        }
    }
}

// ---- Entity updates: the fields after the entity number, in their order.

enum class update_value : uint8_t {
    model, frame, colormap, skin, effects, origin_x, pitch, origin_y, yaw, origin_z, roll, alpha, frame_high,
    model_high, interval,
};
// Every row here needs its bit, unlike the player state: an entity with no changed field sends
// just its mask and number.
struct update_field {
    int bit;
    update_value value;
};
// Positions and angles alternate per axis, and the high bytes of frame and model come after all
// basic fields. Moving a row changes the wire format.
constexpr update_field entity_update_layout[] = {
    {UPDATE_MODEL, update_value::model},         {UPDATE_FRAME, update_value::frame},
    {UPDATE_COLORMAP, update_value::colormap},   {UPDATE_SKIN, update_value::skin},
    {UPDATE_EFFECTS, update_value::effects},     {UPDATE_ORIGIN1, update_value::origin_x},
    {UPDATE_ANGLE1, update_value::pitch},        {UPDATE_ORIGIN2, update_value::origin_y},
    {UPDATE_ANGLE2, update_value::yaw},          {UPDATE_ORIGIN3, update_value::origin_z},
    {UPDATE_ANGLE3, update_value::roll},         {UPDATE_ALPHA, update_value::alpha},
    {UPDATE_FRAME_HIGH, update_value::frame_high}, {UPDATE_MODEL_HIGH, update_value::model_high},
    {UPDATE_INTERVAL, update_value::interval},
};

// The rotating protocol gets the 16-bit angle, all others the ordinary one. Keeping the choice
// here makes the three axes agree.
static void WriteUpdateAngle(sizebuf *message, int protocol, float degrees) {
    if (protocol == PROTOCOL_ROTATING)
        MSG_PutAngle16(message, degrees);
    else
        MSG_PutAngle(message, degrees);
}

void SV_WriteEntityUpdateMessage(sizebuf *message, int protocol, const entity_update_values &values) {
    // The signal bit is added for every protocol. No message code precedes an update, so this bit
    // in the first byte is what marks it as one.
    const int bits = (Protocol_IsExtended(protocol) ? values.bits : values.bits & 0x7FFF) | UPDATE_SIGNAL;
    MSG_PutByte(message, bits & 0xFF);
    // The caller has to set this bit whenever one of bits 8 to 15 is in use, and the extend bit
    // for 16 to 23. A skipped mask byte does not stop the loop below from writing the fields of
    // its bits.
    if (bits & UPDATE_MORE_BITS)
        MSG_PutByte(message, (bits >> 8) & 0xFF);
    if (bits & UPDATE_EXTEND1)
        MSG_PutByte(message, (bits >> 16) & 0xFF);
    // The width follows the bit and not the number, so an entity above 255 depends on the caller
    // having set it.
    if (bits & UPDATE_LONG_ENTITY)
        MSG_PutShort(message, values.entity_number);
    else
        MSG_PutByte(message, values.entity_number);
    for (const update_field &field : entity_update_layout) {
        if (!(bits & field.bit))
            continue;
        switch (field.value) {
        case update_value::model: MSG_PutByte(message, values.modelindex); break;
        // Only the low byte has room here. Frame 300 sends 44 in this place and 1 under its high
        // bit, so both bits must be set for such a frame; the model index is split the same way.
        case update_value::frame: MSG_PutByte(message, values.frame); break;
        case update_value::colormap: MSG_PutByte(message, values.colormap); break;
        case update_value::skin: MSG_PutByte(message, values.skin); break;
        case update_value::effects: MSG_PutByte(message, values.effects); break;
        case update_value::origin_x: MSG_PutCoord(message, values.origin[0]); break;
        case update_value::pitch: WriteUpdateAngle(message, protocol, values.angles[0]); break;
        case update_value::origin_y: MSG_PutCoord(message, values.origin[1]); break;
        case update_value::yaw: WriteUpdateAngle(message, protocol, values.angles[1]); break;
        case update_value::origin_z: MSG_PutCoord(message, values.origin[2]); break;
        case update_value::roll: WriteUpdateAngle(message, protocol, values.angles[2]); break;
        case update_value::alpha: MSG_PutByte(message, values.alpha); break;
        case update_value::frame_high: MSG_PutByte(message, (values.frame >> 8) & 0xFF); break;
        case update_value::model_high: MSG_PutByte(message, (values.modelindex >> 8) & 0xFF); break;
        case update_value::interval: MSG_PutByte(message, values.interval); break;
        }
    }
}
