// Game simulation: the BSP tree of a brush model (leafs, nodes, visibility) and the per-map .vis and .ent files
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/strings.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/openfiles.h"
#include "game/models/brushmodel.h"
#include "game/models/bspfile.h"
#include "game/models/model.h"

// Builds a brush model's tree of nodes and leafs on the hunk, and answers which leaf holds a point
// and what that leaf can see. Everything is written into the global loadmodel, so the order
// counts: planes, surfaces and mark surfaces must be there before the leafs, and the leafs before
// the nodes, whose records point at them. Visibility comes from an external .vis file or from the
// map's own lump, entity text likewise from an .ent file or its lump. The queries then walk the
// linked tree and decode visibility rows on demand into one shared static buffer.
static uint8_t mod_novis[MAX_VIS_ROW];     // the all-visible row
static uint8_t mod_decoded[MAX_VIS_ROW];  // the row last decoded

// Must run before the first Mod_GetLeafPVS: the static row starts as zeros, which would mean that
// nothing is visible from leaf 0.
void Mod_InitVisibility() {
    std::memset(mod_novis, 0xFF, sizeof(mod_novis));
}

// ---- Leafs

// Where the fields of a leaf record lie in each layout.
struct leaf_layout {
    int size;
    int float_bounds;
    // Nonzero when the first mark surface and the count are signed 32-bit values; otherwise both
    // are unsigned 16-bit.
    int wide_marks;
    int first_mark_at, mark_count_at, ambient_at;
};
// In all three layouts the contents lie at 0, the visibility offset at 4 and the bounds at 8. Six
// 16-bit bounds end at 20 and six floats at 32, which is where the mark fields begin; the four
// ambient bytes close the record.
constexpr leaf_layout leaf_standard = {28, 0, 0, 20, 22, 24};
constexpr leaf_layout leaf_short_bounds = {32, 0, 1, 20, 24, 28};
constexpr leaf_layout leaf_float_bounds = {44, 1, 1, 32, 36, 40};

// Turns raw leaf records into bsp_leaf entries of loadmodel. It needs marksurfaces,
// marksurface_count, visdata and visdata_size already set, because the ranges are checked against
// them and pointers into them are stored.
static void Mod_LoadLeafRecords(const uint8_t *in, int length, const leaf_layout &layout) {
    if (length % layout.size)
        Host_Error("Mod_ProcessLeafs: funny lump size in %s", loadmodel->name);
    int count = length / layout.size;
    // Tested before the array is taken, so that a huge count cannot exhaust the hunk first.
    if (count > MAX_MAP_LEAFS)
        Host_Error("Mod_LoadLeafs: %d leafs exceeds limit of %d.", count, MAX_MAP_LEAFS);
    if (count > 8192)
        Con_WriteVerboseWarning("Mod_LoadLeafs: %d leafs exceeds standard limit of %d.", count, 8192);
    auto *out = static_cast<bsp_leaf *>(Mod_AllocArray(count, 0, sizeof(bsp_leaf)));
    loadmodel->leafs = out;
    loadmodel->leaf_count = loadmodel->file_leaf_count = count;

    for (int i = 0; i < count; i++, in += layout.size) {
        bsp_leaf &leaf = out[i];
        for (int j = 0; j < 3; j++) {
            if (layout.float_bounds) {
                leaf.mins[j] = BSP_Float(in + 8 + 4 * j);
                leaf.maxs[j] = BSP_Float(in + 20 + 4 * j);
            } else {
                leaf.mins[j] = BSP_Int16(in + 8 + 2 * j);
                leaf.maxs[j] = BSP_Int16(in + 14 + 2 * j);
            }
        }
        leaf.contents = BSP_Int32(in);
        if (leaf.contents >= 0)  // a leaf that claims to be a node would be walked as one
            Host_Error("Mod_ProcessLeafs: leaf %d has contents %d in %s", i, leaf.contents, loadmodel->name);

        // Held in 64 bits so that the sum of two large 32-bit values cannot overflow and slip past
        // the range check below.
        int64_t first = layout.wide_marks ? BSP_Int32(in + layout.first_mark_at) : BSP_Uint16(in + layout.first_mark_at);
        int64_t marks = layout.wide_marks ? BSP_Int32(in + layout.mark_count_at) : BSP_Uint16(in + layout.mark_count_at);
        if (first < 0 || marks < 0 || first + marks > loadmodel->marksurface_count)
            Host_Error("Mod_ProcessLeafs: leaf %d has %lld mark surfaces from %lld, of %d in %s", i,
                       static_cast<long long>(marks), static_cast<long long>(first), loadmodel->marksurface_count,
                       loadmodel->name);
        leaf.first_marksurface = loadmodel->marksurfaces + first;
        leaf.marksurface_count = static_cast<int>(marks);

        int32_t visofs = BSP_Int32(in + 4);
        leaf.compressed_vis = nullptr;
        // An offset of -1 leaves the row null, which Mod_ExpandVisRow later turns into a fully
        // visible row. Without visibility data the offset is not even checked, so such a map still
        // loads with everything visible.
        if (visofs != -1 && loadmodel->visdata) {
            if (visofs < 0 || visofs >= loadmodel->visdata_size)
                Host_Error("Mod_ProcessLeafs: leaf %d has visibility offset %d of %d in %s", i, visofs,
                           loadmodel->visdata_size, loadmodel->name);
            leaf.compressed_vis = loadmodel->visdata + visofs;
        }
        leaf.efrags = nullptr;
        std::memcpy(leaf.ambient_level, in + layout.ambient_at, 4);

        // Every content other than empty counts here, solid and sky included. A surface shared by
        // several leafs gets the flag as soon as one of them is not empty, whatever the order of
        // the leafs.
        if (leaf.contents != CONTENT_EMPTY)
            for (int j = 0; j < leaf.marksurface_count; j++) {
                bsp_surface *surface = leaf.first_marksurface[j];
                if (surface->texinfo && surface->texinfo->texture)
                    surface->flags |= SURFACE_UNDERWATER;
            }
    }
}

