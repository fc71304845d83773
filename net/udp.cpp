// Networking: the LAN drivers over UDP for IPv4 and IPv6, their sockets and address texts
#include "net/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/host.h"
#include "engine/sys.h"
#include "net/net.h"

// Runs UDP networking for IPv4 and IPv6 behind one table of function pointers, so callers reach
// either family through the same set of operations. Each Init reads the command line, opens a
// control socket on a system-chosen port and prepares the broadcast or multicast target; Listen
// later opens an accept socket on the host port, which the poll function watches. Reading,
// writing, comparing and formatting are shared and branch on the family stored in the address.
// Init must come before the family's broadcast, because it fills the target. Entries are
// positional, so their order must match the fields of lan_driver.
lan_driver lan_drivers[LAN_DRIVER_COUNT] = {
    {"UDP", 0, -1, UDP4_Init, UDP4_Shutdown, UDP4_Listen, UDP4_OpenSocket, UDP_CloseSocket, UDP_Connect,
     UDP4_PollAcceptSocket, UDP_Read, UDP_Write, UDP4_Broadcast, UDP_FormatAddress, UDP4_ParseAddress,
     UDP_GetBoundAddress, UDP_AddressToName, UDP4_ResolveName, UDP_CompareAddresses, UDP_GetAddressPort,
     UDP_SetAddressPort, -1},
    {"UDP6", 0, -1, UDP6_Init, UDP6_Shutdown, UDP6_Listen, UDP6_OpenSocket, UDP_CloseSocket, UDP_Connect,
     UDP6_PollAcceptSocket, UDP_Read, UDP_Write, UDP6_Broadcast, UDP_FormatAddress, UDP6_ParseAddress,
     UDP_GetBoundAddress, UDP_AddressToName, UDP6_ResolveName, UDP_CompareAddresses, UDP_GetAddressPort,
     UDP_SetAddressPort, -1},
};

// IPv4 address in network byte order, 0 while unknown. UDP4_Init sets it from -ip; otherwise
// listening or broadcasting fills it by looking up the host name.
uint32_t my_address;
char udp4_address_text[64];
char udp6_address_text[64];

// IPv4 state.
static uint32_t bind_address4;
// Descriptor that already has SO_BROADCAST set. Here 0 stands for none, unlike the socket
// variables below, which use -1.
static int broadcast_socket;
static sockaddr_in broadcast_target;
// The started flag decides how a failed bind is reported: before Init has finished it is a quiet
// -1, afterwards it is a Host_Error.
static int control_v4 = -1, accept_v4 = -1, started4;
static char host_address_text[64];

// IPv6 state.
static in6_addr bind_address6, own_address6;
static sockaddr_in6 multicast_target;
static int control_v6 = -1, accept_v6 = -1, started6;

static char address_text[64];  // shared by every formatted address

// Returns the module to its state before any Init, so a later Init works from nothing left over.
// Sockets that callers obtained from the OpenSocket functions are not tracked here and stay open.
void UDP_Forget() {
    // The descriptors are closed before the variables are overwritten below, since these hold the
    // numbers needed to close them.
    for (const int socket_fd : {control_v4, accept_v4, control_v6, accept_v6})
        if (socket_fd != -1)
            close(socket_fd);
    my_address = bind_address4 = 0;
    broadcast_socket = 0;
    control_v4 = accept_v4 = control_v6 = accept_v6 = -1;
    started4 = started6 = 0;
    bind_address6 = own_address6 = in6_addr{};
    // UDP6_Init keeps an address text that is already filled, so emptying it here is what makes
    // the next Init work it out again.
    udp4_address_text[0] = udp6_address_text[0] = host_address_text[0] = 0;
    // The table holds its own copies of the descriptors, which would otherwise still name closed
    // sockets.
    for (lan_driver &driver : lan_drivers) {
        driver.initialized = 0;
        driver.controlSocket = driver.acceptSocket = -1;
    }
}

// Releases the broadcast role when its socket closes. The system reuses descriptor numbers, so a
// remembered one could later match a new socket that never had SO_BROADCAST set.
static void ForgetBroadcast(int socket) {
    if (socket == broadcast_socket)
        broadcast_socket = 0;
}

// ---------------------------------------------------------------------------------------------
// Shared operations

int UDP_CloseSocket(int socket) {
    // Must happen for every socket closed through the drivers, or UDP4_Broadcast would refuse the
    // next socket as a second broadcaster.
    ForgetBroadcast(socket);
    return close(socket);
}

