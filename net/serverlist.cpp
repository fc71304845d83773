// Networking: the server search and its found-server list, the master servers and the heartbeat
#include "net/serverlist.h"

#include <netinet/in.h>

#include <cstring>

#include "core/heapstring.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/message.h"
#include "net/datagram.h"
#include "net/net.h"
#include "net/udp.h"

// Finds game servers, keeps them in a list for the console and the menus, and tells the master
// servers that this server is up. A search runs as two timed polls: one broadcasts a query and,
// for a search of kind 2, asks the masters for lists, while the other reads replies, queries
// listed addresses a few at a time and ends after 1.5 seconds in which no pass reported progress.
// Both reach QueryOneDriver through the net drivers, and the replies it reads fill found_servers.
// The search state is shared, so one search runs at a time. The heartbeat is sent from the
// driver's accept call.
server_list_entry found_servers[SERVER_LIST_SIZE];
int found_server_count;
// Addresses from the masters' replies. They stay from one search to the next, and each send round
// marks them all pending again.
master_list_entry master_server_list[MASTER_LIST_LIMIT];
int master_server_count;
// The end of a search clears quiet and kind, so they have to be set before each search that needs
// them: quiet stops the printing, kind 0 includes the loopback, and kind 2 also asks the masters.
int net_search_in_progress, net_search_quiet, net_search_kind;
double net_search_start_time, net_search_last_answer;
int net_search_last_shown;
double heartbeat_due;

const command_row serverlist_commands[] = {
    {NET_Init, "slist", NET_Slist_f, "Look for servers on the local network (and the master servers' lists)."},
    {},
};

static poll_procedure search_send_poll = {nullptr, 0, NET_SearchSendStep, nullptr};
static poll_procedure search_poll_poll = {nullptr, 0, NET_SearchPollStep, nullptr};

// The masters a search asked, by LAN driver: only their replies are taken as lists.
static sockaddr_storage asked_masters[LAN_DRIVER_COUNT][MASTERS_KEPT];
static int asked_master_count[LAN_DRIVER_COUNT];

static uint8_t reply[NET_MESSAGE_SIZE];

void ServerList_Forget() {
    found_server_count = master_server_count = 0;
    net_search_in_progress = net_search_quiet = net_search_kind = 0;
    net_search_last_shown = 0;
    heartbeat_due = 0;
    for (int &count : asked_master_count)
        count = 0;
}

// ---------------------------------------------------------------------------------------------
// The search

void NET_StartSearch() {
    net_search_in_progress = 1;
    // The last answer starts as now, so the 1.5 seconds of silence run from the start of the
    // search. The first poll is due 0.1 seconds later, after the requests have gone out.
    net_search_start_time = net_search_last_answer = Time_Seconds();
    NET_SchedulePoll(&search_send_poll, 0);
    NET_SchedulePoll(&search_poll_poll, 0.1);
    found_server_count = 0;
}

void NET_Slist_f(Core_LineTokens *) {
    if (net_search_in_progress)
        return;
    if (!net_search_quiet) {
        Con_WriteLine("Looking for Brint servers...");
        Con_WriteLine("Server          Map             Users");
        Con_WriteLine("--------------- --------------- -----");
        net_search_last_shown = 0;
    }
    NET_StartSearch();
}

// Each initialised net driver's search, the loopback only for a console search; their results or'ed.
static int SearchThroughDrivers(int xmit) {
    int result = 0;
    for (net_current_driver = 0; net_current_driver < NET_DRIVER_COUNT; net_current_driver++) {
        const net_driver &driver = net_drivers[net_current_driver];
        if (!driver.initialized || (net_current_driver == 0 && net_search_kind != 0))
            continue;
        result |= driver.SearchServers(xmit);
    }
    return result;
}

void NET_SearchSendStep(void *) {
    SearchThroughDrivers(1);
    // The first round, at 0 seconds, schedules a second at 0.75, which finds the 0.5 already past
    // and stops. The second round can reach servers for which the first packet was lost.
    if (Time_Seconds() - net_search_start_time < 0.5)
        NET_SchedulePoll(&search_send_poll, 0.75);
}

