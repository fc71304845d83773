// Client and user interface: the view and the chase camera
#pragma once

void V_Init();
void Chase_Init();
