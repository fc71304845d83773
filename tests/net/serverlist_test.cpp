// Network tests: the server search, its found-server list, the master servers' lists and the heartbeat
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/datagram.h"
#include "net/serverlist.h"
#include "net/udp.h"
#include "tests/net/addresses.h"
#include "tests/net/fake_master.h"
#include "tests/net/net_fixture.h"
#include "tests/net/udp_peer.h"

namespace {

// A server-information reply as a server sends it.
std::string InfoReply(const std::string &name, const std::string &map, int protocol = 3, int users = 2, int max = 8) {
    // The zero byte is built by count because a "\0" literal would convert to an empty string. The
    // body is address text, name and map, each ended by a zero, then one byte each for users,
    // maximum and protocol.
    const std::string nul(1, '\0');
    return Control(0x83, "10.0.0.1:26000" + nul + name + nul + map + nul +
                             std::string{static_cast<char>(users), static_cast<char>(max), static_cast<char>(protocol)});
}

// Hands the bytes straight to the parser as if they had arrived from the sender, so no socket or
// waiting is involved. The tests expect 1 when the sender was added to the list and 0 when it was
// not.
int Take(const sockaddr_storage &sender, const std::string &bytes) {
    return ServerList_TakeServerInfoReply(0, &sender, reinterpret_cast<const uint8_t *>(bytes.data()),
                                          static_cast<int>(bytes.size()));
}

// Gives the number of servers newly added, 0 for a list that adds none, and -1 for a text that is
// no list at all.
int TakeList(const std::string &text) {
    return ServerList_TakeMasterReply(0, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

// A seven-byte list entry: a backslash, the four address bytes and the port with its high byte
// first. Port 26000 is 0x6590, so it becomes the bytes 0x65 and 0x90.
std::string Entry4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int port) {
    return std::string{'\\', static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d),
                       static_cast<char>(port >> 8), static_cast<char>(port & 255)};
}

// Names in list order, so a comparison checks the count, the renaming and the order together.
std::vector<std::string> FoundNames() {
    std::vector<std::string> names;
    for (int i = 0; i < found_server_count; i++)
        names.emplace_back(found_servers[i].name);
    return names;
}

class ServerListTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        // The found and master lists are globals that outlive a test, so each test starts by
        // emptying them.
        ServerList_Forget();
    }
};

// A clash is decided without regard to case, and the new name is tried again until it is free: the
// third "Arena" goes to "Arena0", which is taken, then to "Arena1". A final digit below 9 is
// counted up (Room1 to Room2), while after a 9 or a letter a 0 is appended. A name already at 15
// characters cannot grow, so its last character is raised instead, and Z becomes [.
TEST_F(ServerListTest, ClashingNamesAreRenamedUntilTheyDiffer) {
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> listed;
    } cases[] = {
        {{"Arena", "Arena", "Arena"}, {"Arena", "Arena0", "Arena1"}},
        {{"Arena9", "Arena9"}, {"Arena9", "Arena90"}},
        {{"Arena9", "Arena", "Arena"}, {"Arena9", "Arena", "Arena0"}},
        {{"arena", "ARENA"}, {"arena", "ARENA0"}},
        {{"FifteenCharsXYZ", "FifteenCharsXYZ"}, {"FifteenCharsXYZ", "FifteenCharsXY["}},
        {{"Room1", "Room1"}, {"Room1", "Room2"}},
        {{"", "", ""}, {"", "0", "1"}},  // an empty name has no last character to look at
    };
    for (const auto &c : cases) {
        ServerList_Forget();
        // Each reply comes from its own port, because a second reply from one address would be
        // dropped before its name mattered.
        for (size_t i = 0; i < c.names.size(); i++)
            EXPECT_EQ(Take(V4("10.0.0.1", 26000 + static_cast<int>(i)), InfoReply(c.names[i], "e1m1")), 1);
        EXPECT_EQ(FoundNames(), c.listed) << c.names[0];
    }
}

