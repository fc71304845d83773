// Tests of the engine as a program: start-up, the host frame, quitting and the start-up failures
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

void RunTool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/python3");
    ProcessResult result = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    ASSERT_EQ(result.status, 0) << result.err;
}

// No display and no audio: a fatal error then reports on standard error instead of waiting
// for a click on a message box.
const std::vector<std::string> kHeadless = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy",
                                            "SDL_AUDIODRIVER=dummy"};

// A window on the X server the tests run under. The graphics driver is unloaded when the window
// closes at exit, and what it still holds is then reported as a leak of a nameless module; the
// video tests look for leaks of the engine's own with the driver kept loaded.
const std::vector<std::string> kWindowed = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};

// A base folder with ul1/pak0.pak holding brint.rc (which runs the "+" commands) and gfx.wad,
// all made by the project's data makers.
class ProgramTest : public testing::Test {
protected:
    void MakeGame(bool with_wad = true, const std::string &rc = "stuffcmds\n") {
        const std::string tools = PELL_TOOLS_DIR;
        std::filesystem::create_directories(base.file("ul1"));
        std::vector<std::string> pak = {tools + "/pak.py", base.file("ul1/pak0.pak"), "--text", "brint.rc=" + rc};
        if (with_wad) {
            RunTool({tools + "/pictures.py", "palette", base.file("palette.lmp")});
            RunTool({tools + "/pictures.py", "conchars", base.file("conchars")});
            RunTool({tools + "/pictures.py", "colormap", base.file("colormap.lmp")});
            RunTool({tools + "/wad.py", base.file("gfx.wad"), "--table", "palette=" + base.file("palette.lmp"),
                     "--raw", "conchars=" + base.file("conchars")});
            pak.push_back("gfx.wad=" + base.file("gfx.wad"));
            // The window's palette and colour map.
            pak.push_back("gfx/palette.lmp=" + base.file("palette.lmp"));
            pak.push_back("gfx/colormap.lmp=" + base.file("colormap.lmp"));
            RunTool({tools + "/pictures.py", "text", base.file("conback.lmp"), "PELL"});
            pak.push_back("gfx/conback.lmp=" + base.file("conback.lmp"));
        }
        RunTool(pak);
    }

    // Runs the engine from the base folder with -basedir and the given arguments.
    ProcessResult Run(std::vector<std::string> arguments, double timeout = 30) {
        const std::vector<std::string> loopback = LoopbackSwitches(port);
        arguments.insert(arguments.begin(), loopback.begin(), loopback.end());
        arguments.insert(arguments.begin(), {PELL_EXE, "-basedir", base.path()});
        return RunProcess(arguments, kHeadless, timeout);
    }

    std::string LogName() const { return "ul1/bconsole_port_" + std::to_string(port) + ".log"; }
    std::string DedicatedLog() { return ReadWholeFile(base.file(LogName())); }
    // The switches of LoopbackSwitches as one shell text.
    std::string LoopbackText() const {
        std::string text;
        for (const std::string &word : LoopbackSwitches(port))
            text += " " + word;
        return text;
    }

    const int port = FreeUdpPort();  // each run its own port on the loopback addresses

    TempDir base;
};

