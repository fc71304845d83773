// Archives and downloads: the demo coder's shared state and the decoder that rebuilds demos from it
#include "archive/demodecode.h"

#include <cstring>

#include "archive/demostream.h"

// Turns the coded stream back into demo blocks, and holds the reset, list and length helpers that
// the encoder calls too. After Packrat_DecoderStart, Packrat_DecodeDemo keeps a work buffer
// filled, Packrat_DecodeBuffer splits it into track line, literal chunks and coded blocks, and
// Packrat_DecodeBlock dispatches the codes of one block. Entities, player data, angles and time
// travel as changes against coder_state, so blocks must be decoded in order and the state must
// move in step with the encoder's. Version 1 streams share the dispatcher but have their own
// entity and player decoders.
void Coder_ResetPlayer(coder_clientdata &player) {
    player = coder_clientdata{};
    player.view_height = CLIENTDATA_VIEW_HEIGHT;
    player.items = CLIENTDATA_ITEMS;
}

// Zero is not a usable list end: with next[0] == 0 the head would point at itself and the walks
// would never stop, so the links are set after the memset. The player registers have defaults
// other than zero and come last.
void Coder_Reset(coder_state &state) {
    std::memset(&state, 0, sizeof state);
    for (uint16_t &n : state.next)
        n = CODER_LIST_END;
    Coder_ResetPlayer(state.old_player);
    Coder_ResetPlayer(state.new_player);
}

// The list is threaded through the entity numbers with slot 0 as its head, so entity 0 cannot be
// listed. With 5 and 9 listed and the cursor on 5, inserting 7 stops at p = 5, then next[7] = 9
// and next[5] = 7. A number already listed ends the walk on itself and changes no link. The cursor
// must stand on 0 or on a listed entity.
void Coder_ListInsert(coder_state &state, int entity) {
    int p = entity < state.cursor ? 0 : state.cursor;  // names come in ascending order; a stray one starts over
    while (state.next[p] != CODER_LIST_END && state.next[p] <= entity)
        p = state.next[p];
    if (p != entity) {
        state.next[entity] = state.next[p];
        state.next[p] = uint16_t(entity);
    }
    state.cursor = entity;
}

// A type below 0 or above 17 borrows entry 16, 14 bytes, so it still gets a length. For type 17
// the result counts only the fixed bytes; Coder_CopiedLength adds the text with its zero byte, so
// two letters give 17 + 3 = 20.
int Coder_TempEntityLength(int type, bool *has_text) {
    static constexpr uint8_t lengths[17] = {8, 8, 8, 8, 8, 16, 16, 8, 8, 16, 8, 8, 10, 16, 8, 8, 14};
    *has_text = type == 17;
    if (type == 17)
        return 17;
    return lengths[type >= 0 && type < 17 ? type : 16];
}

// Mask 0x0483 gives 1 byte, 1 for the second mask byte, 1 for a short number, 1 for bit 0x400 and
// 2 for bit 0x2, so 6. Bit 0x20 carries no data. Bit 0x8000 is not counted, which is why the
// encoder refuses such an update before it asks for the length.
int Coder_CopiedUpdateLength(int mask) {
    int length = 1 + (mask & 0x01 ? 1 : 0) + (mask & 0x4000 ? 2 : 1);
    for (int bit : {0x400, 0x40, 0x800, 0x1000, 0x2000, 0x100, 0x10, 0x200})
        length += mask & bit ? 1 : 0;
    for (int bit : {0x2, 0x4, 0x8})
        length += mask & bit ? 2 : 0;
    return length;
}

// Length of a message that both sides copy unchanged, or 0 when it runs past the input.
static size_t TextEnd(std::span<const uint8_t> in, size_t pos) {
    while (pos < in.size() && in[pos])
        pos++;
    // The offset just past the zero byte is at least 1, so 0 is free to mean that the terminator
    // is missing.
    return pos < in.size() ? pos + 1 : 0;
}

