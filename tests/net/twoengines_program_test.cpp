// Tests of two engines as programs: a dedicated server on 127.0.0.1 and a second engine that joins it
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "tests/net/engine_programs.h"
#include "tests/support/support.h"

namespace {

TEST(TwoEngines, ASecondEngineJoinsOverUdpAndItsSlotIsFreedWhenItLeaves) {
    const int server_port = FreeUdpPort();
    // The server asks for its status twice, once while the client should be in the game and once
    // after it should have left, and then quits by itself.
    std::vector<std::string> server_lines = Frames(40, {"status"});
    const std::vector<std::string> later = Frames(50, {"status", "quit"});
    server_lines.insert(server_lines.end(), later.begin(), later.end());
    GameCopy server_game("serve.cfg", server_lines);
    // The client leaves after a while: its quit ends the connection.
    std::vector<std::string> join = Frames(10, {"connect 127.0.0.1:" + std::to_string(server_port)});
    const std::vector<std::string> leave = Frames(40, {"quit"});
    join.insert(join.end(), leave.begin(), leave.end());
    GameCopy client("join.cfg", join);

    // RunProcess returns only when its program has ended, so the server runs on a thread of its
    // own while this one runs the client.
    auto server = std::async(std::launch::async, [&] {
        return RunProcess(Engine(server_game, server_port, {"-dedicated", "+map", "start", "+exec", "serve.cfg"}),
                          kHeadless, 60);
    });
    const int client_port = FreeUdpPort();
    const ProcessResult joined =
        RunProcess(Engine(client, client_port,
                          {"-window", "-width", "640", "-height", "480", "-nosound", "+exec", "join.cfg"}),
                   kWindowedClient, 60);
    // Waits for the server to reach its own quit, so its log is complete before it is read.
    const ProcessResult served = server.get();
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_EQ(joined.status, 0) << joined.err;

    const std::string client_log = client.Log(client_port);
    EXPECT_NE(client_log.find("Connection accepted"), std::string::npos) << client_log;
    const std::string log = server_game.Log(server_port);
    // The later searches start from this point, so an empty server reported before the client
    // joined cannot pass for the freed slot.
    const size_t first = log.find("players: 1 active");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("   127.0.0.1:", first), std::string::npos) << "the client's address is listed: " << log;
    EXPECT_NE(log.find("players: 0 active", first), std::string::npos) << "the slot is free again: " << log;
}

TEST(TwoEngines, ASecondServerOnATakenPortStopsWithTheBindFailure) {
    const int port = FreeUdpPort();
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The holder binds the same loopback address that the server will ask for, so the two are sure
    // to collide.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    GameCopy game("none.cfg", {});
    const ProcessResult result = RunProcess(Engine(game, port, {"-dedicated", "+quit"}), kHeadless, 60);
    // The socket stays open until the server has ended, since closing it sooner would free the
    // port and let the bind succeed.
    close(holder);
    // Status 1 shows that the failure ended the program, and not the quit on its command line,
    // which would give 0.
    EXPECT_EQ(result.status, 1);
    const std::string expected = "Unable to bind to 127.0.0.1:" + std::to_string(port) + " (Address already in use)";
    EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
}

}  // namespace
