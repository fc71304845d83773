// Archives and downloads: the demo coder that turns a recorded demo into the archive's compact stream
#include "archive/demoencode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "archive/demostream.h"
#include "archive/packrat.h"

// Codes a recorded demo block by block against the state left by earlier blocks, and checks the
// result by decoding it again. Packrat_EncodeDemo copies the track line, then has CodeBlock code a
// block and the mirror decoder rebuild it. Inside a block, CollectUpdate gathers updates in
// ascending entity order until another message, a number that does not ascend or the block's end
// makes WriteEntityBlock code the run. coder.state and coder.mirror must advance together. The
// first block that throws or does not match sends the rest of the demo out as literal chunks.
constexpr size_t COPY_PIECE = 32768;

// A block that cannot be coded; its text is the warning.
struct block_failure {
    // A string literal at each throw, so the pointer stays valid after the catch and nobody frees
    // it.
    const char *text;
};

// Text beyond 127 characters is cut off.
static __attribute__((format(printf, 2, 3))) void Report(const demo_coder_io &io, const char *format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    io.report(io.context, text);
}

// Steps are 254 because 0 ends the index and 255 is the step itself. Entity 600 from base 0 gives
// 255, 255, 92 and leaves base at 508, so a following 610 is written as 102. Names must ascend, or
// the distance could come out as 0 or wrap.
static void Name(stream_writer &index, int &base, int n) {
    while (n - base > 254) {
        index.U8(255);
        base += 254;
    }
    index.U8(uint8_t(n - base));
}

