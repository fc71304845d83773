// Client and user interface: the preferences screen of look-and-feel settings and its two presets
#pragma once

inline constexpr int MENU_PREF_ROWS = 15;  // 13 settings rows, then the two presets
extern int menu_prefs_cursor;

void M_OpenPreferences();
void M_DrawPreferences();
void M_OnKeyPreferences(int key);

// The text a settings row shows for the settings in force ("" for the presets).
const char *M_PreferenceShown(int row);
// Steps the row forward (+1) or back (-1); a preset row applies its preset either way.
void M_StepPreference(int row, int step);
