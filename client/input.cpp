// Client and user interface: input from the window system
#include "client/input.h"

#include <SDL.h>

#include <cmath>

#include "client/client.h"
#include "client/keys.h"
#include "client/movecmd.h"
#include "client/view.h"
#include "core/clock.h"
#include "core/hooks.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/sys.h"
#include "render/video.h"

// Turns SDL events into key events and mouse movement, and decides when the game holds the mouse.
// Keys, text, buttons and the wheel are passed on as their events are translated, whereas motion
// is only summed until IN_MouseMove turns it into view angles or movement for a command.
// IN_RefreshState is the one place that captures or releases the mouse; start-up, shutdown and
// each mouse read go through it. The shared input_state record holds the outcome, together with
// the window's place and the last known buttons.
input_state_record input_state;
// Motion summed from events since ReadMouse last moved it into the accumulators.
int in_raw_motion_x, in_raw_motion_y;
int in_initialised;
// A motion event came since the pointer was last placed. Placing it waits twice on the window
// system, so a read without motion leaves the pointer where it is: at the centre already.
static bool pointer_moved;

cvar sensitivity = Cvar_Make(CL_Init, "sensitivity", "3", CVAR_ARCHIVE, "Mouse speed.");
cvar m_yaw = Cvar_Make(CL_Init, "m_yaw", "0.022", CVAR_ARCHIVE, "Yaw speed of the mouse.");
cvar m_pitch = Cvar_Make(CL_Init, "m_pitch", "0.022", CVAR_ARCHIVE, "Pitch speed of the mouse.");
cvar m_side = Cvar_Make(CL_Init, "m_side", "0.8", CVAR_ARCHIVE, "Sideways speed of the mouse.");
cvar m_forward = Cvar_Make(CL_Init, "m_forward", "1", CVAR_ARCHIVE, "Forward speed of the mouse.");
cvar in_freelook = Cvar_Make(CL_Init, "in_freelook", "1", CVAR_ARCHIVE, "The mouse always looks around.");
cvar lookstrafe = Cvar_Make(CL_Init, "lookstrafe", "0", CVAR_ARCHIVE, "Mouse look strafes sideways.");
cvar lookspring =
    Cvar_Make(CL_Init, "lookspring", "0", CVAR_ARCHIVE, "The view returns to level when mouse look ends.");
cvar m_filter = Cvar_Make(CL_Init, "m_filter", "0", CVAR_ARCHIVE, "Smooth the mouse movement.");

// The closing nullptr marks the end of the list, so new entries go before it.
cvar *const input_cvars[] = {&sensitivity, &m_yaw,       &m_pitch,    &m_side,   &m_forward,
                             &in_freelook, &lookstrafe, &lookspring, &m_filter, nullptr};

// ---- Scancodes to key numbers

struct scancode_row {
    int scancode, key;
};

