// Tests of the renderer in the running listen game: skybox faces, the usage and pass-time lines, movement interpolation's setting
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "tests/game/models/modelfiles_fixture.h"
#include "tests/render/render_fixture.h"
#include "tests/support/sample_run.h"
#include "tests/support/support.h"

namespace {

// An uncompressed 24-bit picture of one colour, top row first.
std::string PlainTga(int width, int height, char blue, char green, char red) {
    std::string file(18, '\0');
    file[2] = 2;
    file[12] = static_cast<char>(width & 255), file[13] = static_cast<char>(width >> 8);
    file[14] = static_cast<char>(height & 255), file[15] = static_cast<char>(height >> 8);
    file[16] = 24;
    file[17] = 0x20;
    for (int i = 0; i < width * height; i++)
        file += std::string{blue, green, red};
    return file;
}

class RendererProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "a listen game opens a window: run under xvfb-run";
        CopySampleGame(base.path());
    }
    // ul1/maps/<name>.bsp: the start map with these texts of its description replaced.
    void MakeStartVariant(const std::string &name, const std::vector<std::pair<std::string, std::string>> &changes) {
        std::string map = ReadWholeFile(std::string(PELL_SOURCE_DIR) + "/sample/maps/start.json");
        std::vector<std::pair<std::string, std::string>> all = {{R"("name": "start")", "\"name\": \"" + name + "\""}};
        all.insert(all.end(), changes.begin(), changes.end());
        for (const auto &[from, to] : all) {
            const size_t at = map.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            map.replace(at, from.size(), to);
        }
        WriteWholeFile(base.file(name + ".json"), map);
        std::filesystem::create_directories(base.file("ul1/maps"));
        RunMaker("mapmaker.py", {"--no-extras", "-o", base.file("ul1/maps"), base.file(name + ".json")});
        ASSERT_TRUE(std::filesystem::exists(base.file("ul1/maps/" + name + ".bsp")));
    }
    // The screenshot's pixels above the status bar.
    std::vector<uint8_t> Shot(const std::string &name) {
        unsigned width = 0, height = 0;
        std::vector<uint8_t> rgba = ReadPngRgba(base.file("ul1/" + name + ".png"), &width, &height);
        EXPECT_EQ(width, 640u) << name;
        rgba.resize(std::min(rgba.size(), size_t{640} * 400 * 4));
        return rgba;
    }
    SampleRun Run(const std::string &script) {
        SampleRun run = RunSampleScript(base.path(), "host_framerate 0.05\nmap start\n" + Frames(20) + script);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.log.find("Host_Error"), std::string::npos) << run.log;
        return run;
    }
    TempDir base;
};

// Six faces of a skybox, and the same with its "up" face cut to 100 bytes: the whole one loads,
// the cut one is refused with a line naming the face and the classic sky stays.
TEST_F(RendererProgramTest, ASkyboxFaceCutShortIsRefusedWithItsLine) {
    std::filesystem::create_directories(base.file("ul1/gfx/env"));
    for (const char *suffix : {"dn", "lf", "up", "bk", "rt", "ft"}) {
        const std::string face = PlainTga(256, 256, 40, 80, 120);
        WriteWholeFile(base.file(std::string("ul1/gfx/env/whole") + suffix + ".tga"), face);
        WriteWholeFile(base.file(std::string("ul1/gfx/env/cut") + suffix + ".tga"),
                       std::string(suffix) == "up" ? face.substr(0, 100) : face);
    }
    const SampleRun run = Run("sky whole\nwait\nsky\nsky cut\nwait\nsky\n");
    EXPECT_EQ(run.log.find("gfx/env/whole"), std::string::npos) << "every whole face loads: " << run.log;
    EXPECT_NE(run.log.find("\"sky\" is \"whole\""), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Image_LoadTGA: gfx/env/cutup.tga is truncated"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Couldn't load gfx/env/cutup"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("\"sky\" is \"\""), std::string::npos) << "the cut skybox is not kept: " << run.log;
}

// The start view draws a few dozen surfaces in its edge passes: the usage lines count them all, and
// the pass-time line has its seven fields.
TEST_F(RendererProgramTest, TheUsageAndPassTimeLinesTellTheWholeFrame) {
    const SampleRun run = Run("r_wateralpha 0.5\nr_novis 1\nwait\nwait\nr_numsurfs 1\nr_numedges 1\nr_dspeeds 1\n" +
                              Frames(3) + "r_numsurfs 0\nr_numedges 0\nr_dspeeds 0\nwait\n");
    const std::regex surfs(R"(Used (\d+) of (\d+) surfs; (\d+) max)"), edges(R"(Used (\d+) of (\d+) edges; (\d+) max)");
    const std::regex pass_times(R"(^ *\d+ +\d+\.\dp +\d+w +\d+\.\db +\d+s +\d+\.\de +\d+\.\dv\r?$)");
    int surf_lines = 0, edge_lines = 0, time_lines = 0;
    std::istringstream lines(run.log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, surfs)) {
            surf_lines++;
            EXPECT_GT(std::stoi(m[1]), 12) << line;
            EXPECT_LE(std::stoi(m[1]), std::stoi(m[3])) << line;
        } else if (std::regex_search(line, m, edges)) {
            edge_lines++;
            EXPECT_GT(std::stoi(m[1]), 24) << line;
        } else if (std::regex_match(line, pass_times)) {
            time_lines++;
        }
    }
    EXPECT_GE(surf_lines, 3) << run.log;
    EXPECT_GE(edge_lines, 3) << run.log;
    EXPECT_GE(time_lines, 3) << run.log;
}

