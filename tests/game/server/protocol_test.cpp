// Tests of the server-to-client message layouts under the protocols 15, 666 and 668
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "engine/message.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "tests/game/server/message_decoder.h"

namespace {

// A message buffer of its own; Reader reads back what was written.
struct Message {
    // The member initialisers have already zeroed both members, so the body fills in just the
    // storage and its size. The buffer points into this same object, so a copied Message would
    // still write into the original's array.
    Message() {
        buffer.data = data;
        buffer.maximum_size = sizeof(data);
    }
    // The size is taken at the moment of the call, so call this after the write under test; bytes
    // written later are outside the reader's range.
    MessageReader Reader() const { return MessageReader(data, buffer.current_size); }
    uint8_t data[1024] = {};
    sizebuf buffer = {};
};

// ---- Baselines and static entities

struct BaselineCase {
    const char *name;
    int protocol;
    int model, frame, alpha;
    float angle;  // every angle component
    // code is the message number, 22 for the plain layout and 42 for the extended one. In the
    // cases below bit 1 goes with a model above 255, bit 2 with a frame above 255 and bit 4 with a
    // nonzero alpha.
    int code, bits;
    float decoded_angle;
};

// GoogleTest finds this by argument-dependent lookup to print a failing parameter, so it has to
// stay in the namespace of its type.
void PrintTo(const BaselineCase &c, std::ostream *out) {
    *out << c.name;
}

class BaselineTest : public testing::TestWithParam<BaselineCase> {};

TEST_P(BaselineTest, DecodesToTheBaselineItWasWrittenFrom) {
    const BaselineCase &c = GetParam();
    entity_baseline baseline = {};
    // These are multiples of 1/8, and 4000 * 8 = 32000 still fits a signed 16-bit number, so
    // coordinates sent in eighths come back without rounding.
    const float origin[3] = {-1.5f, 100.125f, 4000};
    for (int i = 0; i < 3; i++) {
        baseline.origin[i] = origin[i];
        baseline.angles[i] = c.angle;
    }
    baseline.modelindex = c.model;
    baseline.frame = c.frame;
    baseline.colormap = 7;
    baseline.skin = 3;
    baseline.alpha = static_cast<uint8_t>(c.alpha);

    Message m;
    // Entity 513 does not fit one byte, so a number cut to its low byte would come back as 1.
    SV_WriteBaselineMessage(&m.buffer, c.protocol, 513, baseline);
    MessageReader in = m.Reader();
    const DecodedBaseline b = ReadBaseline(in);
    EXPECT_FALSE(in.bad);
    // Decoding the right values is not enough: a surplus byte would be taken for the start of the
    // next message.
    EXPECT_TRUE(in.AtEnd()) << "bytes left after the message";
    EXPECT_EQ(b.code, c.code);
    EXPECT_EQ(b.bits, c.bits);
    EXPECT_EQ(b.entity, 513);
    EXPECT_EQ(b.model, c.model);
    EXPECT_EQ(b.frame, c.frame);
    EXPECT_EQ(b.colormap, 7);
    EXPECT_EQ(b.skin, 3);
    // The plain layout is expected to decode to alpha 0. The cases with code 22 also have alpha 0
    // themselves, so none of them asks for an alpha that gets lost.
    EXPECT_EQ(b.alpha, c.code == 22 ? 0 : c.alpha);
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(b.origin[i], origin[i]);
        EXPECT_FLOAT_EQ(b.angles[i], c.decoded_angle);
    }
}

// Angles come back in steps of 360/256 degrees. 90 is step 64 and returns exactly; 359 * 256 / 360
// = 255.3 becomes step 255, about 358.6 degrees; 360 gives 256, which wraps to 0.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BaselineTest,
    testing::Values(BaselineCase{"small model under 666 stays code 22", 666, 3, 2, 0, 90, 22, 0, 90},
                    BaselineCase{"model 300 under 666 is code 42 with bit 1", 666, 300, 2, 0, 90, 42, 1, 90},
                    BaselineCase{"frame 300 and alpha under 668", 668, 3, 300, 128, 45, 42, 6, 45},
                    BaselineCase{"every bit under 666", 666, 2047, 65535, 255, 180, 42, 7, 180},
                    BaselineCase{"protocol 15 is always code 22", 15, 255, 255, 0, 0, 22, 0, 0},
                    BaselineCase{"359 degrees wrap to byte 255", 15, 1, 0, 0, 359, 22, 0, 255 * 360.0f / 256},
                    BaselineCase{"360 degrees wrap to byte 0", 666, 1, 0, 0, 360, 22, 0, 0}));

