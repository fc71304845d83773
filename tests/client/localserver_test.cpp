// Tests of the host's server-control and demo-loop commands on a client without a local server
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/localserver.h"
#include "tests/engine/cmd_fixture.h"
#include "engine/cmdline.h"
#include "engine/host.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "net/net.h"
#include "sound/audio.h"
#include "sound/sound.h"

namespace {

// Calls host command handlers directly on tokenized lines and compares the console text they leave
// with exact expected strings. SetUp gives each test an empty server state and a disconnected
// client. A test then sets by hand the globals that its case depends on and passes a line to
// RunHandler, which tokenizes it, runs the handler and returns what was printed. The last test
// reads the command buffer instead, because its handler queues a command rather than printing.
// Globals that SetUp does not reset, such as shm or command_from_server, have to be put back by
// the test that changed them.
class HostCommandTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        host_initialized = 1;
        is_dedicated_server = 0;
        sv = server_state{};
        cls = client_persist{};
        cls.client_state = CLIENT_DISCONNECTED;
        command_source = COMMAND_SOURCE_LOCAL;
    }
    // The demo-loop table ends with host_startdemos at 0, so the setting goes back to 1 here for
    // whatever runs next.
    void TearDown() override {
        is_dedicated_server = 0;
        host_startdemos.value = 1;
        CommandTest::TearDown();
    }
    // What the handler printed for the line; a recoverable error's text when it raised one.
    static std::string RunHandler(command_handler handler, const char *line) {
        // Clearing first means the returned text belongs to this one call, even inside a table
        // loop.
        TestConsole_Clear();
        Core_LineTokens *args = Core_TokenizeLine(line, 0);
        // A recoverable error leaves the handler by throwing Host_AbortFrame. Catching it here
        // lets both outcomes reach the freeing of the tokens and return the text printed up to
        // that point.
        try {
            handler(args);
        } catch (const Host_AbortFrame &) {
        }
        Core_FreeLineTokens(args);
        return TestConsole_Text();
    }
};

// An empty expected text means that the command must return silently. The same bare "map" line
// gives its usage text on a client but "Server not active" on a dedicated server.
TEST_F(HostCommandTest, CommandsWithoutAServerSayWhy) {
    const struct {
        command_handler handler;
        const char *line;
        int dedicated;
        const char *printed;
    } cases[] = {
        {Host_Map_f, "map", 0, "map <levelname>: start a new server\n"},
        {Host_Map_f, "map", 1, "Server not active\n"},
        {Host_Kick_f, "kick somebody", 0, "Can't \"kick\", not connected\n"},
        {Host_Pause_f, "pause", 0, "Can't \"pause\", not connected\n"},
        {Host_Ping_f, "ping", 0, "Can't \"ping\", not connected\n"},
        {Host_Status_f, "status", 0, "Can't \"status\", not connected\n"},
        {Host_Kill_f, "kill", 0, "Can't \"kill\", not connected\n"},
        {Host_Changelevel_f, "changelevel start", 0, "Only the server may changelevel\n"},
        {Host_Changelevel_f, "changelevel", 0, "changelevel <levelname> : continue game on a new level\n"},
        {Host_Restart_f, "restart", 0, ""},
        {Host_StopDemo_f, "stopdemo", 0, ""},
        {Host_FreezeNonClients_f, "sv_freezenonclients", 0,
         "Use 'freezeall' instead of sv_freezenonclients.  It is shorter.\n"},
    };
    for (const auto &c : cases) {
        // Set from every row, so the dedicated flag of the second row does not carry over into the
        // third.
        is_dedicated_server = c.dedicated;
        EXPECT_EQ(RunHandler(c.handler, c.line), c.printed) << c.line;
    }
}

TEST_F(HostCommandTest, ConnectingGoesOnlyToTheLocalServerForNow) {
    // SetUp emptied cls, so no last server is known yet and reconnect has nothing to try.
    EXPECT_EQ(RunHandler(Host_Reconnect_f, "reconnect"), "No server to reconnect!\n");
    EXPECT_EQ(cls.client_state, CLIENT_DISCONNECTED);

    const struct {
        const char *line;
        int port;
        const char *error;
    } cases[] = {
        {"connect 127.0.0.1", 26000, "Host_Error: connect failed\n"},
        {"connect local", 26000, "Host_Error: connect failed\n"},  // no local server runs
        {"connect [::1]:26001", 26001, "Host_Error: connect failed\n\nTry using port 26000\n"},
    };
    for (const auto &c : cases) {
        net_bind_port = c.port;
        const std::string printed = RunHandler(Host_Connect_f, c.line);
        // Compares just the start of the output, as long as the expected error, so text printed
        // after it does not matter. The port hint is therefore checked in the third row alone.
        EXPECT_EQ(printed.substr(0, std::string(c.error).size()), c.error) << c.line;
        EXPECT_EQ(cls.client_state, CLIENT_DISCONNECTED);
    }
    net_bind_port = 26000;
    // The address is remembered although the connection failed, with its brackets and port as
    // typed.
    EXPECT_STREQ(cls.last_server, "[::1]:26001");
    EXPECT_NE(RunHandler(Host_Reconnect_f, "reconnect").find("connect failed"), std::string::npos)
        << "reconnect tries the last server";
}

