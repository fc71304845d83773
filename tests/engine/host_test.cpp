// Tests of the host: the time filter, the frame's error recovery, recoverable errors, client slots and the engine alone
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "client/client.h"
#include "cmd_fixture.h"
#include "engine/cmdline.h"
#include "engine/config.h"
#include "engine/host.h"
#include "engine/sys.h"
#include "game/hooks.h"
#include "game/models/model.h"
#include "game/vm/progs.h"
#include "game/server/server.h"

namespace {


void SetArguments(const std::vector<const char *> &arguments) {
    SetTestCommandLine(arguments);
}

// ---- The time filter

struct FilterCase {
    const char *name;
    float maxfps, timescale, framerate;
    int timedemo;
    double elapsed;
    bool due;
    double frame_seconds;  // when due
};

// GoogleTest finds this by argument lookup in the namespace of FilterCase and prints a failed
// parameter by its name; without it the report would show raw bytes.
void PrintTo(const FilterCase &c, std::ostream *out) {
    *out << c.name;
}

// Runs each test from clock zero with no demo playing and puts the four cvar values back
// afterwards. The TEST_F tests share this fixture with the parameterized one, and they must not
// call GetParam, which has a value only in a TEST_P test.
class TimeFilterTest : public testing::TestWithParam<FilterCase> {
protected:
    void SetUp() override {
        // TearDown reads these back by index, so the order here and there must stay the same.
        saved = {host_maxfps.value, host_timescale.value, host_framerate.value, host_sleep.value};
        // With the clock and the last frame both at zero, the first elapsed time is also the new
        // clock value, which the tests compare directly.
        host_clock = host_last_frame_time = host_frame_seconds = 0;
        host_sleep.value = 0;
        cls.timedemo = cls.demo_playback = 0;
        cls.demo_speed = 0;
        // -1 means outside the demo loop. An index of 0 or more would make the filter ignore
        // demo_speed.
        cls.demo_index = -1;
    }
    void TearDown() override {
        host_maxfps.value = saved[0];
        host_timescale.value = saved[1];
        host_framerate.value = saved[2];
        host_sleep.value = saved[3];
        cls.timedemo = cls.demo_playback = 0;
        cls.demo_speed = 0;
        cls.demo_index = -1;
    }
    // Sets only the inputs a case names; host_sleep and the other demo fields keep what SetUp gave
    // them.
    static void Use(const FilterCase &c) {
        host_maxfps.value = c.maxfps;
        host_timescale.value = c.timescale;
        host_framerate.value = c.framerate;
        cls.timedemo = c.timedemo;
    }
    std::vector<float> saved;
};

TEST_P(TimeFilterTest, DecidesWhetherTheFrameIsDueAndItsTime) {
    const FilterCase &c = GetParam();
    Use(c);
    EXPECT_EQ(Host_FrameIsDue(c.elapsed), c.due ? 1 : 0);
    EXPECT_DOUBLE_EQ(host_clock, c.elapsed);
    if (c.due) {
        EXPECT_DOUBLE_EQ(host_frame_seconds, c.frame_seconds);
        EXPECT_DOUBLE_EQ(host_last_frame_time, c.elapsed);
        EXPECT_DOUBLE_EQ(host_frame_interval, c.elapsed);
    } else {
        EXPECT_DOUBLE_EQ(host_last_frame_time, 0);
    }
}

// At 72 frames a second a frame is due after about 0.0139 s, so 0.01 is too short and 0.02 is
// enough. A rate of 5 is raised to 10, so 0.09 is not due and 0.11 is, clamped to 0.1. A timescale
// or framerate of 0 leaves the time as it is. The expected framerate results are float literals
// because the cvar holds a float: 0.05f widened to double is not equal to 0.05.
const FilterCase kFilterCases[] = {
    {"LongPassIsClampedToATenth", 72, 0, 0, 0, 0.5, true, 0.1},
    {"ShortPassIsNotDue", 72, 0, 0, 0, 0.01, false, 0},
    {"PassAtTheRateIsDue", 72, 0, 0, 0, 0.02, true, 0.02},
    {"RateBelowTenActsAsTen", 5, 0, 0, 0, 0.09, false, 0},
    {"RateBelowTenDueAfterATenth", 5, 0, 0, 0, 0.11, true, 0.1},
    {"RateAboveAThousandActsAsAThousand", 5000, 0, 0, 0, 0.0009, false, 0},
    {"RateAboveAThousandDueAfterAMillisecond", 5000, 0, 0, 0, 0.0011, true, 0.0011},
    {"TimedemoRunsEveryPassWithTheLeastFrameTime", 72, 0, 0, 1, 0.0001, true, 0.001},
    {"TimescaleIsNotClamped", 72, 2, 0, 0, 0.5, true, 1.0},
    {"FramerateReplacesTheTime", 72, 0, 0.05f, 0, 0.5, true, 0.05f},
    {"FramerateIsNotClamped", 72, 0, 2.5f, 0, 0.02, true, 2.5f},
    {"TimescaleWinsOverFramerate", 72, 0.5f, 0.05f, 0, 0.02, true, 0.01},
};

// The lambda turns each case name into part of the test name, so the names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Host, TimeFilterTest, testing::ValuesIn(kFilterCases),
                         [](const testing::TestParamInfo<FilterCase> &info) { return info.param.name; });