TEST(StaticEntityTest, IsTheExtendedBaselineWithoutItsNumber) {
    entity_baseline baseline = {};
    baseline.modelindex = 260;
    baseline.frame = 1;
    baseline.alpha = 9;
    baseline.origin[2] = 8;
    Message m;
    // Here the caller passes the bits in, where the baseline writer gets the protocol and settles
    // them itself. Model 260 gives 1 and alpha 9 gives 4, while frame 1 fits a byte, hence the 5
    // expected below.
    SV_WriteStaticMessage(&m.buffer, baseline, SV_BaselineBits(666, baseline));
    MessageReader in = m.Reader();
    const DecodedBaseline b = ReadBaseline(in);
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(b.code, 43);
    EXPECT_EQ(b.bits, 5);
    EXPECT_EQ(b.model, 260);
    EXPECT_EQ(b.frame, 1);
    EXPECT_EQ(b.alpha, 9);
    EXPECT_FLOAT_EQ(b.origin[2], 8);
}

// ---- Sounds

struct SoundCase {
    const char *name;
    int protocol, entity, channel, sound, volume;
    float attenuation;
    // When written is false the test stops before decoding, so mask plays no part in that case.
    // Otherwise 1 marks a volume field, 2 an attenuation field, 8 the large entity form and 16 a
    // sound number sent as a short.
    bool written;
    int mask;
};

void PrintTo(const SoundCase &c, std::ostream *out) {
    *out << c.name;
}

class SoundTest : public testing::TestWithParam<SoundCase> {};

TEST_P(SoundTest, CarriesOnlyWhatTheProtocolCan) {
    const SoundCase &c = GetParam();
    const double centre[3] = {10, -20.5, 30.25};
    Message m;
    const int written =
        SV_WriteSoundMessage(&m.buffer, c.protocol, c.entity, c.channel, c.sound, c.volume, c.attenuation, centre);
    EXPECT_EQ(written, c.written ? 1 : 0);
    // No message means nothing to decode. The size check matters because a half-written sound
    // would shift whatever is read after it.
    if (!c.written) {
        EXPECT_EQ(m.buffer.current_size, 0) << "a sound protocol 15 cannot carry leaves no bytes";
        return;
    }
    MessageReader in = m.Reader();
    const DecodedSound s = ReadSound(in);
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(s.mask, c.mask);
    // Volume and attenuation are compared even when the mask leaves them out: with mask 0 the
    // decoder has to supply 255 and 1.0 itself.
    EXPECT_EQ(s.volume, c.volume);
    EXPECT_FLOAT_EQ(s.attenuation, c.attenuation);
    EXPECT_EQ(s.entity, c.entity);
    EXPECT_EQ(s.channel, c.channel);
    EXPECT_EQ(s.sound, c.sound);
    EXPECT_FLOAT_EQ(s.origin[0], 10);
    EXPECT_FLOAT_EQ(s.origin[1], -20.5f);
    EXPECT_FLOAT_EQ(s.origin[2], 30.25f);
}

// The last case combines all four bits: volume 64 gives 1, attenuation 3 gives 2, entity 9000
// gives 8 and sound 2047 gives 16, together 27.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SoundTest,
    testing::Values(SoundCase{"full volume and normal attenuation need no fields", 15, 5, 3, 20, 255, 1.0f, true, 0},
                    SoundCase{"volume and attenuation fields", 666, 5, 7, 20, 100, 0.5f, true, 3},
                    SoundCase{"sound 256 under 15 is dropped", 15, 5, 0, 256, 255, 1.0f, false, 0},
                    SoundCase{"entity 8192 under 15 is dropped", 15, 8192, 0, 1, 255, 1.0f, false, 0},
                    SoundCase{"sound 256 under 666 is a short", 666, 5, 0, 256, 255, 1.0f, true, 16},
                    SoundCase{"entity 8192 under 668 is the large form", 668, 8192, 6, 1, 255, 1.0f, true, 8},
                    SoundCase{"both large under 666", 666, 9000, 1, 2047, 64, 3.0f, true, 27}));

