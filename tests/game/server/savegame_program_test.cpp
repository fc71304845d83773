// Tests of save games in the running program: a dedicated server on the sample game saves, loads and saves again
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const std::vector<std::string> kHeadless = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy",
                                            "SDL_AUDIODRIVER=dummy"};

std::string EntityBlocks(const std::string &save) {
    const size_t at = save.find("{\n");
    return at == std::string::npos ? "" : save.substr(at);
}

// The blocks without the bounds that linking derives from the origin: the loader links every
// entity, the spawn only those the game logic placed.
std::string WithoutLinkBounds(const std::string &blocks) {
    std::string kept;
    for (size_t at = 0, end; at < blocks.size(); at = end + 1) {
        end = blocks.find('\n', at);
        if (end == std::string::npos)
            end = blocks.size();
        const std::string line = blocks.substr(at, end - at);
        if (line.rfind("\"absmin\"", 0) != 0 && line.rfind("\"absmax\"", 0) != 0)
            kept += line + "\n";
    }
    return kept;
}

TEST(SaveGameProgram, SavingLoadingAndSavingAgainKeepsTheSampleGamesEntities) {
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    TempDir copy;
    std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
    // A port of its own: the default one may be taken by another server on the machine.
    const int port = FreeUdpPort();
    std::vector<std::string> argv = {PELL_EXE, "-basedir", copy.path(), "-dedicated"};
    for (const std::string &word : LoopbackSwitches(port))
        argv.push_back(word);
    for (const char *word : {"+map", "start", "+save", "first", "+load", "first", "+save", "second", "+load", "second",
                             "+save", "third", "+load", "../first", "+save", "/abs", "+quit"})
        argv.push_back(word);  // the "+" commands must fit the 255 characters of the command line
    ProcessResult result = RunProcess(argv, kHeadless, 60);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string log = ReadWholeFile(copy.file("ul1/bconsole_port_" + std::to_string(port) + ".log"));
    const std::string first = ReadWholeFile(copy.file("ul1/first.sav"));
    const std::string second = ReadWholeFile(copy.file("ul1/second.sav"));
    ASSERT_FALSE(EntityBlocks(first).empty()) << log;
    const std::string third = ReadWholeFile(copy.file("ul1/third.sav"));
    EXPECT_EQ(WithoutLinkBounds(EntityBlocks(first)), WithoutLinkBounds(EntityBlocks(second))) << log;
    EXPECT_EQ(EntityBlocks(second), EntityBlocks(third)) << "a loaded game saves as it was loaded";
    EXPECT_NE(log.find("Loading game from " + copy.file("ul1/first.sav") + "..."), std::string::npos) << log;
    EXPECT_NE(log.find("Relative pathnames are not allowed."), std::string::npos) << log;
    EXPECT_NE(log.find("Absolute pathnames are not allowed."), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(copy.file("ul1/abs.sav")));
    EXPECT_FALSE(std::filesystem::exists(copy.file("ul1/first.sav.part")));
}

}  // namespace