// Holds the keys whose numbers follow no run; letters, digits, function keys and keypad 1 to 9 are
// filled in by loops in MakeScancodeTable.
constexpr scancode_row scancode_rows[] = {
    {SDL_SCANCODE_RETURN, 13}, {SDL_SCANCODE_ESCAPE, 27}, {SDL_SCANCODE_BACKSPACE, 8}, {SDL_SCANCODE_TAB, 9},
    {SDL_SCANCODE_SPACE, 32}, {SDL_SCANCODE_MINUS, 45}, {SDL_SCANCODE_EQUALS, 61}, {SDL_SCANCODE_LEFTBRACKET, 91},
    {SDL_SCANCODE_RIGHTBRACKET, 93}, {SDL_SCANCODE_BACKSLASH, 92}, {SDL_SCANCODE_SEMICOLON, 59},
    {SDL_SCANCODE_APOSTROPHE, 39}, {SDL_SCANCODE_GRAVE, 96}, {SDL_SCANCODE_COMMA, 44}, {SDL_SCANCODE_PERIOD, 46},
    {SDL_SCANCODE_SLASH, 47}, {SDL_SCANCODE_CAPSLOCK, 137}, {SDL_SCANCODE_PRINTSCREEN, 142},
    {SDL_SCANCODE_SCROLLLOCK, 139}, {SDL_SCANCODE_PAUSE, 140}, {SDL_SCANCODE_INSERT, 143}, {SDL_SCANCODE_HOME, 151},
    {SDL_SCANCODE_PAGEUP, 149}, {SDL_SCANCODE_DELETE, 144}, {SDL_SCANCODE_END, 152}, {SDL_SCANCODE_PAGEDOWN, 150},
    {SDL_SCANCODE_RIGHT, 146}, {SDL_SCANCODE_LEFT, 145}, {SDL_SCANCODE_DOWN, 148}, {SDL_SCANCODE_UP, 147},
    {SDL_SCANCODE_NUMLOCKCLEAR, 138}, {SDL_SCANCODE_KP_DIVIDE, 192}, {SDL_SCANCODE_KP_MULTIPLY, 187},
    {SDL_SCANCODE_KP_MINUS, 190}, {SDL_SCANCODE_KP_PLUS, 188}, {SDL_SCANCODE_KP_ENTER, 193},
    {SDL_SCANCODE_KP_0, 177}, {SDL_SCANCODE_KP_PERIOD, 191}, {SDL_SCANCODE_APPLICATION, 136},
    {SDL_SCANCODE_DECIMALSEPARATOR, 189}, {SDL_SCANCODE_LCTRL, 128}, {SDL_SCANCODE_LSHIFT, 132},
    {SDL_SCANCODE_LALT, 130}, {SDL_SCANCODE_LGUI, 134}, {SDL_SCANCODE_RCTRL, 129}, {SDL_SCANCODE_RSHIFT, 133},
    {SDL_SCANCODE_RALT, 131}, {SDL_SCANCODE_RGUI, 135},
};

struct scancode_table {
    int keys[IN_SCANCODES];
};

static constexpr scancode_table MakeScancodeTable() {
    // Entries that nothing fills stay 0, which IN_KeyForScancode returns for "no key". The table
    // is built at compile time, so a scancode beyond IN_SCANCODES stops the build.
    scancode_table table = {};
    for (int i = 0; i < 26; i++)
        table.keys[SDL_SCANCODE_A + i] = 'A' + i;
    for (int i = 0; i < 9; i++) {
        table.keys[SDL_SCANCODE_1 + i] = '1' + i;
        // Gives 178 to 186, which fits between keypad 0 at 177 and the keypad's multiply key at
        // 187.
        table.keys[SDL_SCANCODE_KP_1 + i] = 178 + i;
    }
    // SDL places 0 after 9, while the character '0' comes before '1', so it cannot be part of the
    // loop.
    table.keys[SDL_SCANCODE_0] = '0';
    for (int i = 0; i < 12; i++)
        table.keys[SDL_SCANCODE_F1 + i] = 153 + i;
    for (const scancode_row &row : scancode_rows)
        table.keys[row.scancode] = row.key;
    return table;
}

constexpr scancode_table scancode_keys = MakeScancodeTable();

int IN_KeyForScancode(int scancode) {
    if (scancode < 0 || scancode >= IN_SCANCODES)
        return 0;
    return scancode_keys.keys[scancode];
}

// ---- The state machine

// Once the video subsystem is shut down, SDL's mouse calls still reach the driver it freed.
static bool VideoUp() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

static void PlacePointer(int x, int y) {
    // Cleared before the attempt, so a failed placement is not tried again until the mouse moves
    // or the state changes.
    pointer_moved = false;
    if (!VideoUp() || SDL_WarpMouseGlobal(x, y) != 0)
        core_hooks.dprint("Unable to set mouse position");
}

static void SetRelativeMode(bool on) {
    if (VideoUp())
        SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
    // Records what was asked for even when the video subsystem is down and SDL was not called, so
    // a release during shutdown still leaves the record consistent.
    input_state.relative_mode = on;
}

