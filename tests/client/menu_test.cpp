// Client tests: the menu screens, their keys, the options rows, the save slots and the drawn menu
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/keys.h"
#include "client/menu.h"
#include "client/menubrowse.h"
#include "client/menumain.h"
#include "client/menumulti.h"
#include "client/menuoptions.h"
#include "client/screen.h"
#include "client/screenshot.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filelists.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/lineedit.h"
#include "core/strings.h"
#include "engine/message.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "game/server/svclient.h"
#include "game/vm/vmcommands.h"
#include "net/net.h"
#include "net/serverlist.h"
#include "net/udp.h"
#include "render/video.h"
#include "sound/sound.h"
#include "tests/engine/memory_fixture.h"
#include "tests/client/menu_fixture.h"
#include "tests/net/udp_peer.h"
#include "tests/render/render_fixture.h"
#include "tests/support/opener.h"

namespace {

// The literal's bytes, embedded NULs included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    // N counts the literal's closing NUL, so N - 1 drops that one alone, and passing the length
    // keeps any NUL written inside. "start.bsp\0" has N = 11 and yields ten bytes, the last of
    // them the written NUL.
    return std::string(text, N - 1);
}

// Runs the command through the command buffer, as a typed line would go. Three toggles in a row
// walk options to main, main to the game, and the game back to main, so each step starts from the
// state the one before it left.
TEST_F(MenuTest, TogglemenuFromASubScreenGoesToTheMainMenuThenCloses) {
    cls.client_state = CLIENT_CONNECTED;  // in a level, so the console does not stand in for the game
    cls.signon = CLIENT_SIGNON_DONE;
    M_MenuOptions_f();
    EXPECT_EQ(key_dest, KEY_MENU);
    EXPECT_EQ(menu_state, MS_OPTIONS);
    Cbuf_AddText("togglemenu\n");
    Cbuf_Run();
    EXPECT_EQ(menu_state, MS_MAIN);
    EXPECT_EQ(key_dest, KEY_MENU);
    Cbuf_AddText("togglemenu\n");
    Cbuf_Run();
    EXPECT_EQ(key_dest, KEY_GAME);
    EXPECT_EQ(menu_state, MS_NONE) << "leaving the menu switches it off";
    Cbuf_AddText("togglemenu\n");
    Cbuf_Run();
    EXPECT_EQ(menu_state, MS_MAIN) << "from the game it opens the main menu";
}

// The first character of an input line is its "]" prompt, so a reset line reads "]" and not an
// empty string. The half typed text is planted first so that the reset has something to remove.
TEST_F(MenuTest, AMenuOpenedFromTheConsoleTakesTheKeysAndResetsTheLine) {
    Key_SetTarget(KEY_CONSOLE);
    String_Copy(console_input.input_lines[console_input.input_edit_line], "]half typed", INPUT_LINE_CHARS);
    Cbuf_AddText("menu_load\n");
    Cbuf_Run();
    EXPECT_EQ(key_dest, KEY_MENU);
    EXPECT_EQ(menu_state, MS_LOAD);
    EXPECT_STREQ(console_input.input_lines[console_input.input_edit_line], "]");
}

// Each case writes a start value, calls M_AdjustOptionRow the given number of times and reads the
// result back from the cvar. The table fixes the step sizes: viewsize moves by 10 for an amount of
// 1, and volume by 0.05, since half a step takes 0.5 to 0.525.
TEST_F(MenuTest, OptionRowsStepClampAndToggle) {
    M_MenuOptions_f();
    struct row_case {
        const char *what;
        // Index into menu_options, so inserting or moving an options row means renumbering these
        // cases.
        int row;
        const char *start;
        // The size of one press in steps, with the sign giving the direction along the slider. The
        // toggle cases pass 1 and expect a single flip per press.
        float amount;
        int presses;
        // The cvar to check afterwards. It is looked up by name because it need not be the row's
        // own: row 9 drives both cl_forwardspeed and cl_backspeed.
        const char *setting;
        float expected;
    };
    // Gamma runs backwards, its right end being the smaller value. One step is 0.0375, so 1
    // becomes 0.9625, and four steps down from 0.55 would reach 0.4 but stop at 0.5. Viewsize
    // stops at 120 and 30 in the same way.
    const row_case cases[] = {
        {"screen size: two half steps are one step", 3, "100", 0.5f, 2, "viewsize", 110},
        {"screen size: a whole step", 3, "100", 1, 1, "viewsize", 110},
        {"screen size clamps at the right end", 3, "115", 1, 3, "viewsize", 120},
        {"screen size clamps at the left end", 3, "35", -1, 2, "viewsize", 30},
        {"gamma decreases on a positive amount", 5, "1", 1, 1, "gamma", 0.9625f},
        {"gamma clamps at its right end, the smaller value", 5, "0.55", 1, 4, "gamma", 0.5f},
        {"sound volume", 8, "0.5", 0.5f, 1, "volume", 0.525f},
        {"always run on sets the forward speed", 9, "200", 1, 1, "cl_forwardspeed", 400},
        {"always run on sets the back speed", 9, "200", 1, 1, "cl_backspeed", 400},
        {"always run off", 9, "400", 1, 1, "cl_forwardspeed", 200},
        {"mouse look, the plain toggle", 10, "0", 1, 1, "in_freelook", 1},
        {"mouse look back off", 10, "1", 1, 1, "in_freelook", 0},
        {"invert mouse negates the pitch", 11, "0.022", 1, 1, "m_pitch", -0.022f},
        {"invert mouse back", 11, "-0.022", 1, 1, "m_pitch", 0.022f},
    };
    for (const row_case &c : cases) {
        const menu_option_row &row = menu_options[c.row];
        ASSERT_NE(row.setting, nullptr) << c.what;
        Cvar_SetDirect(row.setting, c.start);
        // The always run row changes two cvars but points at one. Without this line the back speed
        // would start from whatever an earlier case left there, and its case would depend on the
        // order of the table.
        if (row.setting == Cvar_Lookup("cl_forwardspeed"))
            Cvar_Set("cl_backspeed", c.start);
        for (int i = 0; i < c.presses; i++)
            M_AdjustOptionRow(row, c.amount);
        // Steps such as 0.0375 have no exact float form and add up over the presses, so the
        // comparison allows a small tolerance.
        EXPECT_NEAR(Cvar_Lookup(c.setting)->value, c.expected, 1e-4) << c.what;
    }
}

// M_EvalOptionRow turns a setting into what the row displays. Toggle kind 0 is on for a nonzero
// value, kind 1 for a value above its limit (400 is on, 200 itself is off), and kind 2 for a
// negative one. A slider gives its position from 0 to 1: (0.875 - 1.25) / (0.5 - 1.25) = 0.5. An
// action row gives 0.
TEST_F(MenuTest, OptionRowsEvaluateByKind) {
    cvar *always_run = Cvar_Lookup("cl_forwardspeed");
    cvar *pitch = Cvar_Lookup("m_pitch");
    cvar *gamma = Cvar_Lookup("gamma");
    struct eval_case {
        menu_option_row row;
        cvar *setting;
        const char *value;
        float expected;
    };
    const eval_case cases[] = {
        {{0, "", "", MENU_ROW_TOGGLE, nullptr, 0, 0, 0, nullptr, 0}, pitch, "0.5", 1},
        {{0, "", "", MENU_ROW_TOGGLE, nullptr, 0, 0, 0, nullptr, 0}, pitch, "0", 0},
        {{0, "", "", MENU_ROW_TOGGLE, nullptr, 1, 200, 0, nullptr, 0}, always_run, "400", 1},
        {{0, "", "", MENU_ROW_TOGGLE, nullptr, 1, 200, 0, nullptr, 0}, always_run, "200", 0},
        {{0, "", "", MENU_ROW_TOGGLE, nullptr, 2, 0, 0, nullptr, 0}, pitch, "-0.022", 1},
        {{0, "", "", MENU_ROW_TOGGLE, nullptr, 2, 0, 0, nullptr, 0}, pitch, "0.022", 0},
        {{0, "", "", MENU_ROW_SLIDER, nullptr, 21, 1.25f, 0.5f, nullptr, 0}, gamma, "0.875", 0.5f},
        {{0, "", "", MENU_ROW_ACTION, nullptr, 0, 0, 0, nullptr, 0}, gamma, "1", 0},
    };
    for (const eval_case &c : cases) {
        // The table leaves each row's setting null and is const, so a copy receives the cvar
        // before it is evaluated.
        menu_option_row row = c.row;
        row.setting = c.setting;
        Cvar_SetDirect(c.setting, c.value);
        EXPECT_FLOAT_EQ(M_EvalOptionRow(row), c.expected) << c.setting->name << " " << c.value << " kind " << row.a;
    }
    // Kinds 0 to 2 are the toggles covered above. A toggle of kind 3 must end in the fatal error,
    // not in a quiet 0.
    menu_option_row bad = {0, "", "", MENU_ROW_TOGGLE, gamma, 3, 0, 0, nullptr, 0};
    EXPECT_EQ(FATAL_TEXT(M_EvalOptionRow(bad)), "Unknown eval type");
}

