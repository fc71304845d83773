// Core library: stand-in for the clipboard setter until the window layer's own lands
#include "core/standins.h"

int Clipboard_SetText(const char *text) {
    return text ? 0 : 0;
}
