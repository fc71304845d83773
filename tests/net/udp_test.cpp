// Network tests: the UDP drivers' address texts, resolver, comparison and sockets
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/datagram.h"
#include "net/udp.h"
#include "tests/net/addresses.h"
#include "tests/net/net_fixture.h"

namespace {

class UdpTest : public NetTest {
protected:
    void TearDown() override {
        // The network is closed before the base fixture takes down what it rests on.
        NET_Shutdown();
        NetTest::TearDown();
    }
};

TEST_F(UdpTest, PartialAddressesFillInTheOwnNetwork) {
    my_address = htonl(0xC0A80114);  // 192.168.1.20
    net_bind_port = 26000;
    const struct {
        const char *text;
        int result;
        const char *address;  // full text when resolved
    } cases[] = {
        {"5", 0, "192.168.1.5:26000"},
        {"10.1", 0, "192.168.10.1:26000"},
        {"1.2.3.4:27950", 0, "1.2.3.4:27950"},
        {"1.2.300.4", -1, nullptr},
        {"1.2.3.4.5", -1, nullptr},
        {"1234", -1, nullptr},
        {"1.2x", -1, nullptr},
    };
    for (const auto &c : cases) {
        sockaddr_storage address{};
        EXPECT_EQ(UDP4_ResolveName(c.text, &address), c.result) << c.text;
        // Rows that fail to resolve have no address to compare.
        if (c.address) {
            EXPECT_STREQ(UDP_FormatAddress(&address, 0), c.address) << c.text;
        }
    }
}

// The result is 0 for the same host and port, 1 for the same host with a difference in port or
// scope, and -1 for another host or another family. An IPv6 scope of 0 agrees with any scope: 2
// against 3 gives 1, but 2 against 0 gives 0.
TEST_F(UdpTest, ComparisonsTellHostsFromPorts) {
    const struct {
        sockaddr_storage a, b;
        int result;
    } cases[] = {
        {V4("10.0.0.1", 26000), V4("10.0.0.1", 26001), 1},
        {V4("10.0.0.1", 26000), V4("10.0.0.2", 26000), -1},
        {V4("10.0.0.1", 26000), V4("10.0.0.1", 26000), 0},
        {V4("10.0.0.1", 26000), V6("::1", 26000), -1},
        {V6("fe80::1", 26000, 2), V6("fe80::1", 26000, 3), 1},
        {V6("fe80::1", 26000, 2), V6("fe80::1", 26000, 0), 0},
        {V6("::1", 26000), V6("::2", 26000), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UDP_CompareAddresses(&c.a, &c.b), c.result)
            << UDP_FormatAddress(&c.a, 0) << " against " << UDP_FormatAddress(&c.b, 0);
}

// The masked form keeps only the network part, 24 bits for IPv4 and 64 for IPv6, and leaves out
// the port and the scope. The full form writes all eight IPv6 groups without shortening runs of
// zeros.
TEST_F(UdpTest, AddressTextsFullAndMasked) {
    const struct {
        sockaddr_storage address;
        const char *full, *masked;
    } cases[] = {
        {V4("192.168.1.20", 26000), "192.168.1.20:26000", "192.168.1.0/24"},
        {V6("2001:db8:1:2:3:4:5:6", 26001), "[2001:db8:1:2:3:4:5:6]:26001", "[2001:db8:1:2::]/64"},
        {V6("fe80::1", 5, 3), "[fe80:0:0:0:0:0:0:1%3]:5", "[fe80:0:0:0::]/64"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(UDP_FormatAddress(&c.address, 0), c.full);
        EXPECT_STREQ(UDP_FormatAddress(&c.address, 1), c.masked);
    }
}

// The IPv6 driver's resolver also takes an IPv4 text and then fills in an IPv4 address, so callers
// must look at the family of the result. A port after an IPv6 address needs the brackets, and
// without a port net_bind_port is used.
TEST_F(UdpTest, TheResolverTakesLoopbackTextsOfBothFamilies) {
    net_bind_port = 26000;
    const struct {
        const char *text;
        const char *address;
    } cases[] = {
        {"[::1]:26005", "[0:0:0:0:0:0:0:1]:26005"},
        {"[::1]", "[0:0:0:0:0:0:0:1]:26000"},
        {"::1", "[0:0:0:0:0:0:0:1]:26000"},
        {"127.0.0.1:26002", "127.0.0.1:26002"},
    };
    for (const auto &c : cases) {
        sockaddr_storage address{};
        // An assertion, because after a failure there would be no address to format.
        ASSERT_EQ(UDP6_ResolveName(c.text, &address), 0) << c.text;
        EXPECT_STREQ(UDP_FormatAddress(&address, 0), c.address) << c.text;
    }
}

TEST_F(UdpTest, TakingThePortFromAHostText) {
    const struct {
        const char *text;
        const char *host;
        int port;
    } cases[] = {
        {"host:26001", "host", 26001},
        {"[::1]:26002", "[::1]", 26002},
        {"[::1]", "[::1]", 26000},
        {"fe80::1", "fe80::1", 26000},  // several colons without a bracket: an address without a port
        {"host:0", "host", 26000},
    };
    for (const auto &c : cases) {
        // The call stores the port it finds in net_bind_port, so the default is put back before
        // each row. Otherwise the 26002 of the second row would still stand in the third. A port
        // of 0 is not taken and leaves the default.
        net_bind_port = 26000;
        EXPECT_STREQ(NET_TakePortFromHost(c.text), c.host) << c.text;
        EXPECT_EQ(net_bind_port, c.port) << c.text;
    }
}

TEST_F(UdpTest, ABoundAnyOrLoopbackAddressIsReportedAsTheOwnOne) {
    my_address = htonl(0xC0A80114);  // 192.168.1.20
    // Port 0 lets the system choose a free one, so the test cannot collide with another program.
    const int socket_fd = UDP4_OpenSocket(0);
    ASSERT_NE(socket_fd, -1);
    sockaddr_storage bound{};
    ASSERT_EQ(UDP_GetBoundAddress(socket_fd, &bound), 0);
    // The socket itself is bound to a loopback or bind-any address, which would be of no use to
    // another host, so my_address is reported in its place.
    EXPECT_EQ(reinterpret_cast<sockaddr_in *>(&bound)->sin_addr.s_addr, my_address);
    UDP_CloseSocket(socket_fd);
}

TEST_F(UdpTest, NoUdp4LeavesOnlyTheIpv6Driver) {
    // The fixture started both drivers, and the switches only take effect when the network starts
    // again.
    NET_Shutdown();
    StartNetwork({"-noudp4"});
    EXPECT_EQ(lan_drivers[0].initialized, 0);
    EXPECT_EQ(lan_drivers[1].initialized, 1);
    sockaddr_storage bound{};
    ASSERT_EQ(UDP_GetBoundAddress(lan_drivers[1].controlSocket, &bound), 0);
    // The text is compared up to the colon before the port, because the port is not fixed here.
    EXPECT_EQ(std::string(UDP_FormatAddress(&bound, 0)).rfind("[0:0:0:0:0:0:0:1]:", 0), 0u)
        << UDP_FormatAddress(&bound, 0);
}

// What status and the network set-up screen show: the address bound, never a bind-any text, and
// nothing for a transport that is down.
TEST_F(UdpTest, TheLocalAddressesAreTheBoundOnesOfTheTransportsUp) {
    const struct {
        std::initializer_list<const char *> switches;
        int ipv4, ipv6;
        const char *ipv4_text, *ipv6_text;
    } cases[] = {
        {{}, 1, 1, "127.0.0.1", "[::1]"},
        {{"-noudp4"}, 0, 1, "", "[::1]"},
        {{"-noudp6"}, 1, 0, "127.0.0.1", ""},
    };
    for (const auto &c : cases) {
        // Each row restarts the network, so this also checks that a transport left out clears the
        // flag and the text that an earlier row had set.
        NET_Shutdown();
        StartNetwork(c.switches);
        EXPECT_EQ(net_local_addresses.ipv4, c.ipv4);
        EXPECT_EQ(net_local_addresses.ipv6, c.ipv6);
        EXPECT_STREQ(net_local_addresses.ipv4_text, c.ipv4_text);
        EXPECT_STREQ(net_local_addresses.ipv6_text, c.ipv6_text);
    }
    NET_Shutdown();
    // The last row left IPv4 up, so the shut-down has a flag to clear. The two flags joined by OR
    // are 0 only when both are.
    EXPECT_EQ(net_local_addresses.ipv4 | net_local_addresses.ipv6, 0) << "no transport after the shut-down";
}

TEST_F(UdpTest, BindingATakenPortAfterStartUpIsARecoverableError) {
    const struct {
        int family;
        int (*open_socket)(int port);
        const char *host;
    } cases[] = {
        {AF_INET, UDP4_OpenSocket, "127.0.0.1"},
        {AF_INET6, UDP6_OpenSocket, "[0:0:0:0:0:0:0:1]"},
    };
    for (const auto &c : cases) {
        // The holder takes a port the system chooses: no other program can have it meanwhile.
        const int holder = socket(c.family, SOCK_DGRAM, 0);
        sockaddr_storage address = c.family == AF_INET ? V4("127.0.0.1", 0) : V6("::1", 0);
        // The length must fit the family for bind, and getsockname then takes it as the room it
        // may write to.
        socklen_t length = c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), length), 0);
        // The holder was bound with port 0, so the port actually given has to be read back before
        // the driver can be asked for it.
        ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length), 0);
        const int port = UDP_GetAddressPort(&address);
        TestConsole_Clear();
        // The flag decides how the error ends: once the host is initialized it throws
        // Host_AbortFrame, which gives up the frame and lets the program go on.
        host_initialized = 1;  // an error of a running program
        EXPECT_THROW(c.open_socket(port), Host_AbortFrame) << TestConsole_Text();
        // Put back at once, so that the next row and later tests do not run as if the host were
        // up.
        host_initialized = 0;
        const std::string text = std::string("Unable to bind to ") + c.host + ":" + std::to_string(port) +
                                 " (Address already in use)";
        EXPECT_NE(TestConsole_Text().find(text), std::string::npos) << TestConsole_Text();
        close(holder);
    }
}

}  // namespace
