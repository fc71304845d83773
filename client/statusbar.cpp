// Client and user interface: the status bar and scoreboards
#include "client/statusbar.h"

// The status bar is not built yet.
void Sbar_Init() {}
void Sbar_DrawStatus() {}
void Sbar_DrawIntermission() {}
void Sbar_DrawFinale() {}
void Sbar_Invalidate() {}
