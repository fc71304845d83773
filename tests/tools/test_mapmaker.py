"""Map maker: every map it writes is read back by a small reader written here from the format
tables, and checked against the description's boxes by brute force."""

import json
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

import mapdamage
import mapmaker
import mapvis

TOOLS = os.path.dirname(os.path.abspath(mapmaker.__file__))
SAMPLE_MAPS = os.path.join(os.path.dirname(TOOLS), 'sample', 'maps')
VERSIONS = (29, 30, 'BSP2', '2PSB')

# ---------------------------------------------------------------------------------------------
# The reader: the format tables, written out again.

LUMPS = ('entities', 'planes', 'textures', 'vertexes', 'visibility', 'nodes', 'texinfo', 'faces',
         'lighting', 'clipnodes', 'leafs', 'marksurfaces', 'edges', 'surfedges', 'models')

COMMON = {'planes': '<3ffi', 'vertexes': '<3f', 'texinfo': '<8f2i', 'surfedges': '<i',
          'models': '<3f3f3f4i3i'}
FORMATS = {
    'standard': dict(COMMON, nodes='<i2H3h3h2H', faces='<hhihh4Bi', clipnodes='<i2H',
                     leafs='<ii3h3hHH4B', marksurfaces='<H', edges='<2H'),
    'BSP2': dict(COMMON, nodes='<i2i3f3f2i', faces='<5i4Bi', clipnodes='<3i',
                 leafs='<ii3f3f2i4B', marksurfaces='<i', edges='<2i'),
    '2PSB': dict(COMMON, nodes='<i2i3h3h2i', faces='<5i4Bi', clipnodes='<3i',
                 leafs='<ii3h3h2i4B', marksurfaces='<i', edges='<2i'),
}
SIZES = {
    'standard': {'planes': 20, 'vertexes': 12, 'nodes': 24, 'texinfo': 40, 'faces': 20,
                 'clipnodes': 8, 'leafs': 28, 'marksurfaces': 2, 'edges': 4, 'surfedges': 4,
                 'models': 64},
    'BSP2': {'planes': 20, 'vertexes': 12, 'nodes': 44, 'texinfo': 40, 'faces': 28,
             'clipnodes': 12, 'leafs': 44, 'marksurfaces': 4, 'edges': 8, 'surfedges': 4,
             'models': 64},
    '2PSB': {'planes': 20, 'vertexes': 12, 'nodes': 32, 'texinfo': 40, 'faces': 28,
             'clipnodes': 12, 'leafs': 32, 'marksurfaces': 4, 'edges': 8, 'surfedges': 4,
             'models': 64},
}
HULL_BOXES = {
    'standard': [((-16, -16, -24), (16, 16, 32)), ((-32, -32, -24), (32, 32, 64))],
    30: [((-16, -16, -36), (16, 16, 36)), ((-32, -32, -32), (32, 32, 32)),
         ((-16, -16, -18), (16, 16, 18))],
}


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


