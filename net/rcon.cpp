// Networking: the remote console, its requests and replies, and the lock-outs after wrong passwords
#include "net/rcon.h"

#include <cstring>
#include <ctime>

#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/message.h"
#include "net/datagram.h"
#include "net/net.h"
#include "net/udp.h"

// Runs console commands on a remote host over control packets and limits password guessing. On the
// client, the rcon command sends the password and the command text to a target, and a timed poll
// then waits for one answer or gives up. On the server, a request is checked against the sender's
// failure record before its password is compared, and the command's output gathers in a static
// buffer that goes back as one packet. Failures are keyed by host without the port, so a new
// source port doesn't give a sender a new record.
rcon_failure_slot rcon_failure_slots[RCON_FAILURE_SLOTS];
double (*rcon_clock)();
const char *(*rcon_connected_server)();

const command_row rcon_commands[] = {
    {NET_Init, "rcon", NET_Rcon_f, "Run a command on a server: rcon <command> (rcon_server, rcon_password)."},
    {},
};

static uint8_t reply_storage[RCON_REPLY_SIZE];

void Rcon_Forget() {
    for (rcon_failure_slot &slot : rcon_failure_slots)
        slot = {};
}

static double Now() {
    return rcon_clock ? rcon_clock() : host_clock;
}

// ---------------------------------------------------------------------------------------------
// Server side

void Rcon_SenderKey(const sockaddr_storage *sender, char *key, int size) {
    // The test for a bracket after the last colon leaves an address without a port whole:
    // "[a:b]:26000" becomes "[a:b]", while "[a:b]" stays as it is.
    String_Copy(key, UDP_FormatAddress(sender, 0), static_cast<size_t>(size));
    // The port follows the last colon; an IPv6 host keeps all its groups inside the brackets.
    if (char *colon = std::strrchr(key, ':'); colon && !std::strchr(colon, ']'))
        *colon = 0;
}

// Slots fill from the front and are never freed singly, so the first empty one ends the search: no
// later slot can hold this address. With the limit of 4, an address counts 1, 2, 3 and then 0, and
// that 0 with its fresh time is what Rcon_HandleRequest reads as a lock-out. The next failure
// recorded counts 1 again. When the table is full, a new address takes the slot with the oldest
// time.
void Rcon_RecordFailure(const char *address, double time) {
    int oldest = 0;
    for (int i = 0; i < RCON_FAILURE_SLOTS; i++) {
        rcon_failure_slot &slot = rcon_failure_slots[i];
        if (!slot.address[0]) {
            String_Copy(slot.address, address, sizeof(slot.address));
            slot.count = 1;
            slot.time = time;
            Con_WriteLine("Rcon failure recorded to new slot %d", i);
            return;
        }
        if (std::strcmp(slot.address, address) == 0) {
            slot.time = time;
            if (++slot.count >= RCON_FAILURES_TO_LOCK)
                slot.count = 0;  // the lock-out starts now
            Con_WriteLine("Rcon failure  count for existing slot of %d is count = %d", i, slot.count);
            return;
        }
        if (slot.time <= rcon_failure_slots[oldest].time)
            oldest = i;
    }
    rcon_failure_slot &slot = rcon_failure_slots[oldest];
    String_Copy(slot.address, address, sizeof(slot.address));
    slot.count = 1;
    slot.time = time;
    Con_WriteLine("Rcon failure recorded to new slot %d", oldest);
}

// Compares every byte whatever the first difference, so the time taken tells nothing of the secret.
static int SecretsEqual(const char *a, const char *b) {
    const size_t la = std::strlen(a), lb = std::strlen(b);
    const size_t longest = la > lb ? la : lb;
    unsigned difference = la == lb ? 0 : 1;
    for (size_t i = 0; i < longest; i++)
        difference |= static_cast<unsigned char>(i < la ? a[i] : 0) ^ static_cast<unsigned char>(i < lb ? b[i] : 0);
    return difference == 0;
}


// std::ctime ends its text with a newline, which closes the log lines printed through Con_Write;
// the fallback keeps that ending.
static const char *LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    const char *text = std::ctime(&now);
    return text ? text : "\n";
}

