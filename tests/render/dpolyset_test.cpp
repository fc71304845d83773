// Model triangle rasteriser: frames and depths match the slow reference fill, edge rules, skips, transparency, blending
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "render/dpolyset.h"
#include "render/dspans.h"
#include "render/present.h"
#include "tests/render/reference_raster.h"

namespace {

constexpr int W = 96, H = 80, SKIN_W = 16, SKIN_H = 12;

class PolysetTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < SKIN_W * SKIN_H; i++)
            skin[i] = static_cast<uint8_t>((i * 13) % 250);
        for (int row = 0; row < 64; row++)
            for (int i = 0; i < 256; i++)
                colormap[row * 256 + i] = static_cast<uint8_t>((i + row * 5) % 256);
        Clear(real);
        Clear(ref);
        saved = {d_view_buffer, d_screen_width, d_zbuffer, d_zwidth};
        d_polydesc = {};
        d_polydesc.skin = skin;
        d_polydesc.skin_width = SKIN_W;
        d_polydesc.skin_size = SKIN_W * SKIN_H;
        d_polydesc.seam_offset = (SKIN_W / 2) << 16;
        d_polydesc.colormap = colormap;
        model.skin = skin;
        model.skin_width = SKIN_W;
        model.skin_size = SKIN_W * SKIN_H;
        model.seam_offset = d_polydesc.seam_offset;
        model.colormap = colormap;
    }
    void TearDown() override {
        d_view_buffer = saved.buffer;
        d_screen_width = saved.width;
        d_zbuffer = saved.z;
        d_zwidth = saved.zwidth;
        d_polydesc = {};
    }
    static void Clear(RefTarget &t) {
        t.width = W;
        t.height = H;
        t.pixels.assign(W * H, 7);
        t.depth.assign(W * H, 0);
    }
    // Both fills of the same triangles, each into its own target.
    void Draw(std::vector<poly_screen_vert> verts, const std::vector<alias_triangle> &tris) {
        d_view_buffer = real.pixels.data();
        d_screen_width = W;
        d_zbuffer = real.depth.data();
        d_zwidth = W;
        d_polydesc.verts = verts.data();
        d_polydesc.triangles = tris.data();
        d_polydesc.triangle_count = static_cast<int>(tris.size());
        D_DrawPolyModelTriangles();
        for (const alias_triangle &t : tris)
            RefDrawTriangle(ref, model, verts.data(), t);
    }
    int Written(const RefTarget &t) const {
        int n = 0;
        for (uint8_t p : t.pixels)
            n += p != 7;
        return n;
    }
    static poly_screen_vert V(int u, int v, int s = 0, int t = 0, int light = 0x1000, int depth = 0x100000,
                              int flags = 0) {
        return {u, v, s, t, light, depth, flags, 0};
    }
    uint8_t skin[SKIN_W * SKIN_H];
    uint8_t colormap[64 * 256];
    RefTarget real, ref;
    RefModel model;
    struct {
        uint8_t *buffer;
        int width;
        int16_t *z;
        int zwidth;
    } saved;
};

TEST(PolysetEdgeTable, PicksTheEntryForEachVerticalOrder) {
    const struct {
        int y0, y1, y2, entry;
    } cases[] = {
        {0, 1, 2, 0}, {1, 0, 2, 1}, {0, 0, 2, 2}, {2, 0, 1, 3}, {0, 2, 1, 4}, {2, 2, 0, 5}, {1, 2, 0, 6},
        {2, 1, 0, 7}, {2, 0, 2, 8}, {0, 2, 0, 9}, {2, 0, 0, 10}, {0, 2, 2, 11},
    };
    for (const auto &c : cases)
        EXPECT_EQ(D_EdgeTableEntry(c.y0, c.y1, c.y2), c.entry) << c.y0 << " " << c.y1 << " " << c.y2;
}

