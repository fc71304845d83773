// Tests of the keyboard as a program: keys pressed in the window on the X server reach the engine
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const std::vector<std::string> kWindowed = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};

// xdotool repeats its keys in the engine's window until the engine, started on the sample's start
// map, has run what they lead to (which ends the run).
TEST(KeysProgram, KeysPressedInTheWindowRunTheirBindingsAndTypeIntoTheConsole) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "the engine opens a window: run under xvfb-run";
    struct Case {
        const char *title;
        const char *keys;  // xdotool's commands after focusing the window
        const char *printed;
        const char *hidden = nullptr;  // never in the log
        const char *setup = "";  // lines of the script before the map
    };
    const Case cases[] = {
        {"a bound key in the level", "key h", "\nhit \n"},
        // The console key queues toggleconsole, which opens the console at the next frame.
        {"the console key, a typed line and Enter", "key grave sleep 1 type --delay 30 'echo typed;quit'; xdotool key Return",
         "\ntyped \n"},
        {"Tab completes a command in the console", "key grave sleep 1 type --delay 30 'ech'; xdotool key Tab sleep 0.5 "
         "type --delay 30 'tabbed;quit'; xdotool key Return", "]echo tabbed;quit\n"},
        // The release names complete install's argument (no download site is set: it only says so).
        {"Tab completes a release name for install", "key grave sleep 1 type --delay 30 'install wyrm'; xdotool key Tab "
         "sleep 0.5 type --delay 30 ';quit'; xdotool key Return", "]install wyrmgate"},
        // The typed line's echo reaches the log with the secret's value masked.
        {"a typed password is echoed masked", "key grave sleep 1 type --delay 30 'hn_password typedsecret;quit'; "
         "xdotool key Return", "]hn_password ********;quit\n", "typedsecret"},
        // The chat line's Enter sends say to the local server, which prints it to the player.
        {"chat reaches the server as say", "key t sleep 1 type --delay 30 'hello there'; xdotool key Return sleep 1 key h",
         "player: hello there\n"},
        // Press and release reach the engine in one batch of events (ten frames a second, the two
        // sent at once): the click counts, before the key that ends the run.
        {"a quick click of a bound button", "mousedown 1 mouseup 1 key h", "\nclicked \nhit \n", nullptr,
         "host_maxfps 10\nbind MOUSE1 \"echo clicked\"\n"},
    };
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    for (const Case &c : cases) {
        TempDir copy;
        std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
        {
            std::ofstream script(copy.file("ul1/keys.cfg"));
            script << c.setup << "bind h \"echo hit; quit\"\nmap start\n";
        }
        const std::string command =
            "'" + std::string(PELL_EXE) + "' -basedir '" + copy.path() +
            "' -window -width 320 -height 240 +developer 1 +exec keys.cfg & pid=$!; "
            "w=$(timeout 20 xdotool search --sync --pid $pid --name 'DurArizo Pell SDL' | head -n 1); "
            "for i in $(seq 1 60); do kill -0 $pid 2>/dev/null || break; "
            "grep -q 'CL_SignonReply: 4' '" + copy.file("ul1/bconsole.log") + "' 2>/dev/null && "
            "{ xdotool windowfocus \"$w\" " + c.keys + "; } 2>/dev/null; sleep 0.5; done; "
            // An engine still running after the keys' time (a slow, loaded machine) fails the case
            // instead of hanging it.
            "kill $pid 2>/dev/null; wait $pid";
        // An X server of its own: other tests' windows on the shared one take the keyboard focus.
        ProcessResult result = RunProcess(
            {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 640x480x24 +extension GLX", "/bin/sh", "-c", command}, kWindowed, 58);
        EXPECT_EQ(result.status, 0) << c.title << result.err;
        const std::string log = ReadWholeFile(copy.file("ul1/bconsole.log"));
        EXPECT_NE(log.find(c.printed), std::string::npos) << c.title << log;
        if (c.hidden) {
            EXPECT_EQ(log.find(c.hidden), std::string::npos) << c.title << log;
        }
    }
}

}  // namespace