// Codes 6, 7, 15, 22 and 35 have no case and give 0: they have codings of their own, and callers
// must handle them first. The fixed lengths are compared with the input once, at the end.
size_t Coder_CopiedLength(std::span<const uint8_t> in) {
    if (in.empty())
        return 0;
    int code = in[0];
    size_t length = 0;
    switch (code) {
    case 1: case 2: case 21: case 27: case 28: case 30: case 33: length = 1; break;
    case 24: case 25: length = 2; break;
    case 5: case 16: case 17: case 32: length = 3; break;
    case 10: case 14: length = 4; break;
    case 4: length = 5; break;
    case 3: length = 6; break;
    case 19: length = 9; break;
    case 29: length = 10; break;
    case 18: length = 12; break;
    case 20: length = 14; break;
    case 8: case 9: case 26: case 31: case 34: case 36: case 37: return TextEnd(in, 1);
    case 12: case 13: return in.size() > 1 ? TextEnd(in, 2) : 0;
    case 11: {
        if (in.size() < 7)
            return 0;
        size_t pos = TextEnd(in, 7);  // protocol, max clients, game type, then the level name
        // Two lists of texts follow, each closed by an empty text. The empty one is consumed
        // before the inner loop leaves, so pos then stands on the next list or just past the
        // message. A missing terminator sets pos to 0, which stops both loops and becomes the
        // result.
        for (int list = 0; list < 2 && pos; list++) {
            for (;;) {
                if (pos >= in.size())
                    return 0;
                bool empty = in[pos] == 0;
                pos = TextEnd(in, pos);
                if (!pos || empty)
                    break;
            }
        }
        return pos;
    }
    case 23: {
        if (in.size() < 2)
            return 0;
        bool has_text = false;
        length = size_t(Coder_TempEntityLength(in[1], &has_text));
        if (has_text) {
            size_t end = TextEnd(in, 2);
            if (!end)
                return 0;
            length += end - 2;
        }
        break;
    }
    default: return 0;
    }
    return length <= in.size() ? length : 0;
}

// A field goes out when it differs from the baseline or when its sent-bit says that it was sent
// although equal; without the second test the rebuilt block would be shorter than the recorded
// one. Entity 300 with only origin[0] changed gives mask 0x80 | 0x4000 | 0x2 | 0x01 = 0x4083 and
// six bytes: two of mask, two of number, two of coordinate.
static void EmitEntity(const coder_state &s, int n, bool with_extension, stream_writer &w) {
    const coder_entity &c = s.current[n];
    const coder_entity &b = s.baseline[n];
    int mask = 0x80;
    bool long_number = n >= 256 || (c.sent_bits & SENT_LONG_NUMBER);
    if (long_number)
        mask |= 0x4000;
    auto field = [&](bool differs, uint32_t sent, int bit) {
        if (differs || (c.sent_bits & sent))
            mask |= bit;
    };
    field(c.model != b.model, SENT_MODEL, 0x400);
    field(c.frame != b.frame, SENT_FRAME, 0x40);
    field(c.colormap != b.colormap, SENT_COLORMAP, 0x800);
    field(c.skin != b.skin, SENT_SKIN, 0x1000);
    field(c.effects != b.effects, SENT_EFFECTS, 0x2000);
    field(c.origin[0] != b.origin[0], SENT_ORIGIN1, 0x2);
    field(c.angles[0] != b.angles[0], SENT_ANGLE1, 0x100);
    field(c.origin[1] != b.origin[1], SENT_ORIGIN2, 0x4);
    field(c.angles[1] != b.angles[1], SENT_ANGLE2, 0x10);
    field(c.origin[2] != b.origin[2], SENT_ORIGIN3, 0x8);
    field(c.angles[2] != b.angles[2], SENT_ANGLE3, 0x200);
    bool extension = with_extension && (c.sent_bits & SENT_EXTENSION);
    if (extension)
        mask |= 0x8000;
    if (c.nolerp)
        mask |= 0x20;
    // Bit 0x01 announces the second mask byte, so it can be decided only when the other bits are
    // known.
    if (mask > 0xFF)
        mask |= 0x01;
    w.U8(uint8_t(mask));
    if (mask & 0x01)
        w.U8(uint8_t(mask >> 8));
    if (long_number)
        w.U16(uint16_t(n));
    else
        w.U8(uint8_t(n));
    // The payload order belongs to the message format and is not the order of the bits:
    // coordinates and angles alternate.
    if (mask & 0x400) w.U8(c.model);
    if (mask & 0x40) w.U8(c.frame);
    if (mask & 0x800) w.U8(c.colormap);
    if (mask & 0x1000) w.U8(c.skin);
    if (mask & 0x2000) w.U8(c.effects);
    if (mask & 0x2) w.U16(uint16_t(c.origin[0]));
    if (mask & 0x100) w.U8(c.angles[0]);
    if (mask & 0x4) w.U16(uint16_t(c.origin[1]));
    if (mask & 0x10) w.U8(c.angles[1]);
    if (mask & 0x8) w.U16(uint16_t(c.origin[2]));
    if (mask & 0x200) w.U8(c.angles[2]);
    if (extension) {
        // A first float of 2 announces a third one. A fullbright of 2 goes out as 1.0, while 0
        // means that there is no third float.
        w.Float(c.fullbright ? 2.0f : 1.0f);
        w.Float(c.alpha);
        if (c.fullbright)
            w.Float(float(c.fullbright - 1));
    }
}

