// Client and user interface: input from the window system
#include "client/input.h"

#include <SDL.h>

#include "core/clock.h"
#include "engine/sys.h"

int in_initialised;

void IN_Shutdown() {
    in_initialised = 0;
}

int IN_TranslateEvent(const SDL_Event *) {
    return 0;
}

void IN_ProcessEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (System_HandleEvent(&event))
            System_ShutdownAndExit();
    Time_Sleep(1);
}

void IN_Init() {}

void IN_Frame() {}
