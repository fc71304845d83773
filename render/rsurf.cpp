// Software renderer: lit surface images, light maps and stains
#include "render/rsurf.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <vector>

#include "core/vecmath.h"
#include "engine/host.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/render.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/rsettings.h"
#include "render/surfcache.h"
#include "render/video.h"

// Builds the lit picture of a surface for the surface cache and keeps the stains that darken it.
// The caller fills r_surface_build; R_RenderSurfaceToCache then has R_ComputeLightBlock sum light
// maps, dynamic lights and stains into r_light_block, and shades the texture block by block
// through the colour map. R_ResetStainMaps must run once r_scene.world is set, as it gives
// surfaces their places in the stain pages. R_AddStain and R_AgeStains change the bytes there and
// mark cached pictures for rebuilding, which is when the change becomes visible.
cvar r_stains = Cvar_Make(R_Init, "r_stains", "0", CVAR_ARCHIVE, "Stain maps.", R_OnStainsChange);
cvar r_stains_fadeamount = Cvar_Make(R_Init, "r_stains_fadeamount", "1", 0, "Stain fading step.");
cvar r_stains_fadetime = Cvar_Make(R_Init, "r_stains_fadetime", "1", 0, "Stain fading period.");
cvar *const r_surf_cvars[] = {&r_stains, &r_stains_fadeamount, &r_stains_fadetime, nullptr};

surface_build_state r_surface_build;
unsigned r_light_block[R_LIGHT_BLOCK_SAMPLES];
// Points into stain_storage and is null until the first reset. There is one byte per light sample;
// 255 means no stain and lower values are darker.
uint8_t *r_stain_map;

static std::vector<uint8_t> stain_storage;
static std::vector<int> stain_columns;  // per page and column, the height used
// Per page and block width up to STAIN_FLOOR_WIDTHS, the lowest place a block of that width could
// take: pages that cannot hold a block are passed over without a search.
constexpr int STAIN_FLOOR_WIDTHS = 32;
static std::vector<int> stain_floors;
// Pages given a block since their floors were counted: the floors are counted again only when a
// search of such a page fails, as a page is filled one block after the other.
static std::vector<uint8_t> stain_floors_stale;
// Per block size with a kept width, the first page that may still hold it: columns only grow, so
// a page that once refused a size refuses it for good.
static std::vector<int> stain_first_page;

// Null for sizes without a kept entry; their search starts at page 0.
static int *FirstStainPage(int w, int h) {
    return w <= STAIN_FLOOR_WIDTHS && h <= R_STAIN_PAGE_SIZE
               ? &stain_first_page[static_cast<size_t>(w) * (R_STAIN_PAGE_SIZE + 1) + h]
               : nullptr;
}
static const model *stained_world;      // the world the stain places belong to
// Seconds gathered towards the next fading step.
static float fade_timer;

// Light values past this are all full bright; the cap keeps the sums and products in range.
constexpr unsigned kLightCap = 0x00FFFFFF;

static bool HasSamples(const bsp_surface *surface) {
    return surface->samples && !(surface->texinfo->flags & TEXINFO_SPECIAL);
}

// Places belong to the world they were given out for, so after a map change they count for nothing
// until the reset. StainAt relies on this test.
static bool HasStainPlace(const bsp_surface *surface) {
    return r_stain_map && stained_world == r_scene.world && surface->stain_page >= 0 &&
           surface->stain_page < R_STAIN_PAGES;
}

static uint8_t *StainAt(const bsp_surface *surface, int a, int b) {
    return r_stain_map + surface->stain_page * R_STAIN_PAGE_SIZE * R_STAIN_PAGE_SIZE +
           (surface->stain_y + b) * R_STAIN_PAGE_SIZE + surface->stain_x + a;
}