TEST_F(ServerListTest, AnotherProtocolIsMarkedAndNoAddressIsListedTwice) {
    // Protocol 15 differs from the expected 3, so the name gets a leading asterisk. The asterisk
    // counts towards the 15 characters kept, which leaves room for 14 of the 17 letters.
    EXPECT_EQ(Take(V4("10.0.0.1", 26000), InfoReply("ABCDEFGHIJKLMNOPQ", "start", 15)), 1);
    EXPECT_EQ(Take(V4("10.0.0.1", 26000), InfoReply("Other", "start")), 0) << "a second answer from the address";
    EXPECT_EQ(Take(V4("10.0.0.2", 26000), InfoReply("Other", "a-map-name-that-is-long", 3, 3, 0)), 1);
    ASSERT_EQ(found_server_count, 2);
    EXPECT_STREQ(found_servers[0].name, "*ABCDEFGHIJKLMN");
    EXPECT_STREQ(found_servers[0].address_text, "10.0.0.1:26000") << "the sender, not the text it sent";
    EXPECT_EQ(found_servers[0].users, 2);
    EXPECT_EQ(found_servers[0].max_users, 8);
    EXPECT_STREQ(found_servers[1].map, "a-map-name-that");
    // Name and map are padded to 15 columns each. The users column appears only when a maximum is
    // known, which is why the second server, sent with a maximum of 0, ends after its map.
    EXPECT_STREQ(NET_FormatServerListEntry(0), "*ABCDEFGHIJKLMN start            2/ 8\n");
    EXPECT_STREQ(NET_FormatServerListEntry(1), "Other           a-map-name-that\n") << "no maximum given";
    // An index outside the list, past the end or negative, gives an empty text and not a null
    // pointer.
    EXPECT_STREQ(NET_FormatServerListEntry(2), "");
    EXPECT_STREQ(NET_FormatServerListEntry(-1), "");
    EXPECT_STREQ(NET_GetServerListAddress(1), "10.0.0.2:26000");
    EXPECT_STREQ(NET_GetServerListAddress(5), "");
    // An asterisk sorts before letters, so the list is already in order and sorting must leave it
    // as it is.
    NET_SortServerList();
    EXPECT_EQ(FoundNames(), (std::vector<std::string>{"*ABCDEFGHIJKLMN", "Other"}));
}

TEST_F(ServerListTest, DatagramsThatAreNoServerInformationAreSkipped) {
    const std::string good = InfoReply("Arena", "start");
    std::string lying = good;
    // Byte 3 is the low byte of the header's length. The reply is 35 bytes long, so the header now
    // claims 36.
    lying[3] = static_cast<char>(lying[3] + 1);  // the header's length is not what arrived
    const std::string nul(1, '\0');
    // In turn: nothing, less than a header, a wrong length, a control reply with another code, a
    // header of all ones, and a bare header that promises 35 bytes but comes with 4.
    const std::string rejects[] = {
        "", "\x80", lying, Control(0x82, "Server is full." + nul), Big(0xFFFFFFFF) + "infoResponse",
        good.substr(0, 4),
    };
    for (const std::string &bytes : rejects)
        EXPECT_EQ(Take(V4("10.0.0.1", 26000), bytes), 0) << Hex(bytes);
    EXPECT_EQ(found_server_count, 0);
    // A reply cut after its code still lists the sender, with nothing known of it.
    EXPECT_EQ(Take(V4("10.0.0.1", 26000), Control(0x83, "")), 1);
    // Fields missing from the end of the reply read as zero or empty. The missing protocol
    // therefore differs from 3 too, and the asterisk is all there is of the name.
    EXPECT_EQ(found_servers[0].users, 0);
    EXPECT_STREQ(found_servers[0].name, "*") << "no protocol byte: not this protocol";
}

TEST_F(ServerListTest, TheFoundListHoldsAtMostItsSize) {
    // Differing ports make each sender a new address, so only the size of the list can turn the
    // last five away. The shared name also forces the renaming to work on a list that is filling
    // up.
    for (int i = 0; i < SERVER_LIST_SIZE + 5; i++)
        Take(V4("10.0.1.1", 1000 + i), InfoReply("Same", "start"));
    EXPECT_EQ(found_server_count, SERVER_LIST_SIZE);
}

