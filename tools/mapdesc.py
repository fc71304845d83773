"""Map descriptions: the boxes, textures, lights and entities a map is built from.

A description is a JSON object (or the same as a dict):
    name        map name, the base of the file names (default "map")
    boxes       the world's boxes: {"min": [x, y, z], "max": [x, y, z], "contents": one of
                CONTENTS (default "solid"), "texture": name}; whole-number coordinates
    bounds      [min, max] of the world (default: around all its boxes); outside is solid,
                inside, a point in no box is empty
    models      brush entities: {"entity": {keys}, "boxes": [...]}; each gets "model" "*N"
    textures    {name: {"size": [w, h], "colors": [a, b]}}: sizes and colours of the textures
                the boxes name, and further textures to include (animation frames, say)
    lights      {"origin": [x, y, z], "light": level, "color": [r, g, b], "style": 0-63}; each
                also becomes a "light" entity; a face lit by a styled light gets a light map of
                that style (up to four maps, style 0 first)
    ambient     light level everywhere (0-255)
    lighting    "none": no light data at all (every face unlit)
    subdivide   the grid faces are cut on (default 256, which keeps every extent within 256;
                larger grids make the wide faces a loader accepts up to 2000)
    entities    entity key/value objects; a worldspawn is put first (made when missing)
    ent         entities of the .ent file, in place of the map's own
    vis         "connected" (a leaf sees the leafs joined to it through open space), "full"
                or "none" (no visibility data)
    samples     further points for the manifest; traces: further [start, end] segments
Where boxes overlap, the higher rank of CONTENTS decides, and between equal ranks the box
listed first; faces show the deciding box's texture.
"""

import json
from dataclasses import dataclass, field


class MapError(Exception):
    """A description or a map that cannot be made; the text says why."""


# Contents names of boxes: (code in leafs and clip nodes, rank). Where boxes overlap the box of
# the highest rank decides; between boxes of equal rank the one listed first.
CONTENTS = {
    'solid': (-2, 100),
    'sky': (-6, 90),
    'lava': (-5, 80),
    'slime': (-4, 70),
    'water': (-3, 60),
    'current_0': (-9, 50),
    'current_90': (-10, 49),
    'current_180': (-11, 48),
    'current_270': (-12, 47),
    'current_up': (-13, 46),
    'current_down': (-14, 45),
}
CONTENT_EMPTY = -1
CONTENT_SOLID = -2
CONTENT_SKY = -6

DEFAULT_TEXTURE = {
    'solid': 'wall', 'sky': 'sky1', 'lava': '*lava1', 'slime': '*slime1', 'water': '*water1',
}

LIMIT = 32767          # every coordinate fits the 16-bit bounds of the standard records
VIS_MODES = ('connected', 'full', 'none')


@dataclass(frozen=True)
class Box:
    mins: tuple
    maxs: tuple
    contents: int
    rank: int
    texture: str
    order: int          # place in the description, breaks ties between equal ranks


@dataclass
class Model:
    boxes: list
    entity: dict        # the brush entity's keys (empty for the world)


@dataclass
class Texture:
    name: str
    width: int
    height: int
    colors: tuple


@dataclass
class Light:
    origin: tuple
    level: float
    color: tuple
    style: int = 0


@dataclass
class Description:
    name: str
    bounds: tuple                      # (mins, maxs) of the world; outside it is solid
    models: list                       # models[0] is the world
    textures: dict                     # name -> Texture, in the order of first use
    lights: list
    entities: list                     # entity dicts in text order, worldspawn first
    ent_entities: list = None          # entities of the external .ent file, when given
    ambient: int = 0
    vis: str = 'connected'
    samples: list = field(default_factory=list)
    traces: list = field(default_factory=list)
    lighting: bool = True              # False: the map has no light data
    subdivide: int = 256


def _integral_point(value, what):
    if not isinstance(value, (list, tuple)) or len(value) != 3:
        raise MapError(f'{what} must be a list of three numbers')
    out = []
    for v in value:
        if isinstance(v, bool) or not isinstance(v, (int, float)) or v != int(v):
            raise MapError(f'{what} must hold whole numbers, not {v!r}')
        if not -LIMIT <= v <= LIMIT:
            raise MapError(f'{what} coordinate {v} is outside -{LIMIT}..{LIMIT}')
        out.append(int(v))
    return tuple(out)


def _point(value, what):
    if not isinstance(value, (list, tuple)) or len(value) != 3:
        raise MapError(f'{what} must be a list of three numbers')
    for v in value:
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise MapError(f'{what} must hold numbers, not {v!r}')
    return tuple(float(v) for v in value)


