// Engine foundation: program start-up and the main loop
#include "engine/startup.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/appfolders.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/openfiles.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"

host_parameters_record host_parameters;

// The core library's slots: fatal errors and prints go through the engine, memory comes from the
// standard library's heap, and every file the core library opens is recorded in the open-file table.
constexpr Core_Hooks engine_hooks = {
    System_Error,      Con_WriteDevLine, Con_IgnorePrint,         std::malloc,         std::calloc, std::realloc,
    ::strdup,          std::free,        COM_FileOpenPlain,   COM_FileOpenMakePath, COM_FileClose,
};

constexpr int MAIN_ARGUMENT_SLOTS = 80;
constexpr int MAIN_MAX_SPLIT = 50;  // slot 0 and at most 49 arguments

static char *main_argument_slots[MAIN_ARGUMENT_SLOTS];
static char main_empty_argument[1];

// The current folder, unless the game data is missing there but present beside the executable.
static void ChooseBaseFolder(const char *executable_folder) {
    char *base = host_parameters.base_folder;
    String_Copy(base, Folder_GetCurrent(), sizeof(host_parameters.base_folder));
    if (File_Exists(String_FormatTemp("%s/ul1/pak0.pak", base)))
        return;
    if (executable_folder && File_Exists(String_FormatTemp("%s/ul1/pak0.pak", executable_folder)))
        String_Copy(base, executable_folder, sizeof(host_parameters.base_folder));
}

int Main_Startup(char *command_line) {
    const char *executable_folder = Folder_GetExecutable();

    std::memset(main_argument_slots, 0, sizeof(main_argument_slots));
    main_empty_argument[0] = 0;
    main_argument_slots[0] = main_empty_argument;

    Core_Init("Pell", &engine_hooks, nullptr);
    ChooseBaseFolder(executable_folder);

    com_startup_base_folder = host_parameters.base_folder;

    host_parameters.argc = 1;
    host_parameters.argv = main_argument_slots;
    String_SplitArgs(command_line, &host_parameters.argc, main_argument_slots, MAIN_MAX_SPLIT);

    COM_SetupArgs(host_parameters.argc, host_parameters.argv);
    host_parameters.argc = com_argc;
    host_parameters.argv = com_argv;

    Memory_Init();
    System_Init();
    Host_RunOutsideFrame(Host_Init);
    return 0;
}

// The pass's 1 ms sleep, left out while a timedemo runs: it measures the frame rate, and the
// sleep would count in every frame.
static void RestAfterFrame(double elapsed) {
    host_pacing pacing = {};
    host_hooks.pacing(&pacing);
    if (elapsed < 1.0 && !pacing.timedemo)
        SDL_Delay(1);
}

void Main_RunLoop(double previous) {
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            int quit = 0;
            Host_RunOutsideFrame([&] { quit = System_HandleEvent(&event); });  // input may run commands
            if (!quit)
                continue;
            // Quit: one last frame, then the orderly exit.
            const double elapsed = Time_Seconds() - previous;
            Host_RunFrame(elapsed);
            RestAfterFrame(elapsed);
            Host_RunOutsideFrame(System_ShutdownAndExit);
        }
        const double now = Time_Seconds();
        const double elapsed = now - previous;
        Host_RunFrame(elapsed);
        RestAfterFrame(elapsed);
        previous = now;  // the next pass's time includes this frame's work and the sleep
    }
}
