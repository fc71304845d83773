// Network tests: socket address records made from address texts
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// The record is zeroed first, so bytes not set here stay 0. The text must be a numeric address:
// inet_pton looks up no names.
inline sockaddr_storage V4(const char *text, int port) {
    sockaddr_storage address{};
    auto *four = reinterpret_cast<sockaddr_in *>(&address);
    four->sin_family = AF_INET;
    inet_pton(AF_INET, text, &four->sin_addr);
    four->sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// The scope is a separate number because inet_pton takes no "%scope" suffix.
inline sockaddr_storage V6(const char *text, int port, uint32_t scope = 0) {
    sockaddr_storage address{};
    auto *six = reinterpret_cast<sockaddr_in6 *>(&address);
    six->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &six->sin6_addr);
    six->sin6_port = htons(static_cast<uint16_t>(port));
    six->sin6_scope_id = scope;
    return address;
}