// Reads the window's place; true when it moved or changed size.
static bool ReadWindowRect() {
    input_state_record &in = input_state;
    int x = 0, y = 0, width = 0, height = 0;
    if (vid_window_state.window) {
        SDL_GetWindowPosition(vid_window_state.window, &x, &y);
        SDL_GetWindowSize(vid_window_state.window, &width, &height);
    }
    // The edges and the centre derive from these four values alone, so when none has changed the
    // rest is still right. Without a window all four are 0.
    if (x == in.left && y == in.top && width == in.width && height == in.height)
        return false;
    in.left = x;
    in.top = y;
    in.width = width;
    in.height = height;
    in.right = x + width;
    in.bottom = y + height;
    // Doubling first leaves a single division: x = 100 and width = 641 give 841 / 2 = 420.
    in.centre_x = (2 * x + width) / 2;
    in.centre_y = (2 * y + height) / 2;
    return true;
}

static void CaptureMouse() {
    input_state_record &in = input_state;
    // Must come before the pointer is placed, because the centre is worked out here.
    ReadWindowRect();
    SetRelativeMode(true);
    Con_WriteDevLine("Mouse Captured");
    PlacePointer(in.centre_x, in.centre_y);
    in.mouse_accum_x = in.mouse_accum_y = 0;
    in.have_mouse = 1;
}

static void ReleaseMouse() {
    input_state_record &in = input_state;
    // Once have_mouse is 0, IN_MouseButtons normally ignores button events, so a button held now
    // would otherwise stay down.
    Key_ReleaseMouseButtons();
    // Leaves the pointer 80 in from the window's top right corner instead of at the centre.
    PlacePointer(in.right - 80, in.top + 80);
    SetRelativeMode(false);
    Con_WriteDevLine("Mouse Released");
    // With no button remembered as held, the first press after the next capture counts as a new
    // one.
    in.old_buttons = 0;
    in.mouse_accum_x = in.mouse_accum_y = 0;
    in.have_mouse = 0;
}

static bool NoMouse() {
    // Looked up by name on each refresh, so a change takes effect at the next one; if the variable
    // does not exist, the mouse is allowed.
    const cvar *nomouse = Cvar_Lookup("nomouse");
    return nomouse && nomouse->value != 0;
}

void IN_RefreshState() {
    input_state_record &in = input_state;
    const vid_window_record &window = vid_window_state;
    in.disabled_windows_key = vid_current_mode.kind == 1;  // the platform grabs no system key here
    // The target is 2 for keyboard and mouse, 1 for the keyboard alone and 0 for neither. Losing
    // the window or its focus outranks the mouse settings, which only lower the target to 1.
    int target = 2;
    if (!in.initialised || !window.window || !window.active || window.minimised || window.hidden)
        target = 0;
    else if (NoMouse() || window.mouse_disabled)
        target = 1;
    in.have_keyboard = target >= 1;
    // Acts only when the target and have_mouse disagree, so calling this repeatedly does not
    // capture or release again.
    if (target == 2 && !in.have_mouse)
        CaptureMouse();
    else if (target < 2 && in.have_mouse)
        ReleaseMouse();
    in.state = target;
    // A moved or resized window has a new centre, and motion gathered around the old one is
    // dropped. Right after a capture this finds no change, because CaptureMouse has just read the
    // window.
    if (in.have_mouse && ReadWindowRect()) {
        PlacePointer(in.centre_x, in.centre_y);
        in.mouse_accum_x = in.mouse_accum_y = 0;
    }
}

void IN_FocusLostHook() {}

void IN_MouseButtons(int bits) {
    input_state_record &in = input_state;
    // A menu that waits for a key to bind may receive mouse buttons even while the mouse is not
    // captured.
    const bool raw_capture = key_dest == KEY_MENU && key_menu_hooks.capturing_raw_key &&
                             key_menu_hooks.capturing_raw_key();
    if (!in.have_mouse && !raw_capture)
        return;
    for (int button = 0; button < 5; button++) {
        // Compares the full set of held buttons with the previous one and reports only
        // differences: going from 1 to 3 sends a single press, for K_MOUSE1 + 1.
        const int bit = 1 << button;
        if ((bits & bit) && !(in.old_buttons & bit))
            Key_ReceiveInput(K_MOUSE1 + button, 1, 0);
        else if (!(bits & bit) && (in.old_buttons & bit))
            Key_ReceiveInput(K_MOUSE1 + button, 0, 0);
    }
    in.old_buttons = bits;
}

