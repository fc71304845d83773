// Model triangle clipping: the near plane and the view's edges, the fan, the seam before clipping
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "game/models/aliasmodel.h"
#include "render/dspans.h"
#include "render/ralias.h"
#include "render/rmain.h"
#include "render/rtriclip.h"
#include "tests/render/reference_raster.h"

namespace {

constexpr int FW = 160, FH = 120;  // the frame; the alias rectangle lies inside it

class TriangleClipTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_view = r_view_setup;
        saved_projection = r_projection;
        r_view_setup.alias_rect = {20, 15, 100, 80};
        r_view_setup.alias_right = 120;
        r_view_setup.alias_bottom = 95;
        r_projection.x_scale = r_projection.y_scale = 100;
        r_projection.x_centre = 70;
        r_projection.y_centre = 55;
        r_alias.depth_scale = 2147483648.0f;
        saved_buffers = {r_screen_verts, r_view_verts, d_view_buffer, d_zbuffer, d_screen_width, d_zwidth};
        screen.assign(3, {});
        view.assign(3, {});
        r_screen_verts = screen.data();
        r_view_verts = view.data();
        frame.assign(FW * FH, 0);
        depth.assign(FW * FH, 0);
        d_view_buffer = frame.data();
        d_zbuffer = depth.data();
        d_screen_width = d_zwidth = FW;
        d_polydesc = {};
        for (int i = 0; i < 16 * 16; i++)
            skin[i] = static_cast<uint8_t>(1 + i % 200);
        for (int i = 0; i < 64 * 256; i++)
            colormap[i] = static_cast<uint8_t>(i & 255);
        d_polydesc.skin = skin;
        d_polydesc.skin_width = 16;
        d_polydesc.skin_size = 16 * 16;
        d_polydesc.seam_offset = 8 << 16;
        d_polydesc.colormap = colormap;
    }
    void TearDown() override {
        r_view_setup = saved_view;
        r_projection = saved_projection;
        r_screen_verts = saved_buffers.screen;
        r_view_verts = saved_buffers.view;
        d_view_buffer = saved_buffers.buffer;
        d_zbuffer = saved_buffers.z;
        d_screen_width = saved_buffers.width;
        d_zwidth = saved_buffers.zwidth;
        d_polydesc = {};
    }
    // Vertex k at a view-space point, projected and coded as the model drawing does.
    void Place(int k, float x, float y, float z, int s = 0, int t = 0, int flags = 0) {
        view[k] = {x, y, z};
        poly_screen_vert &p = screen[k];
        p = {};
        p.s = s;
        p.t = t;
        p.light = 0x800;
        p.flags = flags;
        if (z < 5) {
            p.flags |= PV_NEAR;
            return;
        }
        p.depth = static_cast<int>(r_alias.depth_scale / z);
        p.u = static_cast<int>(x * r_projection.x_scale / z + r_projection.x_centre);
        p.v = static_cast<int>(y * r_projection.y_scale / z + r_projection.y_centre);
        p.flags |= R_AliasOutcodes(p.u, p.v);
    }
    int Drawn() const {
        int n = 0;
        for (uint8_t p : frame)
            n += p != 0;
        return n;
    }
    // The frame the reference fill gives for the first n fan triangles (0, i, i + 1) of the
    // polygon last clipped.
    std::vector<uint8_t> ReferenceFan(int n) const {
        RefTarget target{FW, FH, std::vector<uint8_t>(FW * FH, 0), std::vector<int16_t>(FW * FH, 0)};
        RefModel m;
        m.skin = skin;
        m.skin_width = 16;
        m.skin_size = 16 * 16;
        m.colormap = colormap;
        for (int i = 1; i <= n; i++)
            RefDrawTriangle(target, m, d_polydesc.verts, {1, {0, i, i + 1}});
        return target.pixels;
    }
    bool DrawnOutsideTheRectangle() const {
        for (int y = 0; y < FH; y++)
            for (int x = 0; x < FW; x++)
                if (frame[y * FW + x] && (x < 20 || x >= 120 || y < 15 || y >= 95))
                    return true;
        return false;
    }
    std::vector<poly_screen_vert> screen;
    std::vector<poly_view_vert> view;
    std::vector<uint8_t> frame;
    std::vector<int16_t> depth;
    uint8_t skin[16 * 16];
    uint8_t colormap[64 * 256];
    view_setup saved_view;
    projection_values saved_projection;
    struct {
        poly_screen_vert *screen;
        poly_view_vert *view;
        uint8_t *buffer;
        int16_t *z;
        int width, zwidth;
    } saved_buffers;
};

