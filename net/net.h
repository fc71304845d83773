// Networking: connection handles over the net drivers, the timed polls and the layer's commands
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "engine/console.h"
#include "engine/message.h"

inline constexpr int NET_MESSAGE_SIZE = 65536;  // send and receive buffers of a handle, received_message
inline constexpr int NET_ADDRESS_TEXT = 64;

// A connection handle, taken from a fixed pool; the driver that made it owns its transport state.
struct bsocket {
    bsocket *next;           // free list or active list
    double connectTime;      // net_clock when taken from the pool
    double lastMessageTime;  // net_clock of the last message received
    double lastSendTime;     // net_clock of the last reliable chunk sent
    int onAcceptSocket;      // sends through the server's accept socket
    int disconnected;        // 1 while in the free list
    int canSend;             // a new reliable message may be sent
    int nextChunkDue;
    int netDriver;  // 0 loopback, 1 datagram
    int lanDriver;  // 0 IPv4, 1 IPv6
    int socket;     // -1 when detached
    bsocket *peer;  // loopback: the other end

    // Sequencing of the datagram driver.
    uint32_t ackSequence;
    uint32_t sendSequence;
    uint32_t unreliableSendSequence;
    int sendMessageLength;
    int sendChunkLength;  // data bytes of the reliable chunk in flight, whatever the chunk size became since
    uint8_t sendMessage[NET_MESSAGE_SIZE];
    uint32_t receiveSequence;
    uint32_t unreliableReceiveSequence;
    int receiveMessageLength;
    uint8_t receiveMessage[NET_MESSAGE_SIZE];  // reassembly (datagram) or record queue (loopback)

    // The peer.
    sockaddr_storage peerAddress;
    char trueAddress[NET_ADDRESS_TEXT];
    char maskedAddress[NET_ADDRESS_TEXT];
    uint8_t mod;  // protocol-extension code, 0 none
    uint8_t modVersion;
    uint8_t modFlags;
};

// A net driver: a row of operations, chosen by its index in net_drivers.
struct net_driver {
    const char *name;
    int initialized;
    int (*Init)();
    void (*Listen)(int state);
    int (*SearchServers)(int xmit);
    bsocket *(*Connect)(const char *host);
    bsocket *(*AcceptConnection)();
    bsocket *(*ReceiveAny)();
    int (*GetMessage)(bsocket *connection);
    int (*SendMessage)(bsocket *connection, sizebuf *message);
    int (*SendUnreliable)(bsocket *connection, sizebuf *message);
    int (*ReadyToSend)(bsocket *connection);
    int (*ReadyToSendUnreliable)(bsocket *connection);
    void (*Close)(bsocket *connection);
    void (*Shutdown)();
};
inline constexpr int NET_DRIVER_COUNT = 2;
extern net_driver net_drivers[NET_DRIVER_COUNT];
extern int net_current_driver;  // set before every call into a driver

// A timed poll: records belong to their users; one list holds them, earliest first.
struct poll_procedure {
    poll_procedure *next;
    double nextTime;
    void (*procedure)(void *arg);
    void *arg;
};

// What a query learns of one client slot.
struct net_client_details {
    int active;
    const char *name;
    int colours;
    int frags;           // the player entity's frags
    int reported_frags;  // the frags last sent to the clients
    int ping_ms;
    bsocket *connection;  // null for a bot
};

