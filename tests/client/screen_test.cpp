// Client tests: fields of view, the view size, the centre print, the suspension's time-out, the prompt and the weapon's size
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/screen.h"
#include "client/screenshot.h"
#include "core/vecmath.h"
#include "core/window.h"
#include "engine/console.h"
#include "game/models/aliasmodel.h"
#include "render/ralias.h"
#include "render/rsettings.h"
#include "render/video.h"
#include "view_fixture.h"

namespace {

TEST(ScreenFov, TheAspectRuleWidensWideViewsAndKeepsFourByThree) {
    struct fov_case {
        float fov, width, height;
        float fov_x, fov_y;
    };
    const fov_case cases[] = {
        {90, 640, 480, 90, 73.7398f},
        {90, 1280, 720, 100.3889f, 68.0387f},
        {90, 10000, 7499, 83.982f, 68.0387f},  // 0.7499 is not 0.75: the 0.675 rule narrows it
        {110, 1280, 720, 119.4723f, 87.8998f},
        {170, 320, 240, 170, 166.6929f},
    };
    for (const fov_case &c : cases) {
        const float fov_x = SCR_AdaptFovToAspect(c.fov, c.width, c.height);
        EXPECT_NEAR(fov_x, c.fov_x, 2e-3) << c.fov << " at " << c.width << "x" << c.height;
        EXPECT_NEAR(SCR_CalcFovY(fov_x, c.width, c.height), c.fov_y, 2e-3) << c.fov << " at " << c.width;
    }
    EXPECT_FLOAT_EQ(SCR_CalcFovY(0.5f, 100, 100), SCR_CalcFovY(1, 100, 100)) << "below 1 counts as 1";
}

// Starts each test from a 640 x 480 frame with known view settings. The tests replace the clock,
// the prompt's key source and the window state, all global, so TearDown puts them back before the
// base class does its own work.
class ScreenTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        screen_width = 640;
        screen_height = 480;
        Run("viewsize 100\nfov 90\nscr_sbaralpha 1\n");
    }
    void TearDown() override {
        scr_real_time = Time_Seconds;
        scr_prompt_key = saved_key;
        vid_window_state = {};
        screen_updates_suspended = 0;
        command_from_server = 0;
        ViewTest::TearDown();
    }
    // Initialised when the fixture is constructed, before a test body can replace the key source.
    int (*saved_key)() = scr_prompt_key;
};

TEST_F(ScreenTest, TheViewSizeIsClampedInItsSettingAndSetsTheBar) {
    struct size_case {
        const char *line;
        const char *stored;
        int bar_lines;
    };
    // Sizes are held between 30 and 120 and written back to the setting's text. The bar takes 48
    // rows below 110, 24 from 110 up to 119, and none at 120. The rows run in order on the same
    // settings, so the fov of 200 from the sixth one is still in force after the loop.
    const size_case cases[] = {
        {"viewsize 130\n", "120", 0}, {"viewsize 20\n", "30", 48},   {"viewsize 110\n", "110", 24},
        {"viewsize 100\n", "100", 48}, {"viewsize 119\n", "119", 24}, {"fov 200\nviewsize 120\n", "120", 0},
        {"viewsize nan\n", "100", 48},  // not a number: the default, not a size that poisons the view's
    };
    for (const size_case &c : cases) {
        Run(c.line);
        SCR_RecalcView();
        EXPECT_STREQ(viewsize.text, c.stored) << c.line;
        EXPECT_EQ(status_bar_lines, c.bar_lines) << c.line;
    }
    // SCR_RecalcView has cut the 200 to the upper limit; below, 5 is raised to the lower limit of
    // 10 and a value that is no number falls back to 90.
    EXPECT_STREQ(fov.text, "170");
    Run("fov 5\n");
    SCR_RecalcView();
    EXPECT_STREQ(fov.text, "10");
    Run("fov nan\n");
    SCR_RecalcView();
    EXPECT_STREQ(fov.text, "90");
    EXPECT_FALSE(std::isnan(r_view_setup.fov_x));
    Run("fov 90\nviewsize 100\nscr_sbaralpha 0.5\n");
    SCR_RecalcView();
    EXPECT_EQ(status_bar_lines, 0) << "a see-through bar leaves the view the whole height";
    EXPECT_EQ(screen_view_rect.height, 480);
}