static void PrintEntry(const server_list_entry &entry) {
    if (entry.max_users)
        Con_WriteLine("%-15.15s %-15.15s %2u/%2u", entry.name, entry.map, static_cast<unsigned>(entry.users),
                      static_cast<unsigned>(entry.max_users));
    else
        Con_WriteLine("%-15.15s %-15.15s", entry.name, entry.map);
}

void NET_SearchPollStep(void *) {
    if (SearchThroughDrivers(0))
        net_search_last_answer = Time_Seconds();
    if (!net_search_quiet) {
        for (int i = net_search_last_shown; i < found_server_count; i++)
            PrintEntry(found_servers[i]);
        net_search_last_shown = found_server_count;
    }
    if (Time_Seconds() - net_search_last_answer < 1.5) {
        NET_SchedulePoll(&search_poll_poll, 0.1);
        return;
    }
    if (!net_search_quiet)
        Con_Write(found_server_count ? "== end list ==\n" : "No Brint servers found.\n");
    net_search_in_progress = net_search_quiet = net_search_kind = 0;
}

// ---------------------------------------------------------------------------------------------
// Answers

int ServerList_IsAskedMaster(int lan, const sockaddr_storage *sender) {
    if (lan < 0 || lan >= LAN_DRIVER_COUNT)
        return 0;
    for (int i = 0; i < asked_master_count[lan]; i++)
        if (UDP_CompareAddresses(&asked_masters[lan][i], sender) == 0)
            return 1;
    return 0;
}

static void AddMasterListed(int lan, const sockaddr_storage &address) {
    // The whole storage is compared byte for byte, which works because the caller zeroes it before
    // filling in family, address and port. A full list drops the newcomer.
    for (int i = 0; i < master_server_count; i++)
        if (master_server_list[i].lan_driver_index == lan &&
            std::memcmp(&master_server_list[i].address, &address, sizeof(address)) == 0)
            return;
    if (master_server_count >= MASTER_LIST_LIMIT)
        return;
    master_server_list[master_server_count++] = {lan, 1, address};
}

// Takes the text after the four marker bytes and returns -1 when it is no list, else the number of
// addresses that were new. An entry is a mark, an address and a port, 7 bytes for IPv4 and 19 for
// IPv6, copied as they are in network order. In a text of 35 bytes with IPv4 entries, these start
// at 18 and 25, and the 3 bytes left at 32 end the list.
int ServerList_TakeMasterReply(int lan, const uint8_t *text, int length) {
    static constexpr char kReply[] = "getserversResponse";
    constexpr int kReplyLength = sizeof(kReply) - 1;
    if (!text || lan < 0 || lan >= LAN_DRIVER_COUNT || length <= kReplyLength ||
        std::memcmp(text, kReply, kReplyLength) != 0)
        return -1;
    int added = 0;
    for (int at = kReplyLength; at < length;) {
        sockaddr_storage address{};
        if (text[at] == '\\' && at + 7 <= length) {
            auto *four = reinterpret_cast<sockaddr_in *>(&address);
            four->sin_family = AF_INET;
            std::memcpy(&four->sin_addr, text + at + 1, 4);
            std::memcpy(&four->sin_port, text + at + 5, 2);
            at += 7;
        } else if (text[at] == '/' && at + 19 <= length) {
            auto *six = reinterpret_cast<sockaddr_in6 *>(&address);
            six->sin6_family = AF_INET6;
            std::memcpy(&six->sin6_addr, text + at + 1, 16);
            std::memcpy(&six->sin6_port, text + at + 17, 2);
            at += 19;
        } else {
            break;  // any other byte, or an entry cut short, ends the list
        }
        // Port 0 closes the list: a last entry of a backslash, "EOT" and three zero bytes reads as
        // such an address.
        if (UDP_GetAddressPort(&address) == 0)
            break;
        const int before = master_server_count;
        AddMasterListed(lan, address);
        added += master_server_count - before;
    }
    return added;
}

