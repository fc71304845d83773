// Benchmarks of the renderer: whole views of the pillar hall beside a plain palette expansion, and the span drawer
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/gridmap.h"
#include "render/dspans.h"
#include "render/redge.h"
#include "render/rmain.h"
#include "render/rscan.h"
#include "render/rsettings.h"
#include "render/video.h"

namespace {

struct BenchView {
    std::vector<uint8_t> frame;
    std::vector<uint32_t> expanded;
    uint32_t palette32[256];
    BenchView(model *world, int width, int height) {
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
        // Between the wall and the first row of pillars, looking along the hall.
        const float eye[3] = {32, 32, 64};
        for (int i = 0; i < 3; i++) {
            r_view_setup.origin[i] = eye[i];
            r_view_setup.angles[i] = 0;
        }
        R_PrepareNewMap();
        R_UpdateViewGeometry({0, 0, width, height}, 0);
    }
    void Expand() {
        for (size_t i = 0; i < frame.size(); i++)
            expanded[i] = palette32[frame[i]];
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

// timerefresh's frames: the view turns a step each frame. ratio_to_expand is a frame's time over
// the time of expanding the same frame through the palette, both measured in this run.
void BM_RenderHallView(benchmark::State &state) {
    BenchView view(HallWorld(), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    using clock = std::chrono::steady_clock;
    constexpr int kBaselineRounds = 50;
    const auto baseline_start = clock::now();
    for (int i = 0; i < kBaselineRounds; i++)
        view.Expand();
    const double expand_seconds = std::chrono::duration<double>(clock::now() - baseline_start).count() / kBaselineRounds;
    int step = 0;
    const auto start = clock::now();
    for (auto _ : state) {
        r_view_setup.angles[1] = static_cast<float>(step++ % 128) / 128.0f * 360.0f;
        R_RenderView();
        benchmark::DoNotOptimize(view.frame.data());
    }
    const double frame_seconds =
        std::chrono::duration<double>(clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["expand_ms"] = expand_seconds * 1000;
    state.counters["ratio_to_expand"] = frame_seconds / expand_seconds;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(view.frame.size()));
}
BENCHMARK(BM_RenderHallView)->Args({640, 480})->Args({1280, 1024})->Unit(benchmark::kMillisecond);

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

}  // namespace
