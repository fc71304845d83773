// Benchmarks of the renderer: whole views of the pillar hall and of the sample's start map beside a plain palette expansion, the span drawer and the surface cache
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/gridmap.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/dspans.h"
#include "render/redge.h"
#include "render/render.h"
#include "render/rmain.h"
#include "render/edgescan.h"
#include "render/rsettings.h"
#include "render/rsurf.h"
#include "render/surfcache.h"
#include "render/video.h"

namespace {

// The baseline of every ratio here. Out of line and aligned to a cache line, so that its loop
// sits at the same place in each build: placed across a fetch boundary, the same loop ran twice
// as slow, and every ratio moved with code that the benchmark does not measure.
[[gnu::noinline, gnu::aligned(64)]] void ExpandThroughPalette(const uint8_t *in, uint32_t *out, size_t pixels,
                                                              const uint32_t *palette) {
    for (size_t i = 0; i < pixels; i++)
        out[i] = palette[in[i]];
}

// Where a view stands: its eye and the yaw its turn starts from.
struct BenchEye {
    float origin[3];
    float yaw;
};
// Between the wall and the first row of pillars, looking along the hall.
constexpr BenchEye kHallEye = {{32, 32, 64}, 0};

struct BenchView {
    std::vector<uint8_t> frame;
    std::vector<uint32_t> expanded;
    uint32_t palette32[256];
    BenchView(model *world, int width, int height, const BenchEye &eye = kHallEye) {
        frame.assign(static_cast<size_t>(width) * height, 0);
        expanded.assign(frame.size(), 0);
        for (int i = 0; i < 256; i++)
            palette32[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010203);
        vid_frame = {};
        vid_frame.buffer = frame.data();
        vid_frame.width = vid_frame.console_width = width;
        vid_frame.height = vid_frame.console_height = height;
        vid_frame.row_bytes = width;
        screen_width = width;
        screen_height = height;
        screen_view_rect = {0, 0, width, height};
        r_scene = {};
        r_scene.world = world;
        r_scene.connected = r_scene.local_server = r_scene.max_clients = 1;
        r_view_setup.fov_x = 90;
        r_view_setup.fov_y = static_cast<float>(std::atan(static_cast<double>(height) / width) * 360 / M_PI);
        for (int i = 0; i < 3; i++) {
            r_view_setup.origin[i] = eye.origin[i];
            r_view_setup.angles[i] = 0;
        }
        r_view_setup.angles[1] = eye.yaw;
        R_PrepareNewMap();
        // The surface cache sized for this frame, as a mode change sizes it in the game.
        R_AllocFrameBuffers(width, height);
        R_UpdateViewGeometry({0, 0, width, height}, 0);
    }
    void Expand() {
        ExpandThroughPalette(frame.data(), expanded.data(), frame.size(), palette32);
        benchmark::DoNotOptimize(expanded.data());
    }
};

model *HallWorld() {
    static model *world = [] {
        model *w = BenchGridWorld();
        R_InitSoftware();
        return w;
    }();
    return world;
}

std::vector<uint8_t> &ShadeRows() {
    static std::vector<uint8_t> rows = [] {
        std::vector<uint8_t> r(64 * 256);
        for (size_t i = 0; i < r.size(); i++)
            r[i] = static_cast<uint8_t>((i * 7) >> 8);
        return r;
    }();
    return rows;
}

// The pass capacities for the next map: the floor of 800 surfaces and 2400 edges, or the 100000
// that the renderer's start-up sets in the game (its settings are not registered here).
void SetPassCapacity(bool game) {
    r_maxsurfs.value = r_maxedges.value = game ? 100000.0f : 0.0f;
}

// timerefresh's frames: each iteration is a whole turn of the view in 32 steps, so that every run
// averages the same views however many iterations it takes. frame_ms is a view's time, and
// ratio_to_expand that time over the time of expanding the same frame through the palette, both
// measured in this run.
void TurnViews(benchmark::State &state, BenchView &view, float first_yaw) {
    using clock = std::chrono::steady_clock;
    constexpr int kBaselineRounds = 50, kSteps = 32;
    const auto baseline_start = clock::now();
    for (int i = 0; i < kBaselineRounds; i++)
        view.Expand();
    const double expand_seconds = std::chrono::duration<double>(clock::now() - baseline_start).count() / kBaselineRounds;
    const auto start = clock::now();
    for (auto _ : state) {
        for (int step = 0; step < kSteps; step++) {
            r_view_setup.angles[1] = first_yaw + static_cast<float>(step) / kSteps * 360.0f;
            R_RenderView();
            benchmark::DoNotOptimize(view.frame.data());
        }
    }
    const double frame_seconds = std::chrono::duration<double>(clock::now() - start).count() /
                                 static_cast<double>(state.iterations() * kSteps);
    state.counters["expand_ms"] = expand_seconds * 1000;
    state.counters["frame_ms"] = frame_seconds * 1000;
    state.counters["ratio_to_expand"] = frame_seconds / expand_seconds;
    state.SetItemsProcessed(state.iterations() * kSteps * static_cast<int64_t>(view.frame.size()));
}

// With the floor capacity the pass drops the hall's faces past the first 800; the game's draws
// them all.
void BM_RenderHallView(benchmark::State &state) {
    SetPassCapacity(state.range(2) != 0);
    BenchView view(HallWorld(), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TurnViews(state, view, 0);
    SetPassCapacity(false);
}
BENCHMARK(BM_RenderHallView)
    ->ArgNames({"", "", "game_capacity"})
    ->Args({640, 480, 0})
    ->Args({1280, 1024, 0})
    ->Args({640, 480, 1})
    ->Args({1280, 1024, 1})
    ->Unit(benchmark::kMillisecond);

// The sample's start map from its player start at eye height, lit through a colour map as in the
// game: a small room where nearly all the time goes to the pixels.
void BM_RenderStartView(benchmark::State &state) {
    HallWorld();  // the renderer started
    model *world = BenchStartWorld();
    const std::string entities = world->entities ? world->entities : "";
    const size_t start = entities.find("info_player_start");
    const size_t block = start == std::string::npos ? start : entities.rfind('{', start);
    BenchEye eye = {};
    const size_t origin_at = block == std::string::npos ? block : entities.find("\"origin\"", block);
    const size_t angle_at = block == std::string::npos ? block : entities.find("\"angle\"", block);
    if (origin_at == std::string::npos ||
        std::sscanf(entities.c_str() + origin_at + 8, " \"%f %f %f\"", &eye.origin[0], &eye.origin[1], &eye.origin[2]) != 3) {
        state.SkipWithError("the start map has no player start");
        return;
    }
    if (angle_at != std::string::npos)
        std::sscanf(entities.c_str() + angle_at + 7, " \"%f\"", &eye.yaw);
    eye.origin[2] += 22;  // the player's eye height
    SetPassCapacity(true);
    BenchView view(world, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), eye);
    vid_frame.colormap = ShadeRows().data();
    vid_frame.colormap_size = static_cast<int>(ShadeRows().size());
    TurnViews(state, view, eye.yaw);
    D_ClearSurfaceCache();
    SetPassCapacity(false);
}
BENCHMARK(BM_RenderStartView)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// The surfaces of the last view drawn again from their span lists: textured spans per second.
void BM_TexturedSpans(benchmark::State &state) {
    BenchView view(HallWorld(), 640, 480);
    r_view_setup.angles[1] = 45;
    R_RenderView();
    int64_t spans = 0;
    for (const surface_record *s = r_surfaces + 1; s < r_surface_next; s++)
        for (const espan *span = s->spans; span; span = span->next)
            spans++;
    for (auto _ : state) {
        D_DrawSpanSurfaces();
        benchmark::DoNotOptimize(view.frame.data());
    }
    state.counters["spans_per_second"] = benchmark::Counter(static_cast<double>(spans * state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * spans);
}
BENCHMARK(BM_TexturedSpans)->Unit(benchmark::kMillisecond);

// Seconds a palette expansion of this many pixels takes, measured now: the run's baseline.
double ExpandSeconds(size_t pixels) {
    std::vector<uint8_t> in(pixels, 7);
    std::vector<uint32_t> out(pixels);
    uint32_t palette[256];
    for (int i = 0; i < 256; i++)
        palette[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010203);
    constexpr int kRounds = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; r++) {
        ExpandThroughPalette(in.data(), out.data(), pixels, palette);
        benchmark::DoNotOptimize(out.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}


// Lit images of every wall of the hall at one mip level, built through the block shaders:
// texels per second, and the time over expanding as many pixels through the palette.
void BM_BuildLitSurfaces(benchmark::State &state) {
    model *world = HallWorld();
    BenchView view(world, 640, 480);
    vid_frame.colormap = ShadeRows().data();
    vid_frame.colormap_size = static_cast<int>(ShadeRows().size());
    const int mip = static_cast<int>(state.range(0));
    std::vector<bsp_surface *> walls;
    int64_t texels = 0;
    for (int i = 0; i < world->surface_count; i++) {
        bsp_surface *s = &world->surfaces[i];
        if (s->flags & (SURFACE_SKY | SURFACE_TURBULENT) || !s->texinfo || !s->texinfo->texture ||
            D_SurfaceTooLargeToCache(s))
            continue;
        walls.push_back(s);
        texels += static_cast<int64_t>(s->extents[0] >> mip) * (s->extents[1] >> mip);
    }
    std::vector<uint8_t> image(65536);
    const double expand = ExpandSeconds(static_cast<size_t>(texels));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (bsp_surface *s : walls) {
            r_surface_build = {};
            r_surface_build.pixels = image.data();
            r_surface_build.surface = s;
            r_surface_build.row_width = r_surface_build.width = s->extents[0] >> mip;
            r_surface_build.height = s->extents[1] >> mip;
            r_surface_build.light_values[0] = 264;
            r_surface_build.texture = s->texinfo->texture;
            r_surface_build.mip = mip;
            R_RenderSurfaceToCache();
        }
        benchmark::DoNotOptimize(image.data());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["texels_per_second"] = benchmark::Counter(static_cast<double>(texels * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ratio_to_expand"] = seconds / expand;
    state.SetItemsProcessed(state.iterations() * texels);
}
BENCHMARK(BM_BuildLitSurfaces)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// A whole view of the hall with the cache flushed before each frame (every wall built) or kept
// (nothing built), beside the palette expansion of the same frame.
void BM_HallFrameCache(benchmark::State &state) {
    BenchView view(HallWorld(), 640, 480);
    vid_frame.colormap = ShadeRows().data();
    vid_frame.colormap_size = static_cast<int>(ShadeRows().size());
    const bool cold = state.range(0) != 0;
    r_view_setup.angles[1] = 30;
    R_RenderView();
    const double expand = ExpandSeconds(view.frame.size());
    int64_t built = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (cold)
            D_ClearSurfaceCache();
        d_surfaces_built = 0;
        R_RenderView();
        built += d_surfaces_built;
        benchmark::DoNotOptimize(view.frame.data());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["ratio_to_expand"] = seconds / expand;
    state.counters["surfaces_built"] = static_cast<double>(built) / static_cast<double>(state.iterations());
    D_ClearSurfaceCache();
}
BENCHMARK(BM_HallFrameCache)->ArgName("cold")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
