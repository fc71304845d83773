// Network tests: the datagram transport and connection control against a raw UDP peer on 127.0.0.1
#include <string>
#include <vector>

#include "net/datagram.h"
#include "net/udp.h"
#include "tests/net/net_fixture.h"
#include "tests/net/plain_socket.h"
#include "tests/net/udp_peer.h"

namespace {

// Flag bits of a datagram's header, combined with OR. The final chunk of a reliable message
// carries RELIABLE | LAST, which the peer prints as 0x90000; an earlier chunk shows as plain
// 0x10000.
constexpr uint32_t RELIABLE = 0x10000, ACK = 0x20000, LAST = 0x80000, UNRELIABLE = 0x100000;

// The layer over UDP on the loopback addresses, with the real clock: resends wait real seconds.
class DatagramTest : public NetTest {
protected:
    // Brings the fixture's network up, shuts it down and starts it again with the caller's
    // switches plus a free port. The null clock hook selects the real clock, and the console is
    // cleared last so that a test finds only text printed after the start.
    void StartUdp(std::vector<const char *> switches) {
        port_text_ = std::to_string(FreeUdpPort());
        // The switch is a bare pointer into port_text_, which is a member so that the characters
        // outlive this call. Do not assign port_text_ again while the switches are in use.
        switches.insert(switches.end(), {"-port", port_text_.c_str()});
        StartNetwork({});
        NET_Shutdown();
        StartBelowNetwork(switches);
        FakeServer::active = 1;
        NET_Init();
        time_ticks_test_hook = nullptr;
        developer.value = 1;
        TestConsole_Clear();
    }
    // The network goes down here, before the base fixture takes away what it set up.
    void TearDown() override {
        developer.value = 0;
        NET_Shutdown();
        NetTest::TearDown();
    }
    int Port() const { return std::atoi(port_text_.c_str()); }

    // The engine as the peer's client, accepted by the peer's first action.
    bsocket *ConnectTo(const UdpPeer &peer) {
        // The port is part of the host text, so the engine calls the peer's own port and not its
        // default one.
        const std::string host = "127.0.0.1:" + std::to_string(peer.port);
        return NET_ConnectToHost(host.c_str());
    }

