"""Map geometry: the trees, leafs, faces, edges, placements, light and visibility of a description,
the same for every file version; and the clip hulls for a set of hull boxes."""

from mapbsp import Leaf, Node, build, collapse, expand, outside_slabs, walk
from mapdesc import CONTENT_SOLID, MapError
from mapsurf import (TEXINFO_SPECIAL, TEXTURE_AXES, extents, face_points, leaf_faces,
                     light_samples, special)
from mapvis import visible_sets

AMBIENT_CHANNEL = {-3: 0, -9: 0, -10: 0, -11: 0, -12: 0, -13: 0, -14: 0, -4: 2, -5: 3}


class ModelGeometry:
    def __init__(self, index, root, bounds):
        self.index = index
        self.root = root
        self.bounds = bounds
        self.leafs = []          # the model's non-solid leafs, in tree order
        self.first_face = 0
        self.face_count = 0


class Geometry:
    """What a description compiles to before it is laid out for a version."""

    def __init__(self, desc):
        self.desc = desc
        self.models = []
        self.nodes = []          # every model's nodes, each model's in preorder from its root
        self.leafs = [None]      # leaf 0 is the solid leaf of every model
        self.faces = []
        self.marksurfaces = []
        self.vertices = []
        self.edges = [(0, 0)]    # edge 0 is never used: -0 could not mark it backwards
        self.surfedges = []
        self.texinfos = []       # (texture index, axis, flags)
        self.textures = list(desc.textures.values())
        self.visleafs = 0
        self.visible = None      # per world leaf the leafs it sees, or None without data
        self.neighbour_pairs = []
        self.planes = {}         # (axis, dist) -> plane number
        self.hull_cache = {}


def _bounds_of_boxes(boxes):
    mins = tuple(min(b.mins[a] for b in boxes) for a in range(3))
    maxs = tuple(max(b.maxs[a] for b in boxes) for a in range(3))
    return mins, maxs


def _clamp(cell_mins, cell_maxs, bounds):
    lo, hi = bounds
    mins = tuple(min(max(cell_mins[a], lo[a]), hi[a]) for a in range(3))
    maxs = tuple(min(max(cell_maxs[a], lo[a]), hi[a]) for a in range(3))
    return mins, maxs


def plane_number(geo, axis, dist):
    key = (axis, dist)
    if key not in geo.planes:
        geo.planes[key] = len(geo.planes)
    return geo.planes[key]


def _outside_texture(desc):
    solid = [b.texture for b in desc.models[0].boxes if b.contents == CONTENT_SOLID]
    return solid[0] if solid else next(iter(desc.textures))


def build_geometry(desc):
    geo = Geometry(desc)
    outside = _outside_texture(desc)
    neighbours = []
    for index, model in enumerate(desc.models):
        boxes = list(model.boxes)
        if index == 0:
            boxes += outside_slabs(desc.bounds, outside, -1)
            bounds = desc.bounds
        else:
            bounds = _bounds_of_boxes(model.boxes)
        root = collapse(build(boxes), {CONTENT_SOLID})
        if isinstance(root, Leaf):
            raise MapError('the world has no open space inside its bounds')
        mg = ModelGeometry(index, root, bounds)
        for n in walk(root):
            if isinstance(n, Node):
                n.number = len(geo.nodes)
                geo.nodes.append(n)
                plane_number(geo, n.axis, n.dist)
            elif n.contents == CONTENT_SOLID:
                n.number = 0
            else:
                n.number = len(geo.leafs)
                n.model = index
                geo.leafs.append(n)
                mg.leafs.append(n)
        geo.models.append(mg)
        if index == 0:
            geo.visleafs = len(mg.leafs)
        leaf_faces(index, mg.leafs, neighbours, desc.subdivide)

    # Faces follow their model and the node whose plane holds them, so that each node's
    # and each model's faces are one run.
    all_faces = [f for leaf in geo.leafs[1:] for f in leaf.faces]
    all_faces.sort(key=lambda f: (f.model, f.node.number))
    geo.faces = all_faces
    for i, f in enumerate(all_faces):
        f.number = i
    for mg in geo.models:
        faces = [f for f in all_faces if f.model == mg.index]
        mg.first_face = faces[0].number if faces else 0
        mg.face_count = len(faces)

    for leaf in geo.leafs[1:]:
        leaf.first_mark = len(geo.marksurfaces)
        geo.marksurfaces.extend(f.number for f in leaf.faces)

    _placements_and_light(geo)
    _edges(geo)

    world = geo.models[0]
    pairs = [(a.number, b.number) for a, b in neighbours
             if a.model == 0 and b.model == 0 and b.number > 0]
    geo.neighbour_pairs = pairs
    geo.visible = visible_sets(geo.visleafs, pairs, desc.vis)
    for leaf in world.leafs:
        leaf.ambient = _ambient(leaf)
    for mg in geo.models[1:]:
        for leaf in mg.leafs:
            leaf.ambient = bytes(4)
    return geo