// The run closes: the entity block for every listed entity, against the previous frame.
static void WriteEntityBlock(demo_coder &coder, stream_writer &out) {
    // One walk over the active list fills two streams, names and entries, which go out one after
    // the other because the decoder reads the names first. c.updated says that the entity is in
    // this run, p.updated that it was in the last one, and p.announced that the decoder expects an
    // entry without being told.
    coder_state &s = coder.state;
    uint8_t index_bytes[CODER_BLOCK_BYTES];
    stream_writer index(index_bytes, sizeof index_bytes);
    stream_writer entities(coder.entities, sizeof coder.entities);
    int base = 0;
    int previous_listed = 0;
    for (int n = s.next[0]; n != CODER_LIST_END;) {
        coder_entity &c = s.current[n];
        const coder_entity &p = s.previous[n];
        // Listed but absent from this run, so the entity has left. It is named only if the decoder
        // does not expect an entry anyway. With previous back at the baseline, a later return
        // starts from the same values as in the decoder.
        if (!c.updated) {
            if (!p.announced)
                Name(index, base, n);
            entities.U8(0x80);
            s.previous[n] = s.baseline[n];
            s.next[previous_listed] = s.next[n];
            s.next[n] = CODER_LIST_END;
            n = s.next[previous_listed];
            continue;
        }
        // New in the list: the decoder must insert it even if its entry turns out to be empty.
        if (!p.updated)
            Name(index, base, n);
        uint8_t payload_bytes[64];
        stream_writer payload(payload_bytes, sizeof payload_bytes);
        uint32_t mask = 0;
        static constexpr uint32_t small_bits[3] = {0x04, 0x02, 0x01};  // x, y, z
        static constexpr uint32_t large_bits[3] = {0x200, 0x400, 0x800};
        for (int i = 2; i >= 0; i--) {
            // Velocity is the step of the origin between runs, so steady motion gives no change.
            // Origins 100, 108, 118 give velocities 8 and 10, a change of 2 in one byte. A jump
            // from 108 to 500 changes the velocity by 384, so the origin itself is sent.
            int64_t change = int64_t(c.velocity[i]) - p.velocity[i];
            if (!change)
                continue;
            if (change >= -128 && change <= 127) {
                mask |= small_bits[i];
                payload.U8(uint8_t(change));
            } else {
                mask |= large_bits[i];
                payload.U16(uint16_t(c.origin[i]));
            }
        }
        for (int i = 0; i < 3; i++)
            if (c.angles[i] != p.angles[i]) {
                mask |= 0x08u << i;
                payload.U8(uint8_t(c.angles[i] - p.angles[i]));
            }
        if (c.frame != p.frame) {
            // The sum is cut to eight bits, so 255 followed by 0 also counts as the next frame.
            if (c.frame == uint8_t(p.frame + 1)) {
                mask |= 0x40;
            } else {
                mask |= 0x100;
                payload.U8(uint8_t(c.frame - p.frame));
            }
        }
        auto byte_field = [&](bool changed, uint32_t bit, uint8_t value) {
            if (changed) {
                mask |= bit;
                payload.U8(value);
            }
        };
        byte_field(c.effects != p.effects, 0x1000, c.effects);
        byte_field(c.model != p.model, 0x2000, c.model);
        if (!c.nolerp != !p.nolerp)
            mask |= 0x4000;
        byte_field(c.colormap != p.colormap, 0x10000, c.colormap);
        byte_field(c.skin != p.skin, 0x20000, c.skin);
        if (std::memcmp(&c.alpha, &p.alpha, sizeof c.alpha) != 0) {  // by bits: -0 and every NaN survive
            mask |= 0x40000;
            payload.Float(c.alpha);
        }
        byte_field(c.fullbright != p.fullbright, 0x80000, c.fullbright);
        // With only effects changed the mask is 0x1000 and its first byte would be 0x80. Bit 0x01
        // makes that 0x81, and a zero change of velocity[2] goes in front of the payload to match
        // it.
        bool leading_zero = mask > 0xFF && !(mask & 0x7F);  // a first byte of 0x80 means "left"
        if (leading_zero)
            mask |= 0x01;
        if (mask) {
            c.announced = 1;
            // An entity that had gone quiet speaks again, so it needs a name; a new one was named
            // above.
            if (p.updated && !p.announced)
                Name(index, base, n);
            if (mask > 0xFFFF)
                mask |= 0x8000;
            if (mask > 0xFF)
                mask |= 0x80;
            entities.U8(uint8_t(mask));
            if (mask & 0x80)
                entities.U8(uint8_t(mask >> 8));
            if (mask & 0x8000)
                entities.U8(uint8_t(mask >> 16));
            if (leading_zero)
                entities.U8(0);
            entities.Bytes(payload_bytes, payload.Size());
        } else if (!(p.updated && !p.announced)) {
            // One empty entry ends a series of entries. After that nothing is written for the
            // entity while the prediction holds.
            entities.U8(0x00);
        }
        previous_listed = n;
        n = s.next[n];
    }
    out.U8(CODE_ENTITY_BLOCK);
    index.U8(0);
    out.Bytes(index_bytes, index.Size());
    out.Bytes(coder.entities, entities.Size());
    // These two streams have limits of their own, and an overflow in them would not show in out.
    if (index.Bad() || entities.Bad())
        throw block_failure{"block too large in output"};
    bool any = false;
    for (int n = s.next[0]; n != CODER_LIST_END; n = s.next[n]) {
        // Only toggled marks are sent. SENT_MODEL on entity 5 gives 0x40000 | 5 | 0x8000 =
        // 0x48005, written as word 0x8005 and byte 0x04. The word cannot be 0, which ends the
        // list, because either a low mark or 0x8000 is set.
        uint32_t x = s.current[n].sent_bits ^ s.previous[n].sent_bits;
        if (!x)
            continue;
        if (!any)
            out.U8(CODE_SENT_BITS);
        any = true;
        uint32_t value = x | uint32_t(n);
        if (x & 0xFF0000)
            value |= 0x8000;
        out.U16(uint16_t(value));
        if (value & 0x8000)
            out.U8(uint8_t(value >> 16));
    }
    if (any)
        out.U16(0);
    for (int n = s.next[0]; n != CODER_LIST_END; n = s.next[n]) {
        // The copy must come first: previous keeps updated as the sign that the entity was in this
        // run, while current is cleared for the next one.
        s.previous[n] = s.current[n];
        s.current[n].updated = 0;
    }
}

