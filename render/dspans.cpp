// Software renderer: the rasteriser driver and the surface spans
#include "render/dspans.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/vecmath.h"
#include "engine/cmd.h"
#include "engine/mathlib.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/rbsp.h"
#include "render/redge.h"
#include "render/rmain.h"
#include "render/edgescan.h"
#include "render/specialspans.h"
#include "render/rsettings.h"
#include "render/surfcache.h"
#include "render/video.h"

cvar d_mipcap = Cvar_Make(D_Init, "d_mipcap", "0", 0, "Level of detail for rendering textures on the map.");
cvar d_mipscale = Cvar_Make(D_Init, "d_mipscale", "1", 0, "Level of detail for rendering textures on the map.");
cvar d_subdiv16 = Cvar_Make(D_Init, "d_subdiv16", "1", 0, "(TODO: Unknown)");
cvar r_limitspeed =
    Cvar_Make(D_Init, "r_limitspeed", "0", CVAR_ARCHIVE, "Slows down rendering to simulate the speed of an older PC");
cvar *const d_cvars[] = {&d_mipcap, &d_mipscale, &d_subdiv16, &r_limitspeed, nullptr};

uint8_t *d_view_buffer;
int d_screen_width;
int16_t *d_zbuffer;
int d_zwidth;
int d_zbuffer_rows;
int d_surfaces_built;
int64_t d_span_pixels;
int d_mip_cap;
float d_mip_thresholds[3];
int d_particle_min, d_particle_max, d_particle_shift;

static std::vector<int16_t> zbuffer_storage;
static float scale_for_mip;

// The gradients of the surface being drawn.
static struct {
    float zi_step_u, zi_step_v, zi_origin;
    float sz_step_u, sz_step_v, sz_origin;
    float tz_step_u, tz_step_v, tz_origin;
    int s_adjust, t_adjust, s_extent, t_extent;
    const uint8_t *pixels;
    int cache_width;
    int mip;
} g;

void D_Init() {
    Cmd_RegisterModule(D_Init);
}

void D_PrepareView() {
    if (r_underwater_view) {
        d_view_buffer = r_underwater_buffer;
        d_screen_width = 320;
    } else {
        d_view_buffer = vid_frame.buffer;
        d_screen_width = vid_frame.row_bytes;
    }
    const float scale = std::isnan(d_mipscale.value) ? 1.0f : d_mipscale.value;
    d_mip_thresholds[0] = scale;
    d_mip_thresholds[1] = 0.4f * scale;
    d_mip_thresholds[2] = 0.2f * scale;
    d_span_pixels = 0;
    D_StartCacheFrame();  // wraps are counted per frame
    d_mip_cap = std::clamp(SaturateToInt32(d_mipcap.value), 0, 3);
}

void D_RebuildViewTables() {
    const pixel_rect &r = r_view_setup.view_rect;
    scale_for_mip = std::max(r_projection.x_scale, r_projection.y_scale);
    d_zwidth = vid_frame.width;
    d_zbuffer_rows = std::max(vid_frame.height, 0);
    zbuffer_storage.assign(static_cast<size_t>(std::max(vid_frame.width, 0)) * std::max(vid_frame.height, 0), 0);
    d_zbuffer = zbuffer_storage.data();
    const int vw = r.width;
    if (vw <= 1024) {
        d_particle_min = vw >= 320 ? vw / 320 : 1;
        d_particle_max = static_cast<int>(vw / 80.0 + 0.5);
        d_particle_shift = 8 - static_cast<int>(vw / 320.0 + 0.5);
    } else {
        d_particle_min = vw / 480;
        d_particle_max = static_cast<int>(vw / 120.0 + 0.5);
        d_particle_shift = 8 - static_cast<int>(vw / 480.0 + 0.5);
    }
    d_particle_max = std::max(d_particle_max, 1);
}

int D_PickMipLevel(float scale) {
    int level = 3;
    if (scale >= d_mip_thresholds[0])
        level = 0;
    else if (scale >= d_mip_thresholds[1])
        level = 1;
    else if (scale >= d_mip_thresholds[2])
        level = 2;
    return std::max(level, d_mip_cap);
}

uint8_t D_FlatColour(const bsp_surface *surface) {
    const model *world = r_scene.world;
    const auto index = world && surface >= world->surfaces && surface < world->surfaces + world->surface_count
                           ? static_cast<unsigned>(surface - world->surfaces)
                           : static_cast<unsigned>(reinterpret_cast<uintptr_t>(surface) >> 4);
    // 1..254 without the background's colour, so that a gap in the world shows.
    unsigned colour = index % 253 + 1;
    if (colour >= (static_cast<unsigned>(SaturateToInt32(r_clearcolor.value)) & 255))
        colour++;
    return static_cast<uint8_t>(colour);
}

