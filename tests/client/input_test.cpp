// Tests of the input module: scancodes to key numbers, wheel and buttons, the mouse and the view
#include <gtest/gtest.h>
#include <SDL.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/input.h"
#include "client/consolekeys.h"
#include "client/keys.h"
#include "client/movecmd.h"
#include "core/strings.h"
#include "engine/console.h"
#include "render/video.h"
#include "tests/engine/cmd_fixture.h"
#include "tests/support/support.h"

namespace {

// Letters give their upper-case codes here; the lower-casing happens later, when an event is
// handled. 0 stands for a key that is ignored, and numbers outside the scancode range, such as -1
// and 100000, must give 0 as well.
TEST(ScancodeTest, ScancodesGiveTheirKeyNumbers) {
    struct Case {
        int scancode, key;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, 65},         {SDL_SCANCODE_Z, 90},          {SDL_SCANCODE_1, 49},
        {SDL_SCANCODE_9, 57},         {SDL_SCANCODE_0, 48},          {SDL_SCANCODE_RETURN, 13},
        {SDL_SCANCODE_ESCAPE, 27},    {SDL_SCANCODE_BACKSPACE, 8},   {SDL_SCANCODE_TAB, 9},
        {SDL_SCANCODE_SPACE, 32},     {SDL_SCANCODE_GRAVE, 96},      {SDL_SCANCODE_SLASH, 47},
        {SDL_SCANCODE_CAPSLOCK, 137}, {SDL_SCANCODE_F1, 153},        {SDL_SCANCODE_F12, 164},
        {SDL_SCANCODE_PRINTSCREEN, 142}, {SDL_SCANCODE_PAUSE, 140},  {SDL_SCANCODE_INSERT, 143},
        {SDL_SCANCODE_PAGEDOWN, 150}, {SDL_SCANCODE_UP, 147},        {SDL_SCANCODE_LEFT, 145},
        {SDL_SCANCODE_NUMLOCKCLEAR, 138}, {SDL_SCANCODE_KP_DIVIDE, 192}, {SDL_SCANCODE_KP_ENTER, 193},
        {SDL_SCANCODE_KP_1, 178},     {SDL_SCANCODE_KP_9, 186},      {SDL_SCANCODE_KP_0, 177},
        {SDL_SCANCODE_KP_PERIOD, 191}, {SDL_SCANCODE_APPLICATION, 136}, {SDL_SCANCODE_DECIMALSEPARATOR, 189},
        {SDL_SCANCODE_LCTRL, 128},    {SDL_SCANCODE_RSHIFT, 133},    {SDL_SCANCODE_RGUI, 135},
        {SDL_SCANCODE_NONUSHASH, 0},  {SDL_SCANCODE_NONUSBACKSLASH, 0}, {SDL_SCANCODE_F13, 0},
        {SDL_SCANCODE_MUTE, 0},       {0, 0},                        {232, 0},
        {233, 0},                     {-1, 0},                       {100000, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IN_KeyForScancode(c.scancode), c.key) << c.scancode;
}

// The null pointer ends the list.
const command_row *const input_test_commands[] = {cmd_commands, cvar_commands, key_commands, test_commands, nullptr};

// Drives the input functions directly and judges them by what the bindings put into the command
// buffer, read with Pending. A binding that starts with + queues its command with the key's number
// on the press and the matching - command on the release, as in "+attack 256" and "-attack 256".
class InputTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // The tables must be in place before Run, which executes the bind lines through them.
        command_tables = input_test_commands;
        Key_Init();
        Run("bind a \"echo a\"\nbind MWHEELUP +wup\nbind MWHEELDOWN +wdown\nbind MOUSE1 +attack\n"
            "bind MOUSE2 +jump\n");
        // Drops whatever the setup left in the buffer, so that Pending shows only what a test
        // itself causes.
        command_buffer.current_size = 0;
        cls.signon = CLIENT_SIGNON_DONE;
    }
    // The input, client and key states are globals that outlive the fixture. A key left down or a
    // mouse left held would change how the next test's events are taken.
    void TearDown() override {
        input_state = {};
        in_raw_motion_x = in_raw_motion_y = 0;
        cls = {CLIENT_DISCONNECTED, 0, 0};
        cl = {};
        key_dest = KEY_GAME;
        for (int &down : key_is_down)
            down = 0;
        CommandTest::TearDown();
    }
};