// run_state is 0 before the first update of a block, 1 while a run is collected and 2 once it is
// written, so a block gets at most one entity block. In state 0 nothing is written and listed
// entities stay as they are.
static void CloseRun(demo_coder &coder, stream_writer &out) {
    if (coder.run_state == 1) {
        WriteEntityBlock(coder, out);
        coder.run_state = 2;
    }
}

// Goes back to the first mask byte, since the caller may have read mask and number already. The
// copied update changes no table, here or in the decoder.
static void CopyUpdate(stream_reader &r, stream_writer &out, size_t start) {
    r.Back(r.Position() - start);
    int mask = r.Peek();
    if (mask & 0x01 && r.Left() > 1)
        mask |= r.Rest()[1] << 8;
    if (mask & 0x8000)
        throw block_failure{"dem_copy_ue(): topmask & 0x80"};  // its floats have no length rule
    out.Copy(r, size_t(Coder_CopiedUpdateLength(mask)));
}

static uint8_t FullbrightOf(float value) {
    // Out-of-range values cannot be held; the block's own check then turns it literal.
    if (!(value > -2.0f && value < 1000.0f))
        return 0;
    return uint8_t(int(value) + 1);
}

// Parses one update into current; nothing is written until the run closes. start is kept so that
// an update that cannot join the run can be copied from its first byte.
static void CollectUpdate(demo_coder &coder, const demo_coder_io &io, stream_reader &r, stream_writer &out) {
    coder_state &s = coder.state;
    size_t start = r.Position();
    if (coder.run_state == 2) {
        CopyUpdate(r, out, start);
        return;
    }
    if (coder.run_state == 0) {
        coder.run_state = 1;
        coder.highest = 0;
    }
    uint32_t mask = r.U8();
    if (mask & 0x01)
        mask |= uint32_t(r.U8()) << 8;
    bool long_number = mask & 0x4000;
    int n = long_number ? r.U16() : r.U8();
    if (n >= CODER_ENTITIES)
        throw block_failure{"entity number out of range"};
    // A repeated or lower number cannot join an ascending run, so the run is written and this
    // update copied. Entity 0 ends up here as well, because highest starts at 0.
    if (n <= coder.highest) {
        WriteEntityBlock(coder, out);
        coder.run_state = 2;
        CopyUpdate(r, out, start);
        return;
    }
    coder.highest = n;
    coder_entity &c = s.current[n];
    const coder_entity &b = s.baseline[n];
    // A field missing from an update means its baseline value. The copy also clears the marks left
    // from the last run.
    c = b;
    if (long_number && n < 256)
        c.sent_bits |= SENT_LONG_NUMBER;
    auto byte_field = [&](uint32_t bit, uint8_t &field, uint8_t base_value, uint32_t sent) {
        if (mask & bit) {
            field = r.U8();
            // EmitEntity would leave out a value equal to the baseline, so the mark records that
            // it was sent.
            if (field == base_value)
                c.sent_bits |= sent;
        }
    };
    auto coord = [&](uint32_t bit, int i, uint32_t sent) {
        if (mask & bit) {
            c.origin[i] = int16_t(r.U16());
            if (c.origin[i] == b.origin[i])
                c.sent_bits |= sent;
        }
    };
    byte_field(0x400, c.model, b.model, SENT_MODEL);
    byte_field(0x40, c.frame, b.frame, SENT_FRAME);
    byte_field(0x800, c.colormap, b.colormap, SENT_COLORMAP);
    byte_field(0x1000, c.skin, b.skin, SENT_SKIN);
    byte_field(0x2000, c.effects, b.effects, SENT_EFFECTS);
    coord(0x2, 0, SENT_ORIGIN1);
    byte_field(0x100, c.angles[0], b.angles[0], SENT_ANGLE1);
    coord(0x4, 1, SENT_ORIGIN2);
    byte_field(0x10, c.angles[1], b.angles[1], SENT_ANGLE2);
    coord(0x8, 2, SENT_ORIGIN3);
    byte_field(0x200, c.angles[2], b.angles[2], SENT_ANGLE3);
    if (mask & 0x8000) {
        s.extras = 1;
        float kind = r.Float();
        c.alpha = r.Float();
        if (kind == 2.0f) {
            float value = r.Float();
            c.fullbright = FullbrightOf(value);
            // A fullbright of 0 wraps to 255 here and is reported too.
            if (uint8_t(c.fullbright - 1) > 1)  // the value itself, before the +1
                Report(io, "osmund: fullbright is %f\n", double(value));
        } else {
            // Any other kind would be rebuilt as 1.0, so the comparison with the mirror makes such
            // a block literal.
            if (kind != 1.0f)
                Report(io, "osmund: tmp is %f\n", double(kind));
            c.fullbright = 0;
        }
        c.sent_bits |= SENT_EXTENSION;
    }
    c.nolerp = (mask & 0x20) ? 1 : 0;
    c.updated = 1;
    // previous still holds the last run, or the baseline for a new entity, whose first velocity is
    // then its distance from the baseline.
    for (int i = 0; i < 3; i++)
        c.velocity[i] = int32_t(uint32_t(c.origin[i]) - uint32_t(s.previous[n].origin[i]));
    Coder_ListInsert(s, n);
}