void D_FillSurfaceSpans(const surface_record *surface, uint8_t colour) {
    for (const espan *span = surface->spans; span; span = span->next)
        std::fill_n(d_view_buffer + span->v * d_screen_width + span->u, span->count, colour);
}

// Depths of one span, clamped to the 32 bits they are taken from.
static void WriteClampedDepths(int16_t *out, double value, double step, int count) {
    for (int i = 0; i < count; i++, value += step)
        out[i] = static_cast<int16_t>(R_ClampToInt(value, INT32_MIN, INT32_MAX) >> 16);
}

// Whether every depth of a span lies in 0..INT32_MAX with room to spare: the values run straight
// from the first to the last, and the rounding of the sums is far below the margin. Negative
// depths (truncated towards zero, not down) and those near the ends of the 32 bits take the
// exact clamped path.
static bool DepthsFitFixedPoint(double first, double step, int count) {
    constexpr double kMargin = 1 << 24;
    const double last = first + step * count;
    return count > 0 && std::min(first, last) >= 0 && std::max(first, last) <= INT32_MAX - kMargin;
}

// Depths in fixed point with 24 bits below the unit.
constexpr double kDepthOne = 1 << 24;

// The depths of a surface's spans, written as the spans are walked. Where a span fits the fixed
// point the depths come from sums in it: these stay within a few units of 2^-24 of the double
// ones, which land on the same 16-bit depths save where a value all but touches a multiple of
// 65536. The top bits of each sum are the depth. Elsewhere the span's clamped depths are written
// whole at its start.
struct depth_writer {
    double step;
    // Worked out only where a span can use it: a step past the fixed point's range is never one.
    uint64_t add;
    bool add_known;
    int16_t *out;
    bool fixed;
#if defined(__SSE2__) && defined(__x86_64__)
    // Eight depths a round from four pairs of sums: the high halves of the sums (below 2^23)
    // taken together and shifted down by 8 are the depths, without the compiler's word shuffles.
    __m128i sums[4], round;
#else
    uint64_t value;
#endif
};

static depth_writer DepthsOfSurface() {
    depth_writer w{};
    w.step = static_cast<double>(g.zi_step_u) * 32768.0 * 65536.0;
    return w;
}

// Inlined: out of line, the sums went through memory to the walk that steps them.
[[gnu::always_inline]] static inline void BeginSpanDepths(depth_writer &w, const espan *span) {
    const double zi =
        (static_cast<double>(span->v) * g.zi_step_v + g.zi_origin + span->u * g.zi_step_u) * 32768.0 * 65536.0;
    w.out = d_zbuffer + span->v * d_zwidth + span->u;
    w.fixed = DepthsFitFixedPoint(zi, w.step, span->count);
    if (!w.fixed) {
        WriteClampedDepths(w.out, zi, w.step, span->count);
        return;
    }
    if (!w.add_known) {
        w.add = static_cast<uint64_t>(static_cast<int64_t>(w.step * kDepthOne));
        w.add_known = true;
    }
    const uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(zi * kDepthOne));
#if defined(__SSE2__) && defined(__x86_64__)
    const uint64_t add = w.add;
    const auto pair = [&](int lane) { return _mm_set_epi64x(value + add * (lane + 1), value + add * lane); };
    w.sums[0] = pair(0);
    w.sums[1] = pair(2);
    w.sums[2] = pair(4);
    w.sums[3] = pair(6);
    w.round = _mm_set1_epi64x(static_cast<int64_t>(add * 8));
#else
    w.value = value;
#endif
}

// The next eight depths of a span that fits the fixed point.
static inline void WriteEightDepths(depth_writer &w) {
    if (!w.fixed)
        return;
#if defined(__SSE2__) && defined(__x86_64__)
    const auto highs = [](__m128i low, __m128i high) {
        const __m128 both = _mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), _MM_SHUFFLE(3, 1, 3, 1));
        return _mm_srai_epi32(_mm_castps_si128(both), 8);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w.out), _mm_packs_epi32(highs(w.sums[0], w.sums[1]), highs(w.sums[2], w.sums[3])));
    for (__m128i &sum : w.sums)
        sum = _mm_add_epi64(sum, w.round);
#else
    for (int i = 0; i < 8; i++, w.value += w.add)
        w.out[i] = static_cast<int16_t>(w.value >> 40);