TEST_F(ServerListTest, MasterListsEndAtTheFirstEntryThatIsNoServer) {
    // An IPv6 entry starts with a slash, followed by 16 address bytes and the port: here ::1 and
    // port 9. The port bytes need an explicit length because the first of them is zero.
    const std::string six = "/" + std::string(15, '\0') + "\x01" + std::string("\x00\x09", 2);
    const std::string end_marker("\\EOT\0\0\0", 7);
    const struct {
        std::string text;
        int added;
    } cases[] = {
        {"getserversResponse" + Entry4(10, 0, 0, 1, 26000) + Entry4(10, 0, 0, 2, 26001), 2},
        {"getserversResponse" + Entry4(10, 0, 0, 1, 26000), 0},  // known already
        {"getserversResponse" + Entry4(10, 0, 0, 3, 26000) + end_marker + Entry4(10, 0, 0, 4, 26000), 1},
        {"getserversResponse" + six, 1},
        {"getserversResponse" + Entry4(10, 0, 0, 5, 26000).substr(0, 5), 0},  // cut short
        {"getserversResponse?" + Entry4(10, 0, 0, 6, 26000), 0},
        {"getserversResponse", -1},  // nothing follows
        {"getstatusResponse" + Entry4(10, 0, 0, 7, 26000), -1},
    };
    // The rows share one list and depend on their order: the second adds nothing because the first
    // has already added 10.0.0.1. A known header followed by something that is no whole entry
    // gives 0, while a foreign header, or a header alone, gives -1.
    for (const auto &c : cases)
        EXPECT_EQ(TakeList(c.text), c.added) << Hex(c.text);
    // The rows added 2, 1 and 1 servers in that order, so index 1 is from the first row and index
    // 3 is the IPv6 entry.
    ASSERT_EQ(master_server_count, 4);
    EXPECT_STREQ(UDP_FormatAddress(&master_server_list[1].address, 0), "10.0.0.2:26001");
    EXPECT_STREQ(UDP_FormatAddress(&master_server_list[3].address, 0), "[0:0:0:0:0:0:0:1]:9");
    EXPECT_EQ(master_server_list[3].pending, 1);
}

TEST_F(ServerListTest, MasterListsStopGrowingAtTheLimit) {
    // The block number is the third address byte and the entry number the fourth, so all 1600
    // addresses differ and no entry is dropped as a repeat.
    for (int block = 0; block < 8; block++) {
        std::string text = "getserversResponse";
        for (int i = 0; i < 200; i++)
            text += Entry4(10, 1, static_cast<uint8_t>(block), static_cast<uint8_t>(i), 26000);
        TakeList(text);
    }
    EXPECT_EQ(master_server_count, MASTER_LIST_LIMIT);
}

TEST_F(ServerListTest, TheLocalServerIsTheLoopbackDriversOneEntry) {
    // The loopback driver reports the server's slot count as the maximum of users.
    svs.slot_count = 4;
    Loop_SearchServers(1);
    ASSERT_EQ(found_server_count, 1);
    EXPECT_STREQ(found_servers[0].name, "local");
    EXPECT_STREQ(found_servers[0].map, "testmap");
    EXPECT_STREQ(found_servers[0].address_text, "local");
    EXPECT_EQ(found_servers[0].max_users, 4);
    Cvar_SetDirect(&hostname, "A hostname beyond fifteen");
    // The list is not emptied before this second search, yet entry 0 shows the new name: the
    // driver writes its entry afresh. The name is cut to 15 characters.
    Loop_SearchServers(0);
    EXPECT_STREQ(found_servers[0].name, "A hostname beyo");
    // With no server running in this process there is nothing for the loopback driver to list.
    FakeServer::active = 0;
    ServerList_Forget();
    Loop_SearchServers(0);
    EXPECT_EQ(found_server_count, 0);
}

// An empty host name means the server in the found list, but only when the list holds exactly one.
// None found and two found both give a null socket.
TEST_F(ServerListTest, ConnectWithoutAHostTakesTheOneServerFound) {
    EXPECT_EQ(NET_ConnectToHost(""), nullptr) << "nothing found";
    Loop_SearchServers(1);
    TestConsole_Clear();
    bsocket *client = NET_ConnectToHost("");
    ASSERT_NE(client, nullptr);
    // The line names the chosen server as name @ address, and both are "local" for the loopback
    // server.
    EXPECT_EQ(TestConsole_Text(), "Connecting to...\nlocal @ local\n");
    EXPECT_EQ(client->netDriver, 0);
    NET_CloseBSocket(client);
    Take(V4("10.0.0.1", 26000), InfoReply("Arena", "start"));
    EXPECT_EQ(NET_ConnectToHost(""), nullptr) << "two found: which one is not known";
}

// ---------------------------------------------------------------------------------------------
// The heartbeat: from the accept socket to each master, every 300 s while public.

class HeartbeatTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        // The base fixture has already started the network without these switches, so it must go
        // down before it can start again as a listening server on a port of its own.
        NET_Shutdown();
        // Held in a member so that the pointer passed on with the switches stays valid for the
        // whole test.
        port_ = std::to_string(FreeUdpPort());
        StartBelowNetwork({"-listen", "-noudp6", "-port", port_.c_str()});
        FakeServer::active = 1;
        NET_Init();
        for (cvar *variable : {&masters_, &public_, &report_})
            Cvar_RegisterVariable(variable);
        // Drops the start-up messages, so that the texts searched later come from the heartbeat
        // code.
        TestConsole_Clear();
    }
    void TearDown() override {
        NET_Shutdown();
        NetTest::TearDown();
    }
    // Heartbeats the master saw, after a moment for them to arrive.
    static int Beats(FakeMaster &master) {
        // Real time has to pass here: the clock the engine reads is stepped by the tests, but the
        // datagram still travels through the system.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The count covers everything since the master started, so the tests expect running totals
        // and not the beats since the last call.
        return master.Count("heartbeat " + Hex("heartbeat Greyfield\n"));
    }
    std::string port_;
    cvar masters_ = Cvar_Make(nullptr, "net_masters", "", 0, "");
    cvar public_ = Cvar_Make(nullptr, "sv_public", "0", 0, "");
    cvar report_ = Cvar_Make(nullptr, "sv_reportheartbeats", "0", 0, "");
};

