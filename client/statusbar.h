// Client and user interface: the status bar and scoreboards
#pragma once

void Sbar_Init();