// ---- Events

int IN_TranslateEvent(const SDL_Event *event) {
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const int key = IN_KeyForScancode(event->key.keysym.scancode);
        // A scancode without a key number sends nothing, yet the event still counts as handled.
        if (key)
            Key_ReceiveInput(key, event->type == SDL_KEYDOWN, 0);
        return 1;
    }
    case SDL_TEXTINPUT:
        for (const char *c = event->text.text; *c && c < event->text.text + sizeof(event->text.text); c++) {
            // Text travels separately from key presses, with key number 0 and one event per byte.
            // Bytes outside printable ASCII are sent as character 0, so an accented letter of two
            // UTF-8 bytes makes two such events.
            const int byte = static_cast<unsigned char>(*c);
            Key_ReceiveInput(0, 1, byte >= 32 && byte <= 126 ? byte : 0);
        }
        return 1;
    case SDL_MOUSEMOTION:
        // Added up, not stored, because several motion events can arrive between two reads.
        in_raw_motion_x += event->motion.xrel;
        in_raw_motion_y += event->motion.yrel;
        pointer_moved = true;
        return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int buttons, modifiers, x, y;
        Window_ReadMouseEvent(event, &buttons, &modifiers, &x, &y);
        // Expects every button held at this moment, not just the one that caused the event, since
        // it finds the changes itself.
        IN_MouseButtons(buttons);
        return 1;
    }
    case SDL_MOUSEWHEEL: {
        const int key = event->wheel.y > 0 ? K_MWHEELUP : K_MWHEELDOWN;
        // The wheel has no release event, so press and release are sent together; otherwise the
        // key would remain down.
        Key_ReceiveInput(key, 1, 0);
        Key_ReceiveInput(key, 0, 0);
        return 1;
    }
    default:
        return 0;
    }
}

void IN_ProcessEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (System_HandleEvent(&event))
            System_ShutdownAndExit();
    if (!cls.timedemo)  // a timedemo measures the frame rate: the sleep would count in every frame
        Time_Sleep(1);
}

// ---- The mouse and the movement

static void ReadMouse() {
    input_state_record &in = input_state;
    // Comes first so that a lost window or a changed setting decides whether the motion below is
    // used at all.
    IN_RefreshState();
    if (!in.have_mouse) {
        in.old_key_dest = key_dest;
        return;
    }
    in.mouse_accum_x += in_raw_motion_x;
    in.mouse_accum_y += in_raw_motion_y;
    in_raw_motion_x = in_raw_motion_y = 0;
    if (pointer_moved)
        PlacePointer(in.centre_x, in.centre_y);
    const auto looks = [](int destination) { return destination == KEY_GAME || destination == KEY_CHAT; };
    // Menus discard motion in every video mode. In mode kind 1 both the present and the previous
    // destination must be game or chat, so the first read after leaving the console is discarded
    // too and the view does not jump.
    if (key_dest == KEY_MENU ||
        (vid_current_mode.kind == 1 && (cl.paused || !looks(key_dest) || !looks(in.old_key_dest))))
        in.mouse_accum_x = in.mouse_accum_y = 0;
    // Updated only after the test above, which needs the destination of the previous read.
    in.old_key_dest = key_dest;
}