// The reverse of the parsing in CodePlayer. A field is written when it differs from its default or
// when zero_sent records that the default was sent: armor 0 with 0x4000 in zero_sent sets mask bit
// 0x2000 and writes a zero byte.
static void EmitPlayer(const coder_clientdata &p, stream_writer &w) {
    int mask = 0;
    uint32_t z = p.zero_sent;
    if (p.view_height != CLIENTDATA_VIEW_HEIGHT || (z & 0x800)) mask |= 0x1;
    if (p.ideal_pitch || (z & 0x1000)) mask |= 0x2;
    if (p.punch[0] || (z & 0x100)) mask |= 0x4;
    if (p.velocity[0] || (z & 0x01)) mask |= 0x20;
    if (p.punch[1] || (z & 0x200)) mask |= 0x8;
    if (p.velocity[1] || (z & 0x02)) mask |= 0x40;
    if (p.punch[2] || (z & 0x400)) mask |= 0x10;
    if (p.velocity[2] || (z & 0x04)) mask |= 0x80;
    if (p.weapon_frame || (z & 0x2000)) mask |= 0x1000;
    if (p.armor || (z & 0x4000)) mask |= 0x2000;
    if (p.weapon_model || (z & 0x8000)) mask |= 0x4000;
    // The items word is written in either case; only this mask bit depends on the flag.
    if (!p.items_bit_clear) mask |= 0x200;
    if (p.on_ground) mask |= 0x400;
    if (p.in_water) mask |= 0x800;
    w.U8(15);
    w.U16(uint16_t(mask));
    if (mask & 0x1) w.U8(p.view_height);
    if (mask & 0x2) w.U8(p.ideal_pitch);
    if (mask & 0x4) w.U8(p.punch[0]);
    if (mask & 0x20) w.U8(p.velocity[0]);
    if (mask & 0x8) w.U8(p.punch[1]);
    if (mask & 0x40) w.U8(p.velocity[1]);
    if (mask & 0x10) w.U8(p.punch[2]);
    if (mask & 0x80) w.U8(p.velocity[2]);
    w.U32(p.items);
    if (mask & 0x1000) w.U8(p.weapon_frame);
    if (mask & 0x2000) w.U8(p.armor);
    if (mask & 0x4000) w.U8(p.weapon_model);
    w.U16(uint16_t(p.health));
    for (uint8_t v : {p.current_ammo, p.shells, p.nails, p.rockets, p.cells, p.active_weapon})
        w.U8(v);
}

// Starts from the last player state and reads the changes in ascending bit order, as CodePlayer
// wrote them. Byte fields are differences modulo 256, so a step from 250 to 4 travels as 10.
static void DecodePlayer(coder_state &s, uint8_t code, stream_reader &r, stream_writer &w) {
    coder_clientdata &p = s.new_player;
    p = s.old_player;
    uint32_t mask = code;
    // Bits 0x08, 0x8000 and 0x800000 stand for no field; each says that one more mask byte
    // follows.
    if (mask & 0x08)
        mask |= uint32_t(r.U8()) << 8;
    if (mask & 0x8000)
        mask |= uint32_t(r.U8()) << 16;
    if (mask & 0x800000)
        mask |= uint32_t(r.U8()) << 24;
    auto delta = [&](uint32_t bit, uint8_t &field) {
        if (mask & bit)
            field = uint8_t(field + r.U8());
    };
    delta(0x01, p.velocity[2]);
    delta(0x02, p.velocity[0]);
    delta(0x04, p.velocity[1]);
    delta(0x100, p.weapon_frame);
    delta(0x400, p.punch[0]);
    delta(0x800, p.current_ammo);
    if (mask & 0x1000)
        p.health = int16_t(uint16_t(p.health + r.U16()));
    if (mask & 0x2000)
        p.items ^= r.U32();
    delta(0x4000, p.armor);
    delta(0x10000, p.ideal_pitch);
    delta(0x20000, p.shells);
    delta(0x40000, p.nails);
    delta(0x80000, p.rockets);
    delta(0x100000, p.weapon_model);
    delta(0x200000, p.active_weapon);
    delta(0x1000000, p.view_height);
    delta(0x2000000, p.cells);
    delta(0x4000000, p.punch[1]);
    delta(0x8000000, p.punch[2]);
    if (mask & 0x200) p.on_ground ^= 1;
    if (mask & 0x400000) p.in_water ^= 1;
    if (mask & 0x10000000) p.items_bit_clear ^= 1;
    // A change of zero_sent may trail the player data, known by its high nibble 5, which the
    // dispatcher accepts for no code. Bit 0x08 selects two bytes. 0x0859 & 0xFF07 = 0x0801 toggles
    // the marks of view_height and velocity[0]; the mask removes nibble and size bit.
    if (r.Left() && (r.Peek() & 0xF0) == CODE_ZERO_SENT) {
        uint32_t x = (r.Peek() & 0x08) ? r.U16() : r.U8();
        p.zero_sent ^= x & 0xFF07;
    }
    EmitPlayer(p, w);
    s.old_player = p;
}

