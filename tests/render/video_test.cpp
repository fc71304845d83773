// Tests of the video output: window and modes, frame sizes, palettes, and the window as X shows it
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <GL/gl.h>
#include <lodepng.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/consolekeys.h"
#include "client/input.h"
#include "client/keys.h"
#include "client/screen.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "render/present.h"
#include "render/video.h"
#include "render_fixture.h"

namespace {

// Runs the commands at once and returns what they printed. The captured text is cleared first, so
// output from earlier commands cannot satisfy a search in the result. Callers end each command
// with a newline.
std::string RunCommands(const std::string &text) {
    TestConsole_Clear();
    Cbuf_AddText(text.c_str());
    Cbuf_Run();
    return TestConsole_Text();
}

// ---- Without a window

struct FrameSizeCase {
    int window_width, window_height;
    float stretch;
    int width, height, factor;
};

// The frame is the window divided by a whole factor, rounded down: 2600x1000 by 3 gives 866x333.
// Even at stretch 0 the frame must fit in 1280x1024, so a width of 1281 already needs factor 2,
// and 2600 needs 3 because 1300 is still too wide. A stretch of 1.9 gives the same frame as 1, and
// a negative one leaves 1280x960 whole.
TEST(FrameSize, FollowsTheWindowTheStretchAndTheLimit) {
    const FrameSizeCase cases[] = {
        {1920, 1080, 1, 960, 540, 2},   {1920, 1080, 2, 480, 270, 4},  {1920, 1080, 0, 960, 540, 2},
        {640, 480, 1, 640, 480, 1},     {2560, 1440, 0, 1280, 720, 2}, {2600, 1000, 0, 866, 333, 3},
        {320, 200, 1, 320, 200, 1},     {319, 239, 2, 319, 239, 1},    {1920, 1080, 1.9f, 960, 540, 2},
        {1920, 1080, -1, 960, 540, 2},  {1280, 960, -1, 1280, 960, 1},  {1280, 960, 1, 640, 480, 2},
        {800, 600, 1, 800, 600, 1},     {1280, 1024, 0, 1280, 1024, 1}, {1281, 1024, 0, 640, 512, 2},
    };
    for (const FrameSizeCase &c : cases) {
        const frame_size size = VID_FrameSizeFor(c.window_width, c.window_height, c.stretch);
        EXPECT_EQ(size.width, c.width) << c.window_width << "x" << c.window_height << " stretch " << c.stretch;
        EXPECT_EQ(size.height, c.height) << c.window_width << "x" << c.window_height << " stretch " << c.stretch;
        EXPECT_EQ(size.factor, c.factor) << c.window_width << "x" << c.window_height << " stretch " << c.stretch;
    }
}

// The name must equal one whole word between spaces. In the first case a longer word with the same
// beginning comes first, so the search has to go on after a partial match. A null list, an empty
// name and a name containing a space all give 0.
TEST(GLExtensions, MatchWholeWordsOnly) {
    struct extension_case {
        const char *list, *name;
        int found;
    };
    const extension_case cases[] = {
        {"GL_ARB_multitexture_ext GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"XGL_ARB_multitexture", "GL_ARB_multitexture", 0},
        {"GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_A GL_ARB_multitexture ", "GL_ARB_multitexture", 1},
        {"GL_ARB_multitexturex GL_B", "GL_ARB_multitexture", 0},
        {nullptr, "GL_A", 0},
        {"GL_A", "", 0},
        {"GL_A GL_B", "GL_A GL_B", 0},
    };
    for (const extension_case &c : cases)
        EXPECT_EQ(GL_HasExtension(c.list, c.name), c.found) << (c.list ? c.list : "(null)") << " / " << c.name;
}

// ---- With the drawing game mounted and the settings registered, but no window

class VideoSettingsTest : public DrawGameTest {
protected:
    // The command buffer, commands and settings must be ready before the video module registers
    // its own. VideoWindowTest has its own SetUp, which calls VID_ModuleInit directly to get a
    // window.
    void SetUp() override {
        DrawGameTest::SetUp();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cmd_RegisterModule(VID_ModuleInit);
    }
    void TearDown() override {
        std::free(const_cast<uint8_t *>(vid_frame.palette));
        std::free(const_cast<uint8_t *>(vid_frame.colormap));
        DrawGameTest::TearDown();
    }
};

// Gamma is held to 0.5 to 4 and contrast to 1 to 2, and the clamped number is written back to the
// setting: a gamma of 10 reads as 4 afterwards. The call returns 1 when something changed and 0
// when not. Each row stores a different pair from the row before, so its first call always finds a
// change.
TEST_F(VideoSettingsTest, GammaAndContrastAreClampedInTheSettings) {
    struct clamp_case {
        const char *gamma, *contrast;
        float stored_gamma, stored_contrast;
    };
    const clamp_case cases[] = {
        {"10", "1", 4, 1}, {"1", "0", 1, 1}, {"0.1", "3", 0.5f, 2}, {"2", "1.5", 2, 1.5f}, {"-5", "-5", 0.5f, 1},
    };
    for (const clamp_case &c : cases) {
        Cvar_Set("gamma", c.gamma);
        Cvar_Set("contrast", c.contrast);
        EXPECT_EQ(VID_ApplyGammaContrast(), 1) << c.gamma;
        EXPECT_FLOAT_EQ(vid_gamma.value, c.stored_gamma) << c.gamma;
        EXPECT_FLOAT_EQ(vid_contrast.value, c.stored_contrast) << c.contrast;
        EXPECT_EQ(VID_ApplyGammaContrast(), 0) << "unchanged after " << c.gamma;
    }
    Cvar_Set("gamma", "1");
    Cvar_Set("contrast", "1");
    VID_ApplyGammaContrast();
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(vid_gamma_table[i], i) << "gamma 1 and contrast 1 leave every level";
}

TEST_F(VideoSettingsTest, TheRequestedWindowIsKeptWithinTheDesktop) {
    // There is no window to ask for the desktop's mode, so it is filled in by hand. It gives the
    // upper limit for a window, and the lower limit is 320x200. A fullscreen request passes
    // through as asked, even at 100x100, because it is matched against the mode list later.
    vid_desktop_mode = {1, 1920, 1080, 24};
    struct request_case {
        const char *width, *height, *fullscreen;
        display_mode expected;
    };
    const request_case cases[] = {
        {"100", "100", "0", {0, 320, 200, 24}},
        {"5000", "5000", "0", {0, 1920, 1080, 24}},
        {"800", "600", "0", {0, 800, 600, 24}},
        {"100", "100", "1", {1, 100, 100, 24}},
    };
    for (const request_case &c : cases) {
        Cvar_Set("vid_width", c.width);
        Cvar_Set("vid_height", c.height);
        Cvar_Set("vid_fullscreen", c.fullscreen);
        const display_mode mode = VID_RequestedMode();
        EXPECT_EQ(mode.kind, c.expected.kind) << c.width;
        EXPECT_EQ(mode.width, c.expected.width) << c.width;
        EXPECT_EQ(mode.height, c.expected.height) << c.width;
        EXPECT_EQ(mode.bits_per_pixel, c.expected.bits_per_pixel) << c.width;
    }
    // The desktop mode is a global and would otherwise carry over into later tests.
    vid_desktop_mode = {};
}

TEST_F(VideoSettingsTest, TheFullscreenModeIsTheExactTheDesktopsOrTheLargest) {
    vid_desktop_mode = {1, 1920, 1080, 24};
    vid_modes.count = 0;
    // Entry 0 is the windowed mode, so the fullscreen modes given here are numbered from 1 in the
    // order listed.
    auto set = [](std::initializer_list<display_mode> modes) {
        vid_modes.count = 1;
        vid_modes.entries[0] = {0, 640, 480, 24};
        for (const display_mode &m : modes)
            vid_modes.entries[vid_modes.count++] = m;
    };
    set({{1, 800, 600, 24}, {1, 1920, 1080, 24}, {1, 1024, 768, 24}});
    EXPECT_EQ(VID_FindFullscreenMode(1024, 768), 3);
    EXPECT_EQ(VID_FindFullscreenMode(1000, 700), 2) << "no exact match: the desktop's size";
    set({{1, 800, 600, 24}, {1, 1280, 720, 24}, {1, 1024, 768, 24}, {1, 640, 480, 24}});
    // The desktop's 1920x1080 is not in this list, so the choice falls to the listed sizes. Area
    // does not decide it: 1280x720 has 921600 pixels and 1024x768 only 786432, yet the answer is
    // 1024x768.
    EXPECT_EQ(VID_FindFullscreenMode(1000, 700), 3) << "no later mode is both wider and higher";
    set({});
    // Only the windowed entry is left, and that one never serves as a fullscreen mode, so the
    // search ends in a fatal error.
    EXPECT_EQ(FATAL_TEXT(VID_FindFullscreenMode(800, 600)), "Couldn't find suitable video mode");
    vid_modes = {};
    vid_desktop_mode = {};
}

TEST_F(VideoSettingsTest, PalettesLoadAndAMissingOneIsFatal) {
    VID_LoadPaletteFiles();
    ASSERT_NE(vid_frame.palette, nullptr);
    ASSERT_NE(vid_frame.colormap, nullptr);
    // Blend entries: 255 with 255 on either side, a colour with itself gives itself.
    EXPECT_EQ(vid_blend_table[255 * 256 + 3], 255);
    // The table is indexed by one colour times 256 plus the other, so this entry and the one
    // before it are the same pair in both orders.
    EXPECT_EQ(vid_blend_table[3 * 256 + 255], 255);
    for (int i = 0; i < 255; i++)
        ASSERT_EQ(vid_blend_table[i * 256 + i], i);

    // The pack holding the palette is deleted between shutting the file system down and starting
    // it again, so the second load has nowhere to find the file.
    COM_Shutdown();
    std::filesystem::remove(base.file("ul1/pak0.pak"));
    Start({});
    EXPECT_EQ(FATAL_TEXT(VID_LoadPaletteFiles()), "Couldn't load gfx/palette.lmp");
}

TEST_F(VideoSettingsTest, TheCaptureTakesTheAppliedPaletteTopRowFirst) {
    uint8_t frame[3 * 2] = {1, 2, 3, 4, 5, 6};
    // The frame is a local array standing in for the real buffer. The pointer must be cleared
    // before the test returns, or it would outlive the array.
    vid_frame.buffer = frame;
    vid_frame.width = vid_frame.row_bytes = 3;
    vid_frame.height = 2;
    screen_width = 3;
    screen_height = 2;
    uint8_t palette[768];
    for (int i = 0; i < 768; i++)
        palette[i] = static_cast<uint8_t>(i * 5);
    VID_ApplyPalette(palette);
    // Entry 2 of the palette is bytes 6, 7 and 8, which hold 30, 35 and 40. The packed word has
    // alpha at the top, then blue, green and red, so in memory on a little-endian machine the
    // bytes run red first.
    EXPECT_EQ(palette32[2], 0xFF000000u | (40u << 16) | (35u << 8) | 30u);
    for (int bgr = 0; bgr < 2; bgr++) {
        int width = 0, height = 0;
        // The caller owns the returned image and releases it with free. The bgr flag swaps only
        // the first and third bytes of a pixel; green and the alpha of 255 stay in place.
        uint8_t *image = VID_CaptureFrameRGBA(&width, &height, bgr);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 2);
        for (int i = 0; i < 6; i++) {
            const uint8_t *c = palette + frame[i] * 3;
            EXPECT_EQ(image[i * 4 + 0], bgr ? c[2] : c[0]) << i;
            EXPECT_EQ(image[i * 4 + 1], c[1]) << i;
            EXPECT_EQ(image[i * 4 + 2], bgr ? c[0] : c[2]) << i;
            EXPECT_EQ(image[i * 4 + 3], 255) << i;
        }
        std::free(image);
    }
    vid_frame.buffer = nullptr;
}

// Sound is held on the first loss of focus and given back on the next activation, never twice.
TEST(VideoActivation, HoldsTheSoundOnceAndReleasesItOnce) {
    // The hooks are plain function pointers, so their lambdas can capture nothing and need
    // counters with static storage. Statics keep their values between runs, hence the reset on the
    // next line.
    static int holds, releases, focus_losses;
    holds = releases = focus_losses = 0;
    vid_hooks = {};
    vid_hooks.hold_sound = [] { holds++; };
    vid_hooks.release_sound = [] { releases++; };
    vid_hooks.focus_lost = [] { focus_losses++; };
    vid_window_state = {};
    struct step {
        int active, minimised, hidden;
        int holds, releases;
    };
    // Each row gives the new state, then the running totals expected after it. The first three
    // rows are all inactive but hold the sound once; the fourth releases it, and the fifth changes
    // nothing. Losing activation again in the sixth row makes the second hold.
    const step steps[] = {
        {0, 0, 0, 1, 0}, {0, 0, 0, 1, 0}, {0, 1, 0, 1, 0}, {1, 0, 0, 1, 1}, {1, 0, 0, 1, 1}, {0, 0, 1, 2, 1},
        {1, 0, 0, 2, 2},
    };
    for (const step &s : steps) {
        VID_UpdateActivation(s.active, s.minimised, s.hidden);
        EXPECT_EQ(vid_window_state.active, s.active);
        EXPECT_EQ(vid_window_state.minimised, s.minimised);
        EXPECT_EQ(vid_window_state.hidden, s.hidden);
        EXPECT_EQ(holds, s.holds);
        EXPECT_EQ(releases, s.releases);
    }
    // Unlike the sound, this hook is called on every inactive update, repeated or not: rows 1, 2,
    // 3 and 6 make four calls.
    EXPECT_EQ(focus_losses, 4) << "every loss of activation releases the input";
    vid_hooks = {};
    vid_window_state = {};
}

// ---- With a window on the X server

class VideoWindowTest : public VideoSettingsTest {
protected:
    // StartForWindow takes the place of the parent's SetUp, which is not called here. FATAL_TEXT
    // gives "(no fatal error)" when its expression finishes normally, so a failed start shows its
    // message in the test's output. The window is then marked active by hand, without waiting for
    // a focus event.
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "these tests need the X server that make test starts";
        StartForWindow("800", "600");
        const std::string fatal = FATAL_TEXT(VID_ModuleInit());
        ASSERT_EQ(fatal, "(no fatal error)");
        VID_UpdateActivation(1, 0, 0);
    }
    // The video module shuts down while its hooks and frame buffer are still in place, and only
    // then are they dropped. The buffer pointer is nulled because vid_frame is a global that
    // outlives the fixture.
    void TearDown() override {
        KeepGraphicsDriversLoaded();
        VID_Shutdown();
        vid_hooks = {};
        std::free(vid_frame.buffer);
        vid_frame.buffer = nullptr;
        VideoSettingsTest::TearDown();
    }
    static int WindowWidth() {
        int w, h;
        SDL_GetWindowSize(vid_window_state.window, &w, &h);
        return w;
    }
    static int WindowHeight() {
        int w, h;
        SDL_GetWindowSize(vid_window_state.window, &w, &h);
        return h;
    }
    // SDL wants the version filled in before the call, since it uses it to check the layout of the
    // structure. The result is 0 when the window is not an X11 one.
    static unsigned long XWindowId() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(vid_window_state.window, &info) || info.subsystem != SDL_SYSWM_X11)
            return 0;
        return info.info.x11.window;
    }
    // The window as an X screenshot shows it, 4 bytes a pixel.
    std::vector<uint8_t> Screenshot(unsigned *width, unsigned *height) {
        const std::string path = base.file("window.png");
        ProcessResult shot =
            RunProcess({"/usr/bin/import", "-window", std::to_string(XWindowId()), "png:" + path}, {}, 30);
        EXPECT_EQ(shot.status, 0) << shot.err;
        return ReadPngRgba(path, width, height);
    }
};