#endif
    w.out += 8;
}

// The span's last `count` (below 8) depths.
static inline void FinishSpanDepths(depth_writer &w, int count) {
    if (!w.fixed)
        return;
#if defined(__SSE2__) && defined(__x86_64__)
    uint64_t value = static_cast<uint64_t>(_mm_cvtsi128_si64(w.sums[0]));
#else
    uint64_t value = w.value;
#endif
    for (int i = 0; i < count; i++, value += w.add)
        w.out[i] = static_cast<int16_t>(value >> 40);
}

void D_WriteSpanDepths(const espan *spans) {
    depth_writer w = DepthsOfSurface();
    for (const espan *span = spans; span; span = span->next) {
        BeginSpanDepths(w, span);
        int left = span->count;
        for (; left >= 8; left -= 8)
            WriteEightDepths(w);
        FinishSpanDepths(w, left);
    }
}

static void SetGradient(float step_u, float step_v, float origin) {
    g.zi_step_u = step_u;
    g.zi_step_v = step_v;
    g.zi_origin = origin;
}

void D_SetupTextureGradients(const bsp_surface *surface) {
    const float m = 1.0f / static_cast<float>(1 << g.mip);
    float s_axis[3], t_axis[3];
    R_ToViewSpace(surface->texinfo->vecs[0], s_axis);
    R_ToViewSpace(surface->texinfo->vecs[1], t_axis);
    const projection_values &p = r_projection;
    g.sz_step_u = s_axis[0] * p.x_scale_inverse * m;
    g.tz_step_u = t_axis[0] * p.x_scale_inverse * m;
    g.sz_step_v = -s_axis[1] * p.y_scale_inverse * m;
    g.tz_step_v = -t_axis[1] * p.y_scale_inverse * m;
    g.sz_origin = s_axis[2] * m - p.x_centre * g.sz_step_u - p.y_centre * g.sz_step_v;
    g.tz_origin = t_axis[2] * m - p.x_centre * g.tz_step_u - p.y_centre * g.tz_step_v;
    float origin[3];
    R_ToViewSpace(r_model_origin, origin);
    Vec3_Scale(origin, m, origin);
    constexpr int kLimit = INT32_MAX / 4;  // room for the sums below
    const auto fixed = [](double value) { return R_ClampToInt(value, -kLimit, kLimit); };
    g.s_adjust = fixed(Vec3_Dot(origin, s_axis) * 65536.0 + 0.5) - ((surface->texture_mins[0] * 65536) >> g.mip) +
                 fixed(surface->texinfo->vecs[0][3] * m * 65536.0);
    g.t_adjust = fixed(Vec3_Dot(origin, t_axis) * 65536.0 + 0.5) - ((surface->texture_mins[1] * 65536) >> g.mip) +
                 fixed(surface->texinfo->vecs[1][3] * m * 65536.0);
    g.s_extent = std::max(((surface->extents[0] * 65536) >> g.mip) - 1, 0);
    g.t_extent = std::max(((surface->extents[1] * 65536) >> g.mip) - 1, 0);
}

// A texel coordinate from s/z (or t/z) and z, inside low..extent (extent is never below low; a
// NaN gives low), without branches.
[[maybe_unused]] static inline int TexelAt(float over_z, float z, double adjust, double extent, double low) {
    const double value = adjust + static_cast<double>(over_z) * z;
    return static_cast<int>(std::min(extent, std::max(low, value)));
}

#if defined(__SSE2__) && defined(__x86_64__)
// s and t at once, lane for lane the sums and bounds of TexelAt: the maximum and minimum take the
// bound where the value is NaN, as TexelAt does.
struct texel_bounds {
    __m128d adjust, extent;
};
using texel_pair = __m128i;  // s in lane 0, t in lane 1

// s/z and t/z in lanes 0 and 1: one add steps both, and they convert to doubles as they stand.
using over_z_pair = __m128;

static inline over_z_pair OverZ(float s, float t) {
    return _mm_setr_ps(s, t, 0, 0);
}
static inline over_z_pair Sum(over_z_pair a, over_z_pair b) {
    return _mm_add_ps(a, b);
}
static inline over_z_pair Scaled(over_z_pair a, float b) {
    return _mm_mul_ps(a, _mm_set1_ps(b));
}

static inline texel_pair TexelsAt(over_z_pair st, float z, const texel_bounds &b, __m128d low) {
    const __m128d over_z = _mm_cvtps_pd(st);
    const __m128d value = _mm_add_pd(b.adjust, _mm_mul_pd(over_z, _mm_set1_pd(z)));
    return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(value, low), b.extent));
}