// Coordinates are differences from the entity's current origin, modulo 65536, so an entity block
// that comes earlier must already have been applied.
static void DecodeSound(coder_state &s, int field_mask, stream_reader &r, stream_writer &w) {
    w.U8(6);
    w.U8(uint8_t(field_mask));
    if (field_mask & 1)
        w.U8(r.U8());
    if (field_mask & 2)
        w.U8(r.U8());
    int word = r.U16();
    int c = word & 7;
    // The low three bits c become (2 - c) & 7, a mapping that undoes itself: 0 and 2 change
    // places, as do 3 and 7, and 1 stays.
    word = (word & ~7) | ((2 - c) & 7);
    w.U16(uint16_t(word));
    w.U8(r.U8());
    int entity = word >> 3;
    for (int i = 0; i < 3; i++) {
        uint16_t v = r.U16();
        // The number has 13 bits and can reach 8191. Beyond the tables the coordinates are taken
        // as they are, just as CodeSound leaves them.
        if (entity < CODER_ENTITIES)
            v = uint16_t(v + uint32_t(s.current[entity].origin[i]));
        w.U16(v);
    }
}

// The entity travels as the step from the previous baseline, modulo 1024, with bits 8 and 9 in the
// flags. After entity 300, a low byte of 213 and flag bits of 2 give 300 + 213 + 512 = 1025, which
// wraps to 1. Fields without a flag stay 0.
static void DecodeBaseline(coder_state &s, stream_reader &r, stream_writer &w) {
    int low = r.U8();
    int flags = r.U8();
    int entity = (s.previous_baseline + low + (flags & 3) * 256) % CODER_ENTITIES;
    s.previous_baseline = entity;
    coder_entity &b = s.baseline[entity];
    b = coder_entity{};
    b.model = r.U8();
    if (flags & 0x04) b.frame = r.U8();
    if (flags & 0x08) b.colormap = r.U8();
    if (flags & 0x10) b.skin = r.U8();
    if (flags & 0x20)
        for (int32_t &o : b.origin)
            o = int16_t(r.U16());
    if (flags & 0x40) b.angles[1] = r.U8();
    if (flags & 0x80) {
        b.angles[0] = r.U8();
        b.angles[2] = r.U8();
    }
    w.U8(22);
    w.U16(uint16_t(entity));
    for (uint8_t v : {b.model, b.frame, b.colormap, b.skin})
        w.U8(v);
    for (int i = 0; i < 3; i++) {
        w.U16(uint16_t(b.origin[i]));
        w.U8(b.angles[i]);
    }
    // Only a mark: previous and current take the new baselines at the end of the block, so later
    // messages of this block still work on the old values.
    s.baselines_changed = 1;
}