// No picture is written to the game folder here, so drawing the main menu fails to find its title.
// That must cost one console line and nothing else: the menu keeps its state and the keys.
TEST_F(MenuTest, AMissingPicturePrintsItsNameAndTheMenuStaysOpen) {
    M_MenuMain_f();
    TestConsole_Clear();
    M_DrawCurrent();
    // The second draw asks for the same missing picture again, which is what the printed once
    // check below depends on.
    M_DrawCurrent();
    const std::string text = TestConsole_Text();
    EXPECT_NE(text.find("gfx/ttl_main.lmp"), std::string::npos) << text;
    // Equal first and last positions mean a single occurrence. The check before it is needed as
    // well, because two failed searches would also compare equal.
    EXPECT_EQ(text.find("gfx/ttl_main.lmp"), text.rfind("gfx/ttl_main.lmp")) << "printed once: " << text;
    EXPECT_EQ(menu_state, MS_MAIN);
    EXPECT_EQ(key_dest, KEY_MENU);
    EXPECT_EQ(menu_enter_sound, 0) << "the first draw played the enter sound";
}

// Fills each picture with a known pattern, draws one frame and samples single pixels. A pixel
// matches only when the right picture lies at the right place, so the offsets below pin down the
// layout.
TEST_F(MenuTest, TheMainMenuIsDrawnOverTheDimmedFrame) {
    WritePattern("gfx/bplaque.lmp", 32, 144);
    WritePattern("gfx/ttl_main.lmp", 64, 24);
    WritePattern("gfx/mainmenu.lmp", 240, 100);
    // All six cursor pictures get the same pattern, so the check holds whichever of them the draw
    // picks.
    for (const char *dot : {"gfx/menudot1.lmp", "gfx/menudot2.lmp", "gfx/menudot3.lmp", "gfx/menudot4.lmp",
                            "gfx/menudot5.lmp", "gfx/menudot6.lmp"})
        WritePattern(dot, 16, 24);
    M_MenuMain_f();
    // Rows are 20 pixels apart starting at y 32, so row 2 puts the cursor at y 72, written below
    // as 32 + 40.
    menu_main_cursor = 2;
    M_DrawCurrent();
    // Steps down the frame by row_bytes and not by the width, since a row of the frame may be
    // longer than its visible part.
    auto at = [](int x, int y) { return static_cast<int>(vid_frame.buffer[y * vid_frame.row_bytes + x]); };
    // The value expected at x, y inside a picture, from 0 to 254. For the plaque at 5, 100 it is
    // (35 + 1300) % 255 = 60.
    auto pattern = [](int x, int y) { return (7 * x + 13 * y) % 255; };
    EXPECT_EQ(at(16 + 5, 4 + 100), pattern(5, 100)) << "the plaque";
    // A picture 64 wide centred on a screen 320 wide starts at (320 - 64) / 2 = 128.
    EXPECT_EQ(at(128 + 10, 4 + 3), pattern(10, 3)) << "the title, centred";
    EXPECT_EQ(at(72 + 200, 32 + 90), pattern(200, 90)) << "the items";
    EXPECT_EQ(at(54 + 7, 32 + 40 + 11), pattern(7, 11)) << "the cursor at row 2";
    // The bottom right corner lies outside every picture, so a change there can only come from the
    // treatment of the frame behind the menu.
    EXPECT_NE(at(319, 199), kBlank) << "the frame beneath is dimmed";
    EXPECT_NE(at(60, 32 + 11), pattern(6, 11)) << "no cursor at row 0";
}

// The main menu has rows 0 to 4 and the cursor wraps between them. Opening is tried for rows 0, 2,
// 3 and 4.
TEST_F(MenuTest, MainMenuKeysMoveWrapAndOpen) {
    M_MenuMain_f();
    Keys({K_UPARROW});
    EXPECT_EQ(menu_main_cursor, 4) << "up from the first row wraps";
    Keys({K_DOWNARROW});
    EXPECT_EQ(menu_main_cursor, 0);
    struct open_case {
        int row;
        int state;
    };
    for (const open_case &c : {open_case{0, MS_SINGLEPLAYER}, {2, MS_OPTIONS}, {3, MS_HELP}, {4, MS_QUIT}}) {
        // Enter has just moved to another screen, so every pass reopens the main menu and places
        // the cursor only after that.
        M_MenuMain_f();
        menu_main_cursor = c.row;
        Keys({K_ENTER});
        EXPECT_EQ(menu_state, c.state) << "row " << c.row;
    }
    M_MenuMain_f();
    Keys({K_ESCAPE});
    EXPECT_EQ(key_dest, KEY_GAME);
}

// A save's second line is its comment, with underscores standing for spaces. The first one is 45
// characters long and is cut to the 39 that the slot text shows, which drops the run of
// underscores and the x. A slot without a file gets the placeholder and is not loadable.
TEST_F(MenuTest, SaveSlotsShowTheirCommentOrUnused) {
    WriteSave(0, "5\nA_comment_of_forty_five_characters_with_____x\nrest\n");
    WriteSave(2, "5\nshort\n");
    // This file has no second line. The scan has to get past it and still fill the slots up to 19.
    WriteSave(3, "garbage");
    M_ScanSaveSlots();
    EXPECT_STREQ(menu_slot_text[0], "A comment of forty five characters with");
    EXPECT_EQ(std::strlen(menu_slot_text[0]), 39u);
    EXPECT_TRUE(menu_slot_loadable[0]);
    EXPECT_STREQ(menu_slot_text[1], "--- UNUSED SLOT ---");
    EXPECT_FALSE(menu_slot_loadable[1]);
    EXPECT_STREQ(menu_slot_text[2], "short");
    EXPECT_STREQ(menu_slot_text[19], "--- UNUSED SLOT ---");
}

// Enter on an unused slot must neither queue a command nor close the menu. The queue is read here
// and not run, so the checks see the exact text that was sent.
TEST_F(MenuTest, LoadRunsLoadOfTheChosenSlotAndIgnoresAnUnusedOne) {
    WriteSave(3, "5\nthird\n");
    M_MenuLoad_f();
    menu_slot_cursor = 2;
    Keys({K_ENTER});
    EXPECT_EQ(Queued(), "");
    EXPECT_EQ(key_dest, KEY_MENU);
    // Right moves the cursor from slot 2 to slot 3, the one with a save, and Enter then queues the
    // load and hands the keys back to the game.
    Keys({K_RIGHTARROW, K_ENTER});
    EXPECT_EQ(Queued(), "load s3\n");
    EXPECT_EQ(key_dest, KEY_GAME);
    M_MenuLoad_f();
    menu_slot_cursor = 0;
    Keys({K_LEFTARROW});
    // Left from slot 0 lands on 19, so the slots are numbered 0 to 19.
    EXPECT_EQ(menu_slot_cursor, 19) << "wraps";
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, MS_SINGLEPLAYER);
}

// Saving needs a local server with exactly one slot. The conditions are met one at a time, and the
// screen may open only after the last: no server, then a server with 16 slots, then one slot.
TEST_F(MenuTest, SaveOpensOnlyInASinglePlayerGame) {
    M_MenuSave_f();
    EXPECT_EQ(key_dest, KEY_GAME) << "no local server";
    sv.active = 1;
    svs.slot_count = 16;
    M_MenuSave_f();
    EXPECT_EQ(key_dest, KEY_GAME) << "more than one slot";
    svs.slot_count = 1;
    M_MenuSave_f();
    EXPECT_EQ(menu_state, MS_SAVE);
    menu_slot_cursor = 7;
    Keys({K_ENTER});
    EXPECT_EQ(Queued(), "save s7\n");
}

