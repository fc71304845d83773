// Tests of the listen game's picture from outside: the start map's screenshot and window against the renderer's own view
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render/rlight.h"
#include "render_fixture.h"
#include "tests/support/sample_run.h"
#include "tests/support/support.h"
#include "view_fixture.h"

namespace {

using Fields = std::map<std::string, std::string>;

// The "key" "value" blocks of an entity text (a map's or a saved game's), in their order.
std::vector<Fields> EntityBlocks(const std::string &text) {
    std::vector<Fields> blocks;
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
        const size_t close = text.find('}', open);
        if (close == std::string::npos)
            break;
        // The quoted words of the block, taken two by two.
        std::vector<std::string> words;
        for (size_t start = text.find('"', open); start < close; start = text.find('"', start + 1)) {
            const size_t end = text.find('"', start + 1);
            if (end == std::string::npos || end > close)
                break;
            words.push_back(text.substr(start + 1, end - start - 1));
            start = end;
        }
        Fields fields;
        for (size_t i = 0; i + 1 < words.size(); i += 2)
            fields[words[i]] = words[i + 1];
        blocks.push_back(fields);
    }
    return blocks;
}

const Fields *FindClass(const std::vector<Fields> &blocks, const std::string &classname) {
    for (const Fields &fields : blocks) {
        auto found = fields.find("classname");
        if (found != fields.end() && found->second == classname)
            return &fields;
    }
    return nullptr;
}

void ReadVector(const std::string &text, float out[3]) {
    out[0] = out[1] = out[2] = 0;
    std::sscanf(text.c_str(), "%f %f %f", &out[0], &out[1], &out[2]);
}

// What a saved game tells of the moment its screenshot shows: the frame before the save is the
// one the screenshot command captured, and the server's state is the one that frame drew.
struct SavedMoment {
    double time = 0;           // the server's clock, to the six decimals the file keeps
    std::string styles[2];     // the light styles the level sets
    float player_origin[3] = {};
    float view_offset[3] = {};
    int frames_run = 0, next_spray = 0;  // the sample logic's counters
};

SavedMoment ReadSave(const std::string &path) {
    SavedMoment moment;
    const std::string text = ReadWholeFile(path);
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // The header: version, comment, 16 spawn parameters, skill, map, time, then the 64 light styles.
    if (lines.size() < 24)
        return moment;
    moment.time = std::strtod(lines[20].c_str(), nullptr);
    moment.styles[0] = lines[21];
    moment.styles[1] = lines[22];
    const std::vector<Fields> blocks = EntityBlocks(text);
    if (!blocks.empty()) {
        moment.frames_run = std::atoi(blocks[0].count("frames_run") ? blocks[0].at("frames_run").c_str() : "0");
        moment.next_spray = std::atoi(blocks[0].count("next_spray") ? blocks[0].at("next_spray").c_str() : "0");
    }
    if (const Fields *player = FindClass(blocks, "player")) {
        if (player->count("origin"))
            ReadVector(player->at("origin"), moment.player_origin);
        if (player->count("view_offset"))
            ReadVector(player->at("view_offset"), moment.view_offset);
    }
    return moment;
}

// The sample logic's fountain: a spray every 24 physics frames, each particle gone within 0.4 s
// (8 frames of 0.05 s); from the ninth frame after a spray the view holds none.
// A margin keeps that many frames more from either spray.
constexpr int kSprayFrames = 24;
bool NoParticlesShow(const SavedMoment &m, int margin = 0) {
    return m.frames_run - (m.next_spray - kSprayFrames) >= 9 + margin && m.next_spray - m.frames_run > margin;
}

// The player's eye in the view: the origin on the wire in eighths of a unit, a 32nd more on each
// axis, and the height of the eye.
void EyeOf(const SavedMoment &m, float eye[3]) {
    for (int i = 0; i < 3; i++)
        eye[i] = std::round(m.player_origin[i] * 8) / 8 + 1.0f / 32 + m.view_offset[i];
}

// Fixed frames of 0.05 s and a view of the world alone (no status bar, weapon, crosshair,
// entities or console lines), then the start map.
std::string PlainViewSettings(int flat_light_styles) {
    return "host_framerate 0.05\nviewsize 120\nr_drawviewmodel 0\ncrosshair 0\nr_drawentities 0\nr_flatlightstyles " +
           std::to_string(flat_light_styles) + "\ncon_notifylines 0\nshowpause 0\nwait\nmap start\n";
}

