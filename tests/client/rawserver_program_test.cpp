// Tests of the client as a program facing a raw server: messages no true server sends
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/server/protocol.h"
#include "tests/net/engine_programs.h"
#include "tests/net/udp_peer.h"
#include "tests/support/support.h"

namespace {

constexpr uint32_t kReliableLast = 0x00010000u | 0x00080000u;

// The server's sign-on stages end at 4: a later one is a bad server message that ends the
// connection, where the client used to take it and wait in it without sending a move.
TEST(RawServerProgram, ASignOnStagePastTheLastEndsTheConnection) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "the client opens a window: run under xvfb-run";
    for (const int stage : {5, 200}) {
        SCOPED_TRACE(stage);
        UdpPeer server({"accept", "raw:" + Hex(Datagram(kReliableLast, 0, {char(svc_signonnum), char(stage)})),
                        "sleep:1"});
        ASSERT_NE(server.port, 0);
        const int port = FreeUdpPort();
        GameCopy game("steps.cfg", Frames(30, {"quit"}));
        const ProcessResult client =
            RunProcess(Engine(game, port,
                              {"-window", "-width", "320", "-height", "240", "-nosound", "+connect",
                               "127.0.0.1:" + std::to_string(server.port), "+exec", "steps.cfg"}),
                       kWindowedClient, 60);
        server.Finish(nullptr, 10);
        EXPECT_EQ(client.status, 0) << client.err;
        const std::string log = game.Log(port);
        EXPECT_NE(log.find("CL_ParseServerMessage: Bad server message"), std::string::npos) << log;
    }
}

}  // namespace
