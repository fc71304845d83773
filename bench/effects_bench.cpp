// Benchmarks of the particle squares and the classic sky spans at 1280 x 1024, each beside a plain fill of the same frame
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/vecmath.h"
#include "render/dspans.h"
#include "render/specialspans.h"
#include "render/rmain.h"
#include "render/rpart.h"
#include "render/edgescan.h"
#include "render/rsky.h"
#include "render/video.h"

namespace {

// Measures two software drawing routines, particles and sky spans, on a frame of fixed size, and
// relates their time to a memset of that frame. A BenchFrame must be built first, since it points
// the renderer's global frame, view and axis variables at its own pixels. Each benchmark then
// times the plain fill, prepares its linked list, and runs the drawing routine in the measured
// loop. The ratio_to_fill counter makes results comparable between machines of different speed.
constexpr int kWidth = 1280, kHeight = 1024;

// The renderer's globals keep pointing into this vector, so the object has to outlive every draw
// call made with it.
struct BenchFrame {
    std::vector<uint8_t> frame = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight, 0);
    BenchFrame() {
        vid_frame = {};
        vid_frame.buffer = frame.data();
        vid_frame.width = vid_frame.row_bytes = kWidth;
        vid_frame.height = kHeight;
        r_view_setup.fov_x = 90;
        // Matches the frame's shape: half the width spans tan 45 = 1, so half the height spans
        // 1024 / 1280 = 0.8, and twice atan 0.8 is about 77.3 degrees.
        r_view_setup.fov_y = 77.3f;
        r_view_setup.projection_x = r_view_setup.projection_y = 0.5f;
        R_UpdateViewGeometry({0, 0, kWidth, kHeight}, 0);
        d_view_buffer = frame.data();
        d_screen_width = kWidth;
        const float angles[3] = {-10, 30, 0};
        Vec3_DirectionsFromAngles(angles, r_axis_forward, r_axis_right, r_axis_up);
        r_view_origin[0] = r_view_origin[1] = r_view_origin[2] = 0;
    }
    // Seconds of one plain fill of the whole frame: the baseline of this run.
    double FillSeconds() {
        using clock = std::chrono::steady_clock;
        // The mean of 50 fills evens out noise in a single one.
        constexpr int kRounds = 50;
        const auto start = clock::now();
        for (int i = 0; i < kRounds; i++) {
            std::memset(frame.data(), i, frame.size());
            benchmark::DoNotOptimize(frame.data());
        }
        return std::chrono::duration<double>(clock::now() - start).count() / kRounds;
    }
};

// A spread of particles ahead of the view at depths 10 to 1000: particles drawn per second.
void BM_ParticleSquares(benchmark::State &state) {
    BenchFrame view;
    const double fill_seconds = view.FillSeconds();
    const int count = static_cast<int>(state.range(0));
    std::vector<particle_slot> pool(static_cast<size_t>(count));
    // A fixed seed gives the same particles in every run.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps at 32 bits by design. Sixteen middle bits divided by 65536
        // give a value from 0 up to but not including 1.
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f;
    };
    for (int i = 0; i < count; i++) {
        particle_slot &p = pool[static_cast<size_t>(i)];
        const float depth = 10 + next() * 990;
        // The shifts grow with depth, as the visible area does, so distant particles are spread as
        // widely on screen as near ones. A new random value is drawn for each coordinate.
        for (int j = 0; j < 3; j++)
            p.origin[j] = r_axis_forward[j] * depth + r_axis_right[j] * (next() - 0.5f) * depth * 1.6f +
                          r_axis_up[j] * (next() - 0.5f) * depth * 1.2f;
        p.colour = static_cast<float>(i & 255);
        // The pool is never resized after this, so the links stay valid; the last particle ends
        // the list with null.
        p.next = i + 1 < count ? &pool[static_cast<size_t>(i + 1)] : nullptr;
    }
    // The pool dies with this function, so the global list head is put back after the loop.
    particle_slot *saved = r_active_particles;
    r_active_particles = pool.data();
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (auto _ : state) {
        // Each pass starts from the same depth values instead of those left by the last one. The
        // clearing counts towards the measured time.
        std::memset(d_zbuffer, 0, static_cast<size_t>(kWidth) * kHeight * sizeof(int16_t));
        R_DrawParticleList();
        benchmark::DoNotOptimize(view.frame.data());
    }
    r_active_particles = saved;
    const double seconds = std::chrono::duration<double>(clock::now() - start).count() / static_cast<double>(state.iterations());
    // The library divides a rate counter by the elapsed time, so the total over all iterations is
    // given here.
    state.counters["particles_per_second"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // A value of 2 means that one pass takes as long as two plain fills of the frame.
    state.counters["ratio_to_fill"] = seconds / fill_seconds;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ParticleSquares)->Arg(2048)->Arg(16384)->Unit(benchmark::kMillisecond);

// One sky span per row across the whole view: sky spans per second.
void BM_SkySpans(benchmark::State &state) {
    BenchFrame view;
    const double fill_seconds = view.FillSeconds();
    static uint8_t sky[256 * 128];
    for (int i = 0; i < 256 * 128; i++)
        sky[i] = static_cast<uint8_t>((i & 1) ? i * 7 : 0);
    // The two pointers lie 128 bytes apart in the same picture, which is half of a 256-byte row.
    r_sky = {sky, sky + 128, 100, 8};
    // Sized once before linking, because each span stores the address of the next row's span.
    std::vector<espan> spans(kHeight);
    for (int v = 0; v < kHeight; v++)
        spans[static_cast<size_t>(v)] = {0, v, kWidth, v + 1 < kHeight ? &spans[static_cast<size_t>(v + 1)] : nullptr};
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (auto _ : state) {
        D_DrawSkySpans(spans.data());
        benchmark::DoNotOptimize(view.frame.data());
    }
    const double seconds = std::chrono::duration<double>(clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["spans_per_second"] =
        benchmark::Counter(static_cast<double>(kHeight) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ratio_to_fill"] = seconds / fill_seconds;
    state.SetItemsProcessed(state.iterations() * kHeight);
    // Drops the test picture, so later drawing does not pick it up.
    r_sky = {};
}
BENCHMARK(BM_SkySpans)->Unit(benchmark::kMillisecond);

}  // namespace
