// Tests of the listen game as a program: the local client's sign-on, a level change and leaving
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const std::vector<std::string> kHeadless = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy",
                                            "SDL_AUDIODRIVER=dummy"};

// Some frames for the loopback messages to travel both ways.
std::vector<std::string> Frames() {
    std::vector<std::string> waits;
    for (int i = 0; i < 8; i++)
        waits.push_back("+wait");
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
    const ListenCase &c = GetParam();
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    TempDir copy;
    std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
    std::vector<std::string> argv = {PELL_EXE, "-basedir", copy.path(), "+developer", "1", "+map", "start"};
    for (const std::string &step : c.after_map) {
        const std::vector<std::string> frames = Frames();
        argv.insert(argv.end(), frames.begin(), frames.end());
        size_t from = 0;
        for (size_t blank; (blank = step.find(' ', from)) != std::string::npos; from = blank + 1)
            argv.push_back(step.substr(from, blank - from));
        argv.push_back(step.substr(from));
    }
    const std::vector<std::string> frames = Frames();
    argv.insert(argv.end(), frames.begin(), frames.end());
    argv.push_back("+quit");
    ProcessResult result = RunProcess(argv, kHeadless, 60);
    ASSERT_EQ(result.status, 0) << result.err;

    const std::string log = ReadWholeFile(copy.file("ul1/bconsole.log"));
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
                    ListenCase{"RestartThenLeave", {"+restart", "+disconnect"}, 2, {"Sending clc_disconnect"}}));

}  // namespace
