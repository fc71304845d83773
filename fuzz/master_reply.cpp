// Fuzz target: arbitrary bytes as master-server lists and server-information replies of a search
#include <netinet/in.h>

#include <cstdint>
#include <vector>

#include "engine/message.h"
#include "fuzz/fuzz_engine.h"
#include "net/net.h"
#include "net/serverlist.h"

namespace {

void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartMemory({"-heapsize", "16384", "-zone", "1024"});
    SZ_Create(&received_message, NET_MESSAGE_SIZE);
}

}  // namespace

// The first byte chooses the reader, the LAN driver and the sender's port; the rest arrived.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    if (size < 1 || size > 65536)
        return 0;
    const int mode = data[0];
    // Exactly the bytes that arrived, so that a read past them is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    const int lan = (mode >> 1) & 1;
    if (mode & 1) {
        ServerList_TakeMasterReply(lan, bytes.data(), static_cast<int>(bytes.size()));
    } else {
        sockaddr_storage sender{};
        auto *four = reinterpret_cast<sockaddr_in *>(&sender);
        four->sin_family = AF_INET;
        four->sin_port = static_cast<uint16_t>(mode >> 2);
        ServerList_TakeServerInfoReply(lan, &sender, bytes.data(), static_cast<int>(bytes.size()));
    }
    Fuzz_Check(found_server_count >= 0 && found_server_count <= SERVER_LIST_SIZE);
    Fuzz_Check(master_server_count >= 0 && master_server_count <= MASTER_LIST_LIMIT);
    for (int i = 0; i < found_server_count; i++)
        Fuzz_Check(found_servers[i].name[sizeof(found_servers[i].name) - 1] == 0 &&
                   found_servers[i].map[sizeof(found_servers[i].map) - 1] == 0);
    if (found_server_count == SERVER_LIST_SIZE || master_server_count == MASTER_LIST_LIMIT)
        ServerList_Forget();
    return 0;
}