TEST_F(TimeFilterTest, PassesThatAreNotDueAddUpToADueFrame) {
    host_maxfps.value = 72;
    EXPECT_EQ(Host_FrameIsDue(0.01), 0);
    EXPECT_EQ(Host_FrameIsDue(0.01), 1);
    EXPECT_DOUBLE_EQ(host_frame_seconds, 0.02);
    EXPECT_EQ(Host_FrameIsDue(0.01), 0) << "the next frame counts from this one";
}

// 0.02 s times the demo speed 3 gives 0.06, not the 0.04 of the time scale. Once demo_index is 0
// the demo speed drops out and the time scale applies again: 0.02 times 2 is 0.04.
TEST_F(TimeFilterTest, DemoPlaybackScalesTheFrameOutsideTheDemoLoop) {
    host_maxfps.value = 72;
    cls.demo_playback = 1;
    cls.demo_speed = 3;
    host_timescale.value = 2;
    EXPECT_EQ(Host_FrameIsDue(0.02), 1);
    EXPECT_DOUBLE_EQ(host_frame_seconds, 0.06) << "the demo speed wins over the time scale";

    cls.demo_index = 0;  // the start-up demos loop: normal speed
    EXPECT_EQ(Host_FrameIsDue(0.02), 1);
    EXPECT_DOUBLE_EQ(host_frame_seconds, 0.04);
}

// ---- The frame and its recovery point

int boom_runs;
void Boom_f(Core_LineTokens *args) {
    // Counted before the call, because Host_Error leaves by throwing Host_AbortFrame and nothing
    // after it would run.
    boom_runs++;
    // Item 0 is the command's own name, so the first argument exists only when count is above 1.
    Host_Error("%s", args->count > 1 ? args->items[1] : "boom");
}

void Ended_f(Core_LineTokens *) {
    Host_EndGame("game over");
}

// The command modules over a small hunk, with the host's commands and two that end the frame.
class HostFrameTest : public CommandTest {
protected:
    void SetUp() override {
        // The base class has to start the command modules before commands can be added to them.
        CommandTest::SetUp();
        Cmd_AddCommand("boom", Boom_f, "");
        Cmd_AddCommand("ended", Ended_f, "");
        saved_maxfps = host_maxfps.value;
        // At this rate a frame is due after a millisecond, so the half second that Frame passes is
        // always enough.
        host_maxfps.value = 1000;
        host_clock = host_last_frame_time = 0;
        // Host_Error and Host_EndGame end the process on a dedicated server, and Host_Error also
        // does before start-up has finished. These two values select the path that only abandons
        // the frame.
        host_initialized = 1;
        is_dedicated_server = 0;
        boom_runs = 0;
        sv = server_state{};
        TestConsole_Clear();
    }
    void TearDown() override {
        host_maxfps.value = saved_maxfps;
        CommandTest::TearDown();
    }
    // One pass long enough for a frame to be due; returns what it printed.
    static std::string Frame() {
        // Cleared first, so the returned text belongs to this pass alone.
        TestConsole_Clear();
        Host_RunFrame(0.5);
        return TestConsole_Text();
    }
    float saved_maxfps = 0;
};

