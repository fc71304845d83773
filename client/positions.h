// Client and user interface: the commands that show, store, trace and set the player's position
#pragma once

struct Core_LineTokens;

void CL_Tracepos_f(Core_LineTokens *args);
void CL_Viewpos_f(Core_LineTokens *args);  // stores the point for setpos
// Moves the local server's player to a point (the stored one without arguments).
void CL_Setpos_f(Core_LineTokens *args);
void CL_Rpos_f(Core_LineTokens *args);
