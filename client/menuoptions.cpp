// Client and user interface: the options, keys, help, video and quit menus
#include "client/menuoptions.h"

#include <cstdio>
#include <cstring>

#include "client/consolekeys.h"
#include "client/keys.h"
#include "client/menu.h"
#include "client/screenshot.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "render/video.h"
#include "sound/sound.h"

// Runs the options, key binding, help, video and quit screens, each with an opening function, a
// key handler and, help aside, a drawing function here. Opening functions prepare what the screen
// needs and hand over to M_OpenScreen; drawing and key handling then work from shared cursors and
// the current settings. The options screen is driven by a row table whose setting pointers are
// filled on opening, so M_MenuOptions_f has to run before its rows are drawn or adjusted. The
// video screen only edits settings or queues console commands, and the quit screen remembers where
// it was opened from so it can go back there.
int menu_options_cursor, menu_keys_cursor, menu_video_cursor;

// The row is tied to cl_forwardspeed alone, so the back speed is written here too, to keep the
// pair equal.
static void SetAlwaysRun(int on) {
    Cvar_SetNumber("cl_forwardspeed", on ? 400 : 200);
    Cvar_SetNumber("cl_backspeed", on ? 400 : 200);
}

// Flips the sign and keeps the size, so 0.022 becomes -0.022 and a second call restores it. The
// argument is ignored, and nothing happens when the setting is not registered.
static void InvertMouse(int) {
    if (cvar *pitch = Cvar_Lookup("m_pitch"))
        Cvar_SetDirectNumber(pitch, -pitch->value);
}

// The settings are looked up when the screen opens: their modules register them.
constexpr const char *option_setting_names[MENU_OPTION_ROWS] = {
    nullptr, nullptr, nullptr, "viewsize", "contrast", "gamma", "sensitivity", "bgmvolume", "volume",
    "cl_forwardspeed", "in_freelook", "m_pitch", "lookspring", nullptr,
};

// The first number of a row must match its position: M_OnKeyOptions picks the action by that
// number, while CursorRow and option_setting_names go by position. Row 5, Gamma, is also addressed
// by a fixed index in CursorRow and VisibleOptionRows, so moving it means changing those too.
menu_option_row menu_options[MENU_OPTION_ROWS] = {
    {0, "    Customize controls", "", MENU_ROW_ACTION, nullptr, 0, 0, 0, nullptr, 0},
    {1, "         Go to console", "", MENU_ROW_ACTION, nullptr, 0, 0, 0, nullptr, 0},
    {2, "     Reset to defaults", "", MENU_ROW_ACTION, nullptr, 0, 0, 0, nullptr, 0},
    {3, "           Screen size", "", MENU_ROW_SLIDER, nullptr, 10, 30, 120, nullptr, 0},
    {4, "              Contrast", "", MENU_ROW_SLIDER, nullptr, 21, 1, 2, nullptr, 0},
    {5, "                 Gamma", "", MENU_ROW_SLIDER, nullptr, 21, 1.25f, 0.5f, nullptr, 0},
    {6, "           Mouse Speed", "", MENU_ROW_SLIDER, nullptr, 11, 1, 11, nullptr, 0},
    {7, "          Music Volume", "", MENU_ROW_SLIDER, nullptr, 11, 0, 3, nullptr, 0},
    {8, "          Sound Volume", "", MENU_ROW_SLIDER, nullptr, 21, 0, 1, nullptr, 0},
    {9, "            Always Run", "", MENU_ROW_TOGGLE, nullptr, 1, 200, 0, SetAlwaysRun, 0},
    {10, "            Mouse Look", "", MENU_ROW_TOGGLE, nullptr, 0, 0, 0, nullptr, 0},
    {11, "          Invert Mouse", "", MENU_ROW_TOGGLE, nullptr, 2, 0, 0, InvertMouse, 0},
    {12, "            Lookspring", "levels view for keyboarders", MENU_ROW_TOGGLE, nullptr, 0, 0, 0, nullptr, 0},
    {13, "         Video Options", "", MENU_ROW_SUBMENU, nullptr, 0, 0, 0, nullptr, 0},
};

