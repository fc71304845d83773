// Fuzz target: text from outside (a server's print messages) through the console's ring, with
// the console re-laid for other screen widths
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/hooks.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/memory.h"
#include "game/server/server.h"
#include "program/program.h"
#include "render/video.h"

static void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

static void StartOnce() {
    static bool started = false;
    if (started)
        return;
    started = true;
    Core_Init("PellFuzz", nullptr, nullptr);
    Program_Install();
    static const char *arguments[] = {"", "-heapsize", "1024", "-zone", "64", "-consize", "16", "-nocondebug"};
    COM_SetupArgs(8, arguments);
    Memory_Init();
    Con_Init();
}

// The first byte picks the carriage-return rule and the console width; the rest is printed in
// pieces split at every byte 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartOnce();
    if (size == 0)
        return 0;
    hn_remove_cr.value = (data[0] & 1) ? 1.0f : 0.0f;
    vid_frame.console_width = 8 * ((data[0] >> 1) + 3);  // 1 to 128 columns
    Con_FitToScreenWidth();
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        Con_Write("%s", text.substr(start, end - start).c_str());
        start = end + 1;
    }
    const console_record &con = console_state;
    Check(con.column >= 0 && con.column < con.width);
    Check(con.total_lines == con.size / con.width);
    Check(con.backscroll >= 0 && con.backscroll < con.total_lines);
    return 0;
}