    std::string port_text_;
};

// Tries both sides of the chunk limit. With chunks of 1024, a message of 1025 bytes goes as 1024
// without LAST and then 1 byte with it, while a message of exactly 1024 goes as one LAST chunk
// with no empty one after it. Sequence numbers run on from one message to the next: 0, 1, then 2.
TEST_F(DatagramTest, ReliableMessagesGoInChunksOfTheChunkSize) {
    StartUdp({});
    UdpPeer peer({"accept", "ack", "ack"});
    bsocket *client = ConnectTo(peer);
    ASSERT_NE(client, nullptr) << TestConsole_Text();
    net_chunk_size = 1024;
    ASSERT_EQ(NET_SendMessage(client, MessageOfSize(1025)), 1);
    int second_sent = 0;
    // The reads take in the acknowledgements, so they also drive the sending. NET_ReadyToSend
    // turns true only once the whole first message is acknowledged, and second_sent keeps the
    // second message from going out more than once.
    const auto lines = peer.Finish([&] {
        NET_GetMessage(client);
        if (!second_sent && NET_ReadyToSend(client)) {
            second_sent = 1;
            NET_SendMessage(client, MessageOfSize(1024));
        }
    });
    const std::vector<std::string> expected = {"connect 19", "chunk 0x10000 1024 0", "chunk 0x90000 1 1",
                                               "chunk 0x90000 1024 2"};
    EXPECT_EQ(lines, expected);
    // The last acknowledgement may still be on its way when the peer ends.
    for (int i = 0; i < 1000 && !client->canSend; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        NET_GetMessage(client);
    }
    EXPECT_EQ(client->canSend, 1);
}

// The peer reads the chunk but holds back its acknowledgement, then waits for one more datagram.
// That datagram must be the same chunk with the same sequence number.
TEST_F(DatagramTest, AWithheldAckBringsTheSameChunkAgainAfterASecond) {
    StartUdp({});
    UdpPeer peer({"accept", "noack", "recv:1", "sleep:0.2"});
    bsocket *client = ConnectTo(peer);
    ASSERT_NE(client, nullptr) << TestConsole_Text();
    ASSERT_EQ(NET_SendMessage(client, Message("hello")), 1);
    const auto lines = peer.Finish([&] { NET_GetMessage(client); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "chunk 0x90000 5 0");
    // The line reads "got", the seconds waited, then the datagram in hex. Skipping the 4
    // characters of "got " leaves atof at the seconds, and it stops at the next space. The limit
    // of 0.99 leaves a little room for the two clocks' rounding.
    const double waited = std::atof(lines[2].c_str() + 4);
    EXPECT_GE(waited, 0.99) << lines[2];
    EXPECT_NE(lines[2].find(Hex(Datagram(RELIABLE | LAST, 0, "hello"))), std::string::npos) << lines[2];
    EXPECT_GE(packetsReSent, 1u);
    // Sending again does not free the handle: the message is still unacknowledged, so no new one
    // may start.
    EXPECT_EQ(client->canSend, 0);
}

// Both datagrams carry sequence 0. The first is delivered; the second only raises the duplicate
// count. It still has to be acknowledged, because a sender repeats a chunk when the first
// acknowledgement was lost and would otherwise repeat it for ever.
TEST_F(DatagramTest, ARepeatedChunkIsAcknowledgedAndCountedButDeliveredOnce) {
    StartUdp({});
    const std::string chunk = Hex(Datagram(RELIABLE | LAST, 0, "once"));
    UdpPeer peer({"accept", "raw:" + chunk, "raw:" + chunk, "recv:2"});
    bsocket *client = ConnectTo(peer);
    ASSERT_NE(client, nullptr) << TestConsole_Text();
    int delivered = 0;
    const auto lines = peer.Finish([&] {
        if (NET_GetMessage(client) == 1) {
            delivered++;
            EXPECT_EQ(Received(), "once");
        }
    });
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(receivedDuplicateCount, 1u);
    // The connect line comes first, then one line for each of the two acknowledgements.
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 1; i < 3; i++)
        EXPECT_NE(lines[i].find(Hex(Datagram(ACK, 0, ""))), std::string::npos) << "every copy is acknowledged";
}

// Sequences arrive as 5, 6, 9, 7. Starting from 0, the first leaves 5 missing (0 to 4) and the
// step from 6 to 9 leaves 2 more (7 and 8), hence 7 drops. When 7 turns up late it is refused, as
// 9 has been seen. The three malformed datagrams before them must not move the expected sequence.
TEST_F(DatagramTest, UnreliableSequencesCountDropsAndRefuseStaleOnes) {
    StartUdp({});
    net_chunk_size = 1024;
    const std::string big(3000, 'b');
    UdpPeer peer({
        "accept",
        "raw:" + Hex(std::string(7, '\x01')),                                // short
        "raw:" + Hex(Datagram(UNRELIABLE, 0, "lie", 7)),                     // length field below 8
        "raw:" + Hex(Datagram(UNRELIABLE, 0, "lie", 200)),                   // beyond the bytes read
        "raw:" + Hex(Datagram(UNRELIABLE, 5, "five")),
        "raw:" + Hex(Datagram(UNRELIABLE, 6, "six")),
        "raw:" + Hex(Datagram(UNRELIABLE, 9, big)),                          // above the chunk size
        "raw:" + Hex(Datagram(UNRELIABLE, 7, "seven")),
        "sleep:0.3",
    });
    bsocket *client = ConnectTo(peer);
    ASSERT_NE(client, nullptr) << TestConsole_Text();
    std::vector<std::string> got;
    // NET_GetMessage returns 2 for an unreliable message and 1 for a reliable one, so the loop
    // ends at the first read that brings no unreliable message.
    peer.Finish([&] {
        while (NET_GetMessage(client) == 2)
            got.push_back(Received());
    });
    // Datagrams may still be queued when the peer ends, so a few more passes empty the socket
    // before the counts are checked.
    for (int i = 0; i < 20; i++)
        while (NET_GetMessage(client) == 2)
            got.push_back(Received());
    // The 3000 bytes arrive whole although the chunk size is 1024: that size does not limit an
    // unreliable message that is received.
    const std::vector<std::string> expected = {"five", "six", big};
    EXPECT_EQ(got, expected);
    // Only the 7 byte datagram, too small for a header, counts as short. The two with a false
    // length field are discarded without raising this count.
    EXPECT_EQ(shortPacketCount, 1u);
    EXPECT_EQ(droppedDatagrams, 7u) << "5 before the first, 2 between 6 and 9";
    const std::string console = TestConsole_Text();
    EXPECT_NE(console.find("Dropped 2 datagram(s)"), std::string::npos) << console;
    EXPECT_NE(console.find("Got a stale datagram"), std::string::npos) << console;
}

// The peer stays quiet for 1.5 seconds against a limit of 1, so the limit passes while the
// callback is still reading.
TEST_F(DatagramTest, ASilentServerEndsTheConnectionAfterTheMessageTimeout) {
    StartUdp({});
    UdpPeer peer({"accept", "sleep:1.5"});
    bsocket *client = ConnectTo(peer);
    ASSERT_NE(client, nullptr) << TestConsole_Text();
    net_messagetimeout.value = 1;
    int result = 0;
    peer.Finish([&] {
        // Reading stops at the first -1, so no later call uses the ended connection or overwrites
        // the result.
        if (result != -1)
            result = NET_GetMessage(client);
    });
    EXPECT_EQ(result, -1);
}

// Both drivers try an IPv4 address nobody answers: the IPv6 one cannot even send to it, and that
// must not hide why the IPv4 attempt failed.
TEST_F(DatagramTest, AnUnansweredAddressSaysNoResponseWhateverTheOtherDriverSays) {
    StartUdp({});
    // With only one driver up there would be no second failure to hide the first, and the test
    // would pass without showing anything.
    ASSERT_TRUE(lan_drivers[0].initialized && lan_drivers[1].initialized) << "both drivers on loopback";
    const std::string nobody = "127.0.0.1:" + std::to_string(FreeUdpPort());
    EXPECT_EQ(NET_ConnectToHost(nobody.c_str()), nullptr);
    EXPECT_STREQ(datagram_connect_reason, "No Response") << TestConsole_Text();
}

// The reason of a refusal is the server's text: it reaches the console as one line.
TEST_F(DatagramTest, ARefusalsReasonIsShownAsOneLineWithItsControlBytesEscaped) {
    StartUdp({});
    // The zero that ends the text on the wire is added as a character, since building a string
    // from the literal drops the literal's own.
    const std::string reason = std::string("full\nConnection accepted\x1b[2J\n") + '\0';
    // The peer has to receive the connection request first: that is how it learns where to send
    // the refusal.
    UdpPeer peer({"recv:1", "raw:" + Hex(Control(0x82, reason))});
    EXPECT_EQ(ConnectTo(peer), nullptr);
    const std::string console = TestConsole_Text();
    // The newline inside the text and the escape byte appear as visible escapes, while the newline
    // at the end simply ends the line. The next check makes sure that the second half of the
    // reason never starts a console line of its own.
    EXPECT_NE(console.find("\nfull\\nConnection accepted\\x1b[2J\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("\nConnection accepted"), std::string::npos) << console;
    EXPECT_STREQ(datagram_connect_reason, "full\nConnection accepted\x1b[2J\n") << "the menu keeps the text";
}

// Both sides send reliable messages over a link that loses datagrams. Each list must come out
// complete, in order and without repeats, which only holds if lost chunks are sent again and
// repeated ones are dropped.
TEST_F(DatagramTest, ALossyLinkDeliversEveryReliableMessageOnceAndInOrder) {
    StartUdp({});
    UdpPeer peer({"accept", "lossy:6:30"});
    bsocket *client = ConnectTo(peer);
    ASSERT_NE(client, nullptr) << TestConsole_Text();
    std::vector<std::string> outgoing;
    for (int i = 0; i < 8; i++)
        outgoing.push_back("engine-" + std::to_string(i));
    outgoing.push_back("end");
    size_t next = 0;
    std::vector<std::string> from_peer;
    const auto lines = peer.Finish(
        [&] {
            while (NET_GetMessage(client) == 1)
                from_peer.push_back(Received());
            // Only one reliable message can be under way, so the next one waits until the last is
            // acknowledged. The index moves on only when a message is handed over.
            if (next < outgoing.size() && NET_ReadyToSend(client))
                NET_SendMessage(client, Message(outgoing[next++]));
        },
        90);
    std::vector<std::string> delivered;
    // Matching at position 0 only makes rfind a test for a prefix. The 8 characters of "message "
    // are cut off, leaving the text in hex, so the expected texts are turned into hex as well.
    for (const std::string &line : lines)
        if (line.rfind("message ", 0) == 0)
            delivered.push_back(line.substr(8));
    std::vector<std::string> expected;
    for (const std::string &text : outgoing)
        expected.push_back(Hex(text));
    EXPECT_EQ(delivered, expected);
    const std::vector<std::string> peer_messages = {"peer-0", "peer-1", "peer-2", "peer-3", "peer-4", "peer-5"};
    EXPECT_EQ(from_peer, peer_messages);
    EXPECT_GT(packetsReSent, 0u) << "the link lost nothing: the case proves little";
}

// ---------------------------------------------------------------------------------------------
// The server side: the engine listens, the peer is a client

std::string ConnectRequest(int version, const std::string &extension) {
    // The explicit length 6 keeps the zero after the name, which would otherwise end the string.
    // One version byte follows, then the optional extension.
    return Control(0x01, std::string("BRINT\0", 6) + static_cast<char>(version) + extension);
}

// The reply to a first connection carries three bytes after the port; the reply to a repeated
// request has the port alone. The explicit length 3 keeps the final zero.
std::string Accept(int port, bool full) {
    return Hex(Control(0x81, Little(port) + (full ? std::string("\x01\x21\x00", 3) : std::string())));
}

// The reason goes out with its terminating zero, which a std::string does not include in its
// contents.
std::string Reject(const std::string &reason) {
    return Hex(Control(0x82, reason + std::string(1, '\0')));
}

// Starts the engine as a listening server and registers the variables that the server reads or
// reports. They are members of the fixture because registration passes their addresses, so they
// have to live as long as the test's network does.
class DatagramServerTest : public DatagramTest {
protected:
    void SetUp() override {
        DatagramTest::SetUp();
        StartUdp({"-listen"});
        Cvar_RegisterVariable(&password_);
        Cvar_RegisterVariable(&sv_public_);
        Cvar_RegisterVariable(&fraglimit_);
        Cvar_RegisterVariable(&cmdline_);
        // Puts a recognisable secret into a variable that rule queries report, so that the masking
        // has something to hide.
        Cvar_SetDirect(&cmdline_, "-listen +rcon_password hunter2 +map start");
    }
    // Runs one peer from start to end against the server and returns its lines. Each call makes a
    // new peer, so steps that must come from the same client belong in one call. Connections made
    // on the server outlive the call.
    std::vector<std::string> Serve(const std::vector<std::string> &actions) {
        std::vector<std::string> all = {"to:" + std::to_string(Port())};
        all.insert(all.end(), actions.begin(), actions.end());
        UdpPeer peer(all);
        return peer.Finish([] {
            while (NET_ReceiveFromAnySocket()) {
            }
        });
    }
    static std::string Got(const std::string &hex) { return "got " + hex; }
    static std::vector<std::string> Replies(const std::vector<std::string> &lines) {
        std::vector<std::string> replies;
        // Cuts "got 0.012 8000..." down to "8000...", as the time differs from run to run. The
        // search starts at 4 to pass the space after "got". Other lines, such as "silent", are
        // kept as they are.
        for (const std::string &line : lines)
            replies.push_back(line.rfind("got ", 0) == 0 ? line.substr(line.find(' ', 4) + 1) : line);
        return replies;
    }

    // A value of "0" leaves the server open. This variable lacks CVAR_RULE, so the rule walk does
    // not list it, unlike the other three.
    cvar password_ = Cvar_Make(nullptr, "hn_password", "0", 0, "");
    cvar sv_public_ = Cvar_Make(nullptr, "sv_public", "0", CVAR_RULE, "");
    cvar fraglimit_ = Cvar_Make(nullptr, "fraglimit", "10", CVAR_RULE, "");
    cvar cmdline_ = Cvar_Make(nullptr, "cmdline", "", CVAR_RULE, "");
};

// One peer sends all the requests, so the last comes from an address that is already connected and
// counts as a repeat. The version is checked before the password: the first request has neither
// right and is told only about the version. A missing password and -1 both get the explanation,
// while 271827, one off, is called wrong.
TEST_F(DatagramServerTest, ConnectRequestsAreAnsweredByteForByte) {
    Cvar_SetDirect(&password_, "271828");
    const std::string protected_text =
        "Password protected server.  Set hn_password to specify the password.\n"
        "Requires Velk, Harnet, Halvard or other Harnet compatible client.\n";
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {ConnectRequest(2, ""), Reject("Incompatible version.\n")},
        {ConnectRequest(3, ""), Reject(protected_text)},
        {ConnectRequest(3, std::string("\x01\x32\x00", 3) + Little(-1)), Reject(protected_text)},
        {ConnectRequest(3, std::string("\x01\x32\x00", 3) + Little(271827)), Reject("Password is wrong (hn_password).\n")},
        {ConnectRequest(3, std::string("\x01\x32\x00", 3) + Little(271828)), Accept(Port(), true)},
        {ConnectRequest(3, std::string("\x01\x32\x00", 3) + Little(271828)), Accept(Port(), false)},  // a repeat
    };
    std::vector<std::string> actions, expected;
    for (const auto &c : cases) {
        // Waiting for each reply before the next request keeps the replies lined up with the
        // cases.
        actions.insert(actions.end(), {"raw:" + Hex(c.request), "recv:1"});
        expected.push_back(c.reply);
    }
    EXPECT_EQ(Replies(Serve(actions)), expected);
    EXPECT_NE(FakeServer::connections[0], nullptr);
    EXPECT_EQ(net_client_count, 1) << "the repeat made no second handle";
    // These come from the extension's first two bytes: 0x01 is the mod and 0x32 is version 50.
    EXPECT_EQ(FakeServer::connections[0]->mod, 1);
    EXPECT_EQ(FakeServer::connections[0]->modVersion, 50);
    // The five digits are common to 271828 and 271827, so one search covers the right password and
    // the wrong one.
    EXPECT_EQ(TestConsole_Text().find("27182"), std::string::npos) << "the password is never shown";

    // A second client finds the one slot taken.
    Cvar_SetDirect(&password_, "0");
    EXPECT_EQ(Replies(Serve({"raw:" + Hex(ConnectRequest(3, "")), "recv:1"})),
              std::vector<std::string>{Reject("Server is full.\n")});
}

TEST_F(DatagramServerTest, AShortConnectRequestIsAcceptedWithoutExtension) {
    EXPECT_EQ(Replies(Serve({"raw:" + Hex(ConnectRequest(3, "")), "recv:1"})),
              std::vector<std::string>{Accept(Port(), true)});
    ASSERT_NE(FakeServer::connections[0], nullptr);
    EXPECT_EQ(FakeServer::connections[0]->mod, 0);
    EXPECT_STREQ(FakeServer::connections[0]->maskedAddress, "127.0.0.0/24");
}

TEST_F(DatagramServerTest, ServerAndPlayerQueriesAreAnsweredByteForByte) {
    // The connection comes first so that slot 0 holds a player to report. Its reply is replies[0],
    // and the query replies follow from index 1.
    const auto replies = Replies(Serve({"raw:" + Hex(ConnectRequest(3, "")), "recv:1",
                                        "raw:" + Hex(Control(0x02, std::string("BRINT\0\x03", 7))), "recv:1",
                                        "raw:" + Hex(Control(0x03, std::string(1, '\0'))), "recv:1",
                                        "raw:" + Hex(Control(0x03, std::string(1, '\1'))), "silent:0.3"}));
    ASSERT_EQ(replies.size(), 4u);
    const std::string address = "127.0.0.1:" + std::to_string(Port());
    EXPECT_EQ(replies[1], Hex(Control(0x83, address + std::string(1, '\0') + "UNNAMED" + std::string(1, '\0') +
                                                "testmap" + std::string(1, '\0') + "\x01\x01\x03")));
    // Slot 0's name, colours 0x4C, frags 7, no whole second yet, and its address.
    const std::string player = Hex(Control(0x84, std::string("\0player\0", 8) + Little(0x4C) + Little(7) + Little(0)));
    // The player's address ends the reply, and its port changes from run to run, so the length
    // field changes too. Hex digits 4 to 7, which hold that length, are skipped; the fixed fields
    // from the command byte on are compared exactly, and the address only up to its colon.
    EXPECT_EQ(replies[2].rfind("8000", 0), 0u) << replies[2];
    EXPECT_EQ(replies[2].substr(8, player.size() - 8), player.substr(8)) << replies[2];
    EXPECT_NE(replies[2].find(Hex("127.0.0.1:")), std::string::npos) << replies[2];
    EXPECT_EQ(replies[3], "silent") << "no second active slot";
}

// Each request names the previous variable and gets the next one in alphabetical order. An empty
// name starts the walk, and the name of the last variable brings a reply with nothing in it.
TEST_F(DatagramServerTest, TheRuleWalkMasksSecretsAndEndsWithTheBareReply) {
    auto rule = [](const std::string &previous) {
        return "raw:" + Hex(Control(0x04, previous + std::string(1, '\0')));
    };
    const auto replies =
        Replies(Serve({rule(""), "recv:1", rule("cmdline"), "recv:1", rule("fraglimit"), "recv:1", rule("sv_public"),
                       "recv:1"}));
    // The expected text comes from the engine's own function, so it is checked for the secret
    // separately. Otherwise an unmasked reply would match an unmasked expectation.
    const std::string masked = Cvar_ShownText(&cmdline_);
    EXPECT_EQ(masked.find("hunter2"), std::string::npos) << masked;
    const std::vector<std::string> expected = {
        Hex(Control(0x85, std::string("cmdline\0", 8) + masked + std::string(1, '\0'))),
        Hex(Control(0x85, std::string("fraglimit\0" "10\0", 13))),
        Hex(Control(0x85, std::string("sv_public\0" "0\0", 12))),
        Hex(Control(0x85, "")),
    };
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(expected[3].size(), 10u) << "5 bytes";
}

// With sv_public at 0 both queries get silence; at 1 both are answered. The upper case GETSTATUS
// shows that case does not matter, and its "x" comes back as the challenge.
TEST_F(DatagramServerTest, ConnectionlessQueriesAreAnsweredOnlyWhenPublic) {
    const std::string query = "raw:" + Hex("\xff\xff\xff\xffGETSTATUS x");
    EXPECT_EQ(Serve({query, "silent:0.5"}), std::vector<std::string>{"silent"});
    EXPECT_EQ(Serve({"raw:" + Hex("\xff\xff\xff\xffgetinfo"), "silent:0.5"}), std::vector<std::string>{"silent"});

    Cvar_SetDirect(&sv_public_, "1");
    // A connected client gives the status reply a player line and makes its client count 1.
    EXPECT_EQ(Replies(Serve({"raw:" + Hex(ConnectRequest(3, "")), "recv:1"})),
              std::vector<std::string>{Accept(Port(), true)});
    const auto replies = Replies(Serve({query, "recv:1"}));
    ASSERT_EQ(replies.size(), 1u);
    // Colours 0x4C show as 12_4: the low half, then the high half. The info reply below has a
    // newline after its first word, no challenge and no player line.
    const std::string expected = Hex("\xff\xff\xff\xffstatusResponse\\protocol\\3\\ver\\Velk 0.99.99\\nqprotocol\\15"
                                     "\\mapname\\testmap\\hostname\\UNNAMED\\clients\\1\\sv_maxclients\\1\\challenge\\x"
                                     "\n5 40 12_4 \"player\"");
    EXPECT_EQ(replies[0], expected);
    const auto info = Replies(Serve({"raw:" + Hex("\xff\xff\xff\xffgetinfo"), "recv:1"}));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], Hex("\xff\xff\xff\xffinfoResponse\n\\protocol\\3\\ver\\Velk 0.99.99\\nqprotocol\\15"
                           "\\mapname\\testmap\\hostname\\UNNAMED\\clients\\1\\sv_maxclients\\1"));
}

