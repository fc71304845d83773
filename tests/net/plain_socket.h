// Network tests: a plain UDP socket of the test's own on a loopback address
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/net/addresses.h"

// A plain UDP socket on a loopback host, standing in for an operator's program or a client.
struct PlainSocket {
    explicit PlainSocket(const char *host = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_storage address = V4(host, 0);
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(sockaddr_in));
        timeval wait{0, 20000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    ~PlainSocket() { close(fd); }
    PlainSocket(const PlainSocket &) = delete;
    PlainSocket &operator=(const PlainSocket &) = delete;
    void SendTo(int port, const std::string &bytes) const {
        sockaddr_storage to = V4("127.0.0.1", port);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(sockaddr_in));
    }
    // The next datagram, or empty after a while.
    std::string Receive(const std::function<void()> &pass = nullptr) const {
        char data[9000];
        for (int i = 0; i < 50; i++) {
            if (pass)
                pass();
            const ssize_t got = recv(fd, data, sizeof(data), 0);
            if (got > 0)
                return std::string(data, static_cast<size_t>(got));
        }
        return "";
    }
    int Port() const {
        sockaddr_in bound{};
        socklen_t length = sizeof(bound);
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
        return ntohs(bound.sin_port);
    }
    int fd;
};
