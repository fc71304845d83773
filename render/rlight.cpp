// Software renderer: light styles, dynamic lights and the light at a point
#include "render/rlight.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/vecmath.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/rbsp.h"
#include "render/render.h"
#include "render/rmain.h"

// Works out the brightness of each light style, marks the surfaces that dynamic lights reach, and
// samples the light beneath a point. R_AnimateLightStyles turns style letters into r_style_values,
// which TraceLight then uses to scale the lightmap samples. R_PushDynamicLights moves each live
// light into a model's space and walks the model's node tree, leaving a bit per light on the
// surfaces within reach. Those bits count only while the surface's dlight_frame equals
// r_frame_serial.
cvar r_flatlightstyles =
    Cvar_Make(R_Init, "r_flatlightstyles", "0", 0, "Steady light styles: 1 at their average, 2 at their peak.");
cvar *const r_light_cvars[] = {&r_flatlightstyles, nullptr};

// Brightness per style in 1/256 steps: 256 leaves a lightmap sample unchanged.
int r_style_values[256];

void R_ResetLightStyleValues() {
    // 264 is what the letter 'm' gives: 12 * 22.
    std::fill(std::begin(r_style_values), std::end(r_style_values), 264);
}

// A server may send any byte: outside 'a'..'z' the value would push the colour-map row past its rows.
static int LetterValue(char letter) {
    // 'a' gives 0 and 'z' gives 25 * 22 = 550. Bytes from 128 up turn negative as signed char and
    // so count as 'a'.
    return (std::clamp(static_cast<int>(static_cast<signed char>(letter)), int{'a'}, int{'z'}) - 'a') * 22;
}

void R_AnimateLightStyles() {
    const render_light_style *styles = r_scene.light_styles;
    const double tenths = std::floor(r_scene.time * 10);
    // Far past what a frame counter reaches; reverse play gives a negative clock, kept as a floor modulo.
    const long long frame = std::isfinite(tenths) ? static_cast<long long>(std::clamp(tenths, -1e15, 1e15)) : 0;
    for (int i = 0; i < R_LIGHT_STYLES; i++) {
        const render_light_style *style = styles ? &styles[i] : nullptr;
        const int length = style ? std::clamp(style->length, 0, 64) : 0;
        // A style without a pattern, or a scene without styles, stays at normal brightness.
        if (!length) {
            r_style_values[i] = 256;
            continue;
        }
        if (r_flatlightstyles.value == 1) {
            r_style_values[i] = LetterValue(style->average);
        } else if (r_flatlightstyles.value == 2) {
            r_style_values[i] = LetterValue(style->peak);
        } else {
            // The remainder of a negative frame is negative, so the length is added before the
            // second modulo: frame -1 of a 10-letter style gives -1, then 9, the last letter.
            const long long at = ((frame % length) + length) % length;
            r_style_values[i] = LetterValue(style->map[at]);
        }
    }
}

static float PlaneDistance(const bsp_plane *plane, const float *point) {
    // Types 0 to 2 are planes along an axis, where one coordinate replaces the dot product.
    return plane->type < 3 ? point[plane->type] - plane->distance : Vec3_Dot(point, plane->normal) - plane->distance;
}

