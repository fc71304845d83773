// Benchmark of the loopback pair: messages per second from client to server, reliable and unreliable
#include <benchmark/benchmark.h>

#include <cstring>
#include <cstdlib>
#include <vector>

#include "core/hooks.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "game/server/slots.h"
#include "game/server/svclient.h"
#include "net/net.h"

namespace {

int ServerRuns() {
    return 1;
}

bsocket *client_end, *server_end;

// Memory, the command modules and the layer, with a pretend server so that "local" connects.
void StartLoopback() {
    static bool done = false;
    if (done)
        return;
    done = true;
    Core_Init("Pell", nullptr, nullptr);
    static const char *arguments[] = {"", "-heapsize", "16384", "-zone", "1024"};
    COM_SetupArgs(5, arguments);
    Memory_Init();
    svs.slot_capacity = 16;
    svs.max_players = svs.slot_count = 1;
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    net_hooks = sv_net_routines;  // the pool's size comes from the slots
    NET_Init();
    net_hooks.server_active = ServerRuns;
    client_end = NET_ConnectToHost("local");
    server_end = NET_AcceptConnection();
    if (!client_end || !server_end)
        std::abort();
}

struct Payload {
    std::vector<uint8_t> bytes;
    sizebuf message;
    explicit Payload(int size) : bytes(static_cast<size_t>(size), 0x5a) {
        message = {0, 0, bytes.data(), size, size};
    }
};

// The least a message pass can cost: its bytes copied in and copied out again.
void BM_Baseline_CopyTwice(benchmark::State &state) {
    Payload payload(static_cast<int>(state.range(0)));
    // Placed as the loopback places them: behind a record header in a queue, then at a buffer's start.
    static uint8_t queue[NET_MESSAGE_SIZE], out[NET_MESSAGE_SIZE];
    const size_t size = payload.bytes.size();
    for (auto _ : state) {
        std::memcpy(queue + 4, payload.bytes.data(), size);
        benchmark::ClobberMemory();
        std::memcpy(out, queue + 4, size);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Baseline_CopyTwice)->Arg(64)->Arg(8192);

// A reliable message sent and read: the next send waits for the read.
void BM_Loopback_Reliable(benchmark::State &state) {
    StartLoopback();
    Payload payload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (NET_SendMessage(client_end, &payload.message) != 1 || NET_GetMessage(server_end) != 1)
            std::abort();
        benchmark::DoNotOptimize(received_message.data);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Loopback_Reliable)->Arg(64)->Arg(8192);

// Unreliable messages in bursts of four, read as the server does, through any connection.
void BM_Loopback_Unreliable(benchmark::State &state) {
    StartLoopback();
    Payload payload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (int i = 0; i < 4; i++)
            if (NET_SendUnreliable(client_end, &payload.message) != 1)
                std::abort();
        for (int i = 0; i < 4; i++)
            if (NET_ReceiveFromAnySocket() != server_end)
                std::abort();
        benchmark::DoNotOptimize(received_message.data);
    }
    state.SetItemsProcessed(state.iterations() * 4);
    state.SetBytesProcessed(state.iterations() * 4 * state.range(0));
}
BENCHMARK(BM_Loopback_Unreliable)->Arg(64)->Arg(8192);

}  // namespace