def _texture_name(name, what):
    if not isinstance(name, str) or not name or len(name.encode('latin-1', 'replace')) > 16:
        raise MapError(f'{what}: texture name {name!r} must be 1 to 16 characters')
    if '"' in name or any(ord(c) < 32 or ord(c) > 126 for c in name):
        raise MapError(f'{what}: texture name {name!r} must be printable ASCII')
    return name


def _boxes(raw, what, order_start):
    if not isinstance(raw, list):
        raise MapError(f'{what}: "boxes" must be a list')
    boxes = []
    for i, b in enumerate(raw):
        where = f'{what} box {i}'
        if not isinstance(b, dict):
            raise MapError(f'{where} must be an object')
        mins = _integral_point(b.get('min'), f'{where} "min"')
        maxs = _integral_point(b.get('max'), f'{where} "max"')
        if any(lo >= hi for lo, hi in zip(mins, maxs)):
            raise MapError(f'{where} must have "min" below "max" on every axis')
        kind = b.get('contents', 'solid')
        if kind not in CONTENTS:
            raise MapError(f'{where}: unknown contents {kind!r} (one of {", ".join(CONTENTS)})')
        code, rank = CONTENTS[kind]
        default = DEFAULT_TEXTURE.get(kind, '*water1')
        texture = _texture_name(b.get('texture', default), where)
        boxes.append(Box(mins, maxs, code, rank, texture, order_start + i))
    return boxes


def _entity(raw, what):
    if not isinstance(raw, dict):
        raise MapError(f'{what} must be an object of keys and values')
    out = {}
    for key, value in raw.items():
        if isinstance(value, (list, tuple)):
            value = ' '.join(_number_text(v) for v in value)
        elif isinstance(value, (int, float)) and not isinstance(value, bool):
            value = _number_text(value)
        elif not isinstance(value, str):
            raise MapError(f'{what}: value of {key!r} must be text, a number or a vector')
        for text in (key, value):
            if '"' in text or '\n' in text or '\r' in text:
                raise MapError(f'{what}: key and value texts cannot hold quotes or line ends')
        if not key:
            raise MapError(f'{what}: empty key')
        out[key] = value
    return out


def _number_text(v):
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise MapError(f'entity vector component {v!r} is not a number')
    return str(int(v)) if v == int(v) else repr(float(v))


def _bounds_of(boxes):
    mins = tuple(min(b.mins[a] for b in boxes) for a in range(3))
    maxs = tuple(max(b.maxs[a] for b in boxes) for a in range(3))
    return mins, maxs


def texture_size_for(name):
    return (256, 128) if name.lower().startswith('sky') else (64, 64)


def _texture_colors(name):
    # Two palette indices from the name, below the full-bright rows.
    h = 0
    for c in name.encode('latin-1'):
        h = (h * 31 + c) & 0xFFFFFFFF
    a = h % 208
    return (a, a + 8)


