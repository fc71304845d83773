// Client and user interface: the menus
#include "client/menu.h"

#include <cstring>

#include "client/consolekeys.h"
#include "client/keys.h"
#include "client/menubrowse.h"
#include "client/menumain.h"
#include "client/menumulti.h"
#include "client/menuoptions.h"
#include "client/menuprefs.h"
#include "client/screen.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/sys.h"
#include "render/draw.h"
#include "render/video.h"
#include "sound/sound.h"

// Runs the menu screens as a state machine: menu_state selects the one screen whose draw and key
// routines are called by M_DrawCurrent and M_OnKey. Openers go through M_OpenScreen, which takes
// over the keys, sets the state and requests the entry sound that the next drawn frame plays. The
// rest is shared by the screens: option rows that read and change console variables, and drawing
// helpers that work in a canvas 320 units wide. Drawing needs both a state other than MS_NONE and
// the key target on KEY_MENU.
int menu_state, menu_enter_sound, menu_skip_dim, menu_key_capture, menu_help_page;
int menu_quit_from_menu, menu_quit_previous;
int menu_connect_pending, menu_connect_return_state;
char menu_connect_reason[32];

// Command handlers of the openers, which take no arguments.
#define MENU_OPENER(name, routine) \
    static void name(Core_LineTokens *) { routine(); }
MENU_OPENER(MenuMain_c, M_MenuMain_f)
MENU_OPENER(MenuSingle_c, M_MenuSingleplayer_f)
MENU_OPENER(MenuLoad_c, M_MenuLoad_f)
MENU_OPENER(MenuSave_c, M_MenuSave_f)
MENU_OPENER(MenuMulti_c, M_MenuMultiplayer_f)
MENU_OPENER(MenuSetup_c, M_MenuSetup_f)
MENU_OPENER(MenuOptions_c, M_MenuOptions_f)
MENU_OPENER(MenuKeys_c, M_MenuKeys_f)
MENU_OPENER(MenuVideo_c, M_MenuVideo_f)
MENU_OPENER(MenuPrefs_c, M_OpenPreferences)
MENU_OPENER(MenuQuit_c, M_MenuQuit_f)
MENU_OPENER(Togglemenu_c, M_Togglemenu_f)
#undef MENU_OPENER

const command_row menu_commands[] = {
    {M_Init, "menu_main", MenuMain_c, "Display the main game menu."},
    {M_Init, "menu_singleplayer", MenuSingle_c, "Display the single-player menu."},
    {M_Init, "menu_load", MenuLoad_c, "Display the load menu for saved games."},
    {M_Init, "menu_save", MenuSave_c, "Display the save game menu."},
    {M_Init, "menu_multiplayer", MenuMulti_c, "Display the multiplayer menu."},
    {M_Init, "menu_setup", MenuSetup_c, "Display the menu for player settings."},
    {M_Init, "menu_options", MenuOptions_c, "Display the options menu."},
    {M_Init, "menu_keys", MenuKeys_c, "Display the key configuration menu."},
    {M_Init, "menu_video", MenuVideo_c, "Display the video options menu."},
    {M_Init, "menu_preferences", MenuPrefs_c, "Display the preferences menu."},
    {M_Init, "menu_quit", MenuQuit_c, "Display the exit game menu."},
    {M_Init, "togglemenu", Togglemenu_c, "Display or close the main menu."},
    {M_Init, "help", Cvar_Help_f, "Display the help screen."},
    {},
};

// Passes its own address, the same pointer that stands first in the rows of menu_commands, so the
// two have to stay in step.
void M_Init() {
    Cmd_RegisterModule(M_Init);
}

void M_OpenScreen(int state) {
    Key_SetTarget(KEY_MENU);
    menu_state = state;
    menu_enter_sound = 1;
}

void M_MenuMain_f() {
    M_OpenScreen(MS_MAIN);
}

// Closes the menu only from the main screen. From another menu screen it goes back to the main
// one, from the console it toggles the console instead, and from anywhere else it opens the main
// menu.
void M_Togglemenu_f() {
    menu_enter_sound = 1;
    if (key_dest == KEY_MENU) {
        if (menu_state == MS_MAIN) {
            Key_SetTarget(KEY_GAME);
            return;
        }
    } else if (key_dest == KEY_CONSOLE) {
        Con_ToggleConsole_f(nullptr);
        return;
    }
    M_MenuMain_f();
}