TEST_F(VideoWindowTest, TheWindowOpensAtTheRequestedSize) {
    ASSERT_NE(vid_window_state.window, nullptr);
    EXPECT_EQ(WindowWidth(), 800);
    EXPECT_EQ(WindowHeight(), 600);
    EXPECT_EQ(vid_current_mode.kind, 0);
    EXPECT_EQ(vid_frame.width, 800);
    EXPECT_EQ(vid_frame.height, 600);
    // This asks the X server itself, so the size and title are checked independently of what SDL
    // has recorded.
    ProcessResult info = RunProcess({"/usr/bin/xwininfo", "-id", std::to_string(XWindowId())}, {}, 30);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Width: 800"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Height: 600"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("DurArizo Pell SDL"), std::string::npos) << info.out;
}

TEST_F(VideoWindowTest, AnUnchangedRequestKeepsTheMode) {
    EXPECT_NE(RunCommands("vid_restart\n").find("Video mode request is same as current mode."), std::string::npos);
    // Changing the settings does not touch the window; the mode is only tried at vid_restart. As
    // 123x45 is not in the mode list, the request is refused and the window keeps its 800 pixels.
    RunCommands("vid_fullscreen 1\nvid_width 123\nvid_height 45\n");
    EXPECT_NE(RunCommands("vid_restart\n").find("123 x 45 (1) is not a valid fullscreen mode"), std::string::npos);
    EXPECT_EQ(WindowWidth(), 800);
}

