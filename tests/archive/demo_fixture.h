// Archive tests: demos synthesized with the server's message writers, and the demo coder over memory
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <algorithm>
#include <memory>

#include "archive/demodecode.h"
#include "archive/demoencode.h"
#include "archive/packrat.h"
#include <zlib.h>

#include "engine/message.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"

// One server frame's messages.
class DemoMessage {
public:
    // buffer_ keeps a raw pointer into bytes_, so the vector must stay at its 65536 bytes for as
    // long as the message is written. The writers move buffer_.current_size; bytes_.size() says
    // nothing about how much has been written.
    DemoMessage() : bytes_(65536) { buffer_ = sizebuf{0, 0, bytes_.data(), int(bytes_.size()), 0}; }
    sizebuf *buf() { return &buffer_; }
    DemoMessage &Byte(int v) { MSG_PutByte(&buffer_, v); return *this; }
    DemoMessage &Short(int v) { MSG_PutShort(&buffer_, v); return *this; }
    DemoMessage &Long(int v) { MSG_PutLong(&buffer_, v); return *this; }
    DemoMessage &Float(float v) { MSG_PutFloat(&buffer_, v); return *this; }
    DemoMessage &Text(const char *t) { MSG_PutString(&buffer_, t); return *this; }
    DemoMessage &Bytes(int code, int count) {  // a code and count filler bytes
        Byte(code);
        // Writes count + 1 bytes in all. With a count of 3 the code is followed by code, code + 7
        // and code + 14, so neighbouring filler bytes differ.
        for (int i = 0; i < count; i++)
            Byte(i * 7 + code);
        return *this;
    }
    DemoMessage &Time(float t) { return Byte(svc_time).Float(t); }
    DemoMessage &Baseline(int entity, int model, int frame, float x, float y, float z, float yaw = 0) {
        // Starting from zeros leaves pitch and roll at 0; yaw is the one angle a caller can
        // choose.
        entity_baseline b{};
        b.modelindex = model;
        b.frame = frame;
        b.origin[0] = x;
        b.origin[1] = y;
        b.origin[2] = z;
        b.angles[1] = yaw;
        SV_WriteBaselineMessage(&buffer_, PROTOCOL_BASE, entity, b);
        return *this;
    }
    DemoMessage &Update(int entity, int bits, float x, float y, float z, int frame = 0, int model = 0) {
        entity_update_values u{};
        // Any flag in bits 8 to 15 adds UPDATE_MORE_BITS here, so callers list just the fields
        // they want.
        u.bits = bits | (bits & 0xFF00 ? UPDATE_MORE_BITS : 0);
        u.entity_number = entity;
        u.origin[0] = x;
        u.origin[1] = y;
        u.origin[2] = z;
        u.frame = frame;
        u.modelindex = model;
        // These values come from the entity number alone, so they stay the same from frame to
        // frame. Entity 300 gets yaw 300, skin 0, colormap 4 and effects 0; entity 1023 gets 303,
        // 3, 7 and 1.
        u.angles[1] = float(entity % 360);
        u.skin = entity & 3;
        u.colormap = entity & 7;
        u.effects = entity & 1;
        SV_WriteEntityUpdateMessage(&buffer_, PROTOCOL_BASE, u);
        return *this;
    }
    DemoMessage &Sound(int entity, int channel, int sound, int volume, float attenuation, double x, double y,
                       double z) {
        const double centre[3] = {x, y, z};
        SV_WriteSoundMessage(&buffer_, PROTOCOL_BASE, entity, channel, sound, volume, attenuation, centre);
        return *this;
    }
    DemoMessage &Player(const player_state_values &p) {
        SV_WritePlayerStateMessage(&buffer_, PROTOCOL_BASE, p);
        return *this;
    }
    // Copies just the written part of the buffer; the rest of the 65536 bytes is unused space.
    std::string str() const { return std::string(reinterpret_cast<const char *>(bytes_.data()), size_t(buffer_.current_size)); }

private:
    std::vector<uint8_t> bytes_;
    sizebuf buffer_;
};