// A clashing name changes: a digit appended while there is room and its last character is above
// '8', else the last character raised. An empty name gets a digit too.
static void ChangeName(char *name) {
    // "server" becomes "server0" and counts up to "server9"; as '9' is above '8', the next name is
    // "server90". Appending to 14 characters writes the final zero at index 15, so the buffer must
    // hold 16.
    const size_t length = std::strlen(name);
    if (length == 0 || (length <= 14 && static_cast<unsigned char>(name[length - 1]) > '8')) {
        name[length] = '0';
        name[length + 1] = 0;
    } else {
        name[length - 1]++;
    }
}

int ServerList_TakeServerInfoReply(int lan, const sockaddr_storage *sender, const uint8_t *data, int length) {
    // The test for a full list guards the slot taken below. Reading the control code leaves the
    // MSG_ calls at the reply's first field.
    if (!data || !sender || lan < 0 || lan >= LAN_DRIVER_COUNT || length > NET_MESSAGE_SIZE ||
        found_server_count >= SERVER_LIST_SIZE || !Datagram_ValidControl(data, length) ||
        Datagram_ReadControlCode(data, length) != static_cast<int>(ctrl::server_info_reply))
        return 0;
    MSG_GetString();  // the address the server thinks it has: the sender's own is what counts
    // Both send rounds can reach the same server, so a further reply from a known address is
    // dropped before it takes a slot.
    for (int i = 0; i < found_server_count; i++)
        if (found_servers[i].net_driver_index == 1 && found_servers[i].lan_driver_index == lan &&
            UDP_CompareAddresses(&found_servers[i].address, sender) == 0) {
            SZ_Reset(&received_message);
            return 0;
        }
    // The slot counts from here on, so each later refusal has to lower found_server_count again.
    server_list_entry &entry = found_servers[found_server_count++];
    entry = {};
    String_Copy(entry.name, MSG_GetString(), sizeof(entry.name));
    String_Copy(entry.map, MSG_GetString(), sizeof(entry.map));
    entry.users = MSG_GetByte();
    entry.max_users = MSG_GetByte();
    const int protocol = MSG_GetByte();
    SZ_Reset(&received_message);
    if (entry.users < 0)
        entry.users = 0;
    if (entry.max_users < 0)
        entry.max_users = 0;
    if (protocol != NET_PROTOCOL_VERSION) {
        char other[16] = "*";
        String_Append(other, entry.name, sizeof(other));  // the first 14 characters after the mark
        String_Copy(entry.name, other, sizeof(entry.name));
    }
    entry.address = *sender;
    entry.net_driver_index = 1;
    entry.lan_driver_index = lan;
    String_Copy(entry.address_text, UDP_FormatAddress(sender, 0), sizeof(entry.address_text));

    const int fresh = found_server_count - 1;
    // A name only changes on a clash, and a cycle of changes is longer than the list, so renaming
    // ends; the bound keeps it so whatever the names.
    int changes = 0;
    // NET_FindServerListEntry looks servers up by name, so names must differ by more than case.
    // After a change the walk restarts, since the new name may clash with a row already passed:
    // beside "Arena0" and "Arena", a new "Arena" turns into "Arena0", clashes with the first row
    // and ends as "Arena1". An address text already listed drops the new entry instead.
    for (int j = 0; j < fresh;) {
        if (String_EqualCaseless(found_servers[j].address_text, entry.address_text)) {
            found_server_count--;
            return 0;
        }
        if (String_EqualCaseless(found_servers[j].name, entry.name)) {
            if (++changes > 4 * SERVER_LIST_SIZE * 256) {
                found_server_count--;
                return 0;
            }
            ChangeName(entry.name);
            j = 0;
            continue;
        }
        j++;
    }
    return 1;
}

// The fields of a comma-separated setting, each at most 255 characters; empty ones skipped.
template <class Visit> static void EachField(const char *list, Visit &&visit) {
    // Each call has its own buffer, so a visit may walk another list inside it, as
    // SendMasterRequests does.
    char field[256];
    for (const char *rest = list; (rest = String_NextField(rest, ",", field, sizeof(field)));)
        if (field[0])
            visit(field);
}