// A wheel has no release of its own, so one event must queue both the press and the release. The
// distance does not matter: -2 gives a single step down. Only a positive y counts as up, so a
// sideways event, whose y is 0, falls to the down side.
TEST_F(InputTest, KeyAndWheelEventsBecomeKeyPresses) {
    struct Case {
        const char *title;
        SDL_Event event;
        const char *queued;
    };
    SDL_Event key_a = {};
    key_a.type = SDL_KEYDOWN;
    key_a.key.keysym.scancode = SDL_SCANCODE_A;
    // The ignored key still returns 1 from IN_TranslateEvent: the event was handled, though no key
    // press came of it.
    SDL_Event ignored = key_a;
    ignored.key.keysym.scancode = SDL_SCANCODE_NONUSHASH;
    SDL_Event up = {};
    up.type = SDL_MOUSEWHEEL;
    up.wheel.y = 1;
    SDL_Event down = up;
    down.wheel.y = -2;
    SDL_Event sideways = up;
    sideways.wheel.y = 0;
    sideways.wheel.x = 3;
    const Case cases[] = {
        {"the A key runs the binding of a", key_a, "echo a\n"},
        {"an ignored key does nothing", ignored, ""},
        {"wheel up", up, "+wup 264\n-wup 264\n"},
        {"wheel down", down, "+wdown 265\n-wdown 265\n"},
        {"a sideways wheel counts as down", sideways, "+wdown 265\n-wdown 265\n"},
    };
    for (const Case &c : cases) {
        command_buffer.current_size = 0;
        EXPECT_EQ(IN_TranslateEvent(&c.event), 1) << c.title;
        EXPECT_EQ(Pending(), c.queued) << c.title;
        EXPECT_EQ(key_is_down[K_MWHEELUP] + key_is_down[K_MWHEELDOWN], 0) << c.title << ": the wheel is released at once";
    }
    // 0 tells the caller that the event is not one for the input module.
    SDL_Event other = {};
    other.type = SDL_WINDOWEVENT;
    EXPECT_EQ(IN_TranslateEvent(&other), 0);
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 7;
    motion.motion.yrel = -3;
    // Motion events add up until a read takes them: two of (7, -3) leave (14, -6).
    IN_TranslateEvent(&motion);
    IN_TranslateEvent(&motion);
    EXPECT_EQ(in_raw_motion_x, 14);
    EXPECT_EQ(in_raw_motion_y, -6);
}

// Every scancode as a constructed key event: the keys see its number (letters lower-cased, the
// right-hand modifiers folded into the left), and an ignored scancode reaches them not at all.
TEST_F(InputTest, KeyEventsOfEveryScancodeReachTheKeysAsTheirNumbers) {
    for (int scancode = 0; scancode < IN_SCANCODES; scancode++) {
        const int key = IN_KeyForScancode(scancode);
        // Follows the folding that the key code applies after the table lookup: 65 for A is
        // expected as 97.
        int expected = key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key;
        // 129, 131 and 133 each become the number just below, so the right shift, 133, arrives as
        // 132. The right GUI key, 135, is not in the group and keeps its number.
        if (key == 129 || key == 131 || key == 133)
            expected = key - 1;
        for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
            SDL_Event event = {};
            event.type = type;
            event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
            // -1 is no key number, so it remains only if the event never reached the keys. Both
            // marks are reset for each event, which is why a release is also expected to count as
            // one.
            key_last_pressed = -1;
            key_press_count = 0;
            EXPECT_EQ(IN_TranslateEvent(&event), 1) << scancode;
            EXPECT_EQ(key_last_pressed, key ? expected : -1) << "scancode " << scancode;
            EXPECT_EQ(key_press_count, key ? 1 : 0) << "scancode " << scancode;
        }
        // The loop sends the press before the release, so the key must end up released; one left
        // down would carry over to the next scancode that shares its number.
        EXPECT_EQ(key_is_down[expected], 0) << scancode;
    }
    // Bound keys such as a were pressed along the way and queued their commands.
    command_buffer.current_size = 0;
}

