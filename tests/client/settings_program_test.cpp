// Tests of the listen game as a program: settings at values no menu offers (a config file or the
// console can hold any number)
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sample_run.h"

namespace {

// Settings whose extreme values change the run itself rather than a computation: the video mode,
// the frame pacing, the sound and console devices, folders, files, addresses and names, the level
// rotation, and the speed limit that sleeps through each frame.
bool ChangesTheRun(const std::string &name) {
    static const char *const prefixes[] = {"vid_", "host_", "snd", "_snd", "s_", "con_", "net_", "sys_", "cl_demo",
                                           "cl_download", "hd_", "_hd_", "install", "rcon", "cl_autodemo",
                                           "hn_download", "saved"};
    static const char *const names[] = {"cmdline", "gamedir", "game", "hostname", "_cl_name", "name", "volume",
                                        "bgmvolume", "developer", "registered", "hn_password", "sv_progs", "precache",
                                        "noexit", "samelevel", "sv_map_rotation", "pausable", "nomouse", "nosound",
                                        "in_keymap", "cfg_unbindall", "scr_conspeed", "r_limitspeed"};
    for (const char *prefix : prefixes)
        if (name.rfind(prefix, 0) == 0)
            return true;
    for (const char *exact : names)
        if (name == exact)
            return true;
    return false;
}

// The names that cvarlist prints: three columns of flags, the name, the quoted value.
std::vector<std::string> SettingNames(const std::string &log) {
    static const std::regex row(R"(^[ *a-z]{3}([A-Za-z_][A-Za-z0-9_]*) ".*"$)");
    std::vector<std::string> names;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, row) && !ChangesTheRun(match[1]))
            names.push_back(match[1]);
    }
    return names;
}

// Every other setting at once at a value out of every range, in a running level with the
// scores and the menu shown: the game goes on (and the sanitizer build sees each conversion).
TEST(SettingsProgram, EverySettingAtAnExtremeValueLeavesTheGameRunning) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "a listen game opens a window: run under xvfb-run";
    TempDir listing;
    CopySampleGame(listing.path());
    const SampleRun listed = RunSampleScript(listing.path(), "cvarlist\n");
    ASSERT_EQ(listed.result.status, 0) << listed.result.err;
    const std::vector<std::string> names = SettingNames(listed.log);
    ASSERT_GT(names.size(), 100u) << listed.log;

    for (const char *value : {"nan", "1e30", "-1e30"}) {
        SCOPED_TRACE(value);
        TempDir game;
        CopySampleGame(game.path());
        std::string script = "map start\n" + Frames(5);
        for (const std::string &name : names)
            script += name + " \"" + value + "\"\n";
        script += Frames(20) + "+showscores\n" + Frames(5) + "-showscores\ntogglemenu\n" + Frames(5) +
                  "echo still running\n";
        const SampleRun run = RunSampleScript(game.path(), script, 120);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_NE(run.log.find("\nstill running \n"), std::string::npos) << run.log;
    }
}

}  // namespace
