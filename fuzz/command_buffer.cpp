// Fuzz target: arbitrary text run through the command buffer, as local script and as server text
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/hooks.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/memory.h"
#include "program/program.h"

// Runs the input as console text by one of three routes, then once more as a client's command
// line. Start rebuilds memory, commands and variables for every input, so nothing defined by one
// input reaches the next. The buffer's size is checked after each run, and at the end no server
// alias may remain and the zone heap must be consistent.
static void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

static void Absent() {}

static const cvar templates[] = {
    {"fov", "90", 0, CVAR_ARCHIVE | CVAR_OVERRIDABLE, nullptr, nullptr, "Field of view."},
    {"crosshair", "1", 0, CVAR_ARCHIVE | CVAR_OVERRIDABLE, nullptr, nullptr, "Crosshair."},
    {"viewsize", "100", 0, CVAR_ARCHIVE | CVAR_OVERRIDABLE, nullptr, nullptr, "View size."},
    {"cmdline", "+map start -game x +skill 2", 0, 0, nullptr, nullptr, "The command line."},
    {"name", "player", 0, CVAR_ARCHIVE, nullptr, nullptr, "Player name."},
    {"absent", "", 0, 0, Absent, nullptr, "A placeholder."},
};
static cvar records[std::size(templates)];
// The extra element stays null and ends the list.
static cvar *pointers[std::size(templates) + 1];
static cvar *const *record_tables[] = {pointers, nullptr};

static void Start() {
    static const char *arguments[] = {"", "-heapsize", "4096", "-zone", "1024"};
    COM_SetupArgs(5, arguments);
    Memory_Init();
    for (size_t i = 0; i < std::size(templates); i++) {
        // Copied afresh because commands can change the records, while the templates stay
        // constant.
        records[i] = templates[i];
        pointers[i] = &records[i];
    }
    cvar_tables = record_tables;
    // These are plain globals, which rebuilding memory does not reset.
    command_from_server = command_wait = 0;
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    // Stops one short, so "absent" is in the table but is never registered.
    for (size_t i = 0; i + 1 < std::size(templates); i++)
        Cvar_RegisterVariable(&records[i]);
    Cvar_RegisterCourtesyVariables();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (Core_Init("Pell", nullptr, nullptr), Program_Install(), true);
    (void)once;
    Start();
    // The first byte picks how the rest arrives; the text itself may hold any byte but 0.
    std::string text(reinterpret_cast<const char *>(data), size);
    // The calls below take C strings, so a 0 byte would cut the text off there.
    for (char &c : text)
        if (!c)
            c = '\n';
    // The picking byte stays in the text: 'a' (97) gives mode 1, 'b' gives 2, and 'c' and 'd' give
    // 3 and 0, which both add plain text.
    int mode = text.empty() ? 0 : text[0] & 3;
    if (mode == 1) {
        // Both halves share one marker, so a line may be split between two server messages.
        int marked = 0;
        size_t half = text.size() / 2;
        Cbuf_AddServerText(text.substr(0, half).c_str(), &marked);
        Cbuf_AddServerText(text.substr(half).c_str(), &marked);
        Cbuf_EndServerText(&marked);
    } else if (mode == 2) {
        Cbuf_AddText("echo before\n");
        Cbuf_PrependLine(text.c_str());
    } else {
        Cbuf_AddText(text.c_str());
    }
    for (int run = 0; run < 4; run++) {
        Cbuf_Run();
        Check(command_buffer.current_size >= 0 && command_buffer.current_size < command_buffer.maximum_size);
    }
    Cmd_RunLine(text.c_str(), COMMAND_SOURCE_CLIENT);
    // Server text may have defined aliases, and after this call none of them may be left in the
    // list.
    Cmd_RemoveServerAliases();
    for (const alias_entry *alias = alias_list; alias; alias = alias->next)
        Check(!alias->from_server);
    Z_CheckHeap();
    return 0;
}
