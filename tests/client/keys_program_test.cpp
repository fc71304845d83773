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

// Shell functions for the keys, over the log at $log: said TEXT tells whether the log holds it;
// console_open presses Enter until the log shows an empty line's echo, which only the open console
// writes (Enter is unbound in the game).
const std::string kLineHelpers =
    "said() { grep -qF \"$1\" \"$log\"; }; "
    "echoes() { grep -cx ']' \"$log\"; }; "
    "console_open() { n=$(echoes); for j in $(seq 1 40); do xdotool key Return; sleep 0.25; "
    "[ \"$(echoes)\" -gt \"$n\" ] && return 0; done; return 1; }; ";

// Each case's keys are sent again, while the engine, started on the sample's start map, runs, until
// it has run what they lead to (which ends the run). The console key and the chat key open their
// line at the next frame, which on a loaded machine can come seconds later: a key typed before it
// would reach the game's bindings (h quits), so a line is typed only once it is seen to be open.
TEST(KeysProgram, KeysPressedInTheWindowRunTheirBindingsAndTypeIntoTheConsole) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "the engine opens a window: run under xvfb-run";
    struct Case {
        const char *title;
        const char *keys;  // shell commands, after the window has the focus
        const char *printed;
        const char *hidden = nullptr;  // never in the log
        const char *setup = "";        // lines of the script before the map
    };
    const Case cases[] = {
        {"a bound key in the level", "xdotool key h", "\nhit \n"},
        {"the console key, a typed line and Enter",
         "xdotool key grave && console_open && xdotool type --delay 30 'echo typed;quit' && xdotool key Return",
         "\ntyped \n"},
        {"Tab completes a command in the console",
         "xdotool key grave && console_open && xdotool type --delay 30 'ech' && xdotool key Tab sleep 0.5 "
         "type --delay 30 'tabbed;quit' && xdotool key Return",
         "]echo tabbed;quit\n"},
        // The release names complete install's argument (no download site is set: it only says so).
        {"Tab completes a release name for install",
         "xdotool key grave && console_open && xdotool type --delay 30 'install wyrm' "
         "&& xdotool key Tab sleep 0.5 type --delay 30 ';quit' && xdotool key Return",
         "]install wyrmgate"},
        // The typed line's echo reaches the log with the secret's value masked.
        {"a typed password is echoed masked",
         "xdotool key grave && console_open && xdotool type --delay 30 'hn_password typedsecret;quit' "
         "&& xdotool key Return",
         "]hn_password ********;quit\n", "typedsecret"},
        // The chat line's Enter sends say to the local server, which prints it to the player. Its
        // words have no key bound in the game, so a chat line not yet open loses letters, and the
        // keys are sent again, until the whole line is heard.
        {"chat reaches the server as say",
         "said 'player: quick frog' || { xdotool key t sleep 1 type --delay 30 'quick frog' "
         "&& xdotool key Return sleep 1; }; said 'player: quick frog' && xdotool key h",
         "player: quick frog\n"},
        // Press and release reach the engine in one batch of events (ten frames a second, the two
        // sent at once): the click counts, before the key that ends the run.
        {"a quick click of a bound button", "xdotool mousedown 1 mouseup 1 key h", "\nclicked \nhit \n", nullptr,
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
        const std::string log = copy.file("ul1/bconsole.log");
        std::string command = "log='" + log + "'; " + kLineHelpers;
        command += "'" PELL_EXE "' -basedir '" + copy.path() +
                   "' -window -width 320 -height 240 +developer 1 +exec keys.cfg & pid=$!; "
                   "w=$(timeout 20 xdotool search --sync --pid $pid --name 'DurArizo Pell SDL' | head -n 1); ";
        command += "for i in $(seq 1 60); do kill -0 $pid 2>/dev/null || break; "
                   "said 'CL_SignonReply: 4' 2>/dev/null && { xdotool windowfocus \"$w\"; ";
        command += c.keys;
        // An engine still running after the keys' time (a slow, loaded machine) fails the case
        // instead of hanging it.
        command += "; } 2>/dev/null; sleep 0.5; done; kill $pid 2>/dev/null; wait $pid";
        // An X server of its own: other tests' windows on the shared one take the keyboard focus.
        ProcessResult result = RunProcess(
            {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 640x480x24 +extension GLX", "/bin/sh", "-c", command},
            kWindowed, 110);
        EXPECT_EQ(result.status, 0) << c.title << result.err;
        const std::string printed = ReadWholeFile(log);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << c.title << printed;
        if (c.hidden) {
            EXPECT_EQ(printed.find(c.hidden), std::string::npos) << c.title << printed;
        }
    }
}

}  // namespace
