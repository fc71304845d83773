// Client tests: bob, roll, damage kicks and tints, stairs smoothing, liquid tints and the palette blend
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "client/view.h"
#include "engine/message.h"
#include "game/models/brushmodel.h"
#include "view_fixture.h"

namespace {

// Each test puts numbers straight into the client state, calls a view function and compares the
// result with values worked out by hand. Settings go through the console with Run, and damage goes
// through the message parser, so those paths are covered as well. Most tests loop over a table on
// one shared client state, so a loop has to set or clear whatever the row before it could leave
// behind. The clock moves only where a test moves it, which keeps the fades and speeds exact.
TEST_F(ViewTest, BobFollowsTheCycleTheSpeedAndItsLimits) {
    struct bob_case {
        const char *cycle;
        float speed_x, speed_y, speed_z;
        double time;
        float bob;
        // Rows that leave this out rise for half the cycle and fall for the other half.
        const char *up = "0.5";
    };
    // v is the horizontal speed times 0.02, so 200 gives 4, and so does 120, 160, whose length is
    // 200. With a cycle of 0.6 and a rise of 0.5, time 0.15 is phase 0.25, halfway up the rise,
    // where the sine is 1: 4 x (0.3 + 0.7) = 4. Time 0.45 is phase 0.75, where the sine is -1: 4 x
    // (0.3 - 0.7) = -1.6. At v 20 that would be -8, which the lower limit holds at -7.
    const bob_case cases[] = {
        {"0.6", 200, 0, 0, 0, 1.2f},       // 0.3 v at the start of the cycle
        {"0.6", 200, 0, 0, 0.15, 4},       // the top of the rise: v, at the upper limit
        {"0.6", 0, 200, 0, 0.45, -1.6f},   // the bottom: 0.3 v - 0.7 v
        {"0.6", 600, 800, 0, 0.45, -7},    // v 20: held at the lower limit
        {"0.6", 120, 160, 0, 0.75, 4},     // a second cycle repeats the first
        {"0.6", 0, 0, 500, 0.15, 0},       // falling is no walking
        {"0.6", 0, 0, 0, 0.15, 0},         // standing still
        {"0", 200, 0, 0, 0.15, 0},         // no cycle, no bob
        {"0.0009", 200, 0, 0, 0.15, 0},
        // v 1 at a phase of 0.15: rising for a quarter of the cycle, for none of it, for all of it
        {"0.6", 50, 0, 0, 0.09, 0.3f + 0.7f * std::sin(static_cast<float>(M_PI) * 0.15f / 0.25f), "0.25"},
        {"0.6", 50, 0, 0, 0.09, 0.3f + 0.7f * std::sin(static_cast<float>(M_PI) * 1.15f), "0"},
        {"0.6", 50, 0, 0, 0.09, 0.3f + 0.7f * std::sin(static_cast<float>(M_PI) * 0.15f), "1"},
        {"0.6", 50, 0, 0, -0.09, 0, "0"},  // a backward clock in a rise of no length: undefined, none
        {"0.6", 50, 0, 0, 0.09, 0, "nan"},
    };
    for (const bob_case &c : cases) {
        // Both settings are written for every row, so a zero cycle or a "nan" rise does not carry
        // over into the next one.
        Run((std::string("cl_bobcycle ") + c.cycle + "\ncl_bobup " + c.up + "\n").c_str());
        cl.velocity[0] = c.speed_x;
        cl.velocity[1] = c.speed_y;
        cl.velocity[2] = c.speed_z;
        cl.anim_time = c.time;
        EXPECT_NEAR(V_BobHeight(), c.bob, 1e-4) << c.cycle << " at " << c.time << " speed " << c.speed_x << " up "
                                                 << c.up;
    }
}

TEST_F(ViewTest, RollFollowsTheSidewaysSpeedAndTheDeadRollOver) {
    struct roll_case {
        float side_speed;
        int health;
        float roll;
    };
    // The living rows fit a roll speed of 200 and an angle of 2: 100 / 200 x 2 = 1, while 300 is
    // held at 2. Death replaces the roll and does not add to it: at -100 the result is 80, not 81.
    const roll_case cases[] = {
        {-100, 100, 1},   // right is -y at yaw 0: half the roll speed, half the angle
        {100, 100, -1},
        {-300, 100, 2},   // beyond the roll speed: the whole angle
        {0, 100, 0},
        {-100, 0, 80},    // dead: exactly 80 at any speed
        {-300, -20, 80},
        {0, 0, 80},
    };
    for (const roll_case &c : cases) {
        cl.velocity[0] = 0;
        cl.velocity[1] = c.side_speed;
        cl.stats[STAT_HEALTH] = c.health;
        V_SetupViewpoint();
        EXPECT_FLOAT_EQ(r_view_setup.angles[2], c.roll) << c.side_speed << " health " << c.health;
    }
}

// svc_damage as the server writes it: armour, blood, the source point.
ServerBlock DamageMessage(int armour, int blood, const float (&source)[3]) {
    // The order of the puts is the message format: the parser reads the two counts as bytes before
    // the three coordinates, so a swap here would exchange armour with blood.
    ServerBlock block;
    MSG_PutByte(&block.buffer, svc_damage);
    MSG_PutByte(&block.buffer, armour);
    MSG_PutByte(&block.buffer, blood);
    for (float c : source)
        MSG_PutCoord(&block.buffer, c);
    return block;
}

TEST_F(ViewTest, DamageTintsRedByThirtyPercentUpToTheCap) {
    const float ahead[3] = {100, 0, 0};
    // Blood 5 gives the least count, 10, and a hit adds three percent per count. Nothing fades the
    // tint between hits, so they add up until the sixth finds it already at 150.
    const int percents[] = {30, 60, 90, 120, 150, 150};
    for (int expected : percents) {
        ASSERT_EQ(Parse(DamageMessage(0, 5, ahead)), "");
        const view_tint &tint = cl.colour_shifts[TINT_DAMAGE];
        EXPECT_EQ(tint.percent, expected);
        EXPECT_EQ(tint.red, 255);
        EXPECT_EQ(tint.green, 0);
        EXPECT_EQ(tint.blue, 0);
    }
    // The face's time is set 0.2 s past the client clock, which stands still in this test.
    EXPECT_FLOAT_EQ(cl.face_anim_time, static_cast<float>(cl.time) + 0.2f);
}

TEST_F(ViewTest, DamageColourAndKicksFollowArmourBloodAndSource) {
    struct damage_case {
        int armour, blood;
        float source[3];
        int red, green, blue, percent;
        float pitch_kick, roll_kick;
    };
    // The count is half of armour plus blood, but at least 10: 6 and 30 give 18, while 10 and 2
    // give 6, raised to 10. The percent is 3 x count and the kick 0.6 x count, split by the
    // direction to the source: for 18 that is 54 and 10.8. The viewer stands at the origin with
    // yaw 0, so +x is ahead and -y is right.
    const damage_case cases[] = {
        {0, 5, {100, 0, 0}, 255, 0, 0, 30, 6, 0},          // count 10 from ahead: pitch only
        {0, 5, {0, -100, 0}, 255, 0, 0, 30, 0, 6},         // from the right: roll only
        {0, 40, {-100, 0, 0}, 255, 0, 0, 60, -12, 0},      // count 20 from behind
        {10, 2, {100, 0, 0}, 200, 100, 100, 30, 6, 0},     // armour took more
        {6, 30, {0, 100, 0}, 220, 50, 50, 54, 0, -10.8f},  // some armour, count 18
    };
    for (const damage_case &c : cases) {
        // The percent adds to what is there, so without this the second row would read 60 instead
        // of 30. The kicks need no reset, because a message replaces them: the second row expects
        // pitch 0 after the first row's 6.
        cl.colour_shifts[TINT_DAMAGE] = {};
        ASSERT_EQ(Parse(DamageMessage(c.armour, c.blood, c.source)), "");
        const view_tint &tint = cl.colour_shifts[TINT_DAMAGE];
        EXPECT_EQ(tint.red, c.red) << c.armour << "/" << c.blood;
        EXPECT_EQ(tint.green, c.green) << c.armour << "/" << c.blood;
        EXPECT_EQ(tint.blue, c.blue) << c.armour << "/" << c.blood;
        EXPECT_EQ(tint.percent, c.percent) << c.armour << "/" << c.blood;
        EXPECT_NEAR(cl.damage_kick_pitch, c.pitch_kick, 1e-3) << c.armour << "/" << c.blood;
        EXPECT_NEAR(cl.damage_kick_roll, c.roll_kick, 1e-3) << c.armour << "/" << c.blood;
        EXPECT_FLOAT_EQ(cl.damage_kick_time, 0.5f);
    }
}

TEST_F(ViewTest, AKickFadesOverItsTimeAndHoldsWhilePaused) {
    const float ahead[3] = {100, 0, 0};
    ASSERT_EQ(Parse(DamageMessage(0, 5, ahead)), "");
    // The kick is scaled by the share of its 0.5 s still left, and the time is taken off after the
    // angle is set: 6 x 0.5 / 0.5 = 6, then 6 x 0.45 / 0.5 = 5.4, then 6 x 0.4 / 0.5 = 4.8.
    const float pitches[] = {6, 5.4f, 4.8f};
    for (float pitch : pitches) {
        V_SetupViewpoint();
        EXPECT_NEAR(r_view_setup.angles[0], pitch, 1e-4);
    }
    cl.paused = 1;
    // Three frames of 0.05 s have left 0.35 s. Two more calls would bring it to 0.25 if the pause
    // did not stop the countdown.
    V_SetupViewpoint();
    V_SetupViewpoint();
    EXPECT_NEAR(cl.damage_kick_time, 0.35f, 1e-5) << "a paused game keeps its kick";
}

TEST_F(ViewTest, StairsLagAtMostTwelveAndCatchUpAtEightyUnitsASecond) {
    Run("v_smoothstairs 1\nr_viewmodel_brint 0\n");
    cl.on_ground = 1;
    cl.view_height = 22;
    Viewer().origin[2] = 0;
    V_SetupViewpoint();  // standing on the lower step
    Viewer().origin[2] = 16;
    // At 80 units a second a frame of 0.05 s makes up 4 units: the step of 16 lags by 12, then 8,
    // 4 and 0. The last entry checks that the eye stays level once it has caught up.
    const float lags[] = {12, 8, 4, 0, 0};
    for (float lag : lags) {
        // Both times move together, so the smoothing sees a step of exactly 0.05 s; with equal
        // times there would be no time to catch up in.
        cl.old_time = cl.anim_time;
        cl.anim_time += 0.05;
        V_SetupViewpoint();
        // The eye is 1/32 above the view height and the view model is not, so the two expected
        // heights differ by that much while sharing the same lag.
        EXPECT_NEAR(16 + 22 + 1.0f / 32 - r_view_setup.origin[2], lag, 1e-3);
        EXPECT_NEAR(16 + 22 - cl.view_model_entity.origin[2], lag, 1e-3);
    }
    Run("v_smoothstairs 0\n");
    Viewer().origin[2] = 32;
    V_SetupViewpoint();
    EXPECT_NEAR(r_view_setup.origin[2], 32 + 22 + 1.0f / 32, 1e-3) << "off, the eye follows at once";
}

TEST_F(ViewTest, TheEmptyTintTakesFourNumbersAndMissingOnesAreZero) {
    struct cshift_case {
        const char *line;
        view_tint tint;
    };
    const cshift_case cases[] = {
        {"v_cshift 255 0 0\n", {255, 0, 0, 0}},
        {"v_cshift 255 0 0 40\n", {255, 0, 0, 40}},
        {"v_cshift 10 20\n", {10, 20, 0, 0}},
        {"v_cshift\n", {0, 0, 0, 0}},
    };
    // The rows run in this order on one tint: the 40 percent of the second must be gone after the
    // third, which shows that missing numbers are written as zero and not left as they were.
    for (const cshift_case &c : cases) {
        Run(c.line);
        EXPECT_EQ(cl.empty_shift.red, c.tint.red) << c.line;
        EXPECT_EQ(cl.empty_shift.green, c.tint.green) << c.line;
        EXPECT_EQ(cl.empty_shift.blue, c.tint.blue) << c.line;
        EXPECT_EQ(cl.empty_shift.percent, c.tint.percent) << c.line;
    }
}

TEST_F(ViewTest, LiquidTintsComeFromTheirSettingsAndTheContentsChooseOne) {
    struct colour_case {
        const char *line;
        // Points at the live tint, so the loop reads what the console line has just changed.
        const view_tint *tint;
        view_tint expected;
    };
    // Text too short to be a colour, such as "1" or "x", selects the fallback. Longer text is read
    // number by number, with missing ones zero and fractions cut off: 4.99 becomes 4.
    const colour_case cases[] = {
        {"r_watercolor 1\n", &v_water_tint, {130, 80, 50, 50}},  // too short: the fallback
        {"r_watercolor \"10 20\"\n", &v_water_tint, {10, 20, 0, 0}},
        {"r_watercolor \"130 80 50 128\"\n", &v_water_tint, {130, 80, 50, 128}},
        {"r_watercolor \"1.9 2.5 3 4.99\"\n", &v_water_tint, {1, 2, 3, 4}},
        {"r_lavacolor x\n", &v_lava_tint, {255, 80, 0, 150}},
        {"r_slimecolor \"1 2 3 4\"\n", &v_slime_tint, {1, 2, 3, 4}},
    };
    for (const colour_case &c : cases) {
        // Cleared before every line, so each setting has to raise the request by itself.
        palette_rebuild_request = 0;
        Run(c.line);
        EXPECT_EQ(c.tint->red, c.expected.red) << c.line;
        EXPECT_EQ(c.tint->green, c.expected.green) << c.line;
        EXPECT_EQ(c.tint->blue, c.expected.blue) << c.line;
        EXPECT_EQ(c.tint->percent, c.expected.percent) << c.line;
        EXPECT_EQ(palette_rebuild_request, 1) << c.line;
    }
    // The four tints get different reds, 130, 255, 0 and 9, so red alone tells which one was
    // chosen.
    Run("r_watercolor \"130 80 50 128\"\nr_lavacolor \"255 80 0 150\"\nr_slimecolor \"0 25 5 150\"\nv_cshift 9 8 7 6\n");
    struct contents_case {
        int contents;
        int red;
    };
    // Solid and sky share the empty tint, and a current counts as water. Slime's red of 0 comes
    // right after water's 130, so a tint left unchanged would show.
    const contents_case contents[] = {
        {CONTENT_EMPTY, 9}, {CONTENT_SOLID, 9}, {CONTENT_SKY, 9}, {CONTENT_WATER, 130},
        {CONTENT_SLIME, 0}, {CONTENT_LAVA, 255}, {CONTENT_CURRENT_0, 130},
    };
    for (const contents_case &c : contents) {
        V_ApplyContentsTint(c.contents);
        EXPECT_EQ(cl.colour_shifts[TINT_CONTENTS].red, c.red) << c.contents;
    }
}

TEST_F(ViewTest, ThePaletteBlendsEachTintInTurnWithAnArithmeticShift) {
    uint8_t base[768] = {};
    // Only entry 7 has a colour; an entry is three bytes, so its red is at 21.
    base[3 * 7] = 100, base[3 * 7 + 1] = 50, base[3 * 7 + 2] = 200;
    struct blend_case {
        const char *settings;
        view_tint contents, damage;
        int red, green, blue;
    };
    // The damage row goes on from the rounded result of the contents tint: 130 + (-130 x 100 >> 8)
    // = 130 - 51 = 79, 40 - 16 = 24 and 160 + (95 x 100 >> 8) = 197. Blending in the other order
    // would give other numbers.
    const blend_case cases[] = {
        // 100 + (155 * 50 >> 8), 50 + (-50 * 50 >> 8) = 50 - 10, 200 + (-200 * 50 >> 8) = 200 - 40
        {"", {255, 0, 0, 50}, {}, 130, 40, 160},
        // the contents tint at a third: p = int(50 x 0.333) = 16
        {"v_polyblend_lite 1\n", {255, 0, 0, 50}, {}, 109, 46, 187},
        // then damage over it: p = 100, from 130 40 160
        {"", {255, 0, 0, 50}, {0, 0, 255, 100}, 79, 24, 197},
        {"gl_polyblend 0\n", {255, 0, 0, 50}, {0, 0, 255, 100}, 100, 50, 200},
    };
    for (const blend_case &c : cases) {
        // Puts both settings back first; otherwise the lite setting of the second row would weaken
        // the third.
        Run("gl_polyblend 1\nv_polyblend_lite 0\n");
        Run(c.settings);
        cl.colour_shifts[TINT_CONTENTS] = c.contents;
        cl.colour_shifts[TINT_DAMAGE] = c.damage;
        // Left unset on purpose of the check: with blending off, V_BlendPalette still has to fill
        // it, with the base colours.
        uint8_t out[768];
        V_BlendPalette(base, out);
        EXPECT_EQ(out[3 * 7], c.red) << c.settings;
        EXPECT_EQ(out[3 * 7 + 1], c.green) << c.settings;
        EXPECT_EQ(out[3 * 7 + 2], c.blue) << c.settings;
    }
    // A share of 256 is the whole way: 255 x 256 >> 8 = 255. In the next check -200 >> 8 is -1,
    // where a division would give 0 and leave 200.
    EXPECT_EQ(V_BlendChannel(0, 255, 256), 255);
    EXPECT_EQ(V_BlendChannel(200, 0, 1), 199) << "the shift rounds down, not toward zero";
}

TEST_F(ViewTest, FlashesFadeWhileTheGameRunsAndTheBonusFlashIsGold) {
    Run("bf\n");
    // A reference into the client state, so the later checks see each fade without fetching the
    // tint again.
    const view_tint &bonus = cl.colour_shifts[TINT_BONUS];
    EXPECT_EQ(bonus.red, 215);
    EXPECT_EQ(bonus.green, 186);
    EXPECT_EQ(bonus.blue, 69);
    EXPECT_EQ(bonus.percent, 50);
    cl.colour_shifts[TINT_DAMAGE] = {255, 0, 0, 150};
    cl.frame_seconds = 0.1;
    // Over 0.1 s damage loses 15 points and the bonus 10, which is 150 and 100 a second: 150
    // becomes 135 and 50 becomes 40.
    V_RefreshPalette();
    EXPECT_EQ(cl.colour_shifts[TINT_DAMAGE].percent, 135);
    EXPECT_EQ(bonus.percent, 40);
    cl.paused = 1;
    V_RefreshPalette();
    EXPECT_EQ(cl.colour_shifts[TINT_DAMAGE].percent, 135) << "paused, the flash stays";
    cl.paused = 0;
    // Ten seconds would take off far more than is left, so this checks that the percent stops at
    // zero and does not go negative.
    cl.frame_seconds = 10;
    V_RefreshPalette();
    EXPECT_EQ(cl.colour_shifts[TINT_DAMAGE].percent, 0);
    EXPECT_EQ(bonus.percent, 0);
}

TEST_F(ViewTest, PowerupsTintInTheirOrderAndLiteWeakensThem) {
    struct powerup_case {
        int items;
        const char *lite;
        view_tint tint;
    };
    // Two rows hold two items at once to show which wins: 0x400000 goes before 0x200000, and
    // 0x80000 before 0x100000. The lite setting brings the 100 percent of 0x80000 down to 30.
    const powerup_case cases[] = {
        {0x400000 | 0x200000, "0", {0, 0, 255, 30}},
        {0x200000, "0", {0, 255, 0, 20}},
        {0x80000 | 0x100000, "0", {100, 100, 100, 100}},
        {0x100000, "1", {255, 255, 0, 10}},
        {0x80000, "1", {100, 100, 100, 30}},
    };
    for (const powerup_case &c : cases) {
        Run((std::string("v_polyblend_lite ") + c.lite + "\n").c_str());
        cl.items = c.items;
        V_ApplyPowerupTint();
        const view_tint &tint = cl.colour_shifts[TINT_POWERUP];
        EXPECT_EQ(tint.red, c.tint.red) << c.items;
        EXPECT_EQ(tint.green, c.tint.green) << c.items;
        EXPECT_EQ(tint.blue, c.tint.blue) << c.items;
        EXPECT_EQ(tint.percent, c.tint.percent) << c.items;
    }
    // The last row left 30 percent behind, so a zero here means the tint was taken away when the
    // items went.
    cl.items = 0;
    V_ApplyPowerupTint();
    EXPECT_EQ(cl.colour_shifts[TINT_POWERUP].percent, 0);
}

}  // namespace

