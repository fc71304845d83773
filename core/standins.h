// Core library: stand-in for the clipboard setter until the window layer's own lands
#pragma once

int Clipboard_SetText(const char *text);
