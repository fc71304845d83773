// Render tests: lit surfaces through the surface cache, light styles, dynamic lights, stains
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/host.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/dspans.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/rsettings.h"
#include "render/rsurf.h"
#include "render/surfcache.h"
#include "render/video.h"
#include "tests/render/render_fixture.h"
#include "tests/render/view_fixture.h"

namespace {

// A table of the project's picture maker: "rowmap" (row r maps colour c to c + r), "colormap"
// (the sample game's shades) or "palette".
const std::vector<uint8_t> &MadeTable(const std::string &what) {
    static std::map<std::string, std::vector<uint8_t>> made;
    std::vector<uint8_t> &bytes = made[what];
    if (bytes.empty()) {
        TempDir folder;
        RunTool({std::string(PELL_TOOLS_DIR) + "/pictures.py", what, folder.file("table.lmp")});
        const std::string text = ReadWholeFile(folder.file("table.lmp"));
        bytes.assign(text.begin(), text.end());
    }
    return bytes;
}

const std::vector<uint8_t> &RowMap() {
    return MadeTable("rowmap");
}

// A closed room of one texture; texel colours, light and the faces' grid come from the options.
struct RoomOptions {
    int ambient = 0;
    std::string lights = "";     // JSON objects of the "lights" list
    std::string colors = "[0, 0]";
    std::string extra = "";      // further top-level keys, each with a leading comma
    int low = -200, high = 100;  // the room's inside on x and y, so that texture mins go negative
};

std::string RoomJson(const std::string &name, const RoomOptions &o) {
    const std::string lo = std::to_string(o.low), hi = std::to_string(o.high);
    const std::string wlo = std::to_string(o.low - 16), whi = std::to_string(o.high + 16);
    auto box = [](const std::string &a, const std::string &b) {
        return "{\"min\": " + a + ", \"max\": " + b + ", \"texture\": \"plain\"}";
    };
    return "{\"name\": \"" + name + "\", \"vis\": \"none\", \"ambient\": " + std::to_string(o.ambient) +
           ", \"lights\": [" + o.lights + "]" + o.extra + ", \"textures\": {\"plain\": {\"size\": [64, 64], \"colors\": " +
           o.colors + "}}, \"boxes\": [" + box("[" + wlo + ", " + wlo + ", -16]", "[" + whi + ", " + whi + ", 0]") + ", " +
           box("[" + wlo + ", " + wlo + ", 128]", "[" + whi + ", " + whi + ", 144]") + ", " +
           box("[" + wlo + ", " + wlo + ", 0]", "[" + lo + ", " + whi + ", 128]") + ", " +
           box("[" + hi + ", " + wlo + ", 0]", "[" + whi + ", " + whi + ", 128]") + ", " +
           box("[" + lo + ", " + wlo + ", 0]", "[" + hi + ", " + lo + ", 128]") + ", " +
           box("[" + lo + ", " + hi + ", 0]", "[" + hi + ", " + whi + ", 128]") + "]}";
}

class LitRoomTest : public ViewRenderTest {
protected:
    void SetUp() override {
        ViewRenderTest::SetUp();
        r_drawflat.value = 0;
        saved = {r_fullbright.value, r_ambient.value, r_flatlightstyles.value, r_stains.value,
                 r_stains_fadeamount.value, r_stains_fadetime.value};
        for (render_light_style &s : styles)
            s = {};
        for (render_dlight &l : lights)
            l = {};
    }
    void TearDown() override {
        r_fullbright.value = saved[0];
        r_ambient.value = saved[1];
        r_flatlightstyles.value = saved[2];
        r_stains.value = saved[3];
        r_stains_fadeamount.value = saved[4];
        r_stains_fadetime.value = saved[5];
        ViewRenderTest::TearDown();
    }
    model *MakeLitRoom(const std::string &name, const RoomOptions &o = {}) {
        MakeMap(base.path(), name, RoomJson(name, o));
        Install(base.file(name + ".bsp"));
        model *world = Load(name);
        EXPECT_NE(world, nullptr) << TestConsole_Text();
        r_scene = {};
        r_scene.world = world;
        R_PrepareNewMap();
        return world;
    }
    void SetStyle(int i, const char *letters) {
        render_light_style &s = styles[i];
        s = {};
        std::strncpy(s.map, letters, sizeof(s.map) - 1);
        s.length = static_cast<int>(std::strlen(s.map));
        s.average = s.peak = s.length ? s.map[0] : 'm';
        for (int k = 0; k < s.length; k++)
            s.peak = std::max(s.peak, s.map[k]);
    }
    // A view with the room's styles, lights and the row map as the colour map.
    const std::vector<uint8_t> &RenderLit(model *world, const ViewSpec &spec, const std::vector<uint8_t> &map = RowMap()) {
        vid_frame.colormap = map.data();
        vid_frame.colormap_size = static_cast<int>(map.size());
        r_scene.light_styles = styles;
        r_scene.dlights = lights;
        r_scene.client_time = 0;
        return Render(world, spec);
    }
    static std::set<int> Colours(const std::vector<uint8_t> &pixels) { return {pixels.begin(), pixels.end()}; }
    // The world's floor faces (their plane faces up at height 0).
    static std::vector<bsp_surface *> Floor(model *world) {
        std::vector<bsp_surface *> out;
        for (int i = 0; i < world->surface_count; i++) {
            bsp_surface *s = &world->surfaces[i];
            if (s->plane->type == 2 && s->plane->distance == 0)
                out.push_back(s);
        }
        return out;
    }
    render_light_style styles[R_LIGHT_STYLES];
    render_dlight lights[R_DYNAMIC_LIGHTS];
    std::vector<float> saved;
};

const ViewSpec down_view{{-50, -50, 100}, {90, 0, 0}};   // looking at the floor
const ViewSpec room_view{{-150, -150, 64}, {10, 45, 0}};  // floor, walls and ceiling

// Row = (65280 - ambient x value) >> 2, at least 64, >> 8: the row map shows it for colour 0.
TEST_F(LitRoomTest, FrameShowsTheLightRowOfEverySampleAndStyle) {
    struct Case {
        int sample;
        const char *style;  // letters of style 0; "" unset (256)
        int view_ambient;
        float fullbright;
        int row;
    } cases[] = {
        {0, "m", 0, 0, 63},      // no light: the darkest row
        {64, "m", 0, 0, 47},     // (65280 - 64 x 264) >> 10
        {64, "", 0, 0, 47},      // 256: (65280 - 16384) >> 10 = 47
        {128, "m", 0, 0, 30},    // (65280 - 33792) >> 10
        {128, "a", 0, 0, 63},    // the style's value 0 contributes nothing
        {200, "z", 0, 0, 0},     // past full bright: the floor of 64 gives row 0
        {64, "m", 100, 0, 22},   // the view's ambient adds 100 x 256
        {64, "m", 0, 1, 0},      // r_fullbright: row 0 everywhere
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sample " << c.sample << " style '" << c.style << "' ambient "
                                        << c.view_ambient << " fullbright " << c.fullbright);
        RoomOptions o;
        o.ambient = c.sample;
        model *world = MakeLitRoom("lit" + std::to_string(c.sample), o);
        ASSERT_NE(world, nullptr);
        SetStyle(0, c.style);
        r_ambient.value = static_cast<float>(c.view_ambient);
        r_fullbright.value = c.fullbright;
        for (const ViewSpec &spec : {down_view, room_view}) {
            RenderLit(world, spec);
            EXPECT_EQ(Colours(frame), std::set<int>{c.row});
        }
    }
}

