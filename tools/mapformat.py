"""Map file layout: the header, the lumps, and every record of the four versions."""

import struct
from dataclasses import dataclass

from mapdesc import MapError

LUMPS = ('entities', 'planes', 'textures', 'vertexes', 'visibility', 'nodes', 'texinfo', 'faces',
         'lighting', 'clipnodes', 'leafs', 'marksurfaces', 'edges', 'surfedges', 'models')
LUMP = {name: i for i, name in enumerate(LUMPS)}
HEADER = struct.Struct('<4s30i')        # version word, then offset and length of each lump
# The order the lumps' data follow the header in the file.
FILE_ORDER = ('planes', 'leafs', 'vertexes', 'nodes', 'texinfo', 'faces', 'clipnodes',
              'marksurfaces', 'surfedges', 'edges', 'models', 'lighting', 'visibility',
              'entities', 'textures')


FIELD_WIDTH = {'h': '16-bit', 'H': 'unsigned 16-bit', 'i': '32-bit', 'I': 'unsigned 32-bit'}


class Record:
    """One on-disk record: fields of (name, struct code, count) packed little-endian."""

    def __init__(self, name, fields):
        self.name = name
        self.fields = fields
        self.struct = struct.Struct('<' + ''.join(f'{n}{c}' if n > 1 else c for _, c, n in fields))
        self.size = self.struct.size
        self.offsets = {}
        at = 0
        for fname, code, count in fields:
            self.offsets[fname] = at
            at += struct.calcsize('<' + code) * count

    def pack(self, **values):
        flat = []
        for fname, code, count in self.fields:
            v = values[fname]
            if count > 1:
                if len(v) != count:
                    raise MapError(f'{self.name} field {fname} needs {count} values')
                flat.extend(v)
            else:
                flat.append(v)
        try:
            return self.struct.pack(*flat)
        except struct.error:
            for fname, code, count in self.fields:
                v = values[fname]
                for x in (v if count > 1 else [v]):
                    try:
                        struct.pack('<' + code, x)
                    except struct.error:
                        width = FIELD_WIDTH.get(code, code)
                        raise MapError(f'{self.name} record: {fname} value {x!r} does not fit '
                                       f'the {width} field of this version') from None
            raise

    def field(self, name):
        """Offset of a field in the record and its struct code."""
        for fname, code, _ in self.fields:
            if fname == name:
                return self.offsets[name], code
        raise KeyError(name)


def R(name, *fields):
    return Record(name, [(f[0], f[1], f[2] if len(f) > 2 else 1) for f in fields])


VERTEX = R('vertex', ('point', 'f', 3))
SURFEDGE = R('surfedge', ('edge', 'i'))
PLANE = R('plane', ('normal', 'f', 3), ('dist', 'f'), ('type', 'i'))
TEXINFO = R('texinfo', ('vecs', 'f', 8), ('texture', 'i'), ('flags', 'i'))
MODEL = R('model', ('mins', 'f', 3), ('maxs', 'f', 3), ('origin', 'f', 3), ('headnode', 'i', 4),
          ('visleafs', 'i'), ('firstface', 'i'), ('numfaces', 'i'))

STANDARD = {
    'edge': R('edge', ('v', 'H', 2)),
    'face': R('face', ('plane', 'h'), ('side', 'h'), ('firstedge', 'i'), ('numedges', 'h'),
              ('texinfo', 'h'), ('styles', '4s'), ('lightofs', 'i')),
    'marksurface': R('marksurface', ('face', 'H')),
    'leaf': R('leaf', ('contents', 'i'), ('visofs', 'i'), ('mins', 'h', 3), ('maxs', 'h', 3),
              ('firstmarksurface', 'H'), ('nummarksurfaces', 'H'), ('ambient', '4s')),
    'node': R('node', ('plane', 'i'), ('children', 'H', 2), ('mins', 'h', 3), ('maxs', 'h', 3),
              ('firstface', 'H'), ('numfaces', 'H')),
    'clipnode': R('clipnode', ('plane', 'i'), ('children', 'H', 2)),
}
WIDE = {
    'edge': R('edge', ('v', 'i', 2)),
    'face': R('face', ('plane', 'i'), ('side', 'i'), ('firstedge', 'i'), ('numedges', 'i'),
              ('texinfo', 'i'), ('styles', '4s'), ('lightofs', 'i')),
    'marksurface': R('marksurface', ('face', 'i')),
    'clipnode': R('clipnode', ('plane', 'i'), ('children', 'i', 2)),
}
SHORT_BOUNDS = {        # 2PSB
    'leaf': R('leaf', ('contents', 'i'), ('visofs', 'i'), ('mins', 'h', 3), ('maxs', 'h', 3),
              ('firstmarksurface', 'i'), ('nummarksurfaces', 'i'), ('ambient', '4s')),
    'node': R('node', ('plane', 'i'), ('children', 'i', 2), ('mins', 'h', 3), ('maxs', 'h', 3),
              ('firstface', 'i'), ('numfaces', 'i')),
}
FLOAT_BOUNDS = {        # BSP2
    'leaf': R('leaf', ('contents', 'i'), ('visofs', 'i'), ('mins', 'f', 3), ('maxs', 'f', 3),
              ('firstmarksurface', 'i'), ('nummarksurfaces', 'i'), ('ambient', '4s')),
    'node': R('node', ('plane', 'i'), ('children', 'i', 2), ('mins', 'f', 3), ('maxs', 'f', 3),
              ('firstface', 'i'), ('numfaces', 'i')),
}