// With no server running, Enter goes straight on without a question. The order of the queued lines
// matters: the player count, the modes and the program setting have to be in place before the map
// starts.
TEST_F(MenuTest, NewGameQueuesTheStartCommands) {
    M_MenuSingleplayer_f();
    Keys({K_ENTER});
    EXPECT_EQ(Queued(), "maxplayers 1\ndeathmatch 0\ncoop 0\nresetcvar sv_progs\nmap start\n");
    EXPECT_EQ(key_dest, KEY_GAME);
    EXPECT_EQ(con_drop_height, 0);
    // The queued commands are not run here, so the flag is cleared by hand to keep it from
    // reaching a later test.
    screen_updates_suspended = 0;
}

// A running server makes the new game ask first. Answering n must undo or avoid every effect that
// the accepted case has: no commands, the server still up, the menu still open and the console
// height unchanged.
TEST_F(MenuTest, NewGameAnsweredNoLeavesTheGameAndTheMenu) {
    sv.active = 1;
    const auto previous_key = scr_prompt_key;
    // Stands in for the wait on the keyboard, so the prompt gets its answer at once.
    scr_prompt_key = [] { return 110; };  // n
    // An accepted new game sets the height to 0, so a value other than 0 shows that a refusal
    // leaves it alone.
    con_drop_height = 0.5f;
    M_MenuSingleplayer_f();
    Keys({K_ENTER});
    scr_prompt_key = previous_key;
    EXPECT_EQ(Queued(), "");
    EXPECT_EQ(sv.active, 1);
    EXPECT_EQ(key_dest, KEY_MENU);
    EXPECT_EQ(menu_state, MS_SINGLEPLAYER);
    EXPECT_EQ(con_drop_height, 0.5f);
    EXPECT_EQ(screen_updates_suspended, 0);
}

// An action shows at most three keys. Starting a capture while all three are taken removes them at
// once, before the new key is known, and the new key then arrives as a queued bind line.
TEST_F(MenuTest, AFourthKeyForAnActionUnbindsTheThree) {
    for (const char *name : {"a", "b", "c"})
        Key_StoreBinding(Key_NumberForName(name), "+attack");
    M_MenuKeys_f();
    int keys[3];
    // The return value is the number of keys found, and the array receives the keys themselves.
    EXPECT_EQ(M_FindKeysForCommand("+attack", keys), 3);
    Keys({K_ENTER});
    EXPECT_EQ(menu_key_capture, 1);
    EXPECT_EQ(M_FindKeysForCommand("+attack", keys), 0);
    Keys({'k'});
    EXPECT_EQ(menu_key_capture, 0);
    EXPECT_EQ(Queued(), "bind \"k\" \"+attack\"\n");
    // Down moves to the jump row, Enter starts a capture and Escape ends it. The queue was not
    // cleared, so an unchanged text means that nothing was added for +jump.
    Keys({K_DOWNARROW, K_ENTER, K_ESCAPE});
    EXPECT_EQ(Queued(), "bind \"k\" \"+attack\"\n") << "Escape ends the wait without a binding";
    Key_StoreBinding(Key_NumberForName("j"), "+jump");
    // The cursor is still on the jump row, where Backspace removes the bindings directly and needs
    // no capture.
    Keys({K_BACKSPACE});
    EXPECT_EQ(M_FindKeysForCommand("+jump", keys), 0);
}

// On a slider an arrow moves half a step and Enter a whole one: two presses of Right take viewsize
// from 100 to 110, and one Enter takes it on to 120.
TEST_F(MenuTest, OptionKeysAndEscapeWritesTheConfiguration) {
    M_MenuOptions_f();
    Cvar_SetDirect(menu_options[3].setting, "100");
    menu_options_cursor = 3;
    Keys({K_RIGHTARROW, K_RIGHTARROW});
    EXPECT_EQ(menu_options[3].setting->value, 110);
    Keys({K_ENTER});
    EXPECT_EQ(menu_options[3].setting->value, 120);
    // From row 3 the presses pass 2, 1 and 0 and then wrap to 13, the last row, which opens the
    // video screen.
    Keys({K_UPARROW, K_UPARROW, K_UPARROW, K_UPARROW});
    EXPECT_EQ(menu_options_cursor, 13) << "wraps";
    Keys({K_ENTER});
    EXPECT_EQ(menu_state, MS_VIDEO);
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, MS_OPTIONS);
    const std::filesystem::path config = GameFolder() / "config.cfg";
    // Any earlier file is removed first, so finding one afterwards proves that leaving the options
    // screen wrote it.
    std::filesystem::remove(config);
    host_initialized = 1;
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, MS_MAIN);
    EXPECT_TRUE(std::filesystem::exists(config));
}

// Pages run from 0 to 5. Left goes back and Up goes forward, so the two presses cross the wrap in
// both directions.
TEST_F(MenuTest, HelpPagesWrap) {
    M_OpenHelp();
    Keys({K_LEFTARROW});
    EXPECT_EQ(menu_help_page, 5);
    Keys({K_UPARROW});
    EXPECT_EQ(menu_help_page, 0);
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, MS_MAIN);
}

// The quit screen remembers where it was opened from, and both n and Escape go back there: to the
// game in the first half, to the main menu in the second.
TEST_F(MenuTest, QuitNReturnsWhereItCameFrom) {
    Cbuf_AddText("menu_quit\n");
    Cbuf_Run();
    EXPECT_EQ(menu_state, MS_QUIT);
    Keys({'n'});
    EXPECT_EQ(key_dest, KEY_GAME) << "opened from the game";
    M_MenuMain_f();
    menu_main_cursor = 4;
    Keys({K_ENTER});
    EXPECT_EQ(menu_state, MS_QUIT);
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, MS_MAIN) << "opened from the main menu";
    EXPECT_EQ(key_dest, KEY_MENU);
}