// Walks down from the node, following one child while the light's sphere lies wholly on one side
// of the plane, and both when it crosses. Only a crossed node can have surfaces in reach. Children
// with negative contents are leafs and end the walk.
void R_MarkDynamicLight(model *m, const render_dlight *light, int slot, bsp_node *node) {
    while (node) {
        const float dist = PlaneDistance(node->plane, light->transformed_origin);
        bsp_tree_part *next[2] = {node->children[0], node->children[1]};
        if (dist > light->radius) {
            node = next[0] && next[0]->contents >= 0 ? static_cast<bsp_node *>(next[0]) : nullptr;
            continue;
        }
        if (dist < -light->radius) {
            node = next[1] && next[1]->contents >= 0 ? static_cast<bsp_node *>(next[1]) : nullptr;
            continue;
        }
        // Summed in 64 bits so that a large first_surface cannot wrap round and pass the range
        // check.
        const uint64_t end = uint64_t{node->first_surface} + node->surface_count;
        if (end <= static_cast<uint64_t>(m->surface_count)) {
            for (uint32_t i = node->first_surface; i < end; i++) {
                bsp_surface *surface = &m->surfaces[i];
                if (surface->flags & SURFACE_TILED || !surface->texinfo)
                    continue;
                // The light's centre dropped onto the node's plane; it is then measured along the
                // two texture axes from the surface's start.
                float impact[3];
                for (int k = 0; k < 3; k++)
                    impact[k] = light->transformed_origin[k] - surface->plane->normal[k] * dist;
                int delta[2];
                for (int k = 0; k < 2; k++) {
                    const float *axis = surface->texinfo->vecs[k];
                    const float at = Vec3_Dot(impact, axis) + axis[3] - surface->texture_mins[k];
                    // The nearest point of the extents on both sides: one clamped only from above
                    // would take a light far before the surface's start as touching it.
                    const int nearest =
                        std::clamp(R_ClampToInt(at + 0.5, -1000000, 1000000), 0, static_cast<int>(surface->extents[k]));
                    // Zero while the point is within the extents. With an extent of 64, a point at
                    // 80 gives 16 and one at -20 gives -20.
                    delta[k] = R_ClampToInt(at - nearest, -1000000, 1000000);
                }
                const double reach = static_cast<double>(light->radius) * light->radius;
                // Pythagoras on squares: the offsets along the surface and the height above it
                // must come to less than the radius. Doubles keep offsets of up to a million from
                // overflowing.
                if (reach > static_cast<double>(delta[0]) * delta[0] + static_cast<double>(delta[1]) * delta[1] + double{dist} * dist) {
                    // The first light to reach a surface in a frame clears the old bits; later
                    // ones add to them.
                    if (surface->dlight_frame != r_frame_serial) {
                        std::fill(std::begin(surface->dlight_bits), std::end(surface->dlight_bits), 0u);
                        surface->dlight_frame = r_frame_serial;
                    }
                    // Slot 37 sets bit 5 of word 1.
                    surface->dlight_bits[slot >> 5] |= 1u << (slot & 31);
                }
            }
        }
        if (next[0] && next[0]->contents >= 0)
            R_MarkDynamicLight(m, light, slot, static_cast<bsp_node *>(next[0]));
        node = next[1] && next[1]->contents >= 0 ? static_cast<bsp_node *>(next[1]) : nullptr;
    }
}

// A null origin means the point is already in the right space; a null rotation means the entity is
// only moved. Otherwise each row of the rotation gives one output coordinate.
static void ToEntitySpace(const float *point, const float *origin, const float (*rotation)[3], float out[3]) {
    if (!origin) {
        Vec3_Copy(point, out);
        return;
    }
    float relative[3];
    Vec3_Subtract(point, origin, relative);
    if (!rotation) {
        Vec3_Copy(relative, out);
        return;
    }
    for (int i = 0; i < 3; i++)
        out[i] = Vec3_Dot(rotation[i], relative);
}

void R_PushDynamicLights(model *m, const float *origin, const float (*rotation)[3]) {
    render_dlight *lights = r_scene.dlights;
    if (!lights || !m || !m->nodes)
        return;
    // The head node of the drawing hull, so that a brush entity's walk starts at its own part of
    // the node array.
    const int first = m->hulls[0].first_clipnode;
    if (first < 0 || first >= m->node_count)
        return;
    for (int i = 0; i < R_DYNAMIC_LIGHTS; i++) {
        render_dlight *light = &lights[i];
        // Written as a negation so that a radius that is not a number is skipped too.
        if (light->die_time < r_scene.client_time || !(light->radius > 0))
            continue;
        // Overwritten for each model pushed, so it holds the position for the last one only.
        ToEntitySpace(light->origin, origin, rotation, light->transformed_origin);
        R_MarkDynamicLight(m, light, i, &m->nodes[first]);
    }
}

