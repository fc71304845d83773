// Networking: the remote console, its requests and replies, and the lock-outs after wrong passwords
#pragma once

#include <sys/socket.h>

struct lan_driver;
struct Core_LineTokens;
struct command_row;

inline constexpr int RCON_FAILURE_SLOTS = 100;
inline constexpr int RCON_FAILURES_TO_LOCK = 4;
inline constexpr double RCON_LOCKOUT_SECONDS = 300;
inline constexpr int RCON_REPLY_SIZE = 8192;

// One sender host's failures: its address without the port (empty = free), the latest failure's
// time and the failures counted (0 after the lock-out began).
struct rcon_failure_slot {
    char address[64];
    double time;
    int count;
};
extern rcon_failure_slot rcon_failure_slots[RCON_FAILURE_SLOTS];

// The lock-out clock: the host's real time unless a test puts its own here.
extern double (*rcon_clock)();
// The client's last connect target while it is connected, else null; the client sets it.
extern const char *(*rcon_connected_server)();

void NET_Rcon_f(Core_LineTokens *args);
void NET_RconReplyPoll(void *);

// Server side: a request read past its code in received_message, from the sender on the socket.
void Rcon_HandleRequest(lan_driver &driver, int socket, const sockaddr_storage *sender);
void Rcon_RecordFailure(const char *address, double time);
// The text that keys a sender's failures: its whole host address, without the port.
void Rcon_SenderKey(const sockaddr_storage *sender, char *key, int size);
void Rcon_Forget();  // failure records emptied (a restart of memory)

extern const command_row rcon_commands[];
