// Fuzz target: entity text from outside, as a map's entities, a saved globals block or a saved entity, over a small assembled program

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assembled_map.h"
#include "fuzz_engine.h"
#include "core/hooks.h"
#include "engine/cmdline.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "game/vm/edict.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/vm/vmcommands.h"
#include "game/vm/vmfixes.h"
#include "program/program.h"

namespace {

// A field and a saved global of every type, and spawn functions that touch them.
constexpr const char *kProgram = R"(
field string note
field float weight
field vector spot
field entity friend
field field aim_field
field function on_use
field pointer handle_field
global string saved_text = "start"
global float saved_number = 5
global entity saved_entity
global vector saved_spot
global float spawned

function worldspawn()
end

function info_thing()
    add_f spawned, 1, spawned
end

function monster_fish()
    add_f total_monsters, 1, total_monsters
end
)";

constexpr int kMaxEdicts = 64;

void StartMap(const std::string &program) {
    Fuzz_StartMap(program, kMaxEdicts);
}

template <typename Writer>
std::string Written(Writer write) {
    FILE *file = std::tmpfile();
    write(file);
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

std::string Saved(edict *entity) {
    return Written([&](FILE *file) { ED_SaveEdict(file, entity); });
}

// A saved entity read back and written again settles after one round: what the writer puts
// out, the reader takes in unchanged.
void CheckRoundTrip(edict *entity) {
    edict *copy = ED_Alloc();
    const std::string first = Saved(entity);
    int had_angle;
    ED_ParseEdict(first.c_str() + 2, copy, &had_angle);
    const std::string second = Saved(copy);
    ED_ParseEdict(second.c_str() + 2, copy, &had_angle);
    Fuzz_Check(Saved(copy) == second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string program = [] {
        Core_Init("Pell", nullptr, nullptr);
        Program_Install();
        system_error_test_hook = ThrowOnFatal;
        progs_fix_hooks = pr_fix_routines;
        svs.max_players = 1;
        developer.value = 0;
        return Fuzz_AssembleProgram(kProgram, "entities");
    }();
    if (size == 0)
        return 0;
    // The first byte chooses the reader; the rest is the text (it ends at an inner NUL, as any C text).
    const int mode = data[0] % 3;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

    host_initialized = 1;
    bool stopped = false;
    try {
        StartMap(program);
        const int before = sv.num_edicts;
        if (mode == 0) {
            ED_LoadFromFile(text.c_str());
        } else if (mode == 1) {
            ED_ParseGlobals(text.c_str());
            Written(ED_SaveGlobals);
        } else {
            edict *entity = ED_Alloc();
            int had_angle;
            const char *end = ED_ParseEdict(text.c_str(), entity, &had_angle);
            Fuzz_Check(end >= text.c_str() && end <= text.c_str() + std::strlen(text.c_str()));
            if (!entity->free)
                CheckRoundTrip(entity);
        }
        Fuzz_Check(sv.num_edicts >= before && sv.num_edicts <= sv.max_edicts);
    } catch (const Host_AbortFrame &) {
    } catch (const Refused &) {
        stopped = true;  // the hunk ran out: the engine stops there, the next input starts afresh
    }
    host_initialized = 0;
    if (!stopped) {
        Z_CheckHeap();
        Hunk_Check();
    }
    return 0;
}