TEST_F(HeartbeatTest, APublicServerBeatsAtOnceAndThenEveryFiveMinutes) {
    FakeMaster master({"beat"});
    ASSERT_NE(master.master_port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(master.master_port);
    // The second master cannot resolve, since 300 does not fit in an address byte. It must be
    // reported without keeping the heartbeat from the first.
    Cvar_SetDirect(&masters_, (address + ",1.2.300.4").c_str());
    // Heartbeats are sent from within the accept call, so the test drives them by calling it. It
    // returns null because no client is connecting.
    EXPECT_EQ(NET_AcceptConnection(), nullptr);
    EXPECT_EQ(Beats(master), 0) << "not public";

    Cvar_SetDirect(&public_, "1");
    Cvar_SetDirect(&report_, "1");
    EXPECT_EQ(NET_AcceptConnection(), nullptr);
    EXPECT_EQ(Beats(master), 1);
    EXPECT_NE(TestConsole_Text().find("Sending heartbeat to " + address + "\n"), std::string::npos) << TestConsole_Text();
    EXPECT_NE(TestConsole_Text().find("Unable to resolve 1.2.300.4\n"), std::string::npos) << TestConsole_Text();

    // Only 299 s have passed since the first beat, so none is due. The 2 s added next make it 301
    // s, past the interval of 300.
    FakeClock::ticks += 299000;
    NET_AcceptConnection();
    EXPECT_EQ(Beats(master), 1);
    FakeClock::ticks += 2000;
    NET_AcceptConnection();
    EXPECT_EQ(Beats(master), 2);
    // Listening again makes it due at once.
    Datagram_Listen(1);
    // The clock has not moved since the second beat, so this third one comes from the listen call
    // alone.
    NET_AcceptConnection();
    EXPECT_EQ(Beats(master), 3);
}

// ---------------------------------------------------------------------------------------------
// Searches broadcast: these run only in a network namespace with loopback alone. The engine binds
// 127.0.0.9, so that the fake master on 127.0.0.1 and the servers on 127.0.0.2 and up are other hosts.

class SearchInNamespace : public NetTest {
protected:
    void SetUp() override {
        // Must be set before the base set-up, which starts the network on this address.
        bind_ip4 = "127.0.0.9";
        NetTest::SetUp();
        for (cvar *variable : {&masters_, &names_})
            Cvar_RegisterVariable(variable);
        ServerList_Forget();
    }
    void TearDown() override {
        NET_Shutdown();
        bind_ip4 = "127.0.0.1";
        NetTest::TearDown();
    }
    // Runs the search with the clock stepped 0.1 s at a time, and a little real time for the
    // datagrams to arrive; the seconds it took on the clock.
    static double RunSearch() {
        const uint64_t start = FakeClock::ticks;
        // The step limit keeps a search that never ends from hanging the test: 200 steps are 20 s
        // on the engine's clock and about 3 s of real time.
        for (int step = 0; step < 200 && net_search_in_progress; step++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            FakeClock::ticks += 100;
            NET_RunScheduledPolls();
        }
        return static_cast<double>(FakeClock::ticks - start) / 1000;
    }
    cvar masters_ = Cvar_Make(nullptr, "net_masters", "", 0, "");
    cvar names_ = Cvar_Make(nullptr, "host_protocolnames", "Tolk-Brint,Greyfield-Brint", 0, "");
};

TEST_F(SearchInNamespace, WithNoAnswersTheSearchEndsAfterOneAndAHalfSeconds) {
    REQUIRE_LOOPBACK_ONLY_NETWORK();
    // A running local server would be found by the loopback driver, and the search would not come
    // out empty.
    FakeServer::active = 0;
    NET_Slist_f(nullptr);
    const double took = RunSearch();
    // The clock moves in steps of 0.1 s, so the end may be noticed one step late: 1.5 and 1.6
    // pass, 1.7 does not.
    EXPECT_GE(took, 1.5);
    EXPECT_LE(took, 1.65);
    // A broadcast with no network to go to is reported by the driver between the two.
    const std::string text = TestConsole_Text();
    EXPECT_EQ(text.rfind("Looking for Brint servers...\n"
                         "Server          Map             Users\n"
                         "--------------- --------------- -----\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(text.ends_with("\nNo Brint servers found.\n")) << text;
    EXPECT_EQ(net_search_in_progress, 0);

    // Connecting to "lan" runs a silent search to its end, on the real clock.
    time_ticks_test_hook = nullptr;
    TestConsole_Clear();
    // The whole search runs inside this call, where the test cannot step a fake clock, so it needs
    // the real one to reach its end.
    EXPECT_EQ(NET_ConnectToHost("lan"), nullptr);
    EXPECT_TRUE(TestConsole_Text().ends_with("No LAN Brint servers found\n")) << TestConsole_Text();
    EXPECT_EQ(TestConsole_Text().find("Looking for"), std::string::npos);
    // The quiet flag must be cleared again, or the next search from the console would print
    // nothing.
    EXPECT_EQ(net_search_quiet, 0);
}

TEST_F(SearchInNamespace, APublicSearchAsksTheMasterAndEveryServerItLists) {
    REQUIRE_LOOPBACK_ONLY_NETWORK();
    FakeServer::active = 0;
    // Two servers share a name and the third speaks protocol 15, so renaming and marking are also
    // checked on replies that came over the network.
    FakeMaster master({"server:Arena:start:3:127.0.0.2", "server:Arena:dm2:3:127.0.0.3",
                       "server:Fifteen And Beyond:dm3:15:127.0.0.4", "list:dup,eot,six", "rogue"});
    ASSERT_EQ(master.server_ports.size(), 3u);
    const std::string address = "127.0.0.1:" + std::to_string(master.master_port);
    Cvar_SetDirect(&masters_, address.c_str());
    // Kind 2 makes the search ask the masters. It holds for one search only: the kind is back at 0
    // afterwards.
    net_search_kind = 2;
    NET_Slist_f(nullptr);
    RunSearch();

    // Each send step asks once for each name in host_protocolnames, which gives two requests for
    // either name.
    EXPECT_EQ(master.Count("request getservers Tolk-Brint 3 empty full"), 2) << "both send steps";
    EXPECT_EQ(master.Count("request getservers Greyfield-Brint 3 empty full"), 2);
    EXPECT_EQ(FoundNames(), (std::vector<std::string>{"Arena", "Arena0", "*Fifteen And Be"}));
    EXPECT_EQ(master_server_count, 3) << "the repeat, the end marker and what follows it add nothing";
    EXPECT_EQ(master.Count("asked 0"), 2) << "each listed server is asked by both send steps";
    EXPECT_EQ(master.Count("asked rogue"), 0) << "a list from a sender that is no master is ignored";
    EXPECT_NE(TestConsole_Text().find("Arena           start            3/ 8\n"), std::string::npos) << TestConsole_Text();
    EXPECT_NE(TestConsole_Text().find("== end list ==\n"), std::string::npos);
    EXPECT_EQ(net_search_kind, 0);

    // A later search from the console asks the master-listed servers again, without the masters.
    NET_Slist_f(nullptr);
    RunSearch();
    // Two more questions from the two send steps of the second search, on top of the two before.
    // The masters' count stays at 2 because the kind has fallen back to 0.
    EXPECT_EQ(master.Count("asked 0"), 4);
    EXPECT_EQ(master.Count("request getservers Tolk-Brint 3 empty full"), 2);
    EXPECT_EQ(found_server_count, 3);
}

}  // namespace