TEST_F(VideoWindowTest, ATestedModeReturnsUnlessKeptAndConfigHoldsTheKeptOne) {
    static int asked_width, answer;
    // Stands in for the player's answer, and records the window's width at the moment of asking,
    // when the new mode must already be showing.
    vid_hooks.ask_yes_no = [](const char *, int, double) {
        asked_width = WindowWidth();
        return answer;
    };
    // The refusal has to come first: it puts back 800x600, so the second pass starts from the same
    // mode as the first. The settings must go back along with the window, or the config file would
    // record a mode that was turned down.
    for (int keep : {0, 1}) {
        answer = keep;
        asked_width = 0;
        RunCommands("vid_width 640\nvid_height 480\nvid_test\n");
        EXPECT_EQ(asked_width, 640) << "the new mode shows while the question is asked";
        EXPECT_EQ(WindowWidth(), keep ? 640 : 800);
        EXPECT_EQ(static_cast<int>(vid_width.value), keep ? 640 : 800);
        Host_WriteConfigFile();
        const std::string config = ReadWholeFile(base.file("ul1/config.cfg"));
        EXPECT_NE(config.find(keep ? "vid_width \"640\"" : "vid_width \"800\""), std::string::npos) << config;
        EXPECT_NE(config.find("vid_fullscreen \"0\""), std::string::npos) << config;
        if (keep)
            break;
    }
}

