// Client and user interface: the menus
#include "client/menu.h"

#include "client/keys.h"

void M_MenuMain_f() {
    Key_SetTarget(KEY_MENU);
}

void M_Init() {}
