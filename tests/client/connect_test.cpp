// Tests of the client frame over a loopback connection: what it sends and what it reads each frame
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/connect.h"
#include "client/demo.h"
#include "core/strings.h"
#include "engine/filesystem.h"
#include "client_fixture.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "net/net.h"
#include "tests/net/net_fixture.h"
#include "tests/support/support.h"

namespace {

// A connected local client; the test plays the server at the other end of the loopback.
class ConnectTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        svs.slot_capacity = 16;
        svs.max_players = svs.slot_count = 1;
        FakeServer::Install();
        FakeServer::active = 1;
        host_initialized = 0;  // registration belongs to start-up
        NET_Init();
        host_initialized = 1;
        // Emptied just before connecting, so what the connect queues is all that cls.message
        // holds; the first test compares it byte for byte.
        SZ_Reset(&cls.message);
        const std::string error = HostErrorOf([] { CL_EstablishConnection("local"); });
        ASSERT_EQ(error, "") << TestConsole_Text();
        // The accept follows the connect, because the loopback has a connection to hand over only
        // once the client has asked for one.
        server_end = NET_AcceptConnection();
        ASSERT_NE(server_end, nullptr);
        sv.active = 0;  // the client interpolates as against a remote server
    }
    void TearDown() override {
        cls.connection = nullptr;
        cls.client_state = CLIENT_DISCONNECTED;
        FakeServer::active = 0;
        net_hooks = {};
        ClientTest::TearDown();
    }
    // Every message waiting at the server end, as {kind, bytes}.
    std::vector<std::pair<int, std::string>> ServerReceives() {
        std::vector<std::pair<int, std::string>> got;
        // This drains the queue until NET_GetMessage returns 0 or less. A positive result is the
        // message's kind, and the bytes are copied out at once because the next receive reuses
        // received_message.
        for (int kind; (kind = NET_GetMessage(server_end)) > 0;)
            got.emplace_back(kind, std::string(reinterpret_cast<const char *>(received_message.data),
                                               static_cast<size_t>(received_message.current_size)));
        return got;
    }
    void ServerSends(const ServerBlock &block) {
        sizebuf copy = block.buffer;
        ASSERT_EQ(NET_SendMessage(server_end, &copy), 1);
    }
    bsocket *server_end = nullptr;
};

TEST_F(ConnectTest, ConnectingQueuesANopAndTheFrameSendsIt) {
    EXPECT_EQ(cls.client_state, CLIENT_CONNECTED);
    EXPECT_EQ(cls.signon, 0);
    CL_SendCmd();
    // Before sign-on is complete the frame sends just what was queued: one message of kind 1
    // holding the byte 1, and no move. The queue is empty afterwards, so the nop is not repeated.
    const auto got = ServerReceives();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(1, std::string("\x01", 1)));
    EXPECT_EQ(cls.message.current_size, 0);
}

TEST_F(ConnectTest, SignedOnFramesSendEmptyMovesFromTheThird) {
    // Drops the nop that connecting queued; it would go out in the first frame and spoil the count
    // of 0. Draining the server end inside the loop keeps each count to its own frame.
    SZ_Reset(&cls.message);
    cls.signon = CLIENT_SIGNON_DONE;
    std::vector<size_t> per_frame;
    for (int frame = 0; frame < 4; frame++) {
        CL_SendCmd();
        per_frame.push_back(ServerReceives().size());
    }
    EXPECT_EQ(per_frame, (std::vector<size_t>{0, 0, 1, 1}));
}

TEST_F(ConnectTest, EachFrameReadsTheServersBlocksIntoEntitiesAndStats) {
    // Sign-on starts at 3, and reading the one block below must also bring it to
    // CLIENT_SIGNON_DONE.
    cls.signon = 3;
    ServerBlock block;
    MSG_PutByte(&block.buffer, svc_time);
    MSG_PutFloat(&block.buffer, 2.0f);
    MSG_PutByte(&block.buffer, svc_updatestat);
    MSG_PutByte(&block.buffer, STAT_SHELLS);
    MSG_PutLong(&block.buffer, 25);
    entity_update_values v = {};
    v.bits = UPDATE_ORIGIN1;
    v.entity_number = 2;
    v.origin[0] = 64;
    SV_WriteEntityUpdateMessage(&block.buffer, PROTOCOL_EXTENDED, v);
    ServerSends(block);
    CL_ReadFromServer(0, 0.01);
    EXPECT_EQ(cls.signon, CLIENT_SIGNON_DONE);
    EXPECT_EQ(cl.stats[STAT_SHELLS], 25);
    EXPECT_DOUBLE_EQ(cl.server_times[0], 2.0);
    EXPECT_FLOAT_EQ(cl_entities[2].msg_origins[0][0], 64);
    EXPECT_NEAR(cl.time, 1.9, 1e-9);  // far behind the latest time: pulled to 0.1 s before it
}

