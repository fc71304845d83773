// Network tests: the raw UDP peer in python3 (tests/net/udp_peer.py) run beside the engine
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The peer runs its actions while the test drives the engine; its first line is its port.
class UdpPeer {
public:
    explicit UdpPeer(const std::vector<std::string> &actions) {
        std::string command = "exec python3 '" PELL_SOURCE_DIR "/tests/net/udp_peer.py'";
        for (const std::string &action : actions)
            command += " '" + action + "'";
        pipe_ = popen(command.c_str(), "r");
        char line[64] = {};
        if (pipe_ && std::fgets(line, sizeof(line), pipe_))
            port = std::atoi(line);
    }
    ~UdpPeer() {
        if (pipe_)
            pclose(pipe_);
    }
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    // Runs the pass until the peer has done its actions (or the limit); its output lines.
    std::vector<std::string> Finish(const std::function<void()> &pass, double limit_seconds = 30) {
        if (!pipe_)
            return {"the peer did not start"};
        const int fd = fileno(pipe_);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::string text;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
        while (std::chrono::steady_clock::now() < limit && text.find("\nend\n") == std::string::npos &&
               text.rfind("end\n", 0) != 0) {
            if (pass)
                pass();
            char chunk[4096];
            const ssize_t got = read(fd, chunk, sizeof(chunk));
            if (got > 0)
                text.append(chunk, static_cast<size_t>(got));
            else if (got == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            if (text.compare(at, end - at, "end") != 0)
                lines.push_back(text.substr(at, end - at));
        return lines;
    }

    int port = 0;

private:
    FILE *pipe_ = nullptr;
};

// Bytes as the lower-case hexadecimal text the peer speaks.
inline std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

inline std::string Big(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

inline std::string Little(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A datagram of the transport: header word (flags | length), sequence, data.
inline std::string Datagram(uint32_t flags, uint32_t sequence, const std::string &data, int length_field = -1) {
    const uint32_t length = length_field >= 0 ? static_cast<uint32_t>(length_field) : static_cast<uint32_t>(data.size() + 8);
    return Big(flags | length) + Big(sequence) + data;
}

// A control datagram: header 0x8000 with the length, code, body.
inline std::string Control(int code, const std::string &body) {
    const std::string rest = std::string(1, static_cast<char>(code)) + body;
    return Big(0x80000000u | static_cast<uint32_t>(rest.size() + 4)) + rest;
}
