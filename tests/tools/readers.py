"""Independent readers of the makers' formats, written from the format tables for the tests."""

import struct


class FormatError(Exception):
    pass


class Cursor:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise FormatError("truncated")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def ints(self, n):
        return struct.unpack(f"<{n}i", self.take(4 * n))

    def int(self):
        return self.ints(1)[0]

    def floats(self, n):
        return struct.unpack(f"<{n}f", self.take(4 * n))


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


# Pak: "PACK", directory offset, directory length; 64-byte entries of name[56], position, length.
def read_pak(data):
    if len(data) < 12:
        raise FormatError("short header")
    magic, offset, length = struct.unpack_from("<4sii", data)
    if magic != b"PACK":
        raise FormatError("magic")
    if offset < 0 or length < 0:
        raise FormatError("directory")
    count = length // 64
    if count > 2048:
        raise FormatError("too many files")
    if offset + count * 64 > len(data):
        raise FormatError("directory")
    files = []
    for i in range(count):
        raw, pos, size = struct.unpack_from("<56sii", data, offset + 64 * i)
        if b"\0" not in raw:
            raise FormatError("name")
        if pos < 0 or size < 0 or pos + size > len(data):
            raise FormatError("entry")
        files.append((raw.split(b"\0", 1)[0].decode(), data[pos:pos + size]))
    return files


# WAD2: "WAD2", lump count, directory offset; 32-byte entries of position, disk size, size,
# type, compression, 2 filler bytes, name[16]; 'B' lumps hold width, height, pixels.
def read_wad(data):
    if len(data) < 12:
        raise FormatError("short header")
    magic, count, offset = struct.unpack_from("<4sii", data)
    if magic != b"WAD2":
        raise FormatError("magic")
    if count < 0:
        raise FormatError("lump count")
    if offset < 0 or offset + 32 * count > len(data):
        raise FormatError("directory")
    lumps = []
    for i in range(count):
        pos, disk, size, typ, comp, _, raw = struct.unpack_from("<iiiBBH16s", data, offset + 32 * i)
        if pos < 0 or size < 0 or pos + size > len(data):
            raise FormatError("lump")
        body = data[pos:pos + size]
        name = raw.split(b"\0", 1)[0].decode()
        lump = {"name": name, "raw_name": raw, "type": typ, "compression": comp,
                "disk_size": disk, "data": body}
        if typ == ord("B"):
            if size < 8:
                raise FormatError("picture")
            w, h = struct.unpack_from("<ii", body)
            if w < 0 or h < 0 or w * h > size - 8:
                raise FormatError("picture")
            lump["width"], lump["height"], lump["pixels"] = w, h, body[8:8 + w * h]
        lumps.append(lump)
    return lumps


def read_lmp(data):
    if len(data) < 8:
        raise FormatError("short picture")
    w, h = struct.unpack_from("<ii", data)
    if w < 0 or h < 0 or len(data) != 8 + w * h:
        raise FormatError("picture size")
    return w, h, data[8:]