// Adds to the sums that R_ComputeLightBlock has begun, 256 to one unit of light, before they are
// turned into colour-map rows.
void R_AddDlightsToBlock() {
    const bsp_surface *surface = r_surface_build.surface;
    const render_dlight *lights = r_scene.dlights;
    if (!lights)
        return;
    const int smax = surface->light_width, tmax = surface->light_height;
    const bsp_texinfo *tex = surface->texinfo;
    for (int i = 0; i < R_DYNAMIC_LIGHTS; i++) {
        // 32 lights to a word: light 37 is bit 5 of word 1.
        if (!(surface->dlight_bits[i >> 5] & (1u << (i & 31))))
            continue;
        const render_dlight &light = lights[i];
        float origin[3];
        R_LightOriginForCurrentEntity(&light, origin);
        const float dist = Vec3_Dot(origin, surface->plane->normal) - surface->plane->distance;
        // What is left of the radius at the surface: radius 200 at a distance of 80 leaves 120.
        // Written as a negated test, the check below also drops a NaN.
        const float rad = light.radius - std::fabs(dist);
        if (!(rad >= light.min_light))
            continue;
        const float threshold = rad - light.min_light;
        float impact[3];
        // The light's foot point on the plane, from which s and t are counted in texels relative
        // to the surface's first light sample.
        for (int k = 0; k < 3; k++)
            impact[k] = origin[k] - surface->plane->normal[k] * dist;
        const float s = Vec3_Dot(impact, tex->vecs[0]) + tex->vecs[0][3] - surface->texture_mins[0];
        const float t = Vec3_Dot(impact, tex->vecs[1]) + tex->vecs[1][3] - surface->texture_mins[1];
        for (int b = 0; b < tmax; b++) {
            // Light samples lie 16 texels apart. The value is limited before it becomes an int, as
            // a far light could exceed the range.
            const int td = std::abs(R_ClampToInt(t - 16.0f * b, -1000000, 1000000));
            for (int a = 0; a < smax; a++) {
                const int sd = std::abs(R_ClampToInt(s - 16.0f * a, -1000000, 1000000));
                // Estimates the length without a square root: the longer side plus half the
                // shorter. Sides 30 and 40 give 55, where the true length is 50.
                const int distance = sd > td ? sd + td / 2 : td + sd / 2;
                if (distance < threshold) {
                    unsigned &value = r_light_block[b * smax + a];
                    // With 120 left of the radius and a distance of 55 this adds 65 * 256 = 16640.
                    const double add = (static_cast<double>(rad) - distance) * 256;
                    value = static_cast<unsigned>(std::min(static_cast<double>(value) + add, double{kLightCap}));
                }
            }
        }
    }
}

// Light is summed first and then inverted, so in the result a larger value is darker and its high
// byte is the colour-map row.
void R_ComputeLightBlock() {
    const bsp_surface *surface = r_surface_build.surface;
    const int size = surface->light_width * surface->light_height;
    // Light values index colour-map rows: keep them inside the rows the loaded map has.
    const int rows = std::clamp(vid_frame.colormap ? vid_frame.colormap_size / 256 : 64, 1, 64);
    // For 64 rows this is 16383, whose high byte is 63, the last row.
    const unsigned darkest = static_cast<unsigned>(rows << 8) - 1;
    if (r_fullbright.value != 0 || !r_scene.world || !r_scene.world->lightdata) {
        // Zero selects row 0 everywhere; dynamic lights and stains are passed over as well.
        std::fill_n(r_light_block, size, 0u);
        return;
    }
    // The limit keeps the product, at most 65535 * 256, below kLightCap.
    std::fill_n(r_light_block, size, static_cast<unsigned>(std::min(r_view_setup.ambient_light, 65535)) * 256);
    if (HasSamples(surface)) {
        const uint8_t *samples = surface->samples;
        // The light maps follow each other in samples, size bytes each; style 255 ends the list
        // early.
        for (int map = 0; map < 4 && surface->styles[map] != 255; map++, samples += size) {
            const unsigned scale = static_cast<unsigned>(std::max(r_surface_build.light_values[map], 0));
            for (int i = 0; i < size; i++)
                r_light_block[i] = std::min(r_light_block[i] + samples[i] * scale, kLightCap);
        }
    }
    // The light bits are used only when they were set in this frame.
    if (surface->dlight_frame == r_frame_serial)
        R_AddDlightsToBlock();
    const bool stained = surface->stained && HasStainPlace(surface);
    for (int i = 0; i < size; i++) {
        // A stain times a capped light passes 32 bits, and very bright light makes the difference
        // negative.
        long long v = r_light_block[i];
        if (stained) {
            const int stain = *StainAt(surface, i % surface->light_width, i / surface->light_width);
            // Scales the light by stain / 255 and inverts it in one step. For light 32768, stain
            // 255 gives 8128, the same as the unstained formula (row 31), and stain 128 gives
            // 12192 (row 47).
            v = (16679168LL - stain * v) >> 10;
        } else {
            v = (65280 - v) >> 2;
        }
        r_light_block[i] = static_cast<unsigned>(std::clamp<long long>(v, 64, darkest));
    }
}

