// Tests of the program's wiring: the running pell fills every hook field that it links a routine for
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/sample_run.h"
#include "tests/support/support.h"

namespace {

// The lines of the hooks report in a log, each "hook not set: ..." and "N of M hook fields set".
struct hook_report {
    std::vector<std::string> unset;
    std::vector<std::pair<int, int>> counts;
};

hook_report ReadReport(const std::string &log) {
    hook_report report;
    static const std::regex unset("hook not set: ([a-z_.]+)");
    static const std::regex count("([0-9]+) of ([0-9]+) hook fields set");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), unset); it != std::sregex_iterator(); ++it)
        report.unset.push_back((*it)[1]);
    for (auto it = std::sregex_iterator(log.begin(), log.end(), count); it != std::sregex_iterator(); ++it)
        report.counts.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return report;
}

// Asked at start-up and again in a game, in a window and on a dedicated server, the report names no
// field: whatever a module or a level does, no hook falls back to its default.
TEST(HookWiringProgram, EveryHookFieldIsSetInTheWindowAndOnADedicatedServer) {
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    for (const bool dedicated : {false, true}) {
        SCOPED_TRACE(dedicated ? "dedicated server" : "listen game in a window");
        TempDir game;
        CopySampleGame(game.path());
        std::string log;
        if (dedicated) {
            const int port = FreeUdpPort();
            std::vector<std::string> arguments = {PELL_EXE, "-basedir", game.path(), "-dedicated"};
            for (const std::string &word : LoopbackSwitches(port))
                arguments.push_back(word);
            for (const char *word : {"+hooks", "+map", "start", "+wait", "+hooks", "+quit"})
                arguments.push_back(word);
            const ProcessResult result =
                RunProcess(arguments, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
            ASSERT_EQ(result.status, 0) << result.err;
            log = ReadWholeFile(game.file("ul1/bconsole_port_" + std::to_string(port) + ".log"));
        } else {
            const SampleRun run = RunSampleScript(game.path(), "hooks\nmap start\n" + Frames(10) + "hooks\n");
            ASSERT_EQ(run.result.status, 0) << run.result.err;
            log = run.log;
        }
        const hook_report report = ReadReport(log);
        EXPECT_TRUE(report.unset.empty()) << "first unset: " << (report.unset.empty() ? "" : report.unset[0]);
        ASSERT_EQ(report.counts.size(), 2u) << log;
        for (const auto &[set, total] : report.counts) {
            EXPECT_EQ(set, total);
            EXPECT_GT(total, 100) << "every record of the program is walked";
        }
    }
}

}  // namespace
