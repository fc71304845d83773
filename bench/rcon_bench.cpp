// Benchmark of remote-console round trips over loopback UDP, beside a plain request and reply on two sockets
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/memory.h"
#include "game/server/slots.h"
#include "game/server/svclient.h"
#include "net/datagram.h"
#include "net/net.h"
#include "net/rcon.h"

namespace {

// Times remote-console requests over loopback UDP against a server running in the same process,
// with a bare two-socket exchange as the yardstick. The first remote-console run sets up the
// server and records its port, and later runs reuse both. Client and server share one thread, so
// each turn sends a request, pumps the network code by hand and then collects the reply.
cvar rcon_password = Cvar_Make(nullptr, "rcon_password", "bench-secret", 0, "");
cvar timelimit = Cvar_Make(nullptr, "timelimit", "0", 0, "");
int server_port;
// Nothing here advances this value, so the server's remote-console clock stands still for the
// whole run.
double lockout_clock = 1000;

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Port 0 lets the kernel pick a free port, which PortOf reads back afterwards.
int BoundSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    return fd;
}

int PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// A listening server in this process with a remote-console password.
void StartServer() {
    static bool done = false;
    if (done)
        return;
    done = true;
    Core_Init("Pell", nullptr, nullptr);
    // A throwaway socket finds a free port; it is closed before NET_Init so that the number can be
    // handed to the server through -port.
    const int probe = BoundSocket();
    server_port = PortOf(probe);
    close(probe);
    // Static, because the argument array keeps a pointer into this string after the function
    // returns.
    static std::string port = std::to_string(server_port);
    static const char *arguments[] = {"", "-heapsize", "65536", "-zone", "1024", "-listen", "-ip", "127.0.0.1",
                                      "-noudp6", "-port", port.c_str()};
    COM_SetupArgs(11, arguments);
    Memory_Init();
    svs.slot_capacity = 16;
    svs.max_players = svs.slot_count = 2;
    net_hooks = sv_net_routines;
    // Must follow the assignment of the whole hook table, which would otherwise overwrite it.
    net_hooks.rcon_password = [] { return rcon_password.text; };
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterVariable(&rcon_password);
    Cvar_RegisterVariable(&timelimit);
    NET_Init();
    rcon_clock = [] { return lockout_clock; };
}

std::vector<uint8_t> Request(const std::string &password, const std::string &command) {
    std::string body = std::string(4, '\0') + "\x05" + password + std::string(1, '\0') + command + std::string(1, '\0');
    // The size counts the four header bytes too, held until now by zeros. With a 12-character
    // password and an 11-character command, the body is 4 + 1 + 12 + 1 + 11 + 1 = 30 bytes, so the
    // header goes out, high byte first, as 80 00 00 1E.
    const uint32_t header = 0x80000000u | static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; i++)
        body[static_cast<size_t>(i)] = static_cast<char>(header >> (24 - 8 * i));
    return std::vector<uint8_t>(body.begin(), body.end());
}

// One operator's request and the server's reply, again and again.
void RoundTrips(benchmark::State &state, const std::string &password, const std::string &command) {
    StartServer();
    Rcon_Forget();
    const int fd = BoundSocket();
    const sockaddr_in to = Loopback(server_port);
    const std::vector<uint8_t> request = Request(password, command);
    std::vector<uint8_t> reply(9000);
    for (auto _ : state) {
        sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
        // Runs the server's side until no more is received; the reply has to be sent in here,
        // since the recv below blocks this same thread.
        while (NET_ReceiveFromAnySocket()) {
        }
        // A failed recv returns -1 and so aborts as well, rather than timing a broken exchange.
        if (recv(fd, reply.data(), reply.size(), 0) < 6)
            std::abort();
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

void BM_Rcon_SetVariable(benchmark::State &state) {
    RoundTrips(state, "bench-secret", "timelimit 5");
}
void BM_Rcon_WrongPasswordLockedOut(benchmark::State &state) {
    RoundTrips(state, "bench-guess", "timelimit 5");  // four failures, then the lock-out answers
}

// The plain loop: a request of the same size and a reply through two sockets.
void BM_Baseline_RequestReply(benchmark::State &state) {
    const int a = BoundSocket(), b = BoundSocket();
    const sockaddr_in to_b = Loopback(PortOf(b)), to_a = Loopback(PortOf(a));
    const std::vector<uint8_t> request = Request("bench-secret", "timelimit 5");
    std::vector<uint8_t> in(9000);
    for (auto _ : state) {
        sendto(a, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&to_b), sizeof(to_b));
        const ssize_t got = recv(b, in.data(), in.size(), 0);
        // Echoes exactly the bytes received, so the reply is as long as the request.
        sendto(b, in.data(), static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr *>(&to_a), sizeof(to_a));
        recv(a, in.data(), in.size(), 0);
        benchmark::DoNotOptimize(in.data());
    }
    state.SetItemsProcessed(state.iterations());
    close(a);
    close(b);
}

BENCHMARK(BM_Baseline_RequestReply);
BENCHMARK(BM_Rcon_SetVariable);
BENCHMARK(BM_Rcon_WrongPasswordLockedOut);

}  // namespace