// EXPECT_EXIT runs its statement in a child process, so the y really ends a program there while
// the test run carries on.
TEST_F(MenuTest, QuitYExitsWithStatusZero) {
    M_MenuQuit_f();
    EXPECT_EXIT(Keys({'y'}), testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// M_ReduceRatio divides both numbers by their greatest common divisor. 1920 by 1080 share 120 and
// give 16:9, while 1366 by 768 share only 2 and give 683:384. A size of 0 by 0 must come back as
// 0:0 without a division by zero.
TEST(MenuVideo, AspectRatiosReduce) {
    struct ratio_case {
        int width, height, x, y;
    };
    const ratio_case cases[] = {
        {640, 480, 4, 3}, {1920, 1080, 16, 9}, {1280, 1024, 5, 4}, {1366, 768, 683, 384},
        {1920, 1200, 8, 5}, {2560, 1080, 64, 27}, {7, 5, 7, 5}, {0, 0, 0, 0},
    };
    for (const ratio_case &c : cases) {
        int ratio[2];
        M_ReduceRatio(c.width, c.height, ratio);
        EXPECT_EQ(ratio[0], c.x) << c.width << "x" << c.height;
        EXPECT_EQ(ratio[1], c.y) << c.width << "x" << c.height;
    }
}

TEST(MenuVideo, IntegerScaleSteps) {
    struct stretch_case {
        float value;
        float left, right;
    };
    // The values in use are 0, 1 and 2, stepped in a ring. A fraction moves to the whole number on
    // that side, so 0.5 gives 0 or 1. Values outside the ring, such as -3 and 7, give 2 to the
    // left and 0 to the right.
    const stretch_case cases[] = {
        {0, 2, 1}, {-1, 2, 0}, {-3, 2, 0}, {0.5f, 0, 1}, {1, 0, 2}, {2, 1, 0}, {3, 2, 0}, {7, 2, 0},
    };
    for (const stretch_case &c : cases) {
        EXPECT_EQ(M_StepStretch(c.value, -1), c.left) << c.value;
        EXPECT_EQ(M_StepStretch(c.value, 1), c.right) << c.value;
    }
}

}  // namespace

// The size row edits vid_width and vid_height without changing the mode. Of the five entries, the
// windowed one is skipped and 800 by 600 counts once although it appears in two depths, which
// leaves 800, 1024 and 1920.
TEST_F(MenuTest, VideoSizesStepOverTheDistinctModesAndEscapeDiscardsThem) {
    vid_modes.count = 5;
    vid_modes.entries[0] = {0, 640, 480, 32};
    vid_modes.entries[1] = {1, 800, 600, 32};
    vid_modes.entries[2] = {1, 800, 600, 16};
    vid_modes.entries[3] = {1, 1024, 768, 32};
    vid_modes.entries[4] = {1, 1920, 1080, 32};
    // The running mode is a size that the list does not offer. It is also what Escape has to
    // restore at the end.
    vid_current_mode = {0, 640, 480, 32};
    M_MenuOptions_f();
    M_MenuVideo_f();
    EXPECT_EQ(M_VideoSizeCount(), 3) << "the windowed entry and the repeated size are left out";
    Keys({K_RIGHTARROW});
    EXPECT_EQ(vid_width.value, 800) << "a size not in the list steps to the first";
    Keys({K_RIGHTARROW, K_RIGHTARROW});
    EXPECT_EQ(vid_width.value, 1920);
    EXPECT_EQ(vid_height.value, 1080);
    // Enter steps the size to the right, as the Right key does, so from the last entry it wraps to
    // 800.
    Keys({K_ENTER});
    EXPECT_EQ(vid_width.value, 800) << "wraps to the first";
    Keys({K_LEFTARROW});
    EXPECT_EQ(vid_width.value, 1920) << "wraps to the last";
    Keys({K_ESCAPE});
    EXPECT_EQ(vid_width.value, 640) << "the unapplied size is discarded";
    EXPECT_EQ(vid_height.value, 480);
    EXPECT_EQ(menu_state, MS_OPTIONS);
    // The mode list is global, so the made-up entries are removed before other tests read it.
    vid_modes = {};
}

// The port field takes digits only and at most five of them, so 123456 stops at 12345. A number
// above 65535 falls back to 26000, and leading zeros vanish, which turns 00042 into 42.
TEST_F(MenuTest, PortTextKeepsDigitsAndFallsBackOnTooLarge) {
    struct port_case {
        const char *typed;
        const char *text;
        int value;
    };
    const port_case cases[] = {
        {"99999", "26000", 26000}, {"2a7b1", "271", 271}, {"65535", "65535", 65535},
        {"123456", "12345", 12345}, {"00042", "42", 42},
    };
    for (const port_case &c : cases) {
        menu_net_join = 1;
        M_MenuNetSetup();
        menu_net_cursor = 0;
        // The field opens with a port already in it. Backspace is pressed until the text is empty
        // or "0", since a field whose digits are gone may show either.
        while (menu_port_text[0] && std::strcmp(menu_port_text, "0") != 0)
            Keys({K_BACKSPACE});
        // One more press on the emptied field, which must change nothing that the typing below
        // relies on.
        Keys({K_BACKSPACE});
        for (const char *k = c.typed; *k; k++)
            Keys({*k});
        EXPECT_STREQ(menu_port_text, c.text) << c.typed;
        EXPECT_EQ(menu_port_value, c.value) << c.typed;
    }
}

// Opens the game options as a host, then checks every limit twice: by ordinary presses, which
// wrap, and from values that only the console could have set.
TEST_F(MenuTest, GameOptionLimitsWrapAndClamp) {
    svs.slot_capacity = 16;
    svs.max_players = 1;
    menu_net_join = 0;
    M_MenuNetSetup();
    Keys({K_ENTER});
    ASSERT_EQ(menu_state, MS_GAMEOPTIONS);
    // The player count is read after a draw, at which point the single player has been replaced by
    // the capacity of 16.
    M_DrawCurrent();
    EXPECT_EQ(menu_max_players, 16) << "one player takes the capacity";
    struct limit_case {
        int row;
        int key, presses;
        cvar *setting;
        float expected;
    };
    Cvar_SetDirect(&teamplay, "0");
    Cvar_SetDirect(&fraglimit, "0");
    Cvar_SetDirect(&timelimit, "0");
    Cvar_SetDirect(&skill, "1");
    // The cases run in order and share their cvars. Frag limit goes Left from 0 to 100, and the
    // next case starts there: Right wraps to 0 and then steps to 10. Time limit moves by 5 up to
    // 60, so twelve presses reach the top and the thirteenth returns to 0. Skill starts at 1 and
    // passes 2 and 3 before 0.
    const limit_case cases[] = {
        {4, K_RIGHTARROW, 3, &teamplay, 0}, {4, K_LEFTARROW, 1, &teamplay, 2},
        {5, K_RIGHTARROW, 3, &skill, 0}, {6, K_LEFTARROW, 1, &fraglimit, 100},
        {6, K_RIGHTARROW, 2, &fraglimit, 10}, {7, K_RIGHTARROW, 13, &timelimit, 0},
        {3, K_ENTER, 1, &coop, 1},
    };
    for (const limit_case &c : cases) {
        menu_game_cursor = c.row;
        for (int i = 0; i < c.presses; i++)
            Keys({c.key});
        EXPECT_EQ(c.setting->value, c.expected) << c.setting->name;
    }
    // A setting the console put out of every range wraps like any other past its end.
    const struct {
        int row, key;
        cvar *setting;
        // The wrap is judged on the value after the step. 1e30 less 5 is still past 60, so even
        // Left gives 0, and -1e30 plus 5 is still below 0, so Right gives 60. A setting that is
        // not a number counts as 0, from which Right gives 1.
        const char *start;
        float expected;
    } outside[] = {
        {6, K_RIGHTARROW, &fraglimit, "1e30", 0}, {6, K_LEFTARROW, &fraglimit, "-1e30", 100},
        {7, K_LEFTARROW, &timelimit, "1e30", 0},  {7, K_RIGHTARROW, &timelimit, "-1e30", 60},
        {4, K_RIGHTARROW, &teamplay, "nan", 1},
    };
    for (const auto &c : outside) {
        Cvar_SetDirect(c.setting, c.start);
        menu_game_cursor = c.row;
        Keys({c.key});
        EXPECT_EQ(c.setting->value, c.expected) << c.setting->name << " from " << c.start;
    }
    // Unlike the limits above, the player count stops at its ends. Fourteen presses take 16 down
    // to 2, and the remaining six must leave it there.
    menu_game_cursor = 1;
    Keys({K_RIGHTARROW});
    EXPECT_EQ(menu_max_players, 16) << "capped at the capacity";
    for (int i = 0; i < 20; i++)
        Keys({K_LEFTARROW});
    EXPECT_EQ(menu_max_players, 2) << "at least two";
    menu_game_cursor = 0;
    TestConsole_Clear();
    // Emptied so that the text checked below comes from this Enter alone.
    command_buffer.current_size = 0;
    Keys({K_ENTER});
    EXPECT_EQ(Queued(), "listen 0\nmaxplayers 2\nmap start\n");
}

// The search state is set by hand, as a search that has ended with nothing found. The first draw
// starts the wait at 100, so the message still stands at 102.9 and the set-up screen is back at
// 103.1.
TEST_F(MenuTest, AnEmptySearchSaysSoAndReturnsAfterThreeSeconds) {
    net_search_in_progress = 0;
    found_server_count = 0;
    host_clock = 100;
    menu_state = MS_SEARCH;
    key_dest = KEY_MENU;
    TestConsole_Clear();
    M_DrawCurrent();
    EXPECT_EQ(menu_state, MS_SEARCH);
    host_clock = 102.9;
    M_DrawCurrent();
    EXPECT_EQ(menu_state, MS_SEARCH);
    host_clock = 103.1;
    M_DrawCurrent();
    EXPECT_EQ(menu_state, MS_NETSETUP);
}

// M_ConnectTo places the address between quotes in a console command, so it accepts only the
// characters that hosts and ports use. The return value tells whether a line was queued. A refusal
// leaves a reason for the screen, and an accepted address stores the screen to return to.
TEST_F(MenuTest, OnlyHostAndPortCharactersGoIntoAConnectLine) {
    struct address_case {
        const char *address;
        const char *queued;
    };
    // A quote would close the quoted argument and let the rest run as a command of its own, and a
    // newline would end the line early. Such an address is refused whole and is not trimmed to its
    // valid part.
    const address_case cases[] = {
        {"127.0.0.1:26001", "connect \"127.0.0.1:26001\"\n"},
        {"[::1]:26000", "connect \"[::1]:26000\"\n"},
        {"game-host_2.example", "connect \"game-host_2.example\"\n"},
        {"x\";quit", ""}, {"a b", ""}, {"host\nquit", ""}, {"", ""},
    };
    for (const address_case &c : cases) {
        // Queue, screen and reason are reset for every case, so an earlier refusal cannot pass for
        // this one.
        command_buffer.current_size = 0;
        M_OpenScreen(MS_SERVERLIST);
        menu_connect_reason[0] = 0;
        const int sent = M_ConnectTo(c.address, MS_SERVERLIST);
        EXPECT_EQ(Queued(), c.queued) << c.address;
        EXPECT_EQ(sent, c.queued[0] != 0) << c.address;
        if (!sent)
            EXPECT_STREQ(menu_connect_reason, "Bad server address");
        else
            EXPECT_EQ(menu_connect_return_state, MS_SERVERLIST);
    }
}

// Colours are passed as the start of their 16-entry palette row. Shirt 4 sends entries 16 to 31 to
// 64 to 79 in order. Pants 13 sends 96 to 111 to 223 down to 208, so entry 100 becomes 219. All
// other entries, and the whole identity table, map to themselves.
TEST(MenuColours, TheTranslationTableMovesTheShirtAndReversesAHighPantsRange) {
    M_BuildTranslation(4 * 16, 13 * 16);
    for (int i = 0; i < 256; i++) {
        int expected = i;
        if (i >= 16 && i < 32)
            expected = 64 + i - 16;
        if (i >= 96 && i < 112)
            expected = 208 + 15 - (i - 96);
        EXPECT_EQ(menu_translation_table[i], expected) << i;
        EXPECT_EQ(menu_identity_table[i], i);
    }
}

// The map name is the text before the first ".bsp" that is followed by a NUL, less any folders.
// Only the last extension goes, so deep.name.bsp gives deep.name.
TEST(MenuDemoMap, TheMapComesFromTheFirstBspName) {
    struct map_case {
        std::string bytes;
        const char *map;
    };
    const map_case cases[] = {
        {Bytes("\x01\x02maps/arena.bsp\0rest"), "arena"},
        {Bytes("xx/a/b/deep.name.bsp\0"), "deep.name"},
        {Bytes("start.bsp\0"), "start"},
        {Bytes("maps/nonul.bsp"), "??"},
        {Bytes("maps/x.bs\0"), "??"},
        {"", "??"},
    };
    for (const map_case &c : cases) {
        char map[64];
        M_DemoMapName(std::span(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()), map, sizeof(map));
        EXPECT_STREQ(map, c.map) << c.bytes;
    }
}

TEST(MenuBrowseKeys, LettersAndPagesMoveTheCursorAndTheFirstRow) {
    // Both arrays are static so that the lambda below can read names without a capture. The
    // strings in store own the text that names points to.
    static const char *names[40];
    static std::string store[40];
    for (int i = 0; i < 40; i++) {
        // Four names share each letter: row 9 is 'a' + 2 followed by its number, "c9". Rows 8 to
        // 11 are therefore the c rows and 36 to 39 the j rows.
        store[i] = std::string(1, static_cast<char>('a' + i / 4)) + std::to_string(i);
        names[i] = store[i].c_str();
    }
    auto name_of = [](int row) { return names[row]; };
    struct browse_case {
        int count, cursor, first;
        int key;
        int cursor_after, first_after;
    };
    // A page is 17 rows, so with 40 rows the first visible one can be at most 23. Letters move
    // cursor and first row by the same distance: c from 11 goes back to 8, and the first row from
    // 8 to 5. J from 3 moves both by 33, and the first row stops at 23. A letter without a match
    // moves nothing, and End leaves the first row as it is.
    const browse_case cases[] = {
        {40, 0, 0, K_UPARROW, 0, 0},     {40, 39, 23, K_DOWNARROW, 39, 23},
        {40, 5, 0, K_END, 39, 0},        {40, 5, 0, K_HOME, 0, 0},
        {40, 5, 0, K_PGDN, 22, 17},      {40, 30, 20, K_PGDN, 39, 23},
        {40, 20, 17, K_PGUP, 3, 0},      {40, 0, 0, 'c', 8, 8},
        {40, 8, 8, 'c', 9, 9},           {40, 11, 8, 'c', 8, 5},
        {40, 3, 0, 'J', 36, 23},         {5, 0, 0, 'b', 4, 0},
        {40, 7, 0, 'z', 7, 0},
    };
    for (const browse_case &c : cases) {
        int cursor = c.cursor, first = c.first;
        M_BrowseKey(c.key, c.count, &cursor, &first, name_of);
        EXPECT_EQ(cursor, c.cursor_after) << "key " << c.key << " from " << c.cursor;
        EXPECT_EQ(first, c.first_after) << "key " << c.key << " from " << c.cursor;
    }
}

// Opening the browser lists the files, while drawing reads their contents. An empty folder still
// has one row, the placeholder, on which Enter only closes the menu.
TEST_F(MenuTest, TheDemoBrowserShowsEachDemosRow) {
    M_OpenDemos();
    ASSERT_EQ(menu_demo_count, 1);
    EXPECT_STREQ(M_DemoRow(0)->name, "No demos!");
    M_DrawCurrent();
    Keys({K_ENTER});
    EXPECT_EQ(Queued(), "") << "the empty row plays nothing";
    EXPECT_EQ(key_dest, KEY_GAME);

    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before they are listed.
    std::ofstream(GameFolder() / "first.dem", std::ios::binary) << Bytes("-1\n\x05maps/hall.bsp\0");
    std::ofstream(GameFolder() / "plain.dem", std::ios::binary) << std::string(400, 'x');
    std::ofstream(GameFolder() / "packed.kz", std::ios::binary) << "kz";
    std::ofstream(GameFolder() / "gone.dem", std::ios::binary) << "x";
    M_OpenDemos();
    ASSERT_EQ(menu_demo_count, 4);
    // Removed after listing but before the draw that reads it. The row has to stay, with an
    // unknown map and no age, and the rows after it must still be read.
    std::filesystem::remove(GameFolder() / "gone.dem");
    M_DrawCurrent();
    ASSERT_EQ(menu_demo_read, 4);
    struct row_case {
        const char *name, *map, *age;
    };
    for (const row_case &c : {row_case{"first", "hall", "0"}, {"gone", "??", ""}, {"packed.kz", "[packrat]", "0"},
                              {"plain", "??", "0"}}) {
        const menu_demo_row *row = nullptr;
        // Rows are found by name, so these checks do not depend on the order of the list.
        for (int i = 0; i < menu_demo_count; i++)
            if (std::strcmp(M_DemoRow(i)->name, c.name) == 0)
                row = M_DemoRow(i);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_STREQ(row->map, c.map) << c.name;
        EXPECT_STREQ(row->age, c.age) << c.name;
    }
    // Row 0 is "first", the alphabetically earliest of the four names. The command carries the
    // name without its .dem ending.
    menu_demo_cursor = 0;
    Keys({K_ENTER});
    EXPECT_EQ(Queued(), "playdemo \"first\"\n");
}

// Reading is spread over draws to keep a long list from stalling one frame. After 17 and 34 the
// third draw stops at 40, not 51, and a fourth finds nothing left to read.
TEST_F(MenuTest, ALongDemoListIsReadSeventeenRowsAFrame) {
    for (int i = 0; i < 40; i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "d%02d.dem", i);
        std::ofstream(GameFolder() / name) << "x";
    }
    M_OpenDemos();
    ASSERT_EQ(menu_demo_count, 40);
    for (int expected : {17, 34, 40, 40}) {
        M_DrawCurrent();
        EXPECT_EQ(menu_demo_read, expected);
    }
}

