"""Map surfaces: the faces on the leafs' sides, their edges, texture placements and light samples."""

import math

from makerutil import f32
from mapbsp import BIG, Leaf
from mapdesc import CONTENT_EMPTY, CONTENT_SKY, CONTENT_SOLID

# The two axes of a plane across each axis, so that first x second points along the axis.
IN_PLANE = {0: (1, 2), 1: (2, 0), 2: (0, 1)}

# Texture axes (s, t) of the faces across each axis: world units, no offset.
TEXTURE_AXES = {
    0: ((0.0, 1.0, 0.0, 0.0), (0.0, 0.0, -1.0, 0.0)),
    1: ((1.0, 0.0, 0.0, 0.0), (0.0, 0.0, -1.0, 0.0)),
    2: ((1.0, 0.0, 0.0, 0.0), (0.0, -1.0, 0.0, 0.0)),
}
TEXINFO_SPECIAL = 1
SUBDIVIDE = 256        # faces are cut on this grid so that no extent passes 256


class Face:
    __slots__ = ('model', 'node', 'axis', 'dist', 'back', 'rect', 'texture', 'leaf', 'first_edge',
                 'number', 'points', 'texinfo', 'texmins', 'extents', 'light', 'styles')

    def __init__(self, model, node, axis, dist, back, rect, texture, leaf):
        self.model = model
        self.node = node        # the node whose plane holds the face
        self.axis = axis
        self.dist = dist
        self.back = back        # the face looks down the axis (the plane's back side)
        self.rect = rect        # (u0, u1, v0, v1) on the two in-plane axes
        self.texture = texture
        self.leaf = leaf        # the leaf the face looks into
        self.number = 0
        self.points = None
        self.texinfo = None
        self.texmins = None
        self.extents = None
        self.light = None       # list of (grey, (r, g, b)) per sample, or None for unlit
        self.styles = None


def special(texture_name):
    """Sky and liquid placements are not lit and have no extent limit."""
    return texture_name.startswith('*') or texture_name.lower().startswith('sky')


def _push(start, axis, c, up, rect):
    # The pieces of a rectangle on coordinate[axis] = c, seen from the side above c when up,
    # sent down the tree from start: (piece, leaf) pairs.
    u, _ = IN_PLANE[axis]
    stack = [(start, rect)]
    while stack:
        n, r = stack.pop()
        if isinstance(n, Leaf):
            yield r, n
            continue
        if n.axis == axis:
            if n.dist == c:
                stack.append((n.front if up else n.back, r))
            else:
                stack.append((n.front if c > n.dist else n.back, r))
            continue
        lo, hi = (r[0], r[1]) if n.axis == u else (r[2], r[3])
        d = n.dist
        if hi <= d:
            stack.append((n.back, r))
        elif lo >= d:
            stack.append((n.front, r))
        elif n.axis == u:
            stack.append((n.back, (r[0], d, r[2], r[3])))
            stack.append((n.front, (d, r[1], r[2], r[3])))
        else:
            stack.append((n.back, (r[0], r[1], r[2], d)))
            stack.append((n.front, (r[0], r[1], d, r[3])))


def _face_texture(leaf, other):
    # Which texture is seen from leaf across its side into other, or None for no face.
    if other.contents == leaf.contents:
        return None
    if other.contents in (CONTENT_SOLID, CONTENT_SKY):
        return other.texture
    if leaf.contents == CONTENT_EMPTY:
        return other.texture        # a liquid seen from the air
    if other.contents == CONTENT_EMPTY:
        return leaf.texture         # the liquid's surface seen from below
    return other.texture


def _grid_cuts(lo, hi, size):
    cuts = [lo]
    k = math.floor(lo / size) + 1
    while k * size < hi:
        cuts.append(k * size)
        k += 1
    cuts.append(hi)
    return cuts