// Version 2's entity block: the index stream, the entries, the sent-bits changes, the updates.
static bool DecodeEntityBlock(coder_state &s, stream_reader &r, stream_writer &w) {
    // The order of the steps matters: names enter the list before the walk, and sent-bits are
    // toggled after the walk has reset the entities that left and before EmitEntity reads them. A
    // listed entity that is not announced has no entry, but is still moved and written out.
    int base = 0;
    s.cursor = 0;
    for (;;) {
        uint8_t v = r.U8();
        if (r.Bad())
            return false;
        if (v == 0)
            break;
        // 255 names nothing and moves the base by 254, so 600 arrives as 255, 255, 92. The base
        // stays for the names that follow and does not move to the entity just named.
        if (v == 255) {
            base += 254;
            if (base >= CODER_ENTITIES)
                return false;
            continue;
        }
        int n = base + v;
        if (n >= CODER_ENTITIES)
            return false;
        s.current[n].announced = 1;
        Coder_ListInsert(s, n);
    }
    int previous_listed = 0;
    for (int n = s.next[0]; n != CODER_LIST_END;) {
        coder_entity &c = s.current[n];
        // Listed entities first move on by their last velocity, so steady motion needs no data.
        // The sums are unsigned because signed overflow would be undefined.
        for (int i = 0; i < 3; i++)
            c.origin[i] = int32_t(uint32_t(c.origin[i]) + uint32_t(c.velocity[i]));
        if (c.announced) {
            uint32_t mask = r.U8();
            if (r.Bad())
                return false;
            // Exactly 0x80 means that the entity left. previous_listed stays where it is, as its
            // link now leads to the next entity to visit.
            if (mask == 0x80) {
                s.current[n] = s.previous[n] = s.baseline[n];
                s.next[previous_listed] = s.next[n];
                s.next[n] = CODER_LIST_END;
                n = s.next[previous_listed];
                continue;
            }
            // An empty mask ends the entries of this entity: from the next entity block on it is
            // only predicted, until the index names it again.
            if (mask == 0) {
                c.announced = 0;
            } else {
                if (mask & 0x80)
                    mask |= uint32_t(r.U8()) << 8;
                if (mask & 0x8000)
                    mask |= uint32_t(r.U8()) << 16;
                const coder_entity &p = s.previous[n];
                static constexpr uint32_t small_bits[3] = {0x04, 0x02, 0x01};  // x, y, z
                static constexpr uint32_t large_bits[3] = {0x200, 0x400, 0x800};
                for (int i = 2; i >= 0; i--) {
                    // A small change adjusts the velocity, a large one brings the origin itself.
                    // From origin 100 and velocity 8, a byte of 2 gives velocity 10 and origin
                    // 110; a word of 500 gives origin 500 and velocity 400. Both start from
                    // previous because c.origin has already moved.
                    if (mask & small_bits[i]) {
                        c.velocity[i] = int32_t(uint32_t(p.velocity[i]) + uint32_t(int8_t(r.U8())));
                        c.origin[i] = int32_t(uint32_t(p.origin[i]) + uint32_t(c.velocity[i]));
                    }
                    if (mask & large_bits[i]) {  // after a leading zero change byte both are set
                        c.origin[i] = int16_t(r.U16());
                        c.velocity[i] = int32_t(uint32_t(c.origin[i]) - uint32_t(p.origin[i]));
                    }
                }
                for (int i = 0; i < 3; i++)
                    if (mask & (0x08u << i))
                        c.angles[i] = uint8_t(p.angles[i] + r.U8());
                if (mask & 0x100)
                    c.frame = uint8_t(p.frame + r.U8());
                else if (mask & 0x40)
                    c.frame = uint8_t(p.frame + 1);
                if (mask & 0x1000) c.effects = r.U8();
                if (mask & 0x2000) c.model = r.U8();
                if (mask & 0x4000) c.nolerp = !p.nolerp;
                if (mask & 0x10000) c.colormap = r.U8();
                if (mask & 0x20000) c.skin = r.U8();
                if (mask & 0x40000) c.alpha = r.Float();
                if (mask & 0x80000) c.fullbright = r.U8();
            }
        }
        previous_listed = n;
        n = s.next[n];
    }
    if (r.Left() && r.Peek() == CODE_SENT_BITS) {
        r.U8();
        for (;;) {
            uint32_t v = r.U16();
            if (r.Bad())
                return false;
            if (v == 0)
                break;
            if (v & 0x8000)
                v |= uint32_t(r.U8()) << 16;
            // Word 0x8005 with third byte 0x04 gives 0x48005: entity 5 toggles 0x40000,
            // SENT_MODEL. Bit 0x8000 only announces the third byte, and SENT_DATA_BITS drops it
            // together with the number.
            s.current[v & 0x3FF].sent_bits ^= v & SENT_DATA_BITS;
        }
    }
    for (int n = s.next[0]; n != CODER_LIST_END; n = s.next[n]) {
        EmitEntity(s, n, true, w);
        s.previous[n] = s.current[n];
    }
    return !r.Bad();
}

// ---- The older coding of version-1 archives

static void EmitPendingV1(demo_decoder &d, stream_writer &w) {
    coder_state &s = d.state;
    // Version 1 does not use the linked list. updated marks the active entities and stays set
    // between frames, so they are written again each time until code 0x83 resets them.
    for (int n = 1; n <= d.highest; n++)
        if (s.current[n].updated) {
            EmitEntity(s, n, false, w);
            s.previous[n] = s.current[n];
        }
    d.pending = 0;
}

static void RaiseHighest(demo_decoder &d, int n) {
    if (n > d.highest)
        d.highest = n;
}

