// Fuzz target: a program file from outside loaded, then its names and values read and its first function run
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/cmdline.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "fuzz/fuzz_engine.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/server/server.h"

namespace {

int entity_mark;

void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartMemory({"-heapsize", "65536", "-zone", "2048"});
    host_initialized = 1;  // recoverable errors throw back to here instead of stopping
    entity_mark = Hunk_GetLowMark();
}

// Every text the program names, and every global's value in both text forms.
void ReadEverything() {
    for (int i = 0; i < progs.num_functions; i++) {
        PR_GetString(progs.functions[i].name);
        PR_GetString(progs.functions[i].file);
    }
    for (int i = 0; i < progs.num_fielddefs; i++)
        ED_FindFieldDef(PR_GetString(progs.fielddefs[i].name));
    for (int i = 0; i < progs.num_globaldefs; i++) {
        const progs_def &def = progs.globaldefs[i];
        try {
            PR_ValueSaveText(def.type, PR_GlobalWords() + def.offset);
            PR_ValueDisplayText(def.type, PR_GlobalWords() + def.offset);
        } catch (const Host_AbortFrame &) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    if (size > (1 << 20))
        return 0;
    std::vector<uint8_t> file(data, data + size);  // exactly as long as the input
    Hunk_FreeToLowMark(entity_mark);
    sv = {};
    try {
        PR_LoadProgsFromMemory("progs.dat", file.data(), static_cast<int>(file.size()));
    } catch (const Host_AbortFrame &) {
        return 0;
    }
    ReadEverything();

    // What the loader let through must run without leaving the records or the globals.
    sv.edicts = static_cast<edict *>(Hunk_Alloc(4 * progs.edict_size, "edicts"));
    sv.num_edicts = sv.max_edicts = 4;
    PR_Globals()->self = progs.edict_size;
    for (int f = 1; f < progs.num_functions && f < 3; f++) {
        try {
            PR_ExecuteProgram(f);
        } catch (const Host_AbortFrame &) {
        }
    }
    return 0;
}
