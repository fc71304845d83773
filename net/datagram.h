// Networking: the datagram driver (reliable and unreliable messages over UDP) and connection control
#pragma once

#include <sys/socket.h>

#include <cstdint>

struct bsocket;
struct sizebuf;
struct cvar;
struct command_row;
struct Core_LineTokens;

// Header word flags, big-endian on the wire; the low 16 bits hold the datagram's length.
inline constexpr uint32_t DGRAM_LENGTH_MASK = 0x0000FFFF;
inline constexpr uint32_t DGRAM_RELIABLE = 0x00010000;
inline constexpr uint32_t DGRAM_ACK = 0x00020000;
inline constexpr uint32_t DGRAM_LAST = 0x00080000;
inline constexpr uint32_t DGRAM_UNRELIABLE = 0x00100000;
inline constexpr uint32_t DGRAM_CONTROL = 0x80000000;
inline constexpr int DGRAM_HEADER = 8;
inline constexpr int DGRAM_MAX_CHUNK = 65527;

// Control codes.
enum class ctrl : uint8_t {
    connect = 0x01,
    server_info = 0x02,
    player_info = 0x03,
    rule_info = 0x04,
    rcon = 0x05,
    accept = 0x81,
    reject = 0x82,
    server_info_reply = 0x83,
    player_info_reply = 0x84,
    rule_info_reply = 0x85,
    rcon_reply = 0x86,
};
inline constexpr int NET_PROTOCOL_VERSION = 3;
inline constexpr const char *NET_GAME_NAME = "BRINT";

extern int net_chunk_size;  // most data bytes of one datagram
extern uint32_t packetsSent, packetsReSent, packetsReceived, receivedDuplicateCount, shortPacketCount,
    droppedDatagrams;
extern char datagram_connect_reason[32];  // why the last connect attempt failed

// Client-side query state (test, test2, rcon): one query at a time.
extern int query_in_progress, query_socket, query_lan_driver, query_polls_left;
extern sockaddr_storage query_address;
// Opens the query socket to the target (a found server's name or a host text): 0 after saying why not.
int Datagram_StartQuery(const char *target, int *max_users);
void Datagram_EndQuery();
// The next datagram from the queried server: 0 none (3 bytes or fewer count as none), -1 when it is
// no control datagram, else its code, with the datagram in received_message read past the code.
int Datagram_ReadQueryAnswer();
void Datagram_ScheduleQueryPoll(void (*procedure)(void *), double delay);

int Datagram_Init();
void Datagram_Listen(int state);
int Datagram_SearchServers(int xmit);
bsocket *Datagram_Connect(const char *host);
bsocket *Datagram_AcceptConnection();
bsocket *Datagram_ReceiveAny();
int Datagram_GetMessage(bsocket *connection);
int Datagram_SendMessage(bsocket *connection, sizebuf *message);
int Datagram_SendUnreliable(bsocket *connection, sizebuf *message);
int Datagram_ReadyToSend(bsocket *connection);
int Datagram_ReadyToSendUnreliable(bsocket *connection);
void Datagram_Close(bsocket *connection);
void Datagram_Shutdown();
void Datagram_Forget();  // counters, query and sockets forgotten (a restart of memory)

// Server side: one control datagram of the given length, lying in the packet buffer.
void Datagram_HandleControl(int socket, sockaddr_storage *sender, int length);
// The same from outside bytes (the fuzz target): copied into the packet buffer first.
void Datagram_HandleControlBytes(int socket, sockaddr_storage *sender, const uint8_t *data, int length);
// One transport datagram from outside bytes for the handle (the fuzz target): the receiving
// rules' result, 1 reliable, 2 unreliable, 0 nothing, -1 over-sized.
int Datagram_TakeBytes(bsocket *connection, const uint8_t *data, int length, int server_side);
// Control datagrams built in received_message: the header's place and the code, then the header
// filled in and the datagram written (broadcast when to is null); received_message emptied after.
struct lan_driver;
void Datagram_BeginControl(ctrl code);
int Datagram_FinishControl(lan_driver &driver, int socket, sockaddr_storage *to);
// A control datagram: header 0x8000 with the length of what arrived.
int Datagram_ValidControl(const uint8_t *data, int length);
// Copied into received_message and read past its code: the code.
int Datagram_ReadControlCode(const uint8_t *data, int length);
void Datagram_SendReject(const char *reason, int socket, sockaddr_storage *address);
const char *NET_TakePortFromHost(const char *host);

void NET_Stats_f(Core_LineTokens *args);
void NET_Test_f(Core_LineTokens *args);
void NET_Test2_f(Core_LineTokens *args);
extern const command_row datagram_commands[];
