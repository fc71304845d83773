// Tests of the listen game as a program: the buttons walk the player and jump through the local server
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

// A listen game opens its window on the X server the tests run under; the graphics driver's own
// leak at exit is not the engine's.
const std::vector<std::string> kWindowed = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};

struct PlayerPrint {
    float origin[3] = {0, 0, 0};
    int flags = 0;
};

// The origins and flags of the `edict 1` prints in the log, in order.
std::vector<PlayerPrint> PlayerPrints(const std::string &log) {
    std::vector<PlayerPrint> prints;
    size_t at = 0;
    for (;;) {
        const size_t origin = log.find("\norigin ", at);
        if (origin == std::string::npos)
            break;
        PlayerPrint print;
        const size_t quote = log.find('\'', origin);
        if (quote == std::string::npos ||
            std::sscanf(log.c_str() + quote + 1, "%f %f %f", &print.origin[0], &print.origin[1], &print.origin[2]) != 3)
            break;
        const size_t flags = log.find("\nflags ", quote);
        const size_t next = log.find("\norigin ", quote);
        if (flags != std::string::npos && flags < next)  // a field at zero is not printed
            print.flags = static_cast<int>(std::strtof(log.c_str() + flags + 7, nullptr));
        prints.push_back(print);
        at = quote;
    }
    return prints;
}

std::string Waits(int frames) {
    std::string text;
    for (int i = 0; i < frames; i++)
        text += "wait\n";
    return text;
}

// Fixed frames of 0.05 s: each runs the queued lines up to a wait, sends the move, runs the server.
TEST(ListenGameWalk, ForwardForASecondThenAJumpThatLands) {
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    TempDir copy;
    std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
    {
        std::ofstream script(copy.file("ul1/walk.cfg"));
        script << "host_framerate 0.05\ncl_forwardspeed 200\nmap start\n" << Waits(30) << "edict 1\n"
               << "+forward\n" << Waits(20) << "edict 1\n-forward\n"
               << "+jump\n" << Waits(7) << "edict 1\n-jump\n" << Waits(30) << "edict 1\nquit\n";
    }
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "a listen game opens a window: run under xvfb-run";
    ProcessResult result = RunProcess({PELL_EXE, "-basedir", copy.path(), "-window", "-width", "640", "-height", "480",
                                       "+developer", "1", "+exec", "walk.cfg"},
                                      kWindowed, 60);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string log = ReadWholeFile(copy.file("ul1/bconsole.log"));
    ASSERT_NE(log.find("CL_SignonReply: 4"), std::string::npos) << log;
    EXPECT_EQ(log.find("Host_Error"), std::string::npos) << log;
    const std::vector<PlayerPrint> prints = PlayerPrints(log);
    ASSERT_EQ(prints.size(), 4u) << log;

    constexpr int kOnGround = 512;
    const PlayerPrint &start = prints[0], &walked = prints[1], &jumping = prints[2], &landed = prints[3];
    EXPECT_NEAR(start.origin[0], 384, 0.1) << "at the start point, fallen onto the floor";
    EXPECT_NEAR(start.origin[2], 24, 0.1);
    EXPECT_TRUE(start.flags & kOnGround);
    // Forward 200 looking west: the press lands mid-frame, so the first move asks half (50 after
    // acceleration), then 130, then 200 a frame as friction and acceleration meet.
    EXPECT_NEAR(start.origin[0] - walked.origin[0], 0.05f * (50 + 130 + 18 * 200), 0.5) << "westward";
    EXPECT_NEAR(walked.origin[1], start.origin[1], 0.1);
    EXPECT_NEAR(walked.origin[2], 24, 0.1) << "on the floor all the way";
    EXPECT_TRUE(walked.flags & kOnGround);
    EXPECT_GT(jumping.origin[2], 24 + 35) << "a jump of 270 at gravity 800 is near its top after 0.35 s";
    EXPECT_FALSE(jumping.flags & kOnGround);
    EXPECT_NEAR(landed.origin[2], 24, 0.1) << "and lands";
    EXPECT_TRUE(landed.flags & kOnGround);
}

}  // namespace