// The start map with its glow sprite sunk in the pool and the player on the pool's north side,
// looking south at it through the water: with the water translucent the sprite shows through it
// only in part, as the water's dither lets it.
TEST_F(RendererProgramTest, ASpriteUnderTranslucentWaterShowsOnlyThroughIt) {
    MakeStartVariant("sunk", {{R"("origin": [384, 288, 40], "angle": 180)", R"("origin": [128, 260, 40], "angle": 270)"},
                              {R"("origin": [128, 128, 64])", R"("origin": [128, 128, -30])"}});
    // A wide view keeps the pool above the status bar.
    const SampleRun run = RunSampleScript(
        base.path(), "host_framerate 0.05\nr_drawviewmodel 0\ncrosshair 0\ncon_notifylines 0\nfov 130\nr_novis 1\n"
                     "map sunk\n" + Frames(40) + "r_wateralpha 0\n" + Frames(2) + "screenshot dry\n" + Frames(2) +
                     "r_wateralpha 0.5\n" + Frames(2) + "screenshot half\n" + Frames(2) + "r_wateralpha 1\n" +
                     Frames(2) + "screenshot opaque\n" + Frames(2));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.log.find("Host_Error"), std::string::npos) << run.log;
    const std::vector<uint8_t> palette = [&] {
        RunMaker("pictures.py", {"palette", base.file("palette.lmp")});  // the game's own
        const std::string bytes = ReadWholeFile(base.file("palette.lmp"));
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }();
    // The sprite's disc: the palette's fire colours.
    auto fire_pixels = [&](const std::string &shot) {
        const std::vector<uint8_t> rgba = Shot(shot);
        int count = 0;
        for (size_t p = 0; p + 3 < rgba.size(); p += 4)
            for (int i = 224; i < 232; i++)
                if (rgba[p] == palette[i * 3] && rgba[p + 1] == palette[i * 3 + 1] && rgba[p + 2] == palette[i * 3 + 2]) {
                    count++;
                    break;
                }
        return count;
    };
    ASSERT_EQ(palette.size(), 768u);
    const int dry = fire_pixels("dry"), half = fire_pixels("half"), opaque = fire_pixels("opaque");
    ASSERT_GT(dry, 100) << "the sunk sprite in view without the water";
    EXPECT_EQ(opaque, 0) << "hidden by opaque water";
    EXPECT_GT(half, dry * 3 / 10);
    EXPECT_LT(half, dry * 7 / 10) << "translucent water over the sprite";
}

// The start map's crate in a dim room, with and without the dim light of its own effects bit:
// the light brightens the crate itself, not only the floor around it.
TEST_F(RendererProgramTest, ADynamicLightBrightensTheModelInIt) {
    auto crate_brightness = [&](const std::string &name, const std::string &crate_effects) {
        MakeStartVariant(name, {{R"({"origin": [256, 192, 160], "light": 300},)", ""},
                                {R"({"origin": [96, 320, 96], "light": 220, "style": 1})",
                                 R"({"origin": [20, 20, 180], "light": 60})"},
                                {R"("origin": [240, 300, 32], "angle": 30})",
                                 R"("origin": [240, 300, 32], "angle": 30)" + crate_effects + "}"},
                                {R"("origin": [128, 128, 64])", R"("origin": [500, 380, 64])"}});  // the glow behind
        // Held by the pause, the frame with the crate and the one without it differ only by the crate.
        const SampleRun run = RunSampleScript(
            base.path(), "host_framerate 0.05\nr_drawviewmodel 0\ncrosshair 0\ncon_notifylines 0\nmap " + name +
                             "\n" + Frames(40) + "pause\n" + Frames(2) + "screenshot " + name + "_with\n" + Frames(2) +
                             "r_drawentities 0\n" + Frames(2) + "screenshot " + name + "_without\n" + Frames(2));
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.log.find("Host_Error"), std::string::npos) << run.log;
        const std::vector<uint8_t> with = Shot(name + "_with"), without = Shot(name + "_without");
        long sum = 0, pixels = 0;
        for (size_t p = 0; p + 3 < with.size() && p + 3 < without.size(); p += 4)
            if (with[p] != without[p] || with[p + 1] != without[p + 1] || with[p + 2] != without[p + 2]) {
                sum += with[p] + with[p + 1] + with[p + 2];
                pixels++;
            }
        EXPECT_GT(pixels, 200) << name << ": the crate in view";
        return pixels ? static_cast<double>(sum) / static_cast<double>(pixels) : 0.0;
    };
    const double dark = crate_brightness("dark", ""), lit = crate_brightness("lit", R"(, "effects": 8)");
    EXPECT_GT(lit, dark * 1.3) << "dark " << dark << ", lit " << lit;
}

// r_lerpmove is a setting of its own: the console shows it, the preferences' effects row sets it
// and the configuration keeps it.
TEST_F(RendererProgramTest, TheMovementInterpolationSettingIsKeptAndShown) {
    const SampleRun run = Run("r_lerpmove\nr_lerpmove 1\nr_lerpmove\n");
    EXPECT_NE(run.log.find("\"r_lerpmove\" is \"0\""), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("\"r_lerpmove\" is \"1\""), std::string::npos) << run.log;
    EXPECT_NE(ReadWholeFile(base.file("ul1/config.cfg")).find("r_lerpmove \"1\""), std::string::npos);
}

}  // namespace
