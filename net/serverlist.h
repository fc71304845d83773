// Networking: the server search and its found-server list, the master servers and the heartbeat
#pragma once

#include <sys/socket.h>

#include <cstdint>

struct cvar;
struct command_row;
struct Core_LineTokens;

inline constexpr int SERVER_LIST_SIZE = 128;
inline constexpr int MASTER_LIST_LIMIT = 1024;  // master-listed servers kept; a flood of lists stops here
inline constexpr int MASTERS_KEPT = 16;         // resolved masters whose replies a search accepts
inline constexpr double HEARTBEAT_INTERVAL = 300;

struct server_list_entry {
    char name[16];  // a leading "*": another protocol version
    char map[16];
    char address_text[64];
    int users;
    int max_users;  // 0 = not given
    int net_driver_index;
    int lan_driver_index;
    sockaddr_storage address;
};

struct master_list_entry {
    int lan_driver_index;
    int pending;  // still to be queried
    sockaddr_storage address;
};

extern server_list_entry found_servers[SERVER_LIST_SIZE];
extern int found_server_count;
extern master_list_entry master_server_list[MASTER_LIST_LIMIT];
extern int master_server_count;

// Search state; the menus set the kind and the quiet flag before they start a search.
extern int net_search_in_progress, net_search_quiet, net_search_kind;  // kind: 0 console, 1 LAN, 2 public
extern double net_search_start_time, net_search_last_answer;
extern int net_search_last_shown;

extern double heartbeat_due;  // Time_Seconds of the next heartbeat; 0 = at once

void NET_Slist_f(Core_LineTokens *args);
void NET_StartSearch();  // the search itself, without the console's header lines
void NET_SearchSendStep(void *);
void NET_SearchPollStep(void *);
int Datagram_QueryServers(int xmit);
void NET_SortServerList();
const char *NET_FormatServerListEntry(int index);
const char *NET_GetServerListAddress(int index);
// The found entry of the datagram driver named by the text (caseless), or null.
const server_list_entry *NET_FindServerListEntry(const char *name);

// Outside bytes, for the search's reader and the fuzz target. A master's reply (the text after the
// four 0xFF bytes): the listed servers are added for the LAN driver; the count added, -1 when
// the text is not a list.
int ServerList_TakeMasterReply(int lan, const uint8_t *text, int length);
// A server-information reply (a whole control datagram) from the sender: 1 when it was listed.
int ServerList_TakeServerInfoReply(int lan, const sockaddr_storage *sender, const uint8_t *data, int length);
// Whether the sender is one of the masters this search asked.
int ServerList_IsAskedMaster(int lan, const sockaddr_storage *sender);
void ServerList_Forget();  // found and master lists emptied, the search idle (a restart of memory)

extern const command_row serverlist_commands[];