// Typed text reaches the console line byte by byte: only 32..126 are characters, and the console
// key's own characters stay out.
TEST_F(InputTest, TextEventsTypeTheirPrintableBytes) {
    // Static, because the variable is registered by its address and has to stay in place until it
    // is unregistered at the end.
    static cvar keymap;
    keymap = Cvar_Make(nullptr, "in_keymap", "1", 0, "The layout's characters.");
    Cvar_RegisterVariable(&keymap);
    key_dest = KEY_CONSOLE;
    // A fresh line begins with the prompt "]", which is why the expected text starts with it.
    Con_ResetInputLine();
    SDL_Event text = {};
    text.type = SDL_TEXTINPUT;
    // Between the two letters stand a control character, the two UTF-8 bytes of an accented e,
    // both above 126, and the two characters of the console key. Only a, b, the space and c are
    // left.
    String_Copy(text.text.text, "a\x01\xc3\xa9~`b c", sizeof(text.text.text));
    EXPECT_EQ(IN_TranslateEvent(&text), 1);
    EXPECT_STREQ(console_input.input_lines[console_input.input_edit_line], "]ab c");
    Con_ResetInputLine();
    Cvar_UnregisterVariable(&keymap);
}

// IN_MouseButtons takes the whole button mask and acts on the bits that differ from the previous
// one. Bit 1 is key 256, bit 2 is key 257 and bit 4 is key 258.
TEST_F(InputTest, ButtonsSendPressesAndReleasesOnlyWhileTheMouseIsHeld) {
    IN_MouseButtons(1);
    EXPECT_EQ(Pending(), "") << "the mouse is not held";
    // The key-configuration screen takes buttons even so.
    static std::string menu_keys;
    const Key_Menu_Hooks saved_hooks = key_menu_hooks;
    // menu_keys is static so that the lambda can reach it without a capture.
    key_menu_hooks.on_key = [](int key) { menu_keys += std::to_string(key) + " "; };
    key_menu_hooks.capturing_raw_key = [] { return 1; };
    key_dest = KEY_MENU;
    IN_MouseButtons(4);
    IN_MouseButtons(0);
    // One entry for a press and a release: the hook hears only the press.
    EXPECT_EQ(menu_keys, "258 ");
    key_menu_hooks = saved_hooks;
    key_dest = KEY_GAME;
    EXPECT_EQ(Pending(), "");
    // From here the masks 1, 3, 2 mean left down, right down as well, then left up. The right
    // button is still held afterwards, which the window loss below depends on.
    input_state.have_mouse = 1;
    IN_MouseButtons(1);
    IN_MouseButtons(1 | 2);
    IN_MouseButtons(2);
    EXPECT_EQ(Pending(), "+attack 256\n+jump 257\n-attack 256\n");
    // Losing the window releases the mouse, and with it the button still held.
    command_buffer.current_size = 0;
    IN_RefreshState();
    EXPECT_EQ(input_state.have_mouse, 0);
    EXPECT_EQ(input_state.state, 0);
    EXPECT_EQ(Pending(), "-jump 257\n");
    EXPECT_EQ(input_state.old_buttons, 0);
}

