// Program: the entry
#include <SDL.h>

#include "core/strings.h"
#include "core/window.h"
#include "engine/startup.h"
#include "program/program.h"
#include "sound/sound.h"

int main(int argc, char **argv) {
    static char command_line[1024];
    String_JoinArgs(command_line, argc - 1, argv + 1, sizeof(command_line));
    Program_Install();
    S_HoldMixing();  // no mixing until the host has started
    Main_Startup(command_line);
    const double previous = Time_Seconds();
    SDL_InitSubSystem(SDL_INIT_EVENTS);
    Main_RunLoop(previous);
}