TEST(MenuLevelTitle, TheTitleComesFromTheFirstEntitysMessage) {
    // A header of 124 zero bytes with its first four set. The copy takes exactly four bytes
    // because some of the ids contain NULs.
    auto header = [](const char *id) {
        std::vector<uint8_t> bytes(124, 0);
        std::memcpy(bytes.data(), id, 4);
        return bytes;
    };
    // The literal is split after \xc8, since the a that follows is a hex digit and would be read
    // as part of the escape. That byte is H plus 128, and the title has to come out with a plain
    // H. The message in the second entity must not be used.
    const std::string lit = "{\n\"classname\" \"worldspawn\"\n\"message\" \"The \xc8" "all\"\n}\n{\"message\" \"no\"}";
    const std::string none = "{\n\"classname\" \"worldspawn\"\n}\n";
    struct title_case {
        std::vector<uint8_t> header;
        std::string entities;
        const char *title;
    };
    // Four ids are accepted. An unknown id or an empty header gives the unsupported text even when
    // the entities hold a title, while an accepted map without a message gives an empty title.
    const title_case cases[] = {
        {header("\x1d\0\0\0"), lit, "The Hall"},
        {header("\x1e\0\0\0"), lit, "The Hall"},
        {header("BSP2"), lit, "The Hall"},
        {header("2PSB"), lit, "The Hall"},
        {header("\x1d\0\0\0"), none, ""},
        {header("\x1d\0\0\0"), "", ""},
        {header("IBSP"), lit, "(Unsupported map)"},
        {{}, lit, "(Unsupported map)"},
    };
    for (const title_case &c : cases) {
        char title[64];
        M_LevelTitle(c.header, std::span(reinterpret_cast<const uint8_t *>(c.entities.data()), c.entities.size()),
                     title, sizeof(title));
        EXPECT_STREQ(title, c.title) << c.entities;
    }
}

