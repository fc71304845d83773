// Networking: the LAN drivers over UDP for IPv4 and IPv6, their sockets and address texts
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// A LAN driver: a row of operations over one address family; the datagram driver picks by index.
struct lan_driver {
    const char *name;
    int initialized;
    int controlSocket;
    int (*Init)();
    void (*Shutdown)();
    int (*Listen)(int state);
    int (*OpenSocket)(int port);
    int (*CloseSocket)(int socket);
    int (*Connect)(int socket, sockaddr_storage *address);
    int (*PollAcceptSocket)();
    int (*Read)(int socket, uint8_t *buffer, int size, sockaddr_storage *address);
    int (*Write)(int socket, const uint8_t *data, int length, sockaddr_storage *address);
    int (*Broadcast)(int socket, const uint8_t *data, int length);
    const char *(*FormatAddress)(const sockaddr_storage *address, int masked);
    int (*ParseAddress)(const char *text, sockaddr_storage *address);
    int (*GetBoundAddress)(int socket, sockaddr_storage *address);
    int (*AddressToName)(const sockaddr_storage *address, char *text, int size);
    int (*ResolveName)(const char *text, sockaddr_storage *address);
    int (*CompareAddresses)(const sockaddr_storage *a, const sockaddr_storage *b);
    int (*GetAddressPort)(const sockaddr_storage *address);
    int (*SetAddressPort)(sockaddr_storage *address, int port);
    int acceptSocket;
};
inline constexpr int LAN_DRIVER_COUNT = 2;
extern lan_driver lan_drivers[LAN_DRIVER_COUNT];

extern uint32_t my_address;     // the host's own IPv4 address, network order; 0 until known
extern char udp4_address_text[64];
extern char udp6_address_text[64];

int UDP4_Init();
void UDP4_Shutdown();
int UDP4_Listen(int state);
int UDP4_OpenSocket(int port);
int UDP4_PollAcceptSocket();
int UDP4_Broadcast(int socket, const uint8_t *data, int length);
int UDP4_ParseAddress(const char *text, sockaddr_storage *address);
int UDP4_ResolveName(const char *text, sockaddr_storage *address);
uint32_t UDP4_GetHostName(char *text, int size);
// The address others reach this host at, without the port: the bound address, else one of an
// interface that is up (IPv6 in brackets), else the loopback address.
void UDP4_LocalAddressText(char *text, size_t size);
void UDP6_LocalAddressText(char *text, size_t size);

int UDP6_Init();
void UDP6_Shutdown();
int UDP6_Listen(int state);
int UDP6_OpenSocket(int port);
int UDP6_PollAcceptSocket();
int UDP6_Broadcast(int socket, const uint8_t *data, int length);
int UDP6_ParseAddress(const char *text, sockaddr_storage *address);
int UDP6_ResolveName(const char *text, sockaddr_storage *address);

int UDP_CloseSocket(int socket);
int UDP_Connect(int socket, sockaddr_storage *address);
int UDP_Read(int socket, uint8_t *buffer, int size, sockaddr_storage *address);
int UDP_Write(int socket, const uint8_t *data, int length, sockaddr_storage *address);
const char *UDP_FormatAddress(const sockaddr_storage *address, int masked);
int UDP_GetBoundAddress(int socket, sockaddr_storage *address);
int UDP_AddressToName(const sockaddr_storage *address, char *text, int size);
int UDP_CompareAddresses(const sockaddr_storage *a, const sockaddr_storage *b);
int UDP_GetAddressPort(const sockaddr_storage *address);
int UDP_SetAddressPort(sockaddr_storage *address, int port);
// Forgets the drivers' state without closing anything (a restart of memory in the tests).
void UDP_Forget();
