#!/usr/bin/env python3
"""Map maker: compiles a description of boxes into map files of the four versions, each with a
manifest of what a loader must find in it, its .vis and .ent files and, on request, damaged
copies for the loader's tests.

    mapmaker.py DESCRIPTION.json -o OUT [-v 29|30|BSP2|2PSB|all ...] [--damage all]
    mapmaker.py --grid 100 -v BSP2 -o OUT        (a large pillar hall, for load timings)

The description format is in mapdesc.py. With one version the files are OUT/<name>.bsp, .json,
.vis and .ent; with several, each name gets a version suffix (<name>_29, _30, _bsp2, _2psb).

The manifest (<name>.json) holds:
- file, version; lumps: offset, length, record_size and count of each lump (byte lumps count
  bytes; textures count slots, the last slot being the empty one);
- textures (name, width, height per slot, null for the empty one), visleafs;
- models: file bounds (mins, maxs), the bounds and radius the loader makes of them
  (loaded_mins, loaded_maxs: widened by 1; radius), headnodes, visleafs, firstface, numfaces;
- hulls: the boxes of hulls 1-3 and whether the version uses hull 3;
- samples: per model a point with the leaf it is in (walking the nodes: distance above 0 goes
  to child 0), that leaf's contents, and its contents in hulls 0-3 by the clip-hull walk
  (distance below 0 goes to child 1; null for hull 3 where it is not used);
- vis: for a few leafs the leafs they see; traces: box traces through the world's hulls, in the
  hull's own space, from the hull's first clip node, with the whole trace result computed in
  single precision the way the engine does;
- entities: the entity lump's text; external_vis and external_ent: what the extra files hold.
"""

import argparse
import json
import math
import os
import sys

import makerutil
import mapdamage
from makerutil import f32
from mapbsp import Node
from mapdesc import CONTENT_EMPTY, CONTENT_SOLID, MapError, entity_text, load
from mapformat import LUMPS, STANDARD, VERSION_NAMES, assemble, kind_of, record_size
from mapgeom import build_geometry, clip_hulls, leaf_bounds, node_bounds, node_faces, node_models
from mapsurf import TEXTURE_AXES
from maptex import texture_lump
from maptrace import Hull, point_contents, point_leaf, trace
from mapvis import vis_block, visibility_lump, visible_sets

__all__ = ['MapError', 'compile_map', 'write_map', 'write_damaged', 'grid_description',
           'external_vis', 'external_ent', 'VERSION_NAMES']

SAMPLE_LIMIT = 128
VIS_REPORT = 8
TRACE_LENGTH = 4096.0
TELEPORT_PREFIX = '*tele'


class CompiledMap:
    """A map of one version: its bytes, lump table, manifest and what the extra files need."""

    def __init__(self, kind, geo, data, table, manifest, planes, hull_tables):
        self.kind = kind
        self.geo = geo
        self.data = data
        self.lumps = table
        self.manifest = manifest
        self.planes = planes
        self.hull_tables = hull_tables
        self.version = kind.manifest_version


def _leaf_record(rec, geo, leaf, visofs):
    if leaf is None:
        return rec.pack(contents=CONTENT_SOLID, visofs=-1, mins=(0, 0, 0), maxs=(0, 0, 0),
                        firstmarksurface=0, nummarksurfaces=0, ambient=bytes(4))
    mins, maxs = leaf_bounds(geo, leaf)
    return rec.pack(contents=leaf.contents, visofs=visofs, mins=_bounds(rec, mins),
                    maxs=_bounds(rec, maxs), firstmarksurface=leaf.first_mark,
                    nummarksurfaces=len(leaf.faces), ambient=leaf.ambient)


def _bounds(rec, values):
    code = rec.field('mins')[1]
    return tuple(float(v) for v in values) if code == 'f' else tuple(int(v) for v in values)