def leaf_faces(model, leafs, neighbours, subdivide=SUBDIVIDE):
    """Faces on the sides of the model's open leafs (looking into them), cut on a grid of
    subdivide units. neighbours receives (leaf, other leaf) for every open leaf that touches
    another non-solid leaf."""
    faces = []
    for leaf in leafs:
        if leaf.contents in (CONTENT_SOLID, CONTENT_SKY):
            continue
        for side in range(6):
            node = leaf.sides[side]
            if node is None:
                continue
            axis, high = divmod(side, 2)
            c = leaf.maxs[axis] if high else leaf.mins[axis]
            if abs(c) >= BIG:
                continue
            u, v = IN_PLANE[axis]
            rect = (leaf.mins[u], leaf.maxs[u], leaf.mins[v], leaf.maxs[v])
            start = node.front if high else node.back
            for piece, other in _push(start, axis, c, bool(high), rect):
                if other.contents != CONTENT_SOLID:
                    neighbours.append((leaf, other))
                texture = _face_texture(leaf, other)
                if texture is None:
                    continue
                for u0, u1 in zip(*_pairs(_grid_cuts(piece[0], piece[1], subdivide))):
                    for v0, v1 in zip(*_pairs(_grid_cuts(piece[2], piece[3], subdivide))):
                        face = Face(model, node, axis, c, bool(high), (u0, u1, v0, v1),
                                    texture, leaf)
                        faces.append(face)
                        leaf.faces.append(face)
    return faces


def _pairs(cuts):
    return cuts[:-1], cuts[1:]


def face_points(face):
    """The four corners, clockwise seen from the side the face looks to."""
    u, v = IN_PLANE[face.axis]
    u0, u1, v0, v1 = face.rect
    corners = [(u0, v0), (u1, v0), (u1, v1), (u0, v1)]      # counter-clockwise seen from +axis
    if not face.back:
        corners.reverse()
        corners = corners[-1:] + corners[:-1]
    points = []
    for cu, cv in corners:
        p = [0, 0, 0]
        p[face.axis] = face.dist
        p[u] = cu
        p[v] = cv
        points.append(tuple(p))
    return points


def texture_values(point, vec):
    # The loader's sum in double precision, kept in single precision.
    return f32(point[0] * vec[0] + point[1] * vec[1] + point[2] * vec[2] + vec[3])


def extents(points, vecs):
    """Texture minimums and extents of a face, as the map loader computes them."""
    mins, exts = [], []
    for vec in vecs:
        values = [texture_values(p, vec) for p in points]
        lo = math.floor(min(values) / 16)
        hi = math.ceil(max(values) / 16)
        mins.append(lo * 16)
        exts.append((hi - lo) * 16)
    return mins, exts


def light_samples(face, vecs, lights, ambient):
    """Light of each sample of a face: grey level and colour, rows of t, columns of s."""
    smax = face.extents[0] // 16 + 1
    tmax = face.extents[1] // 16 + 1
    normal = [0.0, 0.0, 0.0]
    normal[face.axis] = -1.0 if face.back else 1.0
    s_axis = next(a for a in range(3) if vecs[0][a])
    t_axis = next(a for a in range(3) if vecs[1][a])
    out = []
    for t in range(tmax):
        for s in range(smax):
            p = [0.0, 0.0, 0.0]
            p[face.axis] = float(face.dist)
            p[s_axis] = (face.texmins[0] + 16 * s) / vecs[0][s_axis]
            p[t_axis] = (face.texmins[1] + 16 * t) / vecs[1][t_axis]
            r = g = b = float(ambient)
            for light in lights:
                d = [light.origin[a] - p[a] for a in range(3)]
                dist = math.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])
                if dist >= light.level:
                    continue
                dot = sum(d[a] * normal[a] for a in range(3)) / dist if dist > 0 else 1.0
                if dot <= 0:
                    continue
                add = (light.level - dist) * (0.5 + 0.5 * dot)
                r += add * light.color[0]
                g += add * light.color[1]
                b += add * light.color[2]
            rgb = tuple(min(255, int(c)) for c in (r, g, b))
            grey = min(255, int(max(r, g, b)))
            out.append((grey, rgb))
    return out
