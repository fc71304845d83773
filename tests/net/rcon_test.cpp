// Network tests: the remote console's requests, replies, refusals and lock-outs over loopback UDP
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/linetokens.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "net/datagram.h"
#include "net/rcon.h"
#include "net/udp.h"
#include "tests/net/addresses.h"
#include "tests/net/net_fixture.h"
#include "tests/net/plain_socket.h"
#include "tests/net/udp_peer.h"

namespace {

// The operator's program.
using Operator = PlainSocket;

// The separating zero bytes are added as one-character strings, because a "\0" literal would count
// as empty and the password and command would run together. With "pw" and "status" the body is pw,
// a zero, status, a zero.
std::string Request(const std::string &password, const std::string &command) {
    return Control(0x05, password + std::string(1, '\0') + command + std::string(1, '\0'));
}

// The client's query socket's port.
int QueryPort() {
    // The system picks this port, so it has to be asked of the open socket. Callers first make
    // sure that a query has opened it.
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    getsockname(query_socket, reinterpret_cast<sockaddr *>(&bound), &length);
    return ntohs(bound.sin_port);
}

const std::string kLocked = "rcon ignored: too many failures, wait several minutes and try again";
const std::string kWrong = "rcon incorrect password (attempt logged with ip)";

// Client and server share this process and thread and talk over real loopback sockets, while both
// clocks are fake. Nothing is served on its own: Ask and Run have to pump the receive loop between
// sending and reading.
class RconTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        NET_Shutdown();
        port_ = FreeUdpPort();
        // Kept in a member so that the pointer handed over as an argument on the next line stays
        // valid for the whole test.
        port_text_ = std::to_string(port_);
        StartBelowNetwork({"-listen", "-noudp6", "-port", port_text_.c_str()});
        FakeServer::active = 1;
        NET_Init();
        for (cvar *variable : {&password_, &server_, &timelimit_})
            Cvar_RegisterVariable(variable);
        Rcon_Forget();
        // A lambda without captures fits the plain hook, which is why clock_now is static.
        // Starting at 1000 makes a lock-out of 300 seconds end at 1300.
        rcon_clock = [] { return clock_now; };
        clock_now = 1000;
        TestConsole_Clear();
    }
    void TearDown() override {
        // The hooks are globals that outlive the fixture, so they are cleared for the next test.
        rcon_clock = nullptr;
        rcon_connected_server = nullptr;
        NET_Shutdown();
        NetTest::TearDown();
    }

    // What the server answers the operator: the reply's text, or "(none)".
    std::string Ask(const Operator &from, const std::string &password, const std::string &command) const {
        from.SendTo(port_, Request(password, command));
        // The callback runs before each read, so the server handles the request and answers on
        // this same thread before the socket waits for the reply.
        const std::string reply = from.Receive([] {
            while (NET_ReceiveFromAnySocket()) {
            }
        });
        // Six bytes are the least a reply can have: four of header, the code and the closing zero.
        // The cast matters where char is signed, as 0x86 would otherwise compare as a negative
        // number.
        if (reply.size() < 6 || static_cast<uint8_t>(reply[4]) != 0x86)
            return "(none)";
        // The header is the flag bit joined with the size of the whole datagram, itself included:
        // a reply of 40 bytes starts with 0x80000028.
        EXPECT_EQ(Big(0x80000000u | static_cast<uint32_t>(reply.size())), reply.substr(0, 4)) << "the header's length";
        EXPECT_EQ(reply.back(), '\0');
        // Drops the five leading bytes and the closing zero, so a reply of exactly six bytes gives
        // an empty text, distinct from "(none)".
        return reply.substr(5, reply.size() - 6);
    }

    // The rcon command as typed, with the polls run (the clock stepped) until its query ends.
    static std::string Run(const char *line, const std::function<void()> &pass = nullptr) {
        TestConsole_Clear();
        Core_LineTokens *args = Core_TokenizeLine(line, 0);
        NET_Rcon_f(args);
        Core_FreeLineTokens(args);
        // Each step moves the fake clock by 50 ms but sleeps only 2 ms, so 400 steps cover 20 fake
        // seconds. The bound keeps a query that never ends from hanging the test.
        for (int step = 0; step < 400 && query_in_progress; step++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            FakeClock::ticks += 50;
            if (pass)
                pass();
            // The server side is drained before the polls run, so its answer can already be
            // waiting when the client's poll looks for it.
            while (NET_ReceiveFromAnySocket()) {
            }
            NET_RunScheduledPolls();
        }
        return TestConsole_Text();
    }

    // The text after the server's "Rcon command" line.
    static std::string AfterLogLine(const std::string &text) {
        // The log line holds a port and a time that change from run to run, so it is cut off and
        // the rest can be compared exactly.
        const size_t line = text.find(") Rcon command: \"");
        return line == std::string::npos ? "(no log line) " + text : text.substr(text.find('\n', line) + 1);
    }

    static inline double clock_now = 0;
    int port_ = 0;
    std::string port_text_;
    cvar password_ = Cvar_Make(nullptr, "rcon_password", "", 0, "");
    cvar server_ = Cvar_Make(nullptr, "rcon_server", "", 0, "");
    cvar timelimit_ = Cvar_Make(nullptr, "timelimit", "0", 0, "");
};