// The numbers below come from a size of 30 percent: 96 of 320 columns and 60 of 200 rows. The
// other bound, 152, is the 200 rows less the 48 of the status bar.
TEST_F(ScreenTest, ASmallViewOnANarrowFrameTakesNinetySixColumnsForItsFov) {
    screen_width = 320;
    screen_height = 200;
    Run("viewsize 30\n");
    SCR_RecalcView();
    // 96 wide, int(min(152, 60)) high
    EXPECT_NEAR(r_view_setup.fov_x, SCR_AdaptFovToAspect(90, 96, 60), 1e-4);
    EXPECT_NEAR(r_view_setup.fov_y, SCR_CalcFovY(r_view_setup.fov_x, 96, 60), 1e-4);
}

TEST_F(ScreenTest, SizeUpWaitsForTheNextFrameUnlessAServerSentIt) {
    Run("viewsize 120\n");
    SCR_RecalcView();
    Run("sizeup\n");
    // The command adds 10 and leaves the excess in place with a request to recalculate; the limit
    // is applied by SCR_RecalcView.
    EXPECT_STREQ(viewsize.text, "130");
    EXPECT_EQ(view_recalc_request, 1);
    SCR_RecalcView();
    EXPECT_STREQ(viewsize.text, "120");
    command_from_server = 1;
    // Called directly, with the server flag set just around it. No recalculation follows, so the
    // 120 shows that the command itself applied the limit.
    SCR_SizeUp_f(nullptr);
    command_from_server = 0;
    EXPECT_STREQ(viewsize.text, "120") << "a server's size is limited at once";
    Run("sizedown\n");
    EXPECT_STREQ(viewsize.text, "110");
}

// Lays out the text last given to SCR_SetCenterText and returns just the lines filled in, so tests
// can check their number.
std::vector<center_line> Layout() {
    center_line lines[64];
    const int count = SCR_LayoutCenterText(lines, 64);
    return std::vector<center_line>(lines, lines + count);
}

// Characters are 8 wide and rows 8 apart. Up to four lines start at 35 percent of the height left
// after taking off 24 rows: 456 * 0.35 = 159.6, cut to 159. Longer texts start higher, here at
// 135. A line of 50 characters is cut to 40, which is 320 wide and starts at column 160.
TEST_F(ScreenTest, TheCentrePrintIsPlacedByItsLineCountAndCutAtForty) {
    SCR_RecalcView();
    SCR_SetCenterText("a\nb\nc\nd");
    const std::vector<center_line> four = Layout();
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0].y, static_cast<int>((480 - 48 * 0.5f) * 0.35f));
    SCR_SetCenterText("a\nb\nc\nd\ne\nf");
    const std::vector<center_line> six = Layout();
    ASSERT_EQ(six.size(), 6u);
    EXPECT_EQ(four[0].y - six[0].y, 24) << "six lines start 24 rows higher";
    EXPECT_EQ(six[5].y - six[0].y, 40);
    EXPECT_EQ(six[0].x, (640 - 8) / 2);

    const std::string fifty(50, 'x');
    SCR_SetCenterText(("hi\n" + fifty).c_str());
    const std::vector<center_line> cut = Layout();
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].length, 40);
    EXPECT_EQ(cut[1].x, (640 - 320) / 2);
    EXPECT_EQ(cut[0].length, 2);
    EXPECT_EQ(cut[0].x, (640 - 16) / 2);

    Run("scr_originalbrint2d 1\n");
    SCR_SetCenterText("a\nb\nc\nd\ne");
    EXPECT_EQ(Layout()[0].y, 48);
    SCR_SetCenterText("a");
    EXPECT_EQ(Layout()[0].y, static_cast<int>(480 * 0.35f));
    // SetUp does not set this one, so it has to be put back here.
    Run("scr_originalbrint2d 0\n");
}

TEST_F(ScreenTest, TheFinaleRevealsItsTextAtThePrintSpeed) {
    struct reveal_case {
        double after;
        int shown_first, shown_second;
    };
    // The reveal shows one character at once and eight more each second. After 0.5 seconds that is
    // 1 + 4 = 5, after 1.0 it is 9: six for "finale" and three of "end!".
    const reveal_case cases[] = {{0, 1, 0}, {0.5, 5, 0}, {1.0, 6, 3}, {10, 6, 4}};
    cl.intermission = 2;
    for (const reveal_case &c : cases) {
        // Set back before the text is given, because the reveal is counted from the time at which
        // SCR_SetCenterText was called.
        cl.time = 100;
        SCR_SetCenterText("finale\n\nend!");
        cl.time = 100 + c.after;
        const std::vector<center_line> lines = Layout();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].length, c.shown_first) << c.after;
        EXPECT_EQ(lines[1].length, 0) << "an empty line takes no characters";
        EXPECT_EQ(lines[2].length, c.shown_second) << c.after;
        EXPECT_EQ(lines[0].y, 46);
        // This is 136, the same as (320 - 48) / 2: the finale is laid out on 320 columns, and by
        // the full length of the line, so the text does not shift while it is being revealed.
        EXPECT_EQ(lines[0].x, (40 - 6) * 4);
    }
    cl.intermission = 0;
}

