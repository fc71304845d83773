// Client and user interface: the menus
#pragma once

void M_MenuMain_f();

void M_Init();