TEST_F(TriangleClipTest, NearPlaneCutsAsThePositionsAsk) {
    const struct {
        const char *what;
        float z[3];
        int vertices;  // of the clipped polygon; 0 when nothing is drawn
    } cases[] = {
        {"one vertex behind: a quadrilateral, two fan triangles", {20, 20, 2}, 4},
        {"two vertices behind: still a triangle", {20, 2, 3}, 3},
        {"all behind: nothing", {2, 3, 4}, 0},
        {"none behind", {20, 30, 25}, 3},
    };
    for (const auto &c : cases) {
        std::fill(frame.begin(), frame.end(), 0);
        std::fill(depth.begin(), depth.end(), 0);
        // Close to the axis, so that the crossings at z = 5 stay inside the rectangle.
        Place(0, -1, -0.5f, c.z[0]);
        Place(1, 1, -0.5f, c.z[1]);
        Place(2, 0, 0.8f, c.z[2]);
        const alias_triangle tri{1, {0, 1, 2}};
        r_clip_last_count = -1;
        R_AliasClipAndDrawTriangle(&tri);
        EXPECT_EQ(std::max(r_clip_last_count, 0), c.vertices) << c.what;
        EXPECT_FALSE(DrawnOutsideTheRectangle()) << c.what;
        // Every fan triangle and nothing else was drawn.
        EXPECT_EQ(frame, ReferenceFan(c.vertices - 2)) << c.what;
        EXPECT_EQ(Drawn() > 0, c.vertices > 0) << c.what;
        if (c.vertices == 4) {
            EXPECT_NE(frame, ReferenceFan(1)) << "the second fan triangle (0, 2, 3) is drawn too";
        }
    }
}

// Only the fourth vertex of the near plane's quadrilateral lies left of the rectangle: the left
// edge still clips it (the outcodes are gathered after the near clip).
TEST_F(TriangleClipTest, OutcodesOfTheNearPolygonChooseTheEdges) {
    Place(0, 0, -5, 6);
    Place(1, 20, 5, 40);
    Place(2, -12, 5, 3);  // behind; its crossings land left of the rectangle
    const alias_triangle tri{1, {0, 1, 2}};
    R_AliasClipAndDrawTriangle(&tri);
    ASSERT_GE(r_clip_last_count, 3);
    for (int i = 0; i < r_clip_last_count; i++)
        EXPECT_GE(d_polydesc.verts[i].u, 20);
    EXPECT_FALSE(DrawnOutsideTheRectangle());
    EXPECT_GT(Drawn(), 0);
}

TEST_F(TriangleClipTest, TooFewSurvivingVerticesDrawNothing) {
    const struct {
        const char *what;
        float x[3], y[3];  // at z = 10
    } cases[] = {
        {"all left of the rectangle", {-200, -150, -210}, {0, -200, -220}},
        // Left, above, and left and above, with no outcode in common: the left edge keeps a
        // sliver that lies wholly above the rectangle, and the top edge leaves nothing.
        {"across the corner outside it", {-30, -4.5f, -100}, {-3.5f, -30, -100}},
    };
    for (const auto &c : cases) {
        std::fill(frame.begin(), frame.end(), 0);
        for (int k = 0; k < 3; k++)
            Place(k, c.x[k], c.y[k], 10);
        const alias_triangle tri{1, {0, 1, 2}};
        r_clip_last_count = -1;
        R_AliasClipAndDrawTriangle(&tri);
        EXPECT_EQ(Drawn(), 0) << c.what;
        EXPECT_LT(r_clip_last_count, 3) << c.what;
    }
}

// Seeded random triangles across every edge and the near plane: at most eight vertices, each
// inside the rectangle, and nothing drawn outside it.
TEST_F(TriangleClipTest, RandomTrianglesStayInsideTheRectangle) {
    std::mt19937 random(99);
    std::uniform_real_distribution<float> across(-120, 120), deep(-10, 60);
    int polygons = 0;
    for (int n = 0; n < 3000; n++) {
        for (int k = 0; k < 3; k++)
            Place(k, across(random), across(random), deep(random), (random() % 16) << 16, (random() % 16) << 16);
        const int f0 = screen[0].flags, f1 = screen[1].flags, f2 = screen[2].flags;
        if ((f0 & f1 & f2 & PV_OUTCODES) || !((f0 | f1 | f2) & PV_OUTCODES))
            continue;
        const alias_triangle tri{static_cast<int>(random() & 1), {0, 1, 2}};
        r_clip_last_count = 0;
        R_AliasClipAndDrawTriangle(&tri);
        ASSERT_LE(r_clip_last_count, 8);
        if (r_clip_last_count >= 3)
            polygons++;
        for (int i = 0; i < r_clip_last_count; i++) {
            const poly_screen_vert &p = d_polydesc.verts[i];
            ASSERT_TRUE(p.u >= 20 && p.u <= 120 && p.v >= 15 && p.v <= 95) << p.u << "," << p.v;
        }
    }
    EXPECT_GT(polygons, 300);
    EXPECT_FALSE(DrawnOutsideTheRectangle());
}

// A back-facing seam triangle crossing an edge: the seam offset is in s before the crossings are
// made, so every vertex of the clipped polygon samples the right half of the skin.
TEST_F(TriangleClipTest, SeamOffsetComesBeforeClipping) {
    Place(0, -100, 0, 10, 0, 0, PV_ONSEAM);
    Place(1, 30, -20, 10, 7 << 16, 0, PV_ONSEAM);
    Place(2, 20, 30, 10, 3 << 16, 10 << 16, PV_ONSEAM);
    const alias_triangle tri{0, {0, 1, 2}};
    R_AliasClipAndDrawTriangle(&tri);
    ASSERT_GE(r_clip_last_count, 3);
    for (int i = 0; i < r_clip_last_count; i++)
        EXPECT_GE(d_polydesc.verts[i].s, 8 << 16) << i;
}

}  // namespace