class Reader:
    """Reads a map file; problems lists every fault found instead of stopping at the first."""

    def __init__(self, data):
        self.data = data
        self.problems = []
        word = data[:4]
        number = struct.unpack('<i', word)[0] if len(word) == 4 else None
        if number in (29, 30):
            self.version, self.kind = number, 'standard'
        elif word in (b'BSP2', b'2PSB'):
            self.version = self.kind = word.decode()
        else:
            self.version = self.kind = None
            self.problems.append('version')
            return
        self.wide = self.kind != 'standard'
        self.table = {}
        for i, name in enumerate(LUMPS):
            self.table[name] = struct.unpack_from('<ii', data, 4 + 8 * i)
        self.lumps = {}
        for name in LUMPS:
            offset, length = self.table[name]
            if offset < 0 or length < 0 or offset + length > len(data):
                self.problems.append('lump_range:' + name)
                continue
            raw = data[offset:offset + length]
            if name in SIZES[self.kind]:
                size = SIZES[self.kind][name]
                if length % size:
                    self.problems.append('lump_size:' + name)
                    continue
                fmt = FORMATS[self.kind][name]
                assert struct.calcsize(fmt) == size
                self.lumps[name] = [struct.unpack_from(fmt, raw, i) for i in range(0, length, size)]
            else:
                self.lumps[name] = raw
        if not any(p.startswith('lump_') for p in self.problems):
            self._check()

    def count(self, name):
        return len(self.lumps[name])

    # Field access in the shapes of the tables.
    def face(self, i):
        r = self.lumps['faces'][i]
        return {'plane': r[0], 'side': r[1], 'firstedge': r[2], 'numedges': r[3],
                'texinfo': r[4], 'styles': r[5:9], 'lightofs': r[9]}

    def leaf(self, i):
        r = self.lumps['leafs'][i]
        return {'contents': r[0], 'visofs': r[1], 'mins': r[2:5], 'maxs': r[5:8],
                'firstmark': r[8], 'nummarks': r[9], 'ambient': r[10:14]}

    def node(self, i):
        r = self.lumps['nodes'][i]
        return {'plane': r[0], 'children': (self.node_child(r[1]), self.node_child(r[2])),
                'mins': r[3:6], 'maxs': r[6:9], 'firstface': r[9], 'numfaces': r[10]}

    def node_child(self, code):
        """('node', n) or ('leaf', n) by the version's rule."""
        n = self.count('nodes')
        if self.kind == 'standard':
            return ('node', code) if code < n else ('leaf', 65535 - code)
        if self.kind == 'BSP2':
            return ('node', code) if 0 < code < n else ('leaf', -1 - code)
        return ('node', code) if 0 <= code < n else ('leaf', -1 - code)

    def clip_child(self, code):
        if self.wide:
            return code
        return code if code < self.count('clipnodes') else code - 65536

    def plane(self, i):
        r = self.lumps['planes'][i]
        return r[0:3], r[3], r[4]

    def model(self, i):
        r = self.lumps['models'][i]
        return {'mins': r[0:3], 'maxs': r[3:6], 'origin': r[6:9], 'headnode': r[9:13],
                'visleafs': r[13], 'firstface': r[14], 'numfaces': r[15]}

    def texinfo(self, i):
        r = self.lumps['texinfo'][i]
        return (r[0:4], r[4:8]), r[8], r[9]

    def face_points(self, i):
        f = self.face(i)
        points = []
        for k in range(f['numedges']):
            e = self.lumps['surfedges'][f['firstedge'] + k][0]
            a, b = self.lumps['edges'][abs(e)]
            points.append(self.lumps['vertexes'][b if e < 0 else a])
        return points

    def face_extents(self, i):
        """The loader's texture minimums and extents of a face."""
        vecs, _, _ = self.texinfo(self.face(i)['texinfo'])
        mins, exts = [], []
        for vec in vecs:
            values = [f32(p[0] * vec[0] + p[1] * vec[1] + p[2] * vec[2] + vec[3])
                      for p in self.face_points(i)]
            lo, hi = math.floor(min(values) / 16), math.ceil(max(values) / 16)
            mins.append(lo * 16)
            exts.append((hi - lo) * 16)
        return mins, exts

    def textures(self):
        """Per slot None (no texture), False (a broken one) or (name, width, height, mip offsets,
        pixels, palette or None)."""
        raw = self.lumps['textures']
        out = []
        if len(raw) < 4:
            return None
        count = struct.unpack_from('<i', raw)[0]
        if count < 0 or 4 + 4 * count > len(raw):
            self.problems.append('texture_count')
            return None
        offsets = struct.unpack_from(f'<{count}i', raw, 4)
        for slot, at in enumerate(offsets):
            if at == -1:
                out.append(None)
                continue
            if at < 0 or at + 40 > len(raw):
                self.problems.append('texture_offset')
                out.append(False)
                continue
            name, w, h = struct.unpack_from('<16sII', raw, at)
            mips = struct.unpack_from('<4I', raw, at + 24)
            name = name.split(b'\0')[0].decode('latin-1')
            if not any(mips):
                self.problems.append('texture_external')  # its pixels are in another file
                out.append(None)
                continue
            if w % 16 or h % 16 or w == 0 or h == 0:
                self.problems.append('texture_aligned')
                out.append(False)
                continue
            pixels = w * h * 85 // 64
            if at + 40 + pixels > len(raw):
                self.problems.append('texture_size')
                out.append(False)
                continue
            if any(mips[k] + (w >> k) * (h >> k) > 40 + pixels or mips[k] < 40 for k in range(4)):
                self.problems.append('texture_mip')
            palette = None
            if self.version == 30:
                end = at + 40 + pixels
                colours = struct.unpack_from('<H', raw, end)[0] if end + 2 <= len(raw) else -1
                palette = (colours, raw[end + 2:end + 2 + 768])
            out.append((name, w, h, mips, raw[at + 40:at + 40 + pixels], palette))
        self._check_animations([t[0] for t in out if t])
        return out

    def _check_animations(self, names):
        frames = {}
        for name in names:
            if not name.startswith('+'):
                continue
            c = name[1:2].upper()
            if c.isdigit():
                frames.setdefault(name[2:], [set(), set()])[0].add(int(c))
            elif 'A' <= c <= 'J':
                frames.setdefault(name[2:], [set(), set()])[1].add(ord(c) - ord('A'))
            else:
                self.problems.append('texture_anim')
        for primary, alternate in frames.values():
            for group in (primary, alternate):
                if group and group != set(range(max(group) + 1)):
                    self.problems.append('texture_anim')

    def _check(self):
        L = self.lumps
        nv, ne, ns = self.count('vertexes'), self.count('edges'), self.count('surfedges')
        nf, nt, npl = self.count('faces'), self.count('texinfo'), self.count('planes')
        nl, nn, nc = self.count('leafs'), self.count('nodes'), self.count('clipnodes')
        textures = self.textures()
        p = self.problems
        for a, b in L['edges']:
            if not (0 <= a < nv and 0 <= b < nv):
                p.append('edge_vertex')
        for (e,) in L['surfedges']:
            if not abs(e) < ne:
                p.append('surfedge_edge')
        for _, tex, _ in (self.texinfo(i) for i in range(nt)):
            if textures is not None and (not 0 <= tex < len(textures) or textures[tex] is None):
                p.append('texinfo_texture')
        light = len(L['lighting']) // (3 if self.version == 30 else 1)
        for i in range(nf):
            f = self.face(i)
            if not 0 <= f['plane'] < npl:
                p.append('face_plane')
            if not 0 <= f['texinfo'] < nt:
                p.append('face_texinfo')
                continue
            if f['firstedge'] < 0 or f['numedges'] < 3 or f['firstedge'] + f['numedges'] > ns:
                p.append('face_edges')
                continue
            edges = [abs(L['surfedges'][f['firstedge'] + k][0]) for k in range(f['numedges'])]
            if any(e >= ne or not all(0 <= v < nv for v in L['edges'][e]) for e in edges):
                continue
            _, _, flags = self.texinfo(f['texinfo'])
            mins, exts = self.face_extents(i)
            if not flags & 1 and any(e > 2000 for e in exts):
                p.append('face_extents')
            elif f['lightofs'] != -1:
                samples = (exts[0] // 16 + 1) * (exts[1] // 16 + 1)
                start = f['lightofs'] // (3 if self.version == 30 else 1)
                if f['lightofs'] < 0 or start + samples > light:
                    p.append('face_light')
        for (m,) in L['marksurfaces']:
            if not 0 <= m < nf:
                p.append('marksurface_face')
        if nl > 65535:
            p.append('leaf_count')
        for i in range(nl):
            leaf = self.leaf(i)
            if leaf['firstmark'] < 0 or leaf['firstmark'] + leaf['nummarks'] > len(L['marksurfaces']):
                p.append('leaf_marks')
            if leaf['visofs'] != -1 and not 0 <= leaf['visofs'] < len(L['visibility']):
                p.append('leaf_visofs')
        for i in range(nn):
            node = self.node(i)
            if not 0 <= node['plane'] < npl:
                p.append('node_plane')
            for kind, n in node['children']:
                if kind == 'leaf' and not 0 <= n < nl:
                    p.append('node_child')
        for plane, c0, c1 in L['clipnodes']:
            if not 0 <= plane < npl:
                p.append('clipnode_plane')
            for c in (self.clip_child(c0), self.clip_child(c1)):
                if not (0 <= c < nc or -14 <= c <= -1):
                    p.append('clipnode_child')
        if self.count('models') > 2048:
            p.append('model_count')
        for i in range(self.count('models')):
            m = self.model(i)
            if not 0 <= m['headnode'][0] < nn:
                p.append('model_headnode')
            elif self._cycles(m['headnode'][0]):
                p.append('node_cycle')
            if any(not (0 <= h < nc or -14 <= h <= -1) for h in m['headnode'][1:3]):
                p.append('model_clip_headnode')
            if m['firstface'] < 0 or m['numfaces'] < 0 or m['firstface'] + m['numfaces'] > nf:
                p.append('model_faces')
            if i == 0 and m['visleafs'] > 65535:
                p.append('model_visleafs')

    def _cycles(self, head):
        # A node met twice on the way down from a head is a cycle.
        seen = set()
        stack = [(head, frozenset())]
        while stack:
            n, above = stack.pop()
            if n in above:
                return True
            if n in seen:
                continue
            seen.add(n)
            for kind, c in self.node(n)['children']:
                if kind == 'node' and 0 <= c < self.count('nodes'):
                    stack.append((c, above | {n}))
        return False

    # Walks.
    def point_leaf(self, head, point):
        kind, n = 'node', head
        while kind == 'node':
            node = self.node(n)
            normal, dist, _ = self.plane(node['plane'])
            d = f32(f32(f32(point[0] * normal[0]) + f32(point[1] * normal[1]))
                    + f32(point[2] * normal[2])) - dist
            kind, n = node['children'][0 if d > 0 else 1]
        return n

    def hull0_contents(self, head, point):
        kind, n = 'node', head
        while kind == 'node':
            node = self.node(n)
            normal, dist, t = self.plane(node['plane'])
            d = f32(point[t]) - dist
            kind, n = node['children'][1 if d < 0 else 0]
        return self.leaf(n)['contents']

    def clip_contents(self, head, point):
        n = head
        while n >= 0:
            plane, c0, c1 = self.lumps['clipnodes'][n]
            _, dist, t = self.plane(plane)
            d = f32(point[t]) - dist
            n = self.clip_child(c1 if d < 0 else c0)
        return n

    def visible(self, leaf):
        """The leafs seen from a leaf, decoded from its row; None without data."""
        visofs = self.leaf(leaf)['visofs']
        if visofs == -1:
            return None
        size = (self.model(0)['visleafs'] + 7) // 8
        return decode_row(self.lumps['visibility'], visofs, size)


def decode_row(data, at, size):
    row = bytearray()
    while len(row) < size:
        b = data[at]
        at += 1
        if b:
            row.append(b)
        else:
            run = data[at]
            at += 1
            assert run > 0, 'a zero run of no bytes'
            row += bytes(run)
    assert len(row) == size, 'a zero run past the end of the row'
    return {k + 1 for k in range(size * 8) if row[k >> 3] & (1 << (k & 7))}


# ---------------------------------------------------------------------------------------------
# Brute force: what the description's boxes say about a point.

RANK = {'solid': (-2, 100), 'sky': (-6, 90), 'lava': (-5, 80), 'slime': (-4, 70),
        'water': (-3, 60), 'current_0': (-9, 50), 'current_90': (-10, 49),
        'current_180': (-11, 48), 'current_270': (-12, 47), 'current_up': (-13, 46),
        'current_down': (-14, 45)}


def model_boxes(desc, model):
    return desc['boxes'] if model == 0 else desc['models'][model - 1]['boxes']


def world_bounds(desc):
    if 'bounds' in desc:
        return desc['bounds']
    boxes = desc['boxes']
    return ([min(b['min'][a] for b in boxes) for a in range(3)],
            [max(b['max'][a] for b in boxes) for a in range(3)])


def inside(point, lo, hi):
    return all(lo[a] < point[a] < hi[a] for a in range(3))


def brute_contents(desc, model, point, hull=None):
    """Contents by the boxes: hull None is the point hull; else (mins, maxs) of a clip hull,
    where solid and sky boxes grow by the hull box and nothing else counts. Outside the world's
    bounds is solid."""
    if model == 0 and not inside(point, *world_bounds(desc)):
        return -2
    best = None
    for b in model_boxes(desc, model):
        code, rank = RANK[b.get('contents', 'solid')]
        if hull is None:
            if inside(point, b['min'], b['max']) and (best is None or rank > best[1]):
                best = (code, rank)
        elif code in (-2, -6):
            lo = [b['min'][a] - hull[1][a] for a in range(3)]
            hi = [b['max'][a] - hull[0][a] for a in range(3)]
            if inside(point, lo, hi):
                return -2
    return best[0] if best else -1


def on_a_plane(point):
    # Every plane of a box map lies on a whole number.
    return any(float(c).is_integer() for c in point)


def hull_boxes(version):
    return HULL_BOXES[30] if version == 30 else HULL_BOXES['standard']


# ---------------------------------------------------------------------------------------------
# Descriptions.

def room(x0, y0, x1, y1, z0=0, z1=128, t=16, wall='wall'):
    """A closed box room: the open space (x0..x1, y0..y1, z0..z1) in walls t thick."""
    return [
        {'min': [x0 - t, y0 - t, z0 - t], 'max': [x1 + t, y1 + t, z0], 'texture': 'floor'},
        {'min': [x0 - t, y0 - t, z1], 'max': [x1 + t, y1 + t, z1 + t], 'texture': 'ceiling'},
        {'min': [x0 - t, y0 - t, z0], 'max': [x0, y1 + t, z1], 'texture': wall},
        {'min': [x1, y0 - t, z0], 'max': [x1 + t, y1 + t, z1], 'texture': wall},
        {'min': [x0, y0 - t, z0], 'max': [x1, y0, z1], 'texture': wall},
        {'min': [x0, y1, z0], 'max': [x1, y1 + t, z1], 'texture': wall},
    ]


# Two closed rooms with a void between them; every contents; two brush entities, one of them
# water alone; an animated and a fence texture.
TWO_ROOMS = {
    'name': 'tworooms',
    'boxes': room(0, 0, 320, 256) + room(512, 0, 832, 256, wall='+0stone') + [
        {'min': [32, 32, 0], 'max': [128, 128, 40], 'contents': 'water'},
        {'min': [64, 64, 0], 'max': [96, 96, 40], 'contents': 'current_90'},
        {'min': [160, 32, 0], 'max': [224, 96, 24], 'contents': 'slime'},
        {'min': [240, 160, 0], 'max': [288, 224, 24], 'contents': 'water',
         'texture': '*teleport'},
        {'min': [128, 96, 112], 'max': [224, 160, 128], 'contents': 'sky'},
        {'min': [560, 32, 0], 'max': [660, 132, 16], 'contents': 'lava'},
        {'min': [700, 100, 0], 'max': [716, 200, 100], 'texture': '{grate'},
        {'min': [600, 180, 0], 'max': [800, 240, 300], 'texture': 'pillar'},
    ],
    'textures': {'+1stone': {}, '+astone': {'colors': [10, 20]}, 'big': {'size': [128, 32]}},
    'models': [
        {'entity': {'classname': 'func_door', 'angle': 90},
         'boxes': [{'min': [400, 100, 0], 'max': [416, 160, 96], 'texture': 'door'},
                   {'min': [416, 120, 0], 'max': [440, 140, 48], 'texture': 'big'}]},
        {'entity': {'classname': 'func_water'},
         'boxes': [{'min': [300, 300, 0], 'max': [340, 340, 40], 'contents': 'water'}]},
    ],
    'lights': [{'origin': [160, 128, 96], 'light': 250},
               {'origin': [700, 60, 64], 'light': 200, 'color': [1, 0.5, 0.25]}],
    'entities': [{'classname': 'worldspawn', 'message': 'Two rooms', 'sounds': 2},
                 {'classname': 'info_player_start', 'origin': [40.5, 200.5, 40.5]}],
    'samples': [[300.5, 20.5, 60.5], [450.5, 128.5, 64.5]],
    'traces': [[[40.5, 200.5, 40.5], [40.5, 200.5, -300.5]],
               [[300.5, 128.5, 64.5], [700.5, 128.5, 64.5]],
               [[80.5, 40.5, 60.5], [80.5, 40.5, -300.5]],
               [[100.5, 200.5, 64.5], [150.5, 200.5, 64.5]]],
}

ROOMS = {1: ((0, 0, 0), (320, 256, 128)), 2: ((512, 0, 0), (832, 256, 128))}

NO_VIS = {
    'name': 'novis', 'vis': 'none',
    'boxes': room(0, 0, 128, 128, z1=64),
}


def compile_all(desc):
    geo = mapmaker.geometry_of(desc)
    return {v: mapmaker.compile_map(None, v, geometry=geo) for v in VERSIONS}


MAPS = {}


def maps_of(name):
    if name not in MAPS:
        descs = {'tworooms': TWO_ROOMS, 'novis': NO_VIS}
        if name in descs:
            desc = descs[name]
        else:
            with open(os.path.join(SAMPLE_MAPS, name + '.json')) as f:
                desc = json.load(f)
        MAPS[name] = (desc, compile_all(desc))
    return MAPS[name]


ALL_MAPS = ('tworooms', 'novis', 'start', 'hall')


# ---------------------------------------------------------------------------------------------

class LayoutTest(unittest.TestCase):
    """Header, lump table and record sizes of each version; counts as the manifest says."""

    def test_lumps(self):
        for name in ALL_MAPS:
            _, compiled = maps_of(name)
            for version, c in compiled.items():
                with self.subTest(map=name, version=version):
                    r = Reader(c.data)
                    self.assertEqual(r.problems, [])
                    self.assertEqual(r.version, version)
                    m = c.manifest
                    self.assertEqual(m['version'], version)
                    spans = []
                    for lump in LUMPS:
                        offset, length = r.table[lump]
                        self.assertEqual(offset % 4, 0, lump)
                        self.assertGreaterEqual(offset, 124, lump)
                        spans.append((offset, offset + length))
                        entry = m['lumps'][lump]
                        self.assertEqual((entry['offset'], entry['length']), (offset, length))
                        if lump in SIZES[r.kind]:
                            self.assertEqual(entry['record_size'], SIZES[r.kind][lump])
                            self.assertEqual(entry['count'], r.count(lump), lump)
                    spans.sort()
                    for (_, end), (start, _) in zip(spans, spans[1:]):
                        self.assertLessEqual(end, start, 'lumps overlap')
                    self.assertEqual(m['lumps']['textures']['count'], len(r.textures()))

    def test_version_word(self):
        _, compiled = maps_of('novis')
        self.assertEqual(compiled[29].data[:4], struct.pack('<i', 29))
        self.assertEqual(compiled[30].data[:4], struct.pack('<i', 30))
        self.assertEqual(compiled['BSP2'].data[:4], b'BSP2')
        self.assertEqual(compiled['2PSB'].data[:4], b'2PSB')

    def test_textures(self):
        desc, compiled = maps_of('tworooms')
        for version, c in compiled.items():
            with self.subTest(version=version):
                r = Reader(c.data)
                textures = r.textures()
                self.assertIsNone(textures[-1], 'the last slot is the missing texture')
                names = [t[0] for t in textures if t]
                self.assertEqual(names, [t['name'] for t in c.manifest['textures'] if t])
                for t in ('+1stone', '+astone', '{grate', '*teleport', 'big'):
                    self.assertIn(t, names)
                for name, w, h, mips, pixels, palette in filter(None, textures):
                    self.assertEqual(mips, (40, 40 + w * h, 40 + w * h * 5 // 4,
                                            40 + w * h * 21 // 16), name)
                    self.assertEqual(len(pixels), w * h * 85 // 64)
                    if name.lower().startswith('sky'):
                        self.assertEqual((w, h), (256, 128))
                    if version == 30:
                        self.assertEqual(palette[0], 256)
                        self.assertEqual(len(palette[1]), 768)
                    else:
                        self.assertIsNone(palette)
                big = next(t for t in textures if t and t[0] == 'big')
                self.assertEqual(big[1:3], (128, 32))

    def test_entities(self):
        for name in ALL_MAPS:
            _, compiled = maps_of(name)
            for version, c in compiled.items():
                raw = Reader(c.data).lumps['entities']
                self.assertEqual(raw[-1:], b'\0')
                text = raw[:-1].decode('latin-1')
                self.assertEqual(text, c.manifest['entities'])
                self.assertTrue(text.startswith('{\n"classname" "worldspawn"\n'))
        text = maps_of('tworooms')[1][29].manifest['entities']
        self.assertIn('"model" "*1"', text)
        self.assertIn('"model" "*2"', text)
        self.assertIn('"origin" "160 128 96"\n"light" "250"', text)
        self.assertIn('"angle" "90"', text)


class GeometryTest(unittest.TestCase):
    """Faces, edges, placements and light as a renderer and loader will meet them."""

    def test_faces(self):
        for name in ALL_MAPS:
            _, compiled = maps_of(name)
            for version, c in compiled.items():
                with self.subTest(map=name, version=version):
                    self._check_faces(Reader(c.data))

    def _check_faces(self, r):
        light_scale = 3 if r.version == 30 else 1
        for i in range(r.count('faces')):
            f = r.face(i)
            normal, dist, _ = r.plane(f['plane'])
            front = [-c for c in normal] if f['side'] else list(normal)
            points = r.face_points(i)
            for p in points:
                self.assertAlmostEqual(sum(p[a] * normal[a] for a in range(3)), dist)
            # Clockwise seen from the front: the winding's normal points away from the viewer.
            a, b, cc = points[0], points[1], points[2]
            u = [b[k] - a[k] for k in range(3)]
            v = [cc[k] - b[k] for k in range(3)]
            cross = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                     u[0] * v[1] - u[1] * v[0]]
            self.assertLess(sum(cross[k] * front[k] for k in range(3)), 0, f'face {i} winding')
            _, tex, flags = r.texinfo(f['texinfo'])
            _, exts = r.face_extents(i)
            if not flags & 1:
                self.assertTrue(all(0 < e <= 256 for e in exts), f'face {i} extents {exts}')
                # Style 0 first; the sample's flickering lamp adds its own map where it reaches.
                self.assertEqual(f['styles'][0], 0)
                self.assertIn(f['styles'][1:], ((255, 255, 255), (1, 255, 255)))
                samples = (exts[0] // 16 + 1) * (exts[1] // 16 + 1)
                self.assertLessEqual(f['lightofs'] // light_scale + samples,
                                     len(r.lumps['lighting']) // light_scale)
                self.assertEqual(f['lightofs'] % light_scale, 0)
            else:
                self.assertEqual(f['lightofs'], -1)
        # Each node's faces lie on its plane.
        for n in range(r.count('nodes')):
            node = r.node(n)
            for i in range(node['firstface'], node['firstface'] + node['numfaces']):
                self.assertEqual(r.face(i)['plane'], node['plane'])
        # An edge is used once forwards and at most once backwards.
        uses = {}
        for (e,) in r.lumps['surfedges']:
            self.assertNotEqual(e, 0)
            uses.setdefault(abs(e), []).append(e > 0)
        for e, way in uses.items():
            self.assertEqual(way.count(True), 1, f'edge {e}')
            self.assertLessEqual(way.count(False), 1, f'edge {e}')

    def test_mark_surfaces_face_into_their_leaf(self):
        _, compiled = maps_of('tworooms')
        for version, c in compiled.items():
            r = Reader(c.data)
            for li in range(1, r.count('leafs')):
                leaf = r.leaf(li)
                for k in range(leaf['firstmark'], leaf['firstmark'] + leaf['nummarks']):
                    fi = r.lumps['marksurfaces'][k][0]
                    f = r.face(fi)
                    normal, dist, t = r.plane(f['plane'])
                    sign = -1 if f['side'] else 1
                    # The face lies on the leaf's side that faces the way the face looks.
                    side = leaf['mins'][t] if sign > 0 else leaf['maxs'][t]
                    self.assertEqual(side, dist, f'version {version} leaf {li} face {fi}')
            self.assertEqual(r.leaf(0)['nummarks'], 0)

    def test_face_kinds(self):
        _, compiled = maps_of('tworooms')
        kinds = compiled[29].manifest['face_kinds']
        for kind in ('sky', 'lava', 'slime', 'teleport', 'water', 'fence'):
            self.assertGreater(kinds[kind], 0, kind)
        r = Reader(compiled[29].data)
        textures = r.textures()
        names = [textures[r.texinfo(r.face(i)['texinfo'])[1]][0] for i in range(r.count('faces'))]
        self.assertEqual(kinds['sky'], sum(n.lower().startswith('sky') for n in names))
        self.assertEqual(kinds['teleport'], names.count('*teleport'))

    def test_light_is_grey_or_coloured_by_version(self):
        _, compiled = maps_of('tworooms')
        grey = Reader(compiled[29].data).lumps['lighting']
        rgb = Reader(compiled[30].data).lumps['lighting']
        self.assertEqual(len(rgb), 3 * len(grey))
        triples = [rgb[i:i + 3] for i in range(0, len(rgb), 3)]
        self.assertTrue(any(t[0] > t[2] for t in triples), 'the orange light shows in RGB')
        self.assertTrue(any(g > 0 for g in grey))


class PointTest(unittest.TestCase):
    """Leafs and contents of points by the file's trees, the manifest and the boxes agree."""

    def check_point(self, r, desc, version, model, point, hulls):
        m = r.model(model)
        expected = {'hull0': brute_contents(desc, model, point)}
        got = {'hull0': r.hull0_contents(m['headnode'][0], point)}
        for h, box in enumerate(hulls, start=1):
            expected[f'hull{h}'] = brute_contents(desc, model, point, box)
            got[f'hull{h}'] = r.clip_contents(m['headnode'][h], point)
        leaf = r.point_leaf(m['headnode'][0], point)
        got['leaf'] = r.leaf(leaf)['contents']
        expected['leaf'] = expected['hull0']
        self.assertEqual(got, expected, f'version {version} model {model} point {point}')
        return leaf

    def test_manifest_samples(self):
        for name in ALL_MAPS:
            desc, compiled = maps_of(name)
            for version, c in compiled.items():
                with self.subTest(map=name, version=version):
                    r = Reader(c.data)
                    hulls = hull_boxes(version)
                    samples = c.manifest['samples']
                    self.assertGreater(len(samples), 20)
                    for s in samples:
                        point, model = s['point'], s['model']
                        m = r.model(model)
                        leaf = r.point_leaf(m['headnode'][0], point)
                        self.assertEqual(leaf, s['leaf'], point)
                        self.assertEqual(r.leaf(leaf)['contents'], s['leaf_contents'])
                        got = [r.hull0_contents(m['headnode'][0], point)]
                        got += [r.clip_contents(m['headnode'][h], point)
                                for h in range(1, len(hulls) + 1)]
                        if len(hulls) == 2:
                            got.append(None)
                        self.assertEqual(got, s['contents'], point)
                        if not on_a_plane(point):
                            self.check_point(r, desc, version, model, point, hulls)

    def test_random_points(self):
        rng = random.Random(7)
        for name in ('tworooms', 'hall'):
            desc, compiled = maps_of(name)
            lo, hi = world_bounds(desc)
            for version, c in compiled.items():
                r = Reader(c.data)
                for model in range(r.count('models')):
                    mlo, mhi = (lo, hi) if model == 0 else (
                        [min(b['min'][a] for b in model_boxes(desc, model)) for a in range(3)],
                        [max(b['max'][a] for b in model_boxes(desc, model)) for a in range(3)])
                    for _ in range(150 if model == 0 else 40):
                        p = [rng.randrange(mlo[a] - 40, mhi[a] + 40) + rng.choice((0.25, 0.5, 0.75))
                             for a in range(3)]
                        self.check_point(r, desc, version, model, p, hull_boxes(version))

    def test_hull3_only_in_version_30(self):
        _, compiled = maps_of('start')
        for version, c in compiled.items():
            m = Reader(c.data).model(0)
            hulls = c.manifest['hulls']
            self.assertEqual(hulls[3]['available'], version == 30)
            if version == 30:
                self.assertGreater(m['headnode'][3], 0)
            else:
                self.assertEqual(m['headnode'][3], 0)
            self.assertEqual(hulls[1]['mins'], list(hull_boxes(version)[0][0]))

    def test_player_starts_in_open_space(self):
        for name in ('start', 'hall'):
            desc, compiled = maps_of(name)
            starts = [e['origin'] for e in desc['entities']
                      if e['classname'].startswith('info_player')]
            self.assertTrue(starts)
            for version, c in compiled.items():
                r = Reader(c.data)
                for origin in starts:
                    self.assertEqual(r.clip_contents(r.model(0)['headnode'][1], origin), -1)
                    self.assertEqual(r.hull0_contents(r.model(0)['headnode'][0], origin), -1)


class ModelTest(unittest.TestCase):
    def test_submodels(self):
        desc, compiled = maps_of('tworooms')
        for version, c in compiled.items():
            with self.subTest(version=version):
                r = Reader(c.data)
                self.assertEqual(r.count('models'), 1 + len(desc['models']))
                world = r.model(0)
                lo, hi = world_bounds(desc)
                self.assertEqual((list(world['mins']), list(world['maxs'])), (lo, hi))
                self.assertEqual(world['firstface'], 0)
                self.assertEqual(world['visleafs'], c.manifest['visleafs'])
                next_face = world['numfaces']
                for i, entry in enumerate(c.manifest['models']):
                    m = r.model(i)
                    self.assertEqual(list(entry['mins']), list(m['mins']))
                    self.assertEqual(entry['loaded_mins'], [v - 1 for v in m['mins']])
                    self.assertEqual(entry['loaded_maxs'], [v + 1 for v in m['maxs']])
                    radius = math.sqrt(sum(max(abs(a - 1), abs(b + 1)) ** 2
                                           for a, b in zip(m['mins'], m['maxs'])))
                    self.assertAlmostEqual(entry['radius'], radius)
                    self.assertEqual(entry['headnodes'][:3], list(m['headnode'][:3]))
                    if i == 0:
                        continue
                    boxes = model_boxes(desc, i)
                    self.assertEqual(list(m['mins']),
                                     [min(b['min'][a] for b in boxes) for a in range(3)])
                    self.assertEqual(m['firstface'], next_face)
                    next_face += m['numfaces']
                    for fi in range(m['firstface'], m['firstface'] + m['numfaces']):
                        for p in r.face_points(fi):
                            self.assertTrue(all(m['mins'][a] <= p[a] <= m['maxs'][a]
                                                for a in range(3)))
                self.assertEqual(next_face, r.count('faces'))


class VisibilityTest(unittest.TestCase):
    def test_rows_match_manifest_and_rooms(self):
        desc, compiled = maps_of('tworooms')
        for version, c in compiled.items():
            with self.subTest(version=version):
                r = Reader(c.data)
                visleafs = r.model(0)['visleafs']
                self.assertTrue(c.manifest['vis'])
                for entry in c.manifest['vis']:
                    self.assertEqual(r.visible(entry['leaf']), set(entry['visible']))
                # Leafs of the two rooms never see each other; each sees itself.
                room_of = {}
                for leaf in range(1, visleafs + 1):
                    l = r.leaf(leaf)
                    centre = [(l['mins'][a] + l['maxs'][a]) / 2 for a in range(3)]
                    room_of[leaf] = next((k for k, (lo, hi) in ROOMS.items()
                                          if inside(centre, lo, hi)), 0)
                for leaf in range(1, visleafs + 1):
                    seen = r.visible(leaf)
                    self.assertIn(leaf, seen)
                    if room_of[leaf]:
                        self.assertEqual({room_of[s] for s in seen}, {room_of[leaf]})
                self.assertEqual(r.leaf(0)['visofs'], -1)
                for leaf in range(visleafs + 1, r.count('leafs')):
                    self.assertEqual(r.leaf(leaf)['visofs'], -1, 'submodel leafs have no row')

    def test_no_visibility(self):
        _, compiled = maps_of('novis')
        for c in compiled.values():
            r = Reader(c.data)
            self.assertEqual(r.lumps['visibility'], b'')
            self.assertTrue(all(r.leaf(i)['visofs'] == -1 for i in range(r.count('leafs'))))
            self.assertEqual(c.manifest['vis'], [])

    def test_long_zero_runs(self):
        # Rows of thousands of leafs cut their zero runs at 255 bytes.
        count = 8 * 700
        row = mapvis.compress(mapvis.row_bytes(count, [1, count]))
        self.assertEqual(row, bytes([1, 0, 255, 0, 255, 0, 188, 0x80]))
        self.assertEqual(decode_row(row, 0, 700), {1, count})


class TraceTest(unittest.TestCase):
    """The manifest's traces stop where the boxes say, a 1/32 unit short of the surface."""

    def test_traces(self):
        for name in ('tworooms', 'start', 'hall'):
            desc, compiled = maps_of(name)
            for version, c in compiled.items():
                traces = c.manifest['traces']
                self.assertGreater(len(traces), 12)
                if name == 'tworooms':
                    self.assertTrue(any(t['in_water'] for t in traces))
                    self.assertTrue(any(t['fraction'] == 1 for t in traces))
                for t in traces:
                    with self.subTest(map=name, version=version, trace=t['start'] + t['end']):
                        self.check_trace(desc, version, t)

    def check_trace(self, desc, version, t):
        hull = None if t['hull'] == 0 else hull_boxes(version)[t['hull'] - 1]
        start, end = t['start'], t['end']
        axes = [a for a in range(3) if start[a] != end[a]]
        if len(axes) != 1:
            return
        a = axes[0]
        sign = 1 if end[a] > start[a] else -1
        length = abs(end[a] - start[a])
        # Every whole-number coordinate can hold a plane; test the cells between them.
        first = math.floor(start[a]) + 1 if sign > 0 else math.ceil(start[a]) - 1
        stops = range(first, math.floor(end[a]) + 1) if sign > 0 else range(first, math.ceil(end[a]) - 1, -1)
        hit = None
        watery = False
        for x in stops:
            p = list(start)
            p[a] = x + 0.5 * sign
            contents = brute_contents(desc, 0, p, hull)
            if contents == -2:
                hit = x
                break
            if contents != -1:
                watery = True
        if brute_contents(desc, 0, start, hull) == -2:
            self.assertTrue(t['start_solid'])
            return
        self.assertFalse(t['start_solid'])
        self.assertFalse(t['all_solid'])
        self.assertTrue(t['in_open'])
        if hit is None:
            self.assertEqual(t['fraction'], 1.0)
            return
        travelled = abs(hit - start[a]) - 0.03125
        self.assertAlmostEqual(t['fraction'] * length, travelled, delta=0.01)
        self.assertAlmostEqual(t['end_pos'][a], start[a] + sign * travelled, delta=0.01)
        normal = [0.0, 0.0, 0.0]
        normal[a] = -float(sign)
        self.assertEqual(t['normal'], normal)
        self.assertEqual(t['dist'], -sign * hit)
        self.assertEqual(t['in_water'], watery)


class ExtraFilesTest(unittest.TestCase):
    def read_blocks(self, data):
        blocks = []
        at = 0
        while at + 36 <= len(data):
            name = data[at:at + 32].split(b'\0')[0].decode('latin-1')
            length = struct.unpack_from('<i', data, at + 32)[0]
            blocks.append((name, data[at + 36:at + 36 + length]))
            at += 36 + length
        return blocks, len(data) - at

    def test_vis_file(self):
        _, compiled = maps_of('tworooms')
        for version, c in compiled.items():
            with self.subTest(version=version):
                data, report = mapmaker.external_vis(c)
                blocks, rest = self.read_blocks(data)
                self.assertEqual(rest, 0)
                self.assertEqual([b[0] for b in blocks], ['other.bsp', 'tworooms.bsp'])
                payload = blocks[1][1]
                vis_len = struct.unpack_from('<i', payload)[0]
                vis = payload[4:4 + vis_len]
                leaf_len = struct.unpack_from('<i', payload, 4 + vis_len)[0]
                leafs = payload[8 + vis_len:8 + vis_len + leaf_len]
                self.assertEqual(len(payload), 8 + vis_len + leaf_len)
                self.assertEqual(leaf_len % 28, 0)
                r = Reader(c.data)
                self.assertEqual(leaf_len // 28, r.count('leafs'))
                visleafs = r.model(0)['visleafs']
                for i in range(r.count('leafs')):
                    own = r.leaf(i)
                    ext = struct.unpack_from('<ii3h3hHH4B', leafs, 28 * i)
                    self.assertEqual(ext[0], own['contents'])
                    self.assertEqual(ext[2:5], tuple(int(v) for v in own['mins']))
                    self.assertEqual(ext[8:10], (own['firstmark'], own['nummarks']))
                    if 1 <= i <= visleafs:
                        # The file's rows are the full ones: a loader that took it sees it.
                        self.assertEqual(decode_row(vis, ext[1], (visleafs + 7) // 8),
                                         set(range(1, visleafs + 1)))
                    else:
                        self.assertEqual(ext[1], -1)
                self.assertEqual(report['mode'], 'full')
                for entry in report['vis']:
                    self.assertEqual(entry['visible'], list(range(1, visleafs + 1)))

    def test_vis_variants(self):
        c = maps_of('tworooms')[1]['BSP2']
        data, _ = mapmaker.external_vis(c, 'zero_leafs')
        blocks, _ = self.read_blocks(data)
        payload = blocks[1][1]
        vis_len = struct.unpack_from('<i', payload)[0]
        self.assertGreater(vis_len, 0)
        self.assertEqual(struct.unpack_from('<i', payload, 4 + vis_len)[0], 0)
        data, _ = mapmaker.external_vis(c, 'no_match')
        self.assertEqual([b[0] for b in self.read_blocks(data)[0]], ['other.bsp'])
        data, _ = mapmaker.external_vis(c, 'short_header')
        blocks, rest = self.read_blocks(data)
        self.assertEqual([b[0] for b in blocks], ['other.bsp'])
        self.assertTrue(0 < rest < 36)
        self.assertEqual(data[-rest:][:12], b'tworooms.bsp')

    def test_ent_file(self):
        c = maps_of('tworooms')[1][29]
        text = mapmaker.external_ent(c)
        first, rest = text.split('\n', 1)
        self.assertTrue(first.startswith('//'))
        self.assertEqual(rest, c.manifest['entities'])
        desc = dict(NO_VIS, ent=[{'classname': 'info_player_start', 'origin': [64, 64, 32]}])
        c = mapmaker.compile_map(desc, 29)
        self.assertEqual(mapmaker.external_ent(c),
                         '{\n"classname" "worldspawn"\n}\n'
                         '{\n"classname" "info_player_start"\n"origin" "64 64 32"\n}\n')


# Which fault the reader must find in each damaged copy.
DAMAGE_FINDS = {
    'version': {'version'}, 'lump_offset': {'lump_range:faces'},
    'lump_length': {'lump_range:faces'}, 'lump_negative_offset': {'lump_range:planes'},
    'lump_negative_length': {'lump_range:vertexes'}, 'face_edge': {'face_edges'},
    'face_plane': {'face_plane'}, 'face_texinfo': {'face_texinfo'},
    'surfedge_edge': {'surfedge_edge'}, 'edge_vertex': {'edge_vertex'},
    'node_child_leaf': {'node_child'}, 'node_child_node': {'node_child'},
    'node_cycle': {'node_cycle'}, 'node_plane': {'node_plane'},
    'leaf_marksurfaces': {'leaf_marks'}, 'marksurface_face': {'marksurface_face'},
    'leaf_visofs': {'leaf_visofs'}, 'texture_offset': {'texture_offset'},
    'texture_count': {'texture_count'}, 'texture_mip_offset': {'texture_mip'},
    'texture_size': {'texture_size'}, 'texture_unaligned': {'texture_aligned'},
    'texture_anim_bad': {'texture_anim'}, 'texture_anim_missing': {'texture_anim'},
    'texinfo_texture': {'texinfo_texture'}, 'clipnode_plane': {'clipnode_plane'},
    'clipnode_child': {'clipnode_child'}, 'model_headnode': {'model_headnode'},
    'model_clip_headnode': {'model_clip_headnode'}, 'model_faces': {'model_faces'},
    'model_visleafs': {'model_visleafs'}, 'too_many_models': {'model_count'},
    'too_many_leafs': {'leaf_count'}, 'surface_extents': {'face_extents'},
    'light_offset': {'face_light'}, 'texture_external': {'texture_external', 'texinfo_texture'},
    'texture_name_16': {'texture_aligned'},
}
FUNNY = {'vertexes': 'Mod_LoadVertexes', 'edges': 'Mod_LoadEdges',
         'surfedges': 'Mod_LoadSurfedges', 'planes': 'Mod_LoadPlanes',
         'texinfo': 'Mod_LoadTexinfo', 'faces': 'Mod_LoadFaces',
         'marksurfaces': 'Mod_LoadMarksurfaces', 'leafs': 'Mod_ProcessLeafs',
         'nodes': 'Mod_LoadNodes', 'clipnodes': 'Mod_LoadClipnodes',
         'models': 'Mod_LoadSubmodels'}
for _lump in FUNNY:
    DAMAGE_FINDS['funny_' + _lump] = {'lump_size:' + _lump}


class DamageTest(unittest.TestCase):
    """Each damaged copy holds exactly the fault it names, and nothing else changed."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.written = {}
        for version, c in maps_of('start')[1].items():
            out = os.path.join(cls.tmp.name, str(version))
            cls.written[version] = (c, out, mapmaker.write_damaged(c, out))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_kind_is_checked(self):
        self.assertEqual(set(mapdamage.kinds()), set(DAMAGE_FINDS) | {'truncated'})

    def test_damaged_copies(self):
        for version, (c, out, reports) in self.written.items():
            index = json.loads(read_bytes(os.path.join(out, 'start.damage.json')))
            self.assertEqual(index, reports)
            for rep in reports:
                if 'extra_file' in rep:
                    continue
                with self.subTest(version=version, damage=rep['damage']):
                    data = read_bytes(os.path.join(out, rep['file']))
                    self.assertEqual(rep['version'], version)
                    self.assertIn(rep['expect'], ('error', 'loads'))
                    r = Reader(data)
                    found = set(r.problems)
                    if rep['damage'] == 'truncated':
                        self.assertTrue(found)
                        self.assertTrue(all(p.startswith('lump_range:') for p in found))
                        self.assertEqual(data, c.data[:len(data)])
                        continue
                    self.assertEqual(found, DAMAGE_FINDS[rep['damage']])
                    self.assert_only_changed(c.data, data, rep['changed'])
                    self.check_message(rep, r, data)

    def assert_only_changed(self, good, bad, changed):
        bad = bytearray(bad[:len(good)])
        for at, length in changed:
            if at < len(good):
                bad[at:at + length] = good[at:at + length]
        self.assertEqual(bytes(bad), good)

    def check_message(self, rep, r, data):
        name = rep['damage']
        if name.startswith('funny_'):
            self.assertEqual(rep['message'], FUNNY[name[6:]] + ': funny lump size in {model}')
        elif name in ('node_child_leaf', 'node_child_node'):
            code = r.lumps['nodes'][0][1]
            kind, leaf = r.node_child(code)
            self.assertEqual(kind, 'leaf')
            self.assertEqual(rep['message'], f'Mod_LoadNodes: invalid leaf index {leaf} '
                                             f'(file has only {r.count("leafs")} leafs)')
            self.assertEqual(rep['expect'], 'loads')
        elif name == 'surface_extents':
            for i in range(r.count('faces')):
                _, exts = r.face_extents(i)
                bad = [e for e in exts if e > 2000]
                if bad and not r.texinfo(r.face(i)['texinfo'])[2] & 1:
                    tex = r.textures()[r.texinfo(r.face(i)['texinfo'])[1]][0]
                    self.assertEqual(rep['message'], f'CalcSurfaceExtents: Bad surface extents '
                                                     f'{bad[0]} (MAX: 2000), texture is {tex}.')
                    break
            else:
                self.fail('no face past the extent limit')
        elif name in ('texture_unaligned', 'texture_name_16'):
            tex = r.lumps['textures']
            at = struct.unpack_from('<i', tex, 4)[0]
            tname = tex[at:at + 16].split(b'\0')[0].decode()
            self.assertEqual(rep['message'], f'Mod_LoadTextures: Texture {tname} is not 16 aligned')
        elif name == 'version':
            self.assertEqual(struct.unpack('<i', data[:4])[0], 31)
            self.assertIn('(31 should be 29 (Brint) or 30 (HalfLife))', rep['message'])
        elif name == 'texinfo_texture':
            self.assertEqual(rep['expect'], 'loads')
        elif rep['message'] is None:
            self.assertEqual(rep['expect'], 'error')

    def test_vis_damage(self):
        for version, (c, out, reports) in self.written.items():
            extra = {r['damage']: r for r in reports if 'extra_file' in r}
            self.assertEqual(set(extra), {'vis_zero_leafs', 'vis_no_match', 'vis_short_header'})
            zero = extra['vis_zero_leafs']
            self.assertEqual(zero['message'], 'External VIS data are invalid! Doing standard vis.')
            data = read_bytes(os.path.join(out, zero['extra_file']))
            self.assertIn(zero['file'].encode(), data)
            self.assertEqual(read_bytes(os.path.join(out, zero['file']))[:4], c.data[:4])


class CommandTest(unittest.TestCase):
    def run_maker(self, *args):
        return subprocess.run([sys.executable, os.path.join(TOOLS, 'mapmaker.py'), *args],
                              capture_output=True, text=True, timeout=120)

    def test_writes_every_version(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = self.run_maker(os.path.join(SAMPLE_MAPS, 'start.json'), '-o', tmp, '-v', 'all')
            self.assertEqual(p.returncode, 0, p.stderr)
            for suffix in ('29', '30', 'bsp2', '2psb'):
                base = os.path.join(tmp, f'start_{suffix}')
                for ext in ('.bsp', '.json', '.vis', '.ent'):
                    self.assertTrue(os.path.exists(base + ext), base + ext)
                manifest = json.loads(read_bytes(base + '.json'))
                self.assertEqual(manifest['file'], f'start_{suffix}.bsp')
                data = read_bytes(base + '.bsp')
                self.assertEqual(Reader(data).problems, [])
                self.assertEqual(manifest['external_vis']['mode'], 'full')
                self.assertIn(f'start_{suffix}.bsp'.encode(), read_bytes(base + '.vis'))

    def test_single_version_keeps_the_name(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = self.run_maker(os.path.join(SAMPLE_MAPS, 'hall.json'), '-o', tmp, '-v', '2PSB',
                               '--no-extras')
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(sorted(os.listdir(tmp)), ['hall.bsp', 'hall.json'])
            self.assertEqual(read_bytes(os.path.join(tmp, 'hall.bsp'))[:4], b'2PSB')

    def test_bad_description(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'bad.json')
            with open(path, 'w') as f:
                json.dump({'boxes': [{'min': [0, 0, 0], 'max': [0, 8, 8]}]}, f)
            p = self.run_maker(path, '-o', tmp)
            self.assertEqual(p.returncode, 1)
            self.assertIn('mapmaker: world box 0 must have "min" below "max"', p.stderr)


class DescriptionTest(unittest.TestCase):
    def test_errors(self):
        box = {'min': [0, 0, 0], 'max': [64, 64, 64]}
        cases = [
            ({'boxes': []}, 'the world needs at least one box'),
            ({'boxes': [dict(box, contents='jelly')]}, "unknown contents 'jelly'"),
            ({'boxes': [dict(box, min=[0.5, 0, 0])]}, 'must hold whole numbers'),
            ({'boxes': [dict(box, max=[64, 64, 40000])]}, 'outside -32767..32767'),
            ({'boxes': [dict(box, texture='a_name_far_too_long')]}, 'must be 1 to 16 characters'),
            ({'boxes': [box], 'textures': {'odd': {'size': [24, 16]}}}, 'multiples of 16'),
            ({'boxes': [box], 'vis': 'some'}, '"vis" must be one of'),
            ({'boxes': [box], 'models': [{'boxes': []}]}, 'model 1 needs at least one box'),
            ({'boxes': [box], 'entities': [{'classname': 'a"b'}]}, 'cannot hold quotes'),
            ({'boxes': [box], 'entities': [{'classname': 'worldspawn'}] * 2},
             'more than one worldspawn'),
            ({'boxes': [box]}, 'the world has no open space'),
        ]
        for desc, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(mapmaker.MapError) as caught:
                    mapmaker.compile_map(desc, 29)
                self.assertIn(text, str(caught.exception))
        with self.assertRaisesRegex(mapmaker.MapError, 'unknown map version'):
            mapmaker.compile_map({'boxes': room(0, 0, 64, 64)}, 31)

    def test_overlaps_follow_rank(self):
        # Solid over lava over water, whatever the order; the first of equal rank decides.
        desc = {'boxes': room(0, 0, 128, 128) + [
            {'min': [0, 0, 0], 'max': [64, 64, 64], 'contents': 'water', 'texture': '*a'},
            {'min': [32, 32, 0], 'max': [96, 96, 64], 'contents': 'lava', 'texture': '*b'},
            {'min': [48, 48, 0], 'max': [80, 80, 32], 'contents': 'solid', 'texture': 'c'},
            {'min': [40, 0, 0], 'max': [72, 24, 64], 'contents': 'water', 'texture': '*d'}]}
        c = mapmaker.compile_map(desc, 'BSP2')
        r = Reader(c.data)
        for point, contents in (((8.5, 8.5, 8.5), -3), ((40.5, 40.5, 40.5), -5),
                                ((60.5, 60.5, 8.5), -2), ((60.5, 60.5, 40.5), -5),
                                ((68.5, 8.5, 8.5), -3), ((100.5, 100.5, 8.5), -1)):
            self.assertEqual(r.hull0_contents(0, point), contents, point)
        # Where the two water boxes overlap the first one's texture shows.
        textures = r.textures()
        seen = {}
        for i in range(r.count('faces')):
            name = textures[r.texinfo(r.face(i)['texinfo'])[1]][0]
            seen.setdefault(name, []).extend(r.face_points(i))
        self.assertIn('*a', seen)
        self.assertTrue(all(p[0] >= 64 for p in seen['*d']), 'the second water shows only '
                                                             'outside the first')


class LargeMapTest(unittest.TestCase):
    def test_grid_map_in_every_version(self):
        desc = mapmaker.grid_description(12)
        geo = mapmaker.geometry_of(desc)
        for version in VERSIONS:
            c = mapmaker.compile_map(None, version, geometry=geo)
            r = Reader(c.data)
            self.assertEqual(r.problems, [])
            self.assertGreater(r.count('faces'), 1000)
            self.assertGreater(r.count('leafs'), 250)
            for s in c.manifest['samples'][:40]:
                if not on_a_plane(s['point']):
                    self.assertEqual(r.hull0_contents(0, s['point']),
                                     brute_contents(desc, 0, s['point']))


if __name__ == '__main__':
    unittest.main()