TEST_F(DatagramServerTest, MalformedControlDatagramsGetNoAnswer) {
    const std::string request = ConnectRequest(3, "");
    // A request has 12 bytes: 4 of header, the command, 6 of name and the version. Raising byte 3
    // makes the header claim 13, one more than were sent.
    std::string wrong_length = request;
    wrong_length[3] = static_cast<char>(wrong_length[3] + 1);
    std::string other_flags = request;
    other_flags[1] = 1;
    // The others have an extra flag bit, the game name in lower case, an unknown command, and too
    // few bytes for a header. Each must meet silence, not a refusal, and leave no connection
    // behind.
    for (const std::string &bad : {wrong_length, other_flags, Control(0x01, std::string("brint\0\x03", 7)),
                                   Control(0x09, ""), std::string("\x80\x00", 2)}) {
        EXPECT_EQ(Serve({"raw:" + Hex(bad), "silent:0.3"}), std::vector<std::string>{"silent"}) << Hex(bad);
    }
    EXPECT_EQ(net_client_count, 0);
}

TEST_F(DatagramServerTest, AnIdleClientIsDroppedAfterTheConnectTimeout) {
    net_connecttimeout.value = 1;
    // After connecting, the client sends nothing for 1.5 seconds against a limit of 1. The
    // server's own receiving pass, the only thing Serve runs, must notice this and drop it.
    Serve({"raw:" + Hex(ConnectRequest(3, "")), "recv:1", "sleep:1.5"});
    EXPECT_EQ(FakeServer::removed, 1);
    EXPECT_EQ(net_client_count, 0);
    // The setting is global and outlives the test, so it is put back for the tests that follow.
    net_connecttimeout.value = 20;
}