TEST_F(ScreenTest, TheCentrePrintEndsAfterItsTime) {
    cl.time = 10;
    SCR_SetCenterText("hello");
    // The print lasts two seconds from the time it was set; an end time of 0 means there is none
    // to draw.
    EXPECT_FLOAT_EQ(cl.center_end_time, 12);
    cl.time = 12.5;
    SCR_CheckDrawCenterText();
    EXPECT_EQ(cl.center_end_time, 0);
}

double fake_clock;
double FakeClock() {
    return fake_clock;
}

TEST_F(ScreenTest, AnUnresumedSuspensionEndsOnceWithLoadFailedAfterSixtySeconds) {
    SDL_Window *const fake_window = reinterpret_cast<SDL_Window *>(&fake_clock);  // never touched while inactive
    vid_window_state.window = fake_window;
    vid_window_state.ready = 1;
    scr_real_time = FakeClock;
    fake_clock = 1000;
    SCR_SuspendUpdates();
    // The limit has to be exceeded, not just reached: at 1060, exactly 60 seconds after the start,
    // updates are still suspended, and at 1060.5 they resume.
    const std::pair<double, int> steps[] = {{1030, 1}, {1060, 1}, {1060.5, 0}, {1200, 0}};
    for (const auto &[now, suspended] : steps) {
        fake_clock = now;
        // Cleared before each refresh, so that the message can be tied to one step and a second
        // one at 1200 would show.
        TestConsole_Clear();
        SCR_RefreshScreen();
        EXPECT_EQ(screen_updates_suspended, suspended) << now;
        const bool said = TestConsole_Text().find("load failed.") != std::string::npos;
        EXPECT_EQ(said, now == 1060.5) << now << ": " << TestConsole_Text();
    }
    vid_window_state = {};
}

// The prompt's keys, one per poll, and a clock that moves a second per look.
std::vector<int> prompt_keys;
// Goes on counting after the list has run out, when the answer is 0 for no key, so it gives the
// number of polls the prompt made.
size_t prompt_poll;
int NextPromptKey() {
    const size_t poll = prompt_poll++;
    return poll < prompt_keys.size() ? prompt_keys[poll] : 0;
}
// Each look at the clock costs a second, so the time-outs pass without real waiting and at the
// same poll in each run.
double SecondPerLook() {
    return fake_clock += 1;
}

TEST_F(ScreenTest, ThePromptAnswersYesOnlyForYAndNoWhenLeftAlone) {
    struct prompt_case {
        std::vector<int> keys;
        int enter_ends;
        double timeout;
        int answer;
        size_t polls;
    };
    const prompt_case cases[] = {
        {{}, 0, 5, 0, 6},                 // untouched: no, once the clock passed five seconds
        {{0, 121}, 0, 5, 1, 2},           // y
        {{110}, 0, 5, 0, 1},              // n
        {{27}, 1, 5, 0, 1},               // Escape
        {{13}, 1, 5, 0, 1},               // Enter ends it when asked to, with no
        {{13, 13, 121}, 0, 5, 1, 3},      // otherwise Enter is ignored
        {{0, 0, 0, 0, 0, 0, 0, 121}, 0, 0, 1, 8},  // no time-out: it waits for a key
        {{0, 0, 0, 0, 0, 121}, 0, 5, 0, 6},  // the key came as the time ran out
    };
    scr_real_time = SecondPerLook;
    scr_prompt_key = NextPromptKey;
    for (const prompt_case &c : cases) {
        prompt_keys = c.keys;
        prompt_poll = 0;
        // The clock and the poll count are shared with the callbacks and would otherwise carry
        // over from the previous row.
        fake_clock = 0;
        EXPECT_EQ(SCR_AskYesNo("Really?", c.enter_ends, c.timeout), c.answer) << c.keys.size() << " keys";
        EXPECT_EQ(prompt_poll, c.polls) << c.keys.size() << " keys";
    }
}

