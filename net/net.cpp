// Networking: connection handles over the net drivers, the timed polls and the layer's commands
#include "net/net.h"

#include <cstdlib>
#include <cstring>

#include "core/strings.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "net/datagram.h"
#include "net/loopback.h"
#include "net/serverlist.h"
#include "net/udp.h"

// Hands out connection handles from a fixed pool and routes each operation on them to the driver
// that made them. NET_Init builds the pool and starts the drivers; connecting or accepting then
// tries the drivers in table order until one gives a handle. Later calls look the driver up
// through the handle's netDriver. Drivers read the shared net_current_driver and net_clock, so the
// entry points set these before calling them. A separate time-ordered list runs delayed
// procedures, which the blocking server search depends on.
double net_clock;
// NET_AllocBSocket compares this with the slot count, but neither allocating nor freeing a handle
// changes it.
int net_client_count;
int net_default_port = 26000;
int net_bind_port = 26000;
int listening;
net_local_address_record net_local_addresses;
uint32_t messagesSent, messagesReceived, unreliableMessagesSent, unreliableMessagesReceived;
int net_current_driver;
Net_Hooks net_hooks;

// A pooled handle is in one of these two lists, linked through its next field. Handles are moved
// between the lists and never released one by one.
static bsocket *free_sockets;
static bsocket *active_sockets;
// Sorted by nextTime, soonest first, so a run can stop at the first record that is not yet due.
static poll_procedure *pollList;

// The loopback must stay at index 0: the message counters, NET_SendToAll, NET_AcceptConnection and
// the "local" connect all recognise it by that index.
net_driver net_drivers[NET_DRIVER_COUNT] = {
    {"Loopback", 0, Loop_Init, Loop_Listen, Loop_SearchServers, Loop_Connect, Loop_AcceptConnection, Loop_ReceiveAny,
     Loop_GetMessage, Loop_SendMessage, Loop_SendUnreliable, Loop_ReadyToSend, Loop_ReadyToSendUnreliable, Loop_Close,
     Loop_Shutdown},
    {"Datagram", 0, Datagram_Init, Datagram_Listen, Datagram_SearchServers, Datagram_Connect,
     Datagram_AcceptConnection, Datagram_ReceiveAny, Datagram_GetMessage, Datagram_SendMessage,
     Datagram_SendUnreliable, Datagram_ReadyToSend, Datagram_ReadyToSendUnreliable, Datagram_Close,
     Datagram_Shutdown},
};

cvar hostname = Cvar_Make(NET_Init, "hostname", "UNNAMED", 0,
                          "The server's name, shown to players who look for servers.");
cvar net_messagetimeout = Cvar_Make(NET_Init, "net_messagetimeout", "300", 0,
                                    "Number of seconds of network inactivity before kicking a player.");
cvar net_connecttimeout = Cvar_Make(NET_Init, "net_connecttimeout", "20", 0,
                                    "Seconds without a message after which a connection is dropped.");
cvar *const net_cvars[] = {&hostname, &net_messagetimeout, &net_connecttimeout, nullptr};

const command_row net_commands[] = {
    {NET_Init, "listen", NET_Listen_f, "Open or close the server's accept socket: listen [0 | 1]."},
    {NET_Init, "port", NET_Port_f, "Show or set the server's UDP port: port [1 to 65534]."},
    {},
};

// The server's slot counts, through its hooks; none until a server sets them.
static int SlotCapacity() {
    return net_hooks.slot_capacity ? net_hooks.slot_capacity() : 0;
}
static int SlotCount() {
    return net_hooks.slot_count ? net_hooks.slot_count() : 0;
}

static void StampClock() {
    net_clock = Time_Seconds();
}

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

