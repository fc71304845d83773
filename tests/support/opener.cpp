// Test support: a stand-in desktop opener that records what the engine started it with
#include "tests/support/opener.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/appfolders.h"

namespace {

// Runs before main in every test program that uses the stand-in, and acts only when started as it.
const bool started_as_opener = [] {
    // Unset in an ordinary test run, where the initializer returns and main goes on.
    const char *log = std::getenv("PELL_TEST_OPENER_LOG");
    if (!log)
        return false;
    std::string report = "fds:";
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(dir)) {
            // Skips "." and ".." and the descriptor opendir itself opened, which the engine did
            // not pass on.
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir))
                continue;
            report += " ";
            report += entry->d_name;
        }
        closedir(dir);
    }
    report += "\nargv:";
    // There is no argv before main, so the arguments come from /proc, where a null byte ends each
    // one.
    const std::string cmdline = ReadWholeFile("/proc/self/cmdline");
    for (size_t start = 0; start < cmdline.size();) {
        const size_t end = cmdline.find('\0', start);
        report += " [" + cmdline.substr(start, end - start) + "]";
        start = end + 1;
    }
    report += "\n";
    const std::string temp = std::string(log) + ".part";
    WriteWholeFile(temp, report);
    // The rename shows the log only once it is complete, since WaitForLog checks just that the
    // file exists.
    std::rename(temp.c_str(), log);
    _exit(0);
}();

}  // namespace

std::string SelfPath() {
    return std::filesystem::canonical("/proc/self/exe").string();
}

StandInOpener::StandInOpener() : self_(SelfPath()) {
    // Points into self_, so it is good only while this object lives.
    desktop_opener_path = self_.c_str();
}

StandInOpener::~StandInOpener() {
    desktop_opener_path = "/usr/bin/xdg-open";
}

std::string StandInOpener::NextLog() {
    // A fresh number for each call keeps an older log from passing for the new one.
    return dir_.file("opener" + std::to_string(calls_++) + ".log");
}

std::string StandInOpener::Record(const std::function<int()> &call, int expected_result, double wait_seconds) {
    const std::string log = NextLog();
    setenv("PELL_TEST_OPENER_LOG", log.c_str(), 1);
    const int result = call();
    // Left set, the variable would turn any later child running this program into the opener.
    unsetenv("PELL_TEST_OPENER_LOG");
    EXPECT_EQ(result, expected_result);
    return WaitForLog(log, wait_seconds);
}

std::string StandInOpener::WaitForLog(const std::string &log, double wait_seconds) {
    // 200 looks a second, 5 ms apart.
    for (int i = 0; i < wait_seconds * 200 && !std::filesystem::exists(log); i++)
        usleep(5000);
    return std::filesystem::exists(log) ? ReadWholeFile(log) : "";
}