// Parses the message into new_player, then writes the differences from old_player. Missing fields
// take their defaults, so a default that was sent has to be noted in zero_sent or the message
// would come back shorter. Reading follows the message's order, writing the ascending mask bits
// that DecodePlayer expects.
static void CodePlayer(coder_state &s, stream_reader &r, stream_writer &out) {
    r.U8();
    coder_clientdata &p = s.new_player;
    Coder_ResetPlayer(p);
    p.zero_sent = 0;
    int bits = r.U16();
    auto field = [&](int bit, uint8_t &value, uint8_t fallback, uint32_t zero_bit) {
        if (bits & bit) {
            value = r.U8();
            if (value == fallback)
                p.zero_sent |= zero_bit;
        }
    };
    field(0x1, p.view_height, CLIENTDATA_VIEW_HEIGHT, 0x800);
    field(0x2, p.ideal_pitch, 0, 0x1000);
    field(0x4, p.punch[0], 0, 0x100);
    field(0x20, p.velocity[0], 0, 0x01);
    field(0x8, p.punch[1], 0, 0x200);
    field(0x40, p.velocity[1], 0, 0x02);
    field(0x10, p.punch[2], 0, 0x400);
    field(0x80, p.velocity[2], 0, 0x04);
    p.items = r.U32();
    field(0x1000, p.weapon_frame, 0, 0x2000);
    field(0x2000, p.armor, 0, 0x4000);
    field(0x4000, p.weapon_model, 0, 0x8000);
    p.health = int16_t(r.U16());
    for (uint8_t *v : {&p.current_ammo, &p.shells, &p.nails, &p.rockets, &p.cells, &p.active_weapon})
        *v = r.U8();
    p.on_ground = (bits & 0x400) ? 1 : 0;
    p.in_water = (bits & 0x800) ? 1 : 0;
    p.items_bit_clear = (bits & 0x200) ? 0 : 1;

    const coder_clientdata &o = s.old_player;
    uint32_t mask = 0x40;
    uint8_t payload_bytes[64];
    stream_writer payload(payload_bytes, sizeof payload_bytes);
    auto delta = [&](uint32_t bit, uint8_t now, uint8_t before) {
        if (now != before) {
            mask |= bit;
            payload.U8(uint8_t(now - before));
        }
    };
    delta(0x01, p.velocity[2], o.velocity[2]);
    delta(0x02, p.velocity[0], o.velocity[0]);
    delta(0x04, p.velocity[1], o.velocity[1]);
    delta(0x100, p.weapon_frame, o.weapon_frame);
    if (p.on_ground != o.on_ground) mask |= 0x200;
    delta(0x400, p.punch[0], o.punch[0]);
    delta(0x800, p.current_ammo, o.current_ammo);
    if (p.health != o.health) {
        mask |= 0x1000;
        payload.U16(uint16_t(p.health - o.health));
    }
    if (p.items != o.items) {
        mask |= 0x2000;
        payload.U32(p.items ^ o.items);
    }
    delta(0x4000, p.armor, o.armor);
    delta(0x10000, p.ideal_pitch, o.ideal_pitch);
    delta(0x20000, p.shells, o.shells);
    delta(0x40000, p.nails, o.nails);
    delta(0x80000, p.rockets, o.rockets);
    delta(0x100000, p.weapon_model, o.weapon_model);
    delta(0x200000, p.active_weapon, o.active_weapon);
    if (p.in_water != o.in_water) mask |= 0x400000;
    delta(0x1000000, p.view_height, o.view_height);
    delta(0x2000000, p.cells, o.cells);
    delta(0x4000000, p.punch[1], o.punch[1]);
    delta(0x8000000, p.punch[2], o.punch[2]);
    if (p.items_bit_clear != o.items_bit_clear) mask |= 0x10000000;
    // The size is settled before the announcing bits go in. A change of health alone gives 0x1040,
    // so two bytes; with 0x08 added they are 0x48 and 0x10. No field may use 0x08, 0x8000 or
    // 0x800000.
    int bytes = mask > 0xFFFFFF ? 4 : mask > 0xFFFF ? 3 : mask > 0xFF ? 2 : 1;
    if (bytes >= 2) mask |= 0x08;
    if (bytes >= 3) mask |= 0x8000;
    if (bytes >= 4) mask |= 0x800000;
    for (int i = 0; i < bytes; i++)
        out.U8(uint8_t(mask >> (8 * i)));
    out.Bytes(payload_bytes, payload.Size());
    // The marks leave bits 3 to 7 free for nibble 5 and the size bit: a change of 0x0801 goes out
    // as 0x0859 in two bytes, a change of 0x01 as 0x51 in one.
    uint32_t x = p.zero_sent ^ o.zero_sent;
    if (x) {
        if (x & 0xFF00)
            out.U16(uint16_t(x | 0x58));
        else
            out.U8(uint8_t(x | 0x50));
    }
    s.old_player = p;
}