// A demo file: the track line, then blocks of length, view angles and messages.
class DemoFile {
public:
    explicit DemoFile(const std::string &track = "-1\n") : bytes_(track) {}
    DemoFile &Block(const DemoMessage &m, float pitch = 0, float yaw = 0, float roll = 0) {
        return Raw(m.str(), pitch, yaw, roll);
    }
    // Takes any bytes without checking that they form messages, which lets a test frame content
    // that DemoMessage would not write. The header is 16 bytes, so a 5-byte message adds 21 bytes
    // to the file.
    DemoFile &Raw(const std::string &messages, float pitch = 0, float yaw = 0, float roll = 0) {
        Put32(uint32_t(messages.size()));
        for (float a : {pitch, yaw, roll}) {
            uint32_t bits;
            // The angle's bit pattern is stored, not its value converted to an integer; memcpy is
            // the defined way to get at it.
            std::memcpy(&bits, &a, 4);
            Put32(bits);
        }
        bytes_ += messages;
        return *this;
    }
    const std::string &str() const { return bytes_; }

private:
    // Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    void Put32(uint32_t v) {
        for (int i = 0; i < 4; i++)
            bytes_ += char(v >> (8 * i));
    }
    std::string bytes_;
};

// The state depends on the tick alone, so two demos with the same frame count hold the same player
// messages. The different periods (3, 4, 5, 7) mix the optional fields in many combinations.
inline player_state_values PlayerAt(int tick) {
    player_state_values p{};
    // Tick 15 is in water and off the ground, tick 10 is both in water and on the ground, and tick
    // 3 is neither.
    p.bits = PLAYER_ITEMS | (tick % 3 ? PLAYER_ON_GROUND : 0) | (tick % 5 == 0 ? PLAYER_IN_WATER : 0);
    p.view_height = 22;
    p.items = 0x4001 | (tick > 5 ? 0x2 : 0);
    // Health falls from 100 to 61 and jumps back to 100 at tick 40; ammo falls from 25 to 16 and
    // jumps back every ten ticks.
    p.health = 100 - tick % 40;
    p.current_ammo = 25 - tick % 10;
    p.shells = 25;
    p.nails = tick % 200;
    p.active_weapon = 1;
    if (tick % 4 == 0) {
        p.bits |= PLAYER_VELOCITY1 | PLAYER_VELOCITY2 | PLAYER_PUNCH1;
        // Runs through -10, -6, -2, 2 and 6 as the tick goes 0, 4, 8, 12, 16, and is never 0 on a
        // multiple of four.
        p.velocity[0] = tick % 20 - 10;
        p.velocity[1] = 0;  // present with its default value
        p.punch[0] = -2;
    }
    // Ticks 0 and 28 also pass the test for multiples of four, so they carry both groups of
    // fields. Some flagged fields hold plain values on purpose of coverage: ideal pitch is 0,
    // armor is 0 at tick 21, and view height is the usual 22 at tick 7.
    if (tick % 7 == 0) {
        p.bits |= PLAYER_WEAPON_FRAME | PLAYER_ARMOR | PLAYER_WEAPON | PLAYER_VIEW_HEIGHT | PLAYER_IDEAL_PITCH |
                  PLAYER_PUNCH3 | PLAYER_VELOCITY3;
        p.weapon_frame = tick % 6;
        p.armor = tick % 3 ? 50 : 0;
        p.weapon_model = 3;
        p.view_height = tick % 2 ? 22 : 18;
        p.ideal_pitch = 0;
        p.punch[2] = 1;
        p.velocity[2] = -3;
    }
    // Tick 9 passes none of the tests above, so clearing the items flag leaves no flag set at all,
    // while p.items keeps its value.
    if (tick == 9)
        p.bits &= ~PLAYER_ITEMS;
    return p;
}

