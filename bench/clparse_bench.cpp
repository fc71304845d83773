// Benchmark of the client's reading of entity updates: a 64 KB block parsed and relinked, beside a plain byte read
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench/client_level.h"
#include "client/client.h"
#include "client/connect.h"
#include "client/parse.h"
#include "core/hooks.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "game/models/model.h"
#include "game/server/protocol.h"

namespace {

constexpr int BLOCK_BYTES = 65536;
model moving_model;
std::vector<uint8_t> block;
int updates_in_block;

// Memory, the client's level state and a block of updates as the server writes them.
void Start() {
    static bool done = false;
    if (done)
        return;
    done = true;
    BenchStartClientLevel();
    // Every update below carries modelindex 1, so this slot must be filled before the block is
    // parsed.
    cl.model_precache[1] = &moving_model;

    block.resize(BLOCK_BYTES);
    sizebuf out = {0, 0, block.data(), BLOCK_BYTES, 0};
    MSG_PutByte(&out, svc_time);
    MSG_PutFloat(&out, 1.0f);
    for (int n = 1;; n++) {
        entity_update_values v = {};
        v.bits = UPDATE_MORE_BITS | UPDATE_LONG_ENTITY | UPDATE_ORIGIN1 | UPDATE_ORIGIN2 | UPDATE_ORIGIN3 |
                 UPDATE_ANGLE2 | UPDATE_MODEL | UPDATE_FRAME;
        // Stays between 1 and CL_MAX_ENTITIES - 1, so entity 0 is never updated; when the numbers
        // run out they wrap and entities are updated again.
        v.entity_number = 1 + n % (CL_MAX_ENTITIES - 1);
        v.modelindex = 1;
        v.frame = n & 7;
        v.origin[0] = static_cast<float>(n % 1000);
        v.origin[1] = -static_cast<float>(n % 500);
        v.origin[2] = 24;
        v.angles[1] = static_cast<float>(n % 360);
        // Stops while 32 bytes are still free, so an update must not take more than that. This is
        // the loop's only exit.
        if (out.current_size + 32 > BLOCK_BYTES)
            break;
        SV_WriteEntityUpdateMessage(&out, PROTOCOL_EXTENDED, v);
        updates_in_block++;
    }
    // Cuts the block to what was written, so the parser meets no trailing zero bytes after the
    // last update.
    block.resize(static_cast<size_t>(out.current_size));
}

// Presents the block as a full, newly received message. It is called on each pass because reading
// goes through this shared buffer; the bytes are not copied, so block must not be resized
// afterwards.
void Hand() {
    received_message = {0, 0, block.data(), static_cast<int>(block.size()), static_cast<int>(block.size())};
}

// The least a pass over the block can cost: every byte read once through the message reader.
void BM_Baseline_ReadEveryByte(benchmark::State &state) {
    Start();
    for (auto _ : state) {
        Hand();
        MSG_ResetReader();
        int sum = 0;
        // The reader returns -1 at the end of the message, which no byte value from 0 to 255 can
        // equal.
        for (int b; (b = MSG_GetByte()) != -1;)
            sum += b;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * updates_in_block);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_Baseline_ReadEveryByte);

void BM_ParseAndRelink(benchmark::State &state) {
    Start();
    int server_text = 0;
    for (auto _ : state) {
        Hand();
        CL_ParseServerMessage(&server_text);
        // Runs after the parse, so it works on the entity states just read. The block's svc_time
        // is 1 on every pass, so server time does not advance between iterations.
        CL_RelinkEntities(CL_LerpPoint());
        benchmark::DoNotOptimize(cl.visible_entity_count);
    }
    // Counts updates, as the baseline does, so the two item rates compare directly.
    state.SetItemsProcessed(state.iterations() * updates_in_block);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_ParseAndRelink);

}  // namespace
