// Network tests: the fake master and game servers in python3 (tests/net/fake_master.py) beside the engine
#pragma once

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Whether every network interface of this process is a loopback one: searches broadcast, so they
// run only inside a namespace of their own (the net.search_in_namespace test).
inline bool OnlyLoopbackInterfaces() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool only = true;
    for (const ifaddrs *at = list; at; at = at->ifa_next)
        if (!(at->ifa_flags & IFF_LOOPBACK))
            only = false;
    freeifaddrs(list);
    return only;
}

// Skips a search test outside such a namespace; fails it there when the run asked for one.
#define REQUIRE_LOOPBACK_ONLY_NETWORK()                                                                 \
    do {                                                                                                \
        if (!OnlyLoopbackInterfaces()) {                                                                \
            if (std::getenv("PELL_REQUIRE_NETNS"))                                                      \
                FAIL() << "this run asked for a network namespace with only loopback";                 \
            GTEST_SKIP() << "searches broadcast: run inside a loopback-only namespace (unshare -rn)";   \
        }                                                                                               \
    } while (0)

// The script runs until its standard input closes; its lines are read as they come.
class FakeMaster {
public:
    explicit FakeMaster(const std::vector<std::string> &words) {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            return;
        // Built before the fork: the child may not allocate.
        std::vector<std::string> argv = {"python3", PELL_SOURCE_DIR "/tests/net/fake_master.py"};
        argv.insert(argv.end(), words.begin(), words.end());
        std::vector<char *> pointers;
        for (std::string &word : argv)
            pointers.push_back(word.data());
        pointers.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execvp("python3", pointers.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        fcntl(stdout_, F_SETFL, fcntl(stdout_, F_GETFL) | O_NONBLOCK);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (text_.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < limit) {
            Read();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::istringstream lines(text_);
        for (std::string word; lines >> word;) {
            if (word == "master")
                lines >> master_port;
            else if (word == "rogue")
                lines >> rogue_port;
            else if (word == "server") {
                int index = 0, port = 0;
                lines >> index >> port;
                server_ports.push_back(port);
            }
        }
        text_.erase(0, text_.find("ready\n") + 6);
    }
    ~FakeMaster() {
        if (stdin_ != -1)
            close(stdin_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        if (stdout_ != -1)
            close(stdout_);
    }
    FakeMaster(const FakeMaster &) = delete;
    FakeMaster &operator=(const FakeMaster &) = delete;

    // The event lines printed so far.
    std::vector<std::string> Events() {
        Read();
        std::vector<std::string> lines;
        std::istringstream in(text_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    int Count(const std::string &line) {
        int count = 0;
        for (const std::string &event : Events())
            count += event == line;
        return count;
    }

    int master_port = 0, rogue_port = 0;
    std::vector<int> server_ports;

private:
    void Read() {
        char chunk[4096];
        for (ssize_t got; stdout_ != -1 && (got = read(stdout_, chunk, sizeof(chunk))) > 0;)
            text_.append(chunk, static_cast<size_t>(got));
    }
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string text_;
};