// One 64-bit sum walks s and t together, t * 2^32 + s: s stays in 0..INT32_MAX along a segment, so
// the low half is s and the high half t, one add a pixel in place of two.
using texel_walk = int64_t;

static inline texel_walk WalkFrom(texel_pair pair) {
    return _mm_cvtsi128_si64(pair);
}

// The lanes' steps as one sum: the low lane taken signed, so that a falling s borrows from t as
// the sum's own arithmetic expects.
static inline texel_walk WalkOfSteps(__m128i steps) {
    const int64_t lanes = _mm_cvtsi128_si64(steps);
    return (lanes & ~int64_t{0xFFFFFFFF}) + static_cast<int32_t>(lanes);
}

// The steps of a full segment, each end's difference divided by the power of two as C's division
// does it (towards zero).
template <int Segment>
static inline texel_pair SegmentSteps(texel_pair from, texel_pair to) {
    static_assert(Segment > 0 && (Segment & (Segment - 1)) == 0);
    constexpr int kShift = std::countr_zero(static_cast<unsigned>(Segment));
    const __m128i difference = _mm_sub_epi32(to, from);
    const __m128i bias = _mm_and_si128(_mm_srai_epi32(difference, 31), _mm_set1_epi32(Segment - 1));
    return _mm_srai_epi32(_mm_add_epi32(difference, bias), kShift);
}

// Eight pixels of a block `pixels` whose s and t whole parts and row width fit 16 bits signed
// (`weights` holds 1 and the width in each pair of 16-bit lanes). The s and t of four pixels step
// together in one register, and one multiply-add of their whole parts gives four texel offsets:
// the two shifts a pixel and the table of rows of the one-pixel walk go.
static inline void DrawEightTexels(uint8_t *out, const uint8_t *pixels, texel_pair from, texel_pair steps,
                                   __m128i weights) {
    const __m128i step_one = _mm_unpacklo_epi64(steps, steps), step_two = _mm_add_epi32(step_one, step_one);
    const __m128i step_four = _mm_add_epi32(step_two, step_two);
    // s and t of pixels 0 and 1, 2 and 3, 4 and 5, 6 and 7: lane for lane the one-pixel walk's sums.
    const __m128i first = _mm_add_epi32(_mm_unpacklo_epi64(from, from), _mm_slli_si128(steps, 8));
    const __m128i second = _mm_add_epi32(first, step_two);
    const auto offsets = [&](__m128i a, __m128i b) {
        return _mm_madd_epi16(_mm_packs_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16)), weights);
    };
    const __m128i low = offsets(first, second);
    const __m128i high = offsets(_mm_add_epi32(first, step_four), _mm_add_epi32(second, step_four));
    const auto two = [&](uint8_t *to, uint64_t pair) {
        to[0] = pixels[static_cast<uint32_t>(pair)];
        to[1] = pixels[pair >> 32];
    };
    two(out, static_cast<uint64_t>(_mm_cvtsi128_si64(low)));
    two(out + 2, static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(low, low))));
    two(out + 4, static_cast<uint64_t>(_mm_cvtsi128_si64(high)));
    two(out + 6, static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high))));
}

template <int Segment>
static inline texel_walk SegmentStep(texel_pair from, texel_pair to) {
    return WalkOfSteps(SegmentSteps<Segment>(from, to));
}

// The steps of a short segment of `divisor` (1..15) steps. One division of doubles for both in
// place of two integer ones: the quotient of integers below 2^32 by so small a divisor is never
// rounded across a whole number, so it truncates as the integer division does.
static inline texel_walk ShortStep(texel_pair from, texel_pair to, int divisor) {
    const __m128d difference = _mm_cvtepi32_pd(_mm_sub_epi32(to, from));
    return WalkOfSteps(_mm_cvttpd_epi32(_mm_div_pd(difference, _mm_set1_pd(divisor))));
}

static inline uint32_t WalkS(texel_walk walk) {
    return static_cast<uint32_t>(walk);
}
static inline uint32_t WalkT(texel_walk walk) {
    return static_cast<uint32_t>(static_cast<uint64_t>(walk) >> 32);
}
#else
struct over_z_pair {
    float s, t;
};
static inline over_z_pair OverZ(float s, float t) {
    return {s, t};
}
static inline over_z_pair Sum(over_z_pair a, over_z_pair b) {
    return {a.s + b.s, a.t + b.t};
}
static inline over_z_pair Scaled(over_z_pair a, float b) {
    return {a.s * b, a.t * b};
}