TEST_F(LitRoomTest, MapWithoutLightDataIsDrawnAtFullBrightness) {
    RoomOptions o;
    o.extra = ", \"lighting\": \"none\"";
    model *world = MakeLitRoom("dark", o);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->lightdata, nullptr);
    RenderLit(world, room_view);
    EXPECT_EQ(Colours(frame), std::set<int>{0});
    EXPECT_EQ(R_SampleLightAt(down_view.eye), 255);
}

// Every cached image is the texture tiled from the surface's texture mins, negative ones too.
TEST_F(LitRoomTest, CachedImagesTileTheTextureFromNegativeMins) {
    RoomOptions o;
    o.colors = "[3, 9]";  // the maker's checker of 8-texel squares
    model *world = MakeLitRoom("tiles", o);
    ASSERT_NE(world, nullptr);
    r_fullbright.value = 1;  // row 0 of the row map: each texel as it is
    RenderLit(world, room_view);
    int negative = 0, checked = 0;
    for (int i = 0; i < world->surface_count; i++) {
        bsp_surface *s = &world->surfaces[i];
        negative += s->texture_mins[0] < 0 || s->texture_mins[1] < 0;
        const bsp_texture *texture = s->texinfo->texture;
        for (int mip = 0; mip < 4; mip++) {
            const surfcache_block *block = D_GetSurfaceBlock(s, mip);
            ASSERT_NE(block, nullptr);
            const int tw = static_cast<int>(texture->width >> mip), th = static_cast<int>(texture->height >> mip);
            const uint8_t *texels = reinterpret_cast<const uint8_t *>(texture) + texture->offsets[mip];
            const int s0 = s->texture_mins[0] >> mip, t0 = s->texture_mins[1] >> mip;
            const int w = s->extents[0] >> mip, h = s->extents[1] >> mip;
            ASSERT_EQ(block->width, w);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const int tx = ((s0 + x) % tw + tw) % tw, ty = ((t0 + y) % th + th) % th;
                    ASSERT_EQ(block->pixels[y * w + x], texels[ty * tw + tx])
                        << "surface " << i << " mip " << mip << " at " << x << "," << y;
                    checked++;
                }
        }
    }
    EXPECT_GT(negative, 0) << "no surface has negative texture mins";
    EXPECT_GT(checked, 0);
}

