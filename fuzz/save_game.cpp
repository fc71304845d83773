// Fuzz target: damaged save files, their header lines and their entity blocks, over a small assembled program
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "assembled_map.h"
#include "fuzz_engine.h"
#include "core/hooks.h"
#include "engine/cvar.h"
#include "engine/sys.h"
#include "game/server/savegame.h"
#include "game/vm/progs.h"
#include "game/vm/vmfixes.h"

namespace {

constexpr const char *kProgram = R"(
field string note
field float weight
global string saved_text = "start"
global float saved_number = 5

function worldspawn()
end
)";

constexpr int kMaxEdicts = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string program = [] {
        Core_Init("Pell", nullptr, nullptr);
        system_error_test_hook = ThrowOnFatal;
        progs_fix_hooks = pr_fix_routines;
        svs.max_players = 1;
        svs.slot_count = 1;
        developer.value = 0;
        return Fuzz_AssembleProgram(kProgram, "savegame");
    }();
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *end = text.data() + text.size();

    host_initialized = 1;
    bool stopped = false;
    try {
        Fuzz_StartMap(program, kMaxEdicts);
        const char *at = text.data();
        save_header header;
        if (Host_ReadSaveHeader(&at, end, "fuzz.sav", &header)) {
            Fuzz_Check(at >= text.data() && at <= end);
            Fuzz_Check(header.parameters.size() == 16u * static_cast<size_t>(header.slots));
            Fuzz_Check(std::strstr(header.map, "..") == nullptr);
        }
        // The blocks on their own, as the reader meets them after the light styles.
        const void *brace = std::memchr(text.data(), '{', text.size());
        const char *blocks = brace ? static_cast<const char *>(brace) : text.data();
        const int entities = Host_ReadSaveBlocks(blocks, end, "fuzz.sav");
        Fuzz_Check(entities >= 0 && entities <= kMaxEdicts);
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