// An X server of the test's own, so that no other test's window covers the one captured.
class PrivateXServer {
public:
    // Xvfb picks a free display itself and writes its number to the pipe, followed by a newline.
    // The constructor waits for that line, which also means the server is ready for connections.
    // On failure ready() stays false.
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "+extension",
                  "GLX", "-nolisten", "tcp", static_cast<char *>(nullptr));
            // Reached only when execl fails. _exit ends the child without running the exit
            // handlers or flushing the output buffers it shares by copy with the test program.
            _exit(127);
        }
        // The parent must close its copy of the writing end. Otherwise, if Xvfb died early, the
        // read below would never see the end of the pipe and would wait for ever.
        close(fds[1]);
        char number[16] = {};
        ssize_t got = 0;
        // Reads one byte at a time and stops at the newline without counting it, so "99" and a
        // newline leave got at 2 and the display becomes ":99". The limit of 15 keeps the array
        // terminated by a zero.
        for (ssize_t n; got < 15 && (n = read(fds[0], number + got, 1)) == 1 && number[got] != '\n';)
            got += n;
        close(fds[0]);
        if (const char *old = getenv("DISPLAY"))
            previous_ = old;
        if (got > 0) {
            setenv("DISPLAY", (":" + std::string(number, static_cast<size_t>(got))).c_str(), 1);
            ready_ = true;
        }
    }
    ~PrivateXServer() {
        if (pid_ > 0) {
            // Waiting after the signal makes sure the server has ended and leaves no zombie
            // process behind.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        setenv("DISPLAY", previous_.c_str(), 1);
    }
    bool ready() const { return ready_; }
private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string previous_;
};

