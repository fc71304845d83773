// Client and user interface: the menus
#pragma once

#include <cstdint>

struct command_row;
struct cvar;
struct lmp_pic;
extern const command_row menu_commands[];  // owned by M_Init

// Which screen is up.
enum : int {
    MS_NONE = 0, MS_MAIN = 1, MS_SINGLEPLAYER = 2, MS_LOAD = 3, MS_SAVE = 4, MS_LEVELS = 5,
    MS_MULTIPLAYER = 6, MS_DEMOS = 7, MS_SETUP = 8, MS_NAMEPICKER = 9, MS_OPTIONS = 10,
    MS_PREFERENCES = 11, MS_VIDEO = 12, MS_KEYS = 13, MS_HELP = 14, MS_QUIT = 15, MS_NETSETUP = 16,
    MS_GAMEOPTIONS = 17, MS_SEARCH = 18, MS_SERVERLIST = 19,
};
extern int menu_state;
extern int menu_enter_sound;  // the next draw plays the enter sound
extern int menu_skip_dim;     // the screen beneath is drawn once more: dim only once
extern int menu_key_capture;  // the key screen waits for a key
extern int menu_help_page;    // 0..5
extern int menu_quit_from_menu, menu_quit_previous;
// A connect issued from a menu: when it fails the client returns to the remembered screen.
extern int menu_connect_pending, menu_connect_return_state;
extern char menu_connect_reason[32];

// A row of an options table.
inline constexpr int MENU_ROW_ACTION = 0, MENU_ROW_TOGGLE = 1, MENU_ROW_SLIDER = 2, MENU_ROW_SUBMENU = 3;
struct menu_option_row {
    int index;
    const char *label;
    const char *hint;
    int type;
    cvar *setting;
    float a, b, c;  // slider: positions, left value, right value; toggle: kind, comparison value
    void (*on_change)(int state);
    int hidden;
};
float M_EvalOptionRow(const menu_option_row &row);
void M_AdjustOptionRow(const menu_option_row &row, float amount);

void M_Init();
void M_Togglemenu_f();
void M_MenuMain_f();
void M_OpenHelp();
void M_OnKey(int key);
void M_Off();
// Opens a screen: the keys go to the menu and the enter sound plays.
void M_OpenScreen(int state);
// Draws the open menu over the frame.
void M_DrawCurrent();

// Drawing in the 320 x 200 menu canvas.
// A menu picture, or null after printing its name once: a missing picture never ends the program.
const lmp_pic *M_CachePic(const char *path);
void M_DrawPic(int x, int y, const char *path);
void M_DrawTransPic(int x, int y, const char *path);
void M_DrawPicCentred(int y, const char *path);
void M_DrawCharacter(int x, int y, int character);
void M_Print(int x, int y, const char *text);       // alternate character set
void M_PrintWhite(int x, int y, const char *text);  // plain character set
void M_DrawTextBox(int x, int y, int width);
void M_DrawTextBoxLines(int x, int y, int width, int lines);
int M_CentredX(const char *path, int missing);  // where the picture's left edge lands centred
void M_DrawTitle(const char *path);   // the plaque and the title centred at y 4
void M_DrawMenuDot(int row);          // the animated picture-menu cursor
int M_BlinkCursor();                  // 12 or 13 at 4 Hz
void M_DrawSlider(int x, int y, float fraction);
void M_DrawToggle(int x, int y, int on);
// Cursor steps with wrap-around over count rows, with the cursor sound.
int M_StepCursor(int cursor, int step, int count);