// What the layer asks of the server above it; the server sets these at start-up. Any of them
// may be null (no server): the layer then acts as if no slot were active.
struct Net_Hooks {
    int (*server_active)();
    const char *(*map_name)();
    bsocket *(*client_connection)(int slot);  // an active slot's connection, else null
    int (*slot_capacity)();  // the slots the server may ever hold: the handle pool's size
    int (*slot_count)();     // the slots in use for this game
    void (*client_details)(int slot, net_client_details *out);
    void (*attach_client)(int slot, bsocket *connection);  // the slot takes the new connection
    int (*remove_client)(bsocket *connection, int crash);  // the slot holding it, dropped; -1 when none
    int (*protocol)();
    int (*max_players)();
    // The settings of the layers above that the layer answers and sends with, as a number or
    // a text; null reads as 0 or empty. The two passwords go only to the code that compares or
    // sends them, never to a log.
    const char *(*game_names)();  // the game names for masters and queries, separated by commas
    const char *(*deathmatch)();  // the rule texts that a status query shows
    const char *(*teamplay)();
    float (*join_password)();      // 0 or less: none needed
    float (*private_names)();      // not 0: player queries show no names
    float (*address_masking)();    // 0 the whole address, 1 masked, else none
    float (*public_server)();      // not 0: out-of-band queries answered; above 0: heartbeats sent
    const char *(*masters)();      // master servers, separated by commas
    float (*report_heartbeats)();  // not 0: each heartbeat is logged
    const char *(*rcon_password)();
    const char *(*rcon_server)();  // the client's remote-console target
};
extern Net_Hooks net_hooks;

inline const char *NET_SettingText(const char *(*setting)()) {
    return setting ? setting() : "";
}
inline float NET_SettingNumber(float (*setting)()) {
    return setting ? setting() : 0;
}

extern double net_clock;
extern int net_client_count;  // clients the server holds; the server counts them
extern int net_default_port;  // 26000 unless -port or the port command change it
extern int net_bind_port;     // the port the LAN drivers bind
extern int listening;         // the datagram driver keeps an accept socket open

// The server's own address on each transport in use, for status and the network set-up screen;
// taken at start-up and whenever listening is switched.
struct net_local_address_record {
    int ipv4, ipv6;                    // the transport is up
    char ipv4_text[NET_ADDRESS_TEXT];  // without the port
    char ipv6_text[NET_ADDRESS_TEXT];  // in brackets, without the port
};
extern net_local_address_record net_local_addresses;
void NET_RefreshLocalAddresses();
extern uint32_t messagesSent, messagesReceived, unreliableMessagesSent, unreliableMessagesReceived;

// A remote-console command line runs with the console's rcon_active and rcon_reply.

struct cvar;
struct command_row;
extern cvar hostname, net_messagetimeout, net_connecttimeout;
extern cvar *const net_cvars[];
extern const command_row net_commands[];

void NET_Init();
void NET_Shutdown();
// Drops the handles, polls and counts without closing anything, for a restart of memory: the
// pool lies in the hunk that it replaces.
void NET_ForgetAll();
bsocket *NET_AllocBSocket();
bsocket *NET_ActiveSockets();  // heads of the two lists, for the drivers' walks
bsocket *NET_FreeSockets();
void NET_FreeBSocket(bsocket *connection);
bsocket *NET_ConnectToHost(const char *host);
bsocket *NET_AcceptConnection();
bsocket *NET_ReceiveFromAnySocket();
int NET_GetMessage(bsocket *connection);                     // 1 reliable, 2 unreliable, 0 none, -1 error
int NET_SendMessage(bsocket *connection, sizebuf *message);  // 1 sent, -1 error
int NET_SendUnreliable(bsocket *connection, sizebuf *message);
int NET_ReadyToSend(bsocket *connection);
int NET_SendToAll(sizebuf *message, double block_seconds);  // clients not reached in time
void NET_CloseBSocket(bsocket *connection);
double NET_GetConnectTime(bsocket *connection);
const char *NET_GetTrueAddress(bsocket *connection);
const char *NET_GetMaskedAddress(bsocket *connection);
int NET_GetPeerMod(bsocket *connection);

void NET_SchedulePoll(poll_procedure *record, double delay);
void NET_RunScheduledPolls();

struct Core_LineTokens;
void NET_Listen_f(Core_LineTokens *args);
void NET_Port_f(Core_LineTokens *args);