// A tap's press and release come in one batch, so SDL's button state has moved on before the press
// is handled: each event's own button and state decide.
TEST_F(InputTest, AQuickClickIsSeenFromItsOwnEvents) {
    static std::string menu_keys;
    const Key_Menu_Hooks saved_hooks = key_menu_hooks;
    key_menu_hooks.on_key = [](int key) { menu_keys += std::to_string(key) + " "; };
    key_menu_hooks.capturing_raw_key = [] { return 1; };
    // Each case fills either queued or menu: a click goes to the bindings or to the key screen,
    // not to both.
    const struct {
        const char *title;
        int sdl_button;
        int destination;
        const char *queued;
        const char *menu;
    } cases[] = {
        {"left in the game", SDL_BUTTON_LEFT, KEY_GAME, "+attack 256\n-attack 256\n", ""},
        {"right in the game", SDL_BUTTON_RIGHT, KEY_GAME, "+jump 257\n-jump 257\n", ""},
        {"middle in the key screen", SDL_BUTTON_MIDDLE, KEY_MENU, "", "258 "},
        {"second extra in the key screen", SDL_BUTTON_X2, KEY_MENU, "", "260 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        command_buffer.current_size = 0;
        menu_keys.clear();
        key_dest = c.destination;
        // The key-screen cases run with the mouse not held, so they also show that capturing a key
        // does not need it.
        input_state.have_mouse = c.destination == KEY_GAME;
        for (const Uint8 state : {SDL_PRESSED, SDL_RELEASED}) {
            SDL_Event event = {};
            event.type = state == SDL_PRESSED ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            event.button.button = static_cast<Uint8>(c.sdl_button);
            // IN_TranslateEvent must go by these two fields. SDL's own button state knows nothing
            // of an event built by hand, so code that asked SDL would see no press here.
            event.button.state = state;
            EXPECT_EQ(IN_TranslateEvent(&event), 1);
        }
        EXPECT_EQ(Pending(), c.queued);
        EXPECT_EQ(menu_keys, c.menu);
        // The release must clear the bit its press set, or the next click of that button would
        // look like no change.
        EXPECT_EQ(input_state.old_buttons, 0);
    }
    key_menu_hooks = saved_hooks;
}

// The window the mouse is held in: a real one on the X server the tests run under.
class MouseTest : public InputTest {
protected:
    // The order is fixed: the X server has to be up before SDL's video starts, and video before
    // the window. The window state is filled in by hand, since it is what IN_RefreshState goes by
    // when it decides whether to hold the mouse.
    void SetUp() override {
        InputTest::SetUp();
        ASSERT_TRUE(x_server.ready()) << "Xvfb did not start";
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("mouse test", 10, 10, 320, 240, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        vid_window_state.window = window;
        vid_window_state.active = 1;
        input_state.initialised = 1;
    }
    void TearDown() override {
        // The refresh lets go of the mouse while the window still exists and vid_window_state
        // still points to it; destroying the window first would leave that pointer dangling. The
        // base TearDown, which wipes input_state, comes last for the same reason.
        input_state.initialised = 0;
        IN_RefreshState();
        vid_window_state = {};
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        InputTest::TearDown();
    }
    // The pointer grab fails while another test's engine window holds it on the shared server.
    PrivateXServer x_server;
    // Stays null when an ASSERT ends SetUp early, because gtest runs TearDown even then.
    SDL_Window *window = nullptr;
};

// Walks one window through active, inactive, minimised, active again and nomouse, with a refresh
// after each change. input_state.state is 2 with mouse and keyboard, 1 with the keyboard alone and
// 0 with neither.
TEST_F(MouseTest, TheMouseIsRelativeOnlyWhileTheWindowIsActive) {
    IN_RefreshState();
    EXPECT_EQ(input_state.state, 2);
    EXPECT_EQ(input_state.have_mouse, 1);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
    EXPECT_EQ(input_state.width, 320);
    EXPECT_EQ(input_state.centre_x, input_state.left + 160);
    input_state.have_mouse = 1;
    // Holds the left button down, so that losing the window has something to release.
    IN_MouseButtons(1);
    vid_window_state.active = 0;
    // Removes the press queued above; what is left to check is the release that the refresh sends.
    command_buffer.current_size = 0;
    IN_RefreshState();
    EXPECT_EQ(input_state.state, 0);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_EQ(Pending(), "-attack 256\n");
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    EXPECT_EQ(x, input_state.right - 80) << "the pointer is left 80 pixels inside the top-right corner";
    EXPECT_EQ(y, input_state.top + 80);
    vid_window_state.active = 1;
    // The window is marked active and minimised at once, and minimised has to win.
    vid_window_state.minimised = 1;
    IN_RefreshState();
    EXPECT_EQ(input_state.have_mouse, 0);
    // Back in the window the mouse is taken again; nomouse gives it back and keeps the keyboard.
    vid_window_state.minimised = 0;
    IN_RefreshState();
    EXPECT_EQ(input_state.state, 2);
    static cvar nomouse;
    nomouse = Cvar_Make(nullptr, "nomouse", "1", 0, "No mouse.");
    Cvar_RegisterVariable(&nomouse);
    IN_RefreshState();
    EXPECT_EQ(input_state.state, 1);
    EXPECT_EQ(input_state.have_mouse, 0);
    EXPECT_EQ(input_state.have_keyboard, 1);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    // Left registered, the variable would keep the mouse away from the tests that follow.
    Cvar_UnregisterVariable(&nomouse);
}

// Each case sets every switch anew, feeds one motion and makes one read. With sensitivity 3 the
// motion (10, 5) becomes (30, 15). Turning gives a yaw of -30 * 0.022 = -0.66 and a pitch of 15 *
// 0.022 = 0.33; moving gives 30 * 0.8 = 24 sideways and -15 forward, as pulling the mouse back
// means walking back.
TEST_F(MouseTest, MotionTurnsTheViewOrMovesWithSensitivityAndTheButtons) {
    struct Case {
        const char *title;
        // The scaled motion is cut to whole units before it is used: at 0.5 the motion (10, 5) is
        // (5, 2.5) and counts as (5, 2), so the pitch is 2 * 0.022 = 0.044 and not 0.055.
        float sensitivity, freelook, lookstrafe;
        bool strafe, mouse_look;
        int dest;
        float yaw, pitch, side, forward;
        int holds_pitch;  // mouse look stops the view's return to level
        // The defaults let the cases that don't involve noclip leave out the last two values.
        int noclip = 0;   // setpos put the player in noclip
        float up = 0;
    };
    // Motion (10, 5): three times that with the default sensitivity.
    const Case cases[] = {
        {"free look turns and looks", 3, 1, 0, false, false, KEY_GAME, -0.66f, 0.33f, 0, 0, 1},
        {"+strafe moves sideways and forward", 3, 1, 0, true, false, KEY_GAME, 0, 0, 24, -15, 1},
        {"without mouse look, forward", 3, 0, 0, false, false, KEY_GAME, -0.66f, 0, 0, -15, 0},
        {"+mlook looks", 3, 0, 0, false, true, KEY_GAME, -0.66f, 0.33f, 0, 0, 1},
        {"lookstrafe with mouse look", 3, 1, 1, false, false, KEY_GAME, 0, 0.33f, 24, 0, 1},
        {"sensitivity is truncated", 0.5f, 1, 0, false, false, KEY_GAME, -0.11f, 0.044f, 0, 0, 1},
        {"the menu drops the motion", 3, 1, 0, false, false, KEY_MENU, 0, 0, 0, 0, 0},
        {"the chat line keeps it", 3, 1, 0, false, false, KEY_CHAT, -0.66f, 0.33f, 0, 0, 1},
        {"+strafe in noclip moves up instead of forward", 3, 1, 0, true, false, KEY_GAME, 0, 0, 24, 0, 1, 1, -15},
        {"noclip without +strafe still moves forward", 3, 0, 0, false, false, KEY_GAME, -0.66f, 0, 0, -15, 0, 1},
    };
    for (const Case &c : cases) {
        sensitivity.value = c.sensitivity;
        in_freelook.value = c.freelook;
        lookstrafe.value = c.lookstrafe;
        input_buttons[BUTTON_STRAFE].state = c.strafe ? BUTTON_DOWN : 0;
        input_buttons[BUTTON_MLOOK].state = c.mouse_look ? BUTTON_DOWN : 0;
        key_dest = c.dest;
        cl.viewangles[0] = cl.viewangles[1] = 0;
        // Starts each case with the view drifting back to level at speed 40. Mouse look has to
        // stop that, setting the flag to 1 and the speed to 0; in the other cases both must stay
        // as they are.
        cl.no_pitch_drift = 0;
        cl.pitch_speed = 40;
        cl.noclip_angle_hack = c.noclip;
        move_command command = {};
        IN_RefreshState();
        // Written straight into the counters after the refresh, so that the read sees exactly this
        // motion.
        in_raw_motion_x = 10;
        in_raw_motion_y = 5;
        IN_MouseMove(&command);
        EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-5) << c.title;
        EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-5) << c.title;
        EXPECT_FLOAT_EQ(command.side_move, c.side) << c.title;
        EXPECT_FLOAT_EQ(command.forward_move, c.forward) << c.title;
        EXPECT_FLOAT_EQ(command.up_move, c.up) << c.title;
        // The read empties the counter even when the menu drops the motion; otherwise the view
        // would jump by it once the menu closes.
        EXPECT_EQ(in_raw_motion_x, 0) << c.title;
        EXPECT_EQ(input_state.mouse_accum_x, 0) << c.title;
        EXPECT_EQ(cl.no_pitch_drift, c.holds_pitch) << c.title;
        EXPECT_EQ(cl.pitch_speed, c.holds_pitch ? 0 : 40) << c.title;
    }
    // These settings are globals, so the default values are put back for the tests that follow.
    sensitivity.value = 3;
    in_freelook.value = 1;
    lookstrafe.value = 0;
    cl.noclip_angle_hack = 0;
    input_buttons[BUTTON_STRAFE].state = input_buttons[BUTTON_MLOOK].state = 0;
}