void NET_Init() {
    if (const int at = COM_ArgIndex("-port")) {
        if (at + 1 >= com_argc)
            System_Error("NET_Init: you must specify a number after -port");
        net_default_port = static_cast<int>(std::strtol(com_argv[at + 1], nullptr, 10));
    }
    net_bind_port = net_default_port;

    // A program that is not a dedicated server needs one handle more, as its local client takes
    // one besides the server's slots: a capacity of 16 gives a pool of 17.
    const int pool_size = SlotCapacity() + (is_dedicated_server ? 0 : 1);
    // The conditional operator binds loosest here, so either condition alone gives 1.
    listening = COM_ArgIndex("-listen") || is_dedicated_server ? 1 : 0;

    StampClock();
    free_sockets = active_sockets = nullptr;
    for (int i = 0; i < pool_size; i++) {
        auto *connection = static_cast<bsocket *>(Hunk_Alloc(static_cast<int>(sizeof(bsocket)), "bsocket"));
        // Marks the handle as free, which makes Usable refuse it until NET_AllocBSocket clears the
        // flag.
        connection->disconnected = 1;
        connection->next = free_sockets;
        free_sockets = connection;
    }

    SZ_Create(&received_message, NET_MESSAGE_SIZE);
    Cmd_RegisterModule(NET_Init);

    int started = 0;
    // The shared index itself is the loop variable because code below the drivers reads it, such
    // as NET_AllocBSocket. After a full loop it equals NET_DRIVER_COUNT, so it must be set again
    // before it is used as an index.
    for (net_current_driver = 0; net_current_driver < NET_DRIVER_COUNT; net_current_driver++) {
        net_driver &driver = net_drivers[net_current_driver];
        driver.initialized = 0;
        // A driver that fails keeps initialized at 0 and is passed over by the later loops. Having
        // no driver at all ends the program only on a dedicated server.
        if (driver.Init() == -1)
            continue;
        started++;
        driver.initialized = 1;
        if (listening)
            driver.Listen(1);
    }
    if (!started && is_dedicated_server)
        System_Error("Network not available!");
    NET_RefreshLocalAddresses();
    if (lan_drivers[0].initialized && my_address)
        Con_WriteDevLine("IPv4 address %s", udp4_address_text);
    if (lan_drivers[1].initialized && udp6_address_text[0])
        Con_WriteDevLine("IPv6 address %s", udp6_address_text);
}

void NET_RefreshLocalAddresses() {
    net_local_address_record &local = net_local_addresses;
    // Clearing the record first leaves no old text behind for an address family that is not
    // available now.
    local = {};
    local.ipv4 = lan_drivers[0].initialized;
    local.ipv6 = lan_drivers[1].initialized;
    if (local.ipv4)
        UDP4_LocalAddressText(local.ipv4_text, sizeof(local.ipv4_text));
    if (local.ipv6)
        UDP6_LocalAddressText(local.ipv6_text, sizeof(local.ipv6_text));
}

// The handle's driver, with the current driver index set to it.
static net_driver &DriverOf(const bsocket *connection) {
    net_current_driver = connection->netDriver;
    return net_drivers[net_current_driver];
}

// The handles are closed while their drivers are still running, since Close belongs to the driver;
// the drivers shut down afterwards.
void NET_Shutdown() {
    for (bsocket *connection = active_sockets, *next; connection; connection = next) {
        next = connection->next;  // freeing relinks the handle into the free list
        DriverOf(connection).Close(connection);
        NET_FreeBSocket(connection);
    }
    for (net_current_driver = 0; net_current_driver < NET_DRIVER_COUNT; net_current_driver++) {
        net_driver &driver = net_drivers[net_current_driver];
        if (driver.initialized) {
            driver.Shutdown();
            driver.initialized = 0;
        }
    }
    net_local_addresses = {};
}

// Drops the pointers without closing or freeing anything, because the handles lie in hunk memory
// that is being restarted. Until NET_Init builds a new pool, NET_AllocBSocket returns null. The
// hooks are kept.
void NET_ForgetAll() {
    free_sockets = active_sockets = nullptr;
    pollList = nullptr;
    Loop_Forget();
    Datagram_Forget();
    for (net_driver &driver : net_drivers)
        driver.initialized = 0;
    net_client_count = 0;
    listening = 0;
    net_local_addresses = {};
    net_default_port = net_bind_port = 26000;
    messagesSent = messagesReceived = unreliableMessagesSent = unreliableMessagesReceived = 0;
}

// ---------------------------------------------------------------------------------------------
// The pool

bsocket *NET_ActiveSockets() {
    return active_sockets;
}

