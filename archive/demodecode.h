// Archives and downloads: the demo coder's shared state and the decoder that rebuilds demos from it
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int CODER_ENTITIES = 1024;
inline constexpr int CODER_LIST_END = 1024;
inline constexpr int CODER_BLOCK_BYTES = 16384;                // a coded block, and a demo block's length + 12
inline constexpr int CODER_REBUILT_BYTES = CODER_BLOCK_BYTES + 4;  // the length word, angles and messages
inline constexpr int CODER_WORK_BYTES = 32768;
inline constexpr int CODER_LITERAL_MAX = 32763;                // a literal chunk with its 5-byte head fills the buffer
inline constexpr int CODER_DECODE_RESERVE = 15999;             // the decoder refills once more than this was consumed

// Codes of the intermediate stream beside the message numbers.
inline constexpr uint8_t CODE_END = 0x00;
inline constexpr uint8_t CODE_LONG_TIME = 35;
inline constexpr uint8_t CODE_SHOWLMP = 38;
inline constexpr uint8_t CODE_ENTITY_BLOCK = 0x30;
inline constexpr uint8_t CODE_SENT_BITS = 0x31;
inline constexpr uint8_t CODE_SOUND = 0x38;
inline constexpr uint8_t CODE_PLAYER = 0x40;
inline constexpr uint8_t CODE_ZERO_SENT = 0x50;
inline constexpr uint8_t CODE_LITERAL = 0xFF;

struct coder_entity {
    uint8_t model, frame, colormap, skin, effects;
    uint8_t angles[3];
    uint8_t nolerp;
    uint8_t updated;
    uint8_t announced;
    uint8_t fullbright;  // 0 none, else the extension's value + 1
    int32_t origin[3];
    int32_t velocity[3];
    uint32_t sent_bits;
    float alpha;
};

// Sent-bits of an update: a field was sent although equal to the baseline, and the number form.
inline constexpr uint32_t SENT_ORIGIN2 = 0x400;
inline constexpr uint32_t SENT_ANGLE1 = 0x800;
inline constexpr uint32_t SENT_ANGLE2 = 0x1000;
inline constexpr uint32_t SENT_ANGLE3 = 0x2000;
inline constexpr uint32_t SENT_FRAME = 0x4000;
inline constexpr uint32_t SENT_ORIGIN1 = 0x10000;
inline constexpr uint32_t SENT_ORIGIN3 = 0x20000;
inline constexpr uint32_t SENT_MODEL = 0x40000;
inline constexpr uint32_t SENT_COLORMAP = 0x80000;
inline constexpr uint32_t SENT_SKIN = 0x100000;
inline constexpr uint32_t SENT_EFFECTS = 0x200000;
inline constexpr uint32_t SENT_LONG_NUMBER = 0x400000;
inline constexpr uint32_t SENT_EXTENSION = 0x800000;
inline constexpr uint32_t SENT_DATA_BITS = 0xFF7C00;  // 0x400..0x4000 and 0x10000..0x800000

struct coder_clientdata {
    uint8_t view_height, ideal_pitch;
    uint8_t punch[3];
    uint8_t velocity[3];
    uint32_t items;
    uint8_t on_ground, in_water, items_bit_clear;
    uint8_t weapon_frame, armor, weapon_model;
    int32_t health;
    uint8_t current_ammo, shells, nails, rockets, cells, active_weapon;
    uint32_t zero_sent;
};
inline constexpr uint8_t CLIENTDATA_VIEW_HEIGHT = 22;
inline constexpr uint32_t CLIENTDATA_ITEMS = 0x4001;

// The state both sides keep for one demo member.
struct coder_state {
    coder_entity baseline[CODER_ENTITIES];
    coder_entity current[CODER_ENTITIES];
    coder_entity previous[CODER_ENTITIES];
    uint16_t next[CODER_ENTITIES];  // the active list; next[0] is the head, CODER_LIST_END ends it
    int cursor;
    coder_clientdata new_player, old_player;
    uint32_t angles[3];
    uint32_t time;
    int previous_baseline;
    int baselines_changed;
    int extras;  // the modification's messages or fields were met
};

// Clears the tables (the decoder's current one too) and the registers, as at a track line.
void Coder_Reset(coder_state &state);
void Coder_ResetPlayer(coder_clientdata &player);
// Inserts an entity behind the cursor in ascending order; the cursor moves to it.
void Coder_ListInsert(coder_state &state, int entity);

// Byte length of a temp-entity message (code and type included) by its type; text types need
// the text length, which the caller adds.
int Coder_TempEntityLength(int type, bool *has_text);
// Length of an entity update copied unchanged, from its first two mask bytes.
int Coder_CopiedUpdateLength(int mask);
// Length of a message of codes 1..37 that both sides copy unchanged (code included), 0 when it
// runs past the input or is not such a message.
size_t Coder_CopiedLength(std::span<const uint8_t> in);

// Where a decoder writes the rebuilt demo.
struct demo_writer {
    void *context;
    void (*write)(void *context, const uint8_t *data, size_t size);
};

struct demo_decoder {
    coder_state state;
    int mode;  // minus the member type until the track line was copied
    int version1;
    int pending;  // version 1: updates wait for emission
    int highest;  // version 1: highest entity number of its entries
};

void Packrat_DecoderStart(demo_decoder &decoder, int type);

// One coded block at the start of the input: the rebuilt demo block goes to out (at most
// CODER_REBUILT_BYTES) and its size to out_size. Result: bytes consumed with the terminator,
// 0 on an unknown code, a short or bad block, or a rebuilt block too large.
size_t Packrat_DecodeBlock(demo_decoder &decoder, std::span<const uint8_t> in, uint8_t *out, size_t &out_size);

// Decodes what the buffer holds of a member with `remaining` intermediate bytes still to come.
// Result: bytes consumed; sets `failed` when the member cannot go on.
size_t Packrat_DecodeBuffer(demo_decoder &decoder, std::span<const uint8_t> buffer, uint64_t remaining,
                            const demo_writer &writer, bool &failed);

// Where the driver takes its intermediate bytes: up to `size` into `buffer`, 0 at the end of
// the stream, -1 when it is damaged.
struct demo_source {
    void *context;
    long (*read)(void *context, uint8_t *buffer, size_t size);
};

// The whole member: reads the intermediate stream and writes the demo. False when it ended early.
bool Packrat_DecodeDemo(demo_decoder &decoder, uint64_t intermediate_size, const demo_source &source,
                        const demo_writer &writer, uint8_t *work /* CODER_WORK_BYTES */);
