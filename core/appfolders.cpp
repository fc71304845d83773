// Core library: application folders, desktop services and the clipboard
#include "core/appfolders.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/files.h"
#include "core/heapstring.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "core/window.h"

// Finds the folders of the program and its caches, hands paths to the desktop's opener, and
// answers clipboard and window questions for the platform. Paths are kept in static buffers, where
// an empty first byte means not yet filled. A request to show a file is narrowed to its folder and
// passes through Desktop_Open to Platform_OpenWithDesktop, which starts the opener in a grandchild
// process. Text for the clipboard goes to the window layer, while the last hooks give fixed or
// simply computed answers.
const char *desktop_opener_path = "/usr/bin/xdg-open";

static char executable_path[1024];
static char executable_folder[1024];
static char caches_folder[1024];
static char caches_platform_folder[1024];
static char clipboard_text[1024];

const char *Platform_GetExecutablePath() {
    if (!executable_path[0]) {
        char link[64];
        String_Format(link, sizeof(link), "/proc/%d/exe", static_cast<int>(getpid()));
        // One byte is held back for the terminator written at index length, which is 1023 at most.
        ssize_t length = readlink(link, executable_path, sizeof(executable_path) - 1);
        if (length <= 0)
            Core_Fatal("Couldn't determine executable directory");
        executable_path[length] = 0;  // readlink does not terminate; a longer path is cut at 1023
    }
    return executable_path;
}

const char *Folder_GetExecutable() {
    if (!executable_folder[0]) {
        // Stripping works in place, so it is done on a copy: executable_path must stay whole for
        // Desktop_ShowExecutable.
        String_Copy(executable_folder, Platform_GetExecutablePath(), sizeof(executable_folder));
        Path_StripFileName(executable_folder);
    }
    return executable_folder;
}

// The application name is ignored, and the relative result depends on the working directory at the
// time of use.
const char *Platform_GetCachesFolder(const char *) {
    String_Copy(caches_platform_folder, "./_caches", sizeof(caches_platform_folder));
    return caches_platform_folder;
}

const char *Folder_GetCaches() {
    if (!caches_folder[0]) {
        // The name is demanded only before the first fill; once caches_folder holds text, later
        // calls return it without this check.
        if (!core_app_name[0])
            Core_Fatal("App name not set");
        String_Copy(caches_folder, Platform_GetCachesFolder(core_app_name), sizeof(caches_folder));
    }
    return caches_folder;
}

// Everything the child needs is made before fork: only async-signal-safe calls may follow it.
struct OpenerLaunch {
    const char *program;
    char *const *argv;
    // Exclusive upper bound of the closing loop, which runs only when close_range fails.
    int descriptor_limit;
};

[[noreturn]] static void RunOpenerChild(const OpenerLaunch &launch) {
    // The opener must not hold the engine's sockets, logs or pipes open.
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < launch.descriptor_limit; fd++)
            close(fd);
    execv(launch.program, launch.argv);
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers inherited from
    // the engine, which would otherwise run or be flushed a second time.
    _exit(3);
}

int Platform_OpenWithDesktop(const char *path) {
    if (!path)
        return 0;
    // A relative path that begins with '-' would be read as one of the opener's options.
    char argument[1024];
    String_Copy(argument, path, sizeof(argument));
    if (path[0] == '-')
        String_Format(argument, sizeof(argument), "./%s", path);

    rlimit limit{};
    // Stays 1024 when the limit cannot be read, is infinite or is 65536 or more, which keeps the
    // closing loop short.
    int descriptor_limit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
        descriptor_limit = static_cast<int>(limit.rlim_cur);
    // execv wants pointers to writable characters, hence an array instead of a literal. The child
    // sees these locals through its own copy of the memory.
    char name[] = "xdg-open";
    char *argv[] = {name, argument, nullptr};
    OpenerLaunch launch{desktop_opener_path, argv, descriptor_limit};

    // Fork twice: the middle child ends at once and is reaped here, so the opener never lingers
    // as this process's zombie and the caller does not wait for it.
    pid_t middle = fork();
    if (middle == 0) {
        pid_t opener = fork();
        if (opener == 0)
            RunOpenerChild(launch);
        _exit(0);
    }
    // A signal can interrupt the wait with EINTR; without the retry the middle child would remain
    // a zombie.
    if (middle > 0)
        while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    // Tells that a launch was attempted, not that the opener ran.
    return 1;
}

// Adds the existence check that Platform_OpenWithDesktop leaves out.
int Desktop_Open(const char *path) {
    if (!path || !File_Exists(path))
        return 0;
    return Platform_OpenWithDesktop(path);
}

int Platform_ShowInFolder(const char *path) {
    if (!path || !File_Exists(path)) {
        Core_Print("File \"%s\" does not exist to show", path ? path : "");
        Core_Print("File does not exist to show");
        return 0;
    }
    char folder[1024];
    String_Copy(folder, path, sizeof(folder));
    Path_StripFileName(folder);
    return Desktop_Open(folder);
}

int Desktop_ShowFile(const char *path) {
    if (!path || !File_Exists(path))
        return 0;
    return Platform_ShowInFolder(path);
}

int Desktop_ShowExecutable() {
    const char *path = Platform_GetExecutablePath();
    if (!File_Exists(path))
        return 0;
    return Platform_ShowInFolder(path);
}

char *Clipboard_GetText() {
    // Cleared first so that an empty clipboard gives an empty text, not the one from the previous
    // call; the result is never null.
    clipboard_text[0] = 0;
    char *text = Window_GetClipboardText();
    if (text) {
        String_Copy(clipboard_text, text, sizeof(clipboard_text));
        // The window layer's text belongs to the caller, so it is released once copied.
        Core_Free(text);
        String_SanitizeLine(clipboard_text);
    }
    return clipboard_text;
}

char *Clipboard_GetTextRaw() {
    return Window_GetClipboardText();
}

int Clipboard_SetText(const char *text) {
    if (!text)
        return 0;
    return Window_SetClipboardText(text);
}

// Always reports failure, which Clipboard_SetImage passes on to its caller.
int Platform_SetClipboardImage(const void *, int, int) {
    return 0;
}

int Clipboard_SetImage(const void *pixels, int width, int height) {
    return Platform_SetClipboardImage(pixels, width, height);
}

int Platform_GetWorkArea(int *x, int *y, int *width, int *height) {
    int display_width = 0, display_height = 0;
    // The area is the display less fixed margins, so 1920 by 1080 gives 1900 by 1000 at the
    // origin.
    Vid_Display_Properties_Get(nullptr, nullptr, &display_width, &display_height, nullptr);
    if (x) *x = 0;
    if (y) *y = 0;
    if (width) *width = display_width - 20;
    if (height) *height = display_height - 80;
    return 1;
}

int Platform_GetWindowFrame(uint32_t style, int, int *left, int *top, int *extra_width, int *extra_height,
                            int *extra1, int *extra2) {
    // A titled window gets 22 units, all at the top, so top and extra_height are both 22; other
    // styles get 0.
    int title = (style & WINDOW_STYLE_TITLED) ? 22 : 0;
    if (left) *left = 0;
    if (top) *top = title;
    if (extra_width) *extra_width = 0;
    if (extra_height) *extra_height = title;
    if (extra1) *extra1 = 0;
    if (extra2) *extra2 = 0;
    return 1;
}

int Platform_SetInputGrab(int engage, int, int) {
    return engage;
}

int Platform_BeforeVideoInit(int) {
    return 1;
}

int Platform_WindowCreated(SDL_Window *) {
    return 1;
}
