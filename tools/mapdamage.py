"""Damaged maps: copies of a good map with one fault each, and what the loader must make of them.

Each damage gives the bytes and a report: what was changed ('fault': the lump, record, field and
the value written), where ('changed': byte ranges of the file), and what the loader must do
('expect': 'error' or 'loads'; 'message': the text it prints, with {model} standing for the
model's name, or None where any error naming the file will do)."""

import struct

import makerutil
from mapdesc import MapError
from mapformat import LUMP, LUMP_RECORD, record_size
from mapsurf import TEXTURE_AXES, extents, special

FUNNY = {
    'vertexes': 'Mod_LoadVertexes', 'edges': 'Mod_LoadEdges', 'surfedges': 'Mod_LoadSurfedges',
    'planes': 'Mod_LoadPlanes', 'texinfo': 'Mod_LoadTexinfo', 'faces': 'Mod_LoadFaces',
    'marksurfaces': 'Mod_LoadMarksurfaces', 'leafs': 'Mod_ProcessLeafs',
    'nodes': 'Mod_LoadNodes', 'clipnodes': 'Mod_LoadClipnodes', 'models': 'Mod_LoadSubmodels',
}


class Damage:
    """A map copy being damaged: its bytes and what has been done to them."""

    def __init__(self, compiled):
        self.compiled = compiled
        self.kind = compiled.kind
        self.data = bytearray(compiled.data)
        self.changed = []
        self.fault = {}

    def count(self, lump):
        return self.compiled.lumps[lump][1] // record_size(self.kind, lump)

    def field_at(self, lump, index, field, element=0):
        rec = self.kind.rec(LUMP_RECORD[lump])
        offset, code = rec.field(field)
        size = struct.calcsize('<' + code)
        return self.compiled.lumps[lump][0] + index * rec.size + offset + element * size, code

    def read(self, at, code):
        return struct.unpack_from('<' + code, self.data, at)[0]

    def write(self, at, code, value):
        struct.pack_into('<' + code, self.data, at, value)
        self.changed.append([at, struct.calcsize('<' + code)])

    def set_field(self, lump, index, field, value, element=0):
        at, code = self.field_at(lump, index, field, element)
        self.write(at, code, value)
        self.fault = {'lump': lump, 'index': index, 'field': field, 'element': element,
                      'value': value}

    def set_header(self, lump, offset=None, length=None):
        base = 4 + LUMP[lump] * 8
        if offset is not None:
            self.write(base, 'i', offset)
        if length is not None:
            self.write(base + 4, 'i', length)
        self.fault = {'lump': lump, 'header': True,
                      'offset': offset if offset is not None else self.compiled.lumps[lump][0],
                      'length': length if length is not None else self.compiled.lumps[lump][1]}

    def append_lump(self, lump, payload):
        """Points a lump at new bytes added at the end of the file."""
        self.data += bytes(-len(self.data) % 4)
        at = len(self.data)
        self.data += payload
        self.changed.append([at, len(payload)])
        base = 4 + LUMP[lump] * 8
        struct.pack_into('<ii', self.data, base, at, len(payload))
        self.changed.append([base, 8])


# Each kind's function damages a Damage and gives what the loader must make of it, or None
# where the kind does not apply to the map.
CATALOGUE = makerutil.DamageKinds(MapError)
damage = CATALOGUE


def _error(message=None):
    return {'expect': 'error', 'message': message}


def _loads(message=None):
    return {'expect': 'loads', 'message': message}


@damage('version', 'the version word is 31')
def _version(d):
    d.write(0, 'i', 31)
    d.fault = {'header': True, 'version': 31}
    return _error('Mod_LoadBrushModel: {model} has wrong version number '
                  '(31 should be 29 (Brint) or 30 (HalfLife))')


@damage('lump_offset', 'the faces lump starts past the end of the file')
def _lump_offset(d):
    d.set_header('faces', offset=len(d.data) + 64)
    return _error()


