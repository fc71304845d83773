// Render tests: the depths the span drawer writes, against the exact sums, across the eights it writes at once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "render/dspans.h"
#include "render/edgescan.h"
#include "render/redge.h"
#include "render/rmain.h"
#include "render/rsettings.h"

namespace {

// A row of 96 is twelve rounds of eight. Every case has to keep u + count within 96 and v below 4,
// because the checks turn a buffer index straight into a row and a column.
constexpr int kWidth = 96, kRows = 4;

// One flat surface of one span a case, drawn through the span drawer as a frame draws it.
class SpanDepthTest : public testing::Test {
protected:
    // The globals are copied before any is redirected, so TearDown can put them back before the
    // vectors behind them are destroyed. The fill 0x5A5A marks depths that nothing has written.
    void SetUp() override {
        saved = {r_surfaces, r_surface_next, d_view_buffer, d_screen_width, d_zbuffer, d_zwidth, r_drawflat.value};
        pixels.assign(kWidth * kRows, 0);
        depths.assign(kWidth * kRows, 0x5A5A);
        d_view_buffer = pixels.data();
        d_screen_width = kWidth;
        d_zbuffer = depths.data();
        d_zwidth = kWidth;
        r_drawflat.value = 1;
        r_liquid_pass = 0;
    }
    void TearDown() override {
        r_surfaces = saved.surfaces;
        r_surface_next = saved.next;
        d_view_buffer = saved.view;
        d_screen_width = saved.width;
        d_zbuffer = saved.depths;
        d_zwidth = saved.zwidth;
        r_drawflat.value = saved.flat;
    }
    // SetUp fills this struct by position, so the order of its members must match the order of
    // that brace list.
    struct {
        surface_record *surfaces, *next;
        uint8_t *view;
        int width;
        int16_t *depths;
        int zwidth;
        float flat;
    } saved{};
    std::vector<uint8_t> pixels;
    std::vector<int16_t> depths;
};

// The depth of a point: 1/z in 1.31 as the exact sum of the span's first value and its steps,
// truncated and clamped to 32 bits, its top half taken.
int16_t ExactDepth(float origin, float step_u, float step_v, int u, int v, int i) {
    // The factor is 2 to the 31st: an origin of 0.5 with no steps gives 1073741824, whose top half
    // is 16384. The v term is a double product but u * step_u is rounded to float first, so
    // changing a type here can shift the expected depth.
    const double first = (static_cast<double>(v) * step_v + origin + u * step_u) * 32768.0 * 65536.0;
    const long double value = first + static_cast<long double>(static_cast<double>(step_u) * 32768.0 * 65536.0) * i;
    // With origin 0.99 and step 0.0009 the sum passes 1 at pixel 12, and from there the depth
    // stays 32767. Clamping has to come before the cast, since converting an out-of-range value to
    // int32_t is undefined.
    const long double clamped = std::fmin(std::fmax(std::trunc(value), INT32_MIN), INT32_MAX);
    return static_cast<int16_t>(static_cast<int32_t>(clamped) >> 16);
}

TEST_F(SpanDepthTest, DepthsAreTheExactSumsAndStayInTheSpan) {
    struct Case {
        const char *what;
        float origin, step_u, step_v;
        int u, v, count;
    } cases[] = {
        {"one pixel", 0.25f, 0.0001f, 0, 3, 0, 1},
        {"seven, below one round", 0.3f, 0.00021f, 0.001f, 10, 1, 7},
        {"one round", 0.3f, 0.00021f, 0.001f, 0, 2, 8},
        {"a round and one", 0.1f, 0.00133f, 0, 5, 3, 9},
        {"two rounds", 0.6f, -0.0017f, 0, 1, 0, 16},
        {"two rounds and one, falling", 0.7f, -0.0031f, 0.002f, 20, 1, 17},
        {"the whole row, rising", 0.01f, 0.0047f, 0, 0, 2, kWidth},
        {"the whole row, falling", 0.9f, -0.0061f, -0.01f, 0, 3, kWidth},
        {"level", 0.5f, 0, 0, 7, 0, 40},
        {"behind the eye: clamped below", -0.2f, 0.001f, 0, 2, 1, 30},
        {"crossing the eye", 0.01f, -0.0004f, 0, 0, 2, 50},
        {"past the 32 bits: clamped above", 0.99f, 0.0009f, 0, 0, 3, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        depths.assign(kWidth * kRows, 0x5A5A);
        d_zbuffer = depths.data();
        espan span{c.u, c.v, c.count, nullptr};
        // Entry 0 stays zeroed and the surface under test is entry 1, with r_surface_next one past
        // it.
        surface_record records[2]{};
        records[1].spans = &span;
        records[1].inverse_z_origin = c.origin;
        records[1].inverse_z_step_u = c.step_u;
        records[1].inverse_z_step_v = c.step_v;
        r_surfaces = records;
        r_surface_next = records + 2;
        D_DrawSpanSurfaces();
        for (int i = 0; i < kWidth * kRows; i++) {
            const int row = i / kWidth, column = i % kWidth;
            // The whole buffer is compared, so a round of eight that runs past its count is
            // caught: the seven pixels from column 10 must leave column 17 at the marker.
            if (row == c.v && column >= c.u && column < c.u + c.count)
                EXPECT_EQ(depths[i], ExactDepth(c.origin, c.step_u, c.step_v, c.u, c.v, column - c.u)) << "at " << column;
            else
                EXPECT_EQ(depths[i], 0x5A5A) << "outside the span at row " << row << " column " << column;
        }
    }
}

}  // namespace