render_light_style StyleOf(const std::string &letters) {
    render_light_style style = {};
    std::snprintf(style.map, sizeof(style.map), "%s", letters.c_str());
    style.length = static_cast<int>(letters.size() < 63 ? letters.size() : 63);
    int sum = 0;
    char peak = 'a';
    for (int i = 0; i < style.length; i++) {
        sum += style.map[i] - 'a';
        peak = std::max(peak, style.map[i]);
    }
    style.average = static_cast<char>('a' + (style.length ? sum / style.length : 12));
    style.peak = peak;
    return style;
}

// The client holds the server's clock as the float the wire carries; the saved game keeps six
// decimals of it, so the clock drawn is one of the floats within a millionth of the saved value.
std::vector<float> ClockCandidates(double saved) {
    std::vector<float> floats;
    const float nearest = static_cast<float>(saved);
    for (float f = nearest; std::fabs(f - saved) <= 1e-6; f = std::nextafter(f, -INFINITY))
        floats.insert(floats.begin(), f);
    for (float f = std::nextafter(nearest, INFINITY); std::fabs(f - saved) <= 1e-6; f = std::nextafter(f, INFINITY))
        floats.push_back(f);
    return floats;
}

// Where a picture and the palette expansion of an 8-bit frame differ.
struct Mismatch {
    int count = -1;  // not compared yet
    int first_x = -1, first_y = -1;
};
Mismatch Compare(const std::vector<uint8_t> &rgba, const std::vector<uint8_t> &frame,
                 const std::vector<uint8_t> &palette) {
    Mismatch m;
    m.count = 0;
    for (size_t i = 0; i < frame.size() && i * 4 < rgba.size(); i++) {
        const uint8_t *want = palette.data() + frame[i] * 3, *got = rgba.data() + i * 4;
        if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
            if (m.count++ == 0) {
                m.first_x = static_cast<int>(i % 640);
                m.first_y = static_cast<int>(i / 640);
            }
        }
    }
    return m;
}

class StartMapPictureTest : public ViewRenderTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_server.ready()) << "Xvfb did not start";
        CopySampleGame(base.path());
        ViewRenderTest::SetUp();
        saved_flat_styles = r_flatlightstyles.value;
    }
    void TearDown() override {
        r_flatlightstyles.value = saved_flat_styles;
        vid_frame.colormap = nullptr;
        ViewRenderTest::TearDown();
    }
    // The renderer's view of the loaded world at the clock and with the saved moment's light
    // styles, from the eye and yaw given.
    const std::vector<uint8_t> &RenderMoment(model *world, const SavedMoment &m, float clock, const float eye[3],
                                             float yaw) {
        r_drawflat.value = 0;
        r_flatlightstyles.value = 1;
        for (render_light_style &s : styles)
            s = {};
        styles[0] = StyleOf(m.styles[0]);
        styles[1] = StyleOf(m.styles[1]);
        vid_frame.colormap = colormap.data();
        vid_frame.colormap_size = static_cast<int>(colormap.size());
        r_scene.light_styles = styles;
        r_scene.dlights = nullptr;
        r_scene.time = clock;
        r_scene.client_time = clock;
        ViewSpec spec = {{eye[0], eye[1], eye[2]}, {0, yaw, 0}, 640, 480};
        return Render(world, spec);
    }
    // The loaded start map made the renderer's world, with the game's palette and colour map.
    bool PrepareStartMap(model *world) {
        r_scene = {};
        r_scene.world = world;
        R_PrepareNewMap();
        palette = LoadGamePalette();
        auto *data = static_cast<uint8_t *>(COM_LoadToMalloc("gfx/colormap.lmp"));
        if (!data)
            return false;
        colormap.assign(data, data + fs_found_size);
        std::free(data);
        return true;
    }
    PrivateXServer x_server;
    render_light_style styles[R_LIGHT_STYLES];
    std::vector<uint8_t> colormap, palette;
    float saved_flat_styles = 0;
};

