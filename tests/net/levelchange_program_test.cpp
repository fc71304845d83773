// Tests of level changes as programs: a dedicated server on 127.0.0.1 with a crowd of live clients
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/engine_programs.h"
#include "tests/support/support.h"

namespace {

// A send to every client used to wait a second per client for acknowledgements that another
// client's read had thrown away (up to its 5 s limit, 8 s with the flush of `map`), and a query
// sent meanwhile went unanswered. Now the change takes a few frames; the bound leaves room for a
// loaded machine and stays below the one-second resend after which the old way got anywhere.
constexpr double kPromptly = 0.9;

TEST(LevelChangePrograms, ChangelevelAndMapWithSixteenLiveClientsAnswerPromptlyAndQueriesMeanwhile) {
    const int port = FreeUdpPort();
    GameCopy game("serve.cfg", Frames(900, {"quit"}));  // the crowd ends it long before
    auto server = std::async(std::launch::async, [&] {
        return RunProcess(Engine(game, port,
                                 {"-dedicated", "+maxplayers", "16", "+rcon_password", "crowdpw", "+map", "start",
                                  "+exec", "serve.cfg"}),
                          kHeadless, 120);
    });
    const ProcessResult crowd = RunProcess({"/usr/bin/python3", PELL_SOURCE_DIR "/tests/net/udp_crowd.py",
                                            std::to_string(port), "16", "crowdpw", "changelevel hall", "map start"},
                                           {}, 110);
    const ProcessResult served = server.get();
    EXPECT_EQ(served.status, 0) << served.err;
    ASSERT_EQ(crowd.status, 0) << crowd.err;

    std::map<std::string, std::string> said;  // "settled map" -> "0.123"
    std::istringstream lines(crowd.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, name, value;
        words >> kind >> name >> value;
        said[kind + " " + name] = value;
    }
    ASSERT_NE(said.count("joined 16"), 0u) << crowd.out;
    for (const char *command : {"changelevel", "map"}) {
        for (const char *what : {"command", "query", "settled"}) {
            const std::string key = std::string(what) + " " + command;
            ASSERT_NE(said.count(key), 0u) << crowd.out;
            ASSERT_NE(said[key], "none") << key << " never came:\n" << crowd.out;
            EXPECT_LT(std::atof(said[key].c_str()), kPromptly) << key << ":\n" << crowd.out;
        }
    }
    const std::string log = game.Log(port);
    EXPECT_EQ(log.find("NET_SendToAll failed"), std::string::npos) << log;
}

}  // namespace
