// Game simulation: the local server's client slots, their shut-down and the text sent to them
#include "game/server.h"

#include <cstdarg>
#include <cstring>

#include "core/strings.h"
#include "core/window.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/message.h"
#include "game/hooks.h"
#include "game/progs.h"
#include "game/protocol.h"
#include "net/net.h"

// Ends the local server, drops single clients and adds text to their outgoing messages. A
// shut-down sends what the slots still hold, says goodbye to the connections, removes the active
// slots one by one and then wipes the state. Host_RemoveClient and the functions that write to one
// client take no slot argument: they work on host_client, so the caller must point it at the right
// slot first. The text functions only append to a slot's message, which goes out when that message
// is next sent.
server_persist svs;
client_slot *host_client;

// Sends what the slots still hold, for at most 3 seconds, reading from those that cannot send yet.
static void FlushClientMessages() {
    const double start = Time_Seconds();
    int waiting;
    do {
        waiting = 0;
        for (int i = 0; i < svs.slot_count; i++) {
            client_slot *slot = &svs.clients[i];
            // An empty message counts as delivered, so the loop ends as soon as no active slot has
            // anything left.
            if (!slot->active || slot->message.current_size == 0)
                continue;
            if (NET_ReadyToSend(slot->connection)) {
                NET_SendMessage(slot->connection, &slot->message);
                // The size is what marks a slot as pending; without the reset the next pass would
                // send the same message again.
                SZ_Reset(&slot->message);
            } else {
                NET_GetMessage(slot->connection);
                waiting = 1;
            }
        }
    } while (waiting && Time_Seconds() - start <= 3.0);
}

void Host_ShutdownServer(int crash) {
    // Cleared before anything else, so a call of Host_ShutdownServerIfActive during the steps
    // below does nothing.
    sv.active = 0;
    game_hooks.close_client_connection();

    // Must come before the goodbye, so that pending text is sent ahead of the disconnect.
    FlushClientMessages();

    uint8_t goodbye_data[4];
    sizebuf goodbye = {};
    goodbye.data = goodbye_data;
    goodbye.maximum_size = sizeof(goodbye_data);
    MSG_PutByte(&goodbye, svc_disconnect);
    const unsigned unreached = static_cast<unsigned>(NET_SendToAll(&goodbye, 5.0));
    if (unreached)
        Con_WriteLine("Host_ShutdownServer: NET_SendToAll failed for %u clients", unreached);

    for (int i = 0; i < svs.slot_count; i++) {
        host_client = &svs.clients[i];
        if (host_client->active)
            Host_RemoveClient(crash);
    }

    // The wipe waits until the removals are done, because they still read connections and names
    // from the slots. It covers the full capacity, not just the slots in use, and leaves the slot
    // array itself allocated.
    sv = server_state{};
    if (svs.clients)
        std::memset(svs.clients, 0, static_cast<size_t>(svs.slot_capacity) * sizeof(client_slot));
}

void Host_ShutdownServerIfActive(int crash) {
    if (sv.active)
        Host_ShutdownServer(crash);
}

// With crash set, the parting message, the game logic's disconnect function and the log line are
// all skipped; the connection is closed and the slot given up either way.
void Host_RemoveClient(int crash) {
    client_slot *dropped = host_client;
    if (!crash) {
        if (NET_ReadyToSend(dropped->connection)) {
            MSG_PutByte(&dropped->message, svc_disconnect);
            NET_SendMessage(dropped->connection, &dropped->message);
        }
        if (dropped->entity && dropped->spawned)
            PR_RunClientDisconnect(dropped->entity);
        Con_WriteDedicatedLine("Client %s removed", dropped->name);
    }

    NET_CloseBSocket(dropped->connection);
    dropped->connection = nullptr;
    // The slot has to be inactive before the loop below, or the updates would be written into the
    // dropped slot as well.
    dropped->active = 0;
    dropped->name[0] = 0;
    dropped->old_frags = -999999;
    net_active_connections--;

    // Clients know a player by slot index, so the third slot gives 2. The three updates blank that
    // player's name, frags and colors for those who remain.
    const int number = static_cast<int>(dropped - svs.clients);
    for (int i = 0; i < svs.slot_count; i++) {
        client_slot *slot = &svs.clients[i];
        if (!slot->active)
            continue;
        MSG_PutByte(&slot->message, svc_updatename);
        MSG_PutByte(&slot->message, number);
        MSG_PutString(&slot->message, "");
        MSG_PutByte(&slot->message, svc_updatefrags);
        MSG_PutByte(&slot->message, number);
        MSG_PutShort(&slot->message, 0);
        MSG_PutByte(&slot->message, svc_updatecolors);
        MSG_PutByte(&slot->message, number);
        MSG_PutByte(&slot->message, 0);
    }
}

// ---- Text to clients

void Host_PrintToClient(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    MSG_PutByte(&host_client->message, svc_print);
    MSG_PutString(&host_client->message, text);
}

void Host_PrintLineToClient(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // One byte less than the buffer holds, so that the newline still fits after a text that was
    // cut.
    String_FormatV(text, sizeof(text) - 1, format, args);
    va_end(args);
    String_Append(text, "\n", sizeof(text));
    // Passed as an argument, not as the format, so a percent sign in the finished text is not read
    // as a conversion.
    Host_PrintToClient("%s", text);
}

void Host_PrintToAllClients(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    for (int i = 0; i < svs.slot_count; i++) {
        client_slot *slot = &svs.clients[i];
        if (slot->active && slot->spawned) {
            MSG_PutByte(&slot->message, svc_print);
            MSG_PutString(&slot->message, text);
        }
    }
}

void Host_SendCommandToClient(const char *format, ...) {
    if (!host_client || !host_client->connection) {
        Con_WriteWarning("Tried to send command to non-client.  Ignoring ...");
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    MSG_PutByte(&host_client->message, svc_stufftext);
    MSG_PutString(&host_client->message, text);
}

void Host_NoticeRuleChange(cvar *variable) {
    if (sv.active)
        Host_PrintToAllClients("\"%s\" changed to \"%s\"\n", variable->name, variable->text);
}