// Gives the light's place in the space of currententity, which must be set beforehand. The world
// and entities without a brush model take the origin unchanged.
void R_LightOriginForCurrentEntity(const render_dlight *light, float out[3]) {
    const render_entity *e = currententity;
    if (!e || !e->brush || e->brush == r_scene.world) {
        Vec3_Copy(light->origin, out);
        return;
    }
    float rotation[3][3];
    R_EntityRotation(e, rotation);
    ToEntitySpace(light->origin, e->origin, rotation, out);
}

// The light under a point: the first lit surface a line down the tree meets.
static int TraceLight(const model *world, const bsp_tree_part *part, const float *start, const float *end) {
    // -1 means nothing was met, unlike 0, which is a surface without light and ends the search.
    if (!part || part->contents < 0)
        return -1;
    const auto *node = static_cast<const bsp_node *>(part);
    const float front = PlaneDistance(node->plane, start), back = PlaneDistance(node->plane, end);
    const int side = front < 0;
    // Both ends lie on one side, so the line cannot meet this node's surfaces.
    if ((back < 0) == side)
        return TraceLight(world, node->children[side], start, end);
    // The ends have different signs here, so the divisor is never zero: 10 in front and 30 behind
    // give 10 / 40, a quarter of the way.
    const float fraction = front / (front - back);
    float mid[3];
    for (int i = 0; i < 3; i++)
        mid[i] = start[i] + (end[i] - start[i]) * fraction;
    // The near half goes first, so that the surface closest to the start wins.
    const int hit = TraceLight(world, node->children[side], start, mid);
    if (hit >= 0)
        return hit;
    const uint64_t last = uint64_t{node->first_surface} + node->surface_count;
    if (last <= static_cast<uint64_t>(world->surface_count)) {
        for (uint32_t i = node->first_surface; i < last; i++) {
            const bsp_surface *surface = &world->surfaces[i];
            if (surface->flags & SURFACE_TILED || !surface->texinfo)
                continue;
            const float *vs = surface->texinfo->vecs[0], *vt = surface->texinfo->vecs[1];
            const int s = R_ClampToInt(Vec3_Dot(mid, vs) + vs[3], -1000000, 1000000);
            const int t = R_ClampToInt(Vec3_Dot(mid, vt) + vt[3], -1000000, 1000000);
            const int ds = s - surface->texture_mins[0], dt = t - surface->texture_mins[1];
            if (ds < 0 || dt < 0 || ds > surface->extents[0] || dt > surface->extents[1])
                continue;
            if (!surface->samples || surface->styles[0] == 255 || surface->texinfo->flags & TEXINFO_SPECIAL)
                return 0;
            const int size = surface->light_width * surface->light_height;
            // Lightmap samples lie 16 texture units apart: ds of 40 falls in column 2.
            const uint8_t *sample = surface->samples + (dt >> 4) * surface->light_width + (ds >> 4);
            long long light = 0;
            // The maps of a surface follow one another, one per style, so each step skips a whole
            // map. Style 255 ends the list.
            for (int map = 0; map < 4 && surface->styles[map] != 255; map++, sample += size)
                light += static_cast<long long>(*sample) * r_style_values[surface->styles[map]];
            // Takes out the 256 scale: a sample of 200 at style value 264 gives 52800 >> 8 = 206.
            return static_cast<int>(std::min(light >> 8, 1LL << 20));
        }
    }
    return TraceLight(world, node->children[!side], mid, end);
}

int R_SampleLightAt(const float *point) {
    const model *world = r_scene.world;
    // A world without light data counts as fully lit.
    if (!world || !world->lightdata)
        return 255;
    if (!world->nodes)
        return r_view_setup.ambient_light;
    // The search goes straight down, 8192 units at most.
    const float end[3] = {point[0], point[1], point[2] - 8192};
    // Meeting nothing gives -1, which becomes 0 here; the ambient light is then the lower bound.
    const int light = std::max(TraceLight(world, world->nodes, point, end), 0);
    return std::max(light, r_view_setup.ambient_light);
}
