"""Hull walks in single precision: point leafs, point contents and box traces as the engine runs them."""

from makerutil import f32

CONTENT_EMPTY = -1
CONTENT_SOLID = -2
DIST_EPSILON = 0.03125


class Hull:
    """Clip nodes as (axis, dist, child0, child1): a child >= 0 is a clip node, < 0 contents."""

    def __init__(self, nodes, first, last):
        self.nodes = nodes
        self.first = first
        self.last = last


def point_leaf(nodes, head, point):
    """Leaf reached from node head: (axis, dist, child0, child1) with children ('node', n) or
    ('leaf', n); distance above 0 goes to child 0, anything else to child 1."""
    p = [f32(c) for c in point]
    kind, n = 'node', head
    while kind == 'node':
        axis, dist, c0, c1 = nodes[n]
        d = f32(p[axis] - dist)
        kind, n = c0 if d > 0 else c1
    return n


def point_contents(hull, num, point):
    p = [f32(c) for c in point]
    while num >= 0:
        if num < hull.first or num > hull.last:
            raise ValueError('bad node number')
        axis, dist, c0, c1 = hull.nodes[num]
        d = f32(p[axis] - dist)
        num = c1 if d < 0 else c0
    return num


class Trace:
    def __init__(self, end):
        self.all_solid = True
        self.start_solid = False
        self.in_open = False
        self.in_water = False
        self.fraction = 1.0
        self.end = list(end)
        self.normal = [0.0, 0.0, 0.0]
        self.dist = 0.0

    def as_dict(self):
        return {'all_solid': self.all_solid, 'start_solid': self.start_solid,
                'in_open': self.in_open, 'in_water': self.in_water, 'fraction': self.fraction,
                'end_pos': self.end, 'normal': self.normal, 'dist': self.dist}


def _check(hull, num, p1f, p2f, p1, p2, tr):
    if num < 0:
        if num != CONTENT_SOLID:
            tr.all_solid = False
            if num == CONTENT_EMPTY:
                tr.in_open = True
            else:
                tr.in_water = True
        else:
            tr.start_solid = True
        return True
    if num < hull.first or num > hull.last:
        raise ValueError('bad node number')
    axis, dist, c0, c1 = hull.nodes[num]
    t1 = f32(p1[axis] - dist)
    t2 = f32(p2[axis] - dist)
    if t1 >= 0 and t2 >= 0:
        return _check(hull, c0, p1f, p2f, p1, p2, tr)
    if t1 < 0 and t2 < 0:
        return _check(hull, c1, p1f, p2f, p1, p2, tr)
    if t1 < 0:
        frac = f32((t1 + DIST_EPSILON) / (t1 - t2))
    else:
        frac = f32((t1 - DIST_EPSILON) / (t1 - t2))
    frac = min(1.0, max(0.0, frac))
    side = 1 if t1 < 0 else 0
    children = (c0, c1)

    def between(frac):
        midf = f32(p1f + f32(f32(p2f - p1f) * frac))
        mid = [f32(p1[i] + f32(frac * f32(p2[i] - p1[i]))) for i in range(3)]
        return midf, mid

    midf, mid = between(frac)
    if not _check(hull, children[side], p1f, midf, p1, mid, tr):
        return False
    if point_contents(hull, children[1 - side], mid) != CONTENT_SOLID:
        return _check(hull, children[1 - side], midf, p2f, mid, p2, tr)
    if tr.all_solid:
        return False
    normal = [0.0, 0.0, 0.0]
    if side == 0:
        normal[axis] = 1.0
        tr.normal, tr.dist = normal, float(dist)
    else:
        normal[axis] = -1.0
        tr.normal, tr.dist = normal, -float(dist)
    while point_contents(hull, hull.first, mid) == CONTENT_SOLID:
        frac = f32(frac - 0.1)
        if frac < 0:
            tr.fraction = midf
            tr.end = mid
            return False
        midf, mid = between(frac)
    tr.fraction = midf
    tr.end = mid
    return False


def trace(hull, start, end):
    """The trace of a point from start to end through a hull from its first clip node."""
    p1 = [f32(c) for c in start]
    p2 = [f32(c) for c in end]
    tr = Trace(p2)
    _check(hull, hull.first, 0.0, 1.0, p1, p2, tr)
    return tr
