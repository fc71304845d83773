// Benchmarks of polygon models: triangles and model-span pixels per second at 640 x 480, near and far, beside the bare triangle fill
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/gridmap.h"
#include "core/vecmath.h"
#include "engine/cache.h"
#include "game/models/aliasmodel.h"
#include "render/dpolyset.h"
#include "render/dspans.h"
#include "render/ralias.h"
#include "render/rmain.h"
#include "render/video.h"

namespace {

// A model block made here and put in the cache: a ball of rings, one pose, one skin.
struct BallModel {
    static constexpr int kRings = 24, kSegments = 32, kSkin = 64;
    std::vector<uint8_t> block;
    model slot{};
    BallModel() {
        // The ball has kRings + 1 rows because both poles get one, but no extra column at the
        // seam, which the triangles close by wrapping. That makes 25 * 32 = 800 vertices and 24 *
        // 32 * 2 = 1536 triangles.
        const int vertex_count = (kRings + 1) * kSegments, triangle_count = kRings * kSegments * 2;
        const size_t header = sizeof(alias_header) + sizeof(alias_frame_desc);
        // Each offset starts where the part before it ends, and all count from the start of the
        // header. The block holds no pointers into itself, so it can be copied whole into the
        // cache further down.
        const size_t file_copy = header, texcoords = file_copy + sizeof(alias_file_header);
        const size_t triangles = texcoords + vertex_count * sizeof(alias_texcoord);
        const size_t skins = triangles + triangle_count * sizeof(alias_triangle);
        const size_t pixels = skins + sizeof(alias_skin_desc), pose = pixels + kSkin * kSkin;
        block.assign(pose + vertex_count * sizeof(alias_vertex), 0);
        auto *h = reinterpret_cast<alias_header *>(block.data());
        for (int i = 0; i < 3; i++) {
            // Maps a coordinate byte to the range -32 to 32: 0 gives -32 and 255 gives 255 * 64 /
            // 255 - 32 = 32.
            h->scale[i] = 64.0f / 255;
            h->scale_origin[i] = -32;
        }
        h->skin_count = 1;
        h->skin_width = h->skin_height = kSkin;
        h->vertex_count = vertex_count;
        h->triangle_count = triangle_count;
        h->frame_count = 1;
        h->pose_count = 1;
        h->model_offset = static_cast<int32_t>(file_copy);
        h->texcoord_offset = static_cast<int32_t>(texcoords);
        h->triangle_offset = static_cast<int32_t>(triangles);
        h->skin_desc_offset = static_cast<int32_t>(skins);
        alias_frame_desc &frame = Mod_AliasFrames(h)[0];
        frame.pose_count = 1;
        frame.interval = 0.1f;
        frame.box_max = {{255, 255, 255}, 0};
        frame.pose_offset = static_cast<int32_t>(pose);
        Mod_AliasAt<alias_skin_desc>(h, h->skin_desc_offset)->skin_offset = static_cast<int32_t>(pixels);
        uint8_t *skin = Mod_AliasAt<uint8_t>(h, static_cast<int32_t>(pixels));
        for (int i = 0; i < kSkin * kSkin; i++)
            skin[i] = static_cast<uint8_t>(16 + (i * 7) % 200);
        auto *tc = Mod_AliasAt<alias_texcoord>(h, h->texcoord_offset);
        auto *v = Mod_AliasAt<alias_vertex>(h, static_cast<int32_t>(pose));
        for (int r = 0; r <= kRings; r++)
            for (int s = 0; s < kSegments; s++) {
                const int i = r * kSegments + s;
                // At r = 0 and r = kRings the sine is zero or next to it, so all 32 vertices of a
                // pole row land on the same point.
                const double lat = M_PI * r / kRings, lon = 2 * M_PI * s / kSegments;
                const double x = std::sin(lat) * std::cos(lon), y = std::sin(lat) * std::sin(lon), z = std::cos(lat);
                // The cast drops the fraction, so the results run from 0 (0.5) to 254 (254.5) and
                // stay within a byte.
                v[i] = {{static_cast<uint8_t>(127.5 + 127 * x), static_cast<uint8_t>(127.5 + 127 * y),
                         static_cast<uint8_t>(127.5 + 127 * z)},
                        static_cast<uint8_t>(i % 162)};
                // The division comes before the shift, so these are whole texels in the upper 16
                // bits. Segment 31 gives 31 * 63 / 32 = 61 and ring 24 gives 63, both inside the
                // 64 texel skin.
                tc[i] = {0, (s * (kSkin - 1) / kSegments) << 16, (r * (kSkin - 1) / kRings) << 16};
            }
        auto *t = Mod_AliasAt<alias_triangle>(h, h->triangle_offset);
        int n = 0;
        for (int r = 0; r < kRings; r++)
            for (int s = 0; s < kSegments; s++) {
                // The modulo joins segment 31 back to segment 0. As r stops at kRings - 1, the
                // highest index is 23 * 32 + 31 + 32 = 799, the last vertex.
                const int a = r * kSegments + s, b = r * kSegments + (s + 1) % kSegments;
                const int c = a + kSegments, d = b + kSegments;
                // Both triangles share the edge a to d and run the same way round, so they face
                // the same side. In the first ring a and b coincide, in the last c and d do, so 64
                // of the 1536 triangles have no area.
                t[n++] = {1, {a, b, d}};
                t[n++] = {1, {a, d, c}};
            }
        slot.type = MODEL_ALIAS;
        BenchGrid();  // the memory and the cache
        void *cached = Cache_Alloc(&slot.data, static_cast<int>(block.size()), "ball");
        std::memcpy(cached, block.data(), block.size());
    }
};

// Points the renderer's globals at a 640 x 480 picture held here. vid_frame keeps a raw pointer
// into pixels, so the object must live as long as anything draws.
struct BenchFrame {
    std::vector<uint8_t> pixels;
    uint8_t colormap[64 * 256];
    BenchFrame() : pixels(640 * 480, 0) {
        // The cast keeps the low eight bits, so all 64 rows are the identity: entry 5 * 256 + 10 =
        // 1290 gives 10.
        for (int i = 0; i < 64 * 256; i++)
            colormap[i] = static_cast<uint8_t>(i);
        vid_frame = {};
        vid_frame.buffer = pixels.data();
        vid_frame.width = vid_frame.row_bytes = vid_frame.console_width = 640;
        vid_frame.height = vid_frame.console_height = 480;
        r_view_setup.projection_x = r_view_setup.projection_y = 0.5f;
        r_view_setup.fov_x = 90;
        // Matches 90 degrees across at 640 x 480 with square pixels: 2 * atan(480 / 640) = 73.74.
        r_view_setup.fov_y = 73.74f;
        R_UpdateViewGeometry({0, 0, 640, 480}, 0);
        D_PrepareView();
        const float angles[3] = {0, 0, 0};
        Vec3_DirectionsFromAngles(angles, r_axis_forward, r_axis_right, r_axis_up);
        r_view_origin[0] = r_view_origin[1] = r_view_origin[2] = 0;
    }
};

// The ball at a distance (range 0): the whole draw per iteration, with triangles and span
// pixels counted as rates.
void BM_DrawModel(benchmark::State &state) {
    // Static, so the model is built and cached once and then shared by both distances, while the
    // frame is set up again for each run.
    static BallModel ball;
    BenchFrame frame;
    render_entity e{&ball.slot, {static_cast<float>(state.range(0)), 0, 0}, {0, 0, 0}};
    e.colormap = frame.colormap;
    const float direction[3] = {-1, 0, 0};
    const alias_lighting lighting{64, 100, direction};
    const int64_t pixels_before = d_poly_pixels;
    for (auto _ : state) {
        std::fill(d_zbuffer, d_zbuffer + 640 * 480, 0);  // every pixel drawn anew
        currententity = &e;
        Vec3_Subtract(r_view_origin, e.origin, r_model_origin);
        // The test takes no arguments and works from globals, so the entity and model origin must
        // be set before it. A rejected ball is not drawn, yet its triangles still count in the
        // rate below.
        if (R_AliasBoundsVisible())
            R_AliasDrawModel(&e, &lighting);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
    state.counters["triangles_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BallModel::kRings * BallModel::kSegments * 2,
                           benchmark::Counter::kIsRate);
    state.counters["pixels_per_s"] =
        benchmark::Counter(static_cast<double>(d_poly_pixels - pixels_before), benchmark::Counter::kIsRate);
    // The pixel counter runs on across benchmarks, hence the difference from its value at the
    // start. The lower bound of 1 avoids a division by zero.
    state.counters["pixels_per_draw"] =
        static_cast<double>(d_poly_pixels - pixels_before) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
// With 320 pixels per unit of slope, the ball is about 140 pixels in radius at 80 and about 5 at
// 2000, so the near run is weighted towards pixels and the far one towards triangles.
BENCHMARK(BM_DrawModel)->Arg(80)->Arg(2000)->ArgNames({"distance"});

// Baseline in the same run: clearing the z-buffer alone, which every iteration above also pays.
void BM_ClearDepthOnly(benchmark::State &state) {
    BenchFrame frame;
    for (auto _ : state) {
        std::fill(d_zbuffer, d_zbuffer + 640 * 480, 0);
        benchmark::DoNotOptimize(d_zbuffer);
    }
}
BENCHMARK(BM_ClearDepthOnly);

}  // namespace
