// Network tests: the layer's start-up, timed polls, commands and its sends to every client
#include <ostream>
#include <string>
#include <vector>

#include "game/vm/progs.h"
#include "net_fixture.h"

// ---------------------------------------------------------------------------------------------
// Timed polls

static std::vector<std::string> poll_runs;
// Shared by the tests below. The scheduler is given their addresses, so they must outlive the call
// that schedules them; static storage sees to that.
static poll_procedure first_poll, second_poll, third_poll;

static void NotePoll(void *arg) {
    poll_runs.emplace_back(static_cast<const char *>(arg));
}

// Runs once more, one second later, each time it is called.
static void Reschedule(void *arg) {
    NotePoll(arg);
    // Names first_poll rather than the poll that called it, so this procedure suits first_poll
    // only.
    NET_SchedulePoll(&first_poll, 1.0);
}

class PollTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        poll_runs.clear();
        // Filled in again for each test, since a test may swap the procedure or leave a poll
        // scheduled. The last field is the text that NotePoll records.
        first_poll = {nullptr, 0, NotePoll, const_cast<char *>("first")};
        second_poll = {nullptr, 0, NotePoll, const_cast<char *>("second")};
        third_poll = {nullptr, 0, NotePoll, const_cast<char *>("third")};
    }
    // The fake clock counts milliseconds: Advance(0.5) adds 500 ticks. A part of a millisecond is
    // cut off.
    static void Advance(double seconds) { FakeClock::ticks += static_cast<uint64_t>(seconds * 1000); }
};

TEST_F(PollTest, PollsRunWhenDueEarliestFirst) {
    NET_SchedulePoll(&first_poll, 2.0);
    NET_SchedulePoll(&second_poll, 1.0);
    NET_SchedulePoll(&third_poll, 3.0);
    NET_RunScheduledPolls();
    EXPECT_TRUE(poll_runs.empty());
    // Two seconds on, the polls set for 1.0 and 2.0 are both due, and one call runs both in order
    // of their times. The one set for 3.0 stays for the next step.
    Advance(2.0);
    NET_RunScheduledPolls();
    EXPECT_EQ(poll_runs, (std::vector<std::string>{"second", "first"}));
    Advance(1.0);
    NET_RunScheduledPolls();
    NET_RunScheduledPolls();
    EXPECT_EQ(poll_runs, (std::vector<std::string>{"second", "first", "third"})) << "each runs once";
}

TEST_F(PollTest, OfTwoDueTogetherTheOneScheduledLastRunsFirst) {
    NET_SchedulePoll(&first_poll, 0.5);
    NET_SchedulePoll(&second_poll, 0.5);
    Advance(0.5);
    NET_RunScheduledPolls();
    EXPECT_EQ(poll_runs, (std::vector<std::string>{"second", "first"}));
}

TEST_F(PollTest, APollThatReschedulesItselfRunsOncePerCall) {
    first_poll.procedure = Reschedule;
    NET_SchedulePoll(&first_poll, 0);
    NET_SchedulePoll(&second_poll, 5.0);
    // The calls come at 0, 1 and 2 seconds; each run sets first_poll for one second later, just in
    // time for the next frame. The clock ends at 3 seconds, before second_poll is due at 5.
    for (int frame = 0; frame < 3; frame++) {
        NET_RunScheduledPolls();
        Advance(1.0);
    }
    EXPECT_EQ(poll_runs, (std::vector<std::string>{"first", "first", "first"}));
    // Due together again: the one that reschedules itself lands behind the other and ends the
    // walk, so the other waits for the next call.
    Advance(2.0);
    NET_RunScheduledPolls();
    // The clock is now at 5 seconds. Only first_poll ran, and its next time is 6; the call below,
    // with the clock unmoved, reaches second_poll.
    EXPECT_EQ(poll_runs.size(), 4u);
    NET_RunScheduledPolls();
    EXPECT_EQ(poll_runs.back(), "second");
}

// ---------------------------------------------------------------------------------------------
// Start-up

