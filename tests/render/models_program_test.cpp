// Tests of the listen game as a program: the sample's start map shows its crate and the player's weapon
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const std::vector<std::string> kWindowed = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};

// The model counts of the frames: the crate of the map and the weapon, the crate alone, then none.
TEST(ListenGameModels, TheStartMapShowsTheCrateAndTheWeapon) {
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    TempDir copy;
    std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
    {
        std::ofstream script(copy.file("ul1/models.cfg"));
        script << "host_framerate 0.05\nmap start\n";
        for (int i = 0; i < 60; i++)
            script << "wait\n";
        script << "r_polymodelstats 1\nwait\nwait\nr_drawviewmodel 0\nwait\nwait\nr_drawentities 0\nwait\nwait\n"
               << "r_polymodelstats 0\nquit\n";
    }
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "a listen game opens a window: run under xvfb-run";
    ProcessResult result = RunProcess({PELL_EXE, "-basedir", copy.path(), "-window", "-width", "640", "-height", "480",
                                       "+exec", "models.cfg"},
                                      kWindowed, 60);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string log = ReadWholeFile(copy.file("ul1/bconsole.log"));
    EXPECT_EQ(log.find("Host_Error"), std::string::npos) << log;
    EXPECT_NE(log.find("  2 polygon model drawn"), std::string::npos) << log;
    EXPECT_NE(log.find("  1 polygon model drawn"), std::string::npos) << "without the weapon: " << log;
    EXPECT_NE(log.find("  0 polygon model drawn"), std::string::npos) << "without entities: " << log;
}

}  // namespace