static void CodeSound(coder_state &s, stream_reader &r, stream_writer &out) {
    r.U8();
    int field_mask = r.U8();
    // The field mask is folded into the code, which has room for three bits: 0x38 to 0x3F.
    if (field_mask & ~7)
        throw block_failure{"sound field mask above 0x07"};
    out.U8(uint8_t(CODE_SOUND + field_mask));
    if (field_mask & 1)
        out.U8(r.U8());
    if (field_mask & 2)
        out.U8(r.U8());
    int word = r.U16();
    int entity = word >> 3;
    out.U16(uint16_t((word & ~7) | ((2 - (word & 7)) & 7)));
    out.U8(r.U8());
    for (int i = 0; i < 3; i++) {
        uint16_t v = r.U16();
        // Uses previous, not current: an entity that left keeps its old values in current on this
        // side, while the decoder has set its own back to the baseline.
        if (entity < CODER_ENTITIES)
            v = uint16_t(v - uint32_t(s.previous[entity].origin[i]));
        out.U16(v);
    }
}

static void CodeBaseline(coder_state &s, stream_reader &r, stream_writer &out) {
    r.U8();
    int entity = r.U16();
    if (entity >= CODER_ENTITIES)
        throw block_failure{"entity number out of range"};
    coder_entity b{};
    b.model = r.U8();
    b.frame = r.U8();
    b.colormap = r.U8();
    b.skin = r.U8();
    for (int i = 0; i < 3; i++) {
        b.origin[i] = int16_t(r.U16());
        b.angles[i] = r.U8();
    }
    // Adding 1024 keeps the remainder from going negative when numbers step back. From 300 to 1
    // the result is 725 = 0x2D5, sent as low byte 0xD5 with 2 in the flags.
    int delta = (entity - s.previous_baseline + CODER_ENTITIES) % CODER_ENTITIES;
    s.previous_baseline = entity;
    bool coords = b.origin[0] || b.origin[1] || b.origin[2];
    // Zero fields are left out. angles[0] and angles[2] share flag 0x80, so one of them being
    // nonzero sends both.
    int flags = (delta >> 8) | (b.frame ? 0x04 : 0) | (b.colormap ? 0x08 : 0) | (b.skin ? 0x10 : 0) |
                (coords ? 0x20 : 0) | (b.angles[1] ? 0x40 : 0) | (b.angles[0] || b.angles[2] ? 0x80 : 0);
    out.U8(22);
    out.U8(uint8_t(delta));
    out.U8(uint8_t(flags));
    out.U8(b.model);
    if (flags & 0x04) out.U8(b.frame);
    if (flags & 0x08) out.U8(b.colormap);
    if (flags & 0x10) out.U8(b.skin);
    if (flags & 0x20)
        for (int32_t o : b.origin)
            out.U16(uint16_t(o));
    if (flags & 0x40) out.U8(b.angles[1]);
    if (flags & 0x80) {
        out.U8(b.angles[0]);
        out.U8(b.angles[2]);
    }
    s.baseline[entity] = b;
    s.baselines_changed = 1;
}