bsocket *NET_FreeSockets() {
    return free_sockets;
}

// Returns null when the pool is empty or the client count has reached the slot count. Handles are
// reused, so each field that must not carry over from the last connection is reset here; a new
// field of that kind needs its reset here too.
bsocket *NET_AllocBSocket() {
    bsocket *connection = free_sockets;
    if (!connection || net_client_count >= SlotCount())
        return nullptr;
    free_sockets = connection->next;
    connection->next = active_sockets;
    active_sockets = connection;

    // These times come from the stored clock, so NET_ConnectToHost and NET_AcceptConnection stamp
    // it before a driver can allocate.
    connection->connectTime = connection->lastMessageTime = net_clock;
    connection->onAcceptSocket = connection->disconnected = connection->nextChunkDue = 0;
    connection->canSend = 1;
    connection->netDriver = net_current_driver;
    connection->socket = 0;
    connection->peer = nullptr;
    connection->ackSequence = connection->sendSequence = connection->unreliableSendSequence = 0;
    connection->receiveSequence = connection->unreliableReceiveSequence = 0;
    connection->sendMessageLength = connection->receiveMessageLength = connection->sendChunkLength = 0;
    connection->mod = connection->modVersion = connection->modFlags = 0;
    String_Copy(connection->trueAddress, "UNSET ADDRESS", sizeof(connection->trueAddress));
    String_Copy(connection->maskedAddress, "UNSET ADDRESS", sizeof(connection->maskedAddress));
    return connection;
}

// Walks the links rather than the handles, so removing the first one needs no special case. A
// handle that is not active, such as one freed twice, ends the program. The driver's Close is not
// called here; NET_CloseBSocket does that first.
void NET_FreeBSocket(bsocket *connection) {
    bsocket **link = &active_sockets;
    while (*link && *link != connection)
        link = &(*link)->next;
    if (!*link)
        System_Error("NET_FreeBSocket: not active");
    *link = connection->next;
    connection->disconnected = 1;
    connection->next = free_sockets;
    free_sockets = connection;
}

// ---------------------------------------------------------------------------------------------
// Connections

// The first handle that an initialised driver gives for the text; only the loopback for "local".
static bsocket *ConnectThroughDrivers(const char *host, int last_driver) {
    for (net_current_driver = 0; net_current_driver <= last_driver; net_current_driver++) {
        net_driver &driver = net_drivers[net_current_driver];
        if (!driver.initialized)
            continue;
        if (bsocket *connection = driver.Connect(host))
            return connection;
    }
    return nullptr;
}

// An empty host means the one server found by a search, and fails if there are none or several.
// "local" tries the loopback alone, "lan" searches first, and other text goes to each initialised
// driver in turn.
bsocket *NET_ConnectToHost(const char *host) {
    StampClock();
    datagram_connect_reason[0] = 0;  // a reason left from an earlier attempt is not this one's
    if (!host || !host[0]) {
        if (found_server_count != 1)
            return nullptr;
        char address[NET_ADDRESS_TEXT];
        String_Copy(address, found_servers[0].address_text, sizeof(address));
        Con_Write("Connecting to...\n%s @ %s\n", found_servers[0].name, address);
        return ConnectThroughDrivers(address, NET_DRIVER_COUNT - 1);
    }
    if (String_EqualCaseless(host, "local"))
        return ConnectThroughDrivers(host, 0);
    if (String_EqualCaseless(host, "lan")) {
        if (!net_search_in_progress) {
            net_search_quiet = 1;
            NET_StartSearch();
        }
        // Blocks until the search ends. The scheduled polls are what move it forward, so without
        // this call the flag would not change and the loop would not finish.
        while (net_search_in_progress)
            NET_RunScheduledPolls();
        if (!found_server_count) {
            Con_WriteQuietLine("No LAN Brint servers found");
            return nullptr;
        }
        char address[NET_ADDRESS_TEXT];
        // Takes the last entry of the list: with 3 servers found, index 2. The text is copied so
        // that the connect does not depend on the list staying unchanged.
        String_Copy(address, found_servers[found_server_count - 1].address_text, sizeof(address));
        Con_WriteQuietLine("Connecting to LAN %s", address);
        return ConnectThroughDrivers(address, NET_DRIVER_COUNT - 1);
    }
    return ConnectThroughDrivers(host, NET_DRIVER_COUNT - 1);
}

