// Client tests: screenshots, the crosshair, the damage flash and the loading plaque in a window's frame
#include <gtest/gtest.h>
#include <GL/gl.h>
#include <SDL_mixer.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/chase.h"
#include "client/client.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client/screenshot.h"
#include "client/statusbar.h"
#include "client/view.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/message.h"
#include "game/vm/vmcommands.h"
#include "render/present.h"
#include "render/rmain.h"
#include "render/video.h"
#include "sound/music.h"
#include "tests/render/render_fixture.h"
#include "tests/sound/sound_fixture.h"

namespace {

// The drawing game in a 640 x 480 window, with the screen, view and client settings registered.
class ScreenWindowTest : public DrawGameTest {
protected:
    // The order matters: the window settings go in first, the modules register their commands and
    // settings next, and video starts last. The client is then left disconnected with game input,
    // so a test that skips EnterLevel composes a frame with the console covering the screen.
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "these tests need the X server that make test starts";
        StartForWindow("640", "480");
        Cmd_RegisterModule(Host_Init);
        Cmd_RegisterModule(CL_Init);
        V_Init();
        Chase_Init();
        ASSERT_EQ(FATAL_TEXT(VID_ModuleInit()), "(no fatal error)");
        VID_UpdateActivation(1, 0, 0);
        cls = client_persist{CLIENT_DISCONNECTED, 0, 0};
        cl = client_level{};
        key_dest = KEY_GAME;
    }
    // Runs even when SetUp or a test stops at a failed assertion, so it also puts back globals
    // that a test may have left changed. The frame's buffer, palette and colormap are freed here,
    // after VID_Shutdown, and the base class goes last.
    void TearDown() override {
        KeepGraphicsDriversLoaded();
        Music_Shutdown();
        screen_updates_suspended = 0;
        cl = client_level{};
        cls = client_persist{};
        VID_Shutdown();
        vid_hooks = {};
        std::free(vid_frame.buffer);
        vid_frame.buffer = nullptr;
        std::free(const_cast<uint8_t *>(vid_frame.palette));
        std::free(const_cast<uint8_t *>(vid_frame.colormap));
        DrawGameTest::TearDown();
    }
    // Runs console lines at once and returns only what they printed, since the captured text is
    // cleared first. Each command needs its own newline.
    std::string Run(const char *lines) {
        TestConsole_Clear();
        Cbuf_AddText(lines);
        Cbuf_Run();
        return TestConsole_Text();
    }
    // As in a level: the console up out of the way, the view a flat colour.
    void EnterLevel(int flat_colour) {
        // A zeroed model is enough to make the client count as in a level, with no map loaded. The
        // pointer leads into this fixture, so TearDown clears cl before the fixture goes.
        cl.world_model = &fake_world;
        cls.client_state = CLIENT_CONNECTED;
        cls.signon = CLIENT_SIGNON_DONE;
        con_drop_height = 0;
        SCR_ComposeFrame();  // the first frame after the console went up tiles what it left
        // The size uses row_bytes, not the width, so that any padding at the end of a row is
        // filled too.
        std::memset(vid_frame.buffer, flat_colour, static_cast<size_t>(vid_frame.row_bytes) * vid_frame.height);
    }
    struct Png {
        unsigned width = 0, height = 0;
        std::vector<uint8_t> rgba;
        // Four bytes a pixel, rows from the top: at(300, 100) in a 640-wide image starts at byte
        // (100 * 640 + 300) * 4 = 257200. The caller keeps x and y inside the image.
        const uint8_t *at(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    };
    Png ReadPng(const std::string &name) const {
        Png png;
        png.rgba = ReadPngRgba(base.file("ul1/" + name), &png.width, &png.height);
        return png;
    }
    model fake_world = {};
};

// The cases depend on their order. With 0000 and 0002 taken, the first shot gets 0001; the later
// one with two arguments falls back to a numbered name and finds 0003 as the next gap.
TEST_F(ScreenWindowTest, NumberedNamesFillTheFirstGapAndNamesGetTheirExtension) {
    SCR_ComposeFrame();
    WriteWholeFile(base.file("ul1/durarizo_pell_0000.png"), "taken");
    WriteWholeFile(base.file("ul1/durarizo_pell_0002.png"), "taken");
    struct name_case {
        const char *line;
        const char *written;  // null: nothing
        const char *printed;
    };
    const name_case cases[] = {
        {"screenshot\n", "durarizo_pell_0001.png",
         "Wrote durarizo_pell_0001.png, type \"showfile\" to open folder"},
        {"screenshot shot\n", "shot.png", "Wrote shot.png"},
        {"screenshot shot.PNG\n", "shot.PNG", "Wrote shot.PNG"},
        {"screenshot two words\n", "durarizo_pell_0003.png", "Wrote durarizo_pell_0003.png"},
        {"screenshot ../x\n", nullptr, "Relative pathnames are not allowed."},
        {"screenshot /tmp/x\n", nullptr, "Absolute pathnames are not allowed."},
        {"screenshot \"\\\\x\"\n", nullptr, "Absolute pathnames are not allowed."},
        {"screenshot COPY\n", nullptr, "Screenshot: the clipboard took no image"},
    };
    for (const name_case &c : cases) {
        const std::string printed = Run(c.line);
        // A substring is enough here, as the console may print more around the message.
        EXPECT_NE(printed.find(c.printed), std::string::npos) << c.line << printed;
        if (c.written) {
            EXPECT_EQ(ReadPng(c.written).width, 640u) << c.line;
        }
    }
    // Where the refused "../x" would have landed: one folder above ul1.
    EXPECT_FALSE(std::filesystem::exists(base.file("x.png")));
    EXPECT_FALSE(std::filesystem::exists("/tmp/x.png"));
    // An extension in capitals counts as one, so no second extension is added.
    EXPECT_FALSE(std::filesystem::exists(base.file("ul1/shot.PNG.png")));
    EXPECT_EQ(Run("screenshot COPY\n").find("Screenshot to clipboard"), std::string::npos)
        << "no success is claimed for an image the desktop did not take";
}

TEST_F(ScreenWindowTest, TheShotHasTheFramesSizeAndTheWindowsPixels) {
    SCR_ComposeFrame();  // the console over the whole screen
    glFinish();
    std::vector<uint8_t> window(static_cast<size_t>(vid_frame.width) * vid_frame.height * 4);
    // The read must come from the same buffer that holds the composed frame, or the comparison
    // would be with another picture.
    glReadBuffer(GL_BACK);  // the frame is drawn after the swap
    glReadPixels(0, 0, vid_frame.width, vid_frame.height, GL_RGBA, GL_UNSIGNED_BYTE, window.data());
    Run("screenshot frame\n");
    ProcessResult info =
        RunProcess({"/usr/bin/identify", "-format", "%w %h %m", base.file("ul1/frame.png")}, {}, 30);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "640 480 PNG");
    const Png png = ReadPng("frame.png");
    ASSERT_EQ(png.width, 640u);
    int wrong = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            // OpenGL returns rows from the bottom up and the PNG holds them from the top down, so
            // image row 0 is compared with window row 479.
            const uint8_t *shown = window.data() + (static_cast<size_t>(479 - y) * 640 + x) * 4;
            const uint8_t *shot = png.at(x, y);
            // Every mismatch is counted but only the first five are reported, which keeps a wholly
            // wrong image from flooding the log. Alpha is not compared.
            if ((shown[0] != shot[0] || shown[1] != shot[1] || shown[2] != shot[2]) && wrong++ < 5)
                ADD_FAILURE() << x << "," << y << ": window " << int(shown[0]) << " " << int(shown[1]) << " "
                              << int(shown[2]) << ", shot " << int(shot[0]) << " " << int(shot[1]) << " "
                              << int(shot[2]);
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ScreenWindowTest, TheCrosshairSitsAtTheViewsCentre) {
    EnterLevel(0);
    Run("crosshair 1\nviewsize 100\n");
    SCR_ComposeFrame();
    Run("screenshot cross\n");
    const Png png = ReadPng("cross.png");
    ASSERT_EQ(png.height, 480u);
    // The view leaves 48 rows to the bar; the cross's middle pixel is the one just up and left of
    // the view's centre point, as the projection's centre is.
    const int cx = static_cast<int>(r_projection.x_centre), cy = static_cast<int>(r_projection.y_centre);
    EXPECT_EQ(screen_view_rect.height, 480 - 48);
    EXPECT_EQ(cx, 319);  // 640 x 432 from the top left corner
    EXPECT_EQ(cy, 215);
    // Three bytes a colour, so entry 14 starts at byte 42. The applied palette is used because the
    // screenshot holds colours as shown, not palette indices.
    const uint8_t *ink = vid_applied_palette + 14 * 3;  // the plain characters' grey
    auto inked = [&](int x, int y) {
        const uint8_t *p = png.at(x, y);
        return p[0] == ink[0] && p[1] == ink[1] && p[2] == ink[2];
    };
    // Each arm reaches two pixels from the middle: columns 317 to 321 and rows 213 to 217.
    for (int d = -2; d <= 2; d++) {
        EXPECT_TRUE(inked(cx + d, cy)) << d;
        EXPECT_TRUE(inked(cx, cy + d)) << d;
    }
    // These three bound the shape: no ink on the diagonal, nor one pixel past the right and upper
    // tips.
    EXPECT_FALSE(inked(cx + 1, cy + 1));
    EXPECT_FALSE(inked(cx + 3, cy));
    EXPECT_FALSE(inked(cx, cy - 3));
}

