// Client and user interface: the view and the chase camera
#include "client/view.h"

// The view is not built yet.
void V_Init() {}

void Chase_Init() {}
