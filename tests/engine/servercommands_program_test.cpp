// Tests of the engine as a program: a dedicated server's network start-up and its server commands
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.h"

namespace {

// Runs the built engine as a child process on a private copy of the sample game and checks its
// exit status and the text it leaves behind. Each table row gives arguments, scripts and expected
// texts; the parameterised test turns it into a command line, runs it with dummy video and audio,
// and searches the log, or standard error for a fatal stop, from front to back. A separate test
// assembles its own game logic into a second game folder and follows a level change through the
// log. The port ties a run to its result, because the server's log is named after it.
const std::vector<std::string> kHeadless = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy",
                                            "SDL_AUDIODRIVER=dummy"};

// One run of the engine. The status also picks the text that is searched: 0 means the log file,
// anything else standard error. The last two fields default to empty, so a row may stop after
// in_order; one that needs absent but no files puts {} between them, as
// NoHDFolderOnADedicatedServer does.
struct ProgramCase {
    const char *name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> in_order;  // texts of the log (or, for a fatal stop, of standard error); "{port}"
                                        // stands for the server's port
    std::vector<std::pair<std::string, std::string>> files = {};  // written into ul1 first
    std::vector<std::string> absent = {};                          // texts the log never holds
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
    // instead of the bytes of the struct.
    friend void PrintTo(const ProgramCase &c, std::ostream *out) { *out << c.name; }
};

class ServerProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ServerProgramTest, PrintsTheExpectedLinesInOrder) {
    const ProgramCase &c = GetParam();
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    TempDir copy;
    // The run writes its log into the game folder and some rows add scripts there, so each test
    // works on its own copy and the sample stays as it was.
    std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
    // The server binds loopback only, on a port no other test holds.
    std::vector<std::string> argv = {PELL_EXE, "-basedir", copy.path(), "-ip", "127.0.0.1", "-ip6", "::1"};
    // A row that brings its own -port keeps 26000, and no second -port is put in front of the one
    // under test. Such a row must find its log under that number or, like
    // APortSwitchWithoutItsNumber, expect a fatal stop, for which no log is read.
    int port = 26000;
    if (std::find(c.arguments.begin(), c.arguments.end(), "-port") == c.arguments.end()) {
        port = FreeUdpPort();
        argv.insert(argv.end(), {"-port", std::to_string(port)});
    }
    // The row's arguments go last, so a row that ends in -port leaves that switch with nothing
    // behind it.
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    for (const auto &[name, text] : c.files)
        WriteWholeFile(copy.file("ul1/" + name), text);
    ProcessResult result = RunProcess(argv, kHeadless, 60);
    // A wrong status does not end the test: the texts are still searched and show how far the run
    // came.
    EXPECT_EQ(result.status, c.status) << result.err;

    const std::string log_path = copy.file("ul1/bconsole_port_" + std::to_string(port) + ".log");
    const std::string text = c.status == 0 ? ReadWholeFile(log_path) : result.err;
    // The end of the last match. Each search begins here, so the texts must come in the given
    // order and cannot overlap: "execing a.cfg\n" has 14 characters, so a match at offset 100
    // sends the next search to 114.
    size_t at = 0;
    // A copy, because the port is written into the text while the row itself is const.
    for (std::string expected : c.in_order) {
        // Six is the length of the mark, and one mark per text is replaced. With port 40123,
        // "[::1]:{port}" becomes "[::1]:40123".
        if (const size_t mark = expected.find("{port}"); mark != std::string::npos)
            expected.replace(mark, 6, std::to_string(port));
        const size_t found = text.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "\"" << expected << "\" after offset " << at << " in:\n" << text;
        at = found + expected.size();
    }
    // These are searched from the start of the text, not from the last match, so a hidden text
    // counts wherever it stands.
    for (const std::string &hidden : c.absent)
        EXPECT_EQ(text.find(hidden), std::string::npos) << "\"" << hidden << "\" in:\n" << text;
}