void IN_MouseMove(move_command *command) {
    input_state_record &in = input_state;
    ReadMouse();
    float motion_x = static_cast<float>(in.mouse_accum_x), motion_y = static_cast<float>(in.mouse_accum_y);
    if (m_filter.value != 0) {  // the mean of this read and the one before: a jerk spreads over two
        motion_x = (motion_x + static_cast<float>(in.previous_motion_x)) * 0.5f;
        motion_y = (motion_y + static_cast<float>(in.previous_motion_y)) * 0.5f;
    }
    // Stores the unfiltered counts, and does so before the early return: with the filter on, 10
    // followed by 0 gives 5, 5 and then 0. Skipping the update on a still read would average the
    // old motion in again.
    in.previous_motion_x = in.mouse_accum_x;
    in.previous_motion_y = in.mouse_accum_y;
    if (motion_x == 0 && motion_y == 0)
        return;
    // Truncation goes toward zero, so both directions lose the same: at sensitivity 0.5, 3 counts
    // give 1 and -3 give -1.
    const float mx = std::trunc(motion_x * sensitivity.value);
    const float my = std::trunc(motion_y * sensitivity.value);
    const bool mouse_look = in_freelook.value != 0 || (input_buttons[BUTTON_MLOOK].state & BUTTON_DOWN);
    const bool strafe = input_buttons[BUTTON_STRAFE].state & BUTTON_DOWN;
    // Sideways motion either strafes or turns, not both. When turning, 10 counts at sensitivity 3
    // and m_yaw 0.022 take 0.66 off the yaw.
    if (strafe || (lookstrafe.value != 0 && mouse_look))
        command->side_move += m_side.value * mx;
    else
        cl.viewangles[1] -= m_yaw.value * mx;
    if (mouse_look)
        V_HoldPitch();  // the player aims: the view stops returning to level
    // Holding strafe takes vertical motion away from the pitch even during mouse look; it then
    // moves the player up, if cl.noclip_angle_hack is set, or forward.
    if (mouse_look && !strafe) {
        cl.viewangles[0] += m_pitch.value * my;
        CL_ClampPitch();
    } else if (cl.noclip_angle_hack && strafe) {
        command->up_move -= m_forward.value * my;
    } else {
        // SDL's y grows downward, so pushing the mouse away gives a negative my, and subtracting
        // it moves forward.
        command->forward_move -= m_forward.value * my;
    }
    // ReadMouse adds to these, so motion left here would be applied again with the next command.
    in.mouse_accum_x = in.mouse_accum_y = 0;
}

// ---- Start-up and commands

static const char *StateName(int state) {
    // Ordered by the targets 0 to 2 that IN_RefreshState stores in state.
    static constexpr const char *names[] = {"input_none", "input_have_keyboard", "input_have_mouse_keyboard"};
    return state >= 0 && state <= 2 ? names[state] : "";
}

static void IN_Info_f(Core_LineTokens *) {
    // Shows the record as last stored, without refreshing it, so the rectangle may predate a
    // window move.
    const input_state_record &in = input_state;
    Con_WriteLine("IN Info ...");
    Con_WriteLine("%-25s :  %s", "current_state", StateName(in.state));
    Con_WriteLine("%-25s :  %d", "initialized", in.initialised);
    Con_WriteLine("%-25s :  %d", "have_mouse", in.have_mouse);
    Con_WriteLine("%-25s :  %d", "have_keyboard", in.have_keyboard);
    Con_WriteLine("%-25s :  %d", "disabled_windows_key", in.disabled_windows_key);
    Con_WriteLine("%-25s :  (%d, %d)-(%d, %d) center: %d, %d", "mouse_clip_screen_rect:", in.left, in.top, in.right,
                  in.bottom, in.centre_x, in.centre_y);
    Con_WriteLine("%-25s :  %d", "mouse_accum_x", in.mouse_accum_x);
    Con_WriteLine("%-25s :  %d", "mouse_accum_y", in.mouse_accum_y);
    Con_WriteLine("%-25s :  %d", "mouse_old_button_state", in.old_buttons);
}

static void IN_ForceCenterView_f(Core_LineTokens *) {
    cl.viewangles[0] = 0;
}

// Both rows name IN_Init as their owner, the same function that IN_Init passes to
// Cmd_RegisterModule. The empty row ends the table.
const command_row input_commands[] = {
    {IN_Init, "force_centerview", IN_ForceCenterView_f, "Sets the view pitch level."},
    {IN_Init, "in_info", IN_Info_f, "Prints the state of the keyboard and the mouse."},
    {},
};

void IN_Init() {
    Cmd_RegisterModule(IN_Init);
    // Has to be set before the refresh, which would otherwise choose target 0 and leave the mouse
    // alone.
    input_state.initialised = in_initialised = 1;
    IN_RefreshState();
    Con_WriteLine("Input initialized");
}

void IN_Shutdown() {
    // Clearing the flag forces target 0, so the refresh releases the mouse if it is held.
    input_state.initialised = in_initialised = 0;
    IN_RefreshState();
}

void IN_Frame() {}
