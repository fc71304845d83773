// Benchmark of demo playback: a file of 2000 blocks read through the client's message source, beside plain block reads
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/client_level.h"
#include "client/client.h"
#include "client/demo.h"
#include "core/hooks.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "game/server/protocol.h"

namespace {

constexpr int BLOCKS = 2000;
std::string demo_path;
int demo_size;

// A demo of blocks as the server writes them: a time and a few entity updates each.
void Start() {
    static bool done = false;
    if (done)
        return;
    done = true;
    BenchStartClientLevel();
    SZ_Create(&received_message, DEMO_MAX_MESSAGE);
    char folder[] = "/tmp/pell-demo-bench-XXXXXX";
    if (!mkdtemp(folder))
        std::abort();
    demo_path = std::string(folder) + "/bench.dem";
    std::atexit([] {
        std::remove(demo_path.c_str());
        rmdir(demo_path.substr(0, demo_path.rfind('/')).c_str());
    });
    FILE *file = std::fopen(demo_path.c_str(), "wb");
    std::fputs("-1\n", file);
    std::vector<uint8_t> storage(1024);
    for (int n = 0; n < BLOCKS; n++) {
        sizebuf block = {0, 0, storage.data(), static_cast<int>(storage.size()), 0};
        MSG_PutByte(&block, svc_time);
        MSG_PutFloat(&block, 0.05f * static_cast<float>(n));
        for (int e = 1; e <= 8; e++) {
            entity_update_values v = {};
            v.bits = UPDATE_ORIGIN1 | UPDATE_ORIGIN2 | UPDATE_ANGLE2;
            v.entity_number = e;
            v.origin[0] = static_cast<float>(n + e);
            SV_WriteEntityUpdateMessage(&block, PROTOCOL_EXTENDED, v);
        }
        const int32_t length = block.current_size;
        const float angles[3] = {0, static_cast<float>(n % 360), 0};
        std::fwrite(&length, 4, 1, file);
        std::fwrite(angles, 4, 3, file);
        std::fwrite(storage.data(), 1, static_cast<size_t>(length), file);
    }
    demo_size = static_cast<int>(std::ftell(file));
    std::fclose(file);
}

// The least playback can cost: the same blocks read from the same file into the same buffer.
void BM_Baseline_ReadBlocks(benchmark::State &state) {
    Start();
    for (auto _ : state) {
        FILE *file = std::fopen(demo_path.c_str(), "rb");
        while (std::fgetc(file) != '\n') {
        }
        int blocks = 0;
        uint8_t header[DEMO_BLOCK_HEADER];
        while (std::fread(header, 1, sizeof(header), file) == sizeof(header)) {
            int32_t length;
            std::memcpy(&length, header, 4);
            if (std::fread(received_message.data, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length))
                break;
            blocks++;
        }
        std::fclose(file);
        benchmark::DoNotOptimize(blocks);
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}
BENCHMARK(BM_Baseline_ReadBlocks);

// Every block through CL_GetMessage at full sign-on, so each forward read also pushes its offset
// on the rewind stack; with range 1 the whole demo is then walked back through the stack.
void BM_PlayDemo(benchmark::State &state) {
    Start();
    const bool back = state.range(0) != 0;
    for (auto _ : state) {
        cls.demofile = std::fopen(demo_path.c_str(), "rb");
        CL_BeginPlayback("bench.dem", demo_size);
        cls.signon = CLIENT_SIGNON_DONE;
        cl.server_times[0] = 0;
        cl.anim_time = 1e9;  // every message is due
        int blocks = 0;
        for (int i = 0; i < BLOCKS && CL_GetMessage() == 1; i++)
            blocks++;
        if (back) {
            cls.demo_reverse = 1;
            cl.anim_time = -1;
            while (CL_GetMessage() == 1)
                blocks++;
        }
        CL_EndDemoPlayback();
        benchmark::DoNotOptimize(blocks);
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS * (back ? 2 : 1));
}
BENCHMARK(BM_PlayDemo)->Arg(0)->Arg(1);

}  // namespace