TEST_F(DatagramServerTest, AnOverSizedReliableMessageDropsItsClient) {
    // Neither chunk has LAST, so they join into one unfinished message that reaches 80000 bytes
    // with the second. The wait between them makes sure that the first was taken in before it.
    Serve({"raw:" + Hex(ConnectRequest(3, "")), "recv:1", "big:0x10000:0:40000", "recv:1", "big:0x10000:1:40000",
           "recv:1", "sleep:0.2"});
    EXPECT_EQ(FakeServer::removed, 1);
    EXPECT_NE(TestConsole_Text().find("Over-sized reliable"), std::string::npos);
}

// Of 3000 bytes, 1400 are in flight when the size drops to 1024. The acknowledgement must remove
// the 1400 that were sent, leaving 1600, which go as 1024 and 576. Counting with the new size
// would send 376 bytes twice.
TEST_F(DatagramServerTest, TheChunkInFlightKeepsItsLengthWhenTheChunkSizeChanges) {
    net_chunk_size = 1400;
    std::vector<std::string> all = {"to:" + std::to_string(Port()), "raw:" + Hex(ConnectRequest(3, "")), "recv:1",
                                    "ack"};
    UdpPeer peer(all);
    int sent = 0;
    const auto lines = peer.Finish([&] {
        NET_ReceiveFromAnySocket();
        if (!sent && FakeServer::connections[0]) {
            sent = 1;
            NET_SendMessage(FakeServer::connections[0], MessageOfSize(3000));
            net_chunk_size = 1024;  // a map spawn under another protocol
        }
    });
    // The first line is the reply to the connection request, so the chunks start at the second.
    const std::vector<std::string> chunks(lines.begin() + 1, lines.end());
    const std::vector<std::string> expected = {"chunk 0x10000 1400 0", "chunk 0x10000 1024 1", "chunk 0x90000 576 2"};
    EXPECT_EQ(chunks, expected);
}

