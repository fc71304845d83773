// Test support: loopback HTTP servers started for one test
#include "httpservers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// Provides servers on the loopback address whose ports the kernel picks, so that tests running at
// once do not collide. The two in-process listeners get their socket here: binding port 0 lets the
// kernel choose, and getsockname reads the choice back. FixtureServer runs a Python script
// instead, learns the port from the first line of its output and ends it by closing its input.
// CaptureServer fills its bytes on a thread, and they are complete once request() has joined it.
int ListenOn(int backlog, int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    listen(fd, backlog);
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

FixtureServer::FixtureServer(const std::vector<std::string> &args) {
    int in[2], out[2];
    // Close-on-exec keeps the child from holding the writing end of its own input, which would
    // hide the end of input that tells it to stop.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error_ = "no pipes";
        return;
    }
    std::string script = std::string(PELL_SOURCE_DIR) + "/tests/support/httpfixture.py";
    std::vector<std::string> argv = {"python3", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> raw;  // built before the fork: the child may not allocate
    for (auto &a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The copies at 0 and 1 do not inherit close-on-exec, so they survive the exec.
        dup2(in[0], 0);
        dup2(out[1], 1);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    close(in[0]);
    // With this end still open here, the read below would not see the end of output when the child
    // dies early.
    close(out[1]);
    to_child_ = in[1];
    std::string line;
    char c;
    // Blocks until a whole line has come or the child closes its output.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    if (line.rfind("PORT ", 0) == 0)
        port_ = std::stoi(line.substr(5));
    else if (line.rfind("MISSING ", 0) == 0)
        error_ = "the server program " + line.substr(8) + " is not installed (see the Makefile's PACKAGES)";
    else
        error_ = "the test server did not start: " + (line.empty() ? std::string("no answer") : line);
}

FixtureServer::~FixtureServer() {
    if (to_child_ >= 0)
        close(to_child_);  // the fixture stops its server when its input closes
    if (pid_ > 0) {
        // Up to 100 waits of 50 ms, about 5 seconds, before the kill.
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            usleep(50000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string FixtureServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

CaptureServer::CaptureServer() {
    fd_ = ListenOn(4, &port_);
    thread_ = std::thread([this] {
        int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0)
            return;
        char c;
        while (bytes_.find("\r\n\r\n") == std::string::npos && recv(conn, &c, 1, 0) == 1)
            bytes_ += c;
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        // Sends the text without its terminating null. MSG_NOSIGNAL turns a client that has gone
        // into an error instead of a SIGPIPE that would end the test program.
        send(conn, answer, sizeof(answer) - 1, MSG_NOSIGNAL);
        close(conn);
    });
}

std::string CaptureServer::request() {
    // The join makes bytes_ complete; a second call finds nothing to join and returns the same
    // text.
    if (thread_.joinable())
        thread_.join();
    return bytes_;
}

CaptureServer::~CaptureServer() {
    shutdown(fd_, SHUT_RDWR);  // ends a pending accept
    // The thread uses fd_ and bytes_, so it has to end before either goes.
    if (thread_.joinable())
        thread_.join();
    close(fd_);
}

FullListener::FullListener() {
    fd_ = ListenOn(0, &port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    // Fill the accept queue; the kernel then drops further handshakes.
    for (int i = 0; i < 4; i++) {
        // Non-blocking, because connects that find the queue full would otherwise hang here.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        fillers_.push_back(fd);
    }
    // Gives the kernel time to finish the handshakes that fill the queue.
    usleep(200000);
}

FullListener::~FullListener() {
    for (int fd : fillers_)
        close(fd);
    close(fd_);
}