// Rows that expect status 0 pass +quit, since the server would otherwise run on. The secrets row
// numbers its passwords but forbids only their common beginnings, so "cmdsecret" covers cmdsecret1
// to cmdsecret3. The function at the end makes the row's name part of the test's name, so names
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Program, ServerProgramTest,
    testing::Values(
        ProgramCase{"StatusOfARunningMap",
                    {"-dedicated", "+map", "start", "+status", "+quit"},
                    0,
                    {"host:    Pell sample server\n", "version: 1.09 build 1038\n", "map:     start\n",
                     "players: 0 active (8 max)\n\n"}},
        // The server listens on both loopback addresses given to it.
        ProgramCase{"StatusNamesTheAddressesItListensOn",
                    {"-dedicated", "+map", "start", "+status", "+quit"},
                    0,
                    {"host:    Pell sample server\n", "version: 1.09 build 1038\n", "ipv4:    127.0.0.1:{port}\n",
                     "ipv6:    [::1]:{port}\n", "map:     start\n"}},
        ProgramCase{"StatusWithoutListeningNamesNoAddress",
                    {"-dedicated", "+listen", "0", "+map", "start", "+status", "+quit"},
                    0,
                    {"host:    Pell sample server\n", "version: 1.09 build 1038\nmap:     start\n"}},
        ProgramCase{"ALoopingScriptLeavesTheCommandLineToRun",
                    {"-dedicated", "+exec", "a.cfg", "+echo", "after", "+quit"},
                    0,
                    {"execing a.cfg\n", "execing b.cfg\n", "scripts nested more than", "after \n"},
                    {{"a.cfg", "exec b.cfg\n"}, {"b.cfg", "exec a.cfg\n"}}},
        ProgramCase{"ALoopingAutoexecLeavesTheCommandLineToRun",
                    {"-dedicated", "+echo", "after", "+quit"},
                    0,
                    {"execing autoexec.cfg\n", "scripts nested more than", "after \n"},
                    {{"autoexec.cfg", "echo looping\nexec autoexec.cfg\n"}}},
        ProgramCase{"NoSecretReachesTheLog",
                    {"-dedicated", "+set", "hn_password", "cmdsecret1", "+seta", "rcon_password", "cmdsecret2",
                     "+rcon_password", "+hn_password", "cmdsecret3", "+exec", "secrets.cfg", "+cmdline", "+quit"},
                    0,
                    {"Command line: [", "+set hn_password ******** +seta rcon_password ******** +rcon_password "
                     "+hn_password ******** +exec secrets.cfg",
                     "execing secrets.cfg\n", "\"hn_password\" is \"********\"", "\"cmdline\" is \"",
                     "+rcon_password +hn_password ******** +exec"},
                    {{"secrets.cfg", "set hn_password filesecret1\nseta rcon_password filesecret2\n"
                                     "hn_password filesecret3\nhn_password\ncvarlist hn_\n"
                                     "alias login \"hn_password filesecret4\"\nalias\n"}},
                    {"cmdsecret", "filesecret"}},
        ProgramCase{"NoHDFolderOnADedicatedServer",
                    {"-dedicated", "+hdfolder", "a,b", "+echo", "done", "+quit"},
                    0,
                    {"HD folders are not used on a dedicated server.\n", "done \n"},
                    {},
                    {"_hd_folder", "HD folder set"}},
        ProgramCase{"MapWithoutArguments",
                    {"-dedicated", "+map", "+map", "start", "+map", "+quit"},
                    0,
                    {"Server not active\n", "Current map: start\n"}},
        ProgramCase{"AMissingLevelLeavesTheServerRunning",
                    {"-dedicated", "+map", "start", "+changelevel", "nosuch", "+status", "+quit"},
                    0,
                    {"cannot find map maps/nosuch.bsp\n", "map:     start\n"}},
        ProgramCase{"PlayerCommandsWithNobodyConnected",
                    {"-dedicated", "+kick", "somebody", "+map", "start", "+kick", "somebody", "+ping", "+pause",
                     "+status", "+quit"},
                    0,
                    {"Can't \"kick\", not connected\n", "Can't \"ping\", not connected\n",
                     "Can't \"pause\", not connected\n", "map:     start\n"}},
        ProgramCase{"NoNetworkForADedicatedServer", {"-dedicated", "-noudp", "+quit"}, 1, {"Network not available!"}},
        ProgramCase{"APortSwitchWithoutItsNumber",
                    {"-dedicated", "+quit", "-port"},
                    1,
                    {"NET_Init: you must specify a number after -port"}}),
    [](const testing::TestParamInfo<ProgramCase> &info) { return std::string(info.param.name); });

// The game logic of tests/engine/levelchange.pas asks for a missing level, then for the hall, and
// ends the server there; a request left pending by the missing level would keep it on the start map.
TEST(LevelChangeProgram, AMissingLevelLetsTheGameLogicAskForAnother) {
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    TempDir copy;
    std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
    // The assembler writes progs.dat into this folder, and -game rot makes the engine use it and
    // put its log there.
    std::filesystem::create_directories(copy.file("rot"));
    const ProcessResult assembled =
        RunProcess({"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/progsasm.py", copy.file("rot/progs.dat"),
                    std::string(PELL_SOURCE_DIR) + "/tests/engine/levelchange.pas"},
                   {"PYTHONDONTWRITEBYTECODE=1"});
    ASSERT_EQ(assembled.status, 0) << assembled.err;
    const int port = FreeUdpPort();
    std::vector<std::string> argv = {PELL_EXE, "-basedir", copy.path(), "-game", "rot", "-dedicated", "-developer"};
    const std::vector<std::string> loopback = LoopbackSwitches(port);
    argv.insert(argv.end(), loopback.begin(), loopback.end());
    // There is no +quit: the game logic has to end the server itself, so status 0 shows that it
    // got that far.
    argv.insert(argv.end(), {"+map", "start"});
    const ProcessResult result = RunProcess(argv, kHeadless, 60);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string log = ReadWholeFile(copy.file("rot/bconsole_port_" + std::to_string(port) + ".log"));
    const size_t missing = log.find("cannot find map maps/nosuch.bsp\n");
    ASSERT_NE(missing, std::string::npos) << log;
    // The search starts at the missing level's message, so a start of the hall before it would not
    // count.
    EXPECT_NE(log.find("SpawnServer: hall\n", missing), std::string::npos) << log;
}

}  // namespace
