// Client and user interface: the main, single-player, load and save menus
#pragma once

inline constexpr int MENU_SAVE_SLOTS = 20;
// The slot rows: the comment (39 characters, underscores as spaces) or "--- UNUSED SLOT ---".
extern char menu_slot_text[MENU_SAVE_SLOTS][40];
extern int menu_slot_loadable[MENU_SAVE_SLOTS];
extern int menu_main_cursor, menu_single_cursor, menu_slot_cursor;

void M_MenuSingleplayer_f();
void M_MenuLoad_f();
void M_MenuSave_f();
void M_ScanSaveSlots();

void M_DrawMain();
void M_OnKeyMain(int key);
void M_DrawSinglePlayer();
void M_OnKeySinglePlayer(int key);
void M_DrawLoad();
void M_OnKeyLoad(int key);
void M_DrawSave();
void M_OnKeySave(int key);