# Clip hull boxes (mins, maxs) of hulls 1 to 3.
HULLS_STANDARD = (((-16, -16, -24), (16, 16, 32)), ((-32, -32, -24), (32, 32, 64)),
                  ((-16, -16, -6), (16, 16, 30)))
HULLS_30 = (((-16, -16, -36), (16, 16, 36)), ((-32, -32, -32), (32, 32, 32)),
            ((-16, -16, -18), (16, 16, 18)))


@dataclass(frozen=True)
class Kind:
    name: str               # '29', '30', 'BSP2', '2PSB'
    word: bytes             # the file's first four bytes
    wide: bool              # 32-bit indices
    rgb_light: bool         # three bytes a light sample
    texture_palette: bool   # a palette after each texture's pixels
    hulls: tuple            # boxes of hulls 1 to 3
    hull3: bool             # hull 3 is built and used
    records: dict

    @property
    def manifest_version(self):
        return int(self.name) if self.name.isdigit() else self.name

    def rec(self, name):
        return self.records[name]


def _records(wide, bounds):
    out = dict(STANDARD)
    if wide:
        out.update(WIDE)
    out.update(bounds)
    out.update({'vertex': VERTEX, 'surfedge': SURFEDGE, 'plane': PLANE, 'texinfo': TEXINFO,
                'model': MODEL})
    return out


KINDS = {
    '29': Kind('29', struct.pack('<i', 29), False, False, False, HULLS_STANDARD, False,
               _records(False, {})),
    '30': Kind('30', struct.pack('<i', 30), False, True, True, HULLS_30, True,
               _records(False, {})),
    'BSP2': Kind('BSP2', b'BSP2', True, False, False, HULLS_STANDARD, False,
                 _records(True, FLOAT_BOUNDS)),
    '2PSB': Kind('2PSB', b'2PSB', True, False, False, HULLS_STANDARD, False,
                 _records(True, SHORT_BOUNDS)),
}
VERSION_NAMES = tuple(KINDS)

# The record each lump holds (None: a byte lump).
LUMP_RECORD = {'planes': 'plane', 'vertexes': 'vertex', 'nodes': 'node', 'texinfo': 'texinfo',
               'faces': 'face', 'clipnodes': 'clipnode', 'leafs': 'leaf',
               'marksurfaces': 'marksurface', 'edges': 'edge', 'surfedges': 'surfedge',
               'models': 'model'}


def kind_of(version):
    """The Kind of a version given as 29, 30, '29', '30', 'BSP2' or '2PSB'."""
    key = str(version).upper()
    if key not in KINDS:
        raise MapError(f'unknown map version {version!r} (one of 29, 30, BSP2, 2PSB)')
    return KINDS[key]


def record_size(kind, lump):
    name = LUMP_RECORD.get(lump)
    return kind.rec(name).size if name else 1


def assemble(kind, lumps):
    """The file: header, then each lump's bytes in FILE_ORDER, each padded to 4 bytes.
    Returns the bytes and {lump: (offset, length)}."""
    body = bytearray()
    table = {}
    at = HEADER.size
    for name in FILE_ORDER:
        data = lumps[name]
        table[name] = (at + len(body), len(data))
        body += data
        body += bytes(-len(body) % 4)
    words = []
    for name in LUMPS:
        words.extend(table[name])
    return HEADER.pack(kind.word, *words) + bytes(body), table
