"""Map textures: the texture lump with four mip levels per texture and one empty slot."""

import struct

MIPTEX_HEADER = struct.Struct('<16sII4I')        # name, width, height, four mip offsets (40)
MIP_LEVELS = 4


def mip_levels(texture):
    """The pixels of the four levels: a checker of the texture's two colours, 8 texels a square
    at full size, each level a quarter of the one above."""
    levels = []
    for k in range(MIP_LEVELS):
        w, h = texture.width >> k, texture.height >> k
        square = max(1, 8 >> k)
        a, b = texture.colors
        even = bytes(a if (x // square) % 2 == 0 else b for x in range(w))
        odd = bytes(b if (x // square) % 2 == 0 else a for x in range(w))
        levels.append(b''.join(even if (y // square) % 2 == 0 else odd for y in range(h)))
    return levels


def own_palette():
    """The palette written after each texture of version 30: a grey ramp."""
    return bytes(v for i in range(256) for v in (i, i, i))


def texture_record(texture, with_palette):
    levels = mip_levels(texture)
    offsets = []
    at = MIPTEX_HEADER.size
    for level in levels:
        offsets.append(at)
        at += len(level)
    name = texture.name.encode('latin-1')
    out = MIPTEX_HEADER.pack(name, texture.width, texture.height, *offsets) + b''.join(levels)
    if with_palette:
        out += struct.pack('<H', 256) + own_palette()
    return out


def texture_lump(textures, with_palette):
    """Count, offsets, then each texture; the last slot is empty (offset -1) as for a texture
    the map compiler could not find."""
    records = [texture_record(t, with_palette) for t in textures]
    slots = len(records) + 1
    at = 4 + 4 * slots
    offsets = []
    body = bytearray()
    for r in records:
        offsets.append(at + len(body))
        body += r
        body += bytes(-len(body) % 4)
    offsets.append(-1)
    return struct.pack(f'<i{slots}i', slots, *offsets) + bytes(body), offsets
