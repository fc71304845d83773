// Tests of the application folders and the desktop opener
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/appfolders.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "tests/support/opener.h"
#include "tests/support/support.h"

namespace {

class DesktopTest : public testing::Test {
protected:
    TempDir dir_;
    StandInOpener opener_;
};

TEST_F(DesktopTest, OpenerInheritsOnlyTheStandardDescriptors) {
    int stray = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    int pipe_ends[2];
    // Both ends are also open without close-on-exec, so they would show up in the opener's list if
    // they were passed on.
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Below 3 the stray descriptor would take a standard number, and the log could not tell it
    // from the real one.
    ASSERT_GE(stray, 3);
    std::string path = dir_.file("shown.txt");
    WriteWholeFile(path, "x");
    std::string log = opener_.Record([&] { return Platform_OpenWithDesktop(path.c_str()); });
    close(stray);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_EQ(log, "fds: 0 1 2\nargv: [xdg-open] [" + path + "]\n");
}

TEST_F(DesktopTest, RepeatedOpensLeaveNoChildBehind) {
    std::vector<std::string> logs;
    for (int i = 0; i < 5; i++) {
        std::string log = dir_.file("repeat" + std::to_string(i) + ".log");
        // The child takes the log's name from the environment it inherits, so it has to be set
        // before the opener starts. Each round has its own file, so every start can be checked.
        setenv("PELL_TEST_OPENER_LOG", log.c_str(), 1);
        EXPECT_EQ(Platform_OpenWithDesktop(dir_.path().c_str()), 1);
        unsetenv("PELL_TEST_OPENER_LOG");
        logs.push_back(log);
    }
    for (const std::string &log : logs)
        EXPECT_NE(StandInOpener::WaitForLog(log), "");
    // Neither a running nor a finished child is left to this process.
    errno = 0;
    // With WNOHANG a running child would give 0 and a finished one its process id. Only a process
    // with no children at all gets -1 with ECHILD.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(DesktopTest, OpenAndShowPickTheirPath) {
    std::string file = dir_.file("sub/file.txt");
    WriteWholeFile(file, "x");
    std::string folder = dir_.file("sub");
    EXPECT_EQ(opener_.Record([&] { return Desktop_Open(folder.c_str()); }),
              "fds: 0 1 2\nargv: [xdg-open] [" + folder + "]\n");
    // Showing a file opens the folder that holds it.
    EXPECT_EQ(opener_.Record([&] { return Desktop_ShowFile(file.c_str()); }),
              "fds: 0 1 2\nargv: [xdg-open] [" + folder + "]\n");
    std::string exe_folder = std::filesystem::path(SelfPath()).parent_path().string();
    EXPECT_EQ(opener_.Record([] { return Desktop_ShowExecutable(); }),
              "fds: 0 1 2\nargv: [xdg-open] [" + exe_folder + "]\n");
    // A path that looks like an option reaches the opener as a path.
    EXPECT_EQ(opener_.Record([] { return Platform_OpenWithDesktop("-v"); }), "fds: 0 1 2\nargv: [xdg-open] [./-v]\n");

    // Neither call may succeed for a path that does not exist, so they run outside Record, with no
    // log to wait for.
    std::string missing = dir_.file("missing.txt");
    EXPECT_EQ(Desktop_Open(missing.c_str()), 0);
    EXPECT_EQ(Desktop_ShowFile(missing.c_str()), 0);
}

// The print hook is a plain function and cannot capture anything, so its lines are collected here;
// a test clears them before use.
std::vector<std::string> printed;
int RecordPrint(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    printed.push_back(text);
    return n;
}

TEST_F(DesktopTest, ShowingAMissingFileSaysSoTwice) {
    // Starts from the default hooks and replaces only the printing, so the rest works as usual.
    Core_Hooks hooks = Core_DefaultHooks;
    hooks.print = RecordPrint;
    Core_Init("PellTest", &hooks, nullptr);
    printed.clear();
    std::string missing = dir_.file("gone/file.txt");
    EXPECT_EQ(Platform_ShowInFolder(missing.c_str()), 0);
    // Comes before the asserts, because a failed ASSERT_EQ leaves the test at once and would skip
    // it.
    Core_Init("PellTest", nullptr, nullptr);
    ASSERT_EQ(printed.size(), 2u);
    // The message with the path comes first, then the general one without it.
    EXPECT_EQ(printed[0], "File \"" + missing + "\" does not exist to show");
    EXPECT_EQ(printed[1], "File does not exist to show");
}

TEST(AppFolders, ExecutableFolderComesFromProc) {
    std::string self = SelfPath();
    EXPECT_EQ(std::string(Platform_GetExecutablePath()), self);
    const char *folder = Folder_GetExecutable();
    EXPECT_EQ(std::string(folder), std::filesystem::path(self).parent_path().string());
    EXPECT_EQ(Folder_GetExecutable(), folder);  // the same buffer every time
    EXPECT_NE(std::string(folder).back(), '/');
    EXPECT_EQ(std::string(Folder_GetCurrent()), std::filesystem::current_path().string());
}

TEST(AppFolders, CachesFolderIsLocalWhateverTheName) {
    const char *caches = Folder_GetCaches();
    EXPECT_STREQ(caches, "./_caches");
    EXPECT_EQ(Folder_GetCaches(), caches);
    EXPECT_STREQ(Platform_GetCachesFolder("Another"), "./_caches");
}

TEST(AppFoldersDeathTest, CachesFolderNeedsAnAppName) {
    // The statement runs in a child process, so the empty name and the exit do not touch the other
    // tests. The message is matched against the child's error output.
    EXPECT_EXIT(
        {
            Core_Init("", nullptr, nullptr);
            Folder_GetCaches();
        },
        testing::ExitedWithCode(1), "App name not set");
}

}  // namespace
