// Client and user interface: the menus
#pragma once

struct command_row;
extern const command_row menu_commands[];  // owned by M_Init

void M_Init();
void M_MenuMain_f();
void M_OpenHelp();
// Draws the open menu over the frame; nothing until the menus are built.
void M_DrawCurrent();