TEST_F(NetTest, StartUpTakesThePortAndTheListenSwitches) {
    // A listening start binds its port: a free one, as other programs on this machine may hold any other.
    const std::string listen_port = std::to_string(FreeUdpPort()), dedicated_port = std::to_string(FreeUdpPort());
    // The switches hold pointers into listen_port and dedicated_port, so those strings must live
    // as long as the table is used.
    const struct {
        std::vector<const char *> switches;
        int port;
        int listening;
    } cases[] = {
        {{}, 26000, 0},
        {{"-port", "27001"}, 27001, 0},
        {{"-listen", "-port", listen_port.c_str()}, std::atoi(listen_port.c_str()), 1},
        {{"-dedicated", "-port", dedicated_port.c_str()}, std::atoi(dedicated_port.c_str()), 1},
    };
    for (const auto &c : cases) {
        // Starts over for each case, in place of the layer that SetUp or the case before had
        // started.
        StartBelowNetwork(c.switches);
        NET_Init();
        EXPECT_EQ(net_bind_port, c.port);
        EXPECT_EQ(net_default_port, c.port);
        EXPECT_EQ(listening, c.listening);
        EXPECT_EQ(net_drivers[0].initialized, is_dedicated_server ? 0 : 1) << "no loopback on a dedicated server";
        EXPECT_EQ(net_drivers[1].initialized, 1);
    }
}