// Colour and name changes are sent as console lines, while the host name is changed in place.
// Nothing runs the queue here, so the cvars keep the values the test gave them between key
// presses.
TEST_F(MenuTest, PlayerSetUpSendsColoursAndNamesWithinTheirLimits) {
    M_MenuSetup_f();
    // The value holds the shirt times 16 plus the pants: 13 * 16 + 13 = 221.
    Cvar_SetDirect(&cl_color, "221");  // shirt 13, pants 13
    menu_setup_cursor = 2;
    Keys({K_RIGHTARROW});
    EXPECT_EQ(Queued(), "color 0 13\n") << "the shirt wraps past 13";
    command_buffer.current_size = 0;
    menu_setup_cursor = 3;
    Cvar_SetDirect(&cl_color, "0");
    Keys({K_LEFTARROW});
    EXPECT_EQ(Queued(), "color 0 13\n") << "the pants wrap below 0";
    command_buffer.current_size = 0;

    menu_setup_cursor = 1;
    Cvar_SetDirect(&cl_name, "fifteen_letters");
    Keys({'x'});
    EXPECT_EQ(Queued(), "") << "fifteen characters is the most";
    Cvar_SetDirect(&cl_name, "ab");
    Keys({'"'});
    EXPECT_EQ(Queued(), "") << "a quote never goes into the name line";
    Keys({'c'});
    EXPECT_EQ(Queued(), "name \"abc\"\n");
    command_buffer.current_size = 0;
    // The queued name line has not run, so cl_name is still "ab" and Backspace sends "a", not
    // "ab".
    Keys({K_BACKSPACE});
    EXPECT_EQ(Queued(), "name \"a\"\n");

    menu_setup_cursor = 0;
    Cvar_SetDirect(&hostname, "hal");
    // The host name takes effect at once, so the three keys build on each other: hall, hal, ha.
    Keys({'l', K_BACKSPACE, K_BACKSPACE});
    EXPECT_STREQ(hostname.text, "ha");
    menu_setup_cursor = 4;
    Keys({K_ENTER});
    EXPECT_EQ(menu_state, MS_MULTIPLAYER);
}

// The grid has columns 0 to 15 and rows 0 to 14. Arrows wrap inside their own row or column. Home
// and End move along the row, Page Up and Page Down along the column.
TEST_F(MenuTest, TheNamePickerCursorMovesWrapsAndJumps) {
    struct move_case {
        int column, row;
        int key;
        int column_after, row_after;
    };
    const move_case cases[] = {
        {0, 3, K_LEFTARROW, 15, 3},  {15, 3, K_RIGHTARROW, 0, 3}, {4, 3, K_RIGHTARROW, 5, 3},
        {4, 0, K_UPARROW, 4, 14},    {4, 14, K_DOWNARROW, 4, 0},  {4, 6, K_UPARROW, 4, 5},
        {9, 6, K_HOME, 0, 6},        {9, 6, K_END, 15, 6},        {9, 6, K_PGUP, 9, 0},
        {9, 6, K_PGDN, 9, 14},
    };
    M_OpenScreen(MS_NAMEPICKER);
    for (const move_case &c : cases) {
        menu_picker_column = c.column;
        menu_picker_row = c.row;
        Keys({c.key});
        EXPECT_EQ(menu_picker_column, c.column_after) << "key " << c.key << " from " << c.column << "," << c.row;
        EXPECT_EQ(menu_picker_row, c.row_after) << "key " << c.key << " from " << c.column << "," << c.row;
    }
}

// The character under the cursor is 16 + 16 * row + column. Column 1 of row 2 is 49, the digit 1,
// column 15 of row 14 is 255, and column 2 of row 1 is 34, the quote that is refused. A typed x
// with Alt becomes 120 + 128 = 248.
TEST_F(MenuTest, TheNamePickerSendsTheNameWithinItsLimit) {
    struct name_case {
        const char *what, *name;
        int column, row;
        int key;
        bool alt;
        const char *queued;
    };
    const name_case cases[] = {
        {"enter appends the grid character", "ab", 1, 2, K_ENTER, false, "name \"ab1\"\n"},
        {"space does the same", "ab", 1, 2, ' ', false, "name \"ab1\"\n"},
        {"the last grid character", "", 15, 14, K_ENTER, false, "name \"\xff\"\n"},
        {"fourteen characters take one more", "fourteen_chars", 0, 4, K_ENTER, false, "name \"fourteen_charsP\"\n"},
        {"fifteen are the most", "fifteen_letters", 0, 4, K_ENTER, false, ""},
        {"a grid quote never goes into the line", "ab", 2, 1, K_ENTER, false, ""},
        {"a typed character", "ab", 0, 0, 'x', false, "name \"abx\"\n"},
        {"alt adds 128", "ab", 0, 0, 'x', true, "name \"ab\xf8\"\n"},
        {"space takes the grid character, alt or not", "ab", 0, 0, ' ', true, "name \"ab\x10\"\n"},
        {"a typed quote is refused", "ab", 0, 0, '"', false, ""},
        {"backspace sends the name less its last", "abc", 0, 0, K_BACKSPACE, false, "name \"ab\"\n"},
        {"backspace on an empty name", "", 0, 0, K_BACKSPACE, false, ""},
        {"a function key adds nothing", "ab", 0, 0, K_F1, false, ""},
    };
    M_OpenScreen(MS_NAMEPICKER);
    for (const name_case &c : cases) {
        command_buffer.current_size = 0;
        // Sending a name only queues it, so every case sets the current name itself.
        Cvar_SetDirect(&cl_name, c.name);
        menu_picker_column = c.column;
        menu_picker_row = c.row;
        // Alt is set directly in the table of held keys and released right after the press, so it
        // cannot affect the next case.
        key_is_down[K_ALT] = c.alt;
        Keys({c.key});
        key_is_down[K_ALT] = 0;
        EXPECT_EQ(Queued(), c.queued) << c.what;
        EXPECT_EQ(menu_state, MS_NAMEPICKER) << c.what;
    }
}

TEST_F(MenuTest, TheNamePickerOpensFromTheNameRowAndEscapeGoesBack) {
    M_MenuSetup_f();
    menu_setup_cursor = 1;
    // Opening the set-up screen may already have asked for the sound. Clearing the flag makes the
    // 1 below the picker's own.
    menu_enter_sound = 0;
    Keys({K_ENTER});
    EXPECT_EQ(menu_state, MS_NAMEPICKER);
    EXPECT_EQ(menu_enter_sound, 1);
    EXPECT_EQ(Queued(), "") << "opening sends nothing";
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, MS_SETUP);
    EXPECT_EQ(key_dest, KEY_MENU);
}

