// Core library: window, input-state and OpenGL layer over SDL2
#pragma once

int Window_ShowMessageBox(const char *title, const char *message);
