// Tests of the program's window from outside: start-up under X and without a display
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "tests/support/support.h"

namespace {

class WindowProgramTest : public testing::Test {
protected:
    void SetUp() override { RunTool({std::string(PELL_TOOLS_DIR) + "/drawgame.py", base.path()}); }
    ProcessResult Run(std::vector<std::string> arguments, const std::vector<std::string> &env) {
        arguments.insert(arguments.begin(), {PELL_EXE, "-basedir", base.path()});
        return RunProcess(arguments, env, 30);
    }
    TempDir base;
};

// The graphics driver's own leak at exit is not the engine's (see the video tests).
const std::vector<std::string> kWindowed = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};

TEST_F(WindowProgramTest, AWindowedStartLogsSDLAndWritesTheWindowSettings) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "these tests need the X server that make test starts";
    ProcessResult result = Run({"-window", "-width", "800", "-height", "600", "+quit"}, kWindowed);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::string log = ReadWholeFile(base.file("ul1/bconsole.log"));
    EXPECT_NE(log.find("\nSDL version: 2."), std::string::npos) << log;
    EXPECT_NE(log.find("GL_VENDOR: "), std::string::npos) << log;
    const std::string config = ReadWholeFile(base.file("ul1/config.cfg"));
    for (const char *line : {"vid_width \"800\"", "vid_height \"600\"", "vid_fullscreen \"0\"", "vid_stretch \"1\"",
                             "gamma \"1\"", "contrast \"1\""})
        EXPECT_NE(config.find(line), std::string::npos) << line << " in " << config;

    // The saved size is read again before the window opens.
    result = Run({"+quit"}, kWindowed);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(ReadWholeFile(base.file("ul1/config.cfg")).find("vid_width \"800\""), std::string::npos);
}

// No display: SDL's dummy driver has no OpenGL, so the window's context cannot be made. The
// fatal text goes to standard error at once, as no one could close a message box.
TEST_F(WindowProgramTest, WithoutADisplayStartUpEndsAtOnceWithTheFatalText) {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult result = Run({"-window", "-width", "800", "-height", "600", "+quit"},
                               {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Brint Error: Couldn't create context 800 x 600 @ "), std::string::npos) << result.err;
    EXPECT_LT(seconds, 20.0);
    const std::string log = ReadWholeFile(base.file("ul1/bconsole.log"));
    EXPECT_NE(log.find("-dedicated"), std::string::npos) << "the log names the dedicated server: " << log;
}

TEST_F(WindowProgramTest, AMissingPaletteIsFatal) {
    // A game folder with only the wad: the palette files are missing.
    TempDir bare;
    std::filesystem::create_directories(bare.file("ul1"));
    RunTool({std::string(PELL_TOOLS_DIR) + "/pictures.py", "conchars", bare.file("conchars")});
    RunTool({std::string(PELL_TOOLS_DIR) + "/wad.py", bare.file("gfx.wad"), "--raw", "conchars=" + bare.file("conchars")});
    RunTool({std::string(PELL_TOOLS_DIR) + "/pak.py", bare.file("ul1/pak0.pak"), "gfx.wad=" + bare.file("gfx.wad")});
    ProcessResult result = RunProcess({PELL_EXE, "-basedir", bare.path(), "+quit"},
                                      {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"},
                                      30);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Couldn't load gfx/palette.lmp"), std::string::npos) << result.err;
}

}  // namespace