// ---- Options

void M_MenuOptions_f() {
    // Rows without a name get a null setting. The lookup is repeated at each opening, before the
    // screen can draw a row.
    for (int i = 0; i < MENU_OPTION_ROWS; i++)
        menu_options[i].setting = option_setting_names[i] ? Cvar_Lookup(option_setting_names[i]) : nullptr;
    M_OpenScreen(MS_OPTIONS);
}

// The row the cursor addresses: with Gamma hidden the rows past it move up one.
static menu_option_row &CursorRow() {
    // The cursor counts visible rows. With Gamma hidden, cursor 4 still means Contrast, but cursor
    // 5 becomes index 6, Mouse Speed. The upper bound keeps a cursor left on 13 from reaching past
    // the table.
    int index = menu_options_cursor;
    if (menu_options[5].hidden && index > 4 && index + 1 < MENU_OPTION_ROWS)
        index++;
    return menu_options[index];
}

// This is the wrap length for the cursor, so it must shrink by one whenever CursorRow skips Gamma.
static int VisibleOptionRows() {
    return menu_options[5].hidden ? MENU_OPTION_ROWS - 1 : MENU_OPTION_ROWS;
}

void M_DrawOptions() {
    M_DrawTitle("gfx/p_option.lmp");
    int y = 32;
    for (const menu_option_row &row : menu_options) {
        // A hidden row is skipped before y advances, so the rows below close the gap and stay in
        // line with the cursor.
        if (row.hidden)
            continue;
        M_Print(16, y, row.label);
        if (row.type == MENU_ROW_SLIDER)
            M_DrawSlider(220, y, M_EvalOptionRow(row));
        else if (row.type == MENU_ROW_TOGGLE)
            M_DrawToggle(220, y, M_EvalOptionRow(row) != 0);
        else if (row.type == MENU_ROW_SUBMENU) {
            char text[32];
            // Settings are held as floats, so they are turned into whole numbers for the text. A
            // size of 640 by 480 with a stretch of 2 reads "640x480 x2"; at 1 or below the scale
            // is left out.
            const int w = SaturateToInt32(vid_width.value), h = SaturateToInt32(vid_height.value);
            if (vid_stretch.value > 1)
                std::snprintf(text, sizeof(text), "%dx%d x%d", w, h, SaturateToInt32(vid_stretch.value));
            else
                std::snprintf(text, sizeof(text), "%dx%d", w, h);
            M_Print(220, y, text);
        }
        y += 8;
    }
    const char *hint = CursorRow().hint;
    const int length = static_cast<int>(std::strlen(hint));
    // Centres the hint in 40 columns of 8 pixels: each unused column adds 4 pixels on the left.
    // The 27-character Lookspring hint therefore starts at (40 - 27) * 4 = 52.
    if (length)
        M_Print((40 - length) * 4, y + 8, hint);
    // The raw cursor is right here, not the row's index, because hidden rows take no space on
    // screen.
    M_DrawCharacter(200, 32 + 8 * menu_options_cursor, M_BlinkCursor());
}