// UDP needs no handshake, so there is nothing to do and success is reported at once.
int UDP_Connect(int, sockaddr_storage *) {
    return 0;
}

// Returns the byte count and fills in the sender. A result of 0 covers nothing waiting, an empty
// datagram and most errors; -1 is kept for a reset connection.
int UDP_Read(int socket, uint8_t *buffer, int size, sockaddr_storage *address) {
    socklen_t length = sizeof(*address);
    const ssize_t got = recvfrom(socket, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr *>(address),
                                 &length);
    if (got >= 0)
        return static_cast<int>(got);
    // On a non-blocking socket the first two just mean that no datagram is queued. A refusal
    // reports that an earlier send reached a closed port, which says nothing against this socket.
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == ECONNREFUSED)
        return 0;
    if (errno == ECONNRESET) {
        Con_WriteDevLine("UDP_Read connection reset, recvfrom: %s", std::strerror(errno));
        return -1;
    }
    Con_WriteQuietLine("UDP_Read, recvfrom: %s", std::strerror(errno));
    return 0;
}

// The length has to fit the family, because some systems reject a sendto whose length is that of
// the whole sockaddr_storage. Anything that isn't IPv6 counts as IPv4, so callers check the family
// first.
static socklen_t AddressLength(const sockaddr_storage *address) {
    return address->ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Returns the bytes sent, 0 when the send would block and the datagram was not sent, or -1 on an
// error or an unknown family.
int UDP_Write(int socket, const uint8_t *data, int length, sockaddr_storage *address) {
    if (address->ss_family != AF_INET && address->ss_family != AF_INET6) {
        Con_WriteLine("UDP_Write: unknown family");
        return -1;
    }
    const ssize_t sent = sendto(socket, data, static_cast<size_t>(length), 0,
                                reinterpret_cast<const sockaddr *>(address), AddressLength(address));
    if (address->ss_family == 0)
        Con_WriteLine("UDP_Write: family was cleared");
    if (sent >= 0)
        return static_cast<int>(sent);
    if (errno == EWOULDBLOCK || errno == EAGAIN)
        return 0;
    Con_WriteLine("UDP_Write, sendto: %s", std::strerror(errno));
    return -1;
}

const char *UDP_FormatAddress(const sockaddr_storage *address, int masked) {
    if (address->ss_family == AF_INET6) {
        const auto *six = reinterpret_cast<const sockaddr_in6 *>(address);
        unsigned groups[8];
        // The address is stored high byte first, so bytes 0x20 and 0x01 join to group 2001. Runs
        // of zero groups are written out: fe80::1 in scope 2 with port 26000 gives
        // "[fe80:0:0:0:0:0:0:1%2]:26000".
        for (int i = 0; i < 8; i++)
            groups[i] = static_cast<unsigned>(six->sin6_addr.s6_addr[2 * i] << 8 | six->sin6_addr.s6_addr[2 * i + 1]);
        if (masked)
            String_Format(address_text, sizeof(address_text), "[%x:%x:%x:%x::]/64", groups[0], groups[1], groups[2],
                          groups[3]);
        else if (six->sin6_scope_id)
            String_Format(address_text, sizeof(address_text), "[%x:%x:%x:%x:%x:%x:%x:%x%%%d]:%d", groups[0],
                          groups[1], groups[2], groups[3], groups[4], groups[5], groups[6], groups[7],
                          static_cast<int>(six->sin6_scope_id), ntohs(six->sin6_port));
        else
            String_Format(address_text, sizeof(address_text), "[%x:%x:%x:%x:%x:%x:%x:%x]:%d", groups[0], groups[1],
                          groups[2], groups[3], groups[4], groups[5], groups[6], groups[7], ntohs(six->sin6_port));
        return address_text;
    }
    const auto *four = reinterpret_cast<const sockaddr_in *>(address);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&four->sin_addr.s_addr);
    if (masked)
        String_Format(address_text, sizeof(address_text), "%d.%d.%d.0/24", bytes[0], bytes[1], bytes[2]);
    else
        String_Format(address_text, sizeof(address_text), "%d.%d.%d.%d:%d", bytes[0], bytes[1], bytes[2], bytes[3],
                      ntohs(four->sin_port));
    return address_text;
}