class PresentTest : public VideoWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "Xvfb did not start";
        VideoWindowTest::SetUp();
    }
    // As a member, the server starts before SetUp opens the window and stops only after TearDown
    // has closed it, and DISPLAY points to it for all that time.
    PrivateXServer server;
};

TEST_F(PresentTest, TheFramePresentedIsTheFrameExpandedThroughThePalette) {
    struct Case {
        const char *title, *commands;
        int width, height;
    };
    // The expansion goes eight pixels at a time: an odd size leaves a few past the last eight.
    const Case cases[] = {
        {"the window's size", "", 800, 600},
        {"three pixels past the last eight", "vid_width 643\nvid_height 481\n", 643, 481},
    };
    uint8_t palette[768];
    const std::vector<uint8_t> file = [] {
        auto *data = static_cast<uint8_t *>(COM_LoadToMalloc("gfx/palette.lmp"));
        std::vector<uint8_t> bytes(data, data + 768);
        std::free(data);
        return bytes;
    }();
    std::copy(file.begin(), file.end(), palette);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // Stretch 0 keeps the frame at the window's own size, as both cases fit within the limit.
        // A width of 643 is 80 groups of eight pixels and 3 over.
        RunCommands(std::string(c.commands) + "vid_stretch 0\nvid_restart\n");
        ASSERT_EQ(vid_frame.width, c.width);
        VID_ApplyPalette(palette);
        // The index goes up by one along each row and each column, so all 256 colours appear and a
        // frame shifted or flipped would not match. Rows are stepped by row_bytes, which need not
        // equal the width.
        for (int y = 0; y < vid_frame.height; y++)
            for (int x = 0; x < vid_frame.width; x++)
                vid_frame.buffer[y * vid_frame.row_bytes + x] = static_cast<uint8_t>((x + y) & 255);
        VID_EndFrame();
        VID_EndFrame();  // the swap comes first: the second one shows the first one's drawing
        // Waits until the drawing commands have completed, so the screenshot cannot be taken too
        // early.
        glFinish();
        unsigned width = 0, height = 0;
        const std::vector<uint8_t> shot = Screenshot(&width, &height);
        ASSERT_EQ(width, static_cast<unsigned>(c.width));
        ASSERT_EQ(height, static_cast<unsigned>(c.height));
        int wrong = 0;
        for (unsigned y = 0; y < height; y++)
            for (unsigned x = 0; x < width; x++) {
                const uint8_t *want = palette + ((x + y) & 255) * 3;
                const uint8_t *p = shot.data() + (y * width + x) * 4;
                if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2]) {
                    // Every wrong pixel is counted, but only the first five are described, to keep
                    // a wholly wrong frame from flooding the output.
                    if (wrong++ < 5)
                        ADD_FAILURE() << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2])
                                      << " for " << int(want[0]) << " " << int(want[1]) << " " << int(want[2]);
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(PresentTest, TheConsoleAndTypedTextShowInTheWindow) {
    SDL_Event event = {};
    event.type = SDL_TEXTINPUT;
    std::strcpy(event.text.text, "echo hi");
    IN_TranslateEvent(&event);
    SCR_RefreshScreen();
    VID_EndFrame();  // shows what the refresh drew, and draws it again
    glFinish();
    unsigned width = 0, height = 0;
    const std::vector<uint8_t> shot = Screenshot(&width, &height);
    ASSERT_EQ(width, static_cast<unsigned>(vid_frame.width));
    ASSERT_EQ(height, static_cast<unsigned>(vid_frame.height));
    int wrong = 0, lit = 0;
    for (unsigned i = 0; i < width * height; i++) {
        // One index serves both the screenshot and the frame buffer, which holds only while the
        // buffer's rows have no padding. The colours come from the palette last applied, the one
        // the window was drawn with.
        const uint8_t *c = vid_applied_palette + vid_frame.buffer[i] * 3;
        wrong += shot[i * 4] != c[0] || shot[i * 4 + 1] != c[1] || shot[i * 4 + 2] != c[2];
        lit += vid_frame.buffer[i] != 0;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(lit, static_cast<int>(width * height / 2)) << "the console backdrop fills the screen";
    // The console line is shared state, and the typed text would otherwise still be there for the
    // next test.
    Con_ResetInputLine();
}

// The toggle's clock, held still while a mode set runs: under the sanitizers one can take longer than 0.75 s.
uint64_t toggle_clock_ms;

TEST_F(VideoWindowTest, TheToggleGoesFullscreenAndBackAndConfigKeepsTheWindow) {
    // Entry 0 is the windowed mode, so a count of 2 means there is at least one fullscreen mode to
    // switch to.
    ASSERT_GE(vid_modes.count, 2) << "the X server lists no fullscreen mode";
    toggle_clock_ms = SDL_GetTicks64() + 1000;  // past any toggle an earlier test made
    time_ticks_test_hook = [] { return toggle_clock_ms; };
    // A guard rather than an owner: its deleter frees nothing and only puts the real clock back,
    // on every way out of the test. The pointer has to be non-null, since unique_ptr skips the
    // deleter for a null one.
    const std::unique_ptr<void, void (*)(void *)> real_clock_after(&toggle_clock_ms,
                                                                    [](void *) { time_ticks_test_hook = nullptr; });
    VID_ToggleFullscreen();
    EXPECT_EQ(vid_current_mode.kind, 1);
    // The toggle changes the current mode but not the confirmed one. The config file is written
    // from the confirmed mode, so it still holds the 800-pixel window while the screen is full.
    EXPECT_NE(vid_mode_index, vid_confirmed_mode_index);
    Host_WriteConfigFile();
    const std::string config = ReadWholeFile(base.file("ul1/config.cfg"));
    EXPECT_NE(config.find("vid_fullscreen \"0\""), std::string::npos) << config;
    EXPECT_NE(config.find("vid_width \"800\""), std::string::npos) << config;

    toggle_clock_ms += 749;
    VID_ToggleFullscreen();  // within 0.75 s of the last: ignored
    EXPECT_EQ(vid_current_mode.kind, 1);
    // This is 749 + 11 = 760 ms after the first toggle, so it is accepted. It also shows that the
    // ignored call did not restart the wait, as only 11 ms have passed since then.
    toggle_clock_ms += 11;
    VID_ToggleFullscreen();
    EXPECT_EQ(vid_current_mode.kind, 0);
    EXPECT_EQ(vid_current_mode.width, 800);
    EXPECT_EQ(vid_mode_index, vid_confirmed_mode_index);
}

TEST_F(VideoWindowTest, ResizesRemakeTheFrameAndLeaveOneTexture) {
    unsigned previous = VID_FrameTexture();
    for (int i = 0; i < 20; i++) {
        // The sizes run from 400x300 to 723x509, with odd and even widths among them.
        const int width = 400 + i * 17, height = 300 + i * 11;
        SDL_SetWindowSize(vid_window_state.window, width, height);
        SDL_PumpEvents();
        // Noting the resize only marks it as pending; the frame and its texture are remade in
        // VID_BeginFrame, which must clear the mark.
        VID_NoteResize(1);
        int x, y, w, h;
        VID_BeginFrame(&x, &y, &w, &h);
        EXPECT_EQ(vid_resize_pending, 0);
        EXPECT_EQ(vid_current_mode.width, WindowWidth());
        const frame_size size = VID_FrameSizeFor(WindowWidth(), WindowHeight(), vid_stretch.value);
        EXPECT_EQ(w, size.width);
        EXPECT_EQ(h, size.height);
        EXPECT_EQ(VID_LiveTextureCount(), 1);
        // The old texture must really be deleted, not just forgotten. The check relies on the new
        // texture having a different name from the old one, since a reused name would count as a
        // live texture.
        EXPECT_EQ(glIsTexture(previous), GL_FALSE) << "resize " << i;
        previous = VID_FrameTexture();
        std::memset(vid_frame.buffer, 7, static_cast<size_t>(w * h));
        VID_EndFrame();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(VideoWindowTest, TypedTextReachesTheConsoleLineAndTheScreen) {
    SDL_Event event = {};
    event.type = SDL_TEXTINPUT;
    std::strcpy(event.text.text, "map");
    EXPECT_EQ(IN_TranslateEvent(&event), 1);
    // The line includes its prompt, so three typed letters make four characters.
    EXPECT_STREQ(console_input.input_lines[console_input.input_edit_line], "]map");
    SCR_RefreshScreen();
    // The input line sits two rows above the bottom, one character in.
    const int y = vid_frame.height - 16;
    const uint8_t *chars = static_cast<const uint8_t *>(W_FindLumpData("conchars"));
    int matching = 0;
    for (int k = 0; k < 4; k++) {
        const int code = "]map"[k];
        // The sheet is 128 pixels wide with 16 glyphs of 8x8 in a row, so one row of glyphs takes
        // 1024 bytes. The letter m is 0x6D, row 6 and column 13, and starts at 6 * 1024 + 13 * 8 =
        // 6248. Zero pixels in a glyph are left out of the count.
        const uint8_t *glyph = chars + (code >> 4) * 1024 + (code & 15) * 8;
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 8; col++)
                if (glyph[row * 128 + col])
                    matching += vid_frame.buffer[(y + row) * vid_frame.row_bytes + (k + 1) * 8 + col] ==
                                glyph[row * 128 + col];
    }
    EXPECT_GT(matching, 40);
    // The text and the key share a union inside the event, so it is cleared before being used for
    // a key.
    event = {};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_BACKSPACE;
    event.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;  // keys are read by their place
    IN_TranslateEvent(&event);
    EXPECT_STREQ(console_input.input_lines[console_input.input_edit_line], "]ma");
    Con_ResetInputLine();
}

}  // namespace