# Polygon model: 84-byte header, skins, texture coordinates, triangles, frames; the checks in
# the loader's order.
def read_mdl(data):
    c = Cursor(data)
    head = struct.unpack("<4si3f3ff3f8if", c.take(84))
    magic, version = head[0], head[1]
    scale, origin, radius, eye = head[2:5], head[5:8], head[8], head[9:12]
    skins_n, sw, sh, verts_n, tris_n, frames_n, sync, flags = head[12:20]
    size = head[20]
    if magic != b"ULPO":
        raise FormatError("magic")
    if version != 6:
        raise FormatError("wrong version")
    if sh > 480:
        raise FormatError("skin taller")
    if verts_n < 1:
        raise FormatError("no vertices")
    if verts_n > 3984:
        raise FormatError("too many vertices")
    if tris_n < 1:
        raise FormatError("no triangles")
    if tris_n > 4096:
        raise FormatError("too many triangles")
    if frames_n < 1:
        raise FormatError("frames")
    if sw % 4:
        raise FormatError("skinwidth")
    if skins_n < 1:
        raise FormatError("skins")
    if sw <= 0 or sh <= 0:
        raise FormatError("skin size")

    def intervals(n):
        values = c.floats(n)
        if any(v <= 0 for v in values):
            raise FormatError("interval")
        return [f32(v) for v in values]

    skins = []
    for _ in range(skins_n):
        typ = c.int()
        if typ == 0:
            skins.append({"type": 0, "count": 1, "pixels": [c.take(sw * sh)]})
        else:
            n = c.int()
            if n < 1:
                raise FormatError("group count")
            iv = intervals(n)
            skins.append({"type": typ, "count": n, "intervals": iv,
                          "pixels": [c.take(sw * sh) for _ in range(n)]})
    texcoords = [c.ints(3) for _ in range(verts_n)]
    if any(not (0 <= s < sw and 0 <= t < sh) for _, s, t in texcoords):
        raise FormatError("texcoord")
    triangles = [c.ints(4) for _ in range(tris_n)]
    if any(not 0 <= v < verts_n for t in triangles for v in t[1:]):
        raise FormatError("vertex index")

    poses = []

    def pose():
        lo, hi, name = c.take(4), c.take(4), c.take(16)
        verts = c.take(4 * verts_n)
        if any(verts[i + 3] >= 162 for i in range(0, len(verts), 4)):
            raise FormatError("normal")
        poses.append(verts)
        if len(poses) > 256:
            raise FormatError("too many poses")
        return name.split(b"\0", 1)[0].decode(), list(lo[:3]), list(hi[:3])

    frames = []
    for _ in range(frames_n):
        typ = c.int()
        first = len(poses)
        if typ == 0:
            name, lo, hi = pose()
            frames.append({"type": 0, "first_pose": first, "pose_count": 1, "interval": 0.0,
                           "name": name, "box_min": lo, "box_max": hi})
        else:
            n = c.int()
            if n < 1:
                raise FormatError("group count")
            c.take(8)
            iv = intervals(n)
            for _ in range(n):
                name, lo, hi = pose()
            frames.append({"type": typ, "first_pose": first, "pose_count": n,
                           "interval": iv[0], "name": name, "box_min": lo, "box_max": hi,
                           "intervals": iv})
    if c.pos != len(data):
        raise FormatError("trailing bytes")
    mins = [min(p[i + a] * scale[a] + origin[a] for p in poses for i in range(0, len(p), 4))
            for a in range(3)]
    maxs = [max(p[i + a] * scale[a] + origin[a] for p in poses for i in range(0, len(p), 4))
            for a in range(3)]
    return {
        "kind": "alias", "version": version, "frame_count": frames_n, "pose_count": len(poses),
        "skin_count": skins_n, "skin_width": sw, "skin_height": sh, "vertex_count": verts_n,
        "triangle_count": tris_n, "sync_type": sync, "flags": flags & 0x40FF,
        "size": f32(size * (1.0 / 11.0)), "radius": radius, "scale": list(scale),
        "scale_origin": list(origin), "eye": list(eye), "mins": [f32(v) for v in mins],
        "maxs": [f32(v) for v in maxs], "frames": frames,
        "skins": [{k: v for k, v in s.items() if k != "pixels"} for s in skins],
        "skin_pixels": [p for s in skins for p in s["pixels"]],
        "poses": poses, "texcoords": texcoords, "triangles": triangles,
    }


# Sprite: 36-byte header, then frames of images (origin x, origin y, width, height, pixels).
def _nearest(rgb, palette):
    best, best_d = 0, None
    for i in range(255):
        d = sum((rgb[k] - palette[3 * i + k]) ** 2 for k in range(3))
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def read_spr(data, palette=None):
    c = Cursor(data)
    magic, version, typ, radius, mw, mh, frames_n, beam, sync = struct.unpack(
        "<4siifiiifi", c.take(36))
    if magic != b"ULSP":
        raise FormatError("magic")
    if version not in (1, 32):
        raise FormatError("wrong version")
    if frames_n < 1:
        raise FormatError("frames")
    if typ not in range(5):
        raise FormatError("type")

    def image():
        ox, oy, w, h = c.ints(4)
        if w < 0 or h < 0:
            raise FormatError("image size")
        if version == 1:
            pixels = c.take(w * h)
        else:
            raw = c.take(4 * w * h)
            pixels = bytes(255 if raw[i + 3] <= 30 else _nearest(raw[i:i + 3], palette)
                           for i in range(0, len(raw), 4))
        return {"width": w, "height": h, "up": float(oy), "down": float(oy - h),
                "left": float(ox), "right": float(ox + w), "pixels": pixels.hex()}

    frames = []
    for _ in range(frames_n):
        ftype = c.int()
        if ftype == 0:
            frames.append({"type": 0, "images": [image()]})
        else:
            n = c.int()
            if n < 1:
                raise FormatError("group count")
            iv = c.floats(n)
            if any(v <= 0 for v in iv):
                raise FormatError("interval")
            frames.append({"type": ftype, "intervals": [f32(v) for v in iv],
                           "images": [image() for _ in range(n)]})
    if c.pos != len(data):
        raise FormatError("trailing bytes")
    hw, hh = int(mw / 2), int(mh / 2)
    return {"kind": "sprite", "version": version, "type": typ, "max_width": mw,
            "max_height": mh, "frame_count": frames_n, "beam_length": beam, "sync_type": sync,
            "mins": [float(-hw), float(-hw), float(-hh)], "maxs": [float(hw), float(hw), float(hh)],
            "frames": frames}