// The error stops the command buffer between two lines. "echo after" stays in the buffer and runs
// in the next frame, which is then counted as usual.
TEST_F(HostFrameTest, AnErrorEndsOnlyTheRestOfTheFrame) {
    Cbuf_AddText("echo before\nboom bad\necho after\n");
    // SetUp does not reset the frame count, so the test compares against its value at the start.
    const int frames = host_frame_count;

    const std::string first = Frame();
    EXPECT_NE(first.find("before"), std::string::npos) << first;
    EXPECT_NE(first.find("Host_Error: bad\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("after"), std::string::npos) << "the rest of the frame was abandoned";
    EXPECT_EQ(host_frame_count, frames) << "an abandoned frame is not counted";

    const std::string second = Frame();
    EXPECT_NE(second.find("after"), std::string::npos) << "the next frame starts afresh: " << second;
    EXPECT_EQ(host_frame_count, frames + 1);

    // An error after a recovered one must work like the first. boom_runs confirms that the command
    // really ran both times.
    Cbuf_AddText("boom again\n");
    EXPECT_NE(Frame().find("Host_Error: again"), std::string::npos) << "a second error is no recursion";
    EXPECT_EQ(boom_runs, 2);
}

TEST_F(HostFrameTest, TheErrorEndsTheDemoLoopAndTheIntermission) {
    // Both fields start away from their expected end values, so the checks can tell that the error
    // changed them.
    cls.demo_index = 3;
    cl.intermission = 1;
    Cbuf_AddText("boom\n");
    Frame();
    EXPECT_EQ(cls.demo_index, -1);
    EXPECT_EQ(cl.intermission, 0);
}

TEST_F(HostFrameTest, TheMessageGetsALineEndUnlessItHasOneOrFillsTheBuffer) {
    struct Case {
        std::string message, printed;
    };
    // The longest message that fits in 1024 bytes with its terminating null. At 1022 characters
    // there is still room for the added line end, at 1023 there is none.
    const std::string full(1023, 'x');
    const std::string almost(1022, 'y');
    // Printing adds one line end of its own. Messages that had or received one therefore end in
    // two, and only the full message ends in one.
    const Case cases[] = {
        {"plain", "Host_Error: plain\n\n"},
        {"ended\n", "Host_Error: ended\n\n"},
        {almost, "Host_Error: " + almost + "\n\n"},
        {full, "Host_Error: " + full + "\n"},
    };
    for (const Case &c : cases) {
        TestConsole_Clear();
        // Host_Error is called outside a frame here, so the test itself catches what Host_RunFrame
        // would otherwise handle. Reaching the line after the call is a failure.
        try {
            Host_Error("%s", c.message.c_str());
            ADD_FAILURE() << "Host_Error returned";
        } catch (const Host_AbortFrame &) {
        }
        EXPECT_EQ(TestConsole_Text(), c.printed) << c.message.size() << " characters";
    }
}

TEST_F(HostFrameTest, EndGameIsADeveloperLineAndSendsKeysToTheConsole) {
    key_dest = KEY_GAME;
    Cbuf_AddText("ended\necho after\n");
    const std::string printed = Frame();
    EXPECT_NE(printed.find("Host_EndGame: game over"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("after"), std::string::npos);
    EXPECT_EQ(key_dest, KEY_CONSOLE);
}

// Fatal errors end the process, so they run in a child.
class HostFatalTest : public HostFrameTest {
protected:
    // Called inside the EXPECT_EXIT block, so the changes stay in the child process. With the hook
    // cleared a fatal error really exits, and EXPECT_EXIT can then match the status and the text
    // on stderr.
    static void Headless() {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        system_error_test_hook = nullptr;
    }
};

// The message follows "Brint Error: " directly, without the "Host_Error: " that the dedicated
// server case has, so the pattern also tells the two fatal paths apart.
TEST_F(HostFatalTest, AnErrorBeforeStartUpHasFinishedIsFatal) {
    EXPECT_EXIT(
        {
            Headless();
            host_initialized = 0;
            Host_Error("too early");
        },
        testing::ExitedWithCode(1), "Brint Error: too early");
}

TEST_F(HostFatalTest, AnErrorOnADedicatedServerIsFatal) {
    EXPECT_EXIT(
        {
            Headless();
            is_dedicated_server = 1;
            Host_Error("no map");
        },
        testing::ExitedWithCode(1), "Brint Error: Host_Error: no map");
}

TEST_F(HostFatalTest, EndGameOnADedicatedServerIsFatal) {
    EXPECT_EXIT(
        {
            Headless();
            is_dedicated_server = 1;
            Host_EndGame("over");
        },
        testing::ExitedWithCode(1), "Brint Error: Host_EndGame: over");
}

TEST_F(HostFatalTest, ClearingMemoryWithoutAHostLevelIsFatal) {
    EXPECT_EXIT(
        {
            Headless();
            is_dedicated_server = 1;  // no config.cfg is written on the way out
            host_hunk_level = 0;
            Host_ClearMemory();
        },
        testing::ExitedWithCode(1), "Tried to free hunk without hunk");
}

// ---- Client slots

struct SlotCase {
    // Appended to the heap and zone switches to form the command line of the case.
    std::vector<const char *> switches;
    int max_players, slot_count, deathmatch;
};

// SetUp does not call CommandTest::SetUp but repeats the start of memory and modules with a larger
// hunk. TearDown still ends through the base class.
class ClientSlotTest : public CommandTest {
protected:
    void SetUp() override {
        SetCommandLine({"-heapsize", "32768", "-zone", "2048"});  // room for a slot block per case
        ResetEngineState();
        Memory_Init();
        StartCommandModules();
        // The whole record is copied before it is registered, since registering and
        // Host_InitClientSlots may both change it.
        saved_deathmatch = deathmatch;
        Cvar_RegisterVariable(&deathmatch);
    }
    void TearDown() override {
        // Unregistered before the old copy is written back, so that the copy never overwrites a
        // record that is still registered.
        Cvar_UnregisterVariable(&deathmatch);
        deathmatch = saved_deathmatch;
        // A -dedicated case leaves the client in CLIENT_DEDICATED, which would otherwise carry
        // over into later tests.
        cls.client_state = CLIENT_DISCONNECTED;
        CommandTest::TearDown();
    }
    cvar saved_deathmatch{};
};

// A missing or unreadable count gives 8 players, and 20 is cut to 16. One player means a single
// slot and no deathmatch; more than one gives 16 slots and deathmatch 1. The cases share one cvar,
// so "-listen 1" also shows that the 1 left by the case before is set back to 0.
TEST_F(ClientSlotTest, PlayerCountsFollowTheSwitches) {
    const SlotCase cases[] = {
        {{}, 1, 1, 0},
        {{"-listen"}, 8, 16, 1},
        {{"-listen", "1"}, 1, 1, 0},
        {{"-listen", "2"}, 2, 16, 1},
        {{"-listen", "20"}, 16, 16, 1},
        {{"-listen", "many"}, 8, 16, 1},
        {{"-dedicated"}, 8, 16, 1},
        {{"-dedicated", "0"}, 8, 16, 1},
        {{"-dedicated", "4"}, 4, 16, 1},
        {{"-dedicated", "-1"}, 8, 16, 1},
    };
    for (const SlotCase &c : cases) {
        // These sizes change nothing in the loop, because Memory_Init is not called again; the
        // hunk keeps the size SetUp chose.
        std::vector<const char *> arguments = {"-heapsize", "8192", "-zone", "2048"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        std::string label;
        for (const char *s : c.switches)
            label += std::string(s) + " ";
        SetArguments(arguments);
        Host_InitClientSlots();
        EXPECT_EQ(svs.max_players, c.max_players) << label;
        EXPECT_EQ(svs.slot_count, c.slot_count) << label;
        EXPECT_EQ(svs.slot_capacity, 16) << label;
        EXPECT_EQ(deathmatch.value, c.deathmatch) << label;
        ASSERT_NE(svs.clients, nullptr);
    }
}

TEST_F(ClientSlotTest, ADedicatedServerAcceptsClientCommandsSilently) {
    SetArguments({"-dedicated"});
    Host_InitClientSlots();
    EXPECT_EQ(cls.client_state, CLIENT_DEDICATED);
    EXPECT_EQ(Run("bind w +forward\ngamma 1\nunbindall\nvolume 0\n"), "");

    // The modules are started afresh, so the second half shows what its own switches lead to and
    // nothing left from the dedicated half.
    StartCommandModules();
    SetArguments({"-listen"});
    Host_InitClientSlots();
    EXPECT_EQ(cls.client_state, CLIENT_DISCONNECTED);
    EXPECT_EQ(Cmd_IsCommand("gamma"), 0);
}

// ---- The engine alone

// Every hook record at its defaults: no layer above the game, as a tool or a test of these layers
// alone runs. The program's records come back afterwards.
class HostAloneTest : public HostFrameTest {
protected:
    void SetUp() override {
        HostFrameTest::SetUp();
        // The values fill the struct in the order of its fields, so a new record must be added at
        // the same place in both.
        saved = {host_hooks, console_hooks, cmd_hooks, config_hooks, system_hooks, game_hooks};
        host_hooks = host_default_hooks;
        console_hooks = console_default_hooks;
        cmd_hooks = cmd_default_hooks;
        config_hooks = config_default_hooks;
        system_hooks = system_default_hooks;
        game_hooks = game_default_hooks;
    }
    void TearDown() override {
        // The records return before the base TearDown, which then runs with the same hooks as the
        // base SetUp did.
        host_hooks = saved.host;
        console_hooks = saved.console;
        cmd_hooks = saved.cmd;
        config_hooks = saved.config;
        system_hooks = saved.system;
        game_hooks = saved.game;
        HostFrameTest::TearDown();
    }
    struct {
        Host_Hooks host;
        Console_Hooks console;
        Cmd_Hooks cmd;
        Config_Hooks config;
        System_Hooks system;
        Game_Hooks game;
    } saved{};
};

// "echo second" is left over from the first frame, and "ended" is queued behind it, so the second
// frame prints "second" and is then abandoned too. Only the third frame, with nothing left to run,
// raises the count.
TEST_F(HostAloneTest, TheFrameRunsItsCommandsAndRecoversFromErrors) {
    const int frames = host_frame_count;
    Cbuf_AddText("echo first\nboom alone\necho second\n");
    const std::string first = Frame();
    EXPECT_NE(first.find("first"), std::string::npos) << first;
    EXPECT_NE(first.find("Host_Error: alone"), std::string::npos) << first;
    EXPECT_EQ(host_frame_count, frames);

    Cbuf_AddText("ended\n");
    const std::string second = Frame();  // the text after the error waits for this frame
    EXPECT_NE(second.find("second"), std::string::npos) << second;
    EXPECT_NE(second.find("Host_EndGame: game over"), std::string::npos) << second;
    EXPECT_EQ(host_frame_count, frames) << "an ended game abandons its frame as an error does";
    Frame();
    EXPECT_EQ(host_frame_count, frames + 1);
}

TEST_F(HostAloneTest, CommandsThatNeedTheClientAnswerPlainly) {
    EXPECT_EQ(Run("cmd say hi\n"), "Can't \"cmd\", not connected\n");
    EXPECT_EQ(Run("help\n"), "") << "no help screen to open";
}

TEST_F(HostAloneTest, WindowEventsAndLevelChangesNeedNoWindowOrRenderer) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    EXPECT_EQ(System_HandleEvent(&event), 0);
    event.type = SDL_QUIT;
    EXPECT_EQ(System_HandleEvent(&event), 1);
    for (Uint8 kind : {SDL_WINDOWEVENT_HIDDEN, SDL_WINDOWEVENT_RESIZED, SDL_WINDOWEVENT_FOCUS_GAINED}) {
        SDL_WindowEvent window{};
        window.type = SDL_WINDOWEVENT;
        window.event = kind;
        System_HandleWindowEvent(&window);
    }
    System_ProcessEvents();

    Mod_RefreshListFlags(nullptr);  // the client's model list is empty
    // The level must not be 0, which Host_ClearMemory treats as fatal. Set to the current mark, it
    // leaves nothing above it to free, so the mark must come out unchanged.
    host_hunk_level = Hunk_GetLowMark();
    Host_ClearMemory();
    EXPECT_EQ(Hunk_GetLowMark(), host_hunk_level);
}

}  // namespace