def _ambient(leaf):
    levels = [0, 0, 0, 0]
    channel = AMBIENT_CHANNEL.get(leaf.contents)
    if channel is not None:
        levels[channel] = 128
    if any(f.texture.lower().startswith('sky') for f in leaf.faces):
        levels[1] = 128
    return bytes(levels)


def _placements_and_light(geo):
    desc = geo.desc
    tex_index = {t.name: i for i, t in enumerate(geo.textures)}
    placements = {}
    for f in geo.faces:
        key = (f.texture, f.axis)
        if key not in placements:
            flags = TEXINFO_SPECIAL if special(f.texture) else 0
            placements[key] = len(geo.texinfos)
            geo.texinfos.append((tex_index[f.texture], f.axis, flags))
        f.texinfo = placements[key]
        f.points = face_points(f)
        vecs = TEXTURE_AXES[f.axis]
        f.texmins, f.extents = extents(f.points, vecs)
        if special(f.texture) or not desc.lighting:
            f.light = None
            f.styles = bytes((255, 255, 255, 255))
        else:
            f.light, styles = _styled_light(f, vecs, desc)
            f.styles = bytes(styles + [255] * (4 - len(styles)))


def _styled_light(face, vecs, desc):
    # Style 0 holds the ambient light and the plain lights; each further style that reaches the
    # face adds a map of its own, one after another, four maps at most.
    plain = [l for l in desc.lights if l.style == 0]
    light = light_samples(face, vecs, plain, desc.ambient)
    styles = [0]
    for style in sorted({l.style for l in desc.lights if l.style}):
        if len(styles) == 4:
            break
        samples = light_samples(face, vecs, [l for l in desc.lights if l.style == style], 0)
        if any(grey for grey, _ in samples):
            light += samples
            styles.append(style)
    return light, styles


def _edges(geo):
    vertex_index = {}
    open_edges = {}          # (a, b) -> edge number, for an edge used once forwards
    for f in geo.faces:
        ids = []
        for p in f.points:
            if p not in vertex_index:
                vertex_index[p] = len(geo.vertices)
                geo.vertices.append(p)
            ids.append(vertex_index[p])
        f.first_edge = len(geo.surfedges)
        for i in range(len(ids)):
            a, b = ids[i], ids[(i + 1) % len(ids)]
            e = open_edges.pop((b, a), None)
            if e is not None:
                geo.surfedges.append(-e)
            else:
                e = len(geo.edges)
                geo.edges.append((a, b))
                open_edges[(a, b)] = e
                geo.surfedges.append(e)


def leaf_bounds(geo, leaf):
    return _clamp(leaf.mins, leaf.maxs, geo.models[leaf.model].bounds)


def node_bounds(geo, node, model_index):
    return _clamp(node.mins, node.maxs, geo.models[model_index].bounds)


def node_faces(geo):
    """Per node number its (first face, face count)."""
    out = [(0, 0)] * len(geo.nodes)
    for f in geo.faces:
        n = f.node.number
        first, count = out[n]
        out[n] = (f.number, 1) if count == 0 else (first, count + 1)
    return out


def node_models(geo):
    """Per node number the model it belongs to."""
    out = [0] * len(geo.nodes)
    for mg in geo.models:
        for n in walk(mg.root):
            if isinstance(n, Node):
                out[n.number] = mg.index
    return out


class ClipHulls:
    """The clip nodes of every model for hulls 1 to 3 (or 1 and 2): each a list of
    (axis, dist, child0, child1), a child >= 0 a clip node, < 0 contents."""

    def __init__(self):
        self.nodes = []
        self.heads = []          # per model the head clip node of each hull built


def clip_hulls(geo, hull_boxes):
    key = tuple(hull_boxes)
    if key in geo.hull_cache:
        return geo.hull_cache[key]
    desc = geo.desc
    out = ClipHulls()
    outside = _outside_texture(desc)
    for index, model in enumerate(desc.models):
        heads = []
        for mins, maxs in hull_boxes:
            boxes = expand(model.boxes, mins, maxs)
            if index == 0:
                boxes += outside_slabs(desc.bounds, outside, -1)
            root = collapse(build(boxes, exact_texture=False), None)
            if isinstance(root, Leaf):
                # A model with nothing solid: one node with open space on both sides.
                b = geo.models[index].bounds
                node = Node(0, b[0][0], root.mins, root.maxs)
                node.front = node.back = root
                root = node
            heads.append(len(out.nodes))
            base = len(out.nodes)
            order = [n for n in walk(root) if isinstance(n, Node)]
            for i, n in enumerate(order):
                n.number = base + i
            for n in order:
                kids = [c.number if isinstance(c, Node) else c.contents for c in (n.front, n.back)]
                out.nodes.append((n.axis, n.dist, kids[0], kids[1]))
        out.heads.append(heads)
    geo.hull_cache[key] = out
    return out