@damage('lump_length', 'the faces lump runs past the end of the file')
def _lump_length(d):
    offset, _ = d.compiled.lumps['faces']
    size = record_size(d.kind, 'faces')
    length = ((len(d.data) - offset) // size + 2) * size
    d.set_header('faces', length=length)
    return _error()


@damage('lump_negative_offset', 'the planes lump has offset -20')
def _lump_negative_offset(d):
    d.set_header('planes', offset=-20)
    return _error()


@damage('lump_negative_length', 'the vertex lump has length -12')
def _lump_negative_length(d):
    d.set_header('vertexes', length=-12)
    return _error()


@damage('truncated', 'the file is cut to half its length')
def _truncated(d):
    half = len(d.data) // 2
    d.fault = {'truncated': half}
    del d.data[half:]
    d.changed.append([half, len(d.compiled.data) - half])
    return _error()


def _funny(lump):
    def fn(d):
        length = d.compiled.lumps[lump][1]
        if length == 0:
            return None
        d.set_header(lump, length=length - 1)
        return _error(f'{FUNNY[lump]}: funny lump size in {{model}}')
    return fn


for _lump in FUNNY:
    damage(f'funny_{_lump}', f'the {_lump} lump length is one byte short of whole records')(
        _funny(_lump))


@damage('face_edge', 'face 0 has its surface edges run past the end of the surface edge lump')
def _face_edge(d):
    d.set_field('faces', 0, 'firstedge', d.count('surfedges') - 2)
    return _error()


@damage('face_plane', 'face 0 names a plane past the last')
def _face_plane(d):
    d.set_field('faces', 0, 'plane', d.count('planes'))
    return _error()


@damage('face_texinfo', 'face 0 names a texture placement past the last')
def _face_texinfo(d):
    d.set_field('faces', 0, 'texinfo', d.count('texinfo'))
    return _error()


@damage('surfedge_edge', 'surface edge 0 names an edge past the last')
def _surfedge_edge(d):
    d.set_field('surfedges', 0, 'edge', d.count('edges'))
    return _error()


@damage('edge_vertex', 'edge 1 starts at a vertex past the last')
def _edge_vertex(d):
    d.set_field('edges', 1, 'v', d.count('vertexes'), element=0)
    return _error()


def _leaf_child_code(d, leaf):
    return -1 - leaf if d.kind.wide else 65535 - leaf


@damage('node_child_leaf', 'node 0 child 0 names a leaf past the last')
def _node_child_leaf(d):
    leafs = d.count('leafs')
    code = _leaf_child_code(d, leafs)
    if not d.kind.wide and code < d.count('nodes'):
        return None
    d.set_field('nodes', 0, 'children', code, element=0)
    return _loads(f'Mod_LoadNodes: invalid leaf index {leafs} (file has only {leafs} leafs)')


@damage('node_child_node', 'node 0 child 0 names a node past the last')
def _node_child_node(d):
    nodes, leafs = d.count('nodes'), d.count('leafs')
    code = nodes + 7 if d.kind.wide else nodes
    d.set_field('nodes', 0, 'children', code, element=0)
    leaf = -1 - code if d.kind.wide else 65535 - code
    if not d.kind.wide and leaf < leafs:
        return None
    return _loads(f'Mod_LoadNodes: invalid leaf index {leaf} (file has only {leafs} leafs)')


@damage('node_cycle', 'node 1 names itself as child 0')
def _node_cycle(d):
    d.set_field('nodes', 1, 'children', 1, element=0)
    return _error()


@damage('node_plane', 'node 0 names a plane past the last')
def _node_plane(d):
    d.set_field('nodes', 0, 'plane', d.count('planes'))
    return _error()


def _first_leaf_with_marks(d):
    for i in range(1, d.count('leafs')):
        at, code = d.field_at('leafs', i, 'nummarksurfaces')
        if d.read(at, code) > 0:
            return i
    raise ValueError('no leaf has mark surfaces')


@damage('leaf_marksurfaces', 'a leaf\'s mark surfaces run past the end of the mark surface lump')
def _leaf_marksurfaces(d):
    leaf = _first_leaf_with_marks(d)
    d.set_field('leafs', leaf, 'firstmarksurface', d.count('marksurfaces'))
    return _error()


@damage('marksurface_face', 'mark surface 0 names a face past the last')
def _marksurface_face(d):
    d.set_field('marksurfaces', 0, 'face', d.count('faces'))
    return _error('Mod_LoadMarksurfaces: bad surface number')


@damage('leaf_visofs', 'leaf 1 has its visibility offset past the end of the visibility lump')
def _leaf_visofs(d):
    d.set_field('leafs', 1, 'visofs', d.compiled.lumps['visibility'][1] + 16)
    return _error()


def _texture_field(d, slot, field):
    # Fields of a texture's header, through the slot's offset in the lump.
    base = d.compiled.lumps['textures'][0]
    offset = struct.unpack_from('<i', d.data, base + 4 + 4 * slot)[0]
    return base + offset + {'name': 0, 'width': 16, 'height': 20, 'offsets': 24}[field]


@damage('texture_offset', 'texture slot 0 starts past the end of the texture lump')
def _texture_offset(d):
    base, length = d.compiled.lumps['textures']
    d.write(base + 4, 'i', length + 4)
    d.fault = {'lump': 'textures', 'slot': 0, 'field': 'offset', 'value': length + 4}
    return _error()


@damage('texture_count', 'the texture count is far more than the lump holds')
def _texture_count(d):
    base, _ = d.compiled.lumps['textures']
    d.write(base, 'i', 0x10000000)
    d.fault = {'lump': 'textures', 'field': 'count', 'value': 0x10000000}
    return _error()


@damage('texture_mip_offset', 'texture 0 has its first mip level offset far past its pixels')
def _texture_mip_offset(d):
    at = _texture_field(d, 0, 'offsets')
    d.write(at, 'I', 0x7FFFFFF0)
    d.fault = {'lump': 'textures', 'slot': 0, 'field': 'mip offset 0', 'value': 0x7FFFFFF0}
    return _error()


@damage('texture_size', 'texture 0 claims 4096 x 4096 pixels, more than the lump holds')
def _texture_size(d):
    d.write(_texture_field(d, 0, 'width'), 'I', 4096)
    d.write(_texture_field(d, 0, 'height'), 'I', 4096)
    d.fault = {'lump': 'textures', 'slot': 0, 'field': 'size', 'value': [4096, 4096]}
    return _error()


@damage('texture_unaligned', 'texture 0 is 8 texels narrower: not a multiple of 16')
def _texture_unaligned(d):
    texture = d.compiled.geo.textures[0]
    width = texture.width - 8
    d.write(_texture_field(d, 0, 'width'), 'I', width)
    d.fault = {'lump': 'textures', 'slot': 0, 'field': 'width', 'value': width}
    return _error(f'Mod_LoadTextures: Texture {texture.name} is not 16 aligned')


def _rename(d, new):
    at = _texture_field(d, 0, 'name')
    d.data[at:at + 16] = new.encode('latin-1').ljust(16, b'\0')
    d.changed.append([at, 16])
    d.fault = {'lump': 'textures', 'slot': 0, 'field': 'name', 'value': new}


@damage('texture_anim_bad', 'texture 0 is renamed to an animation with no frame character')
def _texture_anim_bad(d):
    name = '+#' + d.compiled.geo.textures[0].name[:13]
    _rename(d, name)
    return _error(f'Mod_LoadTextures: Bad animating texture {name}')


@damage('texture_anim_missing', 'texture 0 is renamed to frame 2 of an animation without frame 0')
def _texture_anim_missing(d):
    name = '+2' + d.compiled.geo.textures[0].name[:13]
    _rename(d, name)
    return _error(f'Mod_LoadTextures: Missing frame 0 of {name}')


@damage('texture_external', 'texture 0 is kept outside the file: only its 40-byte header, '
        'with every mip offset 0')
def _texture_external(d):
    base, length = d.compiled.lumps['textures']
    lump = bytes(d.data[base:base + length])
    count = struct.unpack_from('<i', lump, 0)[0]
    offsets = list(struct.unpack_from(f'<{count}i', lump, 4))
    ends = sorted(o for o in offsets if o != -1) + [length]
    table = 4 + 4 * count
    body = bytearray()
    moved = []
    for slot, offset in enumerate(offsets):
        if offset == -1:
            moved.append(-1)
            continue
        end = next(e for e in ends if e > offset)
        record = bytearray(lump[offset:end])
        if slot == 0:
            record = record[:24] + bytes(16)
        moved.append(table + len(body))
        body += record
    d.append_lump('textures', struct.pack(f'<i{count}i', count, *moved) + bytes(body))
    d.fault = {'lump': 'textures', 'slot': 0, 'field': 'mip offsets', 'value': 0}
    return _loads('Mod_LoadTextures: 1 texture(s) of {model} are kept outside the file; drawn as missing')


@damage('texture_name_16', 'texture 0 is renamed to a name of all 16 characters, with no end byte')
def _texture_name_16(d):
    name = (d.compiled.geo.textures[0].name + 'abcdefghijklmnop')[:16]
    _rename(d, name)
    width = d.compiled.geo.textures[0].width - 8
    d.write(_texture_field(d, 0, 'width'), 'I', width)  # the error names the texture in full
    return _error(f'Mod_LoadTextures: Texture {name} is not 16 aligned')


@damage('texinfo_texture', 'texture placement 0 names a texture slot past the last')
def _texinfo_texture(d):
    slots = len(d.compiled.geo.textures) + 1
    d.set_field('texinfo', 0, 'texture', slots + 3)
    return _loads('Mod_LoadTexinfo: 1 texture(s) missing from BSP file')


@damage('clipnode_plane', 'clip node 0 names a plane past the last')
def _clipnode_plane(d):
    d.set_field('clipnodes', 0, 'plane', d.count('planes'))
    return _error('Mod_LoadClipnodes: planenum out of bounds')


@damage('clipnode_child', 'clip node 0 child 0 names a clip node past the last (wide kinds)')
def _clipnode_child(d):
    if not d.kind.wide:
        return None
    d.set_field('clipnodes', 0, 'children', d.count('clipnodes') + 5, element=0)
    return _error()


@damage('model_headnode', 'model 0 names a hull 0 head node past the last node')
def _model_headnode(d):
    d.set_field('models', 0, 'headnode', d.count('nodes'), element=0)
    return _error()


@damage('model_clip_headnode', 'model 0 names a hull 1 head clip node past the last')
def _model_clip_headnode(d):
    d.set_field('models', 0, 'headnode', d.count('clipnodes'), element=1)
    return _error()


@damage('model_faces', 'model 0 has its faces run past the last face')
def _model_faces(d):
    d.set_field('models', 0, 'firstface', d.count('faces'))
    return _error()


@damage('model_visleafs', 'model 0 claims 65536 visible leafs')
def _model_visleafs(d):
    d.set_field('models', 0, 'visleafs', 65536)
    return _error('Mod_LoadSubmodels: too many visleafs (65536, max = 65535) in {model}')


@damage('too_many_models', 'the model lump holds 2049 models')
def _too_many_models(d):
    base, _ = d.compiled.lumps['models']
    record = bytes(d.data[base:base + 64])
    d.append_lump('models', record * 2049)
    d.fault = {'lump': 'models', 'count': 2049}
    return _error('Mod_LoadSubmodels: count > MAX_MODELS')


@damage('too_many_leafs', 'the leaf lump holds 65536 leafs')
def _too_many_leafs(d):
    base, _ = d.compiled.lumps['leafs']
    size = record_size(d.kind, 'leafs')
    record = bytes(d.data[base:base + size])
    d.append_lump('leafs', record * 65536)
    d.fault = {'lump': 'leafs', 'count': 65536}
    return _error('Mod_LoadLeafs: 65536 leafs exceeds limit of 65535.')


@damage('surface_extents', 'a wall placement is scaled 16 times, past the extent limit, '
                           'and its faces unlit')
def _surface_extents(d):
    geo = d.compiled.geo
    for t, (tex, axis, flags) in enumerate(geo.texinfos):
        if flags or special(geo.textures[tex].name):
            continue
        for scale in (16.0, 64.0):
            vecs = tuple(tuple(c * scale for c in v) for v in TEXTURE_AXES[axis])
            message = _first_bad_extent(geo, t, vecs)
            if message:
                at, _ = d.field_at('texinfo', t, 'vecs')
                for i, value in enumerate(vecs[0] + vecs[1]):
                    d.write(at + 4 * i, 'f', value)
                # Unlit, so that the grown faces do not also overrun the light data.
                for f in geo.faces:
                    if f.texinfo == t:
                        at, code = d.field_at('faces', f.number, 'lightofs')
                        d.write(at, code, -1)
                d.fault = {'lump': 'texinfo', 'index': t, 'field': 'vecs', 'scale': scale}
                return _error(message)
    return None


def _first_bad_extent(geo, texinfo, vecs):
    # The loader meets the faces in order; the first extent above 2000 stops it.
    for f in geo.faces:
        if f.texinfo != texinfo:
            continue
        _, exts = extents(f.points, vecs)
        for e in exts:
            if e > 2000:
                return (f'CalcSurfaceExtents: Bad surface extents {e} (MAX: 2000), '
                        f'texture is {f.texture}.')
    return None


@damage('light_offset', 'a lit face has its light samples past the end of the light lump')
def _light_offset(d):
    geo = d.compiled.geo
    lit = next((f for f in geo.faces if f.light is not None), None)
    if lit is None:
        return None
    length = d.compiled.lumps['lighting'][1]
    d.set_field('faces', lit.number, 'lightofs', length + 999)
    return _loads('Mod_LoadFaces: 1 face(s) of {model} have light samples outside the light data; drawn unlit')


def kinds():
    return list(CATALOGUE)


def catalogue():
    return (list(CATALOGUE.items())
            + [(name, text) for name, (_, text, _) in VIS_VARIANTS.items()])


def make(compiled, name):
    """The damaged bytes and report of one kind, or None where it does not apply to the map."""
    text = CATALOGUE[name]
    d = Damage(compiled)
    outcome = CATALOGUE.function(name)(d)
    if outcome is None:
        return None
    report = {'damage': name, 'what': text, 'version': compiled.version, **outcome,
              'fault': d.fault, 'changed': d.changed}
    return bytes(d.data), report


# Damaged .vis files: the map is whole, its external visibility file is not.
VIS_VARIANTS = {
    'vis_zero_leafs': ('zero_leafs', 'the .vis block of this map has no leaf data',
                       _loads('External VIS data are invalid! Doing standard vis.')),
    'vis_no_match': ('no_match', 'the .vis file has no block of this map', _loads()),
    'vis_short_header': ('short_header', 'the .vis file ends inside this map\'s block header',
                         _loads()),
}
