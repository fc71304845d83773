// Tests of the position commands as a program: viewpos, setpos, tracepos and r_pos in a listen game
// of the sample's start map
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/sample_run.h"
#include "tests/support/support.h"

namespace {

// What the log holds between the step's marker and the next one.
std::string StepOutput(const std::string &log, int step) {
    const std::string mark = "<step " + std::to_string(step) + ">";
    const size_t begin = log.find(mark);
    if (begin == std::string::npos)
        return "";
    const size_t end = log.find("<step " + std::to_string(step + 1) + ">", begin);
    return log.substr(begin + mark.size(), end == std::string::npos ? std::string::npos : end - begin - mark.size());
}

TEST(PositionsProgram, SetposMovesThePlayerAndViewposStoresThePoint) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "a listen game opens a window: run under xvfb-run";
    struct Step {
        const char *title;
        std::string lines;   // run after the step's marker
        const char *printed;  // by them, or "" for nothing to look for
    };
    // The player starts at (384 288 24) facing the wall at x 0; the floor is open along the way.
    const Step steps[] = {
        {"no local server", "setpos 1 2 3\n", "Server not active"},
        {"no stored point", "map start\n" + Frames(20) + "setpos\n",
         "No stored point set.  Type viewpos to store a location."},
        {"viewpos prints the camera and the player", "viewpos\n", "Viewpos: (384 288 24) 0 180 0"},
        {"the line of sight meets the wall", "tracepos\n", "Tracepos: (0 288 "},
        {"three coordinates move the player", "setpos 200 288 24\n" + Frames(5) + "viewpos\n",
         "Viewpos: (200 288 24) 0 180 0"},
        {"six also turn the view", "setpos 250 300 24 0 90 0\n" + Frames(5) + "viewpos\n",
         "Viewpos: (250 300 24) 0 90 0"},
        {"without arguments, back to the point viewpos stored",
         "setpos 320 288 24\n" + Frames(5) + "setpos\n" + Frames(5) + "viewpos\n", "Viewpos: (250 300 24) 0 90 0"},
        {"a point in solid turns noclip on and stays", "setpos 200 288 -2000\n" + Frames(5) + "viewpos\n",
         "noclip ON"},
        {"noclip holds the player there", Frames(5) + "viewpos\n", "Viewpos: (200 288 -2000)"},
        {"another count", "setpos 1 2\n",
         "usage:\n   setpos <x> <y> <z>\n   setpos <x> <y> <z> <pitch> <yaw> <roll>\n"},
        {"a coordinate that is no number leaves the player", "setpos 200 nan 24\n" + Frames(2) + "viewpos\n",
         "Viewpos: (200 288 -2000)"},
        {"r_pos", "r_pos\n", "Use 'scr_showpos' instead.\n"},
    };
    std::string script;
    for (size_t i = 0; i < std::size(steps); i++)
        script += "echo <step " + std::to_string(i) + ">\n" + steps[i].lines;
    script += "echo <step " + std::to_string(std::size(steps)) + ">\n";
    TempDir game;
    CopySampleGame(game.path());
    const SampleRun run = RunSampleScript(game.path(), script);
    ASSERT_EQ(run.result.status, 0) << run.result.err << run.log;
    for (size_t i = 0; i < std::size(steps); i++)
        EXPECT_NE(StepOutput(run.log, static_cast<int>(i)).find(steps[i].printed), std::string::npos)
            << steps[i].title << ":\n" << StepOutput(run.log, static_cast<int>(i));
    EXPECT_EQ(run.log.find("Unknown command"), std::string::npos) << run.log;
}

}  // namespace