static void CodeMessage(demo_coder &coder, const demo_coder_io &io, stream_reader &r, stream_writer &out) {
    coder_state &s = coder.state;
    int code = r.Peek();
    switch (code) {
    case 6: CodeSound(s, r, out); return;
    case 7: {
        r.U8();
        uint32_t now = r.U32();
        // Unsigned, so a time that steps back wraps to a large difference. Such a step, or one of
        // 70000, does not fit 16 bits and takes the long form.
        uint32_t d = now - s.time;
        s.time = now;
        if (d < 65536) {
            out.U8(7);
            out.U16(uint16_t(d));
        } else {
            out.U8(CODE_LONG_TIME);
            out.U32(d);
        }
        return;
    }
    case 15: CodePlayer(s, r, out); return;
    case 22: CodeBaseline(s, r, out); return;
    case 35:
        r.U8();
        s.extras = 1;
        out.U8(CODE_SHOWLMP);
        out.CopyText(r);
        out.CopyText(r);
        out.Copy(r, 2);
        return;
    default: break;
    }
    size_t length = Coder_CopiedLength(r.Rest());
    if (!length)
        throw block_failure{"parse error"};
    if (code == 11)
        s.previous_baseline = 0;
    if (code == 36 || code == 37)
        s.extras = 1;
    // The length found above is nonzero for code 23 only if the type byte is there, so it can be
    // read here.
    if (code == 23 && r.Rest()[1] >= 16) {
        s.extras = 1;
        if (r.Rest()[1] > 17) {
            Report(io, "entitytype is %d", r.Rest()[1]);
        }
    }
    out.Copy(r, length);
}

