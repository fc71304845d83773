// Game simulation: the local server's client slots, their shut-down and the text sent to them
#include "game/server/slots.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/strings.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/sys.h"
#include "game/hooks.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "game/server/svclient.h"
#include "net/net.h"

// Sets up the block of client slots, tears the server down and queues text for clients.
// Host_InitClientSlots fixes the player limit and allocates the block that later code indexes
// through svs. Text and removal work on the global host_client, so a caller points it at a slot
// first; the exception is text for everyone. Text is only appended to a slot's message buffer, and
// sending happens elsewhere or in the shut-down flush. Host_ShutdownServer flushes those buffers,
// says goodbye, removes the clients and then clears the server record and the slots, in that
// order.
server_persist svs;
client_slot *host_client;

// ---- Start-up

// Commands that client scripts use; a dedicated server accepts them silently.
constexpr const char *host_client_only_commands[] = {"viewsize", "gamma", "sensitivity", "bind", "unbindall",
                                                     "volume"};

// The player count after a switch: 8 when the switch is last, else the number that follows.
static int PlayerCountAfter(int index) {
    // With three arguments and the switch at index 2, 3 >= 3 holds and the default of 8 applies,
    // without reading past the list.
    if (index + 1 >= com_argc)
        return 8;
    // A following word that is not a number, such as another switch, reads as 0, which
    // Host_InitClientSlots then turns into 8 players.
    return static_cast<int>(std::strtol(com_argv[index + 1], nullptr, 10));
}

// Needs the command line parsed and the hunk ready. Index 0 from COM_ArgIndex counts as an absent
// switch, and without either switch the game stays at one player in one slot.
void Host_InitClientSlots() {
    svs.max_players = 1;
    svs.slot_count = 1;

    const int dedicated_index = COM_ArgIndex("-dedicated");
    if (dedicated_index) {
        for (const char *name : host_client_only_commands)
            Cmd_AddCommand(name, Cmd_NoOp_f, "");
        game_hooks.note_dedicated(1);
        svs.max_players = PlayerCountAfter(dedicated_index);
    } else {
        game_hooks.note_dedicated(0);
    }

    const int listen_index = COM_ArgIndex("-listen");
    if (listen_index) {
        if (dedicated_index)
            System_Error("Only one of -dedicated or -listen can be specified");
        svs.max_players = PlayerCountAfter(listen_index);
    }

    // The player limit and the slot count differ on purpose in the loops that use them. A request
    // for 1 gives 1 player and 1 slot, 4 gives 4 players and 16 slots, 20 gives 16 and 16, and 0
    // or a negative number gives 8 and 16.
    if (svs.max_players <= 0) {
        svs.max_players = 8;
        svs.slot_count = 16;
    } else if (svs.max_players > 16) {
        svs.max_players = 16;
        svs.slot_count = 16;
    } else {
        svs.slot_count = svs.max_players == 1 ? 1 : 16;
    }

    svs.slot_capacity = 16;
    // The block has room for 16 slots even in a single-player game, so slot_count can be 1 or 16
    // without a new allocation.
    svs.clients = static_cast<client_slot *>(Hunk_Alloc(svs.slot_capacity * static_cast<int>(sizeof(client_slot)),
                                                        "clients"));
    // Follows the slot count, not the player limit: a server for 4 players has 16 slots and starts
    // with deathmatch at 1.
    Cvar_SetDirectNumber(&deathmatch, svs.slot_count > 1 ? 1 : 0);
}

// ---- Shut-down

// Sends what the slots still hold, for at most 3 seconds, reading from those that cannot send yet.
static void FlushClientMessages() {
    // A slot whose message went out is reset to size 0 and skipped on the next pass, so the loop
    // repeats only for slots that were not ready. The time is tested after a full pass, which
    // gives every slot at least one try. Text still waiting after 3 seconds is not sent here.
    const double start = Time_Seconds();
    int waiting;
    do {
        waiting = 0;
        for (int i = 0; i < svs.slot_count; i++) {
            client_slot *slot = &svs.clients[i];
            if (!slot->active || slot->message.current_size == 0)
                continue;
            if (NET_ReadyToSend(slot->connection)) {
                NET_SendMessage(slot->connection, &slot->message);
                SZ_Reset(&slot->message);
            } else {
                NET_GetMessage(slot->connection);
                waiting = 1;
            }
        }
    } while (waiting && Time_Seconds() - start <= 3.0);
}