// The listen game on the start map at 640x480 (a frame of 640x480 shown 1:1) without the status
// bar, the weapon, the crosshair, entities or console lines. Twice, twelve frames apart: a
// screenshot, a saved game of the same moment, and a pause while the test captures the window
// from the X server. The renderer, given the map, the start point's eye and the saved moment's
// clock and light styles, draws the same pixels.
TEST_F(StartMapPictureTest, TheScreenshotAndTheWindowShowWhatTheRendererDrawsFromTheStartPoint) {
    const char *names[2] = {"first", "second"};
    const std::string held = "pause\n" + Frames(200) + "pause\n";
    const std::string script = PlainViewSettings(1) + Frames(60) + "screenshot first\nsave first\n" + held + Frames(12) + "screenshot second\nsave second\n" + held +
        "quit\n";
    WriteWholeFile(base.file("ul1/shot.cfg"), script);
    ProcessResult result;
    std::thread game([&] {
        result = RunProcess({PELL_EXE, "-basedir", base.path(), "-window", "-width", "640", "-height", "480", "+exec",
                             "shot.cfg"},
                            {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"}, 100);
    });
    // The pause follows each save at once and holds for 200 frames (near three seconds at the
    // frame cap); half a second into it the window shows the paused view.
    bool captured[2] = {false, false};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; i++) {
        const std::string save = base.file(std::string("ul1/") + names[i] + ".sav");
        while (!std::filesystem::exists(save) && std::chrono::steady_clock::now() - start < std::chrono::seconds(90))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!std::filesystem::exists(save))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        captured[i] =
            RunProcess({"/usr/bin/import", "-window", "root", base.file(std::string("window_") + names[i] + ".png")}, {},
                       30)
                .status == 0;
    }
    game.join();
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string log = ReadWholeFile(base.file("ul1/bconsole.log"));
    ASSERT_EQ(log.find("Host_Error"), std::string::npos) << log;
    ASSERT_TRUE(captured[0] && captured[1]) << "no capture of the window while the game was paused";
    const SavedMoment moments[2] = {ReadSave(base.file("ul1/first.sav")), ReadSave(base.file("ul1/second.sav"))};
    ASSERT_EQ(moments[1].frames_run - moments[0].frames_run, 12);

    // The start point of the map's entity text; the player stands on the floor below it.
    model *world = Load("start");
    ASSERT_NE(world, nullptr) << TestConsole_Text();
    ASSERT_NE(world->entities, nullptr);
    const std::vector<Fields> map_entities = EntityBlocks(world->entities);
    const Fields *start_point = FindClass(map_entities, "info_player_start");
    ASSERT_NE(start_point, nullptr);
    float start_origin[3];
    ReadVector(start_point->at("origin"), start_origin);
    const float yaw = std::strtof(start_point->at("angle").c_str(), nullptr);
    const SavedMoment &m0 = moments[0];
    EXPECT_EQ(m0.player_origin[0], start_origin[0]);
    EXPECT_EQ(m0.player_origin[1], start_origin[1]);
    EXPECT_LT(m0.player_origin[2], start_origin[2]) << "the player has come down to the floor";
    float eye[3];
    EyeOf(m0, eye);
    ASSERT_TRUE(PrepareStartMap(world));
    ASSERT_EQ(palette.size(), 768u);
    // The level's first frames settle whether it counts as vised for the liquids, which decides
    // the water's alpha; the engine had drawn many by the time of the first screenshot.
    RenderMoment(world, moments[0], static_cast<float>(moments[0].time), eye, yaw);
    ASSERT_TRUE(water_vis_state.decided);

    // Every screenshot and capture is the whole frame and shows walls, floor, ceiling, water and
    // sky in many colours. Those of a moment that no particle crosses match pixel for pixel at the
    // moment's clock; of two moments twelve frames apart at least one is clear of the fountain.
    int compared = 0;
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(moments[i].player_origin[2], m0.player_origin[2]) << "the player stands still";
        std::vector<uint8_t> pictures[2];
        for (int k = 0; k < 2; k++) {
            const std::string path =
                k == 0 ? base.file(std::string("ul1/") + names[i] + ".png") : base.file(std::string("window_") + names[i] + ".png");
            SCOPED_TRACE(path);
            unsigned width = 0, height = 0;
            pictures[k] = ReadPngRgba(path, &width, &height);
            ASSERT_EQ(width, 640u);
            ASSERT_EQ(height, 480u);
            std::set<uint32_t> colours;
            for (size_t p = 0; p < pictures[k].size(); p += 4)
                colours.insert(pictures[k][p] | pictures[k][p + 1] << 8 | pictures[k][p + 2] << 16);
            EXPECT_GT(colours.size(), 16u);
        }
        if (!NoParticlesShow(moments[i]))
            continue;
        Mismatch best;
        float clock = 0;
        for (float candidate : ClockCandidates(moments[i].time)) {
            const Mismatch m = Compare(pictures[0], RenderMoment(world, moments[i], candidate, eye, yaw), palette);
            if (best.count < 0 || m.count < best.count) {
                best = m;
                clock = candidate;
            }
        }
        EXPECT_EQ(best.count, 0) << "the screenshot, first at " << best.first_x << "," << best.first_y;
        const Mismatch m = Compare(pictures[1], RenderMoment(world, moments[i], clock, eye, yaw), palette);
        EXPECT_EQ(m.count, 0) << "the window, first at " << m.first_x << "," << m.first_y;
        compared++;
    }
    EXPECT_GE(compared, 1);
}

