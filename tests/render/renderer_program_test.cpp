// Tests of the renderer in the running listen game: skybox faces, the usage and pass-time lines, movement interpolation's setting
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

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

// r_lerpmove is a setting of its own: the console shows it, the preferences' effects row sets it
// and the configuration keeps it.
TEST_F(RendererProgramTest, TheMovementInterpolationSettingIsKeptAndShown) {
    const SampleRun run = Run("r_lerpmove\nr_lerpmove 1\nr_lerpmove\n");
    EXPECT_NE(run.log.find("\"r_lerpmove\" is \"0\""), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("\"r_lerpmove\" is \"1\""), std::string::npos) << run.log;
    EXPECT_NE(ReadWholeFile(base.file("ul1/config.cfg")).find("r_lerpmove \"1\""), std::string::npos);
}

}  // namespace