bsocket *NET_AcceptConnection() {
    StampClock();
    for (net_current_driver = 0; net_current_driver < NET_DRIVER_COUNT; net_current_driver++) {
        net_driver &driver = net_drivers[net_current_driver];
        // The loopback may accept even when not listening, so a local game needs no open accept
        // socket.
        if (!driver.initialized || (net_current_driver > 0 && !listening))
            continue;
        if (bsocket *connection = driver.AcceptConnection())
            return connection;
    }
    return nullptr;
}

// The first driver with a message wins, so the loopback comes before the network. Unlike
// NET_GetMessage, this updates neither lastMessageTime nor the message counters.
bsocket *NET_ReceiveFromAnySocket() {
    for (net_current_driver = 0; net_current_driver < NET_DRIVER_COUNT; net_current_driver++) {
        net_driver &driver = net_drivers[net_current_driver];
        if (!driver.initialized)
            continue;
        if (bsocket *connection = driver.ReceiveAny())
            return connection;
    }
    return nullptr;
}

// A handle that may be used: not null (silently) and not freed (said with the text).
static int Usable(const bsocket *connection, const char *refusal) {
    if (!connection)
        return 0;
    if (connection->disconnected) {
        Con_WriteLine("%s", refusal);
        return 0;
    }
    StampClock();
    return 1;
}

int NET_GetMessage(bsocket *connection) {
    if (!Usable(connection, "NET_GetMessage: disconnected socket"))
        return -1;
    const int result = DriverOf(connection).GetMessage(connection);
    // Loopback messages are left out, so lastMessageTime on such a handle stays at the time it was
    // allocated.
    if (result > 0 && connection->netDriver != 0) {
        connection->lastMessageTime = net_clock;
        if (result == 1)
            messagesReceived++;
        else
            unreliableMessagesReceived++;
    }
    return result;
}

// The shared rules of both sends: the checks, the clock and the count of the sends made.
static int SendThrough(bsocket *connection, sizebuf *message, int reliable) {
    if (!Usable(connection, "NET_SendMessage: disconnected socket"))
        return -1;
    net_driver &driver = DriverOf(connection);
    const int result = reliable ? driver.SendMessage(connection, message) : driver.SendUnreliable(connection, message);
    // Results 0 and -1 are not counted. The conditional yields the chosen counter itself, so the
    // increment changes that variable and not a copy.
    if (result == 1 && connection->netDriver != 0)
        (reliable ? messagesSent : unreliableMessagesSent)++;
    return result;
}

int NET_SendMessage(bsocket *connection, sizebuf *message) {
    return SendThrough(connection, message, 1);
}

int NET_SendUnreliable(bsocket *connection, sizebuf *message) {
    return SendThrough(connection, message, 0);
}

// Gives a quiet 0 for a null or freed handle, whereas the sends and NET_GetMessage print a line
// for a freed one.
int NET_ReadyToSend(bsocket *connection) {
    if (!connection || connection->disconnected)
        return 0;
    StampClock();
    return DriverOf(connection).ReadyToSend(connection);
}

