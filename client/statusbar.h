// Client and user interface: the status bar and scoreboards
#pragma once

void Sbar_Init();
// The status bar is drawn by a later module; until then these draw nothing.
void Sbar_DrawStatus();
void Sbar_DrawIntermission();
void Sbar_DrawFinale();
void Sbar_Invalidate();