// A level's sign-on with every copied message kind, then frames of moving entities that enter
// and leave (numbers up to 1023), sounds, player states, time going forward and back, and the
// modification's messages and extension fields.
inline DemoFile SynthesizedDemo(int frames = 60) {
    DemoFile demo("5\n");
    DemoMessage info;
    info.Byte(svc_version).Long(15);
    info.Byte(svc_serverinfo).Long(15).Byte(8).Byte(0).Text("Test level").Text("maps/start.bsp").Text("progs/a.mdl")
        .Text("").Text("weapons/a.wav").Text("").Byte(svc_cdtrack).Byte(2).Byte(2);
    info.Byte(svc_setview).Short(1).Byte(svc_signonnum).Byte(1);
    demo.Block(info);
    DemoMessage statics;
    statics.Byte(svc_print).Text("hello\n").Byte(svc_stufftext).Text("bf\n").Byte(svc_centerprint).Text("centre");
    statics.Byte(svc_lightstyle).Byte(3).Text("mmnmmommommnonmmonqnmmo").Byte(svc_updatename).Byte(0).Text("player");
    statics.Bytes(svc_updatestat, 5).Bytes(svc_setangle, 3).Bytes(svc_updatefrags, 3).Bytes(svc_stopsound, 2);
    statics.Bytes(svc_updatecolors, 2).Bytes(svc_particle, 11).Bytes(svc_damage, 8).Bytes(svc_spawnstatic, 13);
    statics.Bytes(svc_spawnstaticsound, 9).Bytes(svc_setpause, 1).Byte(21).Byte(svc_nop);
    statics.Byte(svc_killedmonster).Byte(svc_foundsecret).Byte(svc_sellscreen);
    for (int type = 0; type <= 18; type++) {
        // Each length counts the message code and the type byte, so the filler loop starts at 2:
        // type 0 has length 8 and gets 6 filler bytes. The table needs one entry for each type
        // from 0 to 18. The entry for 17 is a 0 that is not read, because that type carries a text
        // and is written apart.
        static const int lengths[] = {8, 8, 8, 8, 8, 16, 16, 8, 8, 16, 8, 8, 10, 16, 8, 8, 14, 0, 14};
        if (type == 17) {
            statics.Byte(svc_temp_entity).Byte(17).Text("progs/beam.mdl");
            for (int i = 2; i < 17; i++)
                statics.Byte(i);
        } else {
            statics.Byte(svc_temp_entity).Byte(type);
            for (int i = 2; i < lengths[type]; i++)
                statics.Byte(type + i);
        }
    }
    statics.Byte(svc_showlmp).Text("pic").Text("gfx/pic.lmp").Byte(10).Byte(20).Byte(svc_hidelmp).Text("pic");
    statics.Byte(svc_skybox).Text("sky1");
    // baselines: ascending, then a wrap from 1023 down to 2
    for (int e = 1; e < 40; e++)
        statics.Baseline(e, e % 5 + 1, e % 3, float(e * 16), float(-e * 8), 24.0f, float(e * 10));
    // Entity 2 already got a baseline in the loop, so this one is its second. Entities 300 and
    // 1023 get theirs here because the frames below update them.
    statics.Baseline(1023, 2, 0, 64, 64, 0).Baseline(2, 3, 1, 0, 0, 0).Baseline(300, 1, 0, 8, 8, 8);
    statics.Byte(svc_signonnum).Byte(2);
    demo.Block(statics);
    float time = 1.0f;
    for (int f = 0; f < frames; f++) {
        DemoMessage m;
        // Time runs 1.1, 1.2 and so on to about 3.0 at frame 19, then 2.5 at frame 20. After the
        // jump floats are 1/128 apart, so a step of 0.1 is stored as 13/128. A demo needs more
        // than 30 frames to contain both jumps.
        time += f == 20 ? -0.5f : (f == 30 ? 100000.0f : 0.1f);  // back once, a long jump once
        m.Time(time);
        m.Player(PlayerAt(f));
        for (int e = 1; e < 40; e++) {
            // Entity 1 is missing in frames 8, 17, 26 and so on. Each frame leaves out four or
            // five of the 39 entities.
            if ((e + f) % 9 == 0)
                continue;  // leaves for this frame, enters again next
            int bits = UPDATE_ORIGIN1 | UPDATE_ORIGIN2 | UPDATE_FRAME | UPDATE_ANGLE2;
            if (e % 4 == 0)
                bits |= UPDATE_ORIGIN3 | UPDATE_MODEL | UPDATE_SKIN | UPDATE_COLORMAP | UPDATE_EFFECTS;
            if (f % 6 == 0 && e % 5 == 0)
                bits |= UPDATE_STEP;
            if (e == 3)
                bits |= UPDATE_LONG_ENTITY;  // the long form for a small number
            // Multiples of 3 stand still in x, and y jumps back whenever f * f passes a multiple
            // of 50. Entity 8 climbs 40 units a frame; being a multiple of four, it also has the
            // flag that sends z. Without that flag the height passed here is not marked as
            // present.
            float x = float(e * 16 + f * (e % 3)), y = float(-e * 8 + (f * f) % 50), z = 24.0f + (e == 8 ? f * 40 : 0);
            m.Update(e, bits, x, y, z, e % 7 == 0 ? f : (f / 3) % 4, e % 5 + 1);
        }
        // Frames 1, 9, 17 and so on carry the extension. Frames 1, 17, 33 and 49 use kind 2, which
        // needs one more float after the alpha; the others use kind 1 without it. The alpha is
        // 0.25 at frame 1, 0 at frame 9 and 0.5 at frame 17.
        if (f % 8 == 1) {
            // the modification's extension: kind 2 (fullbright 1) or kind 1, with an alpha
            m.Byte(0x83).Byte(0x80).Byte(45).Short(f * 8).Float(f % 16 == 1 ? 2.0f : 1.0f).Float(0.25f * (f % 3));
            if (f % 16 == 1)
                m.Float(1.0f);
        }
        // Entity 300 is present for five frames and absent for five, and entity 1023 is present on
        // odd frames. Neither number fits in one byte, hence the long form.
        if (f % 10 < 5)
            m.Update(300, UPDATE_ORIGIN1 | UPDATE_LONG_ENTITY, float(f), 0, 0);
        if (f % 2)
            m.Update(1023, UPDATE_ORIGIN2 | UPDATE_LONG_ENTITY | UPDATE_FRAME, 0, float(f * 3), 0, f);
        // Frame 3 gives entity 4, channel 3, volume 255 and attenuation 1; frame 6 gives entity 7,
        // channel 6, volume 128 and attenuation 2.
        if (f % 3 == 0)
            m.Sound(f % 40 + 1, f % 8, 1, f % 2 ? 255 : 128, f % 2 ? 1.0f : 2.0f, f, 2 * f, -f);
        if (f == 12)
            m.Update(5, UPDATE_ORIGIN1, 1, 2, 3);  // after a higher number: copied unchanged
        demo.Block(m, float(f), float(f * 2 % 360), f == 15 ? 5.0f : 0.0f);
    }
    DemoMessage end;
    end.Byte(svc_intermission).Byte(svc_finale).Text("The end").Byte(svc_cutscene).Text("cut");
    end.Byte(svc_disconnect);
    demo.Block(end);
    return demo;
}

