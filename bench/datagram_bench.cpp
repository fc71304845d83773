// Benchmark of the datagram transport over loopback UDP, beside a plain send and receive on two sockets
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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
#include "net/datagram.h"
#include "net/net.h"
#include "net/udp.h"

namespace {

bsocket *client_end, *server_end;

int Active() {
    return 1;
}
// Slot 0 turns active only after Attach has stored a connection; until then, and for other slots,
// the cleared record is returned.
void Details(int slot, net_client_details *out) {
    *out = {};
    if (slot == 0 && server_end)
        out->active = 1;
}
// The slot number is ignored. Storing the connection is what ends the wait in StartPair.
void Attach(int, bsocket *connection) {
    server_end = connection;
}

// Takes the port in host byte order. Port 0 gives an address with which bind lets the system pick
// the port.
sockaddr_storage Loopback(int port) {
    sockaddr_storage address{};
    auto *four = reinterpret_cast<sockaddr_in *>(&address);
    four->sin_family = AF_INET;
    four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    four->sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A port that nothing on 127.0.0.1 holds now.
int FreePort() {
    // Binding to port 0 makes the system choose, and getsockname reads the choice back. The probe
    // is closed so that the server can bind the same number afterwards.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage address = Loopback(0);
    socklen_t length = sizeof(sockaddr_in);
    bind(probe, reinterpret_cast<sockaddr *>(&address), length);
    getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    close(probe);
    return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
}

// A listening server and a client handle made by hand in the same process: the client's
// connect request is answered by the server's receive pass, and its accept read away.
void StartPair() {
    static bool done = false;
    if (done)
        return;
    done = true;
    Core_Init("Pell", nullptr, nullptr);
    // Static, because the argument table below keeps a pointer to its characters.
    static std::string port = std::to_string(FreePort());
    static const char *arguments[] = {"", "-heapsize", "65536", "-zone", "1024", "-listen", "-ip", "127.0.0.1",
                                      "-noudp6", "-port", port.c_str()};
    COM_SetupArgs(11, arguments);
    Memory_Init();
    svs.slot_capacity = 16;
    svs.max_players = svs.slot_count = 2;
    net_hooks = sv_net_routines;  // the slot counts; the rest stands in for a server below
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    NET_Init();
    // These replace single entries of the table copied above, and must be in place before the
    // connect request is received.
    net_hooks.server_active = Active;
    net_hooks.client_details = Details;
    net_hooks.attach_client = Attach;
    net_connecttimeout.value = 0;

    net_current_driver = 1;
    client_end = NET_AllocBSocket();
    client_end->lanDriver = 0;
    client_end->socket = UDP4_OpenSocket(0);
    client_end->peerAddress = Loopback(std::atoi(port.c_str()));
    // The fourth byte, 12, equals the size of the whole array, and the text carries its own
    // closing zero.
    const uint8_t request[12] = {0x80, 0, 0, 12, 0x01, 'B', 'R', 'I', 'N', 'T', 0, 3};
    UDP_Write(client_end->socket, request, sizeof(request), &client_end->peerAddress);
    // The bound turns a connection that never comes into the abort below instead of an endless
    // loop.
    for (int i = 0; i < 100000 && !server_end; i++)
        NET_ReceiveFromAnySocket();
    uint8_t accept[64];
    sockaddr_storage from{};
    // Repeats until a read returns something other than 0, so the benchmarks start with the reply
    // already taken off this socket.
    while (UDP_Read(client_end->socket, accept, sizeof(accept), &from) == 0) {
    }
    if (!server_end)
        std::abort();
}

// The message points into the vector and is marked full from the start: capacity and current size
// are both the given size.
struct Payload {
    std::vector<uint8_t> bytes;
    sizebuf message;
    explicit Payload(int size) : bytes(static_cast<size_t>(size), 0x5a) { message = {0, 0, bytes.data(), size, size}; }
};

void BM_Datagram_Unreliable(benchmark::State &state) {
    StartPair();
    Payload payload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        NET_SendUnreliable(client_end, &payload.message);
        // The iteration ends when the receive pass reports the server's end, so both sending and
        // receiving are timed.
        while (NET_ReceiveFromAnySocket() != server_end) {
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Datagram_Reliable(benchmark::State &state) {
    StartPair();
    Payload payload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        NET_SendMessage(client_end, &payload.message);
        while (NET_ReceiveFromAnySocket() != server_end) {
        }
        // The acknowledgement comes back on the client's socket. Waiting for it keeps each
        // iteration to one complete exchange, with the handle ready for the next send.
        while (!NET_ReadyToSend(client_end))
            NET_GetMessage(client_end);  // takes the acknowledgement
    }
    state.SetItemsProcessed(state.iterations());
}

// The plain loop: the same bytes through two sockets, one datagram (and for reliable, one reply).
struct SocketPair {
    int a, b;
    sockaddr_storage to_b{}, to_a{};
    SocketPair() {
        a = socket(AF_INET, SOCK_DGRAM, 0);
        b = socket(AF_INET, SOCK_DGRAM, 0);
        // Used for both binds: bind leaves it unchanged, so the port is still 0 the second time
        // and each socket gets its own.
        sockaddr_storage address = Loopback(0);
        bind(a, reinterpret_cast<sockaddr *>(&address), sizeof(sockaddr_in));
        bind(b, reinterpret_cast<sockaddr *>(&address), sizeof(sockaddr_in));
        socklen_t length = sizeof(sockaddr_in);
        getsockname(b, reinterpret_cast<sockaddr *>(&to_b), &length);
        // Set again because getsockname writes the resulting length into it.
        length = sizeof(sockaddr_in);
        getsockname(a, reinterpret_cast<sockaddr *>(&to_a), &length);
    }
    ~SocketPair() {
        close(a);
        close(b);
    }
};

void BM_Baseline_Sockets(benchmark::State &state, bool reply) {
    SocketPair pair;
    // The datagram is 8 bytes longer than the argument, so 32 sends 40 bytes and 8000 sends 8008.
    std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)) + 8, 0x5a), in(NET_MESSAGE_SIZE);
    for (auto _ : state) {
        sendto(pair.a, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&pair.to_b), sizeof(sockaddr_in));
        recv(pair.b, in.data(), in.size(), 0);
        if (reply) {
            sendto(pair.b, in.data(), 8, 0, reinterpret_cast<sockaddr *>(&pair.to_a), sizeof(sockaddr_in));
            recv(pair.a, in.data(), in.size(), 0);
        }
        benchmark::DoNotOptimize(in.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Baseline_SendReceive(benchmark::State &state) {
    BM_Baseline_Sockets(state, false);
}
void BM_Baseline_SendReceiveReply(benchmark::State &state) {
    BM_Baseline_Sockets(state, true);
}

// Each baseline is registered just before its counterpart, so their results appear one after the
// other.
BENCHMARK(BM_Baseline_SendReceive)->Arg(32)->Arg(1024)->Arg(8000);
BENCHMARK(BM_Datagram_Unreliable)->Arg(32)->Arg(1024)->Arg(8000);
BENCHMARK(BM_Baseline_SendReceiveReply)->Arg(32)->Arg(1024)->Arg(8000);
BENCHMARK(BM_Datagram_Reliable)->Arg(32)->Arg(1024)->Arg(8000);

}  // namespace