static void SendMasterRequests(lan_driver &driver, int lan) {
    // The record is made anew each round: ServerList_IsAskedMaster knows only the masters stored
    // in the latest one.
    asked_master_count[lan] = 0;
    EachField(NET_SettingText(net_hooks.masters), [&](const char *master) {
        sockaddr_storage address{};
        if (driver.ResolveName(master, &address) == -1)
            return;
        if (asked_master_count[lan] < MASTERS_KEPT)
            asked_masters[lan][asked_master_count[lan]++] = address;
        const bool six = address.ss_family == AF_INET6;
        EachField(NET_SettingText(net_hooks.game_names), [&](const char *game) {
            char request[300];
            // The four %c arguments write the 0xFF bytes by which QueryOneDriver also tells a
            // master's reply from a control packet. A request too long for the buffer is not sent.
            const int length = String_Format(request, sizeof(request),
                                             six ? "%c%c%c%cgetserversExt %s %u empty full ipv6"
                                                 : "%c%c%c%cgetservers %s %u empty full",
                                             255, 255, 255, 255, game, static_cast<unsigned>(NET_PROTOCOL_VERSION));
            if (length > 0 && length < static_cast<int>(sizeof(request)))
                driver.Write(driver.controlSocket, reinterpret_cast<const uint8_t *>(request), length, &address);
        });
    });
}

static int QueryOneDriver(int lan, int xmit) {
    lan_driver &driver = lan_drivers[lan];
    // Needed below to drop this host's own broadcast when it comes back.
    sockaddr_storage own{};
    driver.GetBoundAddress(driver.controlSocket, &own);
    int result = 0;
    if (xmit) {
        for (int i = 0; i < master_server_count; i++)
            master_server_list[i].pending = 1;
        Datagram_BeginControl(ctrl::server_info);
        MSG_PutString(&received_message, NET_GAME_NAME);
        MSG_PutByte(&received_message, NET_PROTOCOL_VERSION);
        Datagram_FinishControl(driver, driver.controlSocket, nullptr);  // broadcast
        if (net_search_kind == 2) {
            heartbeat_due = Time_Seconds() + HEARTBEAT_INTERVAL;
            SendMasterRequests(driver, lan);
        }
        result = 1;
    }
    // Reads until the socket has nothing more, even with the list full, so old replies don't wait
    // for a later pass.
    for (;;) {
        sockaddr_storage from{};
        const int r = driver.Read(driver.controlSocket, reply, received_message.maximum_size, &from);
        if (r <= 0)
            break;
        if (r <= 3 || driver.CompareAddresses(&from, &own) >= 0 || found_server_count >= SERVER_LIST_SIZE)
            continue;
        if (r >= 4 && reply[0] == 0xFF && reply[1] == 0xFF && reply[2] == 0xFF && reply[3] == 0xFF) {
            // Anyone can send to the control socket: only a master we asked gives lists.
            if (ServerList_IsAskedMaster(lan, &from) && ServerList_TakeMasterReply(lan, reply + 4, r - 4) >= 0)
                result = 1;
            continue;
        }
        ServerList_TakeServerInfoReply(lan, &from, reply, r);
    }
    if (!xmit) {
        int sent = 0;
        // At most 4 queries go out in a pass, which spreads a long list over time: 10 listed
        // servers take three passes of 4, 4 and 2, and later passes read their replies. Clearing
        // pending keeps a server from being asked twice in a round.
        for (int i = 0; i < master_server_count && sent < 4; i++) {
            master_list_entry &listed = master_server_list[i];
            if (!listed.pending || listed.lan_driver_index != lan)
                continue;
            listed.pending = 0;
            Datagram_BeginControl(ctrl::server_info);
            MSG_PutString(&received_message, NET_GAME_NAME);
            MSG_PutByte(&received_message, NET_PROTOCOL_VERSION);
            Datagram_FinishControl(driver, driver.controlSocket, &listed.address);
            sent++;
        }
        // Queries just sent count as progress, which keeps the search open while their answers are
        // on the way.
        if (sent)
            result = 1;
    }
    return result;
}