# Program file ("progs.dat"): a header of 15 int32 (version 6, system checksum 5927, then the
# offset and count of statements (8 bytes: u16 opcode, a, b, c), global definitions and field
# definitions (8 bytes: u16 type, u16 offset, int32 name), functions (36 bytes: first statement,
# parm_start, locals, profile, name, file, parm count, 8 parm sizes), the string block (bytes)
# and the globals (words), then the entity field word count).
PROGS_LUMPS = [("statements", 8), ("globaldefs", 8), ("fielddefs", 8), ("functions", 36),
               ("strings", 1), ("globals", 4)]
PROGS_TYPE_SIZE = {0: 1, 1: 1, 2: 1, 3: 3, 4: 1, 5: 1, 6: 1, 7: 1}
PROGS_TYPE_NAME = {0: "void", 1: "string", 2: "float", 3: "vector", 4: "entity", 5: "field",
                   6: "function", 7: "pointer"}
SAVE_BIT = 0x8000
NUM_BUILTINS = 79

# The interpreter's opcodes in number order: name and the word width of operands a, b, c
# (0 unused, "j" a signed branch distance).
OPCODE_TABLE = (
    [("DONE", 3, 0, 0), ("MUL_F", 1, 1, 1), ("MUL_V", 3, 3, 1), ("MUL_FV", 1, 3, 3),
     ("MUL_VF", 3, 1, 3), ("DIV", 1, 1, 1), ("ADD_F", 1, 1, 1), ("ADD_V", 3, 3, 3),
     ("SUB_F", 1, 1, 1), ("SUB_V", 3, 3, 3), ("EQ_F", 1, 1, 1), ("EQ_V", 3, 3, 1),
     ("EQ_S", 1, 1, 1), ("EQ_E", 1, 1, 1), ("EQ_FNC", 1, 1, 1), ("NE_F", 1, 1, 1),
     ("NE_V", 3, 3, 1), ("NE_S", 1, 1, 1), ("NE_E", 1, 1, 1), ("NE_FNC", 1, 1, 1),
     ("LE", 1, 1, 1), ("GE", 1, 1, 1), ("LT", 1, 1, 1), ("GT", 1, 1, 1),
     ("INDIRECT_F", 1, 1, 1), ("INDIRECT_V", 1, 1, 3), ("INDIRECT_S", 1, 1, 1),
     ("INDIRECT_ENT", 1, 1, 1), ("INDIRECT_FLD", 1, 1, 1), ("INDIRECT_FNC", 1, 1, 1),
     ("ADDRESS", 1, 1, 1), ("STORE_F", 1, 1, 0), ("STORE_V", 3, 3, 0), ("STORE_S", 1, 1, 0),
     ("STORE_ENT", 1, 1, 0), ("STORE_FLD", 1, 1, 0), ("STORE_FNC", 1, 1, 0),
     ("STOREP_F", 1, 1, 0), ("STOREP_V", 3, 1, 0), ("STOREP_S", 1, 1, 0),
     ("STOREP_ENT", 1, 1, 0), ("STOREP_FLD", 1, 1, 0), ("STOREP_FNC", 1, 1, 0),
     ("RETURN", 3, 0, 0), ("NOT_F", 1, 0, 1), ("NOT_V", 3, 0, 1), ("NOT_S", 1, 0, 1),
     ("NOT_ENT", 1, 0, 1), ("NOT_FNC", 1, 0, 1), ("IF", 1, "j", 0), ("IFNOT", 1, "j", 0)]
    + [(f"CALL{n}", 1, 0, 0) for n in range(9)]
    + [("STATE", 1, 1, 0), ("GOTO", "j", 0, 0), ("AND", 1, 1, 1), ("OR", 1, 1, 1),
       ("BITAND", 1, 1, 1), ("BITOR", 1, 1, 1)])

