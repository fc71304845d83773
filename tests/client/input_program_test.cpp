// Tests of the mouse settings as a program: motion that xdotool makes in the window, filtered or not,
// and the view springing back to level
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sample_run.h"
#include "tests/support/support.h"

namespace {

struct view_line {
    int pitch, yaw;
};

// The player's view angles of every "Viewpos:" line of the log once the player is in the level.
std::vector<view_line> ViewLines(const std::string &log) {
    std::vector<view_line> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        int x, y, z, pitch, yaw, roll;
        if (std::sscanf(line.c_str(), "Viewpos: (%d %d %d) %d %d %d", &x, &y, &z, &pitch, &yaw, &roll) == 6 &&
            (x || y || z))
            lines.push_back({pitch, yaw});
    }
    return lines;
}

// One degree of motion per unit.
const std::string kMouseSetup = "sensitivity 1\nm_yaw 1\nm_pitch 1\n";

TEST(InputProgram, MouseFilterSpreadsAMotionOverTwoReads) {
    ASSERT_NE(getenv("DISPLAY"), nullptr);
    struct Case {
        const char *filter;
        int largest;  // the largest turn of one frame, degrees
        int frames;   // the frames the view turned in
    };
    const Case cases[] = {{"0", 100, 1}, {"1", 50, 2}};
    for (const Case &c : cases) {
        TempDir game;
        CopySampleGame(game.path());
        // 15 s of frames, each printing the view, cover the sign-on and the motion after it (key
        // bindings would queue behind them).
        const SampleRun run =
            RunSampleWithInput(game.path(), kMouseSetup + "m_filter " + c.filter + "\nhost_maxfps 20\nmap start\n" +
                                                Frames(300, "viewpos\n") + "quit\n",
                               "sleep 0.5 mousemove_relative -- 100 0");
        const std::vector<view_line> lines = ViewLines(run.log);
        ASSERT_GT(lines.size(), 10u) << c.filter << run.result.err << run.log;
        int largest = 0, frames = 0, whole = 0;
        for (size_t i = 1; i < lines.size(); i++) {
            // The mouse to the right turns right; -180 and 180 are one yaw.
            const int turn = ((lines[i - 1].yaw - lines[i].yaw) % 360 + 540) % 360 - 180;
            whole += turn;
            if (std::abs(turn) > 1) {  // the printed yaw is truncated
                frames++;
                largest = std::max(largest, turn);
            }
        }
        EXPECT_NEAR(whole, 100, 1) << "m_filter " << c.filter << ": the whole turn";
        EXPECT_NEAR(largest, c.largest, 1) << "m_filter " << c.filter;
        EXPECT_EQ(frames, c.frames) << "m_filter " << c.filter << run.log;
    }
}

TEST(InputProgram, LookspringLevelsTheViewWhenMouseLookEnds) {
    ASSERT_NE(getenv("DISPLAY"), nullptr);
    struct Case {
        const char *title;
        const char *settings;
        const char *actions;  // the mouse looks 30 degrees down first
        int pitch;            // at the end
    };
    const char *running = "mousemove_relative -- 0 30 sleep 0.5 keydown f sleep 1.5 keyup f sleep 0.5 key v";
    const char *mlook = "keydown m sleep 0.3 mousemove_relative -- 0 30 sleep 0.5 keyup m sleep 1 key v";
    const Case cases[] = {
        {"free look, running forward, lookspring 1", "lookspring 1\n", running, 0},
        {"free look, running forward, lookspring 0", "lookspring 0\n", running, 30},
        {"+mlook released, lookspring 1", "in_freelook 0\nlookspring 1\n", mlook, 0},
        {"+mlook released, lookspring 0", "in_freelook 0\nlookspring 0\n", mlook, 30},
    };
    for (const Case &c : cases) {
        TempDir game;
        CopySampleGame(game.path());
        const SampleRun run = RunSampleWithInput(
            game.path(),
            kMouseSetup + "bind f +forward\nbind m +mlook\nbind v \"viewpos; quit\"\n" + c.settings + "map start\n",
            c.actions);
        const std::vector<view_line> lines = ViewLines(run.log);
        ASSERT_FALSE(lines.empty()) << c.title << run.result.err << run.log;
        EXPECT_NEAR(lines.back().pitch, c.pitch, 1) << c.title;
    }
}

}  // namespace