struct texel_pair {
    int s, t;
};
using texel_walk = texel_pair;

static inline texel_walk WalkFrom(texel_pair pair) {
    return pair;
}
template <int Segment>
static inline texel_walk SegmentStep(texel_pair from, texel_pair to) {
    return {(to.s - from.s) / Segment, (to.t - from.t) / Segment};
}
static inline texel_walk ShortStep(texel_pair from, texel_pair to, int divisor) {
    return {(to.s - from.s) / divisor, (to.t - from.t) / divisor};
}
static inline texel_walk &operator+=(texel_walk &walk, texel_walk step) {
    walk.s += step.s;
    walk.t += step.t;
    return walk;
}
static inline uint32_t WalkS(texel_walk walk) {
    return static_cast<uint32_t>(walk.s);
}
static inline uint32_t WalkT(texel_walk walk) {
    return static_cast<uint32_t>(walk.t);
}
#endif

// Walks the spans in segments of `segment` pixels with one division per segment. The gradients
// are copied first: the frame's byte stores could alias the globals and force their reloads.
// Pixel gets s and t in 16.16, never negative. With Depths the spans' depths are written in the
// same walk, eight beside each eight pixels.
// Inlined into each caller, so that a caller built for other instructions builds the walk with them.
template <int Segment, bool Depths, typename Pixel>
[[gnu::always_inline]] static inline void WalkSpans(const espan *spans, Pixel pixel) {
    static_assert(!Depths || Segment % 8 == 0);
    depth_writer depths = DepthsOfSurface();
    const auto k = g;
    const over_z_pair step_u = OverZ(k.sz_step_u, k.tz_step_u), step_v = OverZ(k.sz_step_v, k.tz_step_v);
    const over_z_pair origin = OverZ(k.sz_origin, k.tz_origin), st_segment = Scaled(step_u, static_cast<float>(Segment));
    const float zi_segment = k.zi_step_u * static_cast<float>(Segment);
    const double s_adjust = k.s_adjust, t_adjust = k.t_adjust;
    const double s_extent = k.s_extent, t_extent = k.t_extent;
    const double s_low = std::min(Segment, k.s_extent), t_low = std::min(Segment, k.t_extent);
    // s and t of one point; the end of a full segment is held `Segment` texels from the start.
#if defined(__SSE2__) && defined(__x86_64__)
    const texel_bounds bounds = {_mm_setr_pd(s_adjust, t_adjust), _mm_setr_pd(s_extent, t_extent)};
    const __m128d zero = _mm_setzero_pd(), segment_low = _mm_setr_pd(s_low, t_low);
    const auto texels = [&](over_z_pair st, float z, bool segment_end) {
        return TexelsAt(st, z, bounds, segment_end ? segment_low : zero);
    };
#else
    const auto texels = [&](over_z_pair st, float z, bool segment_end) {
        return texel_pair{TexelAt(st.s, z, s_adjust, s_extent, segment_end ? s_low : 0),
                          TexelAt(st.t, z, t_adjust, t_extent, segment_end ? t_low : 0)};
    };
#endif
    uint8_t *const buffer = d_view_buffer;
    const int row_bytes = d_screen_width;
    // A span's first texels and the ends of its first two segments. Each segment's end is worked
    // out two segments ahead, and a span's start while the span before is drawn: the chain of a
    // division and its conversions is longer than one segment's pixels, and so runs beside them
    // instead of holding them up.
    struct span_start {
        over_z_pair st;
        float zi;
        texel_pair from, first_end, second_end;
    };
    const auto next_end = [&](over_z_pair &st, float &zi) {
        st = Sum(st, st_segment);
        zi += zi_segment;
        const float z = zi > 0 ? 65536.0f / zi : 65536.0f * 65536.0f;
        return texels(st, z, true);
    };
    const auto start = [&](const espan *span) {
        span_start b{};
        const float du = static_cast<float>(span->u), dv = static_cast<float>(span->v);
        b.st = Sum(Sum(origin, Scaled(step_v, dv)), Scaled(step_u, du));
        b.zi = k.zi_origin + dv * k.zi_step_v + du * k.zi_step_u;
        const float z = b.zi > 0 ? 65536.0f / b.zi : 65536.0f * 65536.0f;
        b.from = texels(b.st, z, false);
        if (span->count >= Segment)
            b.first_end = next_end(b.st, b.zi);
        if (span->count >= 2 * Segment)
            b.second_end = next_end(b.st, b.zi);
        return b;
    };
    span_start next = spans ? start(spans) : span_start{};
    for (const espan *span = spans; span; span = span->next) {
        if constexpr (Depths)
            BeginSpanDepths(depths, span);
        const span_start begun = next;
        if (span->next)
            next = start(span->next);
        uint8_t *out = buffer + span->v * row_bytes + span->u;
        over_z_pair st = begun.st;
        float zi = begun.zi;
        texel_pair from = begun.from, ahead_end = begun.first_end, further_end = begun.second_end;
        int left = span->count;
        for (; left >= Segment; left -= Segment) {
            const texel_pair to = ahead_end;
            ahead_end = further_end;
            if (left >= 3 * Segment)
                further_end = next_end(st, zi);
#if defined(__SSE2__) && defined(__x86_64__)
            if constexpr (requires { pixel.DrawEight(out, from, to); }) {
                static_assert(Segment == 8);
                pixel.DrawEight(out, from, SegmentSteps<Segment>(from, to));
            } else
#endif
            {
                const texel_walk step = SegmentStep<Segment>(from, to);
                texel_walk walk = WalkFrom(from);
                for (int i = 0; i < Segment; i++, walk += step)
                    pixel(out + i, WalkS(walk), WalkT(walk));
            }
            out += Segment;
            from = to;
            if constexpr (Depths)
                for (int i = 0; i < Segment; i += 8)
                    WriteEightDepths(depths);
        }
        if constexpr (Depths)
            FinishSpanDepths(depths, left);
        if (left <= 0)
            continue;
        // The last, shorter segment ends on its last pixel.
        const float ahead = static_cast<float>(left - 1);
        st = Sum(st, Scaled(step_u, ahead));
        zi += k.zi_step_u * ahead;
        const float z = zi > 0 ? 65536.0f / zi : 65536.0f * 65536.0f;
        texel_walk step{};
        if (left >= 2)
            step = ShortStep(from, texels(st, z, false), left - 1);
        texel_walk walk = WalkFrom(from);
        for (int i = 0; i < left; i++, walk += step)
            pixel(out + i, WalkS(walk), WalkT(walk));
    }
}