# Global words and entity field words that the engine uses by position.
PROGS_SYSTEM_GLOBALS = {
    28: ("self", "entity"), 29: ("other", "entity"), 31: ("time", "float"),
    32: ("frame_time", "float"), 33: ("force_retouch", "float"), 34: ("map_name", "string"),
    35: ("deathmatch", "float"), 36: ("coop", "float"), 38: ("server_flags", "float"),
    39: ("total_secrets", "float"), 40: ("total_monsters", "float"),
    41: ("found_secrets", "float"), 42: ("killed_monsters", "float"),
    **{43 + i: (f"parm{i + 1}", "float") for i in range(16)},
    59: ("dir_forward", "vector"), 62: ("dir_up", "vector"), 65: ("dir_right", "vector"),
    68: ("trace_all_solid", "float"), 69: ("trace_start_solid", "float"),
    70: ("trace_fraction", "float"), 71: ("trace_end", "vector"), 74: ("trace_normal", "vector"),
    77: ("trace_dist", "float"), 78: ("trace_entity", "entity"), 79: ("trace_in_open", "float"),
    80: ("trace_in_water", "float"), 81: ("message_entity", "entity"),
    83: ("start_frame_func", "function"), 84: ("player_pre_think_func", "function"),
    85: ("player_post_think_func", "function"), 86: ("client_kill_func", "function"),
    87: ("client_connect_func", "function"), 88: ("put_client_in_server_func", "function"),
    89: ("client_disconnect_func", "function"), 90: ("set_new_parms_func", "function"),
    91: ("set_change_parms_func", "function"),
}
PROGS_SYSTEM_FIELDS = {
    0: ("modelindex", "float"), 1: ("absmin", "vector"), 4: ("absmax", "vector"),
    7: ("local_time", "float"), 8: ("movetype", "float"), 9: ("solid", "float"),
    10: ("origin", "vector"), 13: ("old_origin", "vector"), 16: ("velocity", "vector"),
    19: ("angles", "vector"), 22: ("angular_velocity", "vector"), 25: ("punch_angles", "vector"),
    28: ("classname", "string"), 29: ("model", "string"), 30: ("frame", "float"),
    31: ("skin", "float"), 32: ("effects", "float"), 33: ("mins", "vector"),
    36: ("maxs", "vector"), 39: ("size", "vector"), 42: ("touch", "function"),
    44: ("think", "function"), 45: ("blocked", "function"), 46: ("next_think", "float"),
    47: ("ground_entity", "entity"), 48: ("health", "float"), 49: ("frags", "float"),
    50: ("weapon", "float"), 51: ("weapon_model", "string"), 52: ("weapon_frame", "float"),
    53: ("current_ammo", "float"), 54: ("ammo_shells", "float"), 55: ("ammo_nails", "float"),
    56: ("ammo_rockets", "float"), 57: ("ammo_cells", "float"), 58: ("items", "float"),
    59: ("take_damage", "float"), 60: ("chain", "entity"), 61: ("dead_flag", "float"),
    62: ("view_offset", "vector"), 65: ("button0", "float"), 67: ("button2", "float"),
    68: ("impulse", "float"), 69: ("fix_angle", "float"), 70: ("view_angles", "vector"),
    73: ("idealpitch", "float"), 74: ("net_name", "string"), 75: ("enemy", "entity"),
    76: ("flags", "float"), 77: ("colormap", "float"), 78: ("team", "float"),
    80: ("teleport_time", "float"), 81: ("armor_type", "float"), 82: ("armor_value", "float"),
    83: ("water_level", "float"), 84: ("water_type", "float"), 85: ("ideal_yaw", "float"),
    86: ("yaw_speed", "float"), 87: ("aim_entity", "entity"), 88: ("goal_entity", "entity"),
    89: ("spawnflags", "float"), 92: ("damage_taken", "float"), 93: ("damage_saved", "float"),
    94: ("damage_inflictor", "entity"), 95: ("owner", "entity"), 96: ("move_dir", "vector"),
    99: ("message", "string"), 100: ("sounds", "float"),
}


def _crc_table():
    table = []
    for i in range(256):
        crc = i << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
        table.append(crc & 0xFFFF)
    return table


