// Tests of a dedicated server as a program facing a raw client: what a client's own numbers and bad
// messages do to the server's replies and log
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "tests/net/engine_programs.h"
#include "tests/net/udp_peer.h"
#include "tests/support/support.h"

namespace {

constexpr uint32_t kUnreliable = 0x00100000u;

std::string FloatBytes(float value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    return {bytes, 4};
}

// A move of the extended protocol: the time, three 16-bit angles, three moves, buttons, impulse.
std::string Move(float sent_time) {
    return "\x03" + FloatBytes(sent_time) + std::string(6 + 6 + 2, '\0');
}

// Each client connects, sends one move whose time is its own number, asks for the server's status
// and then sends a message code that does not exist, which drops it. The status counts its ping
// from that time: the reply shows a number in range, never the conversion's -2147483648, and the
// drop leaves its line in the log.
TEST(RawClientProgram, AMoveTimeOfAnyValueGivesAPingInRangeAndABadMessageIsLogged) {
    const struct {
        float sent_time;
        const char *ping;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), "0"},
        {std::numeric_limits<float>::infinity(), "0"},
        {-3e38f, "999999"},
    };
    const int port = FreeUdpPort();
    // The server runs for some 12 seconds at 10 frames a second: the clients are done well before.
    GameCopy game("serve.cfg", Frames(120, {"status", "quit"}));
    auto server = std::async(std::launch::async, [&] {
        return RunProcess(Engine(game, port, {"-dedicated", "+sv_public", "1", "+map", "start", "+exec", "serve.cfg"}),
                          kHeadless, 100);
    });
    const std::string connect = Control(0x01, std::string("BRINT\0\x03", 7));
    const std::string status_query = "\xff\xff\xff\xffgetstatus";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ping);
        UdpPeer client({"to:" + std::to_string(port), "connect:" + Hex(connect),
                        "raw:" + Hex(Datagram(kUnreliable, 0, Move(c.sent_time))), "sleep:0.3",
                        "raw:" + Hex(status_query), "await:" + Hex("\xff\xff\xff\xff"),
                        "raw:" + Hex(Datagram(kUnreliable, 1, "\x09")), "sleep:0.3"});
        const std::vector<std::string> lines = client.Finish(nullptr, 60);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "accepted");
        const std::string player = Hex(std::string("\n0 ") + c.ping + " 0_0 \"unconnected\"");
        ASSERT_GE(lines[1].size(), player.size()) << lines[1];
        EXPECT_EQ(lines[1].substr(lines[1].size() - player.size()), player) << lines[1];
    }
    const ProcessResult served = server.get();
    EXPECT_EQ(served.status, 0) << served.err;
    const std::string log = game.Log(port);
    size_t at = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        const size_t found = log.find("Client unconnected dropped for a bad message: unknown command char 9\n", at);
        ASSERT_NE(found, std::string::npos) << "drop " << i + 1 << " in:\n" << log;
        at = found + 1;
    }
    EXPECT_NE(log.find("players: 0 active", at), std::string::npos) << log;
}

}  // namespace