// One column of blocks of 2^Shift texels: light interpolated down the block's left and right
// edges and across each row.
template <int Shift>
static void ShadeBlockColumn(const unsigned *light, int light_width, uint8_t *target, int row_width,
                             const uint8_t *source, const uint8_t *texture_start, int tw, int th, int vertical_blocks,
                             const uint8_t *colormap) {
    constexpr int n = 1 << Shift;
    const uint8_t *texture_end = texture_start + tw * th;
    for (int v = 0; v < vertical_blocks; v++) {
        // Reads samples u and u + 1 of this row and, after the step, of the next. The light grid
        // therefore needs one more column and row than there are blocks.
        int left = static_cast<int>(light[0]), right = static_cast<int>(light[1]);
        light += light_width;
        // From 8128 down to 4032 over 16 rows is -256 a row.
        const int left_step = (static_cast<int>(light[0]) - left) >> Shift;
        const int right_step = (static_cast<int>(light[1]) - right) >> Shift;
        for (int row = 0; row < n; row++) {
            const int step = (left - right) >> Shift;
            // Each row is filled from right to left, starting at the right edge's light.
            int value = right;
            for (int b = n - 1; b >= 0; b--) {
                // The high byte is the row and the texel the column: 8128 is 0x1FC0, which reads
                // row 31 from offset 0x1F00.
                target[b] = colormap[(value & 0xFF00) + source[b]];
                value += step;
            }
            source += tw;
            right += right_step;
            left += left_step;
            target += row_width;
        }
        // Repeats the texture downwards. It is tested once a block, so the texture's height must
        // be whole blocks.
        if (source >= texture_end)
            source -= tw * th;
    }
}

using block_drawer = void (*)(const unsigned *, int, uint8_t *, int, const uint8_t *, const uint8_t *, int, int, int,
                              const uint8_t *);
// Indexed by mip: blocks are 16 texels wide at mip 0 and 2 at mip 3, so the number of light
// samples stays the same.
constexpr block_drawer r_block_drawers[4] = {ShadeBlockColumn<4>, ShadeBlockColumn<3>, ShadeBlockColumn<2>,
                                             ShadeBlockColumn<1>};

// Stands in for a missing colour map: each of the 64 rows leaves colours unchanged, so the surface
// is drawn unshaded.
static const uint8_t *IdentityRows() {
    static uint8_t rows[64 * 256];
    static bool made;
    if (!made) {
        for (int i = 0; i < 64 * 256; i++)
            rows[i] = static_cast<uint8_t>(i & 255);
        made = true;
    }
    return rows;
}

