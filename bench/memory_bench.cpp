// Benchmarks of the zone, the hunk and the message writers and readers
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/cmdline.h"
#include "engine/memory.h"
#include "engine/message.h"

namespace {

// A 64 MB hunk with the default 8 MB zone.
void StartMemory() {
    static const char *arguments[] = {"", "-heapsize", "65536"};
    COM_SetupArgs(3, arguments);
    Memory_Init();
}

// 10,000 allocate/free pairs on a zone fragmented by 2,000 blocks of mixed sizes with every
// other one freed; a ring of 64 live blocks keeps the fragmentation steady.
void BM_ZoneAllocFreeFragmented(benchmark::State &state) {
    StartMemory();
    std::vector<void *> kept;
    for (int i = 0; i < 2000; i++)
        kept.push_back(Z_Malloc(16 + (i * 37) % 200));
    for (size_t i = 0; i < kept.size(); i += 2)
        Z_Free(kept[i]);
    void *ring[64] = {};
    int next = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; i++) {
            if (ring[next])
                Z_Free(ring[next]);
            ring[next] = Z_Malloc(8 + (i * 53) % 240);
            next = (next + 1) % 64;
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ZoneAllocFreeFragmented)->Unit(benchmark::kMillisecond);

void BM_HunkAlloc(benchmark::State &state) {
    StartMemory();
    int size = static_cast<int>(state.range(0));
    int mark = Hunk_GetLowMark();
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++)
            benchmark::DoNotOptimize(Hunk_Alloc(size, "bench"));
        Hunk_FreeToLowMark(mark);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_HunkAlloc)->Arg(64)->Arg(4096);

// Writes mixed messages until 64 KB are full, then reads them all back.
void BM_MessageWriteRead64K(benchmark::State &state) {
    StartMemory();
    sizebuf out{};
    SZ_Create(&out, 65536);
    SZ_Create(&received_message, 65536);
    int64_t bytes = 0;
    for (auto _ : state) {
        SZ_Reset(&out);
        int count = 0;
        while (out.current_size + 40 <= out.maximum_size) {
            MSG_PutByte(&out, count & 0x7F);
            MSG_PutShort(&out, count);
            MSG_PutLong(&out, count * 7);
            MSG_PutFloat(&out, count * 0.5f);
            MSG_PutCoord(&out, count * 0.125f);
            MSG_PutCoord(&out, -count * 0.25f);
            MSG_PutAngle(&out, count * 1.5f);
            MSG_PutAngle16(&out, count * 0.75f);
            MSG_PutString(&out, "player");
            count++;
        }
        SZ_Reset(&received_message);
        SZ_Append(&received_message, out.data, out.current_size);
        MSG_ResetReader();
        float sum = 0;
        for (int i = 0; i < count; i++) {
            sum += MSG_GetByte() + MSG_GetShort() + MSG_GetLong() + MSG_GetFloat();
            sum += MSG_GetCoord() + MSG_GetCoord() + MSG_GetAngle() + MSG_GetAngle16();
            sum += MSG_GetString()[0];
        }
        benchmark::DoNotOptimize(sum);
        bytes += out.current_size;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_MessageWriteRead64K);

}  // namespace