// Does not check whether a server runs; Host_ShutdownServerIfActive does. A nonzero crash is
// handed to Host_RemoveClient, which then skips the farewell and the game logic. The flush and the
// goodbye still happen in both cases.
void Host_ShutdownServer(int crash) {
    // Cleared first so that code reached during the shut-down sees no running server. A nested
    // call of Host_ShutdownServerIfActive, for example, returns at once.
    sv.active = 0;
    game_hooks.close_client_connection();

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
        // Host_RemoveClient takes its slot from this global, not from an argument.
        host_client = &svs.clients[i];
        if (host_client->active)
            Host_RemoveClient(crash);
    }

    // Must follow the removals: the disconnect logic still works on entities that sv.edicts points
    // to.
    sv = server_state{};
    // Clears the full capacity, beyond slot_count, and keeps the block itself for the next map.
    // The null test covers a call before the slots are allocated, when slot_count is still 0 and
    // the loops above do nothing.
    if (svs.clients)
        std::memset(svs.clients, 0, static_cast<size_t>(svs.slot_capacity) * sizeof(client_slot));
}

void Host_ShutdownServerIfActive(int crash) {
    if (sv.active)
        Host_ShutdownServer(crash);
}

// Call it for an active slot, since each call lowers net_client_count by one. The orderly part
// needs the connection open and the entity in place, so it comes before the close.
void Host_RemoveClient(int crash) {
    client_slot *dropped = host_client;
    if (!crash) {
        // A connection that cannot send now gets no disconnect byte; nothing here waits for it.
        if (NET_ReadyToSend(dropped->connection)) {
            MSG_PutByte(&dropped->message, svc_disconnect);
            NET_SendMessage(dropped->connection, &dropped->message);
        }
        // A client that has not finished its sign-on has not entered the game, so the game logic
        // is not told that it left.
        if (dropped->entity && dropped->spawned)
            PR_RunClientDisconnect(dropped->entity);
        char name[STRING_SHOWN_SIZE(sizeof(dropped->name))];
        Con_WriteDedicatedLine("Client %s removed", String_ShowControls(name, sizeof(name), dropped->name));
    }

    NET_CloseBSocket(dropped->connection);
    dropped->connection = nullptr;
    // Cleared before the loop below, so the dropped slot does not receive the messages about its
    // own removal.
    dropped->active = 0;
    dropped->name[0] = 0;
    dropped->old_frags = -999999;
    net_client_count--;

    // The pointer difference is the slot number, 2 for the third slot. The remaining clients get
    // an empty name, 0 frags and colour 0 for that number, which clears its old entry.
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

// Who a text goes to, with which message code.
enum class client_text : uint8_t { print, print_line, print_all, command };

struct client_text_row {
    uint8_t code;
    bool line_end;          // cut one character short and ended with a line end
    bool all_spawned;       // every active, spawned slot instead of host_client
    bool needs_connection;  // refused with a warning when host_client has no connection
};

// Indexed by the value of client_text, so the rows must stay in the enum's order and a new kind
// needs a row at the same place.
constexpr client_text_row client_texts[] = {
    {svc_print, false, false, false},     // print
    {svc_print, true, false, false},      // print_line
    {svc_print, false, true, false},      // print_all
    {svc_stufftext, false, false, true},  // command
};

static void PutText(client_slot *slot, uint8_t code, const char *text) {
    MSG_PutByte(&slot->message, code);
    MSG_PutString(&slot->message, text);
}

PELL_PRINTF(2, 0) static void SendTextV(client_text kind, const char *format, va_list args) {
    const client_text_row &row = client_texts[static_cast<size_t>(kind)];
    // Only the command row asks for this test. The print and print_line rows go straight to
    // host_client, so their callers must have set it.
    if (row.needs_connection && (!host_client || !host_client->connection)) {
        Con_WriteWarning("Tried to send command to non-client.  Ignoring ...");
        return;
    }
    char text[1024];
    // With a line end, formatting gets 1023 bytes: at most 1022 characters and the zero. The
    // appended line end then still fits into the 1024, however long the text was.
    String_FormatV(text, row.line_end ? sizeof(text) - 1 : sizeof(text), format, args);
    if (row.line_end)
        String_Append(text, "\n", sizeof(text));
    if (!row.all_spawned) {
        PutText(host_client, row.code, text);
        return;
    }
    for (int i = 0; i < svs.slot_count; i++)
        if (svs.clients[i].active && svs.clients[i].spawned)
            PutText(&svs.clients[i], row.code, text);
}

void Host_PrintToClient(const char *format, ...) { PELL_FORWARD_ARGS(format, SendTextV, client_text::print, format); }
void Host_PrintLineToClient(const char *format, ...) {
    PELL_FORWARD_ARGS(format, SendTextV, client_text::print_line, format);
}
void Host_PrintToAllClients(const char *format, ...) {
    PELL_FORWARD_ARGS(format, SendTextV, client_text::print_all, format);
}
void Host_SendCommandToClient(const char *format, ...) {
    PELL_FORWARD_ARGS(format, SendTextV, client_text::command, format);
}

void Host_NoticeRuleChange(cvar *variable) {
    // Name and value are passed as arguments and not as the format, so a '%' in a setting's text
    // is printed as it stands.
    if (sv.active)
        Host_PrintToAllClients("\"%s\" changed to \"%s\"\n", variable->name, variable->text);
}
