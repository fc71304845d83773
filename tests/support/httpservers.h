// Test support: loopback HTTP servers started for one test
#pragma once

#include <string>
#include <thread>
#include <vector>

// One of the servers of httpfixture.py on a free 127.0.0.1 port, stopped at the end of the scope.
// kind is "plain", "static" (then the folder it serves), "nginx", "apache" or "tinyproxy"; error()
// says why there is no port.
class FixtureServer {
public:
    explicit FixtureServer(const std::vector<std::string> &args);
    ~FixtureServer();
    FixtureServer(const FixtureServer &) = delete;
    FixtureServer &operator=(const FixtureServer &) = delete;
    int port() const { return port_; }
    const std::string &error() const { return error_; }
    std::string url(const std::string &path) const;
private:
    int pid_ = -1;
    int to_child_ = -1;
    int port_ = 0;
    std::string error_;
};

// A listener that takes one request, keeps its bytes and answers "200" with an empty body.
class CaptureServer {
public:
    CaptureServer();
    ~CaptureServer();
    int port() const { return port_; }
    std::string request();  // waits for the request
private:
    int fd_ = -1;
    int port_ = 0;
    std::string bytes_;
    std::thread thread_;
};

// A listener whose queue is full, so a further connection never completes.
class FullListener {
public:
    FullListener();
    ~FullListener();
    int port() const { return port_; }
private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};