// One demo block into coder.coded; throws when it cannot be coded.
static size_t CodeBlock(demo_coder &coder, const demo_coder_io &io, const uint8_t *angles_raw,
                        std::span<const uint8_t> messages) {
    // A throw leaves the state half changed. That is acceptable only because Packrat_EncodeDemo
    // codes no further block after a failure.
    coder_state &s = coder.state;
    stream_writer out(coder.coded, sizeof coder.coded);
    stream_reader angle_reader(std::span<const uint8_t>(angles_raw, 12));
    uint32_t deltas[3];
    int flags = 0;
    for (int i = 0; i < 3; i++) {
        uint32_t a = angle_reader.U32();
        deltas[i] = a - s.angles[i];
        if (deltas[i])
            flags |= 1 << i;
        s.angles[i] = a;
    }
    out.U8(uint8_t(flags));
    for (int i = 0; i < 3; i++)
        if (flags & (1 << i))
            out.U32(deltas[i]);
    coder.run_state = 0;
    // Entities may have been unlinked since the last insertion, the one under the cursor among
    // them, so insertion starts from the head again, as in the decoder.
    s.cursor = 0;
    stream_reader r(messages);
    while (r.Left() && !r.Bad()) {
        int code = r.Peek();
        if (code >= 1 && code <= 37) {
            // Closing the run first keeps the order of the demo and lets CodeSound work with the
            // origins the decoder will have by then.
            CloseRun(coder, out);
            CodeMessage(coder, io, r, out);
        } else if (code & 0x80) {
            CollectUpdate(coder, io, r, out);
        } else {
            throw block_failure{"bad message encountered"};
        }
    }
    if (r.Bad())
        throw block_failure{"parse error"};
    CloseRun(coder, out);
    out.U8(CODE_END);
    if (out.Bad())
        throw block_failure{"block too large in output"};
    // Matches the end of Packrat_DecodeBlock. current needs no copy on this side, because
    // CollectUpdate fills it from the baseline.
    if (s.baselines_changed) {
        std::memcpy(s.previous, s.baseline, sizeof s.baseline);
        s.baselines_changed = 0;
    }
    return out.Size();
}

