// Benchmarks of the vector and matrix routines that run per entity per frame
#include <benchmark/benchmark.h>

#include "core/matrix.h"
#include "core/vecmath.h"

// Times angle, transform, product and projection routines on small local arrays. Inputs are
// prepared before each loop, and two benchmarks also shift one input per pass so that the work is
// not the same each time.
static void BM_DirectionsFromAngles(benchmark::State &state) {
    float angles[3] = {12.5f, 200, -7}, forward[3], right[3], up[3];
    for (auto _ : state) {
        Vec3_DirectionsFromAngles(angles, forward, right, up);
        benchmark::DoNotOptimize(forward);
        benchmark::DoNotOptimize(right);
        benchmark::DoNotOptimize(up);
        // A quarter degree per pass, so a full turn takes 1,440 passes.
        angles[1] += 0.25f;
    }
}
BENCHMARK(BM_DirectionsFromAngles);

// The renderer's entity transform: identity, three rotations and a translation.
static void BM_EntityTransform(benchmark::State &state) {
    float m[16];
    for (auto _ : state) {
        // Starting again from identity keeps one pass's rotations from piling onto the last.
        Mat4_Identity(m);
        Mat4_Rotate(m, -10, 1, 0, 0);
        Mat4_Rotate(m, -20, 0, 1, 0);
        Mat4_Rotate(m, -30, 0, 0, 1);
        Mat4_Translate(m, -100, -200, -50);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_EntityTransform);

static void BM_Multiply(benchmark::State &state) {
    float a[16], b[16], out[16];
    Mat4_Rotate(Mat4_Identity(a), 33, 1, 2, 3);
    Mat4_Perspective(Mat4_Identity(b), 90, 1.333f, 4, 4096);
    for (auto _ : state) {
        Mat4_Multiply(out, a, b);
        benchmark::DoNotOptimize(out);
        // Makes the compiler treat memory as changed, so the product is really stored each pass.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Multiply);

static void BM_ProjectPoint(benchmark::State &state) {
    float model[16], projection[16], x, y, z;
    const int viewport[4] = {0, 0, 640, 480};
    // The calls nest, so the innermost runs first. The turn about z leaves depth alone, so the
    // point at z = 3 moves to -97, beyond the near distance of 4.
    Mat4_Translate(Mat4_Rotate(Mat4_Identity(model), 45, 0, 0, 1), 0, 0, -100);
    Mat4_Perspective(Mat4_Identity(projection), 90, 1.333f, 4, 4096);
    float px = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Mat4_Project(model, projection, viewport, &x, &y, &z, px, 2, 3));
        px += 0.5f;
    }
}
BENCHMARK(BM_ProjectPoint);
