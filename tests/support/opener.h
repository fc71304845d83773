// Test support: a stand-in desktop opener that records what the engine started it with
#pragma once

#include <functional>
#include <string>

#include "tests/support/support.h"

// The path of the running test program.
std::string SelfPath();

// While one stands, the desktop opener is the test program itself: started by the engine with
// the log's name in its environment, it writes its open descriptors and arguments to the log
// ("fds: 0 1 2\nargv: [xdg-open] [path]\n") and ends before any test runs.
class StandInOpener {
public:
    StandInOpener();
    ~StandInOpener();
    StandInOpener(const StandInOpener &) = delete;
    StandInOpener &operator=(const StandInOpener &) = delete;

    // Runs one call with the next log named in the environment and returns what the opener
    // recorded, "" when it had not run within wait_seconds.
    std::string Record(const std::function<int()> &call, int expected_result = 1, double wait_seconds = 30);
    // The next log's path; the call started with it in PELL_TEST_OPENER_LOG writes there.
    std::string NextLog();
    static std::string WaitForLog(const std::string &log, double wait_seconds = 30);

private:
    TempDir dir_;
    std::string self_;
    int calls_ = 0;
};