// The % operator keeps the sign, so -16 in a texture 64 wide would give -16; this gives 48.
static int FloorMod(int value, int divisor) {
    const int r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// b.width, b.height and b.row_width are in texels of the chosen mip, and b.pixels must have room
// for all the blocks.
void R_RenderSurfaceToCache() {
    const surface_build_state &b = r_surface_build;
    R_ComputeLightBlock();
    const int mip = b.mip;
    const int tw = static_cast<int>(b.texture->width >> mip), th = static_cast<int>(b.texture->height >> mip);
    const uint8_t *texture = reinterpret_cast<const uint8_t *>(b.texture) + b.texture->offsets[mip];
    const int shift = 4 - mip, block = 16 >> mip;
    const int horizontal = b.width >> shift, vertical = b.height >> shift;
    const uint8_t *colormap = vid_frame.colormap ? vid_frame.colormap : IdentityRows();
    // Whole blocks, so that a block never runs past the texture's right or bottom edge.
    int s = FloorMod(b.surface->texture_mins[0] >> mip, tw) & ~(block - 1);
    const int t0 = FloorMod(b.surface->texture_mins[1] >> mip, th) & ~(block - 1);
    const uint8_t *row_start = texture + t0 * tw;
    for (int u = 0; u < horizontal; u++) {
        // One column of blocks, lit by light columns u and u + 1. Neighbouring columns share a
        // sample, so the light meets at the seam.
        r_block_drawers[mip](r_light_block + u, b.surface->light_width, b.pixels + u * block, b.row_width,
                             row_start + s, texture, tw, th, vertical, colormap);
        s += block;
        // The texture repeats sideways, one whole block at a time.
        if (s >= tw)
            s = 0;
    }
}

// ---- Stains

static int *StainFloors(int page) {
    // Widths count from 1, so entry 0 of each page is not used.
    return &stain_floors[static_cast<size_t>(page) * (STAIN_FLOOR_WIDTHS + 1)];
}

// The search below takes, over the places it tries, the lowest of the highest columns a block
// covers; this keeps that value for each width, widening the covered run one column at a time.
static void RecountStainFloors(int page) {
    const int *used = &stain_columns[static_cast<size_t>(page) * R_STAIN_PAGE_SIZE];
    int covered[R_STAIN_PAGE_SIZE];
    std::copy(used, used + R_STAIN_PAGE_SIZE, covered);
    int *floors = StainFloors(page);
    for (int w = 1; w <= STAIN_FLOOR_WIDTHS; w++) {
        // covered[i] becomes the highest of columns i to i + w - 1: heights 3, 5, 2 give 5 and 5
        // for width 2.
        if (w > 1)
            for (int i = 0; i + w <= R_STAIN_PAGE_SIZE; i++)
                covered[i] = std::max(covered[i], used[i + w - 1]);
        int lowest = R_STAIN_PAGE_SIZE;
        // The same range of starts as in R_AllocStainBlock, so the floor is exactly what its
        // search would find.
        for (int i = 0; i < R_STAIN_PAGE_SIZE - w; i++)
            lowest = std::min(lowest, covered[i]);
        floors[w] = lowest;
    }
}

// Keeps one used height per column and sets the block on the lowest place it finds. Returns the
// page and writes the position; when no page has room it ends in Host_Error.
int R_AllocStainBlock(int w, int h, int *x, int *y) {
    if (w <= 0 || h <= 0)
        Host_Error("AllocBlock: bad size");
    int *first = FirstStainPage(w, h);
    for (int page = first ? *first : 0; page < R_STAIN_PAGES; page++) {
        const bool stale = stain_floors_stale[static_cast<size_t>(page)] != 0;
        if (!stale && w <= STAIN_FLOOR_WIDTHS && StainFloors(page)[w] + h > R_STAIN_PAGE_SIZE)
            continue;
        int *used = &stain_columns[static_cast<size_t>(page) * R_STAIN_PAGE_SIZE];
        // Starting at the page size means that a full page finds no place and fails the height
        // test below.
        int best = R_STAIN_PAGE_SIZE, best_x = 0;
        for (int i = 0; i < R_STAIN_PAGE_SIZE - w;) {
            int highest = 0, j = 0;
            for (; j < w; j++) {
                // A column this high cannot beat the best place so far. As equal heights stop too,
                // the leftmost of equal places wins.
                if (used[i + j] >= best)
                    break;
                highest = std::max(highest, used[i + j]);
            }
            // With i = 10 and j = 3, column 13 is too high, so the search goes on at 14.
            if (j < w) {
                i += j + 1;  // every window up to this column holds it too
                continue;
            }
            best_x = i++;
            best = highest;
        }
        if (best + h > R_STAIN_PAGE_SIZE) {
            if (stale) {
                RecountStainFloors(page);
                stain_floors_stale[static_cast<size_t>(page)] = 0;
            }
            continue;
        }
        *x = best_x;
        *y = best;
        // All covered columns rise to the block's top, so gaps under it are lost until the next
        // reset.
        for (int i = 0; i < w; i++)
            used[best_x + i] = best + h;
        stain_floors_stale[static_cast<size_t>(page)] = 1;
        if (first)
            *first = page;
        return page;
    }
    Host_Error("AllocBlock: full");
}

// Forgets all earlier stains and places, then gives each surface that can be stained a block the
// size of its light map.
void R_ResetStainMaps() {
    stain_storage.assign(static_cast<size_t>(R_STAIN_PAGES) * R_STAIN_PAGE_SIZE * R_STAIN_PAGE_SIZE, 255);
    stain_columns.assign(static_cast<size_t>(R_STAIN_PAGES) * R_STAIN_PAGE_SIZE, 0);
    stain_floors.assign(static_cast<size_t>(R_STAIN_PAGES) * (STAIN_FLOOR_WIDTHS + 1), 0);
    stain_floors_stale.assign(R_STAIN_PAGES, 0);
    stain_first_page.assign(static_cast<size_t>(STAIN_FLOOR_WIDTHS + 1) * (R_STAIN_PAGE_SIZE + 1), 0);
    r_stain_map = stain_storage.data();
    model *world = r_scene.world;
    stained_world = world;
    if (!world || !world->surfaces)
        return;
    for (int i = 0; i < world->surface_count; i++) {
        bsp_surface *surface = &world->surfaces[i];
        // Set before the test below, so that a surface skipped there does not keep an old place.
        surface->stain_page = -1;
        surface->stained = 0;
        // Sky, liquids and surfaces the cache cannot hold take no stains.
        if (surface->flags & (SURFACE_SKY | SURFACE_TURBULENT) || !surface->texinfo ||
            surface->texinfo->flags & TEXINFO_SPECIAL || D_SurfaceTooLargeToCache(surface))
            continue;
        surface->stain_page = R_AllocStainBlock(surface->light_width, surface->light_height, &surface->stain_x,
                                                &surface->stain_y);
    }
}

static void MarkForRebuild(bsp_surface *surface) {
    for (surfcache_block *block : surface->cache)
        if (block)
            block->dynamic_light = -1;
}

// Measures distance as R_AddDlightsToBlock does, so a stain spreads over the light samples in the
// same shape.
static void StainSurface(bsp_surface *surface, const float *point, float radius, float factor) {
    const float dist = Vec3_Dot(point, surface->plane->normal) - surface->plane->distance;
    const float rad = radius - std::fabs(dist);
    if (!(rad >= 0) || !HasStainPlace(surface))
        return;
    const bsp_texinfo *tex = surface->texinfo;
    float impact[3];
    for (int k = 0; k < 3; k++)
        impact[k] = point[k] - surface->plane->normal[k] * dist;
    const float s = Vec3_Dot(impact, tex->vecs[0]) + tex->vecs[0][3] - surface->texture_mins[0];
    const float t = Vec3_Dot(impact, tex->vecs[1]) + tex->vecs[1][3] - surface->texture_mins[1];
    // The setting limits how dark a stain gets: 0.75 gives 63, and 1 allows 0.
    const int darkest = std::clamp(static_cast<int>(255 - r_stains.value * 255), 0, 255);
    for (int b = 0; b < surface->light_height; b++) {
        const int td = std::abs(R_ClampToInt(t - 16.0f * b, -1000000, 1000000));
        for (int a = 0; a < surface->light_width; a++) {
            const int sd = std::abs(R_ClampToInt(s - 16.0f * a, -1000000, 1000000));
            const int distance = sd > td ? sd + td / 2 : td + sd / 2;
            if (distance >= rad)
                continue;
            uint8_t *stain = StainAt(surface, a, b);
            // Both the bracket and, for a positive strength, the factor are negative, so the value
            // falls. With rad 40, distance 10 and factor -1, 255 becomes 225.
            const float value = *stain - (distance - rad) * factor;
            *stain = static_cast<uint8_t>(std::clamp(R_ClampToInt(value, 0, 255), darkest, 255));
            surface->stained = 1;
        }
    }
    if (surface->stained)
        MarkForRebuild(surface);
}

// A part with contents of 0 or more is a node, which the cast relies on; leaves end the walk. The
// front side is handled by recursion and the back side by the loop.
static void StainNode(model *m, bsp_tree_part *part, const float *point, float radius, float factor) {
    while (part && part->contents >= 0) {
        auto *node = static_cast<bsp_node *>(part);
        const float dist = Vec3_Dot(point, node->plane->normal) - node->plane->distance;
        // The whole sphere lies in front of the plane, so this node's surfaces and the back side
        // are out of reach.
        if (dist > radius) {
            part = node->children[0];
            continue;
        }
        if (dist < -radius) {
            part = node->children[1];
            continue;
        }
        // Summed in 64 bits so that it cannot wrap; a range past the model's surfaces is passed
        // over.
        const uint64_t end = uint64_t{node->first_surface} + node->surface_count;
        if (end <= static_cast<uint64_t>(m->surface_count))
            for (uint32_t i = node->first_surface; i < end; i++)
                if (!(m->surfaces[i].flags & SURFACE_TILED))
                    StainSurface(&m->surfaces[i], point, radius, factor);
        StainNode(m, node->children[0], point, radius, factor);
        part = node->children[1];
    }
}

// Null when the head node is out of range, which StainNode takes as an empty tree.
static bsp_tree_part *HeadNode(model *m) {
    const int first = m->hulls[0].first_clipnode;
    return m->nodes && first >= 0 && first < m->node_count ? &m->nodes[first] : nullptr;
}

void R_AddStain(const float *point, float strength, float radius) {
    model *world = r_scene.world;
    if (!(r_stains.value > 0) || !world || !r_stain_map || stained_world != world)
        return;
    // Halves the strength and turns its sign, so a positive strength darkens and a negative one
    // lightens.
    const float factor = strength * -0.5f;
    StainNode(world, HeadNode(world), point, radius, factor);
    // Doors and lifts share the world's surfaces: their stains follow the origin, not the rotation.
    for (int i = 0; i < r_scene.entity_count && r_scene.entities; i++) {
        const render_entity &e = r_scene.entities[i];
        // Models with surfaces of their own were given no places by the reset.
        if (!e.brush || e.brush == world || e.brush->surfaces != world->surfaces)
            continue;
        float relative[3];
        Vec3_Subtract(point, e.origin, relative);
        StainNode(e.brush, HeadNode(e.brush), relative, radius, factor);
    }
}

// With clear set, every stain goes at once and the timer is not touched. Otherwise at most one
// fading step is made per call.
void R_AgeStains(int clear, float frame_seconds) {
    model *world = r_scene.world;
    int amount, limit;
    if (!clear) {
        if (r_stains.value == 0)
            return;
        fade_timer += std::isfinite(frame_seconds) ? frame_seconds : 0;
        if (!(fade_timer >= r_stains_fadetime.value))
            return;
        // Only one period is taken off, so time beyond it counts towards the next step.
        fade_timer -= std::max(r_stains_fadetime.value, 0.0f);
        // Limited as a float first, because converting a value outside the int range is undefined.
        amount = std::clamp(static_cast<int>(std::clamp(r_stains_fadeamount.value, -1e6f, 1e6f)), 0, 255);
        limit = 255 - amount;
    } else {
        // No byte is below a limit of 0, so each one takes the branch that sets it to 255.
        amount = 255;
        limit = 0;
    }
    if (!world || !world->surfaces || !r_stain_map || stained_world != world)
        return;
    for (int i = 0; i < world->surface_count; i++) {
        bsp_surface *surface = &world->surfaces[i];
        if (!surface->stained || !HasStainPlace(surface))
            continue;
        // Marked before the flag is worked out again, so the step that removes the last stain is
        // drawn too.
        MarkForRebuild(surface);
        surface->stained = 0;
        for (int b = 0; b < surface->light_height; b++)
            for (int a = 0; a < surface->light_width; a++) {
                uint8_t *stain = StainAt(surface, a, b);
                // The limit keeps the sum below 255: with amount 10, 244 becomes 254 and stays
                // stained, while 245 goes straight to 255.
                if (*stain < limit) {
                    *stain = static_cast<uint8_t>(*stain + amount);
                    surface->stained = 1;
                } else {
                    *stain = 255;
                }
            }
    }
}

// Existing stains were darkened under the old limit, so a new value starts from an unstained map.
void R_OnStainsChange(cvar *) {
    if (r_scene.world)
        R_AgeStains(1, 0);
}