void Rcon_HandleRequest(lan_driver &driver, int socket, const sockaddr_storage *sender) {
    char address[64], key[64], password[2048], command[2048];
    String_Copy(address, driver.FormatAddress(sender, 0), sizeof(address));
    Rcon_SenderKey(sender, key, sizeof(key));
    // The password comes before the command, in the order in which NET_Rcon_f writes them.
    String_Copy(password, MSG_GetString(), sizeof(password));
    String_Copy(command, MSG_GetString(), sizeof(command));
    char masked[2048], shown[STRING_SHOWN_SIZE(sizeof(masked))];
    Cvar_MaskCommandText(command, masked, sizeof(masked));
    String_ShowControls(shown, sizeof(shown), masked);  // one request, one line of the log

    // The command may fail with an error: the redirect ends whatever it does.
    struct EndRedirect {
        // If the command throws, control leaves before the reply is sent, and this still detaches
        // the static buffer.
        ~EndRedirect() {
            rcon_active = 0;
            rcon_reply = {};
        }
    } end_redirect;
    rcon_reply = {0, 0, reply_storage, RCON_REPLY_SIZE, 0};
    // Four bytes held for the header, which needs the final length and so is filled in after the
    // command has run.
    MSG_PutLong(&rcon_reply, 0);
    MSG_PutByte(&rcon_reply, static_cast<int>(ctrl::rcon_reply));

    const double now = Now();
    int index = 0;
    while (index < RCON_FAILURE_SLOTS && key[0] && std::strcmp(rcon_failure_slots[index].address, key) != 0)
        index++;
    // An empty key must match no record: free slots have an empty address, count 0 and time 0,
    // which at a clock of 100 would read as a lock-out until 300.
    const rcon_failure_slot *record = index < RCON_FAILURE_SLOTS && key[0] ? &rcon_failure_slots[index] : nullptr;
    const char *password_wanted = NET_SettingText(net_hooks.rcon_password);
    // Tested before the password, so the right one is refused too, and tries made during the
    // lock-out are not recorded and don't lengthen it. A fourth failure at 1000 shuts the host out
    // until 1300.
    if (record && record->count == 0 && now < record->time + RCON_LOCKOUT_SECONDS) {
        Con_WriteLine("Slot %d has rcon black out until %f (remaining is %f)", index,
                      record->time + RCON_LOCKOUT_SECONDS, record->time + RCON_LOCKOUT_SECONDS - now);
        MSG_PutString(&rcon_reply, "rcon ignored: too many failures, wait several minutes and try again");
    } else if (!password_wanted[0]) {
        MSG_PutString(&rcon_reply, "rcon is disabled on this server");
    } else if (!SecretsEqual(password, password_wanted)) {
        Rcon_RecordFailure(key, now);
        MSG_PutString(&rcon_reply, "rcon incorrect password (attempt logged with ip)");
        Con_Write("(%s) rcon invalid password on \"%s\" %s", address, shown, LocalTimeText());
    } else {
        MSG_PutString(&rcon_reply, "");
        rcon_active = 1;
        Con_Write("(%s) Rcon command: \"%s\" %s", address, shown, LocalTimeText());
        Cmd_RunLine(command, COMMAND_SOURCE_LOCAL);
    }
    rcon_active = 0;
    const int length = rcon_reply.current_size;
    // The length counts the four header bytes themselves and goes out high byte first: a reply of
    // 261 bytes has 1 and 5 as the last two.
    const uint32_t header = DGRAM_CONTROL | static_cast<uint32_t>(length);
    reply_storage[0] = static_cast<uint8_t>(header >> 24);
    reply_storage[1] = static_cast<uint8_t>(header >> 16);
    reply_storage[2] = static_cast<uint8_t>(header >> 8);
    reply_storage[3] = static_cast<uint8_t>(header);
    sockaddr_storage to = *sender;
    driver.Write(socket, reply_storage, length, &to);
}

// ---------------------------------------------------------------------------------------------
// Client side

void NET_RconReplyPoll(void *) {
    const int code = Datagram_ReadQueryAnswer();
    if (code != 0) {
        if (code == static_cast<int>(ctrl::rcon_reply))
            Con_WriteLine("%s", MSG_GetString());
        else
            Con_WriteLine("Unexpected response to rcon command");
        SZ_Reset(&received_message);
        Datagram_EndQuery();
        return;
    }
    // With 3 polls left on entry, this poll and the next each schedule another, and the third
    // gives up. A path that doesn't schedule again has to call Datagram_EndQuery.
    if (--query_polls_left > 0) {
        Datagram_ScheduleQueryPoll(NET_RconReplyPoll, 0.25);
        return;
    }
    Con_WriteLine("rcon: no response");
    Datagram_EndQuery();
}

void NET_Rcon_f(Core_LineTokens *args) {
    // The request carries the rcon password, so a line that came from the server must not start
    // one.
    if (command_from_server) {
        Con_WriteWarning("Server has attempted to get to us to send an rcon command.  Highly inappropriate.  Rejected.");
        return;
    }
    // The socket, address and poll count of a query are shared, so a second query would disturb
    // the first.
    if (query_in_progress) {
        Con_WriteLine("There is already a test/rcon in progress");
        return;
    }
    if (args->count < 2) {
        Con_WriteLine("usage: rcon <command>");
        return;
    }
    const char *password = NET_SettingText(net_hooks.rcon_password);
    if (!password[0]) {
        Con_WriteLine("rcon_password has not been set");
        return;
    }
    char target[256];
    String_Copy(target, NET_SettingText(net_hooks.rcon_server), sizeof(target));
    if (!target[0] && rcon_connected_server && rcon_connected_server())
        String_Copy(target, rcon_connected_server(), sizeof(target));
    if (!target[0]) {
        Con_WriteLine("rcon_server has not been set");
        return;
    }
    if (!Datagram_StartQuery(target, nullptr))
        return;
    // The request is built in received_message, where the answer is read later, so it has to be
    // sent before the first poll runs.
    Datagram_BeginControl(ctrl::rcon);
    MSG_PutString(&received_message, password);
    MSG_PutString(&received_message, Core_TokenRest(args, 1));
    Datagram_FinishControl(lan_drivers[query_lan_driver], query_socket, &query_address);
    Datagram_ScheduleQueryPoll(NET_RconReplyPoll, 0.05);
}