// Leaves the key target alone, so a caller that wants the keys back in the game or console has to
// set that itself. Clearing the capture flag keeps a half-finished key binding from carrying over.
void M_Off() {
    menu_state = MS_NONE;
    menu_key_capture = 0;
}

// ---- Options rows

static int EvalToggle(const menu_option_row &row) {
    // The row's a picks the test: 0 is on for any nonzero value, 1 is on above the threshold b, 2
    // is on below it. A value equal to b is off in both threshold modes, and a row without a
    // setting is judged as value 0.
    const float value = row.setting ? row.setting->value : 0;
    switch (static_cast<int>(row.a)) {
    case 0: return value != 0;
    case 1: return row.b < value;
    case 2: return value < row.b;
    default: System_Error("Unknown eval type");
    }
}

float M_EvalOptionRow(const menu_option_row &row) {
    if (row.type == MENU_ROW_TOGGLE)
        return static_cast<float>(EvalToggle(row));
    // Gives the position between the ends b and c, which also works when b is the larger: from 1
    // to 0.5, a value of 0.75 gives 0.5. Equal ends are excluded because they would divide by
    // zero. The result is not clamped here; M_DrawSlider does that.
    if (row.type == MENU_ROW_SLIDER && row.setting && row.c != row.b)
        return (row.setting->value - row.b) / (row.c - row.b);
    return 0;
}

void M_AdjustOptionRow(const menu_option_row &row, float amount) {
    S_LocalSound("misc/menu3.wav");
    if (!row.setting)
        return;
    const float value = row.setting->value;
    // For a slider, a is the number of stops, so there are a - 1 steps between the ends; fewer
    // than two stops would leave nothing to divide by. With b 0, c 1 and a 11, one step is 0.1.
    if (row.type == MENU_ROW_SLIDER && row.a > 1) {
        const float step = (row.c - row.b) / (row.a - 1);
        // The ends are sorted for clamping only. The step keeps its sign, so a positive amount
        // moves towards c even when c is the smaller end.
        const float low = row.b < row.c ? row.b : row.c, high = row.b < row.c ? row.c : row.b;
        float next = value + step * amount;
        next = next < low ? low : next > high ? high : next;
        Cvar_SetDirectNumber(row.setting, next);
    } else if (row.type == MENU_ROW_TOGGLE) {
        switch (static_cast<int>(row.a)) {
        case 0: Cvar_SetDirectNumber(row.setting, value == 0 ? 1 : 0); break;
        case 1:
            // A threshold toggle does not write the setting itself, since b alone does not say
            // which value to store. The callback receives the wanted new state: with b 0 and a
            // value of 5 the row is on, so it gets false.
            if (row.on_change)
                row.on_change(!(value > row.b));
            break;
        case 2:
            if (row.on_change)
                row.on_change(!(value < row.b));
            break;
        default: System_Error("Unknown eval type");
        }
    }
}

// ---- Drawing helpers

const lmp_pic *M_CachePic(const char *path) {
    // Names already reported, so a missing picture prints once rather than every frame.
    static char reported[16][64];
    static int reported_count;
    // The file is looked up before the picture is requested, so a missing one gives null and the
    // drawing helpers skip it.
    if (COM_FileInPath(path))
        return Draw_CachePic(path);
    for (int i = 0; i < reported_count; i++)
        if (std::strcmp(reported[i], path) == 0)
            return nullptr;
    if (reported_count < 16)
        String_Copy(reported[reported_count++], path, sizeof(reported[0]));
    Con_WriteLine("Couldn't load %s", path);
    return nullptr;
}

void M_DrawPic(int x, int y, const char *path) {
    if (const lmp_pic *pic = M_CachePic(path))
        Draw_Pic(x, y, pic);
}

void M_DrawTransPic(int x, int y, const char *path) {
    if (const lmp_pic *pic = M_CachePic(path))
        Draw_TransPic(x, y, pic);
}

static int CentredX(const lmp_pic *pic) {
    int width = 0, height = 0;
    Draw_PicSize(pic, &width, &height);
    return (320 - width) / 2;
}

