// Client and user interface: the multiplayer menus
#pragma once

#include <cstdint>

extern int menu_multi_cursor, menu_net_cursor, menu_net_join, menu_game_cursor;
extern int menu_port_value;
extern char menu_port_text[6];
extern char menu_join_address[22];
extern int menu_max_players, menu_episode, menu_level;
extern uint8_t menu_identity_table[256], menu_translation_table[256];

void M_MenuMultiplayer_f();
void M_MenuNetSetup();
void M_MenuSetup_f();
extern int menu_setup_cursor;
void M_DrawSetup();
void M_OnKeySetup(int key);
extern int menu_picker_column, menu_picker_row;
void M_DrawNamePicker();
void M_OnKeyNamePicker(int key);
void M_BuildTranslation(int shirt, int pants);
// 1 when the text may go into a connect line: host and port characters only.
int M_IsServerAddress(const char *text);
// The connect line for an address, or 0 with the reason set when the address is refused.
int M_ConnectTo(const char *address, int return_state);

void M_DrawMultiplayer();
void M_OnKeyMultiplayer(int key);
void M_DrawNetSetup();
void M_OnKeyNetSetup(int key);
void M_DrawGameOptions();
void M_OnKeyGameOptions(int key);
void M_DrawSearch();
void M_DrawServerList();
void M_OnKeyServerList(int key);