// An update entry; false at the entry for entity 0 that ends the list.
static bool DecodeEntryV1(demo_decoder &d, stream_reader &r, bool first_byte_given) {
    coder_state &s = d.state;
    // Code 0x81 stands for the low byte 0x01 of the first entry's word, so only the high byte is
    // left to read.
    uint32_t word = first_byte_given ? 0x01u | uint32_t(r.U8()) << 8 : r.U16();
    if (word & 0x8000)
        word |= uint32_t(r.U8()) << 16;
    if (word & 0x800000)
        word |= uint32_t(r.U8()) << 24;
    // Word 0x0A05 is entity 5 with bit 0x200, the next frame number, and bit 0x800, a small change
    // of origin[1]. The largest number is 511 + 512 = 1023, which fits the tables.
    int n = int(word & 0x1FF) + (word & 0x8000000 ? 512 : 0);
    if (n == 0 || r.Bad())
        return false;
    RaiseHighest(d, n);
    coder_entity &c = s.current[n];
    const coder_entity &p = s.previous[n];
    auto delta = [&](uint8_t before) { return uint8_t(before + r.U8()); };
    if (word & 0x10000) c.model = r.U8();
    if (word & 0x80000) c.frame = delta(p.frame);
    else if (word & 0x200) c.frame = uint8_t(p.frame + 1);
    if (word & 0x1000000) c.colormap = r.U8();
    if (word & 0x2000000) c.skin = r.U8();
    if (word & 0x4000000) c.effects = r.U8();
    static constexpr uint32_t small_bits[3] = {0x400, 0x800, 0x1000};
    static constexpr uint32_t large_bits[3] = {0x100000, 0x200000, 0x400000};
    static constexpr uint32_t angle_bits[3] = {0x2000, 0x4000, 0x20000};
    for (int i = 0; i < 3; i++) {
        if (word & small_bits[i])
            c.origin[i] = int32_t(uint32_t(p.origin[i]) + uint32_t(int8_t(r.U8())));
        if (word & large_bits[i])
            c.origin[i] = int16_t(r.U16());
        if (word & angle_bits[i])
            c.angles[i] = delta(p.angles[i]);
    }
    if (word & 0x40000) c.nolerp = !p.nolerp;
    c.updated = 1;
    return true;
}

// Changes only the tables and sets pending. Packrat_DecodeBlock writes the updates at the first
// code outside 0x80 to 0x87, so removals, sent-bits and entries that follow one another give one
// set of updates.
static bool DecodeEntityCodeV1(demo_decoder &d, uint8_t code, stream_reader &r) {
    coder_state &s = d.state;
    d.pending = 1;
    if (code == 0x82)
        return true;
    if (code == 0x83) {
        for (;;) {
            int n = r.U16();
            if (r.Bad())
                return false;
            if (n == 0)
                return true;
            if (n >= CODER_ENTITIES)
                return false;
            // A baseline has updated clear, so the entity also drops out of the updates to be
            // written.
            s.current[n] = s.previous[n] = s.baseline[n];
        }
    }
    if (code == 0x84) {
        for (;;) {
            uint32_t v = r.U16();
            if (r.Bad())
                return false;
            if (v == 0)
                return true;
            if (v & 0x8000)
                v |= uint32_t(r.U8()) << 16;
            s.current[v & 0x3FF].sent_bits ^= v & SENT_DATA_BITS;
            RaiseHighest(d, int(v & 0x3FF));
        }
    }
    bool first_given = code == 0x81;
    while (DecodeEntryV1(d, r, first_given))
        first_given = false;
    return !r.Bad();
}

// Works like DecodePlayer with other bits: 0x01, 0x100 and 0x10000 announce mask bytes, items is
// added instead of XORed, and the zero_sent tail has high nibble 0xE. The payload does not follow
// bit order, so the sequence of these reads must stay.
static void DecodePlayerV1(coder_state &s, uint8_t code, stream_reader &r, stream_writer &w) {
    coder_clientdata &p = s.new_player;
    p = s.old_player;
    uint32_t mask = code;
    if (mask & 0x01)
        mask |= uint32_t(r.U8()) << 8;
    if (mask & 0x100)
        mask |= uint32_t(r.U8()) << 16;
    if (mask & 0x10000)
        mask |= uint32_t(r.U8()) << 24;
    auto delta = [&](uint32_t bit, uint8_t &field) {
        if (mask & bit)
            field = uint8_t(field + r.U8());
    };
    delta(0x1000000, p.view_height);
    delta(0x100000, p.ideal_pitch);
    delta(0x8000000, p.punch[0]);
    delta(0x4000000, p.punch[1]);
    delta(0x2000000, p.punch[2]);
    delta(0x8, p.velocity[0]);
    delta(0x4, p.velocity[1]);
    delta(0x2, p.velocity[2]);
    if (mask & 0x200000)
        p.items += r.U32();
    delta(0x4000, p.weapon_frame);
    delta(0x80000, p.armor);
    delta(0x20000, p.weapon_model);
    if (mask & 0x40000)
        p.health = int16_t(uint16_t(p.health + r.U16()));
    delta(0x2000, p.current_ammo);
    delta(0x1000, p.shells);
    delta(0x800, p.nails);
    delta(0x400, p.rockets);
    delta(0x800000, p.cells);
    delta(0x200, p.active_weapon);
    if (mask & 0x8000) p.on_ground ^= 1;
    if (mask & 0x400000) p.in_water ^= 1;
    if (mask & 0x10000000) p.items_bit_clear ^= 1;
    if (r.Left() && (r.Peek() & 0xF0) == 0xE0) {
        uint32_t x = (r.Peek() & 0x08) ? r.U16() : r.U8();
        p.zero_sent ^= x & 0xFF07;
    }
    EmitPlayer(p, w);
    s.old_player = p;
}