// Gives the numeric text, with no reverse lookup that could stall the caller. The copy also frees
// the caller from the shared buffer.
int UDP_AddressToName(const sockaddr_storage *address, char *text, int size) {
    String_Copy(text, UDP_FormatAddress(address, 0), static_cast<size_t>(size));
    return 0;
}

// Fills in the address and port the socket is bound to, which is how to learn the port the system
// chose after binding to port 0.
int UDP_GetBoundAddress(int socket, sockaddr_storage *address) {
    std::memset(address, 0, sizeof(*address));
    socklen_t length = sizeof(*address);
    if (getsockname(socket, reinterpret_cast<sockaddr *>(address), &length) == -1)
        return -1;
    if (address->ss_family == AF_INET) {
        auto *four = reinterpret_cast<sockaddr_in *>(address);
        if (four->sin_addr.s_addr == 0 || four->sin_addr.s_addr == htonl(INADDR_LOOPBACK))
            four->sin_addr.s_addr = my_address;
    } else if (address->ss_family == AF_INET6) {
        auto *six = reinterpret_cast<sockaddr_in6 *>(address);
        if (IN6_IS_ADDR_UNSPECIFIED(&six->sin6_addr))
            six->sin6_addr = own_address6;
    }
    return 0;
}

// Returns 0 for the same address and port, 1 for the same host with another port or scope, and -1
// for different hosts, different families or an unknown family. A test for the same host must
// therefore accept both 0 and 1.
int UDP_CompareAddresses(const sockaddr_storage *a, const sockaddr_storage *b) {
    if (a->ss_family != b->ss_family)
        return -1;
    if (a->ss_family == AF_INET) {
        const auto *x = reinterpret_cast<const sockaddr_in *>(a);
        const auto *y = reinterpret_cast<const sockaddr_in *>(b);
        if (x->sin_addr.s_addr != y->sin_addr.s_addr)
            return -1;
        return x->sin_port != y->sin_port ? 1 : 0;
    }
    if (a->ss_family == AF_INET6) {
        const auto *x = reinterpret_cast<const sockaddr_in6 *>(a);
        const auto *y = reinterpret_cast<const sockaddr_in6 *>(b);
        if (std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof(x->sin6_addr)) != 0)
            return -1;
        if (x->sin6_port != y->sin6_port)
            return 1;
        // A scope of 0 means unspecified and matches any other, so an address typed without its
        // interface still equals the one a reply came from.
        if (x->sin6_scope_id && y->sin6_scope_id && x->sin6_scope_id != y->sin6_scope_id)
            return 1;
        return 0;
    }
    return -1;
}

// The port in host byte order, or -1 for an unknown family. LookUp relies on 0 meaning that no
// port was given.
int UDP_GetAddressPort(const sockaddr_storage *address) {
    if (address->ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port);
    if (address->ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port);
    return -1;
}