TEST_F(LitRoomTest, LightStylesGiveTheirLettersValues) {
    struct Case {
        const char *letters;
        double time;
        float flat;
        int value;
    } cases[] = {
        {"a", 0, 0, 0},      {"", 0, 0, 256},       {"m", 0, 0, 264},       {"z", 0, 0, 550},
        {"az", 0, 0, 0},     {"az", 0.1, 0, 550},   {"az", 0.2, 0, 0},      {"az", 0.35, 0, 550},
        {"az", -0.05, 0, 550},  // reverse play: a floor modulo
        {"\x01", 0, 0, 0},   {"~", 0, 0, 550},      {"\xF0", 0, 0, 0},      // clamped to 'a'..'z'
        {"amz", 0, 2, 550},  // r_flatlightstyles 2: the peak steadily
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.letters << "' at " << c.time);
        SetStyle(5, c.letters);
        r_scene = {};
        r_scene.light_styles = styles;
        r_scene.time = c.time;
        r_flatlightstyles.value = c.flat;
        R_AnimateLightStyles();
        EXPECT_EQ(r_style_values[5], c.value);
        EXPECT_EQ(r_style_values[6], 256) << "an unset style";
    }
    R_ResetLightStyleValues();
    EXPECT_EQ(r_style_values[64], 264);
}

// Letters past 'z' from a server would push rows past the map: a map of exactly its rows, or of
// fewer rows than lighting asks for, is never read outside.
TEST_F(LitRoomTest, StrangeLettersAndShortColourMapsStayInsideTheMap) {
    RoomOptions o;
    o.ambient = 40;
    o.lights = "{\"origin\": [-50, -50, 64], \"light\": 250}";
    model *world = MakeLitRoom("strange", o);
    ASSERT_NE(world, nullptr);
    for (const char *letters : {"\x7F\x01", "a~", "zzzz"}) {
        SetStyle(0, letters);
        for (int rows : {64, 8}) {
            SCOPED_TRACE(testing::Message() << rows << " rows");
            const std::vector<uint8_t> map(RowMap().begin(), RowMap().begin() + rows * 256);
            D_ClearSurfaceCache();
            RenderLit(world, room_view, map);
            for (int colour : Colours(frame))
                EXPECT_LT(colour, rows);
        }
    }
}

TEST_F(LitRoomTest, StyledLightFlickersOnlyWhereItFalls) {
    RoomOptions o;
    o.ambient = 30;
    o.lights = "{\"origin\": [-150, -150, 64], \"light\": 150, \"style\": 1}";
    model *world = MakeLitRoom("flicker", o);
    ASSERT_NE(world, nullptr);
    SetStyle(1, "az");
    r_scene.time = 0;
    const std::vector<uint8_t> dark = RenderLit(world, down_view);
    r_scene.time = 0.1;
    const std::vector<uint8_t> bright = RenderLit(world, down_view);
    size_t differ = 0, darker = 0;
    for (size_t i = 0; i < frame.size(); i++) {
        differ += dark[i] != bright[i];
        darker += bright[i] > dark[i];
    }
    EXPECT_GT(differ, 0u) << "the style did not change the frame";
    EXPECT_LT(differ, frame.size()) << "the floor beyond the light's reach changed too";
    EXPECT_EQ(darker, 0u) << "a brighter style made a pixel darker";
}