// Seeded random triangles of every vertical order, with wide gradients: frame and z-buffer equal
// the reference's to the pixel, and every one of the twelve edge-table entries was drawn.
TEST_F(PolysetTest, RandomTrianglesMatchTheReferenceInEveryEdgeTableCase) {
    std::mt19937 random(1234);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::set<int> entries;
    int drawn = 0;
    for (int n = 0; n < 600; n++) {
        std::vector<poly_screen_vert> verts;
        for (int k = 0; k < 3; k++) {
            // Rows from a small set, so that equal rows (flat tops and bottoms) come up often.
            verts.push_back(V(pick(0, W), pick(0, 6) * (H / 6), pick(0, (SKIN_W - 1) << 16),
                              pick(0, (SKIN_H - 1) << 16), pick(0, 0x3FFF), pick(0x10000, 0x7FFFFFF),
                              pick(0, 1) ? PV_ONSEAM : 0));
        }
        const alias_triangle tri{pick(0, 1), {0, 1, 2}};
        const int64_t denominator = int64_t{verts[0].v - verts[1].v} * (verts[0].u - verts[2].u) -
                                    int64_t{verts[0].u - verts[1].u} * (verts[0].v - verts[2].v);
        if (denominator < 0) {
            entries.insert(D_EdgeTableEntry(verts[0].v, verts[1].v, verts[2].v));
            drawn++;
        }
        Draw(verts, {tri});
    }
    EXPECT_EQ(entries.size(), 12u);
    EXPECT_GT(drawn, 200);
    EXPECT_EQ(real.pixels, ref.pixels);
    EXPECT_EQ(real.depth, ref.depth);
    EXPECT_GT(Written(real), 1000);
}

TEST_F(PolysetTest, OneRowHighTriangleDrawsOneRow) {
    Draw({V(10, 20), V(30, 20), V(50, 21)}, {{1, {0, 1, 2}}});
    EXPECT_EQ(real.pixels, ref.pixels);
    int rows = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (real.pixels[y * W + x] != 7) {
                rows++;
                break;
            }
    EXPECT_EQ(rows, 1);
}

// The two halves of a quad: every row of the quad is one unbroken run and no pixel is drawn twice
// (the blend table counts the writes).
TEST_F(PolysetTest, SharedEdgeLeavesNoGapAndNoPixelTwice) {
    static uint8_t counting[256 * 256];
    for (int c = 0; c < 256; c++)
        for (int e = 0; e < 256; e++)
            counting[c * 256 + e] = static_cast<uint8_t>(e == 7 ? 1 : e + 1);
    std::memcpy(vid_blend_table, counting, sizeof(counting));
    d_polydesc.translucent = 1;
    model.blend = vid_blend_table;
    const std::vector<poly_screen_vert> quad = {V(12, 9), V(70, 14), V(63, 61), V(5, 50)};
    Draw(quad, {{1, {0, 1, 2}}, {1, {0, 2, 3}}});
    EXPECT_EQ(real.pixels, ref.pixels);
    int covered = 0;
    for (int y = 0; y < H; y++) {
        int runs = 0;
        for (int x = 0; x < W; x++) {
            const uint8_t p = real.pixels[y * W + x];
            ASSERT_NE(p, 2) << x << "," << y;
            if (p == 1) {
                covered++;
                if (x == 0 || real.pixels[y * W + x - 1] != 1)
                    runs++;
            }
        }
        EXPECT_LE(runs, 1) << "row " << y;
    }
    EXPECT_GT(covered, 1500);
}

TEST_F(PolysetTest, BackFacingOrDegenerateTrianglesAreSkipped) {
    const std::vector<poly_screen_vert> verts = {V(10, 10), V(60, 20), V(30, 50), V(40, 55), V(50, 60)};
    const struct {
        alias_triangle tri;
        bool drawn;
    } cases[] = {
        {{1, {0, 1, 2}}, true},   // the winding that faces the eye
        {{1, {0, 2, 1}}, false},  // the other winding: denominator above 0
        {{1, {2, 3, 4}}, false},  // three vertices on one line: denominator 0
        {{1, {0, 0, 1}}, false},
    };
    for (const auto &c : cases) {
        Clear(real);
        Clear(ref);
        Draw(verts, {c.tri});
        EXPECT_EQ(Written(real) > 0, c.drawn) << c.tri.vertex[0] << c.tri.vertex[1] << c.tri.vertex[2];
        EXPECT_EQ(real.pixels, ref.pixels);
    }
}