// The negative mode makes Packrat_DecodeBuffer copy the track line first. A type other than 1
// selects the newer coding.
void Packrat_DecoderStart(demo_decoder &decoder, int type) {
    Coder_Reset(decoder.state);
    decoder.mode = -type;
    decoder.version1 = type == 1;
    decoder.pending = 0;
    decoder.highest = 0;
}

// A result of 0 can leave the state partly advanced, so decoding cannot resume after it.
size_t Packrat_DecodeBlock(demo_decoder &decoder, std::span<const uint8_t> in, uint8_t *out, size_t &out_size) {
    coder_state &s = decoder.state;
    stream_reader r(in);
    stream_writer w(out, CODER_REBUILT_BYTES);
    int flags = r.U8();
    if (flags & ~7)
        return 0;
    // These are differences of 32-bit patterns, not of float values; the wrapping sum restores the
    // exact pattern.
    for (int i = 0; i < 3; i++)
        if (flags & (1 << i))
            s.angles[i] += r.U32();
    w.U32(0);
    for (uint32_t a : s.angles)
        w.U32(a);
    for (;;) {
        uint8_t code = r.U8();
        if (r.Bad() || w.Bad())
            return 0;
        if (decoder.version1) {
            bool entity_code = code >= 0x80 && code <= 0x87;
            // Has to come before the test for CODE_END, or updates at the end of a block would be
            // lost.
            if (!entity_code && decoder.pending)
                EmitPendingV1(decoder, w);
            if (code == CODE_END)
                break;
            if (entity_code) {
                if (!DecodeEntityCodeV1(decoder, code, r))
                    return 0;
                continue;
            }
            if (code >= 0xF0) {
                DecodePlayerV1(s, code, r, w);
                continue;
            }
            if (code == 6) {
                int field_mask = r.Peek();
                w.U8(6);
                // Mask byte, optional bytes, three fixed bytes and three coordinates: with both
                // bits set 1 + 1 + 1 + 3 + 6 = 12. The older coding keeps coordinates as they are.
                w.Copy(r, size_t(1 + (field_mask & 1) + (field_mask >> 1 & 1) + 3 + 6));
                continue;
            }
            if (code == 7) {
                s.time += r.U32();
                w.U8(7);
                w.U32(s.time);
                continue;
            }
            if (code == CODE_ENTITY_BLOCK || (code & 0xF0) == CODE_PLAYER || (code >= CODE_SOUND && code < 0x40))
                return 0;  // no such codes in the older coding
        }
        if (code == CODE_END)
            break;
        if (code == CODE_ENTITY_BLOCK) {
            if (!DecodeEntityBlock(s, r, w))
                return 0;
        } else if ((code & 0xF0) == CODE_PLAYER) {
            DecodePlayer(s, code, r, w);
        } else if (code >= CODE_SOUND && code <= CODE_SOUND + 7) {
            DecodeSound(s, code - CODE_SOUND, r, w);
        } else if (code & 0x80) {
            size_t length = 1;
            // The second mask byte is only peeked at, because Copy takes it along. An update
            // copied here does not touch the entity tables.
            if (r.Left())
                length = size_t(Coder_CopiedUpdateLength(code | (code & 1 ? r.Peek() << 8 : 0)));
            w.U8(code);
            w.Copy(r, length - 1);
        } else if (code == 6) {
            DecodeSound(s, r.U8(), r, w);
        } else if (code == 7) {
            s.time += r.U16();
            w.U8(7);
            w.U32(s.time);
        } else if (code == CODE_LONG_TIME) {
            s.time += r.U32();
            w.U8(7);
            w.U32(s.time);
        } else if (code == CODE_SHOWLMP) {
            // Code 35 of the stream is a long time step, so message 35 travels as CODE_SHOWLMP and
            // gets its number back here.
            w.U8(35);
            for (int t = 0; t < 2; t++)
                w.CopyText(r);
            w.Copy(r, 2);
        } else if (code == 22) {
            DecodeBaseline(s, r, w);
        } else if (code >= 1 && code <= 37 && code != 15) {
            r.Back(1);
            size_t length = Coder_CopiedLength(r.Rest());
            if (!length)
                return 0;
            if (code == 11)
                s.previous_baseline = 0;
            w.Copy(r, length);
        } else {
            return 0;
        }
    }
    if (w.Bad())
        return 0;
    // The 16 bytes left out are the length word and the three angles.
    w.Patch32(0, uint32_t(w.Size() - 16));
    out_size = w.Size();
    // The active list is kept while the announced marks are lost with the old tables, so the
    // encoder has to name the entities again that are still listed.
    if (s.baselines_changed) {
        std::memcpy(s.previous, s.baseline, sizeof s.baseline);
        std::memcpy(s.current, s.baseline, sizeof s.baseline);
        s.baselines_changed = 0;
    }
    return r.Position();
}

