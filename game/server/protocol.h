// Game simulation: the server-to-client messages, their codes, bits and byte layouts per protocol
#pragma once

#include <cstdint>

struct sizebuf;

// The game protocols; the server speaks one of them per map.
inline constexpr int PROTOCOL_BASE = 15;
inline constexpr int PROTOCOL_EXTENDED = 666;   // 16-bit numbers, alpha, larger buffers
inline constexpr int PROTOCOL_ROTATING = 668;   // as 666, with 16-bit entity angles and rotating movers
inline bool Protocol_IsExtended(int protocol) {
    return protocol == PROTOCOL_EXTENDED || protocol == PROTOCOL_ROTATING;
}

// The largest client datagram; set by the server's spawn and by the client's state reset.
extern int max_datagram;

// Message codes.
enum svc_code : uint8_t {
    svc_bad = 0,
    svc_nop = 1,
    svc_disconnect = 2,
    svc_updatestat = 3,
    svc_version = 4,
    svc_setview = 5,
    svc_sound = 6,
    svc_time = 7,
    svc_print = 8,
    svc_stufftext = 9,
    svc_setangle = 10,
    svc_serverinfo = 11,
    svc_lightstyle = 12,
    svc_updatename = 13,
    svc_updatefrags = 14,
    svc_clientdata = 15,
    svc_stopsound = 16,
    svc_updatecolors = 17,
    svc_particle = 18,
    svc_damage = 19,
    svc_spawnstatic = 20,
    svc_spawnbaseline = 22,
    svc_temp_entity = 23,
    svc_setpause = 24,
    svc_signonnum = 25,
    svc_centerprint = 26,
    svc_killedmonster = 27,
    svc_foundsecret = 28,
    svc_spawnstaticsound = 29,
    svc_intermission = 30,
    svc_finale = 31,
    svc_cdtrack = 32,
    svc_sellscreen = 33,
    svc_cutscene = 34,
    svc_showlmp = 35,
    svc_hidelmp = 36,
    svc_skybox = 37,
    svc_bf = 40,
    svc_fog = 41,
    svc_spawnbaseline2 = 42,
    svc_spawnstatic2 = 43,
    svc_spawnstaticsound2 = 44,
};
inline constexpr int SVC_ENTITY_UPDATE = 0x80;  // a first byte with this bit is an entity update

// The fields of a message of fixed layout, one letter each in order: c char, b byte, s short,
// l long, f float, t text, o coord, a angle. Null for the messages whose layout depends on
// bits or on the protocol, and for the codes that are never written.
struct svc_row {
    const char *name;
    const char *fields;
};
inline constexpr int SVC_CODE_COUNT = 45;
extern const svc_row svc_messages[SVC_CODE_COUNT];
// The name of a code ("svc_bad" for an unassigned one).
const char *SV_MessageName(int code);

// The alpha byte of an opacity fraction: 0 stays unset, anything else 1..255.
uint8_t SV_EncodeAlpha(double fraction);

// ---- Baselines and static entities (codes 22, 42 and 43)

inline constexpr int BASELINE_LARGE_MODEL = 1;
inline constexpr int BASELINE_LARGE_FRAME = 2;
inline constexpr int BASELINE_ALPHA = 4;

struct entity_baseline;
// The extended bits of a baseline (0 under protocol 15).
int SV_BaselineBits(int protocol, const entity_baseline &baseline);
// Code 22, or code 42 when an extended protocol needs bits.
void SV_WriteBaselineMessage(sizebuf *message, int protocol, int entity_number, const entity_baseline &baseline);
// Code 43 (extended protocols): the extended baseline without the entity number.
void SV_WriteStaticMessage(sizebuf *message, const entity_baseline &baseline, int bits);

// ---- Sounds (code 6)

inline constexpr int SOUND_VOLUME = 1;
inline constexpr int SOUND_ATTENUATION = 2;
inline constexpr int SOUND_LARGE_ENTITY = 8;
inline constexpr int SOUND_LARGE_SOUND = 16;

// Writes the sound message; 0 (and nothing written) when protocol 15 cannot carry it.
int SV_WriteSoundMessage(sizebuf *message, int protocol, int entity_number, int channel, int sound_index,
                         int volume, float attenuation, const double centre[3]);

// ---- Player state (code 15)