// ---- The coder and decoder over memory, for tests and benchmarks

struct MemoryIo {
    // Borrowed: the string must outlive this struct and the coder's use of it.
    const std::string *in;
    uint64_t at = 0;
    uint32_t crc = PACKRAT_CRC_START;
    std::string out;
    std::string reported;
};

// The callbacks capture nothing and reach their state through the context pointer, so m must stay
// alive and in place while the returned io is in use.
inline demo_coder_io MemoryCoderIo(MemoryIo &m) {
    demo_coder_io io{};
    io.context = &m;
    io.read = [](void *c, uint8_t *buffer, size_t size) {
        auto &m = *static_cast<MemoryIo *>(c);
        // A read is all or nothing. With 10 bytes in total and at = 8, asking for 3 fails and
        // leaves the position, the buffer and the CRC as they were.
        if (size > m.in->size() - m.at)
            return false;
        std::memcpy(buffer, m.in->data() + m.at, size);
        m.crc = Packrat_CrcUpdate(m.crc, {buffer, size});
        m.at += size;
        return true;
    };
    io.tell = [](void *c) { return static_cast<MemoryIo *>(c)->at; };
    // The CRC goes back together with the position, because it cannot be recomputed from the later
    // value. The caller passes the CRC that belongs to that position. Output already emitted
    // stays.
    io.rewind = [](void *c, uint64_t position, uint32_t crc) {
        static_cast<MemoryIo *>(c)->at = position;
        static_cast<MemoryIo *>(c)->crc = crc;
    };
    io.crc = [](void *c) { return static_cast<MemoryIo *>(c)->crc; };
    io.emit = [](void *c, const uint8_t *data, size_t size) {
        static_cast<MemoryIo *>(c)->out.append(reinterpret_cast<const char *>(data), size);
    };
    // Appending to a string has no failure to report to the coder.
    io.failed = [](void *) { return false; };
    io.report = [](void *c, const char *text) { static_cast<MemoryIo *>(c)->reported += text; };
    return io;
}