CRC_TABLE = _crc_table()


def progs_crc(data):
    crc = 0xFFFF
    for byte in data:
        crc = ((crc << 8) & 0xFFFF) ^ CRC_TABLE[(crc >> 8) ^ byte]
    return crc


def read_progs(data):
    """Reads and checks a program file; FormatError names the first fault found."""
    if len(data) < 60:
        raise FormatError("short header")
    head = struct.unpack_from("<15i", data)
    if head[0] != 6:
        raise FormatError("version")
    if head[1] != 5927:
        raise FormatError("checksum")
    lumps = {}
    for i, (name, size) in enumerate(PROGS_LUMPS):
        offset, count = head[2 + 2 * i], head[3 + 2 * i]
        if offset < 0 or count < 0 or offset + count * size > len(data):
            raise FormatError(f"{name} lump")
        lumps[name] = (offset, count)
    entity_fields = head[14]
    s_ofs, s_len = lumps["strings"]
    if s_len == 0:
        raise FormatError("strings empty")
    if s_ofs + s_len >= len(data):
        raise FormatError("strings reach the end of the file")
    strings = data[s_ofs:s_ofs + s_len]
    if strings[-1] != 0:
        raise FormatError("strings unterminated")
    g_ofs, num_globals = lumps["globals"]
    if num_globals < 92:
        raise FormatError("system globals")
    if not 0 <= entity_fields <= (0x7FFFFFFF - 1024) // 4:
        raise FormatError("entity fields")

    def text(handle, what):
        if not 0 <= handle < s_len:
            raise FormatError(f"{what} name")
        return strings[handle:strings.index(b"\0", handle)].decode("latin-1")

    def records(name, fmt):
        offset, count = lumps[name]
        step = struct.calcsize(fmt)
        return [struct.unpack_from(fmt, data, offset + step * k) for k in range(count)]

    statements = records("statements", "<4H")
    for index, (op, *operands) in enumerate(statements):
        if op >= len(OPCODE_TABLE):
            raise FormatError("opcode")
        for width, value in zip(OPCODE_TABLE[op][1:], operands):
            if width == "j":
                distance = value - 0x10000 if value >= 0x8000 else value
                if not 0 <= index + distance < len(statements):
                    raise FormatError("branch")
            elif width and value + width > num_globals:
                raise FormatError("operand")

    functions = []
    for first, start, nlocals, profile, name, file, nparms, *sizes in records("functions", "<7i8B"):
        if first >= len(statements) or (first < 0 and -first >= NUM_BUILTINS):
            raise FormatError("function first statement")
        if start < 0 or nlocals < 0 or start + nlocals > num_globals:
            raise FormatError("function locals")
        if not 0 <= nparms <= 8:
            raise FormatError("function parameters")
        if any(s not in (1, 3) for s in sizes[:nparms]):
            raise FormatError("function parameter size")
        if first >= 0 and sum(sizes[:nparms]) > nlocals:
            raise FormatError("function parameters exceed locals")
        functions.append({"first_statement": first, "parm_start": start, "locals": nlocals,
                          "profile": profile, "name": text(name, "function"),
                          "file": text(file, "function file"), "num_parms": nparms,
                          "parm_size": list(sizes[:nparms])})

    def defs(name, limit):
        out = []
        for typ, offset, handle in records(name, "<HHi"):
            code = typ & ~SAVE_BIT
            if code not in PROGS_TYPE_SIZE:
                raise FormatError(f"{name} type")
            if name == "fielddefs" and typ & SAVE_BIT:
                raise FormatError("fielddefs saved")
            if offset + PROGS_TYPE_SIZE[code] > limit:
                raise FormatError(f"{name} offset")
            out.append({"type": PROGS_TYPE_NAME[code], "saved": bool(typ & SAVE_BIT),
                        "offset": offset, "name": text(handle, name)})
        return out

    globaldefs = defs("globaldefs", num_globals)
    fielddefs = defs("fielddefs", entity_fields)
    return {"version": head[0], "crc": head[1], "lumps": lumps, "entity_fields": entity_fields,
            "statements": statements, "functions": functions, "globaldefs": globaldefs,
            "fielddefs": fielddefs, "strings": strings,
            "globals": data[g_ofs:g_ofs + 4 * num_globals], "num_globals": num_globals}