// Takes the 28-byte layout whatever the kind of the map itself, since external leaf blocks come in
// that layout only.
void Mod_ProcessLeafs(const uint8_t *records, int length) {
    Mod_LoadLeafRecords(records, length, leaf_standard);
}

static void Mod_LoadLeafs(const bsp_file &file) {
    const leaf_layout &layout = !file.kind->wide        ? leaf_standard
                                : file.kind->float_bounds ? leaf_float_bounds
                                                          : leaf_short_bounds;
    Mod_LoadLeafRecords(file.lump(LUMP_LEAFS), file.length(LUMP_LEAFS), layout);
}

// ---- Visibility

static void Mod_LoadVisibility(const bsp_file &file) {
    const int length = file.length(LUMP_VISIBILITY);
    loadmodel->visdata = nullptr;
    loadmodel->visdata_size = 0;
    if (!length) {
        Con_WriteDevLine("No vis for model");
        return;
    }
    // The leafs will point into this copy rather than into the file image.
    loadmodel->visdata = static_cast<uint8_t *>(Mod_AllocArray(length, 0, 1));
    std::memcpy(loadmodel->visdata, file.lump(LUMP_VISIBILITY), static_cast<size_t>(length));
    loadmodel->visdata_size = length;
}

// Closes the open-file table's stream at the end of the scope, also when an error abandons the load.
struct vis_file_guard {
    FILE *stream;
    ~vis_file_guard() {
        if (stream)
            COM_FileClose(stream);
    }
};

// Reads a 32-bit length; a read past the end counts as 0.
static int32_t Mod_ReadVisLength(FILE *stream) {
    uint8_t bytes[4];
    return std::fread(bytes, 1, 4, stream) == 4 ? BSP_Int32(bytes) : 0;
}

// A block of length bytes from the file, when the file holds that many; else null.
static uint8_t *Mod_ReadVisBlock(FILE *stream, int32_t length, int64_t remaining, const char *name) {
    if (length <= 0 || length > remaining)
        return nullptr;
    auto *block = static_cast<uint8_t *>(Hunk_Alloc(length, name));
    if (std::fread(block, 1, static_cast<size_t>(length), stream) != static_cast<size_t>(length))
        return nullptr;
    return block;
}