// Leaves the address untouched and returns -1 when the family is unknown. The port is cut to its
// low 16 bits.
int UDP_SetAddressPort(sockaddr_storage *address, int port) {
    if (address->ss_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(address)->sin_port = htons(static_cast<uint16_t>(port));
    else if (address->ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(address)->sin6_port = htons(static_cast<uint16_t>(port));
    else
        return -1;
    return 0;
}

// A non-blocking UDP socket of the family, or -1 after the quiet line with the driver's name.
static int NewSocket(int family, const char *who) {
    const int socket_fd = socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (socket_fd == -1) {
        Con_WriteQuietLine("%s: %s", who, std::strerror(errno));
        return -1;
    }
    // The existing flags are read first so that adding O_NONBLOCK does not clear them. UDP_Read
    // and PollAccept depend on it: with a blocking socket they would halt the program whenever
    // nothing is queued.
    const int flags = fcntl(socket_fd, F_GETFL, 0);
    if (flags == -1 || fcntl(socket_fd, F_SETFL, flags | O_NONBLOCK) == -1) {
        Con_WriteQuietLine("%s: %s", who, std::strerror(errno));
        close(socket_fd);
        return -1;
    }
    return socket_fd;
}

// Takes the descriptor by reference and always leaves it at -1, so a second call does nothing and
// cannot close a number that has since been reused.
static void CloseKept(int &socket_fd) {
    if (socket_fd != -1)
        UDP_CloseSocket(socket_fd);
    socket_fd = -1;
}

// State 0 closes the accept socket; otherwise one is kept open on the host port.
static int Listen(int state, int &accept_socket, int (*open_socket)(int port), const char *who) {
    if (!state) {
        CloseKept(accept_socket);
        return -1;
    }
    if (accept_socket == -1) {
        accept_socket = open_socket(net_bind_port);
        if (accept_socket == -1)
            System_Error("%s: Unable to open accept socket", who);
    }
    return accept_socket;
}

// The accept socket when a datagram waits on it; an empty one is read away.
static int PollAccept(int accept_socket) {
    if (accept_socket == -1)
        return -1;
    // For a UDP socket this becomes the size of the next datagram, so 0 can mean either an empty
    // queue or an empty datagram at its head.
    int available = 0;
    if (ioctl(accept_socket, FIONREAD, &available) == -1)
        System_Error("UDP: ioctlsocket (FIONREAD) failed (%s)", std::strerror(errno));
    if (available)
        return accept_socket;
    uint8_t scrap[4];
    sockaddr_storage from;
    socklen_t length = sizeof(from);
    // An empty datagram left in place would keep the size at 0 and hide those queued behind it.
    // Reading with a length of 0 removes it; with nothing queued, the non-blocking call returns at
    // once and its error is ignored.
    recvfrom(accept_socket, scrap, 0, 0, reinterpret_cast<sockaddr *>(&from), &length);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// IPv4

static sockaddr_storage Ipv4Address(uint32_t address, int port) {
    sockaddr_storage storage{};
    auto *four = reinterpret_cast<sockaddr_in *>(&storage);
    four->sin_family = AF_INET;
    four->sin_addr.s_addr = address;
    four->sin_port = htons(static_cast<uint16_t>(port));
    return storage;
}

// Looks up the machine's own host name and returns its first IPv4 address in network byte order,
// or 0 on failure. The text is written on success alone, so a failure leaves the caller's earlier
// text standing.
uint32_t UDP4_GetHostName(char *text, int size) {
    char name[64];
    if (gethostname(name, sizeof(name)) == -1) {
        Con_WriteQuietLine("UDP4_GetHostName: gethostname failed (%s)", std::strerror(errno));
        return 0;
    }
    // POSIX does not promise a terminator when gethostname cuts a long name short.
    name[sizeof(name) - 1] = 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int failure = getaddrinfo(name, nullptr, &hints, &found);
    if (failure || !found) {
        Con_WriteQuietLine("UDP4_GetHostName: gethostbyname failed for hostname [%s](%s)", name,
                           gai_strerror(failure));
        return 0;
    }
    uint32_t address = 0;
    if (found->ai_family == AF_INET) {
        address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
        const auto *bytes = reinterpret_cast<const uint8_t *>(&address);
        String_Format(text, static_cast<size_t>(size), "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    } else {
        Con_WriteQuietLine("UDP4_GetHostName: address from gethostbyname not IPv4");
    }
    freeaddrinfo(found);
    return address;
}

// The first address of the family on an interface that is up and not the loopback one, as
// dotted text or in brackets; false when there is none.
static bool InterfaceAddressText(int family, char *text, size_t size) {
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) == -1)
        return false;
    // Stopping through this flag instead of returning inside the loop lets every path after a
    // successful getifaddrs reach freeifaddrs.
    bool found = false;
    for (const ifaddrs *entry = interfaces; entry && !found; entry = entry->ifa_next) {
        // An interface may be listed without any address, so the null test has to come before the
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != family || !(entry->ifa_flags & IFF_UP) ||
            (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        char numeric[INET6_ADDRSTRLEN];
        if (family == AF_INET) {
            const in_addr &address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr;
            found = inet_ntop(AF_INET, &address, numeric, sizeof(numeric)) != nullptr;
            if (found)
                String_Copy(text, numeric, size);
        } else {
            const in6_addr &address = reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr;
            // A link-local address needs its interface to be reached: no use to a player.
            if (IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_LOOPBACK(&address))
                continue;
            found = inet_ntop(AF_INET6, &address, numeric, sizeof(numeric)) != nullptr;
            if (found)
                String_Format(text, size, "[%s]", numeric);
        }
    }
    freeifaddrs(interfaces);
    return found;
}

// Picks the address to show for this machine. With -ip that address wins; otherwise a live
// interface is preferred to my_address, since a host name often resolves to a loopback address. If
// nothing is known, the text is 127.0.0.1.
void UDP4_LocalAddressText(char *text, size_t size) {
    if (!bind_address4 && InterfaceAddressText(AF_INET, text, size))
        return;
    in_addr address{};
    address.s_addr = bind_address4 ? bind_address4 : my_address;
    char numeric[INET_ADDRSTRLEN];
    if (!address.s_addr || !inet_ntop(AF_INET, &address, numeric, sizeof(numeric)))
        String_Copy(numeric, "127.0.0.1", sizeof(numeric));
    String_Copy(text, numeric, size);
}

// Same order of choice as for IPv4, with the text in brackets so that a port can be appended
// without being mistaken for another group. The last resort is "[::1]".
void UDP6_LocalAddressText(char *text, size_t size) {
    char numeric[INET6_ADDRSTRLEN];
    if (!IN6_IS_ADDR_UNSPECIFIED(&bind_address6)) {
        if (inet_ntop(AF_INET6, &bind_address6, numeric, sizeof(numeric)))
            String_Format(text, size, "[%s]", numeric);
        else
            String_Copy(text, "[::1]", size);
        return;
    }
    if (!InterfaceAddressText(AF_INET6, text, size))
        String_Copy(text, "[::1]", size);
}

// Returns the control socket, or -1 when IPv4 is switched off or the socket cannot be opened.
// bind_address4 must be settled before UDP4_OpenSocket, which binds to it, and started4 is set
// last so that a failed bind here merely disables IPv4.
int UDP4_Init() {
    if (COM_ArgIndex("-noudp") || COM_ArgIndex("-noudp4"))
        return -1;
    char name[64];
    if (gethostname(name, sizeof(name)) == -1)
        Con_WriteQuietLine("UDP4_Init: gethostname failed (%s)", std::strerror(errno));
    if (const int at = COM_ArgIndex("-ip")) {
        // The option's value is the next argument, so an -ip at the very end has none to read.
        if (at + 1 >= com_argc)
            System_Error("UDP4_Init: you must specify an IP address after -ip");
        in_addr parsed{};
        if (inet_pton(AF_INET, com_argv[at + 1], &parsed) != 1)
            System_Error("%s is not a valid IPv4 address", com_argv[at + 1]);
        bind_address4 = parsed.s_addr;
        String_Copy(udp4_address_text, com_argv[at + 1], sizeof(udp4_address_text));
        String_Copy(host_address_text, com_argv[at + 1], sizeof(host_address_text));
    } else {
        UDP4_GetHostName(host_address_text, sizeof(host_address_text));
        bind_address4 = 0;
        String_Copy(udp4_address_text, "INADDR_ANY", sizeof(udp4_address_text));
    }
    my_address = bind_address4;
    // Port 0 lets the system choose a free one, leaving the host port for the accept socket.
    control_v4 = UDP4_OpenSocket(0);
    if (control_v4 == -1) {
        Con_WriteQuietLine("UDP4_Init: Unable to open control socket, UDP disabled");
        return -1;
    }
    const sockaddr_storage target = Ipv4Address(INADDR_BROADCAST, net_bind_port);
    std::memcpy(&broadcast_target, &target, sizeof(broadcast_target));
    Con_WriteQuietLine("UDP4 Initialized: %s, %s", udp4_address_text, host_address_text);
    started4 = 1;
    return control_v4;
}

// Closing goes through UDP_CloseSocket, so the broadcast role is given up too if one of these
// sockets held it.
void UDP4_Shutdown() {
    CloseKept(accept_v4);
    CloseKept(control_v4);
    started4 = 0;
}

// Opens a socket bound to the -ip address, or to every interface when that is 0. The caller owns
// the descriptor and closes it with UDP_CloseSocket.
int UDP4_OpenSocket(int port) {
    const int socket_fd = NewSocket(AF_INET, "UDP4_OpenSocket");
    if (socket_fd == -1)
        return -1;
    sockaddr_storage address = Ipv4Address(bind_address4, port);
    if (bind(socket_fd, reinterpret_cast<sockaddr *>(&address), sizeof(sockaddr_in)) == 0)
        return socket_fd;
    // Saved first because close may overwrite errno before the message is built.
    const int failure = errno;
    close(socket_fd);
    if (started4)
        Host_Error("Unable to bind to %s (%s)", UDP_FormatAddress(&address, 0), std::strerror(failure));
    Con_WriteQuietLine("UDP4_OpenSocket: %s", std::strerror(failure));
    return -1;
}

int UDP4_Listen(int state) {
    // The name lookup can be slow, so it is skipped when stopping, when already listening and when
    // the address is known. Success also replaces the "INADDR_ANY" text with the real address.
    if (state && accept_v4 == -1 && !my_address)
        my_address = UDP4_GetHostName(udp4_address_text, sizeof(udp4_address_text));
    return Listen(state, accept_v4, UDP4_OpenSocket, "UDP4_Listen");
}

int UDP4_PollAcceptSocket() {
    return PollAccept(accept_v4);
}

// One socket at a time may broadcast. Its first call sets it up and records it; later calls go
// straight to sending. The role passes on once that socket is closed.
int UDP4_Broadcast(int socket, const uint8_t *data, int length) {
    if (socket != broadcast_socket) {
        if (broadcast_socket)
            System_Error("Attempted to use multiple broadcasts sockets");
        if (!my_address)
            my_address = UDP4_GetHostName(udp4_address_text, sizeof(udp4_address_text));
        const int on = 1;
        if (setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == -1) {
            Con_WriteLine("UDP, setsockopt: %s", std::strerror(errno));
            Con_WriteLine("Unable to make socket broadcast capable");
            return -1;
        }
        // Recorded only after setsockopt succeeds, so a failed attempt is tried again on the next
        // call.
        broadcast_socket = socket;
    }
    sockaddr_storage target{};
    std::memcpy(&target, &broadcast_target, sizeof(broadcast_target));
    return UDP_Write(socket, data, length, &target);
}

int UDP4_ParseAddress(const char *text, sockaddr_storage *address) {
    int a = 0, b = 0, c = 0, d = 0, port = 0;
    std::sscanf(text, "%d.%d.%d.%d:%d", &a, &b, &c, &d, &port);
    const uint32_t host = static_cast<uint32_t>((a & 255) << 24 | (b & 255) << 16 | (c & 255) << 8 | (d & 255));
    *address = Ipv4Address(htonl(host), port);
    return 0;
}

// A partial dotted address: the numbers given fill the low bytes, the rest come from my_address.
static int PartialAddress(const char *text, sockaddr_storage *address) {
    uint32_t numbers[4];
    int count = 0;
    const char *at = text;
    while (count < 4) {
        int digits = 0;
        uint32_t value = 0;
        while (*at >= '0' && *at <= '9') {
            // Three digits keep the value at 999 or less, so it cannot overflow before the range
            // test. An empty part, as in "10..5", is refused by that same test.
            if (++digits > 3)
                return -1;
            value = value * 10 + static_cast<uint32_t>(*at++ - '0');
        }
        if (!digits || value > 255)
            return -1;
        numbers[count++] = value;
        if (*at != '.')
            break;
        at++;
    }
    int port = net_bind_port;
    if (*at == ':') {
        char *end = nullptr;
        const long asked = std::strtol(at + 1, &end, 10);
        // Refuses a colon with no number after it, trailing characters as in "5:80x", and ports
        // outside 0 to 65535.
        if (end == at + 1 || *end || asked < 0 || asked > 65535)
            return -1;
        port = static_cast<int>(asked);
    } else if (*at) {
        return -1;
    }
    uint32_t host = 0, mask = 0;
    for (int i = 0; i < count; i++) {
        host = host << 8 | numbers[i];
        mask = mask << 8 | 0xFF;
    }
    const uint32_t own = ntohl(my_address);
    *address = Ipv4Address(htonl((own & ~mask) | host), port);
    return 0;
}

// A leading digit settles that the text is a dotted address, and there is no name lookup if it
// fails to parse. Other text is a host name with an optional port, which defaults to the host
// port.
int UDP4_ResolveName(const char *text, sockaddr_storage *address) {
    if (text[0] >= '0' && text[0] <= '9')
        return PartialAddress(text, address);
    char name[64];
    int port = net_bind_port;
    const char *colon = std::strrchr(text, ':');
    const size_t name_length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    // Leaves room for the terminator in name. A second colon means IPv6 text, which this driver
    // leaves alone.
    if (name_length > 63 || std::memchr(text, ':', name_length))
        return -1;
    std::memcpy(name, text, name_length);
    name[name_length] = 0;
    if (colon)
        port = std::atoi(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) || !found)
        return -1;
    *address = Ipv4Address(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr, port);
    freeaddrinfo(found);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// IPv6

static sockaddr_storage Ipv6Address(const in6_addr &address, int port) {
    sockaddr_storage storage{};
    auto *six = reinterpret_cast<sockaddr_in6 *>(&storage);
    six->sin6_family = AF_INET6;
    six->sin6_addr = address;
    six->sin6_port = htons(static_cast<uint16_t>(port));
    return storage;
}

// The first IPv4 result of the lookup, else the first IPv6 one; a port of 0 takes the host port.
static int LookUp(const char *host, const char *port, sockaddr_storage *address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) || !found)
        return -1;
    const addrinfo *chosen = nullptr;
    // Two passes make the preference independent of the order of results: the second finds
    // something to do only if the first chose nothing.
    for (const addrinfo *entry = found; entry && !chosen; entry = entry->ai_next)
        if (entry->ai_family == AF_INET)
            chosen = entry;
    for (const addrinfo *entry = found; entry && !chosen; entry = entry->ai_next)
        if (entry->ai_family == AF_INET6)
            chosen = entry;
    if (!chosen || chosen->ai_addrlen > sizeof(*address)) {
        freeaddrinfo(found);
        return -1;
    }
    *address = sockaddr_storage{};
    std::memcpy(address, chosen->ai_addr, chosen->ai_addrlen);
    freeaddrinfo(found);
    // A null port and an explicit 0 both arrive here as 0, so both end up with the host port.
    if (UDP_GetAddressPort(address) == 0)
        UDP_SetAddressPort(address, net_bind_port);
    return 0;
}

// Accepts "[::1]:26000", "[::1]", "name:26000", a bare name and a bare IPv6 address. The result
// may be an IPv4 address, because LookUp prefers one, so callers that need IPv6 must check the
// family.
int UDP6_ResolveName(const char *text, sockaddr_storage *address) {
    char host[256];
    if (text[0] == '[') {
        const char *close_bracket = std::strchr(text, ']');
        // 255 characters and the terminator exactly fill host.
        if (!close_bracket || close_bracket - text - 1 > 255)
            return -1;
        const size_t length = static_cast<size_t>(close_bracket - text - 1);
        std::memcpy(host, text + 1, length);
        host[length] = 0;
        return LookUp(host, close_bracket[1] == ':' ? close_bracket + 2 : nullptr, address);
    }
    const char *colon = std::strrchr(text, ':');
    // Several colons without brackets are one IPv6 address without a port.
    if (colon && std::strchr(text, ':') == colon) {
        const size_t length = static_cast<size_t>(colon - text);
        if (length <= 255) {
            std::memcpy(host, text, length);
            host[length] = 0;
            if (LookUp(host, colon + 1, address) == 0)
                return 0;
        }
    }
    // Reached with no colon, with several, or after the split at a single colon failed; the whole
    // text is then tried as the host.
    return LookUp(text, nullptr, address);
}

// Always refuses, so numeric IPv6 text has to go through UDP6_ResolveName.
int UDP6_ParseAddress(const char *, sockaddr_storage *) {
    return -1;
}

int UDP6_OpenSocket(int port) {
    const int socket_fd = NewSocket(AF_INET6, "UDP6_OpenSocket");
    if (socket_fd == -1)
        return -1;
    const int on = 1;
    // Without this, some systems let the IPv6 socket claim the IPv4 side of the port as well, and
    // the two drivers could not both listen on the host port.
    setsockopt(socket_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    sockaddr_storage address = Ipv6Address(bind_address6, port);
    if (bind(socket_fd, reinterpret_cast<sockaddr *>(&address), sizeof(sockaddr_in6)) == 0) {
        // Joins the group that UDP6_Broadcast sends to, so that this socket can receive such
        // searches. The zeroed interface index leaves the choice of interface to the system.
        ipv6_mreq group{};
        inet_pton(AF_INET6, "ff03::1", &group.ipv6mr_multiaddr);
        setsockopt(socket_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof(group));  // a refusal is fine
        return socket_fd;
    }
    const int failure = errno;
    close(socket_fd);
    // Recoverable, like the IPv4 one: a taken port must not end the program.
    if (started6)
        Host_Error("Unable to bind to %s (%s)", UDP_FormatAddress(&address, 0), std::strerror(failure));
    Con_WriteQuietLine("UDP6_OpenSocket: %s", std::strerror(failure));
    return -1;
}

int UDP6_Init() {
    if (COM_ArgIndex("-noudp") || COM_ArgIndex("-noudp6"))
        return -1;
    char name[64];
    if (gethostname(name, sizeof(name)) == -1) {
        Con_WriteQuietLine("UDP6_Init: gethostname failed (%s)", std::strerror(errno));
        // An empty name marks the failure, and the lookup below is then skipped in favour of
        // EAI_NONAME.
        name[0] = 0;
    }
    name[sizeof(name) - 1] = 0;
    if (const int at = COM_ArgIndex("-ip6")) {
        if (at + 1 >= com_argc)
            System_Error("UDP6_Init: you must specify an IP address after -ip6");
        sockaddr_storage resolved{};
        // The family test matters because a name with both kinds of address resolves to its IPv4
        // one, which cannot be bound here.
        if (UDP6_ResolveName(com_argv[at + 1], &resolved) == -1 || resolved.ss_family != AF_INET6)
            System_Error("%s is not a valid IPv6 address", com_argv[at + 1]);
        bind_address6 = reinterpret_cast<const sockaddr_in6 *>(&resolved)->sin6_addr;
        if (!udp6_address_text[0])
            String_Copy(udp6_address_text, com_argv[at + 1], sizeof(udp6_address_text));
    } else {
        bind_address6 = in6_addr{};
        // The text is for display and does not affect binding. It starts as "[::]" and is replaced
        // when the host name has an IPv6 address; a text kept from an earlier Init saves the
        // lookup.
        if (!udp6_address_text[0]) {
            String_Copy(udp6_address_text, "[::]", sizeof(udp6_address_text));
            addrinfo hints{};
            hints.ai_family = AF_INET6;
            hints.ai_socktype = SOCK_DGRAM;
            addrinfo *found = nullptr;
            const int failure = name[0] ? getaddrinfo(name, nullptr, &hints, &found) : EAI_NONAME;
            if (failure || !found) {
                Con_WriteQuietLine("UDP6_GetLocalAddress: gethostbyname failed (#%d: %s)", failure,
                                   gai_strerror(failure));
            } else {
                sockaddr_storage local{};
                std::memcpy(&local, found->ai_addr, found->ai_addrlen <= sizeof(local) ? found->ai_addrlen : 0);
                String_Copy(udp6_address_text, UDP_FormatAddress(&local, 0), sizeof(udp6_address_text));
                const size_t length = std::strlen(udp6_address_text);
                // The lookup asked for no port, so the formatted text ends in ":0"; cutting two
                // characters turns "[fe80:0:0:0:0:0:0:1]:0" into the address alone.
                if (length > 2 && std::strcmp(udp6_address_text + length - 2, ":0") == 0)
                    udp6_address_text[length - 2] = 0;
            }
            if (found)
                freeaddrinfo(found);
        }
    }
    own_address6 = bind_address6;
    control_v6 = UDP6_OpenSocket(0);
    if (control_v6 == -1) {
        Con_WriteQuietLine("UDP6_Init: Unable to open control socket, UDPv6 disabled");
        return -1;
    }
    multicast_target = sockaddr_in6{};
    multicast_target.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "ff03::1", &multicast_target.sin6_addr);
    multicast_target.sin6_port = htons(static_cast<uint16_t>(net_bind_port));
    Con_WriteQuietLine("IPv6 Initialized: %s", udp6_address_text);
    // Set after the control socket is open, so that a failed bind during Init returns -1 instead
    // of raising Host_Error.
    started6 = 1;
    return control_v6;
}

void UDP6_Shutdown() {
    CloseKept(accept_v6);
    CloseKept(control_v6);
    started6 = 0;
}

int UDP6_Listen(int state) {
    return Listen(state, accept_v6, UDP6_OpenSocket, "UDP6_Listen");
}

int UDP6_PollAcceptSocket() {
    return PollAccept(accept_v6);
}

// IPv6 has no broadcast, so the datagram goes to the multicast group joined in UDP6_OpenSocket. No
// socket option is needed, and so no single socket has to own the role as with IPv4.
int UDP6_Broadcast(int socket, const uint8_t *data, int length) {
    // Taken afresh on each send, so a host port changed since UDP6_Init is followed.
    multicast_target.sin6_port = htons(static_cast<uint16_t>(net_bind_port));
    sockaddr_storage target{};
    std::memcpy(&target, &multicast_target, sizeof(multicast_target));
    return UDP_Write(socket, data, length, &target);
}