void M_OnKeyOptions(int key) {
    // The row is taken before the arrow keys move the cursor, so an adjustment applies to the row
    // that was selected when the key arrived.
    menu_option_row &row = CursorRow();
    switch (key) {
    case K_UPARROW: menu_options_cursor = M_StepCursor(menu_options_cursor, -1, VisibleOptionRows()); break;
    case K_DOWNARROW: menu_options_cursor = M_StepCursor(menu_options_cursor, 1, VisibleOptionRows()); break;
    case K_LEFTARROW: M_AdjustOptionRow(row, -0.5f); break;
    case K_RIGHTARROW: M_AdjustOptionRow(row, 0.5f); break;
    case K_ESCAPE:
        // Leaving with Escape is the point where this screen saves the configuration.
        Host_SaveConfig();
        M_MenuMain_f();
        break;
    case K_ENTER:
        // Switching on the row's own number keeps the actions right when a hidden Gamma shifts the
        // cursor. Rows without a case of their own are adjusted by a full step of 1, against 0.5
        // for the arrows.
        switch (row.index) {
        case 0: menu_enter_sound = 1; M_MenuKeys_f(); break;
        case 1: menu_enter_sound = 1; Con_ToggleConsole_f(nullptr); break;
        case 2:
            menu_enter_sound = 1;
            // Nothing is reset unless the question is answered yes. The order of the two commands
            // matters: default.cfg has to run after the reset to put its values on top.
            if (SCR_AskYesNo("Are you sure you want to reset\nall keys and settings?", 0, 0))
                Cbuf_AddText("resetall\nexec default.cfg\n");
            break;
        case 13: menu_enter_sound = 1; M_MenuVideo_f(); break;
        default: M_AdjustOptionRow(row, 1); break;
        }
        break;
    default: break;
    }
}

// ---- Keys

constexpr const char *key_rows[MENU_KEY_ROWS][2] = {
    {"+attack", "attack"}, {"+jump", "jump"}, {"+forward", "move forward"}, {"+back", "move back"},
    {"+moveleft", "move left"}, {"+moveright", "move right"}, {"+left", "turn left"},
    {"+right", "turn right"}, {"+moveup", "swim up"}, {"+movedown", "swim down"},
    {"impulse 10", "next weapon"}, {"impulse 12", "last weapon"}, {"+speed", "run"},
    {"+lookup", "look up"}, {"+lookdown", "look down"}, {"+mlook", "mouse look"},
    {"+klook", "keyboard look"}, {"+strafe", "sidestep"}, {"centerview", "center view"},
};

// Returns how many keys were found, in rising key number and at most three. Only that many entries
// of keys are filled, so callers must not read past the count. The binding must match the whole
// command exactly, including case.
int M_FindKeysForCommand(const char *command, int keys[3]) {
    int count = 0;
    for (int key = 0; key < KEY_COUNT && count < 3; key++) {
        const char *binding = Key_GetBinding(key);
        if (binding && std::strcmp(binding, command) == 0)
            keys[count++] = key;
    }
    return count;
}

// Walks the whole key range instead of using M_FindKeysForCommand, which stops at three and would
// leave further bindings in place.
static void UnbindCommand(const char *command) {
    for (int key = 0; key < KEY_COUNT; key++) {
        const char *binding = Key_GetBinding(key);
        if (binding && std::strcmp(binding, command) == 0)
            Key_StoreBinding(key, "");
    }
}

void M_MenuKeys_f() {
    M_OpenScreen(MS_KEYS);
}

void M_DrawKeys() {
    M_DrawPicCentred(4, "gfx/ttl_cstm.lmp");
    if (menu_key_capture)
        M_Print(12, 32, "Press a key or button for this action");
    else
        M_Print(18, 32, "Enter to change, backspace to clear");
    for (int row = 0; row < MENU_KEY_ROWS; row++) {
        const int y = 48 + 8 * row;
        M_Print(16, y, key_rows[row][1]);
        int keys[3];
        const int count = M_FindKeysForCommand(key_rows[row][0], keys);
        if (count == 0) {
            M_Print(140, y, "???");
            continue;
        }
        // Must start as an empty string because the names are appended. Each append leaves one
        // byte for the terminator, so long key names are cut off instead of overrunning the
        // buffer.
        char text[96] = "";
        for (int i = 0; i < count; i++) {
            if (i)
                std::strncat(text, " or ", sizeof(text) - std::strlen(text) - 1);
            std::strncat(text, Key_NameForNumber(keys[i], 0), sizeof(text) - std::strlen(text) - 1);
        }
        M_PrintWhite(140, y, text);
    }
    M_DrawCharacter(130, 48 + 8 * menu_keys_cursor, menu_key_capture ? '=' : M_BlinkCursor());
}