def _leaf_lump(rec, geo, offsets):
    out = bytearray()
    for i, leaf in enumerate(geo.leafs):
        visofs = offsets[i] if (offsets and leaf is not None and leaf.model == 0) else -1
        out += _leaf_record(rec, geo, leaf, visofs)
    return bytes(out)


def _child_code(kind, child, node_count):
    if isinstance(child, Node):
        return child.number
    if kind.wide:
        return -1 - child.number
    code = 65535 - child.number
    if code < node_count:
        raise MapError(f'version {kind.name} cannot hold {node_count} nodes with leaf '
                       f'{child.number}: node children are 16 bits')
    return code


def _clip_child(kind, code, count):
    if kind.wide or code >= 0:
        return code
    if code + 65536 < count:
        raise MapError(f'version {kind.name} cannot hold {count} clip nodes: '
                       'clip node children are 16 bits')
    return code + 65536


def _entities_bytes(entities):
    text = entity_text(entities)
    try:
        return text.encode('latin-1') + b'\0'
    except UnicodeEncodeError:
        raise MapError('entity text must be Latin-1') from None


def _light_lump(kind, geo):
    out = bytearray()
    offsets = []
    for f in geo.faces:
        if f.light is None:
            offsets.append(-1)
            continue
        offsets.append(len(out))
        if kind.rgb_light:
            for _, rgb in f.light:
                out += bytes(rgb)
        else:
            out += bytes(grey for grey, _ in f.light)
    return bytes(out), offsets


def _hull0_tables(geo):
    leaf_nodes = []
    contents_nodes = []
    for n in geo.nodes:
        kids = [('node', c.number) if isinstance(c, Node) else ('leaf', c.number)
                for c in (n.front, n.back)]
        leaf_nodes.append((n.axis, float(n.dist), kids[0], kids[1]))
        codes = [c.number if isinstance(c, Node) else c.contents for c in (n.front, n.back)]
        contents_nodes.append((n.axis, float(n.dist), codes[0], codes[1]))
    return leaf_nodes, contents_nodes


def _hulls(kind, geo):
    """Per model the walkable hulls 0-3 (None where the version has no hull 3)."""
    leaf_nodes, contents_nodes = _hull0_tables(geo)
    count = 3 if kind.hull3 else 2
    clips = clip_hulls(geo, kind.hulls[:count])
    clip_nodes = [(a, float(d), c0, c1) for a, d, c0, c1 in clips.nodes]
    per_model = []
    for mg, heads in zip(geo.models, clips.heads):
        hulls = [Hull(contents_nodes, mg.root.number, len(geo.nodes) - 1)]
        hulls += [Hull(clip_nodes, h, len(clip_nodes) - 1) for h in heads]
        if not kind.hull3:
            hulls.append(None)
        per_model.append(hulls)
    return leaf_nodes, clips, per_model