// ---- Player state

struct PlayerStateCase {
    const char *name;
    int protocol;
    int bits;
    player_state_values values;
    // The bits take two bytes at least; 0x8000 announces a third and 0x800000 a fourth.
    int bits_bytes;
};

void PrintTo(const PlayerStateCase &c, std::ostream *out) {
    *out << c.name;
}

class PlayerStateTest : public testing::TestWithParam<PlayerStateCase> {};

// The counters, armour, weapon model and weapon frame start below 256, so a high part is needed
// just where a case raises a value. The view height of 10 differs from the default 22, so a field
// that was lost shows up.
player_state_values BaseState() {
    player_state_values v = {};
    v.view_height = 10;
    v.ideal_pitch = -5;
    v.punch[0] = 1;
    v.punch[1] = -2;
    v.punch[2] = 3;
    v.velocity[0] = 20;
    v.velocity[1] = -30;
    v.velocity[2] = 40;
    v.items = 0x30000041;
    v.weapon_frame = 4;
    v.armor = 50;
    v.weapon_model = 6;
    v.health = -12;
    v.current_ammo = 25;
    v.shells = 25;
    v.nails = 30;
    v.rockets = 5;
    v.cells = 9;
    v.active_weapon = 1;
    return v;
}

// This leaves out 0x8000, which announces another byte of bits and carries no field; cases that
// use higher bits add it themselves.
constexpr int kAllLowBits = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x200 | 0x400 | 0x1000 | 0x2000 | 0x4000;

// 300 is 1 * 256 + 44: the low byte travels in the ordinary field and 0x400000 announces the high
// byte. That bit lies in the third byte, so 0x8000 has to be set as well.
PlayerStateCase WithCells(int protocol) {
    PlayerStateCase c{"cells above 255 take a third bits byte", protocol, 0, BaseState(), 3};
    c.values.cells = 300;
    c.bits = kAllLowBits | 0x8000 | 0x400000;
    return c;
}

// The bit for the high part, 0x1000000, lies in the fourth byte, so both announcing bits are
// needed. The third byte then holds nothing but 0x800000.
PlayerStateCase WithWeaponFrame() {
    PlayerStateCase c{"weapon frame 256 takes a fourth bits byte", 666, 0, BaseState(), 4};
    c.values.weapon_frame = 256;
    c.bits = kAllLowBits | 0x8000 | 0x800000 | 0x1000000;
    return c;
}

// 0x7F0000 is seven bits for the seven values from weapon model to cells; 0x1000000 covers the
// weapon frame and 0x2000000 the weapon alpha. The values 257 to 264 have different low bytes, so
// two swapped fields cannot pass.
PlayerStateCase WithEverything() {
    PlayerStateCase c{"every high part and the weapon alpha", 668, 0, BaseState(), 4};
    c.values.weapon_model = 257;
    c.values.armor = 258;
    c.values.current_ammo = 259;
    c.values.shells = 260;
    c.values.nails = 261;
    c.values.rockets = 262;
    c.values.cells = 263;
    c.values.weapon_frame = 264;
    c.values.weapon_alpha = 77;
    c.bits = kAllLowBits | 0x8000 | 0x7F0000 | 0x800000 | 0x1000000 | 0x2000000;
    return c;
}

// BaseState still holds a view height, armour and velocity, but their bits are off, so the reader
// must see the defaults in their place.
PlayerStateCase OnlyTheAlwaysFields() {
    PlayerStateCase c{"only the fields that are always there", 15, 0x200 | 0x4000, BaseState(), 2};
    return c;
}