TEST_F(LitRoomTest, DynamicLightMarksOnlySurfacesItsSphereReaches) {
    RoomOptions o;
    o.ambient = 20;
    model *world = MakeLitRoom("dlight", o);
    ASSERT_NE(world, nullptr);
    RenderLit(world, down_view);  // the frame's serial for the marks
    const std::vector<bsp_surface *> floor = Floor(world);
    ASSERT_FALSE(floor.empty());
    struct Case {
        float origin[3];
        float radius;
        bool floor_marked;
    } cases[] = {
        {{-50, -50, 20}, 50, true},    // right over the floor
        {{-50, -50, 60}, 50, false},   // the sphere ends above the floor
        {{400, 400, 0}, 100, false},   // reaches the floor's plane far outside its extents
        {{-600, -50, 0}, 100, false},  // the same before the extents' start
        {{-50, -50, 20}, 0, false},    // no radius: not live
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin[0] << " " << c.origin[1] << " " << c.origin[2] << " r " << c.radius);
        r_frame_serial++;
        lights[3] = {};
        std::copy(c.origin, c.origin + 3, lights[3].origin);
        lights[3].radius = c.radius;
        lights[3].die_time = 10;
        r_scene.dlights = lights;
        r_scene.client_time = 0;
        R_PushDynamicLights(world, nullptr, nullptr);
        int marked = 0;
        for (bsp_surface *s : floor)
            marked += s->dlight_frame == r_frame_serial && (s->dlight_bits[0] & (1u << 3));
        EXPECT_EQ(marked > 0, c.floor_marked);
    }
    lights[3].die_time = -1;  // died before the client's time
    r_frame_serial++;
    R_PushDynamicLights(world, nullptr, nullptr);
    for (bsp_surface *s : floor)
        EXPECT_NE(s->dlight_frame, r_frame_serial);
}

// A floor cut into 64-unit faces: a light low over it reaches the plane of every face, but marks
// only the faces near it.
TEST_F(LitRoomTest, DynamicLightLeavesFacesOfItsPlaneOutsideItsReach) {
    RoomOptions o;
    o.ambient = 20;
    o.extra = ", \"subdivide\": 64";
    model *world = MakeLitRoom("dlightgrid", o);
    ASSERT_NE(world, nullptr);
    RenderLit(world, down_view);
    // The floor face whose texture rectangle holds the point (x, y) of the floor.
    auto face_at = [&](float x, float y) -> bsp_surface * {
        const float p[3] = {x, y, 0};
        for (bsp_surface *s : Floor(world)) {
            bool inside = true;
            for (int k = 0; k < 2; k++) {
                const float *axis = s->texinfo->vecs[k];
                const float at = p[0] * axis[0] + p[1] * axis[1] + axis[3] - s->texture_mins[k];
                inside = inside && at >= 0 && at <= s->extents[k];
            }
            if (inside)
                return s;
        }
        return nullptr;
    };
    // A light low over each corner of the floor; of the corners' faces only its own is marked
    // (the faces of the other three lie before or past it on one axis or on both).
    const float corners[4][2] = {{80, 80}, {80, -180}, {-180, 80}, {-180, -180}};
    struct Case {
        const float *origin;
        const float *probe;
        bool marked;
    };
    std::vector<Case> cases;
    for (const float *light : corners)
        for (const float *probe : corners)
            cases.push_back({light, probe, light == probe});
    ASSERT_GT(Floor(world).size(), 4u) << "the floor was not cut";
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "light " << c.origin[0] << "," << c.origin[1] << " face at " << c.probe[0]
                                        << "," << c.probe[1]);
        bsp_surface *face = face_at(c.probe[0], c.probe[1]);
        ASSERT_NE(face, nullptr);
        r_frame_serial++;
        lights[3] = {};
        lights[3].origin[0] = c.origin[0];
        lights[3].origin[1] = c.origin[1];
        lights[3].origin[2] = 8;
        lights[3].radius = 40;
        lights[3].die_time = 10;
        r_scene.dlights = lights;
        R_PushDynamicLights(world, nullptr, nullptr);
        EXPECT_EQ(face->dlight_frame == r_frame_serial && (face->dlight_bits[0] & (1u << 3)), c.marked);
    }
}

