"""Map visibility: which leafs see which, the run-length coded rows and the external .vis file."""

import struct


def components(count, pairs):
    """Groups of leafs 1..count joined by the touching pairs (union-find); leaf -> group id."""
    parent = list(range(count + 1))

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for a, b in pairs:
        ra, rb = find(a), find(b)
        if ra != rb:
            parent[max(ra, rb)] = min(ra, rb)
    return [find(x) for x in range(count + 1)]


def visible_sets(count, pairs, mode):
    """For each leaf 1..count the sorted leafs it sees (index 0 unused), or None for no data.
    'connected': the leafs reachable through open space; 'full': every leaf."""
    if mode == 'none':
        return None
    if mode == 'full':
        every = list(range(1, count + 1))
        return [None] + [every] * count
    group = components(count, pairs)
    members = {}
    for leaf in range(1, count + 1):
        members.setdefault(group[leaf], []).append(leaf)
    return [None] + [members[group[leaf]] for leaf in range(1, count + 1)]


def row_bytes(count, leafs):
    """The uncompressed row: bit k of the row set when leaf k + 1 is visible."""
    bits = 0
    for leaf in leafs:
        bits |= 1 << (leaf - 1)
    return bits.to_bytes((count + 7) // 8, 'little')


def compress(row):
    """Non-zero bytes as they are; a run of zero bytes as 0 and its length (at most 255)."""
    out = bytearray()
    i = 0
    while i < len(row):
        if row[i]:
            out.append(row[i])
            i += 1
            continue
        run = 0
        while i < len(row) and row[i] == 0 and run < 255:
            run += 1
            i += 1
        out += bytes((0, run))
    return bytes(out)


def visibility_lump(count, sets):
    """The lump and each leaf's offset into it (index 0 unused); equal rows are stored once."""
    lump = bytearray()
    offsets = [-1]
    seen = {}
    by_set = {}             # leafs that share one set object share its row
    for leaf in range(1, count + 1):
        key = id(sets[leaf])
        if key not in by_set:
            by_set[key] = compress(row_bytes(count, sets[leaf]))
        row = by_set[key]
        if row not in seen:
            seen[row] = len(lump)
            lump += row
        offsets.append(seen[row])
    return bytes(lump), offsets


VIS_NAME = 32


def vis_block(map_file_name, vis, leafs):
    """One block of an external .vis file: name, length, then the visibility bytes and the
    28-byte leaf records, each with its own length before it."""
    name = map_file_name.encode('latin-1')
    if len(name) >= VIS_NAME:
        raise ValueError(f'map file name {map_file_name!r} is too long for a .vis block')
    payload = struct.pack('<i', len(vis)) + vis + struct.pack('<i', len(leafs)) + leafs
    return name.ljust(VIS_NAME, b'\0') + struct.pack('<i', len(payload)) + payload
