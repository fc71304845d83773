// Client and user interface: input from the window system
#pragma once

union SDL_Event;

extern int in_initialised;

void IN_Shutdown();
// 1 when the input module took the event.
int IN_TranslateEvent(const SDL_Event *event);
// Handles pending window events (a quit event ends the program), then sleeps 1 ms.
void IN_ProcessEvents();

void IN_Init();
void IN_Frame();  // the per-frame input step
