// Core library: stand-ins for the name filter and the clipboard until their own modules land
#pragma once

int String_MatchFilter(const char *name, const char *filter);
int Clipboard_SetText(const char *text);
