// Game tests: a reader of server-to-client messages, written from their layouts and not from the writers
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Reads little-endian fields from a byte run; a read past the end sets bad and gives 0.
class MessageReader {
public:
    // Keeps only the pointer, so the bytes must outlive the reader and stay where they are; the
    // same holds for the vector taken below.
    MessageReader(const uint8_t *data, int size) : data_(data), size_(size) {}
    explicit MessageReader(const std::vector<uint8_t> &bytes)
        : data_(bytes.data()), size_(static_cast<int>(bytes.size())) {}

    // Stays set once a read has failed, so a test can decode a whole message and check it once at
    // the end.
    bool bad = false;
    int position() const { return at_; }
    // Also true after an overrun, because Take moves to the end when it fails; check bad as well
    // to know that a message was exactly used up.
    bool AtEnd() const { return at_ == size_; }

    int Byte() { return static_cast<int>(Take(1)); }
    // The narrowing cast restores the sign that Take's unsigned value lacks: the byte 0xFF gives
    // -1 here and 255 from Byte.
    int Char() { return static_cast<int8_t>(Take(1)); }
    int Short() { return static_cast<int16_t>(Take(2)); }
    int UnsignedShort() { return static_cast<int>(Take(2)); }
    int Long() { return static_cast<int32_t>(Take(4)); }
    float Float() {
        const uint32_t bits = Take(4);
        float value;
        // Copies the four bytes' bit pattern into the float; a cast would convert the integer's
        // value instead.
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    // A string without its terminator sets bad, yet the characters read so far are still returned.
    std::string String() {
        std::string text;
        while (at_ < size_ && data_[at_] != 0)
            text += static_cast<char>(data_[at_++]);
        if (at_ >= size_)
            bad = true;
        else
            at_++;  // the terminator
        return text;
    }
    // Coordinates travel as signed eighths of a unit: -20 gives -2.5.
    float Coord() { return Short() / 8.0f; }
    // A full turn is 256 steps, so 64 gives 90 degrees; Angle16 divides the same turn into 65536
    // steps, where 16384 gives 90.
    float Angle() { return Byte() * (360.0f / 256); }
    float Angle16() { return UnsignedShort() * (360.0f / 65536); }

private:
    // Builds the value from the lowest byte up: 34 12 in hex gives 0x1234. A field that does not
    // fit is not read in part; the position jumps to the end, so later fields fail too and cannot
    // pick up misplaced bytes.
    uint32_t Take(int count) {
        if (at_ + count > size_) {
            bad = true;
            at_ = size_;
            return 0;
        }
        uint32_t value = 0;
        for (int i = 0; i < count; i++)
            value |= static_cast<uint32_t>(data_[at_ + i]) << (8 * i);
        at_ += count;
        return value;
    }
    const uint8_t *data_;
    int size_;
    int at_ = 0;
};

// Codes 22, 42 and 43: the entity number (none for 43), the bits (none for 22), the fields.
struct DecodedBaseline {
    int code = -1;
    // Stays -1 for code 43, which carries no entity number.
    int entity = -1;
    int bits = 0;
    int model = 0, frame = 0, colormap = 0, skin = 0;
    float origin[3] = {}, angles[3] = {};
    int alpha = 0;
};

inline DecodedBaseline ReadBaseline(MessageReader &in) {
    DecodedBaseline b;
    b.code = in.Byte();
    if (b.code != 22 && b.code != 42 && b.code != 43) {
        ADD_FAILURE() << "not a baseline or static entity: code " << b.code;
        return b;
    }
    if (b.code != 43)
        b.entity = in.Short();
    // Code 22 has single-byte model and frame and no bits. The other two send a bits byte first,
    // in which 1 widens the model to two bytes, 2 widens the frame and 4 adds an alpha byte at the
    // end.
    if (b.code == 22) {
        b.model = in.Byte();
        b.frame = in.Byte();
    } else {
        b.bits = in.Byte();
        b.model = b.bits & 1 ? in.UnsignedShort() : in.Byte();
        b.frame = b.bits & 2 ? in.UnsignedShort() : in.Byte();
    }
    b.colormap = in.Byte();
    b.skin = in.Byte();
    // Origin and angle alternate axis by axis on the wire, so the two reads cannot be split into
    // separate loops.
    for (int i = 0; i < 3; i++) {
        b.origin[i] = in.Coord();
        b.angles[i] = in.Angle();
    }
    if (b.code != 22 && (b.bits & 4))
        b.alpha = in.Byte();
    return b;
}

// Code 6.
struct DecodedSound {
    // The volume of 255 and the attenuation of 1 are what holds when the mask leaves those fields
    // out.
    int mask = 0, volume = 255;
    float attenuation = 1;
    int entity = 0, channel = 0, sound = 0;
    float origin[3] = {};
};

inline DecodedSound ReadSound(MessageReader &in) {
    DecodedSound s;
    EXPECT_EQ(in.Byte(), 6);
    s.mask = in.Byte();
    if (s.mask & 1)
        s.volume = in.Byte();
    if (s.mask & 2)
        s.attenuation = in.Byte() / 64.0f;
    if (s.mask & 8) {
        s.entity = in.UnsignedShort();
        s.channel = in.Byte();
    } else {
        // Without mask bit 8, entity and channel share one 16-bit word, the channel in the low
        // three bits: 43 is entity 5, channel 3. That leaves 13 bits for the entity, up to 8191.
        const int packed = in.UnsignedShort();
        s.entity = packed >> 3;
        s.channel = packed & 7;
    }
    s.sound = s.mask & 16 ? in.UnsignedShort() : in.Byte();
    for (float &c : s.origin)
        c = in.Coord();
    return s;
}

// Code 15, by the protocol's bits words.
struct DecodedPlayerState {
    int bits = 0;
    int bits_bytes = 0;  // 2, 3 or 4
    // The view height stays 22 when its bit is clear; the other optional fields stay 0.
    int view_height = 22, ideal_pitch = 0, punch[3] = {}, velocity[3] = {};
    int items = 0, weapon_frame = 0, armor = 0, weapon_model = 0, health = 0;
    int ammo = 0, shells = 0, nails = 0, rockets = 0, cells = 0, active_weapon = 0, weapon_alpha = 0;
};

inline DecodedPlayerState ReadPlayerState(MessageReader &in, int protocol) {
    DecodedPlayerState p;
    EXPECT_EQ(in.Byte(), 15);
    p.bits = in.UnsignedShort();
    p.bits_bytes = 2;
    // Each extension is announced by the top bit of the word before it: 0x8000 brings a third byte
    // and 0x800000 within that a fourth. Protocol 15 has no extensions, so there the bit must not
    // consume a byte.
    if (protocol != 15 && (p.bits & 0x8000)) {
        p.bits |= in.Byte() << 16;
        p.bits_bytes = 3;
        if (p.bits & 0x800000) {
            p.bits |= in.Byte() << 24;
            p.bits_bytes = 4;
        }
    }
    if (p.bits & 0x1)
        p.view_height = in.Char();
    if (p.bits & 0x2)
        p.ideal_pitch = in.Char();
    // Punch and velocity alternate by axis. Punch uses bits 0x4, 0x8 and 0x10, velocity 0x20, 0x40
    // and 0x80.
    for (int i = 0; i < 3; i++) {
        if (p.bits & (0x4 << i))
            p.punch[i] = in.Char();
        if (p.bits & (0x20 << i))
            p.velocity[i] = in.Char();
    }
    p.items = in.Long();
    if (p.bits & 0x1000)
        p.weapon_frame = in.Byte();
    if (p.bits & 0x2000)
        p.armor = in.Byte();
    p.weapon_model = in.Byte();
    p.health = in.Short();
    p.ammo = in.Byte();
    p.shells = in.Byte();
    p.nails = in.Byte();
    p.rockets = in.Byte();
    p.cells = in.Byte();
    p.active_weapon = in.Byte();
    // High bytes follow after all the low ones, in the order of bits 0x10000 to 0x400000, so this
    // table's order is part of the layout. A weapon model of 300 arrives as 44 and later 1: 44 | 1
    // << 8 = 300.
    int *const high[] = {&p.weapon_model, &p.armor, &p.ammo, &p.shells, &p.nails, &p.rockets, &p.cells};
    for (int i = 0; i < 7; i++)
        if (p.bits & (0x10000 << i))
            *high[i] |= in.Byte() << 8;
    if (p.bits & 0x1000000)
        p.weapon_frame |= in.Byte() << 8;
    if (p.bits & 0x2000000)
        p.weapon_alpha = in.Byte();
    return p;
}

// An entity update (first byte 0x80 and up).
struct DecodedUpdate {
    int bits = 0;
    int bits_bytes = 1;
    int entity = 0;
    int model = 0, frame = 0, colormap = 0, skin = 0, effects = 0, alpha = 0, interval = 0;  // read when their bits say
    float origin[3] = {}, angles[3] = {};
};

inline DecodedUpdate ReadEntityUpdate(MessageReader &in, int protocol) {
    DecodedUpdate u;
    u.bits = in.Byte();
    EXPECT_TRUE(u.bits & 0x80);
    // Each further byte of bits is announced by one already read: 0x1 brings the second, and
    // 0x8000, outside protocol 15, the third.
    if (u.bits & 0x1) {
        u.bits |= in.Byte() << 8;
        u.bits_bytes = 2;
    }
    if (protocol != 15 && (u.bits & 0x8000)) {
        u.bits |= in.Byte() << 16;
        u.bits_bytes = 3;
    }
    u.entity = u.bits & 0x4000 ? in.UnsignedShort() : in.Byte();
    // Protocol 668 sends the angles of an update in two bytes, the others in one.
    auto angle = [&] { return protocol == 668 ? in.Angle16() : in.Angle(); };
    if (u.bits & 0x400)
        u.model = in.Byte();
    if (u.bits & 0x40)
        u.frame = in.Byte();
    if (u.bits & 0x800)
        u.colormap = in.Byte();
    if (u.bits & 0x1000)
        u.skin = in.Byte();
    if (u.bits & 0x2000)
        u.effects = in.Byte();
    // Origin and angles alternate by axis, whatever the numeric order of their bits; reordering
    // these reads would shift every later field.
    if (u.bits & 0x2)
        u.origin[0] = in.Coord();
    if (u.bits & 0x100)
        u.angles[0] = angle();
    if (u.bits & 0x4)
        u.origin[1] = in.Coord();
    if (u.bits & 0x10)
        u.angles[1] = angle();
    if (u.bits & 0x8)
        u.origin[2] = in.Coord();
    if (u.bits & 0x200)
        u.angles[2] = angle();
    if (u.bits & 0x10000)
        u.alpha = in.Byte();
    // The high bytes of frame and model come after alpha and are merged into the low bytes read
    // earlier.
    if (u.bits & 0x20000)
        u.frame |= in.Byte() << 8;
    if (u.bits & 0x40000)
        u.model |= in.Byte() << 8;
    if (u.bits & 0x80000)
        u.interval = in.Byte();
    return u;
}

// Code 11 after its code byte.
struct DecodedServerInfo {
    int protocol = 0, max_clients = 0, game_type = 0;
    std::string title;
    std::vector<std::string> models, sounds;
};

// The caller must already have taken the code byte, 11.
inline DecodedServerInfo ReadServerInfo(MessageReader &in) {
    DecodedServerInfo s;
    s.protocol = in.Long();
    s.max_clients = in.Byte();
    s.game_type = in.Byte();
    s.title = in.String();
    // An empty name ends each list. The test of bad ends the loop when the message is cut off, and
    // then the sound list is skipped as well.
    for (std::string name; !in.bad && !(name = in.String()).empty();)
        s.models.push_back(name);
    for (std::string name; !in.bad && !(name = in.String()).empty();)
        s.sounds.push_back(name);
    return s;
}