TEST_F(ProgramTest, DedicatedServerRunsTheCommandLineAndQuits) {
    MakeGame();
    ProcessResult result = Run({"-dedicated", "+echo", "hello", "+quit"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::string log = DedicatedLog();
    const size_t command_line = log.find("Command line: [");
    const size_t initialized = log.find("========= Brint Initialized =========");
    const size_t hello = log.find("\nhello \n");
    ASSERT_NE(command_line, std::string::npos) << log;
    ASSERT_NE(initialized, std::string::npos) << log;
    ASSERT_NE(hello, std::string::npos) << log;
    EXPECT_LT(command_line, initialized);
    EXPECT_LT(initialized, hello) << "the command line runs in the first frame, after start-up";
    EXPECT_NE(log.find("-dedicated +echo hello +quit"), std::string::npos) << log;
}

// The memory module starts before the command lists; its commands must still reach them.
TEST_F(ProgramTest, MemoryCommandsAreRegistered) {
    MakeGame();
    ProcessResult result = Run({"-dedicated", "+hunk_print", "+flush", "+quit"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string log = DedicatedLog();
    EXPECT_EQ(log.find("Unknown command"), std::string::npos) << log;
    EXPECT_NE(log.find("-HOST_HUNKLEVEL-"), std::string::npos) << log;
}

TEST_F(ProgramTest, TheSampleGameStartsAndQuits) {
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    TempDir copy;
    std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
    std::vector<std::string> argv = {PELL_EXE, "-dedicated", "-basedir", copy.path()};
    for (const std::string &word : LoopbackSwitches(port))
        argv.push_back(word);
    argv.insert(argv.end(), {"+echo", "sample up", "+quit"});
    ProcessResult result = RunProcess(argv, kHeadless);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::string log = ReadWholeFile(copy.file(LogName()));
    EXPECT_NE(log.find("\nsample up \n"), std::string::npos) << log;
}

// A plain start runs every module's init, and its shut-down writes config.cfg; a dedicated
// server stops after the server's init and writes no configuration.
TEST_F(ProgramTest, OnlyAPlainStartWritesTheConfiguration) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "a plain start opens a window: run under xvfb-run";
    MakeGame();
    const std::string command = "cd '" + base.path() + "' && exec '" + PELL_EXE + "' -basedir '" + base.path() +
                                "' -window -width 640 -height 480 +con_logcenterprint +version +quit";
    ProcessResult plain = RunProcess({"/bin/sh", "-c", command}, kWindowed, 30);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "");
    const std::string log = ReadWholeFile(base.file("ul1/bconsole.log"));
    EXPECT_NE(log.find("\"con_logcenterprint\" is \"1\""), std::string::npos) << "the client started: " << log;
    EXPECT_NE(log.find("DurArizo Pell SDL Linux (Build: 1038)\nExe: pell ("), std::string::npos) << log;
    const std::string config = ReadWholeFile(base.file("ul1/config.cfg"));
    EXPECT_EQ(config.rfind("// Pell\n", 0), 0u) << config;
    EXPECT_NE(config.find("host_maxfps \"72\""), std::string::npos) << config;

    std::filesystem::remove(base.file("ul1/config.cfg"));
    ProcessResult dedicated = Run({"-dedicated", "+con_logcenterprint", "+quit"});
    EXPECT_EQ(dedicated.status, 0) << dedicated.err;
    EXPECT_NE(DedicatedLog().find("Unknown command \"con_logcenterprint\""), std::string::npos) << DedicatedLog();
    EXPECT_FALSE(std::filesystem::exists(base.file("ul1/config.cfg")));
}

// A plain start that runs brint.rc and quits, from inside the base folder so that the per-user
// copy of config.cfg lands there too; returns the console log.
std::string RunPlainFrom(const std::string &folder, const std::string &arguments) {
    EXPECT_NE(getenv("DISPLAY"), nullptr) << "a plain start opens a window: run under xvfb-run";
    const std::string command = "cd '" + folder + "' && exec '" + PELL_EXE + "' -basedir '" + folder +
                                "' -window -width 640 -height 480 " + arguments;
    ProcessResult result = RunProcess({"/bin/sh", "-c", command}, kWindowed, 30);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    return ReadWholeFile(folder + "/ul1/bconsole.log");
}

// Placeholder settings and the key bindings survive a run that rewrites
// config.cfg, and reading them logs nothing.
TEST_F(ProgramTest, TheConfigurationKeepsPlaceholderSettingsAndBindings) {
    MakeGame(true, "exec config.cfg\nstuffcmds\n");
    WriteWholeFile(base.file("ul1/config.cfg"), "// Pell\n"
                                                "unbindall\n"
                                                "bind \"SPACE\" \"+jump\"\n"
                                                "bind \"w\" \"+forward\"\n"
                                                "bind \"F1\" \"help\"\n"
                                                "bind \"MOUSE1\" \"+attack\"\n"
                                                "sensitivity \"5\"\n"
                                                "volume \"0.3\"\n"
                                                "scr_clock \"1\"\n"
                                                "gl_clear \"1\"\n");
    for (int run = 0; run < 2; run++) {
        const std::string log = RunPlainFrom(base.path(), "+quit");
        EXPECT_EQ(log.find("Unknown command"), std::string::npos) << log;
        const std::string config = ReadWholeFile(base.file("ul1/config.cfg"));
        EXPECT_EQ(config.rfind("// Pell\nunbindall\n"
                               "bind \"SPACE\" \"+jump\"\n"
                               "bind \"w\" \"+forward\"\n"
                               "bind \"F1\" \"help\"\n"
                               "bind \"MOUSE1\" \"+attack\"\n",
                               0),
                  0u)
            << config;
        for (const char *line : {"\nsensitivity \"5\"\n", "\nvolume \"0.3\"\n", "\nscr_clock \"1\"\n",
                                 "\ngl_clear \"1\"\n", "\nhost_maxfps \"72\"\n", "\nfov \"90\"\n"})
            EXPECT_NE(config.find(line), std::string::npos) << line << config;
        EXPECT_EQ(config.find("\nlmx_blood "), std::string::npos) << "a placeholder without a text is left out: " << config;
        EXPECT_EQ(ReadWholeFile(base.file("_caches/ul1/config.cfg")), config);
    }
}

// The sample game's default.cfg binds its keys and sets client settings on a client.
TEST_F(ProgramTest, TheSampleGamesDefaultsRunOnAClient) {
    TempDir copy;
    std::filesystem::copy(std::string(PELL_BINARY_DIR) + "/sample", copy.path(),
                          std::filesystem::copy_options::recursive);
    std::filesystem::remove(copy.file("ul1/config.cfg"));  // a run of the sample game writes one
    const std::string log = RunPlainFrom(copy.path(), "+quit");
    EXPECT_EQ(log.find("Unknown command"), std::string::npos) << log;
    const std::string config = ReadWholeFile(copy.file("ul1/config.cfg"));
    for (const char *line : {"\nbind \"SPACE\" \"+jump\"\n", "\nbind \"1\" \"impulse 1\"\n",
                             "\nbind \"w\" \"+forward\"\n", "\nbind \"PAUSE\" \"pause\"\n",
                             "\nbind \"MOUSE1\" \"+attack\"\n", "\nbind \"F8\" \"menu_preferences\"\n",
                             "\nsensitivity \"3\"\n", "\nviewsize \"100\"\n"})
        EXPECT_NE(config.find(line), std::string::npos) << line << config;
}

// Without -basedir the base folder is the current folder, unless only the executable's folder
// holds ul1/pak0.pak.
TEST_F(ProgramTest, TheBaseFolderIsTheCurrentOneUnlessOnlyTheExecutableHasTheGame) {
    MakeGame();  // the executable's folder
    const std::string program = base.file("pell");
    std::filesystem::copy_file(PELL_EXE, program);
    TempDir elsewhere;
    const std::string command = "cd '" + elsewhere.path() + "' && exec '" + program + "' -dedicated" + LoopbackText() + " +echo here +quit";

    ProcessResult beside = RunProcess({"/bin/sh", "-c", command}, kHeadless, 30);
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_NE(DedicatedLog().find("\nhere \n"), std::string::npos) << DedicatedLog();

    std::filesystem::remove(base.file(LogName()));
    std::filesystem::create_directories(elsewhere.file("ul1"));
    std::filesystem::copy_file(base.file("ul1/pak0.pak"), elsewhere.file("ul1/pak0.pak"));
    ProcessResult both = RunProcess({"/bin/sh", "-c", command}, kHeadless, 30);
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_NE(ReadWholeFile(elsewhere.file(LogName())).find("\nhere \n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(base.file(LogName()))) << "the current folder wins";
}

// Commands that wait run in later frames: the frame loop keeps going until quit.
TEST_F(ProgramTest, WaitingCommandsRunInLaterFrames) {
    MakeGame();
    ProcessResult result = Run({"-dedicated", "+echo", "one;wait;echo", "two;wait;wait;echo", "three", "+quit"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string log = DedicatedLog();
    const size_t one = log.find("\none \n"), two = log.find("\ntwo \n"), three = log.find("\nthree \n");
    ASSERT_NE(one, std::string::npos) << log;
    ASSERT_NE(three, std::string::npos) << log;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
}

// Waits for a child to end; -1 when it is still running after the time limit (it is then killed).
int WaitForExit(pid_t pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The window system's quit event (SDL turns a termination signal into one) ends a running server
// with one last frame and the orderly shut-down.
TEST_F(ProgramTest, AQuitEventEndsTheProgramWithStatusZero) {
    MakeGame();
    const std::string out_path = base.file("stdout.txt");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const std::string &e : kHeadless) {
            const size_t eq = e.find('=');
            if (eq + 1 == e.size())
                unsetenv(e.substr(0, eq).c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(out, 1);
        dup2(in, 0);
        signal(SIGTERM, SIG_DFL);
        const std::string port_text = std::to_string(port);
        execl(PELL_EXE, PELL_EXE, "-dedicated", "-basedir", base.path().c_str(), "-ip", "127.0.0.1", "-ip6", "::1",
              "-port", port_text.c_str(), "+echo", "running", static_cast<char *>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The echo's own line, not the command line's.
    while (DedicatedLog().find("\nrunning \n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(DedicatedLog().find("\nrunning \n"), std::string::npos) << DedicatedLog();

    kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 30), 0);
    EXPECT_EQ(ReadWholeFile(out_path), "");
}

struct FailureCase {
    const char *name;
    std::vector<std::string> arguments;
    bool with_wad;
    const char *text;  // the fatal message
    bool in_log;       // the console log is open by then
};

void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << c.name;
}

class StartupFailureTest : public ProgramTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailureTest, StopsWithTheMessageAndStatusOne) {
    const FailureCase &c = GetParam();
    MakeGame(c.with_wad);
    ProcessResult result = Run(c.arguments);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.text), std::string::npos) << result.err;
    if (c.in_log) {
        const std::string log = DedicatedLog();
        EXPECT_NE(log.find(std::string("System_Error: ") + c.text), std::string::npos) << log;
    }
}

const FailureCase kFailures[] = {
    {"MissingWad", {"-dedicated", "+quit"}, false, "W_LoadWadFile: couldn't load gfx.wad", true},
    {"MissingGameFolder", {"-dedicated", "-game", "nowhere", "+quit"}, true, "/nowhere does not exist", false},
    {"NegativeHeap", {"-dedicated", "-heapsize", "-1", "+quit"}, true,
     "Memory_Init: -heapsize -1 is not a size in KB from 0 to 2097151", false},
    {"HeapBeyond32Bits", {"-dedicated", "-heapsize", "4194304", "+quit"}, true,
     "Memory_Init: -heapsize 4194304 is not a size in KB from 0 to 2097151", false},
    {"ZoneLargerThanHeap", {"-dedicated", "-heapsize", "1024", "-zone", "2048", "+quit"}, true,
     "Hunk_Alloc: failed on", false},
    {"ZoneWithoutSize", {"-dedicated", "+quit", "-zone"}, true,
     "Memory_Init: you must specify a size in KB after -zone", false},
    {"DedicatedAndListen", {"-dedicated", "-listen", "+quit"}, true,
     "Only one of -dedicated or -listen can be specified", true},
};

INSTANTIATE_TEST_SUITE_P(Program, StartupFailureTest, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

}  // namespace