def progs_string(progs, handle):
    strings = progs["strings"]
    if not 0 <= handle < len(strings):
        handle = 0
    return strings[handle:strings.index(b"\0", handle)].decode("latin-1")


class RunError(Exception):
    pass


class Machine:
    """A small interpreter of read programs, for checking what assembled code does: globals
    and entity field areas as in the engine, entity handles as byte distances from entity 0."""
    ENGINE_PART = 24

    def __init__(self, progs, entities=4, builtins=None):
        self.p = progs
        self.g = bytearray(progs["globals"])
        self.edict = (self.ENGINE_PART + 4 * progs["entity_fields"] + 7) // 8 * 8
        self.mem = bytearray(self.edict * entities)
        self.builtins = builtins or {}
        self.stack, self.local_stack, self.fn, self.argc = [], [], None, 0
        self.globals_by_name = {d["name"]: d["offset"] for d in progs["globaldefs"]}
        self.fields_by_name = {d["name"]: d["offset"] for d in progs["fielddefs"]}

    # words
    def i(self, w):
        if not 0 <= w < len(self.g) // 4:
            raise RunError(f"global {w} out of range")
        return struct.unpack_from("<i", self.g, 4 * w)[0]

    def f(self, w):
        self.i(w)
        return struct.unpack_from("<f", self.g, 4 * w)[0]

    def v(self, w):
        return tuple(self.f(w + k) for k in range(3))

    def set_i(self, w, x):
        self.i(w)
        struct.pack_into("<i", self.g, 4 * w, x)

    def set_f(self, w, x):
        self.i(w)
        struct.pack_into("<f", self.g, 4 * w, x)

    def set_v(self, w, xs):
        for k in range(3):
            self.set_f(w + k, xs[k])

    def glob(self, name):
        return self.globals_by_name[name]

    # entities
    def entity(self, number):
        return number * self.edict

    def address(self, handle, field):
        return handle + self.ENGINE_PART + 4 * field

    def field_bytes(self, address, n=4):
        if not 0 <= address <= len(self.mem) - n:
            raise RunError(f"entity address {address} out of range")
        return address

    def field_f(self, number, name, k=0):
        a = self.field_bytes(self.address(self.entity(number), self.fields_by_name[name] + k))
        return struct.unpack_from("<f", self.mem, a)[0]

    def field_v(self, number, name):
        return tuple(self.field_f(number, name, k) for k in range(3))

    def field_i(self, number, name):
        a = self.field_bytes(self.address(self.entity(number), self.fields_by_name[name]))
        return struct.unpack_from("<i", self.mem, a)[0]

    def set_field_f(self, number, name, x, k=0):
        a = self.field_bytes(self.address(self.entity(number), self.fields_by_name[name] + k))
        struct.pack_into("<f", self.mem, a, x)

    def text(self, w):
        return progs_string(self.p, self.i(w))

    # calls
    def _enter(self, number, st):
        fn = self.p["functions"][number]
        self.stack.append((st, self.fn))
        if len(self.stack) > 31:
            raise RunError("stack overflow")
        start, n = fn["parm_start"], fn["locals"]
        self.local_stack.append(bytes(self.g[4 * start:4 * (start + n)]))
        w = start
        for k, size in enumerate(fn["parm_size"]):
            for j in range(size):
                self.set_i(w, self.i(4 + 3 * k + j))
                w += 1
        self.fn = fn
        return fn["first_statement"]

    def _leave(self):
        saved = self.local_stack.pop()
        start = self.fn["parm_start"]
        self.g[4 * start:4 * start + len(saved)] = saved
        st, self.fn = self.stack.pop()
        return st

    def run(self, number, limit=100000):
        """Runs function number to its end; returns the statements executed."""
        if not 0 < number < len(self.p["functions"]):
            raise RunError("NULL function")
        statements = self.p["statements"]
        exit_depth = len(self.stack)
        st = self._enter(number, -1)
        count = 0
        while True:
            if not 0 <= st < len(statements):
                raise RunError(f"statement {st} out of range")
            op, a, b, c = statements[st]
            count += 1
            if count > limit:
                raise RunError("runaway loop error")
            name = OPCODE_TABLE[op][0] if op < len(OPCODE_TABLE) else None
            nxt = st + 1
            if name is None:
                raise RunError(f"Bad opcode {op}")
            elif name in ("DONE", "RETURN"):
                for k in range(3):
                    self.set_i(1 + k, self.i(a + k))
                nxt = self._leave() + 1
                if len(self.stack) == exit_depth:
                    return count
            elif name.startswith("CALL"):
                self.argc = op - 51
                number = self.i(a)
                if not 0 < number < len(self.p["functions"]):
                    raise RunError("NULL function")
                first = self.p["functions"][number]["first_statement"]
                if first < 0:
                    if -first not in self.builtins:
                        raise RunError(f"Bad builtin call number {-first}")
                    self.builtins[-first](self)
                else:
                    nxt = self._enter(number, st)
            elif name in ("IF", "IFNOT", "GOTO"):
                raw, test = (b, self.i(a) != 0) if name != "GOTO" else (a, True)
                if name == "IFNOT":
                    test = not test
                if test:
                    nxt = st + (raw - 0x10000 if raw >= 0x8000 else raw)
            else:
                self._op(name, a, b, c)
            st = nxt

    def _op(self, name, a, b, c):
        f, i, v = self.f, self.i, self.v
        flt = {"MUL_F": lambda: f(a) * f(b), "DIV": lambda: f(a) / f(b),
               "ADD_F": lambda: f(a) + f(b), "SUB_F": lambda: f(a) - f(b),
               "MUL_V": lambda: sum(x * y for x, y in zip(v(a), v(b))),
               "EQ_F": lambda: f(a) == f(b), "EQ_V": lambda: v(a) == v(b),
               "EQ_S": lambda: self.text(a) == self.text(b), "EQ_E": lambda: i(a) == i(b),
               "EQ_FNC": lambda: i(a) == i(b), "NE_F": lambda: f(a) != f(b),
               "NE_V": lambda: v(a) != v(b),
               "NE_S": lambda: (self.text(a) > self.text(b)) - (self.text(a) < self.text(b)),
               "NE_E": lambda: i(a) != i(b), "NE_FNC": lambda: i(a) != i(b),
               "LE": lambda: f(a) <= f(b), "GE": lambda: f(a) >= f(b),
               "LT": lambda: f(a) < f(b), "GT": lambda: f(a) > f(b),
               "NOT_F": lambda: f(a) == 0, "NOT_V": lambda: v(a) == (0, 0, 0),
               "NOT_S": lambda: i(a) == 0 or self.text(a) == "", "NOT_ENT": lambda: i(a) == 0,
               "NOT_FNC": lambda: i(a) == 0, "AND": lambda: f(a) != 0 and f(b) != 0,
               "OR": lambda: f(a) != 0 or f(b) != 0,
               "BITAND": lambda: int(f(a)) & int(f(b)), "BITOR": lambda: int(f(a)) | int(f(b))}
        if name in flt:
            self.set_f(c, float(flt[name]()))
        elif name in ("MUL_FV", "MUL_VF", "ADD_V", "SUB_V"):
            x, y = {"MUL_FV": ((f(a),) * 3, v(b)), "MUL_VF": (v(a), (f(b),) * 3),
                    "ADD_V": (v(a), v(b)), "SUB_V": (v(a), v(b))}[name]
            op = (lambda p, q: p - q) if name == "SUB_V" else \
                (lambda p, q: p + q) if name == "ADD_V" else (lambda p, q: p * q)
            self.set_v(c, [op(p, q) for p, q in zip(x, y)])
        elif name.startswith("INDIRECT_"):
            addr = self.address(i(a), i(b))
            for k in range(3 if name == "INDIRECT_V" else 1):
                self.set_i(c + k, struct.unpack_from("<i", self.mem, self.field_bytes(addr + 4 * k))[0])
        elif name == "ADDRESS":
            self.set_i(c, self.address(i(a), i(b)))
        elif name.startswith("STOREP_"):
            addr = i(b)
            for k in range(3 if name == "STOREP_V" else 1):
                struct.pack_into("<i", self.mem, self.field_bytes(addr + 4 * k), i(a + k))
        elif name.startswith("STORE_"):
            for k in range(3 if name == "STORE_V" else 1):
                self.set_i(b + k, i(a + k))
        elif name == "STATE":
            me = i(self.glob("self")) // self.edict
            self.set_field_f(me, "next_think", f(self.glob("time")) + 0.1)
            self.set_field_f(me, "frame", f(a))
            addr = self.field_bytes(self.address(self.entity(me), self.fields_by_name["think"]))
            struct.pack_into("<i", self.mem, addr, i(b))
        else:
            raise RunError(f"opcode {name} not handled")
