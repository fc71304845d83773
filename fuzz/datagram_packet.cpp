// Fuzz target: arbitrary bytes as datagrams of the transport and control datagrams to a listening server
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "fuzz/fuzz_engine.h"
#include "game/server/slots.h"
#include "game/server/svclient.h"
#include "net/datagram.h"
#include "net/net.h"
#include "net/udp.h"

namespace {

cvar sv_public = Cvar_Make(nullptr, "sv_public", "1", CVAR_RULE, "");
cvar hn_password = Cvar_Make(nullptr, "hn_password", "0", 0, "");
bsocket *connection;
int sink = -1;

void Detail(int slot, net_client_details *out) {
    *out = {};
    if (slot == 0)
        *out = {1, "fuzz", 0x4C, 1, 1, 10, nullptr};  // a bot in slot 0, slot 1 free
}
void Attach(int, bsocket *accepted) {
    NET_FreeBSocket(accepted);
}

void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartMemory({"-heapsize", "65536", "-zone", "1024", "-nolan"});
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterVariable(&sv_public);
    Cvar_RegisterVariable(&hn_password);
    svs.slot_capacity = 16;
    svs.slot_count = svs.max_players = 2;
    net_hooks = sv_net_routines;  // the slot counts; the slots themselves stand in below
    NET_Init();
    net_hooks.server_active = nullptr;
    net_hooks.client_connection = nullptr;
    net_hooks.client_details = Detail;
    net_hooks.attach_client = Attach;
    net_hooks.public_server = [] { return sv_public.value; };
    net_hooks.join_password = [] { return hn_password.value; };
    lan_drivers[0].initialized = 1;  // replies go out through a socket that reaches nobody
    sink = socket(AF_INET, SOCK_DGRAM, 0);
    lan_drivers[0].acceptSocket = sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    if (size < 1)
        return 0;
    const int mode = data[0];
    data++;
    size--;
    if (size > 65536)
        size = 65536;
    // Exactly the bytes that arrived, so that a read past them is caught.
    std::vector<uint8_t> bytes(data, data + size);
    sockaddr_storage sender{};
    reinterpret_cast<sockaddr_in *>(&sender)->sin_family = AF_INET;
    if (mode & 1) {
        Datagram_HandleControlBytes(sink, &sender, bytes.data(), static_cast<int>(bytes.size()));
        return 0;
    }
    if (!connection) {
        connection = NET_AllocBSocket();
        connection->netDriver = 1;
        connection->lanDriver = 0;
        connection->socket = sink;
        connection->peerAddress = sender;
    }
    // A stream of datagrams, each behind a 16-bit length.
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        const size_t length = bytes[at] | static_cast<size_t>(bytes[at + 1]) << 8;
        at += 2;
        const size_t take = length < bytes.size() - at ? length : bytes.size() - at;
        std::vector<uint8_t> one(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + take));
        Datagram_TakeBytes(connection, one.data(), static_cast<int>(one.size()), mode & 2);
        at += take;
    }
    return 0;
}