// From the start point the glow sprite over the pool shows its full-bright disc in every frame,
// and within one spray period the fountain's particles show in their colours.
TEST_F(StartMapPictureTest, TheStartViewShowsTheGlowSpriteAndTheFountainsSprays) {
    constexpr int kShots = 12;  // two frames apart: a whole spray period
    std::string script = "host_framerate 0.05\nr_drawviewmodel 0\ncrosshair 0\ncon_notifylines 0\nmap start\n" + Frames(60);
    for (int k = 0; k < kShots; k++)
        script += "screenshot shot" + std::to_string(k) + "\n" + Frames(2);
    WriteWholeFile(base.file("ul1/effects.cfg"), script + "quit\n");
    ProcessResult result = RunProcess({PELL_EXE, "-basedir", base.path(), "-window", "-width", "640", "-height", "480",
                                       "+exec", "effects.cfg"},
                                      {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"}, 100);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string log = ReadWholeFile(base.file("ul1/bconsole.log"));
    ASSERT_EQ(log.find("Host_Error"), std::string::npos) << log;
    palette = LoadGamePalette();
    ASSERT_EQ(palette.size(), 768u);
    // The palette index of each colour of the pictures; the lowest index where two share a colour.
    std::map<uint32_t, int> index_of;
    for (int i = 255; i >= 0; i--)
        index_of[palette[i * 3] | palette[i * 3 + 1] << 8 | palette[i * 3 + 2] << 16] = i;
    int shots_with_sprays = 0;
    for (int k = 0; k < kShots; k++) {
        SCOPED_TRACE(k);
        unsigned width = 0, height = 0;
        const std::vector<uint8_t> rgba = ReadPngRgba(base.file("ul1/shot" + std::to_string(k) + ".png"), &width, &height);
        ASSERT_EQ(width, 640u);
        int fire = 0, spray = 0;
        for (size_t p = 0; p + 3 < rgba.size() && p < size_t{640} * 400 * 4; p += 4) {  // above the status bar
            auto found = index_of.find(rgba[p] | rgba[p + 1] << 8 | rgba[p + 2] << 16);
            const int index = found == index_of.end() ? -1 : found->second;
            fire += index >= 224 && index < 232;
            spray += index >= 208 && index < 216;
        }
        EXPECT_GT(fire, 100) << "the glow sprite's disc";
        shots_with_sprays += spray > 20;
    }
    EXPECT_GE(shots_with_sprays, 1) << "the fountain's particles";
}

// The lamp's light style animating in the game: screenshots a tenth of a second apart (its
// letters change every tenth), each with a saved game of its moment. Of those clear of the
// fountain's particles, any two differ only where the lamp's light falls (where the renderer's
// view with the lamp dark and bright differs) or where the clock alone moves the picture (water
// and sky: where the renderer's views at the two clocks differ), and some differ where the lamp's
// light falls.
TEST_F(StartMapPictureTest, TheLampsLightStyleFlickersOnlyWhereItsLightFalls) {
    constexpr int kShots = 12;
    std::string script = PlainViewSettings(0) + Frames(60);
    for (int i = 0; i < kShots; i++)
        script += "screenshot shot" + std::to_string(i) + "\nsave shot" + std::to_string(i) + "\n" + Frames(2);
    WriteWholeFile(base.file("ul1/shots.cfg"), script + "quit\n");
    const ProcessResult result =
        RunProcess({PELL_EXE, "-basedir", base.path(), "-window", "-width", "640", "-height", "480", "+exec", "shots.cfg"},
                   {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"}, 100);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string log = ReadWholeFile(base.file("ul1/bconsole.log"));
    ASSERT_EQ(log.find("Host_Error"), std::string::npos) << log;

    struct Shot {
        SavedMoment moment;
        std::vector<uint8_t> rgba;
        std::vector<uint8_t> still;  // the renderer's view at its clock with both styles steady
    };
    std::vector<Shot> shots;
    for (int i = 0; i < kShots; i++) {
        const std::string name = base.file("ul1/shot" + std::to_string(i));
        Shot shot{ReadSave(name + ".sav"), {}, {}};
        ASSERT_EQ(shot.moment.styles[1], "mmmaammmzzmmmamazmmmaaam") << "the lamp's style";
        if (!NoParticlesShow(shot.moment, 2))  // these screenshots run on without a pause
            continue;
        unsigned width = 0, height = 0;
        shot.rgba = ReadPngRgba(name + ".png", &width, &height);
        ASSERT_EQ(width, 640u);
        ASSERT_EQ(height, 480u);
        shots.push_back(std::move(shot));
    }
    ASSERT_GE(shots.size(), 2u) << "too few screenshots clear of the fountain";

    model *world = Load("start");
    ASSERT_NE(world, nullptr) << TestConsole_Text();
    ASSERT_TRUE(PrepareStartMap(world));
    ASSERT_NE(world->entities, nullptr);
    const std::vector<Fields> map_entities = EntityBlocks(world->entities);
    const Fields *start_point = FindClass(map_entities, "info_player_start");
    ASSERT_NE(start_point, nullptr);
    const float yaw = std::strtof(start_point->at("angle").c_str(), nullptr);
    float eye[3];
    EyeOf(shots[0].moment, eye);
    auto steady = [](SavedMoment m, const char *lamp) {
        m.styles[1] = lamp;
        return m;
    };
    const float clock0 = static_cast<float>(shots[0].moment.time);
    RenderMoment(world, shots[0].moment, clock0, eye, yaw);  // settles the water's alpha as the game's frames did
    // Where the lamp's light falls at any of the shots' clocks (the water over the lit floor moves).
    std::vector<bool> lamp_light(frame.size());
    for (Shot &shot : shots) {
        const float clock = static_cast<float>(shot.moment.time);
        const std::vector<uint8_t> dark = RenderMoment(world, steady(shot.moment, "a"), clock, eye, yaw);
        const std::vector<uint8_t> &bright = RenderMoment(world, steady(shot.moment, "z"), clock, eye, yaw);
        for (size_t p = 0; p < dark.size(); p++)
            if (dark[p] != bright[p])
                lamp_light[p] = true;
        shot.still = RenderMoment(world, steady(shot.moment, "m"), clock, eye, yaw);
    }
    ASSERT_GT(std::count(lamp_light.begin(), lamp_light.end(), true), 1000) << "the lamp's light hardly shows";

    int flickers = 0;
    for (size_t i = 0; i < shots.size(); i++)
        for (size_t j = i + 1; j < shots.size(); j++) {
            SCOPED_TRACE(testing::Message() << "screenshots at " << shots[i].moment.time << " and " << shots[j].moment.time);
            int in_lamp_light = 0, elsewhere = 0, first_x = -1, first_y = -1;
            for (size_t p = 0; p < lamp_light.size(); p++) {
                const uint8_t *a = &shots[i].rgba[p * 4], *b = &shots[j].rgba[p * 4];
                if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
                    continue;
                const bool clock_moves = shots[i].still[p] != shots[j].still[p];
                if (lamp_light[p] && !clock_moves) {
                    in_lamp_light++;
                } else if (!lamp_light[p] && !clock_moves && elsewhere++ == 0) {
                    first_x = static_cast<int>(p % 640);
                    first_y = static_cast<int>(p / 640);
                }
            }
            EXPECT_EQ(elsewhere, 0) << "changed outside the lamp's light, first at " << first_x << "," << first_y;
            flickers += in_lamp_light > 0;
        }
    EXPECT_GT(flickers, 0) << "the lamp's light never changed";
}

}  // namespace