// The weapon's settings reach the model's transform: r_viewmodel_size 5 draws it as 2 does and
// 0 as 1 does; r_viewmodel_fov 0 leaves the size alone.
TEST_F(ScreenTest, TheWeaponSizeSettingReachesItsTransform) {
    // A scale of 1 and an offset of -8 on each axis give the transform something to enlarge; with
    // zeros, different sizes would give equal results.
    alias_header header{};
    for (int axis = 0; axis < 3; axis++) {
        header.scale[axis] = 1;
        header.scale_origin[axis] = -8;
    }
    const float level[3] = {0, 0, 0};
    // Gives the renderer the view axes for level angles, which are set by hand because no frame is
    // drawn here.
    Vec3_DirectionsFromAngles(level, r_axis_forward, r_axis_right, r_axis_up);
    auto transform = [&](const char *lines) {
        Run(lines);
        SCR_FillSceneEntities();
        r_alias.entity = r_scene.weapon;
        r_alias.header = &header;
        R_AliasBuildTransform();
        // Copies the twelve numbers out, because the next call overwrites the same transform.
        return std::vector<float>(&r_alias.transform[0][0], &r_alias.transform[0][0] + 12);
    };
    EXPECT_EQ(transform("r_viewmodel_size 5\n"), transform("r_viewmodel_size 2\n"));
    // The lower limit is 0.5, with 0 as the exception that means the normal size.
    EXPECT_EQ(transform("r_viewmodel_size 0.1\n"), transform("r_viewmodel_size 0.5\n"));
    EXPECT_EQ(transform("r_viewmodel_size 0\n"), transform("r_viewmodel_size 1\n"));
    // Guards the comparisons above, which would also hold if the setting had no effect at all.
    EXPECT_NE(transform("r_viewmodel_size 1\n"), transform("r_viewmodel_size 2\n"));
    EXPECT_EQ(transform("r_viewmodel_fov 0; r_viewmodel_size 2\n"), transform("r_viewmodel_size 1\n"));
    Run("r_viewmodel_fov 90; r_viewmodel_size 0\n");
    // The renderer's state points at the local header, so it is cleared before the header goes
    // away.
    r_alias = {};
}

// The renderer's move state of an entity lives in the client's record from one frame to the next:
// a stepping entity seen at two places slides from the first to the second.
TEST_F(ScreenTest, TheMoveStateGoesToTheRendererAndBack) {
    const float saved = r_lerpmove.value;
    r_lerpmove.value = 1;
    cl_entity stepper{};
    // The reset flag makes the first draw take the entity's place as it is, without sliding there
    // from an older one.
    stepper.lerp_flags = ENT_LERP_MOVE | ENT_LERP_RESET_MOVE;
    cl.visible_entities[0] = &stepper;
    cl.visible_entity_count = 1;
    // One frame in the order of the program: the client's record is copied to the scene, the
    // renderer moves the copy, and the state goes back to the client. The drawn place is read from
    // the copy, since the client's record holds the latest one.
    auto draw = [&](double time, float x) {
        stepper.origin[0] = x;  // where the client's relink put it: the latest place
        SCR_FillSceneEntities();
        r_scene.time = time;
        R_InterpolateMovement(&r_scene.entities[0]);
        const float drawn = r_scene.entities[0].origin[0];
        SCR_KeepSceneState();
        return drawn;
    };
    EXPECT_EQ(draw(1.0, 10), 10);
    EXPECT_EQ(draw(2.0, 20), 10) << "the step starts where the last one ended";
    // A step takes a tenth of a second: 0.05 after its start the entity is halfway from 10 to 20,
    // and at 2.2 it has arrived.
    EXPECT_NEAR(draw(2.05, 20), 15, 1e-4);
    EXPECT_EQ(draw(2.2, 20), 20);
    EXPECT_EQ(stepper.origin[0], 20) << "the client's own record keeps the latest place";
    // The renderer clears the flag on its copy, so finding it cleared here shows that the state
    // came back.
    EXPECT_EQ(stepper.lerp_flags & ENT_LERP_RESET_MOVE, 0);
    // The list points at a local variable and has to be emptied before the test returns.
    cl.visible_entity_count = 0;
    cl.visible_entities[0] = nullptr;
    r_lerpmove.value = saved;
}

}  // namespace