// Lets a caller line up other items with a centred picture; missing is the x to use when the
// picture can't be found.
int M_CentredX(const char *path, int missing) {
    const lmp_pic *pic = M_CachePic(path);
    return pic ? CentredX(pic) : missing;
}

void M_DrawPicCentred(int y, const char *path) {
    if (const lmp_pic *pic = M_CachePic(path))
        Draw_TransPic(CentredX(pic), y, pic);
}

void M_DrawCharacter(int x, int y, int character) {
    Con_DrawCharacter(x, y, character);
}

void M_Print(int x, int y, const char *text) {
    // Flipping the high bit selects the other half of the character set, so 'A' (65) is drawn as
    // 193. M_PrintWhite passes the text unflipped.
    for (; *text; text++, x += 8)
        M_DrawCharacter(x, y, static_cast<unsigned char>(*text) ^ 128);
}

void M_PrintWhite(int x, int y, const char *text) {
    Draw_Text(x, y, text);
}

void M_DrawTextBoxLines(int x, int y, int width, int lines) {
    M_DrawTransPic(x, y, "gfx/box_tl.lmp");
    for (int n = 0; n < lines; n++)
        M_DrawTransPic(x, y + 8 + 8 * n, "gfx/box_ml.lmp");
    M_DrawTransPic(x, y + 8 + 8 * lines, "gfx/box_bl.lmp");
    int cx = x + 8;
    // Width counts 8-unit characters but the middle pieces are 16 wide, so an odd width rounds up:
    // 5 gives 3 pieces, 48 units. After the loop cx is where the right edge goes.
    for (int piece = 0; piece < (width + 1) / 2; piece++, cx += 16) {
        M_DrawTransPic(cx, y, "gfx/box_tm.lmp");
        for (int n = 0; n < lines; n++)
            M_DrawTransPic(cx, y + 8 + 8 * n, n == 0 ? "gfx/box_mm.lmp" : "gfx/box_mm2.lmp");
        M_DrawTransPic(cx, y + 8 + 8 * lines, "gfx/box_bm.lmp");
    }
    M_DrawTransPic(cx, y, "gfx/box_tr.lmp");
    for (int n = 0; n < lines; n++)
        M_DrawTransPic(cx, y + 8 + 8 * n, "gfx/box_mr.lmp");
    M_DrawTransPic(cx, y + 8 + 8 * lines, "gfx/box_br.lmp");
}

void M_DrawTextBox(int x, int y, int width) {
    M_DrawTextBoxLines(x, y, width, 1);
}

void M_DrawTitle(const char *path) {
    M_DrawTransPic(16, 4, "gfx/bplaque.lmp");
    M_DrawPicCentred(4, path);
}

void M_DrawMenuDot(int row) {
    char path[32];
    // Cycles through six pictures at ten a second. At a clock of 1.5 the product is 15, 15 % 6 is
    // 3, and picture 4 is shown.
    std::snprintf(path, sizeof(path), "gfx/menudot%d.lmp", static_cast<int>(host_clock * 10) % 6 + 1);
    M_DrawTransPic(54, 32 + 20 * row, path);
}

int M_BlinkCursor() {
    // Alternates between characters 12 and 13, changing four times a second.
    return (static_cast<int>(host_clock * 4) & 1) | 12;
}

void M_DrawSlider(int x, int y, float fraction) {
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    M_DrawCharacter(x - 8, y, 128);
    for (int i = 0; i < 10; i++)
        M_DrawCharacter(x + i * 8, y, 129);
    M_DrawCharacter(x + 80, y, 130);
    // The knob travels 72 units, not 80, because it is one 8-unit cell wide; at fraction 1 it
    // covers the last of the ten body cells.
    M_DrawCharacter(x + static_cast<int>(72 * fraction), y, 131);
}

void M_DrawToggle(int x, int y, int on) {
    M_Print(x, y, on ? "on" : "off");
}

int M_StepCursor(int cursor, int step, int count) {
    S_LocalSound("misc/menu1.wav");
    cursor += step;
    // Going past either end lands on the opposite end, whatever the step size. With 5 rows, 0
    // stepped by -1 gives 4, and 4 stepped by 1 gives 0.
    return cursor < 0 ? count - 1 : cursor >= count ? 0 : cursor;
}

