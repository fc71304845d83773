// Client and user interface: the console panel, its input line and the notify area in the frame
#pragma once

#include "engine/cvar.h"

extern cvar con_notifylines, con_notifytime;
extern cvar *const consoledraw_cvars[];

// The pulled-down console: backdrop, text, the input line (when draw_input) and the version.
void Con_DrawPanel(int draw_input, float fraction);
// The newest lines at the top of the screen, and the chat line while keys go to it.
void Con_DrawNotifyArea();
void Con_DrawInputLine();
// One edited line: characters start..end (inclusive) in the alternate set, the selection as a
// bar, the cursor bar cursor_width pixels wide (0 for none); the text scrolls to keep the cursor.
void Con_DrawInputText(const char *text, int cursor, int selection, int start, int end, int cursor_width, int x,
                       int y, int columns);