// A literal chunk cut off by the end of the buffer is left for the next call. At the front of the
// buffer that is a failure, since the driver has already filled in what it could get.
size_t Packrat_DecodeBuffer(demo_decoder &decoder, std::span<const uint8_t> buffer, uint64_t remaining,
                            const demo_writer &writer, bool &failed) {
    failed = false;
    size_t limit = buffer.size() < remaining ? buffer.size() : size_t(remaining);
    size_t pos = 0;
    if (decoder.mode < 0) {
        decoder.mode = -decoder.mode;
        size_t end = 0;
        while (end < limit && end < 12 && buffer[end] != '\n')
            end++;
        if (end >= limit || end >= 12) {
            failed = true;
            return 0;
        }
        writer.write(writer.context, buffer.data(), end + 1);
        pos = end + 1;
    }
    uint8_t block[CODER_REBUILT_BYTES];
    while (pos < limit) {
        if (buffer[pos] == CODE_LITERAL) {
            if (pos + 5 > limit) {
                failed = pos == 0;
                return pos;
            }
            uint32_t n = uint32_t(buffer[pos + 1]) | uint32_t(buffer[pos + 2]) << 8 | uint32_t(buffer[pos + 3]) << 16 |
                         uint32_t(buffer[pos + 4]) << 24;
            if (n == 0 || n > uint32_t(CODER_LITERAL_MAX)) {
                failed = true;
                return pos;
            }
            if (pos + 5 + n > limit) {
                failed = pos == 0;
                return pos;
            }
            writer.write(writer.context, buffer.data() + pos + 5, n);
            pos += 5 + n;
        } else {
            size_t size = 0;
            size_t used = Packrat_DecodeBlock(decoder, buffer.subspan(pos, limit - pos), block, size);
            if (!used) {
                // Unlike a literal, a block gets no second try: the loop stops once pos passes
                // 15999, so a full buffer has at least 32768 - 15999 = 16769 bytes here, more than
                // the 16384 of a coded block.
                failed = true;
                return pos;
            }
            writer.write(writer.context, block, size);
            pos += used;
        }
        if (pos > size_t(CODER_DECODE_RESERVE))
            break;
    }
    return pos;
}

// Packrat_DecoderStart must have run before. The buffer is topped up over as many short reads as
// it takes, because Packrat_DecodeBuffer treats an incomplete block as damaged.
bool Packrat_DecodeDemo(demo_decoder &decoder, uint64_t intermediate_size, const demo_source &source,
                        const demo_writer &writer, uint8_t *work) {
    size_t filled = 0;
    uint64_t consumed = 0;
    bool ended = false;
    while (consumed < intermediate_size) {
        while (!ended && filled < size_t(CODER_WORK_BYTES)) {
            long got = source.read(source.context, work + filled, CODER_WORK_BYTES - filled);
            if (got < 0)
                return false;
            if (got == 0)
                ended = true;
            filled += size_t(got);
        }
        if (filled == 0)
            return false;
        bool failed = false;
        size_t used = Packrat_DecodeBuffer(decoder, std::span<const uint8_t>(work, filled),
                                           intermediate_size - consumed, writer, failed);
        // Without progress the same bytes would be tried forever, so a step that consumes nothing
        // also ends the member.
        if (failed || used == 0)
            return false;
        consumed += used;
        std::memmove(work, work + used, filled - used);
        filled -= used;
    }
    return true;
}