TEST_F(ScreenWindowTest, TheStatisticsTableSitsAtTheBottomLeft) {
    EnterLevel(40);
    cl_limits.visible_entities = {12, 34};
    Run("devstats 1\n");
    SCR_ComposeFrame();
    Run("devstats 0\n");
    // 152 x 72 from row 128 of the 320 x 200 canvas at the bottom left: rows 408 to 479.
    int dark = 0;
    // The canvas's 200 rows end at the screen's bottom, so it starts at row 280; its row 128 is
    // row 408, and 72 rows reach 479.
    for (int y = 408; y < 480; y++)
        for (int x = 0; x < 152; x++)
            dark += vid_frame.buffer[y * vid_frame.row_bytes + x] == 0;
    // More than half of the 10944 pixels must be index 0, the table's dark ground, yet not all of
    // them, as the text covers some.
    EXPECT_GT(dark, 152 * 72 / 2);
    EXPECT_LT(dark, 152 * 72) << "with its text";
    // The flat colour must survive one row above the table and, in the next check, one column to
    // its right.
    EXPECT_EQ(vid_frame.buffer[407 * vid_frame.row_bytes + 10], 40);
    EXPECT_EQ(vid_frame.buffer[420 * vid_frame.row_bytes + 152], 40);  // above the status bar
    // TearDown here does not reset this global, so the test does.
    cl_limits = {};
}

