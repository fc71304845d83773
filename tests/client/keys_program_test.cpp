// Tests of the keyboard as a program: a key pressed in the window on the X server runs its binding
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const std::vector<std::string> kWindowed = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};

// xdotool presses h in the engine's window until the engine, in its level, has run the binding
// (which ends the run).
TEST(KeysProgram, AKeyPressedInTheWindowRunsItsBinding) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "the engine opens a window: run under xvfb-run";
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    TempDir copy;
    std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
    {
        std::ofstream script(copy.file("ul1/keys.cfg"));
        script << "bind h \"echo hit; quit\"\nmap start\n";
    }
    const std::string command =
        "'" + std::string(PELL_EXE) + "' -basedir '" + copy.path() +
        "' -window -width 320 -height 240 +developer 1 +exec keys.cfg & pid=$!; "
        "w=$(xdotool search --sync --name 'DurArizo Pell SDL' | head -n 1); "
        "for i in $(seq 1 60); do kill -0 $pid 2>/dev/null || break; "
        "xdotool windowfocus \"$w\" key h 2>/dev/null; sleep 0.5; done; wait $pid";
    ProcessResult result = RunProcess({"/bin/sh", "-c", command}, kWindowed, 90);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string log = ReadWholeFile(copy.file("ul1/bconsole.log"));
    EXPECT_NE(log.find("CL_SignonReply: 4"), std::string::npos) << log;
    EXPECT_NE(log.find("\nhit \n"), std::string::npos) << log;
}

}  // namespace