#if defined(__SSE2__) && defined(__x86_64__)
template <typename Pixel>
static void WalkTexturedSpans(const espan *spans, const Pixel &pixel) {
    WalkSpans<8, true>(spans, pixel);
}

// The same walk with AVX2's three-operand forms of the same operations, where the processor has
// them: they drop the register copies that the two-operand forms need, and give the same pixels.
// No FMA: a fused multiply-add rounds once where the walk rounds twice.
template <typename Pixel>
[[gnu::target("avx2,no-fma")]] static void WalkTexturedSpansAvx2(const espan *spans, const Pixel &pixel) {
    WalkSpans<8, true>(spans, pixel);
}
#endif

textured_walk d_textured_walk = textured_walk::fastest;

// The pixels and the depths of the spans.
void D_DrawTexturedSpans(const espan *spans) {
    const uint8_t *pixels = g.pixels;
    // s and t need no clamp here: each segment steps from one clamped end to the other, so the
    // texels stay within the extents.
    const ptrdiff_t width = g.cache_width;
    const auto one = [=](uint8_t *out, uint32_t s, uint32_t t) { *out = pixels[(t >> 16) * width + (s >> 16)]; };
#if defined(__SSE2__) && defined(__x86_64__)
    // The eight-pixel draw packs s, t and the width into 16 bits signed; the blocks the cache and
    // the unlit tiling make are far smaller, but a block past that takes the one-pixel walk.
    constexpr int kLane = INT16_MAX;
    if (d_textured_walk != textured_walk::one_pixel && width <= kLane && (g.s_extent >> 16) <= kLane &&
        (g.t_extent >> 16) <= kLane) {
        struct {
            decltype(one) pixel;
            const uint8_t *pixels;
            __m128i weights;
            void operator()(uint8_t *out, uint32_t s, uint32_t t) const { pixel(out, s, t); }
            void DrawEight(uint8_t *out, texel_pair from, texel_pair steps) const {
                DrawEightTexels(out, pixels, from, steps, weights);
            }
        } eight{one, pixels, _mm_set1_epi32(static_cast<int>(width << 16 | 1))};
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2 && d_textured_walk == textured_walk::fastest)
            WalkTexturedSpansAvx2(spans, eight);
        else
            WalkTexturedSpans(spans, eight);
        return;
    }
#endif
    WalkSpans<8, true>(spans, one);
}