def parse(raw):
    """A Description from a dict (as read from a JSON description file)."""
    if not isinstance(raw, dict):
        raise MapError('a map description must be an object')
    name = raw.get('name', 'map')
    if not isinstance(name, str) or not name or '/' in name or len(name) > 27:
        raise MapError('"name" must be a file name of 1 to 27 characters')

    world = Model(_boxes(raw.get('boxes', []), 'world', 0), {})
    if not world.boxes:
        raise MapError('the world needs at least one box')
    models = [world]
    order = len(world.boxes)
    for i, m in enumerate(raw.get('models', []), start=1):
        if not isinstance(m, dict):
            raise MapError(f'model {i} must be an object')
        boxes = _boxes(m.get('boxes', []), f'model {i}', order)
        if not boxes:
            raise MapError(f'model {i} needs at least one box')
        order += len(boxes)
        entity = _entity(m.get('entity', {'classname': 'func_wall'}), f'model {i} entity')
        entity['model'] = f'*{i}'
        models.append(Model(boxes, entity))
    if len(models) > 2048:
        raise MapError('a map holds at most 2048 models')

    if 'bounds' in raw:
        b = raw['bounds']
        if not isinstance(b, list) or len(b) != 2:
            raise MapError('"bounds" must be [min, max]')
        bounds = (_integral_point(b[0], '"bounds" min'), _integral_point(b[1], '"bounds" max'))
        if any(lo >= hi for lo, hi in zip(*bounds)):
            raise MapError('"bounds" min must be below max on every axis')
    else:
        bounds = _bounds_of(world.boxes)

    textures = {}
    extra = raw.get('textures', {})
    if not isinstance(extra, dict):
        raise MapError('"textures" must be an object of texture names')
    used = [b.texture for m in models for b in m.boxes] + list(extra)
    for tname in used:
        if tname in textures:
            continue
        spec = extra.get(tname, {})
        if not isinstance(spec, dict):
            raise MapError(f'texture {tname!r}: its entry must be an object')
        _texture_name(tname, 'textures')
        w, h = spec.get('size', texture_size_for(tname))
        if not all(isinstance(v, int) and 16 <= v <= 1024 and v % 16 == 0 for v in (w, h)):
            raise MapError(f'texture {tname!r}: size must be multiples of 16 from 16 to 1024')
        colors = tuple(spec.get('colors', _texture_colors(tname)))
        if len(colors) != 2 or not all(isinstance(c, int) and 0 <= c <= 255 for c in colors):
            raise MapError(f'texture {tname!r}: "colors" must be two palette indices')
        textures[tname] = Texture(tname, w, h, colors)

    lights = []
    for i, l in enumerate(raw.get('lights', [])):
        if not isinstance(l, dict):
            raise MapError(f'light {i} must be an object')
        level = l.get('light', 300)
        if isinstance(level, bool) or not isinstance(level, (int, float)) or level < 0:
            raise MapError(f'light {i}: "light" must be a number of 0 or more')
        color = tuple(l.get('color', (1.0, 1.0, 1.0)))
        if len(color) != 3 or not all(isinstance(c, (int, float)) and 0 <= c <= 1 for c in color):
            raise MapError(f'light {i}: "color" must be three numbers from 0 to 1')
        style = l.get('style', 0)
        if isinstance(style, bool) or not isinstance(style, int) or not 0 <= style <= 63:
            raise MapError(f'light {i}: "style" must be a whole number from 0 to 63')
        lights.append(Light(_point(l.get('origin'), f'light {i} "origin"'), float(level), color, style))

    entities = _entity_list(raw.get('entities', []), 'entities')
    entities += [dict({'classname': 'light', 'origin': ' '.join(_number_text(v) for v in l.origin),
                       'light': _number_text(l.level)}, **({'style': str(l.style)} if l.style else {}))
                 for l in lights]
    entities += [m.entity for m in models[1:]]
    ent_entities = None
    if 'ent' in raw:
        ent_entities = _entity_list(raw['ent'], '"ent"')

    ambient = raw.get('ambient', 0)
    if not isinstance(ambient, int) or not 0 <= ambient <= 255:
        raise MapError('"ambient" must be a whole number from 0 to 255')
    vis = raw.get('vis', 'connected')
    if vis not in VIS_MODES:
        raise MapError(f'"vis" must be one of {", ".join(VIS_MODES)}')
    samples = [_point(p, f'sample {i}') for i, p in enumerate(raw.get('samples', []))]
    traces = []
    for i, t in enumerate(raw.get('traces', [])):
        if not isinstance(t, list) or len(t) != 2:
            raise MapError(f'trace {i} must be [start, end]')
        traces.append((_point(t[0], f'trace {i} start'), _point(t[1], f'trace {i} end')))

    lighting = raw.get('lighting', 'normal')
    if lighting not in ('normal', 'none'):
        raise MapError('"lighting" must be "normal" or "none"')

    subdivide = raw.get('subdivide', 256)
    if isinstance(subdivide, bool) or not isinstance(subdivide, int) or not 16 <= subdivide <= 2048 or subdivide % 16:
        raise MapError('"subdivide" must be a multiple of 16 from 16 to 2048')

    return Description(name, bounds, models, textures, lights, entities, ent_entities,
                       ambient, vis, samples, traces, lighting == 'normal', subdivide)


def _entity_list(raw, what):
    if not isinstance(raw, list):
        raise MapError(f'{what} must be a list of entities')
    entities = [_entity(e, f'{what} {i}') for i, e in enumerate(raw)]
    world = [e for e in entities if e.get('classname') == 'worldspawn']
    if len(world) > 1:
        raise MapError(f'{what}: more than one worldspawn')
    rest = [e for e in entities if e.get('classname') != 'worldspawn']
    return (world or [{'classname': 'worldspawn'}]) + rest


def load(path_or_dict):
    """A Description from a JSON file path or from a dict."""
    if isinstance(path_or_dict, dict):
        return parse(path_or_dict)
    with open(path_or_dict, encoding='utf-8') as f:
        try:
            raw = json.load(f)
        except json.JSONDecodeError as e:
            raise MapError(f'{path_or_dict}: not valid JSON: {e}') from None
    return parse(raw)


def entity_text(entities):
    """The entity lump text: one brace block per entity, every key and value quoted."""
    lines = []
    for e in entities:
        lines.append('{')
        lines.extend(f'"{k}" "{v}"' for k, v in e.items())
        lines.append('}')
    return '\n'.join(lines) + '\n'
