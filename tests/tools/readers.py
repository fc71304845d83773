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
    if any(not (0 <= s <= sw and 0 <= t <= sh) for _, s, t in texcoords):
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