void D_DrawTurbulentSpans(const espan *spans) {
    const int *turb = r_turbulence + (static_cast<int>(r_scene.time * 20) & 127);
    const uint8_t *pixels = g.pixels;
    uint8_t *const buffer = d_view_buffer;
    const bool translucent = r_liquid_pass;
    WalkSpans<16, false>(spans, [=](uint8_t *out, uint32_t s_walk, uint32_t t_walk) {
        const int s = static_cast<int>(s_walk & 0x7FFFFF), t = static_cast<int>(t_walk & 0x7FFFFF);
        const int sturb = ((s + turb[(t >> 16) & 127]) >> 16) & 63;
        const int tturb = ((t + turb[(s >> 16) & 127]) >> 16) & 63;
        const uint8_t texel = pixels[(tturb << 6) + sturb];
        if (!translucent) {
            *out = texel;
            return;
        }
        // Every other pixel where the liquid is nearer than what the first pass and the entities
        // drew: a dither in place of a blend.
        const ptrdiff_t offset = out - buffer;
        if (offset % 2 != 0)
            return;
        const int row = static_cast<int>(offset / d_screen_width);
        const int column = static_cast<int>(offset - static_cast<ptrdiff_t>(row) * d_screen_width);
        const double zi = (static_cast<double>(row) * g.zi_step_v + g.zi_origin + column * g.zi_step_u) * 32768.0 * 65536.0;
        if (d_zbuffer[row * d_zwidth + column] <= (R_ClampToInt(zi, INT32_MIN, INT32_MAX) >> 16))
            *out = texel;
    });
}