// 1 when the map's block of the .vis file gave the visibility data and the leafs.
static int Mod_LoadExternalVis() {
    Con_WriteDevLine("trying to open external vis file");
    char name[80];
    String_Format(name, sizeof(name), "maps/%.63s.vis", loadname);
    FILE *stream = nullptr;
    int size = COM_OpenAsFileUpTo(name, &stream, loadmodel->search_place);
    if (size < 0 || !stream) {
        Con_WriteDevNotice("Standard vis, %s not found", name);
        return 0;
    }
    vis_file_guard guard = {stream};
    Con_WriteDevNotice("External .vis found: %s", name);

    // Block names carry no directory but do keep the extension: for "maps/start.bsp" the name
    // compared is "start.bsp".
    const char *slash = std::strrchr(loadmodel->name, '/');
    const char *map_file = slash ? slash + 1 : loadmodel->name;
    // Offsets count from where the stream stands after opening, which need not be 0, so start is
    // added on every seek.
    const long start = std::ftell(stream);
    int64_t offset = 0;
    for (;;) {
        if (offset >= size || std::fseek(stream, start + static_cast<long>(offset), SEEK_SET) != 0)
            return 0;
        // A block header is 32 bytes of name and a 32-bit length of what follows.
        uint8_t header[36];
        size_t got = std::fread(header, 1, static_cast<size_t>(size - offset < 36 ? size - offset : 36), stream);
        if (!got)
            return 0;
        // The extra zero byte ends a name that fills all 32 characters.
        char block_name[33] = {};
        std::memcpy(block_name, header, got < 32 ? got : 32);
        if (String_EqualCaseless(block_name, map_file)) {
            if (got < 36)
                return 0;
            break;
        }
        if (got < 36)
            return 0;
        int32_t block_length = BSP_Int32(header + 32);
        if (block_length < 0)  // would step back to a block already read, for ever
            return 0;
        // With a full header of 36 bytes and a block length of 1000, the next header is sought
        // 1036 bytes further on.
        offset += static_cast<int64_t>(got) + block_length;
    }

    Con_WriteDevLine("found valid external .vis file for map");
    // The stream already stands behind the header; offset only follows it, so that size - offset
    // gives the bytes left for the next block.
    offset += 36;
    int32_t vis_length = Mod_ReadVisLength(stream);
    offset += 4;
    Con_WriteDevLine("...%d bytes visibility data", vis_length);
    loadmodel->visdata = Mod_ReadVisBlock(stream, vis_length, size - offset, "EXT_VIS");
    loadmodel->visdata_size = loadmodel->visdata ? vis_length : 0;
    if (loadmodel->visdata)
        offset += vis_length;
    else if (vis_length > 0)
        std::fseek(stream, start + static_cast<long>(offset), SEEK_SET);

    int32_t leaf_length = Mod_ReadVisLength(stream);
    offset += 4;
    Con_WriteDevLine("...%d bytes leaf data", leaf_length);
    // Cleared so that a missing or short leaf block fails the test at the end instead of passing
    // on stale values.
    loadmodel->leafs = nullptr;
    loadmodel->leaf_count = loadmodel->file_leaf_count = 0;
    // Has to come after visdata is set, because the leaf records are resolved against it.
    if (const uint8_t *leafs = Mod_ReadVisBlock(stream, leaf_length, size - offset, "EXT_LEAF"))
        Mod_ProcessLeafs(leafs, leaf_length);

    if (loadmodel->visdata && loadmodel->leafs && loadmodel->leaf_count)
        return 1;
    Con_WriteLine("External VIS data are invalid! Doing standard vis.");
    return 0;
}

void Mod_LoadVisibilityAndLeafs(const bsp_file &file) {
    // Only the current map looks for external data. When that fails, visibility still goes first,
    // as the leafs take their row pointers from it.
    if (loadmodel->is_current_map && external_vis.value && Mod_LoadExternalVis())
        return;
    Mod_LoadVisibility(file);
    Mod_LoadLeafs(file);
}

// ---- Nodes

// Sets every parent link below the root. A node reached a second time (a cycle, or a node with
// two parents) would make every walk of the tree loop or repeat, so it is refused.
static void Mod_LinkNodeParents(bsp_node *root) {
    std::vector<uint8_t> seen(static_cast<size_t>(loadmodel->node_count));
    std::vector<bsp_node *> stack = {root};
    root->parent = nullptr;
    seen[0] = 1;
    while (!stack.empty()) {
        bsp_node *node = stack.back();
        stack.pop_back();
        for (bsp_tree_part *child : node->children) {
            child->parent = node;
            // Leafs end the descent and are not tracked in seen: several nodes may share one, for
            // instance leaf 0, and it keeps the parent linked last.
            if (child->contents < 0)
                continue;
            auto *below = static_cast<bsp_node *>(child);
            size_t number = static_cast<size_t>(below - loadmodel->nodes);
            if (seen[number])
                Host_Error("Mod_LoadNodes: node %d is reached twice in the tree of %s", static_cast<int>(number),
                           loadmodel->name);
            seen[number] = 1;
            stack.push_back(below);
        }
    }
}