TEST_F(LitRoomTest, DynamicLightBrightensTheFloorUnderItAndIsRebuiltEachFrame) {
    RoomOptions o;
    o.ambient = 20;
    model *world = MakeLitRoom("flash", o);
    ASSERT_NE(world, nullptr);
    const std::vector<uint8_t> plain = RenderLit(world, down_view);
    lights[0] = {};
    lights[0].origin[0] = lights[0].origin[1] = -50;
    lights[0].origin[2] = 16;
    lights[0].radius = 120;
    lights[0].die_time = 100;
    const std::vector<uint8_t> lit = RenderLit(world, down_view);
    const size_t centre = static_cast<size_t>(100) * 320 + 160;
    EXPECT_LT(lit[centre], plain[centre]) << "no brighter row under the light";
    d_surfaces_built = 0;
    RenderLit(world, down_view);
    EXPECT_GT(d_surfaces_built, 0) << "a surface a light touches is built every frame";
    lights[0] = {};
    RenderLit(world, down_view);
    EXPECT_EQ(frame, plain) << "the light's images outlived it";
}

TEST_F(LitRoomTest, LightAtAPointReadsTheSampleBelow) {
    RoomOptions o;
    o.ambient = 100;
    model *world = MakeLitRoom("point", o);
    ASSERT_NE(world, nullptr);
    r_scene.world = world;
    SetStyle(0, "m");
    r_scene.light_styles = styles;
    R_AnimateLightStyles();
    r_view_setup.ambient_light = 0;
    const float over_floor[3] = {-50, -50, 64};
    EXPECT_EQ(R_SampleLightAt(over_floor), 100 * 264 >> 8);
    // Faces whose samples fell outside the light data are unlit: the view's ambient light.
    for (bsp_surface *s : Floor(world))
        s->samples = nullptr;
    EXPECT_EQ(R_SampleLightAt(over_floor), 0);
    r_view_setup.ambient_light = 30;
    EXPECT_EQ(R_SampleLightAt(over_floor), 30);
}

TEST_F(LitRoomTest, IdenticalSecondFrameBuildsNothingAndAStyleChangeRebuildsInPlace) {
    RoomOptions o;
    o.ambient = 60;
    model *world = MakeLitRoom("again", o);
    ASSERT_NE(world, nullptr);
    SetStyle(0, "m");
    d_surfaces_built = 0;
    RenderLit(world, room_view);
    const int first = d_surfaces_built;
    EXPECT_GT(first, 0);
    std::vector<const surfcache_block *> blocks;
    for (int i = 0; i < world->surface_count; i++)
        for (const surfcache_block *b : world->surfaces[i].cache)
            blocks.push_back(b);
    d_surfaces_built = 0;
    RenderLit(world, room_view);
    EXPECT_EQ(d_surfaces_built, 0);
    SetStyle(0, "p");
    RenderLit(world, room_view);
    EXPECT_EQ(d_surfaces_built, first) << "every surface of the style is built again";
    size_t k = 0;
    for (int i = 0; i < world->surface_count; i++)
        for (const surfcache_block *b : world->surfaces[i].cache)
            EXPECT_EQ(b, blocks[k++]) << "rebuilt into another block";
    D_ClearSurfaceCache();
    for (int i = 0; i < world->surface_count; i++)
        for (const surfcache_block *b : world->surfaces[i].cache)
            EXPECT_EQ(b, nullptr);
}

// Faces wider than the cache's 256 texels (the loader takes up to 2000) have more light samples
// than the light block: drawn unlit, unstained, one warning.
TEST_F(LitRoomTest, WideSurfacesAreDrawnUnlitWithOneWarning) {
    RoomOptions o;
    o.ambient = 50;
    o.low = -400;
    o.high = 400;
    o.extra = ", \"subdivide\": 1024";
    model *world = MakeLitRoom("wide", o);
    ASSERT_NE(world, nullptr);
    int wide = 0;
    for (int i = 0; i < world->surface_count; i++)
        wide += world->surfaces[i].extents[0] > 256;
    ASSERT_GT(wide, 0);
    for (int i = 0; i < world->surface_count; i++) {
        if (world->surfaces[i].extents[0] > 256) {
            EXPECT_EQ(world->surfaces[i].stain_page, -1);
        }
    }
    TestConsole_Clear();
    r_stains.value = 1;
    const float at[3] = {0, 0, 0};
    R_AddStain(at, 3, 30);
    for (int pass = 0; pass < 2; pass++) {
        RenderLit(world, {{0, 0, 64}, {90, 0, 0}});
        EXPECT_EQ(Colours(frame), std::set<int>{0}) << "the unlit texture";
    }
    const std::string text = TestConsole_Text();
    const size_t first = text.find("exceed the cache");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("exceed the cache", first + 1), std::string::npos) << "warned twice";
}

