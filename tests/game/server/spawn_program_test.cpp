// Tests of a dedicated server spawning the sample game's start map, run as the program
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const std::vector<std::string> kHeadless = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy",
                                            "SDL_AUDIODRIVER=dummy"};

// A copy of the built sample game, and the dedicated server's log in it.
class SampleServerTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
        ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
        std::filesystem::copy(sample, game.path(), std::filesystem::copy_options::recursive);
    }
    ProcessResult Run(std::vector<std::string> arguments) {
        const std::vector<std::string> loopback = LoopbackSwitches(port);
        arguments.insert(arguments.begin(), loopback.begin(), loopback.end());
        arguments.insert(arguments.begin(), {PELL_EXE, "-dedicated", "-basedir", game.path()});
        return RunProcess(arguments, kHeadless, 60);
    }
    std::string Log() { return ReadWholeFile(game.file("ul1/bconsole_port_" + std::to_string(port) + ".log")); }
    const int port = FreeUdpPort();

    // Each line in order, each after the one before.
    static void ExpectInOrder(const std::string &log, const std::vector<std::string> &lines) {
        size_t at = 0;
        for (const std::string &line : lines) {
            const size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
            at = found + line.size();
        }
    }
    TempDir game;
};

TEST_F(SampleServerTest, TheStartMapSpawnsAndAMissingMapLeavesTheServerUp) {
    ProcessResult result = Run({"-developer", "+map", "start", "+edictcount", "+edicts", "+map", "nosuch", "+echo",
                                "still up", "+map", "+quit"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::string log = Log();
    // Eight client entities (a dedicated server's default), the world, the start point, the
    // crate, the glowing sprite and the two lights.
    ExpectInOrder(log, {"SpawnServer: start\n", "Clearing memory\n", "Map patch check\n", "0 entities inhibited\n",
                        "Server spawned.\n", "num_edicts: 14\n", "active    : 14\n", "view      :  3\n",
                        "14 entities\n", "\nEDICT 0:\n", "classname      worldspawn\n", "model          maps/start.bsp\n",
                        "message        The Start\n", "\nEDICT 9:\n", "origin         '384.0 288.0  40.0'\n",
                        "classname      info_player_start\n", "\nEDICT 10:\n", "classname      misc_crate\n",
                        "model          progs/crate.mdl\n", "\nEDICT 11:\n", "classname      misc_glow\n",
                        "model          progs/glow.spr\n", "\nEDICT 12:\n", "classname      light\n",
                        "\nEDICT 13:\n", "classname      light\n",
                        "SpawnServer: nosuch\n", "Couldn't spawn server maps/nosuch.bsp\n", "still up \n",
                        "Server not active\n"});
}

TEST_F(SampleServerTest, AMapCommandCannotCarryASecondCommandInItsLevelName) {
    WriteWholeFile(game.file("ul1/autoexec.cfg"), "map \"start;echo injected\"\nmap\necho after\n");
    ProcessResult result = Run({"+quit"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string log = Log();
    ExpectInOrder(log, {"Refused level name: it may not hold ';', '\"' or a line end\n", "Server not active\n",
                        "after \n"});
    EXPECT_EQ(log.find("\ninjected \n"), std::string::npos) << log;
}

// Game logic that removes the world stops with a run error naming it (a dedicated server ends on
// one), instead of running on with traces that pass through the floor.
TEST_F(SampleServerTest, GameLogicRemovingTheWorldIsARunError) {
    std::filesystem::create_directory(game.file("mod"));
    WriteWholeFile(game.file("remove_world.pas"),
                   "builtin 15 remove(entity e)\n\nfunction RemoveWorld()\n    call remove, nobody\nend\n");
    ProcessResult assembled =
        RunProcess({"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/progsasm.py", game.file("mod/progs.dat"),
                    std::string(PELL_SOURCE_DIR) + "/sample/progs", game.file("remove_world.pas")},
                   {"PYTHONDONTWRITEBYTECODE=1"});
    ASSERT_EQ(assembled.status, 0) << assembled.err;
    ProcessResult result =
        Run({"-game", "mod", "+developer", "1", "+map", "start", "+bcexec", "RemoveWorld", "+echo", "ran on", "+quit"});
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string log = ReadWholeFile(game.file("mod/bconsole_port_" + std::to_string(port) + ".log"));
    ExpectInOrder(log, {"Server spawned.\n", "PF_free_entity: tried to remove the world\n", "Program error"});
    EXPECT_EQ(log.find("\nran on \n"), std::string::npos) << log;
}

}  // namespace
