// Fuzz target: a map file from outside loaded as a brush model, then every array walked the way its users do
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "fuzz/fuzz_engine.h"
#include "fuzz/fuzz_map.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"

namespace {

// Loads the input as a map and then reads through the resulting models as drawing, visibility and
// collision would. Setup prepares memory once and records the low hunk mark, which goes to
// Fuzz_LoadMap with each input. If the load is refused the input ends there; otherwise WalkModel
// goes over every known model and calls WalkHull for its usable clip hulls. Most of the walk has
// no explicit checks: a bad index or pointer shows itself as a faulty read, and only an endless
// hull walk aborts.
int hunk_mark;

void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartMemory({"-heapsize", "262144", "-zone", "1024", "-dedicated"});
    Mod_InitVisibility();
    host_initialized = 1;  // Host_Error abandons the load instead of ending the program
    // Taken last, so everything setup placed on the low hunk lies below the mark.
    hunk_mark = Hunk_GetLowMark();
}

// Carries on from input to input; being unsigned, it may wrap harmlessly.
unsigned sum;

// Down a clip hull from a head to a contents code, the way point contents and traces walk it: a
// clip node outside the hull's range is their Host_Error, a walk longer than the hull a loop.
void WalkHull(const clip_hull &hull, int num, const float *point) {
    // Child numbers of 0 and up are clip nodes, and a negative one is a contents code that ends
    // the walk.
    for (int steps = 0; num >= 0; steps++) {
        if (num < hull.first_clipnode || num > hull.last_clipnode)
            return;
        // A walk without a loop visits each node at most once. With last_clipnode 9 there are at
        // most 10 nodes, so reaching step 11 proves a cycle.
        if (steps > hull.last_clipnode + 1)
            std::abort();
        const bsp_clipnode &node = hull.clipnodes[num];
        const bsp_plane &plane = hull.planes[node.plane_number];
        float d = point[0] * plane.normal[0] + point[1] * plane.normal[1] + point[2] * plane.normal[2] - plane.distance;
        // A point exactly on the plane has d equal to 0 and takes the front child, number 0.
        num = node.children[d < 0 ? 1 : 0];
    }
    sum += static_cast<unsigned>(-num);
}

void WalkModel(model *mod) {
    for (int i = 0; i < mod->texture_count; i++) {
        const bsp_texture *texture = mod->textures[i];
        if (!texture)
            continue;
        sum += static_cast<unsigned>(std::strlen(texture->name));
        const auto *bytes = reinterpret_cast<const uint8_t *>(texture);
        for (int level = 0; level < 4; level++) {
            // Each level halves both sides, so a 64 by 32 texture has 8 by 4 pixels at level 3.
            // Offsets count from the start of the texture record.
            size_t pixels = size_t{texture->width >> level} * (texture->height >> level);
            // Samples every 97th byte to keep large textures quick: 4096 pixels take 43 reads.
            for (size_t p = 0; p < pixels; p += 97)
                sum += bytes[texture->offsets[level] + p];
        }
        // An animation is a ring, so the walk stops on returning to its starting texture, or at
        // null when there is none.
        for (const bsp_texture *frame = texture->anim_next; frame && frame != texture; frame = frame->anim_next)
            sum++;
    }
    for (int i = 0; i < mod->surface_count; i++) {
        const bsp_surface &surface = mod->surfaces[i];
        sum += surface.plane->type + static_cast<unsigned>(surface.flags);
        if (surface.texinfo->texture)
            sum += surface.texinfo->texture->width;
        for (int e = 0; e < surface.edge_count; e++) {
            // The sign gives the direction of travel: 7 starts at v[0] of edge 7, while -7 starts
            // at v[1] of the same edge.
            int32_t edge = mod->surfedges[surface.first_edge + e];
            const bsp_edge &record = mod->edges[edge >= 0 ? edge : -edge];
            uint32_t bits;
            // Copies the raw bits, since converting a NaN or a huge float to an integer would be
            // undefined.
            std::memcpy(&bits, &mod->vertices[record.v[edge >= 0 ? 0 : 1]].position[0], sizeof(bits));
            sum += bits;
        }
        if (surface.samples && !(surface.texinfo->flags & TEXINFO_SPECIAL)) {
            int styles = 0;
            // Style 255 ends the list early, and each style before it has its own full set of
            // samples.
            while (styles < 4 && surface.styles[styles] != 255)
                styles++;
            // Reading the last byte is enough to test the extent: a 5 by 3 surface with two styles
            // has 30 samples, so samples[29] is read. A count of 0 must be skipped, or the index
            // would wrap.
            size_t count = size_t(surface.light_width) * surface.light_height * styles;
            if (count)
                sum += surface.samples[count - 1];
        }
    }
    for (int i = 0; i < mod->file_leaf_count; i++) {
        const bsp_leaf &leaf = mod->leafs[i];
        for (int m = 0; m < leaf.marksurface_count; m++)
            sum += static_cast<unsigned>(leaf.first_marksurface[m]->flags);
        const uint8_t *row = Mod_GetLeafPVS(const_cast<bsp_leaf *>(&leaf), mod);
        sum += row[0];
    }
    for (int i = 0; i < mod->node_count; i++) {
        const bsp_node &node = mod->nodes[i];
        for (uint32_t f = 0; f < node.surface_count; f++)
            sum += static_cast<unsigned>(mod->surfaces[node.first_surface + f].flags);
    }
    if (mod->entities)
        sum += static_cast<unsigned>(std::strlen(mod->entities));
    static const float points[][3] = {{0, 0, 0}, {100, 50, 20}, {-300, 800, 64}, {4000, -4000, 1}};
    for (const float *point : points) {
        // The leaf search starts from a node, so a model without nodes is left out.
        if (mod->node_count)
            sum += static_cast<unsigned>(Mod_PointInLeaf(point, mod)->contents);
        for (int h = 0; h < 4; h++)
            if (mod->hulls[h].available && mod->hulls[h].clipnodes)
                WalkHull(mod->hulls[h], mod->hulls[h].first_clipnode, point);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    if (!Fuzz_LoadMap(hunk_mark, data, size))
        return 0;
    for (int i = 0; i < mod_numknown; i++)
        WalkModel(&mod_known[i]);
    return static_cast<int>(sum & 0);
}