TEST_P(PlayerStateTest, DecodesFieldByField) {
    // A copy, because the parameter is const and the case's bits must be put into the values
    // before writing.
    PlayerStateCase c = GetParam();
    c.values.bits = c.bits;
    Message m;
    SV_WritePlayerStateMessage(&m.buffer, c.protocol, c.values);
    MessageReader in = m.Reader();
    const DecodedPlayerState p = ReadPlayerState(in, c.protocol);
    EXPECT_FALSE(in.bad);
    EXPECT_TRUE(in.AtEnd()) << "bytes left after the message";
    EXPECT_EQ(p.bits_bytes, c.bits_bytes);
    EXPECT_EQ(p.bits, c.bits);
    const player_state_values &v = c.values;
    // Bit 1 stands for the whole optional group, since the cases set either all of kAllLowBits or
    // just 0x200 and 0x4000. A case with some of the optional bits would need a check per field
    // here.
    const bool all = c.bits & 1;
    EXPECT_EQ(p.view_height, all ? v.view_height : 22);
    EXPECT_EQ(p.ideal_pitch, all ? v.ideal_pitch : 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(p.punch[i], all ? v.punch[i] : 0);
        EXPECT_EQ(p.velocity[i], all ? v.velocity[i] : 0);
    }
    EXPECT_EQ(p.items, v.items);
    EXPECT_EQ(p.weapon_frame, all ? v.weapon_frame : 0);
    EXPECT_EQ(p.armor, all ? v.armor : 0);
    // From here on there is no default, apart from the ammunition and health being sent in both
    // kinds of case: these values are expected whatever the bits say.
    EXPECT_EQ(p.weapon_model, v.weapon_model);
    EXPECT_EQ(p.health, v.health);
    EXPECT_EQ(p.ammo, v.current_ammo);
    EXPECT_EQ(p.shells, v.shells);
    EXPECT_EQ(p.nails, v.nails);
    EXPECT_EQ(p.rockets, v.rockets);
    EXPECT_EQ(p.cells, v.cells);
    EXPECT_EQ(p.active_weapon, v.active_weapon);
    EXPECT_EQ(p.weapon_alpha, v.weapon_alpha);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlayerStateTest,
                         testing::Values(WithCells(666), WithCells(668), WithWeaponFrame(), WithEverything(),
                                         OnlyTheAlwaysFields()));

// The caller hands over bits that protocol 15 has no room for. The writer must drop 0x8000 too, or
// the reader would expect a third byte that never comes. Cells arrive as 300 & 0xFF = 44.
TEST(PlayerStateProtocolTest, ProtocolFifteenWritesNoBitsAboveTheShort) {
    player_state_values v = BaseState();
    v.cells = 300;
    v.bits = kAllLowBits | 0x8000 | 0x400000;
    Message m;
    SV_WritePlayerStateMessage(&m.buffer, 15, v);
    MessageReader in = m.Reader();
    const DecodedPlayerState p = ReadPlayerState(in, 15);
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(p.bits, kAllLowBits);
    EXPECT_EQ(p.cells, 300 & 0xFF) << "the low byte only";
}

// ---- Entity updates

struct UpdateCase {
    const char *name;
    int protocol;
    // The writer adds 0x80 by itself, so read_bits has it in these cases though bits does not. 0x1
    // announces the second byte of bits and 0x8000 the third.
    int bits;  // as the caller sets them
    int entity;
    int read_bits;  // what a reader sees
    int bits_bytes;
    float angle, decoded_angle;
};

void PrintTo(const UpdateCase &c, std::ostream *out) {
    *out << c.name;
}

class EntityUpdateTest : public testing::TestWithParam<UpdateCase> {};

TEST_P(EntityUpdateTest, DecodesFieldByField) {
    const UpdateCase &c = GetParam();
    entity_update_values v = {};
    v.bits = c.bits;
    v.entity_number = c.entity;
    // High and low bytes differ in the model and the frame, so a missing high byte shows: 0x1203
    // would come back as 0x03.
    v.modelindex = 0x1203;
    v.frame = 0x0405;
    v.colormap = 6;
    v.skin = 7;
    v.effects = 8;
    v.origin[0] = 1.5f;
    v.origin[1] = -2.25f;
    v.origin[2] = 3000;
    for (float &a : v.angles)
        a = c.angle;
    v.alpha = 200;
    v.interval = 13;

    Message m;
    SV_WriteEntityUpdateMessage(&m.buffer, c.protocol, v);
    MessageReader in = m.Reader();
    const DecodedUpdate u = ReadEntityUpdate(in, c.protocol);
    EXPECT_FALSE(in.bad);
    EXPECT_TRUE(in.AtEnd()) << "bytes left after the message";
    EXPECT_EQ(u.bits, c.read_bits);
    EXPECT_EQ(u.bits_bytes, c.bits_bytes);
    EXPECT_EQ(u.entity, c.entity);
    const int b = c.read_bits;
    // A field whose bit is absent is expected to decode to 0, and the values written are nonzero,
    // so a field sent without its bit is noticed.
    auto when = [b](int bit, int value) { return b & bit ? value : 0; };
    // Two bits work together: 0x400 sends the low byte and 0x40000 adds the high one. The frame
    // does the same with 0x40 and 0x20000.
    EXPECT_EQ(u.model, when(0x400, b & 0x40000 ? 0x1203 : 0x03));
    EXPECT_EQ(u.frame, when(0x40, b & 0x20000 ? 0x0405 : 0x05));
    EXPECT_EQ(u.colormap, when(0x800, 6));
    EXPECT_EQ(u.skin, when(0x1000, 7));
    EXPECT_EQ(u.effects, when(0x2000, 8));
    EXPECT_EQ(u.alpha, when(0x10000, 200));
    EXPECT_EQ(u.interval, when(0x80000, 13));
    const float origin[3] = {1.5f, -2.25f, 3000};
    // The angle bits do not follow the order of the components: the middle angle has the lowest
    // bit, 0x10, which fits the first byte.
    const int origin_bits[3] = {0x2, 0x4, 0x8}, angle_bits[3] = {0x100, 0x10, 0x200};
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(u.origin[i], b & origin_bits[i] ? origin[i] : 0);
        // The tolerance takes up float rounding but stays below one 16-bit step of about 0.0055
        // degrees, so an angle off by one step still fails.
        EXPECT_NEAR(u.angles[i], b & angle_bits[i] ? c.decoded_angle : 0, 1e-3);
    }
}