inline constexpr int PLAYER_VIEW_HEIGHT = 0x1;
inline constexpr int PLAYER_IDEAL_PITCH = 0x2;
inline constexpr int PLAYER_PUNCH1 = 0x4;
inline constexpr int PLAYER_PUNCH2 = 0x8;
inline constexpr int PLAYER_PUNCH3 = 0x10;
inline constexpr int PLAYER_VELOCITY1 = 0x20;
inline constexpr int PLAYER_VELOCITY2 = 0x40;
inline constexpr int PLAYER_VELOCITY3 = 0x80;
inline constexpr int PLAYER_ITEMS = 0x200;
inline constexpr int PLAYER_ON_GROUND = 0x400;
inline constexpr int PLAYER_IN_WATER = 0x800;
inline constexpr int PLAYER_WEAPON_FRAME = 0x1000;
inline constexpr int PLAYER_ARMOR = 0x2000;
inline constexpr int PLAYER_WEAPON = 0x4000;
inline constexpr int PLAYER_EXTEND1 = 0x8000;
inline constexpr int PLAYER_WEAPON_HIGH = 0x10000;
inline constexpr int PLAYER_ARMOR_HIGH = 0x20000;
inline constexpr int PLAYER_AMMO_HIGH = 0x40000;
inline constexpr int PLAYER_SHELLS_HIGH = 0x80000;
inline constexpr int PLAYER_NAILS_HIGH = 0x100000;
inline constexpr int PLAYER_ROCKETS_HIGH = 0x200000;
inline constexpr int PLAYER_CELLS_HIGH = 0x400000;
inline constexpr int PLAYER_EXTEND2 = 0x800000;
inline constexpr int PLAYER_WEAPON_FRAME_HIGH = 0x1000000;
inline constexpr int PLAYER_WEAPON_ALPHA = 0x2000000;

// The values of a player-state message; the bits say which optional fields are written.
struct player_state_values {
    int bits;
    int view_height;
    int ideal_pitch;
    int punch[3];
    int velocity[3];  // already divided by 16
    int items;
    int weapon_frame;
    int armor;
    int weapon_model;
    int health;
    int current_ammo;
    int shells, nails, rockets, cells;
    int active_weapon;
    int weapon_alpha;
};
// Writes the message; under protocol 15 only the short bits word exists and the bits above
// 0x4000 are ignored.
void SV_WritePlayerStateMessage(sizebuf *message, int protocol, const player_state_values &values);

// ---- Entity updates (first byte 0x80 and up)

inline constexpr int UPDATE_MORE_BITS = 0x1;
inline constexpr int UPDATE_ORIGIN1 = 0x2;
inline constexpr int UPDATE_ORIGIN2 = 0x4;
inline constexpr int UPDATE_ORIGIN3 = 0x8;
inline constexpr int UPDATE_ANGLE2 = 0x10;  // yaw
inline constexpr int UPDATE_STEP = 0x20;
inline constexpr int UPDATE_FRAME = 0x40;
inline constexpr int UPDATE_SIGNAL = 0x80;
inline constexpr int UPDATE_ANGLE1 = 0x100;  // pitch
inline constexpr int UPDATE_ANGLE3 = 0x200;  // roll
inline constexpr int UPDATE_MODEL = 0x400;
inline constexpr int UPDATE_COLORMAP = 0x800;
inline constexpr int UPDATE_SKIN = 0x1000;
inline constexpr int UPDATE_EFFECTS = 0x2000;
inline constexpr int UPDATE_LONG_ENTITY = 0x4000;
inline constexpr int UPDATE_EXTEND1 = 0x8000;
inline constexpr int UPDATE_ALPHA = 0x10000;
inline constexpr int UPDATE_FRAME_HIGH = 0x20000;
inline constexpr int UPDATE_MODEL_HIGH = 0x40000;
inline constexpr int UPDATE_INTERVAL = 0x80000;

struct entity_update_values {
    int bits;  // UPDATE_SIGNAL is always written; the bits bytes follow from the bits
    int entity_number;
    int modelindex;
    int frame;
    int colormap;
    int skin;
    int effects;
    float origin[3];
    float angles[3];
    int alpha;
    int interval;  // the interval byte, already scaled
};
void SV_WriteEntityUpdateMessage(sizebuf *message, int protocol, const entity_update_values &values);