def _layout(kind, geo):
    recs = kind.records
    leaf_nodes, clips, hull_tables = _hulls(kind, geo)
    planes = dict(geo.planes)
    for axis, dist, _, _ in clips.nodes:
        planes.setdefault((axis, dist), len(planes))

    lumps = {}
    lumps['planes'] = b''.join(
        recs['plane'].pack(normal=tuple(1.0 if a == axis else 0.0 for a in range(3)),
                           dist=float(dist), type=axis) for (axis, dist) in planes)
    lumps['vertexes'] = b''.join(recs['vertex'].pack(point=tuple(float(c) for c in p))
                                 for p in geo.vertices)
    lumps['edges'] = b''.join(recs['edge'].pack(v=e) for e in geo.edges)
    lumps['surfedges'] = b''.join(recs['surfedge'].pack(edge=e) for e in geo.surfedges)
    lumps['marksurfaces'] = b''.join(recs['marksurface'].pack(face=m) for m in geo.marksurfaces)
    lumps['texinfo'] = b''.join(
        recs['texinfo'].pack(vecs=TEXTURE_AXES[axis][0] + TEXTURE_AXES[axis][1],
                             texture=tex, flags=flags) for tex, axis, flags in geo.texinfos)
    light, light_offsets = _light_lump(kind, geo)
    lumps['lighting'] = light
    lumps['faces'] = b''.join(
        recs['face'].pack(plane=planes[(f.axis, f.dist)], side=1 if f.back else 0,
                          firstedge=f.first_edge, numedges=len(f.points), texinfo=f.texinfo,
                          styles=f.styles, lightofs=light_offsets[f.number])
        for f in geo.faces)

    if geo.visible is not None:
        vis, vis_offsets = visibility_lump(geo.visleafs, geo.visible)
    else:
        vis, vis_offsets = b'', None
    lumps['visibility'] = vis
    lumps['leafs'] = _leaf_lump(recs['leaf'], geo, vis_offsets)

    faces_of = node_faces(geo)
    model_of = node_models(geo)
    count = len(geo.nodes)
    node_bytes = bytearray()
    for n in geo.nodes:
        mins, maxs = node_bounds(geo, n, model_of[n.number])
        first, num = faces_of[n.number]
        node_bytes += recs['node'].pack(
            plane=planes[(n.axis, n.dist)],
            children=(_child_code(kind, n.front, count), _child_code(kind, n.back, count)),
            mins=_bounds(recs['node'], mins), maxs=_bounds(recs['node'], maxs),
            firstface=first, numfaces=num)
    lumps['nodes'] = bytes(node_bytes)

    ccount = len(clips.nodes)
    lumps['clipnodes'] = b''.join(
        recs['clipnode'].pack(plane=planes[(a, d)], children=(_clip_child(kind, c0, ccount),
                                                              _clip_child(kind, c1, ccount)))
        for a, d, c0, c1 in clips.nodes)

    model_bytes = bytearray()
    for mg, heads in zip(geo.models, clips.heads):
        lo, hi = mg.bounds
        headnodes = [mg.root.number] + heads + [0] * (3 - len(heads))
        model_bytes += recs['model'].pack(
            mins=tuple(float(v) for v in lo), maxs=tuple(float(v) for v in hi),
            origin=(0.0, 0.0, 0.0), headnode=tuple(headnodes), visleafs=len(mg.leafs),
            firstface=mg.first_face, numfaces=mg.face_count)
    lumps['models'] = bytes(model_bytes)
    lumps['entities'] = _entities_bytes(geo.desc.entities)
    lumps['textures'], texture_offsets = texture_lump(geo.textures, kind.texture_palette)

    data, table = assemble(kind, lumps)
    return data, table, planes, leaf_nodes, hull_tables, vis_offsets


# Manifest: what the map holds, worked out from the maker's own trees.

def _off_planes(v):
    # Planes lie on whole numbers; a sample off them is in one cell whichever way d = 0 goes.
    v = f32(v)
    return f32(v + 0.375) if v.is_integer() else v