// 0x1, 0x4000 and 0x8000 are left to the cases, because they choose the form of the message and
// carry no field of their own.
constexpr int kEveryField = 0x2 | 0x4 | 0x8 | 0x10 | 0x40 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000;

// 10 degrees shows the precision: as a byte, 10 * 256 / 360 = 7.1 becomes step 7, or 9.84 degrees;
// in 16 bits, 10 * 65536 / 360 = 1820.4 becomes step 1820, or 9.998 degrees.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EntityUpdateTest,
    testing::Values(
        UpdateCase{"one byte of bits", 15, 0x2 | 0x10 | 0x40, 9, 0x80 | 0x2 | 0x10 | 0x40, 1, 90, 90},
        UpdateCase{"every base field, byte angles", 15, 0x1 | kEveryField, 200, 0x81 | kEveryField, 2, 10,
                   7 * 360.0f / 256},
        UpdateCase{"extended bits are not written under 15", 15, 0x1 | 0x8000 | 0x10000 | 0x40, 9, 0x81 | 0x40, 2,
                   0, 0},
        UpdateCase{"a long entity number", 666, 0x1 | 0x4000 | 0x2, 4000, 0x81 | 0x4000 | 0x2, 2, 0, 0},
        UpdateCase{"every field under 666", 666, 0x1 | 0x4000 | 0x8000 | kEveryField | 0xF0000, 4000,
                   0x81 | 0x4000 | 0x8000 | kEveryField | 0xF0000, 3, 10, 7 * 360.0f / 256},
        UpdateCase{"16-bit angles under 668", 668, 0x1 | kEveryField, 12, 0x81 | kEveryField, 2, 10,
                   1820 * 360.0f / 65536}));

// ---- Alpha bytes and names

TEST(AlphaTest, FractionsEncodeAsTheLayoutSays) {
    // The bytes fit 1 + fraction * 254, rounded and held between 1 and 255: 0.5 gives 128, and
    // 1/128 gives 2.98, so 3. An exact 0 stays apart as byte 0, while -1 and 0.0001 end at 1.
    const struct {
        double fraction;
        int byte;
    } cases[] = {{0, 0}, {1, 255}, {0.5, 128}, {1.0 / 128, 3}, {2, 255}, {-1, 1}, {0.0001, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(SV_EncodeAlpha(c.fraction), c.byte) << c.fraction;
}

// 21 and 39 are gaps below the assigned 42, and 200 lies far above it, so both an empty entry and
// a code past the names must give a name that can be printed.
TEST(MessageNameTest, UnassignedCodesAreBad) {
    EXPECT_STREQ(SV_MessageName(42), "svc_spawnbaseline2");
    EXPECT_STREQ(SV_MessageName(21), "svc_bad");
    EXPECT_STREQ(SV_MessageName(39), "svc_bad");
    EXPECT_STREQ(SV_MessageName(200), "svc_bad");
}

}  // namespace