TEST_F(RconTest, TheRightPasswordRunsTheCommandAndTheReplyCarriesWhatItSet) {
    Cvar_SetDirect(&password_, "hunter2");
    // The reply ends with its own line feed and the client prints one more, hence two below. For
    // echo, the first belongs to the server's print and the second follows an empty reply.
    Cvar_SetDirect(&server_, ("127.0.0.1:" + port_text_).c_str());
    // Client and server are one program here: the server's log line comes first, then what runs,
    // then the client's line with the reply.
    EXPECT_EQ(AfterLogLine(Run("rcon timelimit 5")), "\"timelimit\" set to \"5\"\n\n");
    EXPECT_EQ(timelimit_.value, 5);
    // What a listen server prints stays on it: the reply is empty.
    EXPECT_EQ(AfterLogLine(Run("rcon echo quiet")), "quiet \n\n");
    const std::string log = TestConsole_Text();
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

TEST_F(RconTest, ADedicatedServersReplyHoldsItsPrintsWhileTheyFit) {
    Cvar_SetDirect(&password_, "hunter2");
    Cmd_AddCommand(
        "flood", [](Core_LineTokens *) {
            // Each print is 22 bytes with its line feed, so 8800 bytes in all are offered to the
            // reply.
            for (int i = 0; i < 400; i++)
                Con_WriteLine("line %03d of the flood", i);
        },
        "");
    // This flag makes prints go into the reply. It is set only around the request, as the client
    // side of the process reads the same global.
    is_dedicated_server = 1;
    Operator op;
    const std::string reply = Ask(op, "hunter2", "flood");
    is_dedicated_server = 0;
    EXPECT_EQ(reply.rfind("(127.0.0.1:" + std::to_string(op.Port()) + ") Rcon command: \"flood\" ", 0), 0u) << reply;
    EXPECT_NE(reply.find("\nline 000 of the flood\nline 001 of the flood\n"), std::string::npos);
    EXPECT_TRUE(reply.ends_with(" of the flood\n")) << "whole prints only";
    const size_t datagram = reply.size() + 6;  // header, code and terminator
    EXPECT_LE(datagram, static_cast<size_t>(RCON_REPLY_SIZE));
    // Ask removed six bytes, which are added back above. One more print takes 22, and with the
    // further 64 the reply may end at most 86 bytes short of the limit.
    EXPECT_GE(datagram + 22 + 64, static_cast<size_t>(RCON_REPLY_SIZE)) << "the next print would not have fitted";
}

TEST_F(RconTest, TheServerRefusesWhenItHasNoPassword) {
    Operator op;
    // An empty guess equals the server's empty password and must still be refused.
    EXPECT_EQ(Ask(op, "", "timelimit 9"), "rcon is disabled on this server");
    EXPECT_EQ(Ask(op, "guess", "timelimit 9"), "rcon is disabled on this server");
    EXPECT_EQ(timelimit_.value, 0);
}

TEST_F(RconTest, FourWrongPasswordsLockTheHostOutForFiveMinutes) {
    Cvar_SetDirect(&password_, "hunter2");
    Operator first, same_host, other_host("127.0.0.2");
    for (const char *guess : {"hunter1", "hunter3", "Hunter2"})
        EXPECT_EQ(Ask(first, guess, "timelimit 9"), kWrong);
    EXPECT_NE(TestConsole_Text().find("Rcon failure recorded to new slot 0\n"), std::string::npos);
    EXPECT_NE(TestConsole_Text().find("Rcon failure  count for existing slot of 0 is count = 3\n"), std::string::npos);
    EXPECT_NE(TestConsole_Text().find("(127.0.0.1:" + std::to_string(first.Port()) +
                                      ") rcon invalid password on \"timelimit 9\" "),
              std::string::npos)
        << TestConsole_Text();
    TestConsole_Clear();
    EXPECT_EQ(Ask(same_host, "hunter22", "timelimit 9"), kWrong) << "another port of the same host counts on";
    // The fourth failure sets the count back to 0 and starts the lock-out, at 1000 + 300 = 1300.
    EXPECT_NE(TestConsole_Text().find("count = 0\n"), std::string::npos) << TestConsole_Text();

    // The clock is now 1299, one second before the end.
    clock_now += 299;
    EXPECT_EQ(Ask(first, "hunter2", "timelimit 9"), kLocked) << "even the right password";
    EXPECT_NE(TestConsole_Text().find("Slot 0 has rcon black out until 1300.000000 (remaining is 1.000000)"),
              std::string::npos)
        << TestConsole_Text();
    EXPECT_EQ(timelimit_.value, 0);
    EXPECT_EQ(Ask(other_host, "hunter2", "timelimit 7"), "\"timelimit\" set to \"7\"\n") << "another host is not locked out";

    // At 1301 the lock-out is over, and a new failure counts from 1 in the same way as a first
    // one.
    clock_now += 2;
    TestConsole_Clear();
    EXPECT_EQ(Ask(first, "wrong", "timelimit 9"), kWrong);
    EXPECT_NE(TestConsole_Text().find("count = 1\n"), std::string::npos) << "the count starts again";
    EXPECT_EQ(Ask(first, "hunter2", "timelimit 8"), "\"timelimit\" set to \"8\"\n");
}

TEST_F(RconTest, PasswordsNeverReachTheLog) {
    Cvar_SetDirect(&password_, "hunter2");
    Operator op;
    Ask(op, "not-the-password", "rcon_password letmein");
    // The command takes effect at once, so the next request has to use the new password.
    EXPECT_EQ(Ask(op, "hunter2", "rcon_password letmein"), "\"rcon_password\" set to \"********\"\n");
    EXPECT_STREQ(password_.text, "letmein");
    Ask(op, "letmein", "set rcon_password swordfish");
    const std::string log = TestConsole_Text();
    for (const char *secret : {"hunter2", "not-the-password", "letmein", "swordfish"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
    EXPECT_NE(log.find("Rcon command: \"rcon_password ********\""), std::string::npos) << log;
    EXPECT_NE(log.find("Rcon command: \"set rcon_password ********\""), std::string::npos) << log;
}

TEST_F(RconTest, FailuresAreKeyedOnTheWholeHostAddress) {
    // The key leaves out the port, writes IPv6 groups in full and keeps the scope number, so equal
    // hosts give equal text.
    const struct {
        sockaddr_storage sender;
        const char *key;
    } cases[] = {
        {V4("127.0.0.1", 26000), "127.0.0.1"},
        {V4("10.1.2.3", 5), "10.1.2.3"},
        {V6("2001:db8::1", 26000), "[2001:db8:0:0:0:0:0:1]"},
        {V6("2001:db8::2", 26000), "[2001:db8:0:0:0:0:0:2]"},
        {V6("fe80::1", 26000, 3), "[fe80:0:0:0:0:0:0:1%3]"},
    };
    for (const auto &c : cases) {
        char key[64];
        Rcon_SenderKey(&c.sender, key, sizeof(key));
        EXPECT_STREQ(key, c.key);
    }
    // Two IPv6 hosts that share their first group count apart.
    for (int i = 0; i < 4; i++)
        Rcon_RecordFailure("[2001:db8:0:0:0:0:0:1]", 10);
    Rcon_RecordFailure("[2001:db8:0:0:0:0:0:2]", 10);
    // Four failures brought the first host's count round to 0, while the second host has its own
    // slot with one.
    EXPECT_EQ(rcon_failure_slots[0].count, 0);
    EXPECT_EQ(rcon_failure_slots[1].count, 1);
}

TEST_F(RconTest, WithEverySlotTakenTheOldestIsReused) {
    // Slots fill in order. 40 and 60 share the oldest time, 1, and the others have 100 or more, so
    // the tie decides which is reused.
    for (int i = 0; i < RCON_FAILURE_SLOTS; i++)
        Rcon_RecordFailure(("10.0.0." + std::to_string(i)).c_str(), i == 40 || i == 60 ? 1 : 100 + i);
    TestConsole_Clear();
    Rcon_RecordFailure("10.9.9.9", 500);
    EXPECT_EQ(TestConsole_Text(), "Rcon failure recorded to new slot 60\n") << "the last of the oldest";
    EXPECT_STREQ(rcon_failure_slots[60].address, "10.9.9.9");
    EXPECT_EQ(rcon_failure_slots[60].count, 1);
}

TEST_F(RconTest, TheClientRefusesWhatItCannotSend) {
    const struct {
        const char *password, *server, *line;
        const char *connected;  // the client's last connect target while connected
        const char *printed;
    } cases[] = {
        {"pw", "", "rcon", nullptr, "usage: rcon <command>\n"},
        {"", "127.0.0.1", "rcon status", nullptr, "rcon_password has not been set\n"},
        {"pw", "", "rcon status", nullptr, "rcon_server has not been set\n"},
        {"pw", "", "rcon status", "", "rcon_server has not been set\n"},
        {"pw", "", "rcon status", "1.2.300.4", "Could not resolve 1.2.300.4\n"},
    };
    for (const auto &c : cases) {
        Cvar_SetDirect(&password_, c.password);
        Cvar_SetDirect(&server_, c.server);
        // Static, because the hook's lambda cannot capture; it is assigned anew for each case.
        static const char *connected;
        connected = c.connected;
        rcon_connected_server = [] { return connected; };
        EXPECT_EQ(TestConsole_Run(NET_Rcon_f, c.line), c.printed) << c.line;
        EXPECT_EQ(query_in_progress, 0);
    }
    Cvar_SetDirect(&server_, ("127.0.0.1:" + port_text_).c_str());
    // Password and address are valid by now, so the refusal can only come from the command's
    // source.
    command_from_server = 1;
    EXPECT_NE(TestConsole_Run(NET_Rcon_f, "rcon status").find("Highly inappropriate.  Rejected."), std::string::npos);
    command_from_server = 0;
    EXPECT_EQ(query_in_progress, 0);
    // No polls run here, so this query stays open and the second command meets it. It is then
    // ended by hand.
    TestConsole_Run(NET_Rcon_f, "rcon status");
    EXPECT_EQ(TestConsole_Run(NET_Rcon_f, "rcon status"), "There is already a test/rcon in progress\n");
    Datagram_EndQuery();
}

TEST_F(RconTest, OnlyTheServerAskedIsHeardAndSilenceEndsTheWait) {
    Cvar_SetDirect(&password_, "pw");
    Operator silent, rogue("127.0.0.2");
    Cvar_SetDirect(&server_, ("127.0.0.1:" + std::to_string(silent.Port())).c_str());
    int forged = 0;
    const uint64_t start = FakeClock::ticks;
    const std::string printed = Run("rcon status", [&] {
        if (forged || query_socket == -1)
            return;
        // The forged reply has the right code and form, so only its sender's address tells it
        // apart. It goes out once, as soon as the query socket exists.
        rogue.SendTo(QueryPort(), Control(0x86, std::string("forged\0", 7)));
        forged = 1;
    });
    EXPECT_TRUE(printed.ends_with("\nrcon: no response\n")) << printed;
    EXPECT_EQ(printed.find("forged"), std::string::npos);
    // Ticks are milliseconds: 4.8 seconds are 96 steps of 50, well within the 400 that Run allows.
    EXPECT_NEAR(static_cast<double>(FakeClock::ticks - start) / 1000, 4.8, 0.3);
    EXPECT_EQ(Request("pw", "status"), silent.Receive()) << "the request as sent";

    // The server asked answering with anything but a reply ends the wait as well.
    TestConsole_Clear();
    // Run is not used here, because the answer must be sent after the command and before the first
    // poll.
    Core_LineTokens *args = Core_TokenizeLine("rcon status", 0);
    NET_Rcon_f(args);
    Core_FreeLineTokens(args);
    silent.Receive();
    silent.SendTo(QueryPort(), Control(0x83, std::string("x\0", 2)));
    for (int step = 0; step < 100 && query_in_progress; step++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        FakeClock::ticks += 50;
        NET_RunScheduledPolls();
    }
    EXPECT_EQ(TestConsole_Text(), "Unexpected response to rcon command\n");
}

}  // namespace