// Quotes are taken out of the pasted text before it is cut to 15 characters. That leaves "x;quit;a
// very l"; cutting first would have left only 13. The picker, the name row and the host name row
// must all agree.
TEST_F(MenuTest, APastedNameOrHostNameLosesItsQuotes) {
    // SDL's clipboard calls need the video subsystem, so it is started for this test and closed at
    // its end.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_EQ(SDL_SetClipboardText("x\";quit;\"a very long name indeed"), 0) << SDL_GetError();
    key_is_down[K_CTRL] = 1;
    M_OpenScreen(MS_NAMEPICKER);
    Keys({'v'});
    EXPECT_EQ(Queued(), "name \"x;quit;a very l\"\n");
    command_buffer.current_size = 0;
    M_MenuSetup_f();
    menu_setup_cursor = 1;
    Keys({'v'});
    EXPECT_EQ(Queued(), "name \"x;quit;a very l\"\n");
    menu_setup_cursor = 0;
    Keys({'v'});
    EXPECT_STREQ(hostname.text, "x;quit;a very l");
    key_is_down[K_CTRL] = 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A grid character at column c and row r is drawn at x 32 + 16c, y 40 + 8r. The sample at column 5
// of row 4 is 16 + 64 + 5 = 85, the letter U, and the cursor sits 8 pixels to the left of its
// character.
TEST_F(MenuTest, TheNamePickerDrawsTheGridAndTheName) {
    Cvar_SetDirect(&cl_name, "Zed");
    M_OpenScreen(MS_NAMEPICKER);
    menu_picker_column = 3;
    menu_picker_row = 2;
    host_clock = 0;  // the cursor shows character 12
    M_DrawCurrent();
    EXPECT_TRUE(GlyphAt(32, 40, 16)) << "the first grid character";
    EXPECT_TRUE(GlyphAt(32, 40 + 8 * 14, 240)) << "the last row";
    EXPECT_TRUE(GlyphAt(32 + 16 * 5, 40 + 8 * 4, 16 + 16 * 4 + 5));
    EXPECT_TRUE(GlyphAt(128, 16, 'Z')) << "the name in the plain set";
    EXPECT_TRUE(GlyphAt(48, 16, 'Y' + 128)) << "the label in the alternate set";
    EXPECT_TRUE(GlyphAt(24 + 16 * 3, 40 + 8 * 2, 12)) << "the cursor beside column 3 of row 2";
}

namespace {

// The transports that are up decide what the multiplayer and network set-up screens offer.
TEST_F(MenuTest, TheNetworkScreensShowTheTransportsThatAreUp) {
    // Checks a text glyph by glyph, 8 pixels apart. Spaces are skipped, having nothing to find,
    // and 128 as the set selects the alternate characters.
    auto printed = [this](int x, int y, const char *text, int set) {
        for (int i = 0; text[i]; i++)
            if (text[i] != ' ' && !GlyphAt(x + 8 * i, y, static_cast<unsigned char>(text[i]) + set))
                return false;
        return true;
    };
    // The cases overwrite the global driver states, so both are kept here and put back after the
    // loop.
    const lan_driver saved[2] = {lan_drivers[0], lan_drivers[1]};
    // The screen shows the addresses others reach the host at, never the bind-any texts.
    String_Copy(udp4_address_text, "INADDR_ANY", sizeof(udp4_address_text));
    String_Copy(udp6_address_text, "[::]", sizeof(udp6_address_text));
    String_Copy(net_local_addresses.ipv4_text, "127.0.0.1", sizeof(net_local_addresses.ipv4_text));
    String_Copy(net_local_addresses.ipv6_text, "[::1]", sizeof(net_local_addresses.ipv6_text));
    struct transport_case {
        int v4, v6;
        int v4_y, v6_y;  // where each address line is drawn, 0 for none
    };
    // A single transport has its line at y 52, while two share the space at 48 and 56. With none
    // up, the multiplayer screen says so and Enter on its first row stays there.
    for (const transport_case &c : {transport_case{0, 0, 0, 0}, {1, 0, 52, 0}, {0, 1, 0, 52}, {1, 1, 48, 56}}) {
        SCOPED_TRACE(std::to_string(c.v4) + " " + std::to_string(c.v6));
        lan_drivers[0].initialized = c.v4;
        lan_drivers[1].initialized = c.v6;
        menu_multi_cursor = 0;
        M_MenuMultiplayer_f();
        M_DrawCurrent();
        const bool none = !c.v4 && !c.v6;
        // Compared with none and not merely expected, so the text must also be absent whenever a
        // transport is up.
        EXPECT_EQ(printed(52, 148, "No Communications Available", 0), none);
        Keys({K_ENTER});
        EXPECT_EQ(menu_state, none ? MS_MULTIPLAYER : MS_NETSETUP) << "join needs a transport";
        if (none)
            continue;
        M_DrawCurrent();
        // No title picture in this game folder: the screen keeps its lines at x 64.
        EXPECT_TRUE(printed(72, 52, "Address:", 128));
        if (c.v4_y) {
            EXPECT_TRUE(printed(144, c.v4_y, "127.0.0.1", 0));
        }
        if (c.v6_y) {
            EXPECT_TRUE(printed(144, c.v6_y, "[::1]", 0));
        }
    }
    lan_drivers[0] = saved[0];
    lan_drivers[1] = saved[1];
}

// Leaving must end in the same state with and without a level. Only the console line differs:
// under the full-screen console it is reset to its prompt, while in a level the half typed text
// stays.
TEST_F(MenuTest, LeavingTheMenuAlwaysSwitchesItOff) {
    struct leave_case {
        const char *what;
        int signon;
        bool line_reset;
    };
    char *line = console_input.input_lines[console_input.input_edit_line];
    for (const leave_case &c : {leave_case{"in a level", CLIENT_SIGNON_DONE, false},
                                {"under the full-screen console", 0, true}}) {
        cls.signon = c.signon;
        key_dest = KEY_GAME;
        Cbuf_AddText("menu_quit\n");
        Cbuf_Run();
        ASSERT_EQ(menu_state, MS_QUIT) << c.what;
        // Written after the menu has opened, so only leaving it can have cleared the text.
        String_Copy(line, "]half typed", INPUT_LINE_CHARS);
        Keys({'n'});
        EXPECT_EQ(key_dest, KEY_GAME) << c.what;
        EXPECT_EQ(menu_state, MS_NONE) << c.what;
        EXPECT_STREQ(line, c.line_reset ? "]" : "]half typed") << c.what;
        Cbuf_AddText("menu_quit\n");
        Cbuf_Run();
        EXPECT_EQ(menu_state, MS_QUIT) << c.what << ": the quit screen opens again";
        EXPECT_EQ(key_dest, KEY_MENU) << c.what;
        Keys({'n'});
        EXPECT_EQ(menu_state, MS_NONE) << c.what;
    }
}

// The menus over the IPv4 driver, which binds the loopback address only.
class MenuConnectTest : public MenuTest {
protected:
    // The base fixture goes first, since base and the arguments build on it. The hooks and the
    // slot count have to be set before NET_Init, which starts the drivers with them.
    void SetUp() override {
        MenuTest::SetUp();
        // IPv4 alone, the driver that reaches the addresses these tests offer.
        SetArguments({"-heapsize", "8192", "-zone", "2048", "-basedir", base.path().c_str(), "-ip", "127.0.0.1",
                      "-noudp6"});
        // One slot: the handle pool holds the client's connection.
        net_hooks = sv_net_routines;
        svs.slot_capacity = svs.slot_count = 1;
        host_initialized = 0;  // registration belongs to start-up
        NET_Init();
        host_initialized = 1;
        found_server_count = 0;
    }
    // The client lets go of its connection before NET_Shutdown, so no pointer to it remains
    // afterwards. The base fixture is taken down last, in the reverse order of SetUp.
    void TearDown() override {
        cls.connection = nullptr;
        cls.client_state = CLIENT_DISCONNECTED;
        found_server_count = 0;
        NET_Shutdown();
        net_hooks = {};
        svs.slot_capacity = svs.slot_count = 0;
        MenuTest::TearDown();
    }
    // Opens the screen with the address to join under the cursor.
    static void OfferAddress(int screen, const std::string &address) {
        // The two screens get their address from different places: the set-up screen from the text
        // on its row 3, the server list from an entry in found_servers. That entry is filled by
        // hand, so no search has to run.
        if (screen == MS_NETSETUP) {
            menu_net_join = 1;
            M_MenuNetSetup();
            menu_net_cursor = 3;
            String_Copy(menu_join_address, address.c_str(), sizeof(menu_join_address));
        } else {
            found_server_count = 1;
            found_servers[0] = {};
            String_Copy(found_servers[0].name, "quiet", sizeof(found_servers[0].name));
            String_Copy(found_servers[0].address_text, address.c_str(), sizeof(found_servers[0].address_text));
            found_servers[0].net_driver_index = 1;
            M_OpenScreen(MS_SERVERLIST);
        }
    }
    // Runs the queued lines: 1 when they ended in a recoverable error.
    static int RunQueuedLines() {
        // Only the exception for an abandoned frame counts as a recoverable error. Anything else
        // passes through and fails the test.
        try {
            Cbuf_Run();
        } catch (const Host_AbortFrame &) {
            return 1;
        }
        return 0;
    }
    // The text is drawn at x, y in the plain character set: every glyph pixel is in the frame.
    bool TextDrawnAt(int x, int y, const std::string &text) const {
        for (size_t i = 0; i < text.size(); i++) {
            const int code = static_cast<unsigned char>(text[i]);
            // The character sheet is 128 pixels wide and holds 16 glyphs of 8 by 8 in a row. N is
            // 78, row 4 and column 14, so its glyph starts at 4 * 8 * 128 + 14 * 8 = 4208.
            const uint8_t *glyph = Conchars() + (code >> 4) * 8 * 128 + (code & 15) * 8;
            const int left = x + 8 * static_cast<int>(i);
            for (int gy = 0; gy < 8; gy++)
                for (int gx = 0; gx < 8; gx++)
                    if (glyph[gy * 128 + gx] != 0 && Pixel(left + gx, y + gy) != glyph[gy * 128 + gx])
                        return false;
        }
        return true;
    }
};

// Enter closes the menu and marks a return as pending, then the queued connect fails and aborts
// its frame. The failure must bring back the screen that started it, clear the mark and show the
// reason on the status line.
TEST_F(MenuConnectTest, AFailedConnectReturnsToItsScreenWithTheReason) {
    struct return_case {
        int screen;
        int reason_x;  // where the screen's status line begins
    };
    // A port of the loopback address that was free when asked for, so no server is expected to
    // answer there.
    const std::string nobody = "127.0.0.1:" + std::to_string(FreeUdpPort());
    for (const return_case &c : {return_case{MS_NETSETUP, 72}, {MS_SERVERLIST, 16}}) {
        command_buffer.current_size = 0;
        OfferAddress(c.screen, nobody);
        Keys({K_ENTER});
        EXPECT_EQ(key_dest, KEY_GAME) << c.screen;
        EXPECT_EQ(menu_state, MS_NONE) << c.screen << ": the menu is off while connecting";
        ASSERT_EQ(menu_connect_pending, 1) << c.screen;
        // Cleared so that the failure text below comes from this pass and not from the one before.
        TestConsole_Clear();
        EXPECT_EQ(RunQueuedLines(), 1) << c.screen << ": " << TestConsole_Text();
        EXPECT_NE(TestConsole_Text().find("connect failed"), std::string::npos) << TestConsole_Text();
        EXPECT_EQ(key_dest, KEY_MENU) << c.screen;
        EXPECT_EQ(menu_state, c.screen);
        EXPECT_EQ(menu_connect_pending, 0) << c.screen;
        EXPECT_STREQ(menu_connect_reason, "No Response") << c.screen;
        M_DrawCurrent();
        EXPECT_TRUE(TextDrawnAt(c.reason_x, 148, "No Response")) << c.screen;
    }
}

// A peer that accepts lets the connect finish. That clears the pending mark, and without the mark
// M_ConnectFailed must leave the screen and the keys alone.
TEST_F(MenuConnectTest, ASuccessfulConnectClearsThePendingReturn) {
    UdpPeer peer({"accept"});
    ASSERT_NE(peer.port, 0);
    OfferAddress(MS_NETSETUP, "127.0.0.1:" + std::to_string(peer.port));
    Keys({K_ENTER});
    ASSERT_EQ(menu_connect_pending, 1);
    EXPECT_EQ(RunQueuedLines(), 0) << TestConsole_Text();
    EXPECT_NE(cls.connection, nullptr);
    EXPECT_EQ(menu_connect_pending, 0);
    EXPECT_EQ(key_dest, KEY_GAME) << "the menu stays off";
    EXPECT_EQ(menu_state, MS_NONE);
    // A later failure of a connect typed at the console leaves the keys where they are.
    M_ConnectFailed("No Response");
    EXPECT_EQ(key_dest, KEY_GAME);
    EXPECT_EQ(menu_state, MS_NONE);
}

// The explorer key of the demo browser, as a desktop call.
static int PressBackslash() {
    M_OnKey('\\');
    // The fixed value says nothing about the key's effect. The tests judge that by what the opener
    // recorded.
    return 1;
}

// The row of that name in the demo browser, with the cursor on it.
static void PointAtDemo(const char *name) {
    for (int i = 0; i < menu_demo_count; i++)
        if (std::strcmp(M_DemoRow(i)->name, name) == 0)
            menu_demo_cursor = i;
    // Guards against a name that is not listed, where the cursor would stay on its old row. A
    // failed ASSERT leaves only this function, so the calling test goes on.
    ASSERT_STREQ(M_DemoRow(menu_demo_cursor)->name, name);
}

TEST_F(MenuTest, BackslashShowsTheDemoThroughTheOpenersArgumentsAlone) {
    StandInOpener opener;
    const std::string folder = GameFolder().string();
    // Shell characters in a name must stay text: a shell would make "x" or run "x".
    for (const char *file : {"a;touch x.dem", "$(touch x).dem", "packed.kz"})
        std::ofstream(GameFolder() / file) << "x";
    M_OpenDemos();
    M_DrawCurrent();
    // The full record for one press: only the three standard descriptors are open, and the opener
    // gets the folder as its single argument. Comparing the whole text also rules out a second
    // call.
    const std::string shown = "fds: 0 1 2\nargv: [xdg-open] [" + folder + "]\n";
    // These are row names, which drop .dem but keep .kz.
    for (const char *name : {"a;touch x", "$(touch x)", "packed.kz"}) {
        PointAtDemo(name);
        EXPECT_EQ(opener.Record(PressBackslash), shown) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(base.file("x"))) << "no shell ran";
    EXPECT_FALSE(std::filesystem::exists(GameFolder() / "x")) << "no shell ran";

    // Only the file of the row's own path is shown: once it is gone, nothing is.
    std::filesystem::remove(GameFolder() / "packed.kz");
    PointAtDemo("packed.kz");
    EXPECT_EQ(opener.Record(PressBackslash, 1, 0.3), "");
}

TEST_F(MenuTest, BackslashRefusesAPakDemoAndAFullScreenMode) {
    StandInOpener opener;
    // The pak holds the only copy of inpak.dem, so that row has no file of its own in a folder
    // that could be shown.
    MakePak((GameFolder() / "pak1.pak").string(), {{"inpak.dem", "x"}});
    std::ofstream(GameFolder() / "loose.dem") << "x";
    COM_Shutdown();  // the new pak is mounted by a fresh start
    host_initialized = 0;  // registration belongs to start-up
    Start({});
    host_initialized = 1;
    // Static, so that the lambda below can write to it without a capture.
    static std::string asked;
    const auto installed_key = scr_prompt_key;
    scr_prompt_key = [] {
        // A null prompt is stored as an empty text, since a std::string must not be built from a
        // null pointer.
        asked = scr_prompt_text ? scr_prompt_text : "";
        return 13;  // Enter ends these prompts
    };
    struct refusal_case {
        const char *demo;
        int fullscreen;
        const char *prompt;
    };
    // Each case has one cause for its refusal: the packed demo is tried in a window, and the loose
    // file, which could be shown otherwise, in full screen.
    const refusal_case cases[] = {
        {"inpak", 0, "Can't explore to demo.\n\nIt is in a pak file!"},
        {"loose", 1, "Can't explore to file\nin full-screen mode.\nALT-ENTER toggles full-screen\nand windowed mode."},
    };
    const int windowed = vid_current_mode.kind;
    M_OpenDemos();
    M_DrawCurrent();
    for (const refusal_case &c : cases) {
        PointAtDemo(c.demo);
        vid_current_mode.kind = c.fullscreen;
        // Emptied for each case, so a press that asks nothing cannot pass on the previous prompt.
        asked.clear();
        EXPECT_EQ(opener.Record(PressBackslash, 1, 0.3), "") << c.demo << ": nothing is opened";
        EXPECT_EQ(asked, c.prompt) << c.demo;
        EXPECT_EQ(menu_state, MS_DEMOS) << c.demo;
    }
    // The mode and the prompt hook are global, so both go back to what they were before the loop.
    vid_current_mode.kind = windowed;
    scr_prompt_key = installed_key;
}

}  // namespace