// Bit n gives slot n + 2: 4 is bit 2 and gives 4, and 1 << 23 gives 25. Bit 24 and above give 0,
// as do values with several bits set, such as 3 or -1.
TEST(ActiveWeaponSlot, NoneIsOneAndASingleBitCountsFromTwo) {
    const struct {
        int stat, slot;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {4, 4}, {1 << 23, 25}, {1 << 24, 0}, {3, 0}, {-1, 0}, {1 << 31, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(Host_ActiveWeaponSlot(c.stat), c.slot) << c.stat;
}

// A failed change of level leaves the game logic free to ask for another one.
TEST_F(HostCommandTest, AMissingLevelClearsTheLevelChangeRequest) {
    // Set by hand with no level loaded, to get past the "Only the server may changelevel" refusal
    // and reach the search for the map file.
    sv.active = 1;
    svs.level_change_issued = 1;
    EXPECT_EQ(RunHandler(Host_Changelevel_f, "changelevel nosuch"), "cannot find map maps/nosuch.bsp\n");
    EXPECT_EQ(svs.level_change_issued, 0);
    EXPECT_TRUE(sv.active) << "the level that runs stays";
    sv.active = 0;
}

// What was mixed ahead for the old level must not play over the sign-on of the next.
TEST_F(HostCommandTest, AReconnectSilencesWhatWasMixedAhead) {
    uint8_t mixed[64];
    // Filled with a nonzero byte, so that any byte the silencing misses fails the comparison with
    // 0 at the end.
    std::memset(mixed, 0x55, sizeof(mixed));
    audio_shm output{2, 32, 1, 0, 16, 11025, mixed};
    audio_shm *const saved_output = shm;
    const int saved_started = sound_started;
    shm = &output;
    sound_started = 1;
    cls.client_state = CLIENT_CONNECTED;
    cls.demo_playback = 1;  // the step ends early, after the silence
    RunHandler(Host_Reconnect_f, "reconnect");
    // Put back before the assertions: a failing ASSERT_EQ returns from the test at once, and shm
    // would then keep pointing at a local variable that is gone.
    shm = saved_output;
    sound_started = saved_started;
    cls.demo_playback = 0;
    cls.client_state = CLIENT_DISCONNECTED;
    for (const uint8_t byte : mixed)
        ASSERT_EQ(byte, 0);
}

TEST_F(HostCommandTest, AQuitThatAServerSentOnlyWarns) {
    command_from_server = 1;
    // The text starts with the byte 2. The hex escape stops there because W is not a hexadecimal
    // digit.
    EXPECT_EQ(RunHandler(Host_Quit_f, "quit"), "\x02Warning: Server send us a \"quit\" command.  Ignoring ...\n");
    command_from_server = 0;
}

TEST_F(HostCommandTest, PauseDuringADemoTogglesOnlyTheDemoOutsideTheLoop) {
    cls.demo_playback = 1;
    // The rows run in order on the same cl.paused: outside the loop it goes from 0 to 2 and back
    // to 0, then inside the loop it stays 0.
    const struct {
        int demo_index, paused_after;
    } cases[] = {{-1, 2}, {-1, 0}, {0, 0}};
    for (const auto &c : cases) {
        cls.demo_index = c.demo_index;
        EXPECT_EQ(RunHandler(Host_Pause_f, "pause"), "");
        EXPECT_EQ(cl.paused, c.paused_after);
    }
    cls.demo_playback = 0;
}

TEST_F(HostCommandTest, StartDemosKeepsAtMost32Names) {
    // Builds 40 names, d0 to d39. The first 32 are kept, so the last place, index 31, holds d31.
    std::string line = "startdemos";
    for (int i = 0; i < 40; i++)
        line += " d" + std::to_string(i);
    const struct {
        std::string line;
        int demo_index;
        float startdemos;
        const char *printed;
        const char *last_kept;
    } cases[] = {
        {line, 0, 1, "Max 32 demos in demoloop\n32 demo(s) in loop\n", "d31"},
        {"startdemos one two", 0, 1, "2 demo(s) in loop\n", ""},
        {"startdemos one two", -1, 1, "", ""},
        {"startdemos one two", 0, 0, "", ""},
    };
    for (const auto &c : cases) {
        // Emptied for each row, otherwise d31 from the first row would still be in the last place
        // when the two-name rows look there.
        cls = client_persist{};
        cls.client_state = CLIENT_DISCONNECTED;
        cls.demo_index = c.demo_index;
        host_startdemos.value = c.startdemos;
        EXPECT_EQ(RunHandler(Host_StartDemos_f, c.line.c_str()), c.printed) << c.line.substr(0, 30);
        EXPECT_STREQ(cls.demos[31], c.last_kept);
    }
}

TEST_F(HostCommandTest, StartDemosOnADedicatedServerQueuesTheStartMap) {
    is_dedicated_server = 1;
    EXPECT_EQ(RunHandler(Host_StartDemos_f, "startdemos demo1 demo2"), "");
    EXPECT_EQ(Pending(), "map start\n");
    // Drops the queued "map start", so the next check sees just what the second call adds.
    SZ_Reset(&command_buffer);
    sv.active = 1;
    RunHandler(Host_StartDemos_f, "startdemos demo1");
    EXPECT_EQ(Pending(), "") << "a running server keeps its map";
    sv.active = 0;
}

}  // namespace