// Sends one reliable message to each client and waits until they are ready to send again. A remote
// client goes from FIRST to SECOND when the message is sent, and to DONE when it is next ready; a
// loopback client gets the message at once without waiting. The result is how many were unfinished
// in the last pass: with three remote clients of which one stays unready, it is 1 after the time
// limit, and 0 if all finish.
int NET_SendToAll(sizebuf *message, double block_seconds) {
    enum { DONE, FIRST, SECOND };
    int phase[16] = {};
    int slots = SlotCount();
    // Keeps the slot index inside the phase array.
    if (slots > 16)
        slots = 16;
    int count = 0;
    for (int i = 0; i < slots; i++) {
        bsocket *connection = net_hooks.client_connection ? net_hooks.client_connection(i) : nullptr;
        if (!connection)
            continue;
        if (connection->netDriver == 0) {
            NET_SendMessage(connection, message);
            continue;
        }
        phase[i] = FIRST;
        count++;
    }

    const double start = Time_Seconds();
    while (count) {
        // Counted afresh in each pass. A client that was sent the message in this pass still
        // counts, since its readiness has yet to be seen again.
        count = 0;
        for (int i = 0; i < slots; i++) {
            if (phase[i] == DONE)
                continue;
            // Asked again in each pass because a client can go away during the wait. The hook
            // needs no null check here, as a count above zero means that it was set.
            bsocket *connection = net_hooks.client_connection(i);
            if (!connection) {
                phase[i] = DONE;  // dropped while we waited
                continue;
            }
            if (phase[i] == FIRST) {
                if (NET_ReadyToSend(connection)) {
                    NET_SendMessage(connection, message);
                    phase[i] = SECOND;
                } else {
                    // The result is ignored, so a message that arrives during the wait is not
                    // acted on here.
                    NET_GetMessage(connection);
                }
                count++;
            } else if (NET_ReadyToSend(connection)) {
                phase[i] = DONE;
            } else {
                NET_GetMessage(connection);
                count++;
            }
        }
        // Tested after a whole pass, so each waiting client gets at least one try even with a
        // limit of 0.
        if (Time_Seconds() - start > block_seconds)
            break;
    }
    return count;
}

// A second call on a closed handle does nothing until the pool hands that handle out again; after
// that, an old pointer refers to the new connection, so callers should drop theirs. The driver
// closes first, while the handle is still active.
void NET_CloseBSocket(bsocket *connection) {
    if (!connection || connection->disconnected)
        return;
    StampClock();
    DriverOf(connection).Close(connection);
    NET_FreeBSocket(connection);
}

double NET_GetConnectTime(bsocket *connection) {
    return connection ? connection->connectTime : 0;
}

const char *NET_GetTrueAddress(bsocket *connection) {
    return connection ? connection->trueAddress : "";
}

const char *NET_GetMaskedAddress(bsocket *connection) {
    return connection ? connection->maskedAddress : "";
}

int NET_GetPeerMod(bsocket *connection) {
    return connection ? connection->mod : 0;
}

// ---------------------------------------------------------------------------------------------
// Timed polls

void NET_SchedulePoll(poll_procedure *record, double delay) {
    record->nextTime = Time_Seconds() + delay;
    poll_procedure **link = &pollList;
    while (*link && (*link)->nextTime < record->nextTime)
        link = &(*link)->next;
    record->next = *link;
    *link = record;
}

void NET_RunScheduledPolls() {
    StampClock();
    for (poll_procedure *record = pollList; record && record->nextTime <= net_clock;) {
        // Unlinked before the call, so that the procedure can schedule the same record again.
        pollList = record->next;
        record->procedure(record->arg);
        record = record->next;
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

static int ArgumentNumber(const char *text) {
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

void NET_Listen_f(Core_LineTokens *args) {
    if (args->count != 2) {
        Con_WriteLine("\"listen\" is \"%d\"", listening ? 1 : 0);
        return;
    }
    // Any non-zero number opens, so "listen 5" stores 1, while text that does not start with a
    // number reads as 0 and closes.
    listening = ArgumentNumber(args->items[1]) != 0 ? 1 : 0;
    for (net_current_driver = 0; net_current_driver < NET_DRIVER_COUNT; net_current_driver++)
        if (net_drivers[net_current_driver].initialized)
            net_drivers[net_current_driver].Listen(listening);
    NET_RefreshLocalAddresses();
}

// With a new port given while listening, the accept sockets are closed and opened again through
// queued commands, so the change takes effect when the command buffer runs. When not listening,
// only the stored ports change, for the next time it opens.
void NET_Port_f(Core_LineTokens *args) {
    if (args->count != 2) {
        Con_WriteLine("\"port\" is \"%d\"", net_bind_port);
        return;
    }
    const int port = ArgumentNumber(args->items[1]);
    if (port < 1 || port > 65534) {
        Con_WriteLine("Bad value, must be between 1 and 65534");
        return;
    }
    net_default_port = net_bind_port = port;
    if (listening) {
        Cbuf_AddText("listen 0\n");
        Cbuf_AddText("listen 1\n");
    }
}
