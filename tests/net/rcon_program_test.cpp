// Tests of the remote console as programs: an operator's engine runs a dedicated server on 127.0.0.1 by rcon
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "tests/net/engine_programs.h"
#include "tests/net/plain_socket.h"
#include "tests/net/udp_peer.h"
#include "tests/support/support.h"

namespace {

// The lines, each after that many frames at 10 frames a second.
std::vector<std::string> Script(const std::vector<std::pair<int, std::string>> &steps) {
    std::vector<std::string> lines;
    for (const auto &[frames, line] : steps) {
        const std::vector<std::string> step = Frames(frames, {line});
        lines.insert(lines.end(), step.begin(), step.end());
    }
    return lines;
}

TEST(RconPrograms, AnOperatorChangesTheMapOfADedicatedServerAndEndsIt) {
    const int server_port = FreeUdpPort();
    const std::string server_address = "127.0.0.1:" + std::to_string(server_port);
    // The server would stop by itself after a minute; the operator ends it before.
    GameCopy server_game("serve.cfg", Script({{600, "quit"}}));
    GameCopy operator_game("admin.cfg", Script({
                                            {5, "rcon_password wrong-one"},
                                            {0, "connect " + server_address},
                                            {20, "rcon status"},  // to the server it is connected to
                                            {20, "rcon_password adminpw"},
                                            {0, "rcon status"},
                                            {20, "disconnect"},
                                            {0, "rcon_server " + server_address},
                                            {0, "rcon map hall"},
                                            {40, "rcon status"},
                                            {20, "rcon timelimit 5"},
                                            {20, "rcon set hn_password joinsecret"},
                                            {20, "rcon quit"},
                                            {20, "quit"},
                                        }));

    auto server = std::async(std::launch::async, [&] {
        return RunProcess(Engine(server_game, server_port,
                                 {"-dedicated", "+rcon_password", "adminpw", "+map", "start", "+exec", "serve.cfg"}),
                          kHeadless, 100);
    });
    const int operator_port = FreeUdpPort();
    const ProcessResult admin = RunProcess(
        // A small window: under the sanitizers on a loaded machine every drawn frame counts.
        Engine(operator_game, operator_port, {"-window", "-width", "320", "-height", "240", "-nosound", "+exec", "admin.cfg"}),
        kWindowedClient, 100);
    const ProcessResult served = server.get();
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_EQ(admin.status, 0) << admin.err;

    const std::string said = operator_game.Log(operator_port);
    const size_t refused = said.find("rcon incorrect password (attempt logged with ip)");
    ASSERT_NE(refused, std::string::npos) << said;
    // A dedicated server's reply holds its own log line first, then what the command printed.
    const size_t first_status = said.find("Rcon command: \"status\"", refused);
    ASSERT_NE(first_status, std::string::npos) << said;
    EXPECT_NE(said.find("map:     start\n", first_status), std::string::npos) << said;
    EXPECT_NE(said.find("players: 1 active", first_status), std::string::npos) << "the operator itself: " << said;
    const size_t changed = said.find("Rcon command: \"map hall\"", first_status);
    ASSERT_NE(changed, std::string::npos) << said;
    const size_t second_status = said.find("Rcon command: \"status\"", changed);
    ASSERT_NE(second_status, std::string::npos) << said;
    EXPECT_NE(said.find("map:     hall\n", second_status), std::string::npos) << said;
    EXPECT_NE(said.find("\"timelimit\" set to \"5\"", second_status), std::string::npos) << said;

    const std::string log = server_game.Log(server_port);
    EXPECT_NE(log.find("rcon invalid password on \"status\""), std::string::npos) << log;
    EXPECT_NE(log.find("Rcon command: \"quit\""), std::string::npos) << log;
    for (const std::string &text : {said, log})
        EXPECT_EQ(text.find("adminpw"), std::string::npos) << "the password is never logged: " << text;
    EXPECT_EQ(log.find("wrong-one"), std::string::npos) << log;
    EXPECT_NE(log.find("Rcon command: \"set hn_password ********\""), std::string::npos) << log;
    for (const std::string &text : {said, log})
        EXPECT_EQ(text.find("joinsecret"), std::string::npos) << text;
}

// A request with a wrong password whose command text carries line feeds, a carriage return and a
// terminal escape: the server's log gets one line, the bytes shown escaped, nothing that looks
// like a line of its own.
TEST(RconPrograms, AHostileRequestWithAWrongPasswordIsLoggedAsOneEscapedLine) {
    const int port = FreeUdpPort();
    GameCopy game("serve.cfg", Script({{300, "quit"}}));
    auto server = std::async(std::launch::async, [&] {
        return RunProcess(Engine(game, port, {"-dedicated", "+rcon_password", "adminpw", "+map", "start", "+exec",
                                              "serve.cfg"}),
                          kHeadless, 60);
    });
    const std::string forged = "status\n(127.0.0.1:9) Rcon command: \"quit\" Mon Jan  1 00:00:00 2026\r\x1b[2Jdone";
    PlainSocket hostile;
    std::string reply;
    for (int i = 0; i < 200 && reply.empty(); i++) {  // until the server is up
        hostile.SendTo(port, Control(0x05, std::string("guess\0", 6) + forged + std::string(1, '\0')));
        reply = hostile.Receive();
    }
    ASSERT_NE(reply.find("rcon incorrect password (attempt logged with ip)"), std::string::npos) << Hex(reply);
    // The operator, with the password, ends the server.
    PlainSocket admin;
    admin.SendTo(port, Control(0x05, std::string("adminpw\0quit\0", 13)));
    const ProcessResult served = server.get();
    EXPECT_EQ(served.status, 0) << served.err;

    const std::string log = game.Log(port);
    const std::string line = "rcon invalid password on \"status\\n(127.0.0.1:9) Rcon command: \"quit\" Mon Jan  1 "
                             "00:00:00 2026\\r\\x1b[2Jdone\" ";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.rfind('\n', at), log.rfind("\n(127.0.0.1:", at)) << "the line starts with the sender: " << log;
    EXPECT_EQ(log.find("\n(127.0.0.1:9)"), std::string::npos) << "no forged line: " << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
}

}  // namespace
