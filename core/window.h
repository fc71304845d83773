// Core library: window, input-state and OpenGL layer over SDL2
#pragma once

int Window_ShowMessageBox(const char *title, const char *message);

// Desktop display mode of display 0; each output may be null.
int Vid_Display_Properties_Get(int *x, int *y, int *width, int *height, int *bits);