def _sample_points(desc, geo, index):
    model = desc.models[index]
    points = []
    if index == 0:
        for e in desc.entities:
            if e.get('classname', '').startswith('info_player') and 'origin' in e:
                try:
                    points.append(tuple(f32(float(v)) for v in e['origin'].split()))
                except ValueError:
                    pass
        points += [tuple(f32(c) for c in p) for p in desc.samples]
    for b in model.boxes[:SAMPLE_LIMIT // 4]:
        points.append(tuple(_off_planes((b.mins[a] + b.maxs[a]) / 2 + 0.25) for a in range(3)))
        points.append(tuple(_off_planes(b.maxs[a] + 0.75) for a in range(3)))
    for leaf in geo.models[index].leafs[:SAMPLE_LIMIT // 4]:
        lo, hi = leaf_bounds(geo, leaf)
        points.append(tuple(_off_planes((lo[a] + hi[a]) / 2 + 0.25) for a in range(3)))
    lo, hi = geo.models[index].bounds
    steps = (4, 4, 3)
    for i in range(steps[0]):
        for j in range(steps[1]):
            for k in range(steps[2]):
                at = (i, j, k)
                points.append(tuple(_off_planes(lo[a] + (hi[a] - lo[a]) * (at[a] + 0.5) / steps[a])
                                    for a in range(3)))
    points.append(tuple(_off_planes(hi[a] + 8.5) for a in range(3)))
    points.append(tuple(_off_planes(lo[a] - 8.5) for a in range(3)))
    seen = []
    for p in points:
        if p not in seen:
            seen.append(p)
    return seen[:SAMPLE_LIMIT]


def _samples(desc, geo, leaf_nodes, hull_tables):
    out = []
    for mg in geo.models:
        hulls = hull_tables[mg.index]
        for p in _sample_points(desc, geo, mg.index):
            leaf = point_leaf(leaf_nodes, mg.root.number, p)
            leaf_contents = CONTENT_SOLID if leaf == 0 else geo.leafs[leaf].contents
            out.append({'model': mg.index, 'point': list(p), 'leaf': leaf,
                        'leaf_contents': leaf_contents,
                        'contents': [None if h is None else point_contents(h, h.first, p)
                                     for h in hulls]})
    return out


def _traces(desc, geo, hull_tables, samples):
    out = []
    hulls = hull_tables[0]
    for h, hull in enumerate(hulls):
        if hull is None:
            continue
        starts = [s['point'] for s in samples
                  if s['model'] == 0 and s['contents'][h] == CONTENT_EMPTY][:2]
        segments = []
        for s in starts:
            for axis in range(3):
                for sign in (1.0, -1.0):
                    end = list(s)
                    end[axis] = f32(end[axis] + sign * TRACE_LENGTH)
                    segments.append((s, end))
        segments += [([f32(c) for c in a], [f32(c) for c in b]) for a, b in desc.traces]
        for start, end in segments:
            tr = trace(hull, start, end)
            out.append({'model': 0, 'hull': h, 'start': list(start), 'end': list(end),
                        **tr.as_dict()})
    return out


def _vis_report(geo, samples, visible):
    if visible is None:
        return []
    leafs = []
    for s in samples:
        if s['model'] == 0 and 0 < s['leaf'] <= geo.visleafs and s['leaf'] not in leafs:
            leafs.append(s['leaf'])
    for extra in (1, geo.visleafs):
        if extra not in leafs:
            leafs.append(extra)
    return [{'leaf': leaf, 'visible': visible[leaf]} for leaf in leafs[:VIS_REPORT + 2]]


def _face_kinds(geo):
    kinds = {'sky': 0, 'turbulent': 0, 'lava': 0, 'slime': 0, 'teleport': 0, 'water': 0,
             'fence': 0, 'lit': 0}
    for f in geo.faces:
        name = f.texture
        if name.lower().startswith('sky'):
            kinds['sky'] += 1
        elif name.startswith('*'):
            kinds['turbulent'] += 1
            if name.startswith('*lava'):
                kinds['lava'] += 1
            elif name.startswith('*slime'):
                kinds['slime'] += 1
            elif name.lower().startswith(TELEPORT_PREFIX):
                kinds['teleport'] += 1
            else:
                kinds['water'] += 1
        elif name.startswith('{'):
            kinds['fence'] += 1
        if f.light is not None:
            kinds['lit'] += 1
    return kinds


def _radius(mins, maxs):
    return math.sqrt(sum(max(abs(lo), abs(hi)) ** 2 for lo, hi in zip(mins, maxs)))


def _manifest(kind, geo, table, leaf_nodes, hull_tables, file_name):
    desc = geo.desc
    lumps = {}
    for name in LUMPS:
        offset, length = table[name]
        size = record_size(kind, name)
        lumps[name] = {'offset': offset, 'length': length, 'record_size': size,
                       'count': length // size}
    lumps['textures']['count'] = len(geo.textures) + 1
    models = []
    for mg in geo.models:
        lo, hi = mg.bounds
        loaded_lo = [v - 1.0 for v in lo]
        loaded_hi = [v + 1.0 for v in hi]
        heads = [hull_tables[mg.index][h].first if hull_tables[mg.index][h] else 0
                 for h in range(4)]
        models.append({'name': '*%d' % mg.index if mg.index else 'world',
                       'mins': list(map(float, lo)), 'maxs': list(map(float, hi)),
                       'loaded_mins': loaded_lo, 'loaded_maxs': loaded_hi,
                       'radius': _radius(loaded_lo, loaded_hi), 'headnodes': heads,
                       'visleafs': len(mg.leafs), 'firstface': mg.first_face,
                       'numfaces': mg.face_count})
    samples = _samples(desc, geo, leaf_nodes, hull_tables)
    hull_boxes = [{'hull': 0, 'mins': [0, 0, 0], 'maxs': [0, 0, 0], 'available': True}]
    for h, (mins, maxs) in enumerate(kind.hulls, start=1):
        hull_boxes.append({'hull': h, 'mins': list(mins), 'maxs': list(maxs),
                           'available': h < 3 or kind.hull3})
    return {
        'file': file_name,
        'version': kind.manifest_version,
        'lumps': lumps,
        'textures': [{'name': t.name, 'width': t.width, 'height': t.height}
                     for t in geo.textures] + [None],
        'visleafs': geo.visleafs,
        'models': models,
        'hulls': hull_boxes,
        'face_kinds': _face_kinds(geo),
        'samples': samples,
        'vis': _vis_report(geo, samples, geo.visible),
        'traces': _traces(desc, geo, hull_tables, samples),
        'entities': entity_text(desc.entities),
    }


def compile_map(description, version, file_name=None, geometry=None):
    """Compiles a description (a dict, a JSON file path or an already built geometry's) into a
    CompiledMap of one version. file_name is the map's file name (default <name>.bsp)."""
    kind = kind_of(version)
    geo = geometry or build_geometry(load(description))
    file_name = file_name or geo.desc.name + '.bsp'
    data, table, planes, leaf_nodes, hull_tables, _ = _layout(kind, geo)
    manifest = _manifest(kind, geo, table, leaf_nodes, hull_tables, file_name)
    return CompiledMap(kind, geo, data, table, manifest, planes, hull_tables)


def geometry_of(description):
    """The version-independent build of a description, to compile several versions from."""
    return build_geometry(load(description))


# The per-map extra files.

def _external_mode(own):
    return 'connected' if own == 'full' else 'full'


def external_vis(compiled, variant='normal'):
    """The .vis file of a map and what it holds: (bytes or None, report).

    Its matching block holds visibility of the mode other than the map's own ('full' unless the
    map's own is 'full') and the map's leafs in the 28-byte layout, after a block of another
    map. Variants for the loader's tests: 'zero_leafs' (matching block without leafs),
    'no_match' (no block of this map), 'short_header' (the file ends inside the matching
    block's length word)."""
    geo = compiled.geo
    mode = _external_mode(geo.desc.vis)
    visible = visible_sets(geo.visleafs, geo.neighbour_pairs, mode)
    vis, offsets = visibility_lump(geo.visleafs, visible)
    try:
        leafs = _leaf_lump(STANDARD['leaf'], geo, offsets)
    except MapError as e:
        return None, {'reason': str(e)}
    name = compiled.manifest['file']
    decoy = vis_block('other' + os.path.splitext(name)[1], b'\x01\x02', bytes(28))
    if variant == 'normal':
        data = decoy + vis_block(name, vis, leafs)
    elif variant == 'zero_leafs':
        data = decoy + vis_block(name, vis, b'')
    elif variant == 'no_match':
        data = decoy
    elif variant == 'short_header':
        data = decoy + vis_block(name, vis, leafs)[:34]
    else:
        raise MapError(f'unknown .vis variant {variant!r}')
    leafs_reported = ([r['leaf'] for r in compiled.manifest['vis']]
                      or list(range(1, min(geo.visleafs, VIS_REPORT) + 1)))
    report = {'variant': variant, 'mode': mode,
              'replaces': variant == 'normal',
              'visibility_length': len(vis), 'leaf_length': len(leafs),
              'vis': [{'leaf': leaf, 'visible': visible[leaf]} for leaf in leafs_reported]
                     if variant == 'normal' else []}
    return data, report


def external_ent(compiled):
    """The .ent file's text: the description's "ent" entities, or the map's own after a
    comment line, so that a loader that took it can be told from one that did not."""
    desc = compiled.geo.desc
    base = os.path.splitext(compiled.manifest['file'])[0]
    if desc.ent_entities is not None:
        return entity_text(desc.ent_entities)
    return f'// {base}.ent: entities replacing the map\'s own\n' + entity_text(desc.entities)


def write_map(description, version, out_dir, file_name=None, extras=True, geometry=None):
    """Writes <file>.bsp, <file>.json (the manifest) and, with extras, <file>.vis and
    <file>.ent into out_dir. Returns the CompiledMap."""
    compiled = compile_map(description, version, file_name, geometry)
    os.makedirs(out_dir, exist_ok=True)
    base = os.path.splitext(compiled.manifest['file'])[0]
    with open(os.path.join(out_dir, compiled.manifest['file']), 'wb') as f:
        f.write(compiled.data)
    manifest = dict(compiled.manifest)
    if extras:
        vis, report = external_vis(compiled)
        if vis is not None:
            with open(os.path.join(out_dir, base + '.vis'), 'wb') as f:
                f.write(vis)
        ent = external_ent(compiled)
        with open(os.path.join(out_dir, base + '.ent'), 'w', encoding='latin-1',
                  newline='\n') as f:
            f.write(ent)
        manifest['external_vis'] = report if vis is not None else None
        manifest['external_ent'] = ent
    with open(os.path.join(out_dir, base + '.json'), 'w', encoding='utf-8') as f:
        json.dump(manifest, f, indent=1)
        f.write('\n')
    return compiled


def write_damaged(compiled, out_dir, names=None):
    """Writes each damaged copy as <base>_<damage>.bsp (and .vis for the .vis kinds) into
    out_dir, with <base>.damage.json listing the reports. Returns the reports."""
    os.makedirs(out_dir, exist_ok=True)
    base = os.path.splitext(compiled.manifest['file'])[0]
    names = list(names) if names else mapdamage.kinds() + list(mapdamage.VIS_VARIANTS)
    reports = []
    for name in names:
        file_name = f'{base}_{name}.bsp'
        if name in mapdamage.VIS_VARIANTS:
            variant, text, outcome = mapdamage.VIS_VARIANTS[name]
            copy = compile_map(None, compiled.kind.name, file_name, compiled.geo)
            vis, _ = external_vis(copy, variant)
            with open(os.path.join(out_dir, file_name), 'wb') as f:
                f.write(copy.data)
            with open(os.path.join(out_dir, f'{base}_{name}.vis'), 'wb') as f:
                f.write(vis)
            reports.append({'damage': name, 'what': text, 'version': compiled.version,
                            'file': file_name, 'extra_file': f'{base}_{name}.vis', **outcome})
            continue
        if name not in mapdamage.CATALOGUE:
            raise MapError(f'unknown damage kind {name!r}')
        made = mapdamage.make(compiled, name)
        if made is None:
            continue
        data, report = made
        with open(os.path.join(out_dir, file_name), 'wb') as f:
            f.write(data)
        reports.append({'file': file_name, **report})
    with open(os.path.join(out_dir, f'{base}.damage.json'), 'w', encoding='utf-8') as f:
        json.dump(reports, f, indent=1)
        f.write('\n')
    return reports


def grid_description(n, spacing=64, name=None):
    """A large closed hall with an n x n grid of pillars from floor to ceiling and a water pool:
    many leafs and faces for load-time measurements."""
    size = spacing * (2 * n + 1)
    height = 128
    boxes = [
        {'min': [-16, -16, -16], 'max': [size + 16, size + 16, 0], 'texture': 'floor'},
        {'min': [-16, -16, height], 'max': [size + 16, size + 16, height + 16],
         'texture': 'ceiling'},
        {'min': [-16, -16, 0], 'max': [0, size + 16, height]},
        {'min': [size, -16, 0], 'max': [size + 16, size + 16, height]},
        {'min': [0, -16, 0], 'max': [size, 0, height]},
        {'min': [0, size, 0], 'max': [size, size + 16, height]},
    ]
    for i in range(n):
        for j in range(n):
            x = spacing * (2 * i + 1)
            y = spacing * (2 * j + 1)
            boxes.append({'min': [x, y, 0], 'max': [x + spacing, y + spacing, height],
                          'texture': 'pillar'})
    boxes.append({'min': [0, 0, 0], 'max': [spacing, spacing, 32], 'contents': 'water'})
    return {
        'name': name or f'grid{n}',
        'boxes': boxes,
        'ambient': 96,
        'entities': [{'classname': 'worldspawn', 'message': f'Grid of {n} by {n}'},
                     {'classname': 'info_player_start',
                      'origin': [spacing // 2, spacing // 2 + spacing, 40]}],
    }


def _version_suffix(version):
    return str(version).lower()


def main(argv=None):
    parser = argparse.ArgumentParser(
        description='Compile a map description (JSON) into map files with manifests.')
    parser.add_argument('description', nargs='?', help='the description file (JSON)')
    parser.add_argument('-o', '--out', default='.', help='output folder (default: here)')
    parser.add_argument('-v', '--version', action='append',
                        help='29, 30, BSP2 or 2PSB; repeat for several, "all" for every '
                             'version (default 29)')
    parser.add_argument('--name', help='map file base name (default: the description\'s name; '
                                       'with several versions a version suffix is added)')
    parser.add_argument('--grid', type=int, metavar='N',
                        help='build the N x N pillar hall in place of a description')
    parser.add_argument('--no-extras', action='store_true', help='write no .vis and .ent files')
    makerutil.add_tail(parser, None, many=True)
    parser.add_argument('--list-damage', dest='damage_kinds', action='store_true',
                        help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    if makerutil.listed_damage_kinds(parser, args, dict(mapdamage.catalogue())):
        return 0
    if (args.description is None) == (args.grid is None):
        parser.error('give a description file or --grid N')
    versions = args.version or ['29']
    if 'all' in versions:
        versions = list(VERSION_NAMES)
    try:
        kinds = [kind_of(v) for v in versions]
        raw = grid_description(args.grid) if args.grid else args.description
        desc = load(raw)
        geo = build_geometry(desc)
        base = args.name or desc.name
        for kind in kinds:
            file_name = base + ('_' + _version_suffix(kind.name) if len(kinds) > 1 else '') + '.bsp'
            compiled = write_map(None, kind.name, args.out, file_name, not args.no_extras, geo)
            print(f'{os.path.join(args.out, file_name)}: version {kind.name}, '
                  f'{len(compiled.data)} bytes')
            if args.damage:
                names = None if 'all' in args.damage else args.damage
                written = write_damaged(compiled, os.path.join(args.out, 'damaged'),
                                                  names)
                print(f'  {len(written)} damaged copies in {os.path.join(args.out, "damaged")}')
    except (MapError, OSError) as e:
        print(f'mapmaker: {e}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