// Texels of 255 under the model's flag: neither colour nor depth is written there. Without the
// flag they are drawn like any other.
TEST_F(PolysetTest, TransparentTexelsLeaveFrameAndDepthUntouched) {
    for (int i = 0; i < SKIN_W * SKIN_H; i++)
        skin[i] = i % 3 == 0 ? 255 : static_cast<uint8_t>(i % 200);
    for (int flag = 0; flag < 2; flag++) {
        SCOPED_TRACE(flag);
        Clear(real);
        Clear(ref);
        d_polydesc.skip_transparent = flag;
        model.skip_transparent = flag;
        Draw({V(5, 5, 0, 0), V(80, 10, (SKIN_W - 1) << 16, 0), V(20, 70, 0, (SKIN_H - 1) << 16)},
             {{1, {0, 1, 2}}});
        EXPECT_EQ(real.pixels, ref.pixels);
        EXPECT_EQ(real.depth, ref.depth);
        int untouched = 0, drawn = 0;
        for (int i = 0; i < W * H; i++) {
            EXPECT_EQ(real.pixels[i] == 7, real.depth[i] == 0) << i;
            drawn += real.pixels[i] != 7;
        }
        // Inside the triangle, a third of the texels are holes under the flag.
        for (int y = 20; y < 40; y++)
            for (int x = 20; x < 40; x++)
                untouched += real.pixels[y * W + x] == 7;
        if (flag) {
            EXPECT_GT(untouched, 40);
        } else {
            EXPECT_EQ(untouched, 0);
        }
        EXPECT_GT(drawn, 1000);
    }
}

TEST_F(PolysetTest, TranslucentPixelsGoThroughTheBlendTable) {
    for (int c = 0; c < 256; c++)
        for (int e = 0; e < 256; e++)
            vid_blend_table[c * 256 + e] = static_cast<uint8_t>((c + e) / 2);
    std::fill(real.pixels.begin(), real.pixels.end(), 100);
    const std::vector<poly_screen_vert> verts = {V(5, 5), V(80, 10), V(20, 70)};
    d_view_buffer = real.pixels.data();
    d_screen_width = d_zwidth = W;
    d_zbuffer = real.depth.data();
    d_polydesc.verts = const_cast<poly_screen_vert *>(verts.data());
    const alias_triangle tri{1, {0, 1, 2}};
    d_polydesc.triangles = &tri;
    d_polydesc.triangle_count = 1;
    d_polydesc.translucent = 1;
    D_DrawPolyModelTriangles();
    // Light 0x1000 is colour-map row 16: texel 0 becomes 80, halfway to 100 is 90.
    EXPECT_EQ(real.pixels[30 * W + 30], (colormap[0x1000 + skin[0]] + 100) / 2);
}

// A back-facing triangle with seam vertices samples the right half of the skin.
TEST_F(PolysetTest, BackFacingSeamVerticesSampleTheRightHalf) {
    for (int y = 0; y < SKIN_H; y++)
        for (int x = 0; x < SKIN_W; x++)
            skin[y * SKIN_W + x] = x < SKIN_W / 2 ? 40 : 41;
    const std::vector<poly_screen_vert> verts = {V(5, 5, 0, 0, 0, 0x100000, PV_ONSEAM),
                                                 V(80, 10, 0, 0, 0, 0x100000, PV_ONSEAM),
                                                 V(20, 70, 0, 0, 0, 0x100000, PV_ONSEAM)};
    for (int front = 0; front < 2; front++) {
        Clear(real);
        Clear(ref);
        Draw(verts, {{front, {0, 1, 2}}});
        EXPECT_EQ(real.pixels, ref.pixels);
        EXPECT_EQ(real.pixels[30 * W + 30], colormap[front ? 40 : 41]) << "front " << front;
    }
}

// Texel reads of a triangle whose gradients run past the skin stay inside it.
TEST_F(PolysetTest, WildGradientsStayInsideTheSkin) {
    Draw({V(0, 0, 0, 0), V(1, 79, (SKIN_W - 1) << 16, (SKIN_H - 1) << 16), V(2, 0, (SKIN_W - 1) << 16, 0)},
         {{1, {0, 2, 1}}, {1, {0, 1, 2}}});
    EXPECT_EQ(real.pixels, ref.pixels);
}

}  // namespace