void M_OnKeyKeys(int key) {
    const char *command = key_rows[menu_keys_cursor][0];
    // Capture comes before the normal keys; otherwise arrows, Enter or Backspace would move or
    // clear rows and could never be bound.
    if (menu_key_capture) {
        S_LocalSound("misc/menu1.wav");
        // Escape and the backquote cancel the capture and leave the bindings as they were, so
        // neither can be assigned from this screen.
        if (key != K_ESCAPE && key != '`') {
            char line[80];
            // The quotes keep a command with a space, such as impulse 10, together as one
            // argument.
            std::snprintf(line, sizeof(line), "bind \"%s\" \"%s\"", Key_NameForNumber(key, 0), command);
            Cbuf_PrependLine(line);
        }
        menu_key_capture = 0;
        return;
    }
    int keys[3];
    switch (key) {
    case K_UPARROW:
    case K_LEFTARROW: menu_keys_cursor = M_StepCursor(menu_keys_cursor, -1, MENU_KEY_ROWS); break;
    case K_DOWNARROW:
    case K_RIGHTARROW: menu_keys_cursor = M_StepCursor(menu_keys_cursor, 1, MENU_KEY_ROWS); break;
    case K_BACKSPACE:
    case K_DEL:
        S_LocalSound("misc/menu2.wav");
        UnbindCommand(command);
        break;
    case K_ENTER:
        S_LocalSound("misc/menu2.wav");
        // A command with three keys is cleared first, since the screen shows no more than three.
        // With two keys the new one is added; with three it replaces them all. The clearing
        // happens at once, so cancelling the capture afterwards does not bring the old keys back.
        if (M_FindKeysForCommand(command, keys) == 3)
            UnbindCommand(command);
        menu_key_capture = 1;
        break;
    case K_ESCAPE: M_MenuOptions_f(); break;
    default: break;
    }
}

// ---- Help

void M_OpenHelp() {
    M_OpenScreen(MS_HELP);
    menu_help_page = 0;
}

void M_OnKeyHelp(int key) {
    switch (key) {
    case K_ESCAPE: M_MenuMain_f(); break;
    case K_LEFTARROW:
    case K_DOWNARROW:
        menu_enter_sound = 1;
        // Pages run from 0 to 5 and wrap: going back from 0 shows 5, and going forward from 5
        // shows 0.
        menu_help_page = menu_help_page == 0 ? 5 : menu_help_page - 1;
        break;
    case K_RIGHTARROW:
    case K_UPARROW:
        menu_enter_sound = 1;
        menu_help_page = menu_help_page == 5 ? 0 : menu_help_page + 1;
        break;
    default: break;
    }
}

// ---- Video

struct video_size {
    int width, height;
};
// Distinct sizes in the order the mode list gives them. Only the first video_size_count entries
// are valid, and M_BuildVideoSizeList refills them.
static video_size video_sizes[VID_MAX_MODES];
static int video_size_count;
static int video_ratio[2];

void M_BuildVideoSizeList() {
    video_size_count = 0;
    // The cap keeps the list within video_sizes, as at most one size is added per mode. Entry 0 of
    // the mode list is left out.
    const int count = vid_modes.count < VID_MAX_MODES ? vid_modes.count : VID_MAX_MODES;
    for (int i = 1; i < count; i++) {
        const display_mode &mode = vid_modes.entries[i];
        int known = 0;
        // Modes that share width and height but differ otherwise give one entry, so stepping never
        // appears to stand still.
        for (int k = 0; k < video_size_count && !known; k++)
            known = video_sizes[k].width == mode.width && video_sizes[k].height == mode.height;
        if (!known)
            video_sizes[video_size_count++] = {mode.width, mode.height};
    }
}

int M_VideoSizeCount() {
    return video_size_count;
}

