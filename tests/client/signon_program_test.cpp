// Tests of the listen game as a program: the local client's sign-on, a level change and leaving
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

// A listen game opens its window on the X server the tests run under; the graphics driver's own
// leak at exit is not the engine's (the video tests look for the engine's).
const std::vector<std::string> kWindowed = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};

// Some frames for the loopback messages to travel both ways, as lines of a script.
std::string Frames() {
    std::string waits;
    for (int i = 0; i < 8; i++)
        waits += "wait\n";
    return waits;
}

const std::vector<std::string> kSignOn = {
    "Serverinfo packet received.",       "CL_SignonReply: 1", "CL_SignonReply: sending \"prespawn\"",
    "CL_SignonReply: 2",                 "CL_SignonReply: sending \"name \"player\"\"",
    "CL_SignonReply: sending \"color 0 0\"", "CL_SignonReply: sending \"spawn ", "CL_SignonReply: 3",
    "CL_SignonReply: sending \"begin\"", "CL_SignonReply: 4"};

struct ListenCase {
    const char *name;
    std::vector<std::string> after_map;  // command lines after the first sign-on, a few frames apart
    int sign_ons;
    std::vector<std::string> then;  // texts after the last sign-on
    friend void PrintTo(const ListenCase &c, std::ostream *out) { *out << c.name; }
};

class ListenGameTest : public testing::TestWithParam<ListenCase> {};

TEST_P(ListenGameTest, SignsOnThroughEveryStage) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "a listen game opens a window: run under xvfb-run";
    const ListenCase &c = GetParam();
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    TempDir copy;
    std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
    // The steps go in a script: the command line keeps only its first 50 words.
    std::string script;
    for (const std::string &step : c.after_map)
        script += Frames() + step.substr(1) + "\n";  // each step is a "+command" of the command line
    script += Frames() + "quit\n";
    WriteWholeFile(copy.file("ul1/steps.cfg"), script);
    const std::vector<std::string> argv = {PELL_EXE, "-basedir", copy.path(), "-window", "-width", "640", "-height",
                                           "480", "+developer", "1", "+map", "start", "+exec", "steps.cfg"};
    ProcessResult result = RunProcess(argv, kWindowed, 60);
    const std::string log = ReadWholeFile(copy.file("ul1/bconsole.log"));
    ASSERT_EQ(result.status, 0) << result.err << log;

    size_t at = 0;
    for (int round = 0; round < c.sign_ons; round++)
        for (const std::string &expected : kSignOn) {
            const size_t found = log.find(expected, at);
            ASSERT_NE(found, std::string::npos) << "sign-on " << round + 1 << ": \"" << expected << "\" after "
                                                << at << " in:\n" << log;
            at = found + expected.size();
        }
    EXPECT_EQ(log.find(kSignOn[0], at), std::string::npos) << "more sign-ons than " << c.sign_ons;
    for (const std::string &expected : c.then) {
        const size_t found = log.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "\"" << expected << "\" after " << at << " in:\n" << log;
        at = found + expected.size();
    }
    EXPECT_EQ(log.find("Host_Error"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Program, ListenGameTest,
    testing::Values(ListenCase{"LocalMap", {}, 1, {}},
                    ListenCase{"Disconnect", {"+disconnect"}, 1, {"Sending clc_disconnect"}},
                    ListenCase{"ChangeLevel", {"+changelevel start"}, 2, {}},
                    // The sample's start map names none of the keys the report shows.
                    ListenCase{"MapReport",
                               {"+map"},
                               1,
                               {"\nCurrent map: start (title: The Start)\n\nSky key:         \nFog key:\t      \n"
                                "Skyfog key:      \nLava key:        \nSlime key:       \nWater key:       \n"
                                "Sound clip dist: \n\nWater-vised:     ",
                                "\n\nActive Weapon #: ", "\n\nType \"copy ents\" to copy entities to clipboard\n\n"}},
                    ListenCase{"RestartThenLeave", {"+restart", "+disconnect"}, 2, {"Sending clc_disconnect"}},
                    // The console's own player is the sender: kicking oneself leaves the game running.
                    ListenCase{"KickingOneselfDoesNothing",
                               {"+kick player", "+kick # 1 bye", "+status"},
                               1,
                               {"players: 1 active", "#1  player "}}));

}  // namespace