struct Coded {
    int type;
    std::string stream;
    int coded_blocks;
    uint64_t literal_bytes;
    std::string warning;
    uint32_t crc;
};

inline Coded Encode(const std::string &demo) {
    MemoryIo m{&demo, 0, PACKRAT_CRC_START, {}, {}};
    auto coder = Packrat_NewCoder();
    int type = Packrat_EncodeDemo(*coder, MemoryCoderIo(m), 0, demo.size());
    // The results are copied out here because the coder, which holds three of them, is released on
    // return.
    return {type, m.out, coder->coded_blocks, coder->literal_bytes, coder->warning, m.crc};
}

// Decodes an intermediate stream; false when the member ended early.
inline bool Decode(const std::string &stream, int type, std::string &out) {
    struct cursor {
        const std::string *s;
        size_t at;
    } c{&stream, 0};
    // Hands out what is left when fewer bytes remain than were asked for, and 0 once the stream is
    // used up. That 0 is how the decoder meets the end of a short stream.
    demo_source source{&c, [](void *p, uint8_t *buffer, size_t size) -> long {
                           auto &c = *static_cast<cursor *>(p);
                           size_t n = std::min(size, c.s->size() - c.at);
                           std::memcpy(buffer, c.s->data() + c.at, n);
                           c.at += n;
                           return long(n);
                       }};
    // Appends to out without clearing it, so a caller that compares results should pass an empty
    // string. Bytes written before a failure remain there.
    demo_writer writer{&out, [](void *p, const uint8_t *data, size_t size) {
                           static_cast<std::string *>(p)->append(reinterpret_cast<const char *>(data), size);
                       }};
    auto decoder = std::make_unique<demo_decoder>();
    Packrat_DecoderStart(*decoder, type);
    std::vector<uint8_t> work(CODER_WORK_BYTES);
    return Packrat_DecodeDemo(*decoder, stream.size(), source, writer, work.data());
}


// One zlib stream of the bytes, as the archive stores a plain member.
inline std::string ZlibOf(const std::string &s, int level = Z_DEFAULT_COMPRESSION) {
    // compressBound gives the largest size the output can need. compress2 takes size as the room
    // available and returns the real length in it, which the resize below uses to cut the string.
    uLongf size = compressBound(uLong(s.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(s.data()), uLong(s.size()),
              level);
    out.resize(size);
    return out;
}
