"""Box BSP trees: splitting space on the faces of axis-aligned boxes until each cell has one contents."""

import sys
from bisect import bisect_left, bisect_right

from mapdesc import Box, CONTENT_EMPTY, CONTENT_SOLID

BIG = 1 << 17          # beyond every coordinate a map may hold: the cell of a whole model


class Leaf:
    __slots__ = ('contents', 'texture', 'mins', 'maxs', 'sides', 'number', 'faces', 'model',
                 'first_mark', 'ambient')

    def __init__(self, contents, texture, mins, maxs, sides):
        self.contents = contents
        self.texture = texture
        self.mins = mins
        self.maxs = maxs
        self.sides = sides      # per axis*2 + (0 low side, 1 high side): the node that made it
        self.number = 0
        self.faces = []
        self.model = 0
        self.first_mark = 0
        self.ambient = bytes(4)


class Node:
    __slots__ = ('axis', 'dist', 'front', 'back', 'mins', 'maxs', 'number')

    def __init__(self, axis, dist, mins, maxs):
        self.axis = axis
        self.dist = dist
        self.front = None       # child 0: coordinate above dist
        self.back = None        # child 1: coordinate below dist
        self.mins = mins
        self.maxs = maxs
        self.number = 0


def outside_slabs(bounds, texture, order):
    """Six solid boxes around the world bounds: outside the world is solid."""
    lo, hi = bounds
    slabs = []
    for axis in range(3):
        for below in (True, False):
            mins = [-BIG] * 3
            maxs = [BIG] * 3
            if below:
                maxs[axis] = lo[axis]
            else:
                mins[axis] = hi[axis]
            slabs.append(Box(tuple(mins), tuple(maxs), CONTENT_SOLID, 100, texture, order))
    return slabs


def expand(boxes, hull_mins, hull_maxs):
    """The solid (and sky) boxes grown so that a point in them is a hull box touching them."""
    out = []
    for b in boxes:
        if b.contents not in (CONTENT_SOLID, -6):
            continue
        mins = tuple(b.mins[a] - hull_maxs[a] for a in range(3))
        maxs = tuple(b.maxs[a] - hull_mins[a] for a in range(3))
        out.append(Box(mins, maxs, CONTENT_SOLID, 100, b.texture, b.order))
    return out


def _overlaps(b, mins, maxs):
    return all(b.mins[a] < maxs[a] and b.maxs[a] > mins[a] for a in range(3))


def _covers(b, mins, maxs):
    return all(b.mins[a] <= mins[a] and b.maxs[a] >= maxs[a] for a in range(3))


def _choose_split(mins, maxs, boxes):
    # The box face inside the cell that cuts the fewest boxes, then the most even one.
    best = None
    n = len(boxes)
    for axis in range(3):
        lo, hi = mins[axis], maxs[axis]
        starts = sorted(b.mins[axis] for b in boxes)
        ends = sorted(b.maxs[axis] for b in boxes)
        candidates = {v for v in starts if lo < v < hi} | {v for v in ends if lo < v < hi}
        mid = (lo + hi) / 2
        for d in candidates:
            back = bisect_left(starts, d)            # boxes reaching below d
            front = n - bisect_right(ends, d)       # boxes reaching above d
            cut = back + front - n
            key = (cut, abs(front - back), abs(d - mid), axis, d)
            if best is None or key < best:
                best = key
    return best[3], best[4]


def build(boxes, exact_texture=True):
    """The tree of a set of boxes over the whole space (points in no box are empty).

    With exact_texture a cell becomes a leaf only when the first deciding box covers it, so
    every point of a leaf is decided by the same box (and the leaf has that box's texture);
    without it any covering box of the top rank will do (the clip hulls need only contents).
    """
    boxes = sorted(boxes, key=lambda b: b.order)
    root_mins = (-BIG, -BIG, -BIG)
    root_maxs = (BIG, BIG, BIG)

    def make(mins, maxs, inside, sides):
        if not inside:
            return Leaf(CONTENT_EMPTY, None, mins, maxs, sides)
        top = max(b.rank for b in inside)
        tops = [b for b in inside if b.rank == top]
        if exact_texture:
            decider = tops[0] if _covers(tops[0], mins, maxs) else None
        else:
            decider = next((b for b in tops if _covers(b, mins, maxs)), None)
        if decider is not None:
            return Leaf(decider.contents, decider.texture, mins, maxs, sides)
        axis, d = _choose_split(mins, maxs, inside)
        node = Node(axis, d, mins, maxs)
        fmins = list(mins)
        fmins[axis] = d
        bmaxs = list(maxs)
        bmaxs[axis] = d
        fmins, bmaxs = tuple(fmins), tuple(bmaxs)
        fsides = list(sides)
        fsides[axis * 2] = node
        bsides = list(sides)
        bsides[axis * 2 + 1] = node
        node.front = make(fmins, maxs, [b for b in inside if b.maxs[axis] > d], fsides)
        node.back = make(mins, bmaxs, [b for b in inside if b.mins[axis] < d], bsides)
        return node

    inside = [b for b in boxes if _overlaps(b, root_mins, root_maxs)]
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 10000))
    try:
        return make(root_mins, root_maxs, inside, [None] * 6)
    finally:
        sys.setrecursionlimit(limit)


def collapse(tree, keep):
    """Folds nodes whose two children are leafs of one contents, for contents in keep (a set or
    None for all)."""
    if isinstance(tree, Leaf):
        return tree
    tree.front = collapse(tree.front, keep)
    tree.back = collapse(tree.back, keep)
    f, b = tree.front, tree.back
    if (isinstance(f, Leaf) and isinstance(b, Leaf) and f.contents == b.contents
            and (keep is None or f.contents in keep)):
        return Leaf(f.contents, f.texture, tree.mins, tree.maxs, None)
    return tree


def walk(tree):
    """Nodes and leafs in preorder, front child first."""
    stack = [tree]
    while stack:
        n = stack.pop()
        yield n
        if isinstance(n, Node):
            stack.append(n.back)
            stack.append(n.front)


def contents_at(boxes, point):
    """Contents of a point by the boxes alone (the rule the trees are built to follow)."""
    best = None
    for b in boxes:
        if all(b.mins[a] < point[a] < b.maxs[a] for a in range(3)):
            if best is None or b.rank > best.rank or (b.rank == best.rank and b.order < best.order):
                best = b
    return CONTENT_EMPTY if best is None else best.contents
