// Networking: the loopback driver joining the local client to the local server in process
#include "net/loopback.h"

#include <cstring>

#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/sys.h"
#include "net/net.h"
#include "net/serverlist.h"

// Passes messages between client and server inside one process by writing straight into the other
// end's receive queue. Loop_Connect pairs two pooled handles through their peer pointers and marks
// a connect as pending, which Loop_AcceptConnection hands to the server once. A send appends a
// record to the peer's queue, and Loop_GetMessage takes the oldest record into received_message. A
// reliable send clears canSend, and the peer's reading of such a record sets it again.
bsocket *loop_client;
bsocket *loop_server;
static int connect_pending;

// A queue record: type byte, 16-bit little-endian length, one unused byte, then the data,
// padded so that the next record starts on a multiple of 4.
constexpr int RECORD_HEADER = 4;
// Loop_GetMessage returns these values as its result, and NET_GetMessage counts by them, so
// reliable must stay 1.
constexpr int RECORD_RELIABLE = 1;
constexpr int RECORD_UNRELIABLE = 2;

// Adding 3 and clearing the two low bits rounds up: 5 data bytes give 4 + 5 + 3 = 12, which stays
// 12, while 4 give 11, which becomes 8.
static int RecordSize(int data_length) {
    return (RECORD_HEADER + data_length + 3) & ~3;
}

// The -1 makes NET_Init leave this driver uninitialised, so a dedicated server has no local client
// path.
int Loop_Init() {
    return is_dedicated_server ? -1 : 0;
}

void Loop_Listen(int) {}

void Loop_Shutdown() {}

void Loop_Forget() {
    loop_client = loop_server = nullptr;
    connect_pending = 0;
}

// The local server, while it runs, is the one entry of the found-server list.
int Loop_SearchServers(int) {
    if (!net_hooks.server_active || !net_hooks.server_active())
        return 0;
    server_list_entry &entry = found_servers[0];
    entry = {};
    const char *name = Cvar_ShownText(&hostname);
    String_Copy(entry.name, std::strcmp(name, "UNNAMED") == 0 ? "local" : name, sizeof(entry.name));
    String_Copy(entry.map, net_hooks.map_name ? net_hooks.map_name() : "", sizeof(entry.map));
    entry.users = net_client_count;
    entry.max_users = net_hooks.slot_count ? net_hooks.slot_count() : 0;
    entry.net_driver_index = net_current_driver;
    String_Copy(entry.address_text, "local", sizeof(entry.address_text));
    found_server_count = 1;
    return 0;
}

static void ResetEnd(bsocket *connection) {
    connection->sendMessageLength = 0;
    connection->receiveMessageLength = 0;
    connection->canSend = 1;
}

// An end taken from the pool with both address texts set, or null after saying why.
static bsocket *TakeEnd(const char *address) {
    bsocket *connection = NET_AllocBSocket();
    if (!connection) {
        Con_WriteLine("Loop_Connect: no bsocket available");
        return nullptr;
    }
    String_Copy(connection->trueAddress, address, sizeof(connection->trueAddress));
    String_Copy(connection->maskedAddress, address, sizeof(connection->maskedAddress));
    return connection;
}

// Ends left from an earlier connect are reused with emptied queues. New ones take their driver
// index from net_current_driver, so the caller must have set it to this driver.
bsocket *Loop_Connect(const char *host) {
    if (std::strcmp(host, "local") != 0)
        return nullptr;
    if (!net_hooks.server_active || !net_hooks.server_active())
        return nullptr;

    connect_pending = 1;
    if (!loop_client && !(loop_client = TakeEnd("localhost")))
        return nullptr;
    ResetEnd(loop_client);
    if (!loop_server && !(loop_server = TakeEnd("LOCAL")))
        return nullptr;
    ResetEnd(loop_server);
    loop_client->peer = loop_server;
    loop_server->peer = loop_client;
    return loop_client;
}

