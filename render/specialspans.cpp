// Software renderer: the sky, sprite and particle spans
#include "render/specialspans.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/vecmath.h"
#include "engine/console.h"
#include "game/models/sprite.h"
#include "render/dspans.h"
#include "render/rmain.h"
#include "render/rpart.h"
#include "render/edgescan.h"
#include "render/rsky.h"

// Writes sky, sprite and particle pixels into d_view_buffer. Sky spans arrive as a finished list
// and are filled from either the skybox faces or two scrolling layers, without touching the
// z-buffer. A sprite arrives as a polygon in r_sprite_desc: D_DrawSpritePolygon finds its top and
// bottom, fills the gradients in sg, scans the left and then the right edge into span records, and
// draws those. Particles are squares of one colour and one depth. Sprites and particles test and
// write d_zbuffer, which holds 1/z times 32768, so a larger value is nearer.
sprite_draw_desc r_sprite_desc;
particle_axes d_particle_axes;

// A fixed-point value of a float that may be huge or not a number (a view from outside data).
static int64_t ToFixed(double value) {
    // Written as a negated range test so that not-a-number fails it too and gives 0.
    if (!(value > -1e15 && value < 1e15))
        return 0;
    return static_cast<int64_t>(value);
}

// ---- The classic sky

static float sky_back_offset, sky_front_offset;

// Reads the two sky offsets, which D_DrawSkySpans must have set for the frame before the first
// call. The results are 16.16 texel positions, not yet wrapped to the picture.
void D_SkyDirectionToTexel(float u, float v, int *back_s, int *back_t, int *front_s, int *front_t) {
    const projection_values &p = r_projection;
    const float wu = (u - p.x_centre) / p.x_scale;
    const float wv = (p.y_centre - v) / p.y_scale;
    float dir[3];
    for (int j = 0; j < 3; j++)
        dir[j] = r_axis_right[j] * wu + r_axis_forward[j] + r_axis_up[j] * wv;
    // Stretching the height flattens the sky dome. A level ray (1, 0, 0) lands 378 texels from the
    // offset, while one rising at 45 degrees, (1, 0, 1), becomes (1, 0, 3) and lands only about
    // 120 away.
    dir[2] *= 3;
    Vec3_Normalize(dir);
    auto fixed = [](float value) { return static_cast<int>(ToFixed(value * 65536.0f)); };
    *back_s = fixed(dir[0] * 378 + sky_back_offset);
    *back_t = fixed(dir[1] * 378 + sky_back_offset);
    *front_s = fixed(dir[0] * 378 + sky_front_offset);
    *front_t = fixed(dir[1] * 378 + sky_front_offset);
}

