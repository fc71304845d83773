// Engine foundation: the host's clock, version lines and shut-down
#include "engine/host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/input.h"
#include "core/appfolders.h"
#include "core/files.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "render/video.h"

cvar developer = {"developer", "0", CVAR_AVAILABLE_ALWAYS, 0, Host_Init, nullptr, ""};
cvar external_vis = {"external_vis", "1", CVAR_AVAILABLE_ALWAYS, 0, Host_Init, nullptr,
                     "Load visibility data from .vis files.", 1};
cvar *const host_cvars[] = {&developer, &external_vis, nullptr};

double host_clock;
int host_initialized;
int host_post_initialized;
static int host_shutting_down;

void Host_Apropos_f(Core_LineTokens *) {
    Con_WriteLine("Use 'find' instead of apropos.  It is shorter.");
}

void Host_Init() {
    Cmd_RegisterModule(Host_Init);
}

// Stand-in until the host's recovery point lands: prints the message and abandons the frame.
void Host_Error(const char *format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(message, sizeof(message), format, args);
    va_end(args);
    Con_WriteLine("Host_Error: %s", message);
    throw Host_AbortFrame{};
}

void Host_PrintVersion(host_print_routine print) {
    print("%s %s (Build: %d)", "DurArizo Pell SDL", "Linux", 1038);
    const char *exe = Platform_GetExecutablePath();
    const char *slash = std::strrchr(exe, '/');
    print("Exe: %s (%d kb)", slash ? slash + 1 : exe, static_cast<int>(File_GetSize(exe) / 1024));
    print("Exe: 19:40:16 Jun 29 2022");
    if (!is_dedicated_server)
        print("Caches: %s", Folder_GetCaches());
}

void Host_ShutdownAll() {
    if (host_shutting_down) {
        std::fputs("recursive shutdown\n", stdout);
        return;
    }
    host_shutting_down = 1;
    IN_Shutdown();
    VID_Shutdown();
}