// The child a node's record names: a node, or a leaf (leaf 0 for a leaf number out of range).
static bsp_tree_part *Mod_NodeChild(const bsp_file &file, const uint8_t *in, int j) {
    const int nodes = loadmodel->node_count;
    int64_t leaf;
    if (!file.kind->wide) {
        // Read unsigned, so node numbers above 32767 work. Values from the node count up are leafs
        // counted down from the top: 65535 is leaf 0, 65534 is leaf 1.
        int p = BSP_Uint16(in + 4 + 2 * j);
        if (p < nodes)
            return &loadmodel->nodes[p];
        leaf = 65535 - p;
    } else {
        int32_t c = BSP_Int32(in + 4 + 4 * j);
        // "BSP2" never names node 0 (the root) as a child; "2PSB" does not make that exception.
        int lowest = file.kind->float_bounds ? 1 : 0;
        if (c >= lowest && c < nodes)
            return &loadmodel->nodes[c];
        // -1 is leaf 0 and -2 is leaf 1. A node number that is too high gives a negative leaf here
        // and falls into the range check below.
        leaf = -1 - int64_t{c};
    }
    if (leaf < 0 || leaf >= loadmodel->file_leaf_count) {
        Con_WriteLine("Mod_LoadNodes: invalid leaf index %lld (file has only %d leafs)", static_cast<long long>(leaf),
                      loadmodel->file_leaf_count);
        leaf = 0;
    }
    return &loadmodel->leafs[leaf];
}

// Requires planes, surfaces and leafs to be loaded. Children may name nodes further on in the
// lump, so the parents are linked only after the whole array is filled.
void Mod_LoadNodes(const bsp_file &file) {
    const int size = file.kind->node;
    if (file.length(LUMP_NODES) % size)
        Host_Error("Mod_LoadNodes: funny lump size in %s", loadmodel->name);
    int count = file.length(LUMP_NODES) / size;
    if (count > 32767)
        Con_WriteVerboseWarning("%d nodes exceeds standard limit of %d.", count, 32767);
    const uint8_t *in = file.lump(LUMP_NODES);
    auto *out = static_cast<bsp_node *>(Mod_AllocArray(count, 0, sizeof(bsp_node)));
    loadmodel->nodes = out;
    loadmodel->node_count = count;
    // Mod_NodeChild falls back to leaf 0, so at least one leaf has to exist.
    if (count && !loadmodel->file_leaf_count)
        Host_Error("Mod_LoadNodes: %s has nodes but no leafs", loadmodel->name);

    const bool float_bounds = file.kind->float_bounds;
    // The plane takes 4 bytes, followed by two children of 2 or 4 bytes each, so the bounds start
    // at 8 or 12.
    const int bounds_at = file.kind->wide ? 12 : 8;
    for (int i = 0; i < count; i++, in += size) {
        bsp_node &node = out[i];
        for (int j = 0; j < 3; j++) {
            if (float_bounds) {
                node.mins[j] = BSP_Float(in + bounds_at + 4 * j);
                node.maxs[j] = BSP_Float(in + bounds_at + 12 + 4 * j);
            } else {
                node.mins[j] = BSP_Int16(in + bounds_at + 2 * j);
                node.maxs[j] = BSP_Int16(in + bounds_at + 6 + 2 * j);
            }
        }
        // Tree walks tell nodes from leafs by this value; leaf contents are checked to be negative
        // on loading.
        node.contents = 0;
        int32_t plane = BSP_Int32(in);
        if (plane < 0 || plane >= loadmodel->plane_count)
            Host_Error("Mod_LoadNodes: node %d names plane %d of %d in %s", i, plane, loadmodel->plane_count,
                       loadmodel->name);
        node.plane = loadmodel->planes + plane;
        int64_t first, faces;
        if (file.kind->wide) {
            // The face fields are the last 8 bytes in both wide layouts: at 36 of 44 bytes with
            // float bounds, at 24 of 32 with short ones.
            first = BSP_Int32(in + size - 8);
            faces = BSP_Int32(in + size - 4);
        } else {
            first = BSP_Uint16(in + 20);
            faces = BSP_Uint16(in + 22);
        }
        if (first < 0 || faces < 0 || first + faces > loadmodel->surface_count)
            Host_Error("Mod_LoadNodes: node %d has %lld faces from %lld, of %d in %s", i, static_cast<long long>(faces),
                       static_cast<long long>(first), loadmodel->surface_count, loadmodel->name);
        node.first_surface = static_cast<uint32_t>(first);
        node.surface_count = static_cast<uint32_t>(faces);
        for (int j = 0; j < 2; j++)
            node.children[j] = Mod_NodeChild(file, in, j);
    }
    if (count)
        Mod_LinkNodeParents(&out[0]);
}

