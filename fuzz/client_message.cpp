// Fuzz target: arbitrary bytes as a client's message to the server, read move by move and line by line
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/message.h"
#include "fuzz/fuzz_engine.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "game/server/svclient.h"

namespace {

std::vector<uint8_t> records;
uint8_t reply_area[65536];
client_slot *slot;

void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartMemory({"-heapsize", "65536", "-zone", "1024", "-dedicated"});
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    // Every command a client may run, standing in for the real ones, so that what the line picks
    // is all that varies.
    for (const char *const *name = allowed_client_commands; *name; name++)
        if (!Cmd_IsCommand(*name))
            Cmd_AddCommand(*name, Cmd_NoOp_f, "");
    host_initialized = 1;
    progs.edict_size = (EDICT_HEADER_SIZE + static_cast<int>(sizeof(edict_fields)) + 7) & ~7;
    records.resize(static_cast<size_t>(2) * progs.edict_size);
    static client_slot slots[1];
    svs.clients = slots;
    svs.slot_count = svs.max_players = 1;
    svs.slot_capacity = 16;
    slot = &slots[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    if (size < 1)
        return 0;
    static const int protocols[] = {PROTOCOL_BASE, PROTOCOL_EXTENDED, PROTOCOL_ROTATING};
    sv.protocol = protocols[data[0] % 3];
    data++;
    size--;
    if (size > 65536)
        size = 65536;

    std::memset(records.data(), 0, records.size());
    *slot = client_slot{};
    slot->active = 1;
    slot->entity = reinterpret_cast<edict *>(records.data() + progs.edict_size);
    slot->message = {1, 0, reply_area, static_cast<int>(sizeof(reply_area)), 0};
    host_client = slot;

    // Exactly as many bytes as the message holds, so a read past its end would be caught.
    std::vector<uint8_t> storage(data, data + size);
    received_message.data = storage.empty() ? nullptr : storage.data();
    received_message.maximum_size = received_message.current_size = static_cast<int>(size);
    try {
        SV_ReadClientMessage();
    } catch (const Host_AbortFrame &) {
    } catch (const Refused &) {
    }
    SZ_Reset(&command_buffer);
    received_message = sizebuf{};
    return 0;
}