// Placing the pointer waits on the X server, so a read places it back only after motion came.
TEST_F(MouseTest, AReadPlacesThePointerBackAtTheCentreOnlyAfterMotion) {
    IN_RefreshState();
    ASSERT_EQ(input_state.have_mouse, 1);
    // Asks the X server through SDL for the real pointer position, which shows a warp that
    // input_state alone would not.
    const auto pointer = [] {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        return std::vector<int>{x, y};
    };
    const std::vector<int> centre = {input_state.centre_x, input_state.centre_y};
    EXPECT_EQ(pointer(), centre) << "captured at the centre";
    const std::vector<int> aside = {input_state.left + 20, input_state.top + 30};
    // Moves the real pointer without handing any event to the input module, which therefore knows
    // of no motion.
    SDL_WarpMouseGlobal(aside[0], aside[1]);
    move_command command = {};
    IN_MouseMove(&command);
    EXPECT_EQ(pointer(), aside) << "no motion event: the read leaves the pointer alone";
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 3;
    EXPECT_EQ(IN_TranslateEvent(&motion), 1);
    IN_MouseMove(&command);
    EXPECT_EQ(pointer(), centre) << "after motion the read puts it back";
    // The previous read has used up the motion event, so this move must again be left alone. If
    // the mark stayed set, every later read would wait on the server.
    SDL_WarpMouseGlobal(aside[0], aside[1]);
    IN_MouseMove(&command);
    EXPECT_EQ(pointer(), aside) << "the motion counts once";
}

