// Client and user interface: the status bar and scoreboards
#include "client/statusbar.h"

// The status bar is not built yet.
void Sbar_Init() {}