// The server waits for one client's acknowledgement (as it does when it sends to every client)
// while the others, a querier and a newcomer write to the same socket: nothing of theirs is lost.
TEST_F(DatagramServerTest, AReadForOneClientLosesNoneOfTheOthersDatagrams) {
    // Four slots leave room for a, b and the newcomer. With too few, the newcomer would be refused
    // and not accepted.
    svs.max_players = svs.slot_count = 4;
    PlainSocket a, b, asker, newcomer;
    // The clients connect one after the other, each waiting for its reply, so a surely gets slot 0
    // and b slot 1.
    for (const PlainSocket *client : {&a, &b}) {
        client->SendTo(Port(), ConnectRequest(3, ""));
        ASSERT_EQ(Hex(client->Receive([] { NET_ReceiveFromAnySocket(); })), Accept(Port(), true));
    }
    bsocket *to_a = FakeServer::connections[0], *to_b = FakeServer::connections[1];
    ASSERT_TRUE(to_a && to_b);
    ASSERT_EQ(NET_SendMessage(to_a, Message("for a")), 1);
    ASSERT_EQ(NET_SendMessage(to_b, Message("for b")), 1);
    ASSERT_EQ(a.Receive(), Datagram(RELIABLE | LAST, 0, "for a"));
    ASSERT_EQ(b.Receive(), Datagram(RELIABLE | LAST, 0, "for b"));

    b.SendTo(Port(), Datagram(ACK, 0, ""));
    b.SendTo(Port(), Datagram(RELIABLE | LAST, 0, "b says"));
    b.SendTo(Port(), Datagram(UNRELIABLE, 0, "b moves"));
    asker.SendTo(Port(), Control(0x02, std::string("BRINT\0\x03", 7)));
    newcomer.SendTo(Port(), ConnectRequest(3, ""));
    a.SendTo(Port(), ConnectRequest(3, ""));  // a repeat, from the reader's own address
    // This acknowledgement is sent last, so the read for a has to get past all the other datagrams
    // before it reaches its own.
    a.SendTo(Port(), Datagram(ACK, 0, ""));

    // Zero means no message for a: its only datagrams were a repeated request and an
    // acknowledgement. The acknowledgement still took effect, as the next check shows.
    EXPECT_EQ(NET_GetMessage(to_a), 0);
    EXPECT_EQ(NET_ReadyToSend(to_a), 1);
    EXPECT_EQ(NET_ReadyToSend(to_b), 1) << "b's acknowledgement reached b's handle";
    const std::string info = asker.Receive();
    EXPECT_TRUE(info.size() > 4 && info[4] == '\x83') << "the query is answered at once: " << Hex(info);
    EXPECT_EQ(newcomer.Receive(), "") << "a connection waits for the server's own pass";

    // b's own reads take its datagrams in the order they came; the server's pass takes the newcomer.
    EXPECT_EQ(NET_GetMessage(to_b), 1);
    EXPECT_EQ(Received(), "b says");
    // The acknowledgement goes out when b's own handle is read, not when the read for a came
    // across the datagram.
    EXPECT_EQ(b.Receive(), Datagram(ACK, 0, ""));
    EXPECT_EQ(NET_GetMessage(to_b), 2);
    EXPECT_EQ(Received(), "b moves");
    // This one pass deals with both waiting connection requests, the newcomer's and a's repeat.
    // The count of 3 at the end shows that the repeat made no new handle.
    EXPECT_EQ(NET_ReceiveFromAnySocket(), nullptr);
    EXPECT_EQ(Hex(newcomer.Receive()), Accept(Port(), true));
    EXPECT_EQ(Hex(a.Receive()), Accept(Port(), false)) << "the repeat is answered as a repeat";
    EXPECT_EQ(net_client_count, 3);
}