// Both queues are emptied again here, so whatever was sent between the connect and the accept is
// dropped.
bsocket *Loop_AcceptConnection() {
    if (!connect_pending || !loop_server)
        return nullptr;
    connect_pending = 0;
    if (loop_client)
        ResetEnd(loop_client);
    ResetEnd(loop_server);
    return loop_server;
}

int Loop_GetMessage(bsocket *connection) {
    const int queued = connection->receiveMessageLength;
    if (queued < RECORD_HEADER)
        return 0;
    const uint8_t *queue = connection->receiveMessage;
    const int type = queue[0];
    // The shift binds tighter than the bitwise or: bytes 44 and 1 give 44 + 256 = 300.
    const int length = queue[1] | queue[2] << 8;
    const int size = RecordSize(length);
    if (size > queued) {  // cannot happen through the sends; an empty queue is the safe reading
        connection->receiveMessageLength = 0;
        return 0;
    }

    SZ_Reset(&received_message);
    SZ_Append(&received_message, queue + RECORD_HEADER, length);
    connection->receiveMessageLength = queued - size;
    // The remaining records slide to the front; source and target can overlap, which memmove
    // allows and memcpy does not.
    std::memmove(connection->receiveMessage, queue + size, static_cast<size_t>(queued - size));

    if (type == RECORD_RELIABLE && connection->peer)
        connection->peer->canSend = 1;
    return type;
}

// Polls the server's end alone; the client reads its own end through NET_GetMessage.
bsocket *Loop_ReceiveAny() {
    if (loop_server && Loop_GetMessage(loop_server) > 0)
        return loop_server;
    return nullptr;
}

static void AppendRecord(bsocket *receiver, int type, const sizebuf *message) {
    uint8_t *record = receiver->receiveMessage + receiver->receiveMessageLength;
    const int length = message->current_size;
    record[0] = static_cast<uint8_t>(type);
    record[1] = static_cast<uint8_t>(length & 0xFF);
    record[2] = static_cast<uint8_t>(length >> 8);
    std::memcpy(record + RECORD_HEADER, message->data, static_cast<size_t>(length));
    receiver->receiveMessageLength += RecordSize(length);
}

int Loop_SendMessage(bsocket *connection, sizebuf *message) {
    bsocket *peer = connection->peer;
    if (!peer)
        return -1;
    // A reliable message must not be lost, so one that cannot be queued ends the program.
    if (message->current_size < 0 || peer->receiveMessageLength + message->current_size > LOOP_QUEUE_LIMIT)
        System_Error("Loop_SendMessage: overflow");
    AppendRecord(peer, RECORD_RELIABLE, message);
    connection->canSend = 0;
    return 1;
}

int Loop_SendUnreliable(bsocket *connection, sizebuf *message) {
    bsocket *peer = connection->peer;
    if (!peer)
        return -1;
    // The size is checked first, which keeps the length within its two bytes. An unreliable
    // message that does not fit is dropped with result 0, not treated as fatal.
    if (message->current_size < 0 || message->current_size > LOOP_QUEUE_LIMIT ||
        peer->receiveMessageLength + RecordSize(message->current_size) > NET_MESSAGE_SIZE)
        return 0;
    AppendRecord(peer, RECORD_UNRELIABLE, message);
    return 1;
}

int Loop_ReadyToSend(bsocket *connection) {
    return connection->peer ? connection->canSend : 0;
}

int Loop_ReadyToSendUnreliable(bsocket *) {
    return 1;
}

// Clearing the peer's link makes its later sends return -1, though it can still read what is
// already queued. The handle itself goes back to the pool in NET_CloseBSocket.
void Loop_Close(bsocket *connection) {
    if (connection->peer)
        connection->peer->peer = nullptr;
    connection->peer = nullptr;
    ResetEnd(connection);
    if (connection == loop_client)
        loop_client = nullptr;
    else
        loop_server = nullptr;
}