TEST_F(ScreenWindowTest, ADamageMessageTurnsAFlatAreaRed) {
    EnterLevel(40);
    SCR_ComposeFrame();
    Run("screenshot before\n");
    uint8_t bytes[9];
    // The write buffer starts with size 0 and grows with each put. received_message below covers
    // the same bytes but starts full, ready to be read.
    sizebuf message = {0, 0, bytes, sizeof(bytes), 0};
    MSG_PutByte(&message, 0);
    MSG_PutByte(&message, 5);
    for (int i = 0; i < 3; i++)
        MSG_PutCoord(&message, 100);
    received_message = {0, 0, bytes, sizeof(bytes), sizeof(bytes)};
    // Reading must start from the first byte, whatever was read before.
    MSG_ResetReader();
    V_ReadDamage();
    // The message points into a local array, so it is dropped before anything else can read it.
    received_message = sizebuf{};
    SCR_ComposeFrame();
    Run("screenshot after\n");
    const Png before = ReadPng("before.png"), after = ReadPng("after.png");
    ASSERT_EQ(after.width, 640u);
    const uint8_t *base_colour = vid_frame.palette + 40 * 3;
    const uint8_t *was = before.at(300, 100), *now = after.at(300, 100);
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(was[c], vid_gamma_table[base_colour[c]]) << c;
        // The tint is pure red: its red channel is 255, the others 0. The expected value is
        // blended 30 parts in a hundred towards it first and only then passed through the gamma
        // table.
        const int tint = c == 0 ? 255 : 0;
        EXPECT_EQ(now[c], vid_gamma_table[V_BlendChannel(base_colour[c], tint, 30)]) << c;
    }
    EXPECT_GT(now[0], was[0]);
}

TEST_F(ScreenWindowTest, TheCentrePrintGivesWayToTheScoresOfASharedGame) {
    struct scores_case {
        int deathmatch, maxclients;
        const char *coop_enhancements;
        int scores_held;
        bool drawn;
    };
    // The print is hidden only when the scores are held, more than one client can play, and the
    // game is either deathmatch or co-op with the enhancements on.
    const scores_case cases[] = {
        {0, 1, "1", 1, true},   // alone, the print shows through the scores
        {1, 8, "1", 0, true},   // no scores held
        {1, 8, "0", 1, false},  // deathmatch
        {0, 4, "1", 1, false},  // co-op with the enhancements
        {0, 4, "0", 1, true},
    };
    Cmd_RegisterModule(PR_Init);  // the server's settings, as a listen game has them
    EnterLevel(0);
    // "Z" as centred on a 640 x 480 screen above a 48-row bar
    const int x = (640 - 8) / 2, y = static_cast<int>((480 - 48 * 0.5f) * 0.35f);
    for (const scores_case &c : cases) {
        Run((std::string("sv_coop_enhancements ") + c.coop_enhancements + "\n").c_str());
        cl.client_game_type = c.deathmatch;
        cl.maxclients = c.maxclients;
        sbar.show_scores = c.scores_held;
        // Cleared for each case, so that ink left by the case before cannot count as drawn.
        std::memset(vid_frame.buffer, 0, static_cast<size_t>(vid_frame.row_bytes) * vid_frame.height);
        SCR_SetCenterText("Z");
        SCR_CheckDrawCenterText();
        int inked = 0;
        for (int row = y; row < y + 8; row++)
            for (int column = x; column < x + 8; column++)
                inked += vid_frame.buffer[row * vid_frame.row_bytes + column] != 0;
        EXPECT_EQ(inked > 0, c.drawn) << c.deathmatch << " " << c.maxclients << " " << c.coop_enhancements << " "
                                      << c.scores_held;
    }
    sbar = {};
}