// ---------------------------------------------------------------------------------------------
// Queries

TEST_F(DatagramTest, PlayerQueriesAskForSixteenPlayersAndListOnlyTheQueriedServersReplies) {
    StartUdp({});
    // The numbers are chosen to show the conversions: colours 0x4C print as 4 and 12, and 125
    // seconds print as 2 whole minutes.
    auto reply = [](const char *name) {
        return Hex(Control(0x84, std::string(1, '\0') + name + std::string(1, '\0') + Little(0x4C) + Little(3) +
                                     Little(125) + "10.0.0.9:5" + std::string(1, '\0')));
    };
    // The peer takes all 16 requests before anything is answered. The false reply comes from
    // another address and is sent first, so it would be listed if the sender were not compared.
    UdpPeer peer({"recv:16", "rogue:" + reply("evil"), "raw:" + reply("someone")});
    Cmd_RunLine(("test 127.0.0.1:" + std::to_string(peer.port)).c_str(), COMMAND_SOURCE_LOCAL);
    const auto lines = peer.Finish([] { NET_RunScheduledPolls(); });
    // The query ends through scheduled polls, which must go on after the peer is done. The loop
    // allows 60 steps of 50 ms, about 3 seconds, and stops as soon as the query is over.
    for (int i = 0; i < 60 && query_in_progress; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        NET_RunScheduledPolls();
    }
    ASSERT_EQ(lines.size(), 16u);
    // Slots are asked for in order from 0, so the sixteenth request names slot 15, which is 0x0f.
    EXPECT_NE(lines[15].find(Hex(Control(0x03, std::string(1, '\x0f')))), std::string::npos) << lines[15];
    const std::string console = TestConsole_Text();
    EXPECT_NE(console.find("someone\n  frags:  3  colors:4 12  time:2\n10.0.0.9:5"), std::string::npos) << console;
    EXPECT_EQ(console.find("evil"), std::string::npos) << console;
    EXPECT_EQ(query_in_progress, 0);
}

TEST_F(DatagramTest, RuleQueriesTakeRepliesOnlyFromTheQueriedAddress) {
    StartUdp({});
    // The false reply arrives while the first answer is awaited. Only the true one may be printed
    // and lead to the second request, which the empty reply then answers to end the walk.
    UdpPeer peer({"recv:1", "rogue:" + Hex(Control(0x85, std::string("evil\0" "1\0", 7))),
                  "raw:" + Hex(Control(0x85, std::string("fraglimit\0" "10\0", 13))), "recv:1",
                  "raw:" + Hex(Control(0x85, ""))});
    Cmd_RunLine(("test2 127.0.0.1:" + std::to_string(peer.port)).c_str(), COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(query_in_progress, 1);
    peer.Finish([] { NET_RunScheduledPolls(); });
    for (int i = 0; i < 40 && query_in_progress; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        NET_RunScheduledPolls();
    }
    const std::string console = TestConsole_Text();
    EXPECT_NE(console.find("fraglimit         10"), std::string::npos) << console;
    EXPECT_EQ(console.find("evil"), std::string::npos) << console;
    EXPECT_EQ(query_in_progress, 0);
}

}  // namespace