// Divides both numbers by common factors, starting again from 2 after each hit so repeated factors
// are removed. For 640 by 480, halving gives 20 by 15, then 5 gives 4 by 3. A zero or negative
// size skips the loop and is returned unchanged.
void M_ReduceRatio(int width, int height, int ratio[2]) {
    ratio[0] = width;
    ratio[1] = height;
    for (int i = 2; i < (ratio[0] < ratio[1] ? ratio[0] : ratio[1]);) {
        if (ratio[0] % i == 0 && ratio[1] % i == 0) {
            ratio[0] /= i;
            ratio[1] /= i;
            i = 2;
        } else {
            i++;
        }
    }
}

static void ReduceChosenRatio() {
    M_ReduceRatio(SaturateToInt32(vid_width.value), SaturateToInt32(vid_height.value), video_ratio);
}

static void StepVideoSize(int step) {
    // Without this check an empty list would still have its entry 0 copied into the settings.
    if (video_size_count == 0)
        return;
    // A current size that is not in the list falls back to the first entry, whatever the step.
    int index = 0;
    for (int i = 0; i < video_size_count; i++)
        if (video_sizes[i].width == SaturateToInt32(vid_width.value) &&
            video_sizes[i].height == SaturateToInt32(vid_height.value)) {
            index = i + step;
            // Wraps at both ends: with five sizes, a step forward from index 4 gives 0 and a step
            // back from 0 gives 4.
            index = index < 0 ? video_size_count - 1 : index >= video_size_count ? 0 : index;
            break;
        }
    Cvar_SetDirectNumber(&vid_width, static_cast<float>(video_sizes[index].width));
    Cvar_SetDirectNumber(&vid_height, static_cast<float>(video_sizes[index].height));
    // M_DrawVideo shows the stored ratio without working it out, so it must be refreshed after
    // each change of size.
    ReduceChosenRatio();
}

// Stepping right cycles 0, 1, 2, 0 and stepping left runs 0, 2, 1, 0. Values set elsewhere are
// pulled into the cycle: 5 goes to 2 on the left and to 0 on the right, and a fraction is cut
// first, so 1.5 goes left to 0.
float M_StepStretch(float value, int step) {
    const int d = static_cast<int>(value);
    if (step < 0)
        return value <= 0 ? 2.0f : d <= 1 ? 0.0f : d <= 3 ? static_cast<float>(d - 1) : 2.0f;
    if (value >= 2 || d < -1)
        return 0;
    return d <= 0 ? static_cast<float>(d + 1) : 2.0f;
}

void M_MenuVideo_f() {
    // Built here rather than by the video module, which sits below the menus.
    M_BuildVideoSizeList();
    // The settings must be loaded from the current mode before the ratio is reduced, because the
    // ratio is computed from them.
    VID_SetModeCvars(&vid_current_mode);
    ReduceChosenRatio();
    M_OpenScreen(MS_VIDEO);
}

void M_DrawVideo() {
    static constexpr const char *labels[5] = {"        Video mode", "        Fullscreen", "     Integer scale",
                                              "      Test changes", "     Apply changes"};
    // The y positions are uneven to group the rows, so labels, values and cursor must all go
    // through this table.
    static constexpr int rows_y[5] = {48, 56, 72, 88, 96};
    M_DrawTitle("gfx/p_option.lmp");
    M_Print(108, 32, "Video Options");
    for (int row = 0; row < 5; row++)
        M_Print(16, rows_y[row], labels[row]);
    char text[48];
    std::snprintf(text, sizeof(text), "%dx%d (%d:%d)", SaturateToInt32(vid_width.value),
                  SaturateToInt32(vid_height.value), video_ratio[0], video_ratio[1]);
    M_Print(184, rows_y[0], text);
    M_DrawToggle(184, rows_y[1], vid_fullscreen.value != 0);
    M_Print(184, rows_y[2], vid_stretch.value >= 2   ? "320x240 nearest"
                            : vid_stretch.value >= 1 ? "640x480 nearest"
                                                     : "Auto");
    M_DrawCharacter(168, rows_y[menu_video_cursor], M_BlinkCursor());
}