TEST_F(LitRoomTest, StainsDarkenWithinTheirLimitAndFade) {
    RoomOptions o;
    o.ambient = 200;
    model *world = MakeLitRoom("stain", o);
    ASSERT_NE(world, nullptr);
    const float at[3] = {-50, -50, 4};
    auto darkest_stain = [&] {
        int least = 255;
        for (bsp_surface *s : Floor(world))
            for (int b = 0; b < s->light_height; b++)
                for (int a = 0; a < s->light_width; a++)
                    least = std::min<int>(least, r_stain_map[s->stain_page * 16384 + (s->stain_y + b) * 128 + s->stain_x + a]);
        return least;
    };
    r_stains.value = 0;
    R_AddStain(at, 3, 30);
    EXPECT_EQ(darkest_stain(), 255) << "r_stains 0 stains nothing";
    struct Case {
        float setting;
        int limit;
    } cases[] = {{0.5f, 127}, {1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        r_stains.value = c.setting;
        R_AgeStains(1, 0);
        for (int i = 0; i < 50; i++)
            R_AddStain(at, 3, 30);
        EXPECT_EQ(darkest_stain(), c.limit);
    }
    const std::vector<uint8_t> clean = [&] {
        R_AgeStains(1, 0);
        return RenderLit(world, down_view);
    }();
    R_AddStain(at, 3, 30);
    const int stained = darkest_stain();
    RenderLit(world, down_view);
    EXPECT_NE(frame, clean) << "the stain did not reach the frame";
    r_stains_fadeamount.value = 1;
    r_stains_fadetime.value = 1;
    R_AgeStains(0, 0.5f);
    EXPECT_EQ(darkest_stain(), stained) << "faded before its time";
    R_AgeStains(0, 0.5f);
    EXPECT_EQ(darkest_stain(), stained + 1);
    for (int i = 0; i < 300; i++)
        R_AgeStains(0, 1);
    EXPECT_EQ(darkest_stain(), 255);
    RenderLit(world, down_view);
    EXPECT_EQ(frame, clean) << "a faded stain stayed in the cache";
}

}  // namespace

