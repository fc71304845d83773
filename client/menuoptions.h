// Client and user interface: the options, keys, help, video and quit menus
#pragma once

struct menu_option_row;

inline constexpr int MENU_OPTION_ROWS = 14, MENU_KEY_ROWS = 19;
extern menu_option_row menu_options[MENU_OPTION_ROWS];
extern int menu_options_cursor, menu_keys_cursor, menu_video_cursor;

void M_MenuOptions_f();
void M_MenuKeys_f();
void M_MenuVideo_f();
void M_MenuQuit_f();

void M_DrawOptions();
void M_OnKeyOptions(int key);
void M_DrawKeys();
void M_OnKeyKeys(int key);
void M_DrawVideo();
void M_OnKeyVideo(int key);
void M_DrawQuit();
void M_OnKeyQuit(int key);
void M_OnKeyHelp(int key);
// The distinct full-screen sizes of the mode list, and the screen's helpers.
void M_BuildVideoSizeList();
int M_VideoSizeCount();
void M_ReduceRatio(int width, int height, int ratio[2]);
float M_StepStretch(float value, int step);  // the integer-scale row's left (-1) and right (+1) steps
// The key numbers bound to a command, at most three; returns how many.
int M_FindKeysForCommand(const char *command, int keys[3]);