// ---- Entity text

void Mod_LoadEntities(const bsp_file &file) {
    if (loadmodel->is_current_map && external_ents.value) {
        char name[64];
        // "maps/start.bsp" becomes "maps/start.ent". If no such file loads, the map's own lump is
        // used.
        String_Copy(name, loadmodel->name, sizeof(name));
        if (char *dot = std::strrchr(name, '.'))
            *dot = 0;
        String_Append(name, ".ent", sizeof(name));
        if (char *text = static_cast<char *>(COM_LoadToHunkUpTo(name, loadmodel->search_place))) {
            loadmodel->entities = text;
            Con_WriteLine("External .ent found: %s", name);
            return;
        }
    }
    const int length = file.length(LUMP_ENTITIES);
    // Stays null for an empty lump, so readers of the entity text have to allow for that.
    loadmodel->entities = nullptr;
    if (!length)
        return;
    // One byte more than the lump: a lump without its terminator still ends.
    loadmodel->entities = static_cast<char *>(Mod_AllocArray(length, 1, 1));
    std::memcpy(loadmodel->entities, file.lump(LUMP_ENTITIES), static_cast<size_t>(length));
}

// ---- Queries

bsp_leaf *Mod_PointInLeaf(const float *point, model *mod) {
    if (!mod || !mod->nodes)
        Host_Error("Mod_PointInLeaf: bad model");
    const bsp_tree_part *part = mod->nodes;
    // Ends because children lead to nodes or leafs and Mod_LinkNodeParents has refused any cycle.
    while (part->contents >= 0) {
        const auto *node = static_cast<const bsp_node *>(part);
        const bsp_plane *plane = node->plane;
        float d = point[0] * plane->normal[0] + point[1] * plane->normal[1] + point[2] * plane->normal[2] -
                  plane->distance;
        // A point exactly on the plane goes to child 1. With normal (0, 0, 1) and distance 64, a
        // height of 65 takes child 0 and a height of 64 takes child 1.
        part = node->children[d > 0 ? 0 : 1];
    }
    return static_cast<bsp_leaf *>(const_cast<bsp_tree_part *>(part));
}

// Undoes the run-length coding: a nonzero byte stands for itself, a zero byte is followed by the
// number of zero bytes it stands for. For a row of 5 bytes, 05 00 03 80 decodes to 05 00 00 00 80.
// The result lies in the shared buffer, so a caller that needs two rows at once must copy the
// first.
uint8_t *Mod_ExpandVisRow(const uint8_t *row, model *mod) {
    // Rounded up to whole bytes: 17 leafs need 3, and 65535 leafs need 8192, exactly the buffer's
    // size.
    int row_bytes = (mod->leaf_count + 7) / 8;
    if (row_bytes > MAX_VIS_ROW)
        row_bytes = MAX_VIS_ROW;
    if (row_bytes < 0)
        row_bytes = 0;
    // A null row, a model without visibility data or a pointer outside that data all decode as
    // fully visible.
    const bool inside = row && mod->visdata && row >= mod->visdata && row < mod->visdata + mod->visdata_size;
    if (!inside) {
        std::memset(mod_decoded, 0xFF, static_cast<size_t>(row_bytes));
        return mod_decoded;
    }
    // A row cut short by the end of the visibility data sees nothing beyond it.
    const int64_t available = mod->visdata + mod->visdata_size - row;
    int64_t in = 0;
    int out = 0;
    while (out < row_bytes) {
        if (in >= available) {
            std::memset(mod_decoded + out, 0, static_cast<size_t>(row_bytes - out));
            break;
        }
        if (row[in]) {
            mod_decoded[out++] = row[in++];
            continue;
        }
        // A zero byte at the very end of the data has no count behind it and clears the rest of
        // the row.
        int run = in + 1 < available ? row[in + 1] : row_bytes - out;
        in += 2;
        // The limit is the buffer, not the row: a long run may clear bytes past row_bytes, which
        // are not part of the result.
        if (run > MAX_VIS_ROW - out)
            run = MAX_VIS_ROW - out;
        std::memset(mod_decoded + out, 0, static_cast<size_t>(run));
        out += run;
    }
    return mod_decoded;
}

// Leaf 0 gets the constant all-visible row, which callers must not write to since later calls
// return it again. The leaf has to belong to mod, as its row is checked against that model's data.
uint8_t *Mod_GetLeafPVS(bsp_leaf *leaf, model *mod) {
    if (leaf == mod->leafs)
        return mod_novis;
    return Mod_ExpandVisRow(leaf->compressed_vis, mod);
}