TEST_F(ConnectTest, DisconnectSaysGoodbyeAndCloses) {
    Cmd_RunLine("disconnect", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(cls.client_state, CLIENT_DISCONNECTED);
    EXPECT_EQ(cls.connection, nullptr);
    const auto got = ServerReceives();
    ASSERT_FALSE(got.empty());
    // Only the last message is compared, so anything sent ahead of the goodbye does not matter. It
    // is still readable after the client has closed its end.
    EXPECT_EQ(got.back(), std::make_pair(2, std::string("\x02", 1)));
}

// A recording started in the middle of a game begins with the sign-on copies and a block that
// restores what the sign-on set since; a keep-alive is neither parsed nor recorded.
TEST_F(ConnectTest, RecordingInTheMiddleOfAGameCatchesUpItsSignOn) {
    TempDir game;
    // The record command writes its file under this folder. The global is emptied again at the
    // end, since the temporary folder goes away with the test.
    String_Copy(fs_game_folder, game.path().c_str(), sizeof(fs_game_folder));
    const char *const stages[] = {"zero\n", "one\n"};
    for (int stage = 0; stage < 2; stage++) {
        cls.signon = stage;
        ServerBlock block;
        MSG_PutByte(&block.buffer, svc_print);
        MSG_PutString(&block.buffer, stages[stage]);
        ServerSends(block);
        // The message is fetched but not parsed, so "zero" and "one" are not printed here. They
        // are kept by sign-on stage and first show up when the demo is played.
        ASSERT_EQ(CL_GetMessage(), 1);
    }
    ServerBlock nop;
    MSG_PutByte(&nop.buffer, svc_nop);
    ServerSends(nop);
    TestConsole_Clear();
    EXPECT_EQ(CL_GetMessage(), 0);
    EXPECT_EQ(TestConsole_Text(), "<-- server to client keepalive\n");

    cls.signon = 2;
    // These values are written straight into the client state and arrive in no message, so the
    // demo can hold them only if the record command writes them itself. The negative frags also
    // show that the sign survives.
    String_Copy(cl.scores[1].name, "someone", sizeof(cl.scores[1].name));
    cl.scores[1].frags = -7;
    cl.scores[1].colors = 0x23;
    String_Copy(cl.lightstyles[5].map, "az", sizeof(cl.lightstyles[5].map));
    for (int i = 11; i <= 14; i++)
        cl.stats[i] = 100 + i;
    cl.view_entity_number = 1;
    Cmd_RunLine("record middle", COMMAND_SOURCE_LOCAL);
    ASSERT_EQ(cls.demo_recording, 1);
    ServerBlock later;
    MSG_PutByte(&later.buffer, svc_time);
    MSG_PutFloat(&later.buffer, 5.0f);
    ServerSends(later);
    // Set before the message is fetched, because the recording stores the view angles together
    // with each message as it arrives.
    cl.viewangles[1] = 90;
    ASSERT_EQ(CL_GetMessage(), 1);
    Cmd_RunLine("stop", COMMAND_SOURCE_LOCAL);

    // Played back into a fresh level state, the demo restores all of it.
    CL_ClearState(PROTOCOL_EXTENDED);
    // The sign-on blocks here hold nothing but prints, so no message sets up the score table. It
    // is made by hand, with room for slot 1, which the demo fills in.
    cl.maxclients = 4;
    cl.scores = static_cast<score_slot *>(Hunk_Alloc(4 * sizeof(score_slot), "scores"));
    cls.signon = 0;
    TestConsole_Clear();
    cls.demofile = std::fopen(game.file("middle.dem").c_str(), "rb");
    ASSERT_NE(cls.demofile, nullptr);
    CL_BeginPlayback("middle.dem", static_cast<int>(std::filesystem::file_size(game.file("middle.dem"))));
    std::string log;
    try {
        // The loop is expected to end by the exception that the demo's closing disconnect raises.
        // The log is taken only in the handler, so a playback that just runs out leaves it empty
        // and fails the checks below.
        while (CL_GetMessage() == 1)
            CL_ParseServerMessage(&server_text);
    } catch (const Host_AbortFrame &) {
        log = TestConsole_Text();
    }
    EXPECT_EQ(log.find("zero\none\n"), 0u) << log;
    EXPECT_NE(log.find("CL_SignonReply: 3"), std::string::npos) << log;
    EXPECT_NE(log.find("Host_EndGame: Server disconnected"), std::string::npos) << "the trailer: " << log;
    EXPECT_STREQ(cl.scores[1].name, "someone");
    EXPECT_EQ(cl.scores[1].frags, -7);
    EXPECT_EQ(cl.scores[1].colors, 0x23);
    EXPECT_STREQ(cl.lightstyles[5].map, "az");
    EXPECT_EQ(cl.stats[14], 114);
    EXPECT_EQ(cl.stats[11], 111);
    EXPECT_EQ(cl.view_entity_number, 1);
    EXPECT_DOUBLE_EQ(cl.server_times[0], 5.0);
    EXPECT_FLOAT_EQ(cl.msg_view_angles[1][1], 90) << "the angles of the message's arrival";
    fs_game_folder[0] = 0;
}

}  // namespace