TEST_F(NetTest, StartUpFailuresStopTheProgram) {
    // A dedicated server has no loopback driver, so losing the datagram driver leaves it without a
    // network. The bare -port fails because StartBelowNetwork puts a case's switches last, so no
    // word follows it.
    const struct {
        std::vector<const char *> switches;
        const char *text;
    } cases[] = {
        {{"-port"}, "NET_Init: you must specify a number after -port"},
        {{"-dedicated", "-noudp"}, "Network not available!"},
        {{"-dedicated", "-nolan"}, "Network not available!"},
        {{"-dedicated", "-noudp4", "-noudp6"}, "Network not available!"},
    };
    for (const auto &c : cases) {
        StartBelowNetwork(c.switches);
        EXPECT_EQ(FATAL_TEXT(NET_Init()), c.text);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

struct CommandCase {
    const char *line;
    int server_active;
    const char *printed;
    int max_players, slot_count;
    const char *queued;  // what the command left in the command buffer
    float deathmatch;
    // GoogleTest calls this to show the case in its messages; without it the parameter would
    // appear as raw bytes.
    friend void PrintTo(const CommandCase &c, std::ostream *out) { *out << c.line; }
};

class NetCommandTest : public NetTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(NetCommandTest, PrintsAndSetsThePlayerCount) {
    const CommandCase &c = GetParam();
    Cvar_RegisterVariable(&deathmatch);
    // 7 is a value that no case expects the command to set, so finding it afterwards shows that
    // deathmatch was left alone.
    Cvar_SetDirectNumber(&deathmatch, 7);
    FakeServer::active = c.server_active;
    TestConsole_Clear();
    Cmd_RunLine(c.line, COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(TestConsole_Text(), c.printed);
    EXPECT_EQ(svs.max_players, c.max_players);
    EXPECT_EQ(svs.slot_count, c.slot_count);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(command_buffer.data),
                          static_cast<size_t>(command_buffer.current_size)),
              c.queued);
    EXPECT_EQ(deathmatch.value, c.deathmatch);
}

// Counts are held between 1 and the slot capacity of 16: 0 becomes 1 and 40 becomes 16. More than
// one player opens all 16 slots, queues "listen 1" and sets deathmatch to 1; a count of one sets
// it to 0. A port outside 1 to 65534 is refused with a message.
INSTANTIATE_TEST_SUITE_P(
    Net, NetCommandTest,
    testing::Values(CommandCase{"maxplayers", 0, "\"maxplayers\" is \"1\"\n", 1, 1, "", 7},
                    CommandCase{"maxplayers 0", 0, "", 1, 1, "", 0}, CommandCase{"maxplayers 1", 0, "", 1, 1, "", 0},
                    CommandCase{"maxplayers 4", 0, "", 4, 16, "listen 1\n", 1},
                    CommandCase{"maxplayers 40", 0, "\"maxplayer\" set to \"16\"\n", 16, 16, "listen 1\n", 1},
                    CommandCase{"maxplayers 4", 1, "maxplayers can not be changed while a server is running.\n", 1,
                                1, "", 7},
                    CommandCase{"port", 0, "\"port\" is \"26000\"\n", 1, 1, "", 7},
                    CommandCase{"port 0", 0, "Bad value, must be between 1 and 65534\n", 1, 1, "", 7},
                    CommandCase{"port 65535", 0, "Bad value, must be between 1 and 65534\n", 1, 1, "", 7},
                    CommandCase{"listen", 0, "\"listen\" is \"0\"\n", 1, 1, "", 7}));

TEST_F(NetTest, ThePortAndListenCommandsChangeTheirState) {
    Cmd_RunLine("port 65534", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(net_bind_port, 65534);
    EXPECT_EQ(net_default_port, 65534);
    EXPECT_EQ(command_buffer.current_size, 0) << "not listening: nothing to reopen";

    Cmd_RunLine("listen 5", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(listening, 1);
    // While the layer listens, a port change queues a close and a reopen. The two commands only
    // wait in the buffer, which this test does not run.
    Cmd_RunLine("port 1", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(net_bind_port, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(command_buffer.data),
                          static_cast<size_t>(command_buffer.current_size)),
              "listen 0\nlisten 1\n");

    SZ_Reset(&command_buffer);
    Cvar_RegisterVariable(&deathmatch);
    // maxplayers refuses to work while a server runs, and SetUp leaves the fake one running.
    FakeServer::active = 0;
    Cmd_RunLine("maxplayers 1", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(command_buffer.data),
                          static_cast<size_t>(command_buffer.current_size)),
              "listen 0\n");
    Cmd_RunLine("listen 0", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(listening, 0);
}

// ---------------------------------------------------------------------------------------------
// Sending to every client and shutting down

TEST_F(NetTest, SendToAllReachesALocalClientAtOnce) {
    auto [client, server] = ConnectLocal();
    ASSERT_TRUE(client && server);
    FakeServer::connections[0] = server;
    ASSERT_EQ(NET_SendToAll(Message("everyone"), 5.0), 0);
    EXPECT_EQ(NET_GetMessage(client), 1);
    EXPECT_EQ(Received(), "everyone");
    EXPECT_EQ(NET_SendToAll(Message("nobody"), 5.0), 0) << "slots without a connection are done";
}

TEST_F(NetTest, SendToAllGivesUpOnARemoteClientAfterTheBlockTime) {
    net_current_driver = 1;  // a handle of the datagram driver, whose peer never acknowledges
    bsocket *remote = NET_AllocBSocket();
    ASSERT_NE(remote, nullptr);
    FakeServer::connections[0] = remote;
    time_ticks_test_hook = nullptr;  // the wait runs on the real clock
    // The result counts the clients that were not served: 1 here, 0 where the send got through.
    EXPECT_EQ(NET_SendToAll(Message("anyone there"), 0.05), 1);
}

TEST_F(NetTest, ShutdownClosesEveryActiveHandle) {
    auto [client, server] = ConnectLocal();
    ASSERT_TRUE(client && server);
    // A handle with no connection behind it still counts as active, so the shutdown has to close
    // it too.
    bsocket *spare = NET_AllocBSocket();
    ASSERT_NE(spare, nullptr);
    NET_Shutdown();
    EXPECT_EQ(client->disconnected, 1);
    EXPECT_EQ(server->disconnected, 1);
    EXPECT_EQ(spare->disconnected, 1);
    EXPECT_EQ(loop_client, nullptr);
    EXPECT_EQ(loop_server, nullptr);
    EXPECT_EQ(net_drivers[0].initialized, 0);
    // The shutdown has already given this handle back, so freeing it once more must stop the
    // program.
    EXPECT_EQ(FATAL_TEXT(NET_FreeBSocket(spare)), "NET_FreeBSocket: not active");
}