void M_OnKeyVideo(int key) {
    switch (key) {
    case K_UPARROW: menu_video_cursor = M_StepCursor(menu_video_cursor, -1, 5); break;
    case K_DOWNARROW: menu_video_cursor = M_StepCursor(menu_video_cursor, 1, 5); break;
    case K_ESCAPE:
        // Puts back the current mode's settings, so a size that was chosen but not applied is
        // dropped on leaving.
        VID_SetModeCvars(&vid_current_mode);
        S_LocalSound("misc/menu1.wav");
        M_MenuOptions_f();
        break;
    case K_ENTER:
        menu_enter_sound = 1;
        // Enter has no effect on the scale row, number 2, which responds to left and right only.
        switch (menu_video_cursor) {
        case 0: StepVideoSize(1); break;
        case 1: Cbuf_AddText("toggle vid_fullscreen\n"); break;
        case 3: Cbuf_AddText("vid_test\n"); break;
        case 4: Cbuf_AddText("vid_restart\n"); break;
        default: break;
        }
        break;
    case K_LEFTARROW:
    case K_RIGHTARROW: {
        const int step = key == K_LEFTARROW ? -1 : 1;
        S_LocalSound("misc/menu3.wav");
        if (menu_video_cursor == 0)
            StepVideoSize(step);
        else if (menu_video_cursor == 1)
            Cbuf_AddText("toggle vid_fullscreen\n");
        else if (menu_video_cursor == 2)
            Cvar_SetDirectNumber(&vid_stretch, M_StepStretch(vid_stretch.value, step));
        break;
    }
    default: break;
    }
}

// ---- Quit

constexpr const char *quit_lines[21] = {
    "            P E L L",
    "   a software-rendered engine",
    "",
    "   Programming and tools",
    "      the Pell developers",
    "",
    "   Sample game",
    "      made by the project's",
    "      own picture, map and",
    "      model makers",
    "",
    "   Thanks to everyone who",
    "   tested and reported faults.",
    "",
    "   This program comes with",
    "   NO WARRANTY; see the",
    "   licence that came with it.",
    "",
    "",
    "",
    "  Press y to exit, n to stay",
};

void M_MenuQuit_f() {
    // Opening the screen again while it is up would record MS_QUIT as the previous screen, and
    // answering no would then lead back here.
    if (menu_state == MS_QUIT && key_dest == KEY_MENU)
        return;
    // Both values describe the state before opening, so they must be saved before M_OpenScreen is
    // called.
    menu_quit_from_menu = key_dest == KEY_MENU;
    menu_quit_previous = menu_state;
    M_OpenScreen(MS_QUIT);
}

void M_DrawQuit() {
    // Draws the earlier screen underneath by lending its state to M_DrawCurrent, then restores the
    // quit state so keys still arrive here. Excluding MS_QUIT matters: M_DrawCurrent would
    // otherwise come back to this function without end.
    if (menu_quit_from_menu && menu_quit_previous != MS_QUIT && menu_quit_previous != MS_NONE) {
        const int quit = menu_state;
        menu_state = menu_quit_previous;
        menu_skip_dim = 1;
        M_DrawCurrent();
        menu_state = quit;
    }
    M_DrawTextBoxLines(0, -2, 38, 23);
    M_PrintWhite(16, 10, quit_lines[0]);
    // The heading is drawn separately at y 10. The rest start at 26 and step by 8, which puts the
    // last line, index 20, at 178.
    for (int i = 1; i < 21; i++)
        M_Print(16, 26 + 8 * (i - 1), quit_lines[i]);
}

void M_OnKeyQuit(int key) {
    switch (key) {
    case 'y':
    case 'Y': Host_ExitProgram(); break;
    case 'n':
    case 'N':
    case K_ESCAPE:
        // Refusing returns to the screen the player came from, or to the game when no menu was
        // open.
        if (menu_quit_from_menu) {
            menu_state = menu_quit_previous;
            menu_enter_sound = 1;
        } else {
            Key_SetTarget(KEY_GAME);
        }
        break;
    default: break;
    }
}