static surface_block UnlitImage(const bsp_surface *surface, int mip) {
    static std::vector<uint8_t> block;
    const bsp_texture *texture = surface->texinfo ? surface->texinfo->texture : nullptr;
    if (!texture)
        return {};
    texture = R_TextureAnimation(const_cast<bsp_texture *>(texture), 0);
    const int tw = static_cast<int>(texture->width >> mip), th = static_cast<int>(texture->height >> mip);
    // Rounded up: the texel coordinates run to the extent's last partial texel.
    const int width = (surface->extents[0] + (1 << mip) - 1) >> mip;
    const int height = (surface->extents[1] + (1 << mip) - 1) >> mip;
    if (tw <= 0 || th <= 0 || width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return {};
    const uint8_t *source = reinterpret_cast<const uint8_t *>(texture) + texture->offsets[mip];
    block.resize(static_cast<size_t>(width) * height);
    // The block starts at the surface's texture mins, where the texture wraps.
    const int s0 = surface->texture_mins[0] >> mip, t0 = surface->texture_mins[1] >> mip;
    for (int y = 0; y < height; y++) {
        const int ty = ((t0 + y) % th + th) % th;
        for (int x = 0; x < width; x++)
            block[static_cast<size_t>(y) * width + x] = source[ty * tw + ((s0 + x) % tw + tw) % tw];
    }
    d_surfaces_built++;
    return {block.data(), width, height};
}

surface_block D_SurfaceImage(bsp_surface *surface, int mip) {
    if (const surfcache_block *cached = D_GetSurfaceBlock(surface, mip))
        return {cached->pixels, cached->width, surface->extents[1] >> mip};
    return UnlitImage(surface, mip);
}

static int64_t SpanPixels(const espan *spans) {
    int64_t pixels = 0;
    for (const espan *span = spans; span; span = span->next)
        pixels += span->count;
    return pixels;
}

static void UseEntitySpace(const surface_record *s) {
    currententity = s->entity;
    float relative[3];
    Vec3_Subtract(r_view_origin, s->entity->origin, relative);
    Vec3_Copy(relative, r_model_origin);
    R_RotateBrushEntity();
}

// One surface's spans, flat or textured; a brush entity's are drawn in its space and the world's
// restored after.
static void DrawSpanSurface(surface_record *s, const render_entity *world_entity, const float *world_origin) {
    if (r_drawflat.value != 0) {
        // The translucent pass draws its liquids only; the background was drawn by the first.
        if (!s->spans || (r_liquid_pass && R_SurfaceLiquidAlpha(s->flags) >= 1))
            return;
        d_span_pixels += SpanPixels(s->spans);
        const uint8_t colour = s->flags & 0x40 ? static_cast<uint8_t>(SaturateToInt32(r_clearcolor.value) & 255)
                                               : D_FlatColour(s->data);
        D_FillSurfaceSpans(s, colour);
        SetGradient(s->inverse_z_step_u, s->inverse_z_step_v, s->inverse_z_origin);
        D_WriteSpanDepths(s->spans);
        return;
    }
    if (!s->spans)
        return;
    r_counters.polygons_drawn++;
    if (r_liquid_pass && R_SurfaceLiquidAlpha(s->flags) >= 1)
        return;
    d_span_pixels += SpanPixels(s->spans);
    SetGradient(s->inverse_z_step_u, s->inverse_z_step_v, s->inverse_z_origin);
    if (s->flags & 0x40) {
        SetGradient(0, 0, -0.9f);
        D_FillSurfaceSpans(s, static_cast<uint8_t>(SaturateToInt32(r_clearcolor.value) & 255));
        D_WriteSpanDepths(s->spans);
        return;
    }
    bsp_surface *surface = s->data;
    const bool entity = s->in_submodel && s->entity;
    if (entity)
        UseEntitySpace(s);
    const bsp_texture *texture = surface->texinfo ? surface->texinfo->texture : nullptr;
    if ((s->flags & SURFACE_TURBULENT) && texture && texture->width * texture->height >= 64 * 64) {
        g.pixels = reinterpret_cast<const uint8_t *>(texture) + texture->offsets[0];
        g.cache_width = 64;
        g.mip = 0;
        D_SetupTextureGradients(surface);
        D_DrawTurbulentSpans(s->spans);
        if (!r_liquid_pass)
            D_WriteSpanDepths(s->spans);
    } else if ((s->flags & SURFACE_SKY) && D_SkyIsDrawable()) {
        D_DrawSkySpans(s->spans);
        D_WriteSpanDepths(s->spans);
    } else {
        g.mip = D_PickMipLevel(s->nearest_inverse_z * scale_for_mip * (surface->texinfo ? surface->texinfo->mip_adjust : 1));
        const surface_block block = (s->flags & SURFACE_SKY) ? surface_block{} : D_SurfaceImage(surface, g.mip);
        if (block.pixels) {
            g.pixels = block.pixels;
            g.cache_width = block.width;
            D_SetupTextureGradients(surface);
            D_DrawTexturedSpans(s->spans);
        } else {
            D_FillSurfaceSpans(s, D_FlatColour(surface));
            D_WriteSpanDepths(s->spans);
        }
    }
    if (entity) {
        currententity = world_entity;
        Vec3_Copy(world_origin, r_model_origin);
        Vec3_Copy(r_base_axes.forward, r_axis_forward);
        Vec3_Copy(r_base_axes.right, r_axis_right);
        Vec3_Copy(r_base_axes.up, r_axis_up);
        R_PlaceClipPlanes();
    }
}

void D_DrawSpanSurfaces() {
    const render_entity *world_entity = currententity;
    float world_origin[3];
    Vec3_Copy(r_model_origin, world_origin);
    for (surface_record *s = r_surfaces + 1; s < r_surface_next; s++)
        DrawSpanSurface(s, world_entity, world_origin);
}

void D_DrawSpanSurfaces(std::span<surface_record *const> surfaces) {
    const render_entity *world_entity = currententity;
    float world_origin[3];
    Vec3_Copy(r_model_origin, world_origin);
    for (surface_record *s : surfaces)
        DrawSpanSurface(s, world_entity, world_origin);
}

void D_DistortUnderwaterView() {
    const pixel_rect &view = r_view_setup.view_rect;
    const pixel_rect &screen = screen_view_rect;
    const int w = view.width, h = view.height, W = screen.width, H = screen.height;
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0 || !vid_frame.buffer || screen.x < 0 || screen.y < 0 ||
        screen.x + W > vid_frame.width || screen.y + H > vid_frame.height)
        return;
    static std::vector<const uint8_t *> rows;
    static std::vector<int> columns;
    rows.resize(static_cast<size_t>(H) + 6);
    columns.resize(static_cast<size_t>(W) + 6);
    for (int v = 0; v < H + 6; v++) {
        const int row = std::min(static_cast<int>(v * (static_cast<float>(h) / H) * h / (h + 6)), h - 1);
        rows[static_cast<size_t>(v)] = d_view_buffer + (view.y + row) * d_screen_width;
    }
    for (int u = 0; u < W + 6; u++)
        columns[static_cast<size_t>(u)] = view.x + std::min(static_cast<int>(u * (static_cast<float>(w) / W) * w / (w + 6)), w - 1);
    const int *turb = r_turbulence_small + (static_cast<int>(r_scene.time * 20) & 127);
    for (int v = 0; v < H; v++) {
        uint8_t *out = vid_frame.buffer + (screen.y + v) * vid_frame.row_bytes + screen.x;
        for (int u = 0; u < W; u++)
            out[u] = rows[static_cast<size_t>(v + turb[u & 127])][columns[static_cast<size_t>(turb[v & 127] + u)]];
    }
}
