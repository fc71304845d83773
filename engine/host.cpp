// Engine foundation: the host's clock, version lines and shut-down
#include "engine/host.h"

#include <cstdio>
#include <cstring>

#include "client/input.h"
#include "core/appfolders.h"
#include "core/files.h"
#include "engine/cmdline.h"
#include "render/video.h"

double host_clock;
int host_initialized;
static int host_shutting_down;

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