TEST_F(ScreenWindowTest, TheLoadingPlaqueShowsAndHoldsTheScreen) {
    struct load_case {
        const char *how;
        void (*start)();
    };
    const load_case cases[] = {
        {"the plaque itself", [] { SCR_ShowLoading(); }},
        // what a level change runs in every client of the server
        {"reconnect while connected", [] { Cmd_RunLine("reconnect\n", COMMAND_SOURCE_LOCAL); }},
    };
    const LoadedPic pic = LoadPic("gfx/loading.lmp");
    ASSERT_GT(pic.width, 0);
    // The 320 x 200 canvas is centred, so it starts at column 160 and row 140; the picture is then
    // centred in its upper 192 rows.
    const int left = (640 - 320) / 2 + (320 - pic.width) / 2, top = (480 - 200) / 2 + (192 - pic.height) / 2;
    for (const load_case &c : cases) {
        // Set up afresh for each case, since a reconnect resets the sign-on.
        EnterLevel(0);
        c.start();
        EXPECT_EQ(screen_updates_suspended, 1) << c.how;
        int drawn = 0, wrong = 0;
        for (int y = 0; y < pic.height; y++)
            for (int x = 0; x < pic.width; x++) {
                // Index 255 is the transparent colour: whatever lies below shows there, so it
                // cannot be compared.
                if (pic.at(x, y) == 255)
                    continue;
                drawn++;
                wrong += vid_frame.buffer[(top + y) * vid_frame.row_bytes + left + x] != pic.at(x, y);
            }
        // Without this, a picture with nothing but transparent pixels would pass the next check.
        EXPECT_GT(drawn, 20) << c.how;
        EXPECT_EQ(wrong, 0) << c.how;
        // A marker colour replaces the plaque; if the refresh drew anything at this spot, the 7
        // would be gone.
        std::memset(vid_frame.buffer, 7, static_cast<size_t>(vid_frame.row_bytes) * vid_frame.height);
        SCR_RefreshScreen();
        EXPECT_EQ(vid_frame.buffer[(top + 1) * vid_frame.row_bytes + left + 1], 7)
            << c.how << ": nothing is drawn while loading";
        SCR_ResumeUpdates();
    }
    // Holds because the reconnect is the last case; EnterLevel had set the sign-on to done.
    EXPECT_EQ(cls.signon, 0) << "the sign-on starts again";

    EnterLevel(0);
    cls.signon = 0;  // no game running: only the sounds stop
    SCR_ShowLoadingInGame();
    EXPECT_EQ(screen_updates_suspended, 0);
}

TEST_F(ScreenWindowTest, LoadingStopsTheMusicTrack) {
    // Track 2 is looked up by its two-digit name, so the file must be in place before
    // Music_PlayTrack asks for it.
    const std::string wav = base.file("tone.wav"), track = base.file("ul1/music/track02.mp3");
    MakeWavFile(wav, {"--rate", "44100", "--channels", "2", "--wave", "sine", "--freq", "441", "--seconds", "2"});
    std::filesystem::create_directories(base.file("ul1/music"));
    const ProcessResult encoded = RunProcess({"/usr/bin/lame", "--quiet", "-b", "128", wav, track}, {});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    Music_Init();
    ASSERT_EQ(music_opened, 1) << Mix_GetError();
    struct stop_case {
        const char *how;
        void (*stop)();
    };
    const stop_case cases[] = {
        {"suspending updates", [] { SCR_SuspendUpdates(); }},
        {"the loading plaque", [] { SCR_ShowLoading(); }},
        {"the plaque with no game running", [] { SCR_ShowLoadingInGame(); }},
    };
    for (const stop_case &c : cases) {
        // Started again for each case, and checked to be playing, so that the silence afterwards
        // is due to that case's call.
        Music_PlayTrack(2, 1);
        ASSERT_EQ(Music_Playing(), 1) << Mix_GetError();
        c.stop();
        EXPECT_EQ(Music_Playing(), 0) << c.how;
        EXPECT_STREQ(Music_TrackPath(), "") << c.how;
        // Lifts any hold on the screen before the next case.
        SCR_ResumeUpdates();
    }
    Music_Shutdown();
}

}  // namespace
