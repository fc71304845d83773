// Fuzz target: arbitrary bytes as remote-console requests to a server with a password
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/message.h"
#include "fuzz/fuzz_engine.h"
#include "net/datagram.h"
#include "net/net.h"
#include "net/rcon.h"
#include "net/udp.h"

namespace {

cvar rcon_password = Cvar_Make(nullptr, "rcon_password", "pw", 0, "");
cvar timelimit = Cvar_Make(nullptr, "timelimit", "0", 0, "");
int sink = -1;
double now;

void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartMemory({"-heapsize", "16384", "-zone", "1024"});
    SZ_Create(&received_message, NET_MESSAGE_SIZE);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterVariable(&rcon_password);
    Cvar_RegisterVariable(&timelimit);
    rcon_clock = [] { return now; };
    net_hooks.rcon_password = [] { return rcon_password.text; };
    lan_drivers[0].initialized = 1;  // replies go out through a socket that reaches nobody
    sink = socket(AF_INET, SOCK_DGRAM, 0);
    lan_drivers[0].acceptSocket = sink;
}

}  // namespace

// The first byte picks the sender's host and moves the clock; the rest is the request's body
// (password and command line), put behind a header that is right or, for odd bytes, as it came.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    if (size < 1 || size > 65000)
        return 0;
    const int mode = data[0];
    now += mode * 7.5;
    std::vector<uint8_t> bytes;
    if (mode & 1) {
        bytes.assign(data + 1, data + size);
    } else {
        const uint32_t length = static_cast<uint32_t>(size - 1 + 5);
        const uint32_t header = DGRAM_CONTROL | length;
        bytes = {static_cast<uint8_t>(header >> 24), static_cast<uint8_t>(header >> 16),
                 static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header), static_cast<uint8_t>(ctrl::rcon)};
        bytes.insert(bytes.end(), data + 1, data + size);
    }
    sockaddr_storage sender{};
    auto *four = reinterpret_cast<sockaddr_in *>(&sender);
    four->sin_family = AF_INET;
    // Loopback hosts on port 0: the reply is built in full, and the send refused.
    four->sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(mode >> 1));
    Datagram_HandleControlBytes(sink, &sender, bytes.data(), static_cast<int>(bytes.size()));
    Fuzz_Check(rcon_active == 0 && rcon_reply.data == nullptr);
    for (const rcon_failure_slot &slot : rcon_failure_slots)
        Fuzz_Check(slot.count >= 0 && slot.count < RCON_FAILURES_TO_LOCK && slot.address[sizeof(slot.address) - 1] == 0);
    return 0;
}
