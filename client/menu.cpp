// Client and user interface: the menus
#include "client/menu.h"

#include "client/keys.h"
#include "engine/cmd.h"
#include "engine/cvar.h"

const command_row menu_commands[] = {
    {M_Init, "help", Cvar_Help_f, "Display the help screen."},
    {},
};

void M_Init() {
    Cmd_RegisterModule(M_Init);
}

void M_MenuMain_f() {
    Key_SetTarget(KEY_MENU);
}

void M_DrawCurrent() {}

void M_OpenHelp() {
    Key_SetTarget(KEY_MENU);
}