namespace {

TEST_F(ViewTest, CenterviewReturnsThePitchOnTheGroundOnly) {
    struct pitch_case {
        int on_ground;
        float pitch, ideal;
        float after_one, after_two;
    };
    // The speed starts at 500 and gains 25 a frame, so the steps are 500 x 0.05 = 25 and 525 x
    // 0.05 = 26.25. From -40 to an ideal of 10 the gap is 50: the first step leaves -15, and the
    // second is cut to the remaining 25 and lands on 10.
    const pitch_case cases[] = {
        {1, 20, 0, 0, 0},        // 25 a frame at first: cut to the 20 left
        {1, 60, 0, 35, 8.75f},   // 25, then 26.25: the speed grows by 500 x 0.05 a frame
        {1, -40, 10, -15, 10},
        {0, 20, 0, 20, 20},      // in the air nothing returns
    };
    for (const pitch_case &c : cases) {
        cl.on_ground = c.on_ground;
        cl.viewangles[0] = c.pitch;
        cl.ideal_pitch = c.ideal;
        cl.pitch_speed = 0;
        // A return asked for at the time of a hold is refused, as the end of this test shows;
        // moving the clock on keeps every case clear of that.
        cl.time += 1;
        Run("centerview\n");
        V_ReturnPitch();
        EXPECT_FLOAT_EQ(cl.viewangles[0], c.after_one) << c.pitch;
        V_ReturnPitch();
        EXPECT_FLOAT_EQ(cl.viewangles[0], c.after_two) << c.pitch;
    }
    cl.on_ground = 1;
    cl.viewangles[0] = 30;
    // The clock must not move between the hold and the command, since it is their equal times that
    // make the command wait.
    V_HoldPitch();
    Run("centerview\n");
    V_ReturnPitch();
    EXPECT_FLOAT_EQ(cl.viewangles[0], 30) << "held at this very time, the return waits";
}

}  // namespace