// With the filter on, a read turns by the mean of its own motion and the one before. For 10, 0, 0,
// 4 the turns are 5, 5, 0 and 2, so the yaw runs -5, -10, -10, -12. The value kept for the next
// read is the unfiltered motion; keeping the mean would make the second turn 2.5.
TEST_F(MouseTest, TheFilterSpreadsEachReadOverItAndTheNext) {
    struct Case {
        const char *title;
        float filter;
        std::vector<int> motions;  // x of each read
        // Running totals, because the yaw is reset once per case and not before each read. The
        // steady 6, 6, 6 turns 3, 6, 6 and so ends at -15, half a read behind the unfiltered -18.
        std::vector<float> yaws;   // the view's yaw after it
    };
    // Sensitivity 1 and m_yaw 1: a unit of motion is a degree.
    const Case cases[] = {
        {"off: each read turns by itself", 0, {10, 0, 0, 4}, {-10, -10, -10, -14}},
        {"on: each read turns half now and half at the next", 1, {10, 0, 0, 4}, {-5, -10, -10, -12}},
        {"on: a steady motion turns as much as without", 1, {6, 6, 6}, {-3, -9, -15}},
    };
    IN_RefreshState();
    for (const Case &c : cases) {
        sensitivity.value = 1;
        m_yaw.value = 1;
        m_filter.value = c.filter;
        // Without this the last motion of one case would leak into the next: the 4 that ends the
        // second case would add 2 degrees to the first read of the third.
        input_state.previous_motion_x = input_state.previous_motion_y = 0;
        cl.viewangles[1] = 0;
        for (size_t i = 0; i < c.motions.size(); i++) {
            move_command command = {};
            in_raw_motion_x = c.motions[i];
            IN_MouseMove(&command);
            EXPECT_FLOAT_EQ(cl.viewangles[1], c.yaws[i]) << c.title << ", read " << i;
        }
    }
    // Puts the default sensitivity and yaw factor back; the view test works out its angles from 3
    // and 0.022.
    sensitivity.value = 3;
    m_yaw.value = 0.022f;
    m_filter.value = 0;
}

}  // namespace