// ---- Frame and keys

void M_DrawCurrent() {
    if (menu_state == MS_NONE || key_dest != KEY_MENU)
        return;
    // A one-shot flag: it suppresses dimming for a single frame and is cleared here, so it has to
    // be set again for each frame that should skip it.
    if (menu_skip_dim) {
        menu_skip_dim = 0;
    } else {
        if (screen_console_lines > 0)
            S_MixBetweenFrames();
        Draw_DimScreen();
        present_whole_frame = 1;
        tile_clear_count = 0;
    }
    // Set after the dimming and before any screen draws, since the screens place their items in
    // this canvas's coordinates.
    Draw_SetCanvas(CT_320_CENTRED);
    switch (menu_state) {
    case MS_MAIN: M_DrawMain(); break;
    case MS_SINGLEPLAYER: M_DrawSinglePlayer(); break;
    case MS_LOAD: M_DrawLoad(); break;
    case MS_SAVE: M_DrawSave(); break;
    case MS_DEMOS: M_DrawDemos(); break;
    case MS_LEVELS: M_DrawLevels(); break;
    case MS_MULTIPLAYER: M_DrawMultiplayer(); break;
    case MS_SETUP: M_DrawSetup(); break;
    case MS_NAMEPICKER: M_DrawNamePicker(); break;
    case MS_NETSETUP: M_DrawNetSetup(); break;
    case MS_GAMEOPTIONS: M_DrawGameOptions(); break;
    case MS_SEARCH: M_DrawSearch(); break;
    case MS_SERVERLIST: M_DrawServerList(); break;
    case MS_OPTIONS: M_DrawOptions(); break;
    case MS_PREFERENCES: M_DrawPreferences(); break;
    case MS_KEYS: M_DrawKeys(); break;
    case MS_VIDEO: M_DrawVideo(); break;
    case MS_QUIT: M_DrawQuit(); break;
    case MS_HELP: {
        // Only the first help page is mandatory. Another page that is missing just draws nothing,
        // as M_DrawPic skips it.
        if (!COM_FileInPath("gfx/help0.lmp"))
            System_Error("Can't find help0.lmp");
        char path[32];
        std::snprintf(path, sizeof(path), "gfx/help%d.lmp", menu_help_page);
        M_DrawPic(0, 0, path);
        break;
    }
    default: break;
    }
    // Played after the screen has been drawn, and mixed straight away by the call below. Clearing
    // the flag limits it to one play per opening.
    if (menu_enter_sound) {
        S_LocalSound("misc/menu2.wav");
        menu_enter_sound = 0;
    }
    S_MixBetweenFrames();
}

void M_OnKey(int key) {
    // Must match the states in M_DrawCurrent. A state without a case here, such as MS_SEARCH, is
    // drawn but ignores keys.
    switch (menu_state) {
    case MS_MAIN: M_OnKeyMain(key); break;
    case MS_SINGLEPLAYER: M_OnKeySinglePlayer(key); break;
    case MS_LOAD: M_OnKeyLoad(key); break;
    case MS_SAVE: M_OnKeySave(key); break;
    case MS_DEMOS: M_OnKeyDemos(key); break;
    case MS_LEVELS: M_OnKeyLevels(key); break;
    case MS_MULTIPLAYER: M_OnKeyMultiplayer(key); break;
    case MS_SETUP: M_OnKeySetup(key); break;
    case MS_NAMEPICKER: M_OnKeyNamePicker(key); break;
    case MS_NETSETUP: M_OnKeyNetSetup(key); break;
    case MS_GAMEOPTIONS: M_OnKeyGameOptions(key); break;
    case MS_SERVERLIST: M_OnKeyServerList(key); break;
    case MS_OPTIONS: M_OnKeyOptions(key); break;
    case MS_PREFERENCES: M_OnKeyPreferences(key); break;
    case MS_KEYS: M_OnKeyKeys(key); break;
    case MS_VIDEO: M_OnKeyVideo(key); break;
    case MS_HELP: M_OnKeyHelp(key); break;
    case MS_QUIT: M_OnKeyQuit(key); break;
    default: break;
    }
}