// The s and t axes of each face for a 256 picture, in the face order dn, lf, up, bk, rt, ft.
constexpr float skybox_axes[SKYBOX_FACES][2][3] = {
    {{0, -1, 0}, {-1, 0, 0}}, {{0, 1, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}},
    {{1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {0, 0, -1}}, {{-1, 0, 0}, {0, 0, -1}},
};

// The loaded skybox is seen through the sky surfaces: each pixel takes the texel of the box face
// (256 units from side to side around the eye) that its ray meets.
static void DrawSkyboxSpans(const espan *spans) {
    const projection_values &p = r_projection;
    for (const espan *span = spans; span; span = span->next) {
        uint8_t *dest = d_view_buffer + span->v * d_screen_width + span->u;
        // Rows grow downwards while the up axis points up, hence the centre minus the row.
        const float wv = (p.y_centre - static_cast<float>(span->v)) / p.y_scale;
        for (int i = 0; i < span->count; i++) {
            const float wu = (static_cast<float>(span->u + i) - p.x_centre) / p.x_scale;
            float dir[3];
            for (int j = 0; j < 3; j++)
                dir[j] = r_axis_right[j] * wu + r_axis_forward[j] + r_axis_up[j] * wv;
            const float ax = std::fabs(dir[0]), ay = std::fabs(dir[1]), az = std::fabs(dir[2]);
            int face;
            float reach;
            // The largest component decides which face the ray meets; on a tie z goes before x,
            // and x before y. The direction (3, -1, 2) gives face 4 with a reach of 3.
            if (az >= ax && az >= ay) {
                face = dir[2] < 0 ? 0 : 2;
                reach = az;
            } else if (ax >= ay) {
                face = dir[0] < 0 ? 1 : 4;
                reach = ax;
            } else {
                face = dir[1] > 0 ? 3 : 5;
                reach = ay;
            }
            const skybox_face &f = r_skybox_faces[face];
            // A zero or not-a-number reach cannot be divided by, and a face without a picture has
            // no texels, so both give colour 0.
            if (!(reach > 0) || f.width < 1 || f.height < 1) {
                dest[i] = 0;
                continue;
            }
            // Brings the ray to the face, 128 units from the eye. For (3, -1, 2) the face's s axis
            // gives 1 and its t axis -2, so with a 256 x 256 picture and scales of 1 the texel is
            // column 170, row 42.
            const float scale = 128 / reach;
            const float s = Vec3_Dot(dir, skybox_axes[face][0]) * scale * f.s_scale + static_cast<float>(f.width) / 2;
            const float t = Vec3_Dot(dir, skybox_axes[face][1]) * scale * f.t_scale + static_cast<float>(f.height) / 2;
            // A ray through the very rim of a face can give s equal to the width, one past the
            // last column.
            const int x = R_ClampToInt(s, 0, f.width - 1), y = R_ClampToInt(t, 0, f.height - 1);
            dest[i] = r_skybox_pixels[face][y * f.width + x];
        }
    }
}

// A skybox that was asked for but is not the one loaded does not count, and the classic sky is
// used meanwhile.
static bool SkyboxReady() {
    return r_skybox_name[0] && std::strcmp(r_skybox_name, r_skybox_loaded_name) == 0;
}

// Tests the same conditions as D_DrawSkySpans, which writes nothing when neither sky is there and
// so leaves old pixels in the spans.
int D_SkyIsDrawable() {
    return SkyboxReady() || (r_sky.front && r_sky.back);
}

void D_DrawSkySpans(const espan *spans) {
    if (SkyboxReady()) {
        DrawSkyboxSpans(spans);
        return;
    }
    const uint8_t *front = r_sky.front, *back = r_sky.back;
    if (!front || !back)
        return;
    // The front layer scrolls at twice the rate of the back one: at time 10 and speed 8 they are
    // 80 and 160 texels along.
    sky_back_offset = r_sky.time * r_sky.speed;
    sky_front_offset = sky_back_offset * 2;
    for (const espan *span = spans; span; span = span->next) {
        if (span->count <= 0)
            continue;
        uint8_t *dest = d_view_buffer + span->v * d_screen_width + span->u;
        int column = span->u;
        int s[2], t[2];  // back, front
        D_SkyDirectionToTexel(static_cast<float>(column), static_cast<float>(span->v), &s[0], &t[0], &s[1], &t[1]);
        int left = span->count;
        while (left > 0) {
            // The exact direction is worked out only at the ends of runs of up to 32 pixels, with
            // even steps between them. A span of 70 is drawn as 32, 32 and 6.
            const int length = left > 32 ? 32 : left;
            int step_s[2] = {0, 0}, step_t[2] = {0, 0};
            int end_s[2], end_t[2];
            // The end of a full run is the first pixel of the next one, 32 steps on, so the shift
            // by 5 divides by the number of steps.
            if (left > 32) {
                D_SkyDirectionToTexel(static_cast<float>(column + 32), static_cast<float>(span->v), &end_s[0], &end_t[0],
                                      &end_s[1], &end_t[1]);
                for (int k = 0; k < 2; k++) {
                    step_s[k] = static_cast<int>((static_cast<int64_t>(end_s[k]) - s[k]) >> 5);
                    step_t[k] = static_cast<int>((static_cast<int64_t>(end_t[k]) - t[k]) >> 5);
                }
            } else if (length > 1) {
                D_SkyDirectionToTexel(static_cast<float>(column + length - 1), static_cast<float>(span->v), &end_s[0],
                                      &end_t[0], &end_s[1], &end_t[1]);
                for (int k = 0; k < 2; k++) {
                    step_s[k] = static_cast<int>((static_cast<int64_t>(end_s[k]) - s[k]) / (length - 1));
                    step_t[k] = static_cast<int>((static_cast<int64_t>(end_t[k]) - t[k]) / (length - 1));
                }
            }
            for (int i = 0; i < length; i++) {
                // The masks repeat each layer every 128 texels, with rows 256 bytes apart. Texel 0
                // of the front layer is see-through and shows the back layer.
                const uint8_t f = front[((t[1] >> 16) & 127) * 256 + ((s[1] >> 16) & 127)];
                dest[i] = f ? f : back[((t[0] >> 16) & 127) * 256 + ((s[0] >> 16) & 127)];
                for (int k = 0; k < 2; k++) {
                    // Added as unsigned so that a position running past the int range wraps; the
                    // mask above needs only bits 16 to 22.
                    s[k] = static_cast<int>(static_cast<uint32_t>(s[k]) + static_cast<uint32_t>(step_s[k]));
                    t[k] = static_cast<int>(static_cast<uint32_t>(t[k]) + static_cast<uint32_t>(step_t[k]));
                }
            }
            // Takes up the exact values again, so that the fraction lost in the shifted steps does
            // not add up along the span.
            if (left > 32)
                for (int k = 0; k < 2; k++) {
                    s[k] = end_s[k];
                    t[k] = end_t[k];
                }
            dest += length;
            column += length;
            left -= length;
        }
    }
}

// ---- Sprites

struct sprite_span {
    // ScanSpriteLeftEdge fills u and v, and ScanSpriteRightEdge then turns its column into count.
    int u, v, count;
};
constexpr int SPRITE_SPAN_RECORDS = 1082;
constexpr int SPRITE_SPAN_END = -128;

// State of the sprite being drawn. Each origin and step pair gives a value that is linear on the
// screen, origin + u * step_u + v * step_v, for s/z, t/z and 1/z. The adjusts and extents are
// 16.16 texel positions.
static struct {
    float sz_origin, sz_step_u, sz_step_v;
    float tz_origin, tz_step_u, tz_step_v;
    float zi_origin, zi_step_u, zi_step_v;
    int s_adjust, t_adjust, s_extent, t_extent;
    const uint8_t *pixels;
    int cache_width;
    int top, bottom;  // vertex indexes
} sg;

static void SetupSpriteGradients() {
    const sprite_draw_desc &d = r_sprite_desc;
    const projection_values &p = r_projection;
    float n[3], s[3], t[3];
    R_ToViewSpace(d.forward, n);
    R_ToViewSpace(d.right, s);
    R_ToViewSpace(d.up, t);
    // Texel rows grow downwards, against the sprite's up axis.
    Vec3_Negate(t);
    sg.sz_step_u = s[0] * p.x_scale_inverse;
    sg.tz_step_u = t[0] * p.x_scale_inverse;
    sg.sz_step_v = -s[1] * p.y_scale_inverse;
    sg.tz_step_v = -t[1] * p.y_scale_inverse;
    // The steps count from the view centre, so taking the centre off here lets the drawer use
    // plain screen columns and rows.
    sg.sz_origin = s[2] - p.x_centre * sg.sz_step_u - p.y_centre * sg.sz_step_v;
    sg.tz_origin = t[2] - p.x_centre * sg.tz_step_u - p.y_centre * sg.tz_step_v;
    const float distinv = -1.0f / Vec3_Dot(r_model_origin, d.forward);
    sg.zi_step_u = n[0] * p.x_scale_inverse * distinv;
    sg.zi_step_v = -n[1] * p.y_scale_inverse * distinv;
    sg.zi_origin = n[2] * distinv - p.x_centre * sg.zi_step_u - p.y_centre * sg.zi_step_v;
    float o[3];
    R_ToViewSpace(r_model_origin, o);
    // Half the picture size puts its middle at the sprite's origin. A width of 64 gives 32 << 16,
    // and an extent of (64 << 16) - 1, whose whole part is 63, the last column.
    const int w = d.frame->width, h = d.frame->height;
    sg.s_adjust = ((w >> 1) << 16) + R_ClampToInt(Vec3_Dot(o, s) * 65536.0 + 0.5, -(1 << 30), 1 << 30);
    sg.t_adjust = ((h >> 1) << 16) + R_ClampToInt(Vec3_Dot(o, t) * 65536.0 + 0.5, -(1 << 30), 1 << 30);
    sg.s_extent = (w << 16) - 1;
    sg.t_extent = (h << 16) - 1;
}

// The texel position of a perspective value; not-a-number and overflow land inside [low, extent].
static int SpriteTexel(float divz, float zi, int adjust, int low, int extent) {
    // Dividing s/z by 1/z gives back s. With zi = 0.01 and divz = 0.05 that is 5 texels, or about
    // 327680 in 16.16, before the adjust is added.
    const double value = 65536.0 / zi * divz + adjust;
    return R_ClampToInt(value, low, extent);
}

// Writes u and v of the records; the count of records written.
static int ScanSpriteLeftEdge(sprite_span *spans) {
    const sprite_draw_desc &d = r_sprite_desc;
    const int n = d.vertex_count;
    // This side is walked towards lower indexes, so vertex 0 is replaced by its closing copy at n
    // to keep i - 1 valid. With four vertices, top 0 and bottom 2, the edges are 4-3 and 3-2.
    int i = sg.top == 0 ? n : sg.top;
    const int stop = sg.bottom == 0 ? n : sg.bottom;
    int written = 0;
    float vtop = std::ceil(d.vertices[i].v);
    // The guard ends the walk after one trip round, even if the stop vertex is not met.
    for (int guard = 0; guard <= n; guard++) {
        const sprite_vertex &a = d.vertices[i], &b = d.vertices[i - 1];
        const float vbottom = std::ceil(b.v);
        // A row belongs to the edge when it lies at or below the upper end and above the lower
        // one. Ends at 10.2 and 12.7 give rows 11 and 12; an edge that reaches no whole row is
        // skipped.
        if (vbottom > vtop) {
            const float slope = (b.u - a.u) / (b.v - a.v);
            const int step = R_ClampToInt(slope * 65536.0, -(1 << 30), 1 << 30);
            // Adding 0xFFFF makes the later shift round up: 20.25 becomes column 21, while exactly
            // 20 stays 20. The sum is 64-bit so that repeated steps cannot overflow it.
            int64_t x = R_ClampToInt(((vtop - a.v) * slope + a.u) * 65536.0, -(1 << 30), 1 << 30) + 0xFFFF;
            for (float row = vtop; row < vbottom && written < SPRITE_SPAN_RECORDS - 1; row++, written++) {
                spans[written].v = static_cast<int>(row);
                spans[written].u = static_cast<int>(x >> 16);
                x += step;
            }
        }
        vtop = vbottom;
        i--;
        if (i == 0)
            i = n;
        if (i == stop)
            break;
    }
    return written;
}

// Walks the other side, towards higher indexes, and must run after the left scan, whose u it
// subtracts. Unlike that scan it clamps the vertices to the view first.
static int ScanSpriteRightEdge(sprite_span *spans) {
    const sprite_draw_desc &d = r_sprite_desc;
    const view_setup &view = r_view_setup;
    const int n = d.vertex_count;
    auto clamp_u = [&](float u) { return std::clamp(u, view.x_half, view.right_half); };
    auto clamp_v = [&](float v) { return std::clamp(v, view.y_half, view.bottom_half); };
    int i = sg.top;
    int written = 0;
    float vtop = std::ceil(clamp_v(d.vertices[i].v));
    for (int guard = 0; guard <= n; guard++) {
        const float ua = clamp_u(d.vertices[i].u), va = clamp_v(d.vertices[i].v);
        const float ub = clamp_u(d.vertices[i + 1].u), vb = clamp_v(d.vertices[i + 1].v);
        const float vbottom = std::ceil(vb);
        if (vbottom > vtop) {
            const float slope = (ub - ua) / (vb - va);
            const int step = R_ClampToInt(slope * 65536.0, -(1 << 30), 1 << 30);
            int64_t x = R_ClampToInt(((vtop - va) * slope + ua) * 65536.0, -(1 << 30), 1 << 30) + 0xFFFF;
            for (float row = vtop; row < vbottom && written < SPRITE_SPAN_RECORDS - 1; row++, written++) {
                // The right column is rounded up like the left one and is not itself drawn, so
                // sprites that share an edge do not draw a column twice.
                spans[written].count = static_cast<int>(x >> 16) - spans[written].u;
                x += step;
            }
        }
        vtop = vbottom;
        i++;
        if (i == n)
            i = 0;
        if (i == sg.bottom)
            break;
    }
    // Both scans stop one short of the array size, which leaves room for this mark.
    spans[written].count = SPRITE_SPAN_END;
    return written;
}

static void DrawSpriteSpans(const sprite_span *spans, int records) {
    const view_setup &view = r_view_setup;
    const int64_t izi_step = ToFixed(static_cast<double>(sg.zi_step_u) * 32768 * 65536);
    for (int r = 0; r < records && spans[r].count != SPRITE_SPAN_END; r++) {
        sprite_span span = spans[r];
        // Rounding on the unclamped left side must not reach outside the view.
        if (span.v < view.view_rect.y || span.v >= view.view_bottom || span.v >= d_zbuffer_rows)
            continue;
        // A span starting at -3 with a count of 10 in a view starting at 0 becomes 7 pixels from
        // column 0.
        if (span.u < view.view_rect.x) {
            span.count -= view.view_rect.x - span.u;
            span.u = view.view_rect.x;
        }
        span.count = std::min(span.count, std::min(view.view_right, d_zwidth) - span.u);
        if (span.count <= 0)
            continue;
        // Evaluated after the cut above, so that texels and depth belong to the first pixel really
        // drawn.
        const float du = static_cast<float>(span.u), dv = static_cast<float>(span.v);
        float zi = dv * sg.zi_step_v + sg.zi_origin + du * sg.zi_step_u;
        float sdivz = dv * sg.sz_step_v + sg.sz_origin + du * sg.sz_step_u;
        float tdivz = dv * sg.tz_step_v + sg.tz_origin + du * sg.tz_step_u;
        int s = SpriteTexel(sdivz, zi, sg.s_adjust, 0, sg.s_extent);
        int t = SpriteTexel(tdivz, zi, sg.t_adjust, 0, sg.t_extent);
        int64_t izi = ToFixed(static_cast<double>(zi) * 32768 * 65536);
        uint8_t *dest = d_view_buffer + span.v * d_screen_width + span.u;
        int16_t *z = d_zbuffer + span.v * d_zwidth + span.u;
        int left = span.count;
        while (left > 0) {
            // The perspective division is done once per run of up to eight pixels, and texels are
            // stepped evenly in between. As with the sky, the last run advances only to its own
            // last pixel.
            const int length = left > 8 ? 8 : left;
            const int advance = left > 8 ? 8 : length - 1;
            zi += sg.zi_step_u * static_cast<float>(advance);
            sdivz += sg.sz_step_u * static_cast<float>(advance);
            tdivz += sg.tz_step_u * static_cast<float>(advance);
            // The lower limit of 8 is in 16.16 units. The shifted step below is rounded down and
            // can lose up to 7 units over eight steps, so an end of at least 8 keeps the texels
            // between from going negative.
            const int end_s = SpriteTexel(sdivz, zi, sg.s_adjust, std::min(8, sg.s_extent), sg.s_extent);
            const int end_t = SpriteTexel(tdivz, zi, sg.t_adjust, std::min(8, sg.t_extent), sg.t_extent);
            int s_step = 0, t_step = 0;
            if (left > 8) {
                s_step = (end_s - s) >> 3;
                t_step = (end_t - t) >> 3;
            } else if (length > 1) {
                s_step = (end_s - s) / (length - 1);
                t_step = (end_t - t) / (length - 1);
            }
            for (int k = 0; k < length; k++) {
                const uint8_t texel = sg.pixels[(t >> 16) * sg.cache_width + (s >> 16)];
                const int depth = static_cast<int>(std::clamp<int64_t>(izi >> 16, -32768, 32767));
                // Texel 255 is see-through and leaves both colour and depth alone. An equal depth
                // passes, so a later sprite covers an earlier one at the same distance.
                if (texel != 255 && depth >= z[k]) {
                    z[k] = static_cast<int16_t>(depth);
                    dest[k] = texel;
                }
                s += s_step;
                t += t_step;
                izi += izi_step;
            }
            s = end_s;
            t = end_t;
            dest += length;
            z += length;
            left -= length;
        }
    }
}

void D_DrawSpritePolygon() {
    sprite_draw_desc &d = r_sprite_desc;
    const int n = d.vertex_count;
    // The upper limit keeps vertices[n] inside the array for the closing copy made below.
    if (n < 1 || n > SPRITE_MAX_VERTICES || !d.frame || d.frame->width < 1 || d.frame->height < 1)
        return;
    float smallest = 999999.875f, largest = -999999.875f;
    sg.top = sg.bottom = 0;
    for (int i = 0; i < n; i++) {
        if (d.vertices[i].v < smallest) {
            smallest = d.vertices[i].v;
            sg.top = i;
        }
        if (d.vertices[i].v > largest) {
            largest = d.vertices[i].v;
            sg.bottom = i;
        }
    }
    const float ymin = std::ceil(smallest), ymax = std::ceil(largest);
    // A polygon between two whole rows has nothing to draw: 10.2 and 10.8 both round up to 11.
    if (!(ymin < ymax))
        return;
    // The sprite is dropped whole when it starts above row 0.
    if (ymin < 0) {
        Con_WriteLine("Sprite draw with bad minimum (ymin) < 0");
        return;
    }
    sg.cache_width = d.frame->width;
    sg.pixels = Mod_SpritePixels(const_cast<sprite_frame *>(d.frame));
    // Both scans read this closing copy, so it must be made before them.
    d.vertices[n] = d.vertices[0];
    SetupSpriteGradients();
    sprite_span spans[SPRITE_SPAN_RECORDS];
    const int left = ScanSpriteLeftEdge(spans);
    const int right = ScanSpriteRightEdge(spans);
    // Only records that got both a left column and a count may be drawn.
    DrawSpriteSpans(spans, std::min(left, right));
}

// ---- Particles

void D_DrawParticleSquare(const particle_slot *particle) {
    const particle_axes &a = d_particle_axes;
    const view_setup &view = r_view_setup;
    float local[3];
    Vec3_Subtract(particle->origin, r_view_origin, local);
    const float z = Vec3_Dot(local, a.forward);
    // Drops particles behind or close to the eye, and not-a-number. It also bounds the depth: at z
    // = 8 it is 32768 / 8 = 4096, well inside the z-buffer's 16 bits.
    if (!(z >= 8))
        return;
    const float zi = 1.0f / z;
    const double vd = static_cast<double>(r_projection.y_centre) - Vec3_Dot(local, a.up) * zi + 0.5;
    const double ud = static_cast<double>(Vec3_Dot(local, a.right) * zi) + r_projection.x_centre + 0.5;
    // Leaves room for the largest square, so a particle near the right or bottom edge is left out
    // whole, not cut.
    const int right_edge = view.view_right - d_particle_max, bottom_edge = view.view_bottom - d_particle_max;
    // The edges are compared with the truncated column and row; far-off values never reach the cast.
    if (!(vd > -1e9 && vd < 1e9 && ud > -1e9 && ud < 1e9))
        return;
    const int u = static_cast<int>(ud), v = static_cast<int>(vd);
    if (v > bottom_edge || u > right_edge || v < view.view_rect.y || u < view.view_rect.x)
        return;
    const int izi = static_cast<int>(zi * 32768);
    // The square shrinks with distance. At z = 64 the depth is 512, which with a shift of 6 gives
    // 8 pixels, before the minimum and maximum are applied.
    const int p = izi >> d_particle_shift;
    const int size = p < d_particle_min ? d_particle_min : std::min(p, d_particle_max);
    const uint8_t colour = static_cast<uint8_t>(static_cast<int>(particle->colour));
    const int rows = std::min(size, d_zbuffer_rows - v);
    const int columns = std::min(size, d_zwidth - u);
    // The whole square has one depth but is tested pixel by pixel, so nearer things can hide part
    // of it.
    for (int y = 0; y < rows; y++) {
        int16_t *zrow = d_zbuffer + (v + y) * d_zwidth + u;
        uint8_t *prow = d_view_buffer + (v + y) * d_screen_width + u;
        for (int x = 0; x < columns; x++)
            if (zrow[x] <= izi) {
                zrow[x] = static_cast<int16_t>(izi);
                prow[x] = colour;
            }
    }
}