namespace {

// The sample start map's lamp flickers: two frames at different times differ only on surfaces
// that carry the lamp's style, and are lit (more than one light row shows).
TEST_F(LitRoomTest, SampleStartMapsLampFlickersOnlyWhereItsLightFalls) {
    Install(MadeMaps() + "/start_29.bsp", "start.bsp");
    model *world = Load("start");
    ASSERT_NE(world, nullptr) << TestConsole_Text();
    r_scene = {};
    r_scene.world = world;
    R_PrepareNewMap();
    r_wateralpha.value = 1;
    const ViewSpec spec{{384, 288, 62}, {0, 180, 0}, 640, 480};
    // The surfaces of each pixel, by their flat colours.
    r_drawflat.value = 1;
    Render(world, spec);
    const std::vector<uint8_t> owners = frame;
    std::set<int> lamp_colours, other_colours;
    for (int i = 0; i < world->surface_count; i++) {
        const bsp_surface &s = world->surfaces[i];
        const bool lamp = std::find(std::begin(s.styles), std::end(s.styles), 1) != std::end(s.styles);
        (lamp ? lamp_colours : other_colours).insert(D_FlatColour(&s));
    }
    ASSERT_FALSE(lamp_colours.empty()) << "no surface carries the lamp's style";
    r_drawflat.value = 0;
    SetStyle(0, "m");
    // The lamp's letters at two times (the clock itself would also move the water).
    SetStyle(1, "m");
    const std::vector<uint8_t> first = RenderLit(world, spec, MadeTable("colormap"));
    SetStyle(1, "a");
    const std::vector<uint8_t> second = RenderLit(world, spec, MadeTable("colormap"));
    int differ = 0;
    for (size_t i = 0; i < first.size(); i++) {
        if (first[i] == second[i])
            continue;
        differ++;
        ASSERT_TRUE(lamp_colours.count(owners[i])) << "pixel " << i % 640 << "," << i / 640
                                                   << " changed on a surface the lamp does not light";
    }
    EXPECT_GT(differ, 0) << "the lamp did not flicker in view";
    EXPECT_GE(Colours(first).size(), 8u) << "hardly lit: too few shades";
    if (const char *folder = std::getenv("PELL_VIEW_PNG")) {  // for a look with the sample's own colours
        for (const auto *pixels : {&first, &second}) {
            std::vector<uint8_t> rgb;
            const std::vector<uint8_t> &palette = MadeTable("palette");
            for (uint8_t index : *pixels)
                for (int c = 0; c < 3; c++)
                    rgb.push_back(palette[index * 3 + c]);
            lodepng::encode(std::string(folder) + (pixels == &first ? "/start_lit_1.png" : "/start_lit_2.png"), rgb,
                            640, 480, LCT_RGB);
        }
    }
}

// The stain pages place blocks as a plain search over every page and place does: lowest first,
// then leftmost, the last column never taken. A seeded run of sizes that fills many pages.
TEST(StainBlocks, PlacesMatchThePlainSearch) {
    std::vector<int> columns(static_cast<size_t>(R_STAIN_PAGES) * R_STAIN_PAGE_SIZE, 0);
    auto plain = [&](int w, int h, int *x, int *y) {
        for (int page = 0; page < R_STAIN_PAGES; page++) {
            int *used = &columns[static_cast<size_t>(page) * R_STAIN_PAGE_SIZE];
            int best = R_STAIN_PAGE_SIZE;
            for (int i = 0; i < R_STAIN_PAGE_SIZE - w; i++) {
                const int highest = *std::max_element(used + i, used + i + w);
                if (highest < best) {
                    best = highest;
                    *x = i;
                }
            }
            if (best + h > R_STAIN_PAGE_SIZE)
                continue;
            *y = best;
            for (int i = 0; i < w; i++)
                used[*x + i] = best + h;
            return page;
        }
        return -1;
    };
    R_ResetStainMaps();
    uint32_t seed = 12345;
    auto next = [&](int limit) {
        seed = seed * 1664525u + 1013904223u;
        return 1 + static_cast<int>((seed >> 8) % static_cast<uint32_t>(limit));
    };
    for (int n = 0; n < 20000; n++) {
        // Mostly small blocks, now and then one wider than the kept widths.
        const int w = n % 97 == 0 ? 40 + next(60) : next(18), h = next(18);
        int x = -1, y = -1, want_x = -1, want_y = -1;
        const int want = plain(w, h, &want_x, &want_y);
        ASSERT_NE(want, -1) << "the run fits the pages";
        ASSERT_EQ(R_AllocStainBlock(w, h, &x, &y), want) << n << ": " << w << "x" << h;
        ASSERT_EQ(x, want_x) << n;
        ASSERT_EQ(y, want_y) << n;
    }
}

// A block of no size, or one no page can hold (a width of 128 is never tried), is a Host_Error:
// the map is refused, the program goes on.
TEST(StainBlocks, BadSizesAndFullPagesAreRefused) {
    R_ResetStainMaps();
    const int saved_initialized = host_initialized;
    host_initialized = 1;
    struct Case {
        int w, h;
        const char *text;
    } cases[] = {
        {0, 4, "Host_Error: AllocBlock: bad size"},
        {4, 0, "Host_Error: AllocBlock: bad size"},
        {-3, 4, "Host_Error: AllocBlock: bad size"},
        {128, 1, "Host_Error: AllocBlock: full"},
        {4, 129, "Host_Error: AllocBlock: full"},
    };
    for (const Case &c : cases) {
        TestConsole_Clear();
        int x = -1, y = -1;
        EXPECT_THROW(R_AllocStainBlock(c.w, c.h, &x, &y), Host_AbortFrame) << c.w << "x" << c.h;
        EXPECT_NE(TestConsole_Text().find(c.text), std::string::npos) << TestConsole_Text();
    }
    host_initialized = saved_initialized;
    int x = -1, y = -1;
    EXPECT_EQ(R_AllocStainBlock(127, 128, &x, &y), 0) << "the widest block that fits takes a whole page";
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

}  // namespace