int Datagram_QueryServers(int xmit) {
    int result = 0;
    for (int lan = 0; lan < LAN_DRIVER_COUNT && found_server_count < SERVER_LIST_SIZE; lan++)
        if (lan_drivers[lan].initialized)
            result |= QueryOneDriver(lan, xmit);
    return result;
}

int Datagram_SearchServers(int xmit) {
    return Datagram_QueryServers(xmit);
}

// ---------------------------------------------------------------------------------------------
// The heartbeat

bsocket *Datagram_AcceptConnection() {
    // New clients come in through the control handler of the receive-any pass; this only beats.
    const double now = Time_Seconds();
    // heartbeat_due starts at 0, so a public server beats on the first call unless a master search
    // has moved the time. The next due time is set before the sending, so a master that doesn't
    // resolve also waits a full interval for its next try.
    if (NET_SettingNumber(net_hooks.public_server) <= 0 || now < heartbeat_due)
        return nullptr;
    heartbeat_due = now + HEARTBEAT_INTERVAL;
    const int report = NET_SettingNumber(net_hooks.report_heartbeats) != 0;
    static constexpr char kHeartbeat[] = "heartbeat Greyfield\n";
    EachField(NET_SettingText(net_hooks.masters), [&](const char *master) {
        for (lan_driver &driver : lan_drivers) {
            if (!driver.initialized || driver.acceptSocket == -1)
                continue;
            sockaddr_storage address{};
            if (driver.ResolveName(master, &address) == -1) {
                if (report)
                    Con_WriteLine("Unable to resolve %s", master);
                continue;
            }
            if (report)
                Con_WriteLine("Sending heartbeat to %s", master);
            // Going out through the accept socket gives the packet that socket's port as its
            // source, not the control socket's.
            driver.Write(driver.acceptSocket, reinterpret_cast<const uint8_t *>(kHeartbeat),
                         static_cast<int>(sizeof(kHeartbeat) - 1), &address);
        }
    });
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The list for the menus and connect

void NET_SortServerList() {
    // Whole entries are exchanged, in byte order with capitals before small letters, so an index
    // taken earlier may name another server afterwards. NET_SearchPollStep also goes by index: a
    // sort during a printed search can keep new rows from being shown.
    for (int i = 0; i < found_server_count - 1; i++)
        for (int j = i + 1; j < found_server_count; j++)
            if (std::strcmp(found_servers[j].name, found_servers[i].name) < 0) {
                const server_list_entry held = found_servers[i];
                found_servers[i] = found_servers[j];
                found_servers[j] = held;
            }
}

const char *NET_FormatServerListEntry(int index) {
    // One buffer serves every call, so the text has to be used or copied before the next row is
    // asked for.
    static char row[64];
    row[0] = 0;
    if (index < 0 || index >= found_server_count)
        return row;
    const server_list_entry &entry = found_servers[index];
    if (entry.max_users)
        String_Format(row, sizeof(row), "%-15.15s %-15.15s %2u/%2u\n", entry.name, entry.map,
                      static_cast<unsigned>(entry.users), static_cast<unsigned>(entry.max_users));
    else
        String_Format(row, sizeof(row), "%-15.15s %-15.15s\n", entry.name, entry.map);
    return row;
}

const char *NET_GetServerListAddress(int index) {
    // The pointer leads into the list, so its text may change once the list is sorted or searched
    // anew.
    return index >= 0 && index < found_server_count ? found_servers[index].address_text : "";
}

const server_list_entry *NET_FindServerListEntry(const char *name) {
    // A null name finds nothing, and entries of the loopback, driver 0, are passed over.
    for (int i = 0; name && i < found_server_count; i++)
        if (found_servers[i].net_driver_index == 1 && String_EqualCaseless(found_servers[i].name, name))
            return &found_servers[i];
    return nullptr;
}