// Splits the rest of the input into chunks with a 5-byte head: 40000 bytes become chunks of 32763
// and 7237.
static void EmitLiteral(demo_coder &coder, const demo_coder_io &io, uint64_t end) {
    while (!io.failed(io.context)) {
        uint64_t position = io.tell(io.context);
        if (position >= end)
            return;
        uint32_t n = uint32_t(end - position < uint64_t(CODER_LITERAL_MAX) ? end - position : CODER_LITERAL_MAX);
        uint8_t head[5] = {CODE_LITERAL, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        // The piece goes through the block buffers; 32763 bytes need two halves.
        uint8_t *piece = coder.block;
        uint32_t first = n < uint32_t(sizeof coder.block) ? n : uint32_t(sizeof coder.block);
        if (!io.read(io.context, piece, first))
            return;
        io.emit(io.context, head, 5);
        io.emit(io.context, piece, first);
        // The second half reuses the buffer after the first was emitted, so each half must fit in
        // coder.block.
        if (n > first) {
            if (!io.read(io.context, piece, n - first))
                return;
            io.emit(io.context, piece, n - first);
        }
    }
}

// The search for a track line has already taken bytes from the input, so this goes back to start
// and begins the CRC anew.
static void CopyWhole(demo_coder &coder, const demo_coder_io &io, uint64_t start, uint64_t end) {
    io.rewind(io.context, start, PACKRAT_CRC_START);
    while (!io.failed(io.context) && io.tell(io.context) < end) {
        uint64_t left = end - io.tell(io.context);
        size_t n = left < sizeof coder.block ? size_t(left) : sizeof coder.block;
        if (!io.read(io.context, coder.block, n))
            return;
        io.emit(io.context, coder.block, n);
    }
}

// The coder holds two coder_state objects, its own and the mirror's. With 44 bytes per entity on
// common platforms, the three tables of one alone take 3 * 1024 * 44 = 135168 bytes, much for a
// stack.
std::unique_ptr<demo_coder> Packrat_NewCoder() {
    return std::make_unique<demo_coder>();
}

// The input must stand at start when this is called. The result is the member type:
// KZ_TYPE_DEFLATED when no track line was found and the bytes were copied unchanged, otherwise a
// demo type chosen by extras, which stays set even if the block that set it ended as a literal.
int Packrat_EncodeDemo(demo_coder &coder, const demo_coder_io &io, uint64_t start, uint64_t end) {
    coder.coded_blocks = 0;
    coder.literal_bytes = 0;
    coder.warning.clear();
    uint8_t line[12];
    size_t line_length = 0;
    bool track = false;
    if (end - start > 13) {
        // Accepts at most 12 bytes with the newline, the same limit as in Packrat_DecodeBuffer.
        // Reading single bytes leaves the input right behind the newline.
        while (line_length < sizeof line) {
            if (!io.read(io.context, line + line_length, 1))
                return KZ_TYPE_DEFLATED;
            uint8_t c = line[line_length++];
            if (c == '\n') {
                track = true;
                break;
            }
            if (c != '-' && (c < '0' || c > '9'))
                break;
        }
    }
    if (!track) {
        CopyWhole(coder, io, start, end);
        return KZ_TYPE_DEFLATED;
    }
    io.emit(io.context, line, line_length);
    Coder_Reset(coder.state);
    // Type 5 is not 1 and so selects the newer coding. The positive mode says that the track line
    // is done.
    Packrat_DecoderStart(coder.mirror, 5);
    coder.mirror.mode = 5;
    while (!io.failed(io.context)) {
        uint64_t block_start = io.tell(io.context);
        if (block_start >= end)
            break;
        // Kept for the rewind, which must also take back the CRC of the bytes read since.
        uint32_t noted_crc = io.crc(io.context);
        const char *failure = nullptr;
        size_t coded_size = 0;
        size_t block_size = 0;
        if (end - block_start < 4) {
            failure = "unexpected EOF";
        } else if (!io.read(io.context, coder.block, 4)) {
            return coder.state.extras ? KZ_TYPE_DEMO_EXTRAS : KZ_TYPE_DEMO;
        } else {
            uint32_t length = uint32_t(coder.block[0]) | uint32_t(coder.block[1]) << 8 |
                              uint32_t(coder.block[2]) << 16 | uint32_t(coder.block[3]) << 24;
            // 16 is the length word plus the angles. The largest length that passes is 16372,
            // which makes 16388 bytes, CODER_REBUILT_BYTES. The test below adds in 64 bits, so a
            // huge length cannot wrap past it.
            block_size = size_t(length) + 16;
            if (uint64_t(length) + 12 > uint64_t(CODER_BLOCK_BYTES)) {
                failure = "block too long";
            } else if (block_start + block_size > end) {
                failure = "unexpected EOF";
            } else if (!io.read(io.context, coder.block + 4, block_size - 4)) {
                return coder.state.extras ? KZ_TYPE_DEMO_EXTRAS : KZ_TYPE_DEMO;
            } else {
                try {
                    coded_size = CodeBlock(coder, io, coder.block + 4,
                                           std::span<const uint8_t>(coder.block + 16, length));
                    size_t rebuilt_size = 0;
                    size_t used = Packrat_DecodeBlock(coder.mirror, std::span<const uint8_t>(coder.coded, coded_size),
                                                      coder.rebuilt, rebuilt_size);
                    // Decoding must use up the coded bytes and give the block back exactly. As the
                    // mirror carries its state from block to block, a drift between the two sides
                    // shows up here before anything is emitted.
                    if (used != coded_size || rebuilt_size != block_size ||
                        std::memcmp(coder.rebuilt, coder.block, block_size) != 0)
                        failure = "coded block does not decode to itself";
                } catch (const block_failure &f) {
                    failure = f.text;
                }
            }
        }
        if (failure) {
            coder.warning = failure;
            std::fprintf(stderr, "\nwarning: %s\n", failure);
            // Both states may be half changed by now, so later blocks cannot be coded against
            // them. The input goes back to the start of this block and everything from there on is
            // sent literally.
            io.rewind(io.context, block_start, noted_crc);
            coder.literal_bytes = end - block_start;
            EmitLiteral(coder, io, end);
            break;
        }
        io.emit(io.context, coder.coded, coded_size);
        coder.coded_blocks++;
    }
    return coder.state.extras ? KZ_TYPE_DEMO_EXTRAS : KZ_TYPE_DEMO;
}
