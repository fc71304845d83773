// Engine tests: the system layer's fatal error, exit and window events
#include <SDL.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "console_fixture.h"
#include "engine/host.h"
#include "engine/sys.h"
#include "render/video.h"

namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Stands in for the message box, which would wait for a click: says on standard error what it
// would have shown.
void ReportBox(const char *title, const char *message) {
    // The "box[" form sets this output apart from the engine's own "Brint Error: ..." on standard
    // error, so a test can demand a box or forbid one.
    std::fprintf(stderr, "box[%s]: %s\n", title, message);
}

// Raises a second fatal error from inside the first one's message box.
void FailInsideTheBox(const char *title, const char *message) {
    ReportBox(title, message);
    // The box of the second error has another title, "Recursive Double Brint Error", so the hook
    // only reports that one and the chain ends after two errors.
    if (std::string(title) == "Brint Error")
        System_Error("second: %s", message);
}

// The first process of a run names the run; its death-test children inherit the name, while
// another run of the same test at the same time (the whole-program test) gets its own.
static std::string RunName() {
    // The environment is used because it passes to a child that starts as a new process, where a
    // static variable would be set afresh.
    if (!getenv("PELL_TEST_RUN"))
        setenv("PELL_TEST_RUN", std::to_string(getpid()).c_str(), 1);
    return getenv("PELL_TEST_RUN");
}

// A death test's child runs the test again from its start, so the folder the parent reads
// afterwards must have a name that both know.
class FatalErrorTest : public testing::Test {
protected:
    // With run name 4321, the test WithoutADisplayNoBoxIsShown works in
    // test-tmp/sys-WithoutADisplayNoBoxIsShown-4321.
    void SetUp() override {
        folder = fs::path(PELL_BINARY_DIR) / "test-tmp" /
                 (std::string("sys-") + testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                  RunName());
        // The folder starts empty even after a run that was broken off;
        // WithLoggingOffNothingIsWrittenButTheBoxShows depends on that.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // A child ends inside its death statement and never gets here, so its log is still there for
    // the parent to read.
    void TearDown() override {
        ResetConsole();
        fs::remove_all(folder);
    }
    // The tests call this inside death statements, so the console starts in the child and the
    // parent only reads the files it left.
    void Start(std::vector<const char *> switches = {}) { StartConsole(folder.string(), switches); }
    // The name belongs to no real display, so every test that uses it also sets a hook in place of
    // the real box.
    static void WithDisplay() { setenv("DISPLAY", ":pell-test", 1); }
    static void WithoutDisplay() {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    std::string Log() const { return ReadWholeFile((folder / "bconsole.log").string()); }
    fs::path folder;
};

// The expected text is a regular expression searched for in the child's standard error, hence the
// escaped brackets. The log is read afterwards by the parent, once the child has ended.
TEST_F(FatalErrorTest, LogsShowsTheBoxAndExitsWithOne) {
    EXPECT_EXIT(
        {
            Start();
            WithDisplay();
            system_message_box_test_hook = ReportBox;
            System_Error("boom %d", 7);
        },
        testing::ExitedWithCode(1), "box\\[Brint Error\\]: boom 7\n");
    EXPECT_TRUE(Log().ends_with("\n\nSystem_Error: boom 7\n")) << Log();
}

// The second error is raised before the first box returns. Finding both messages in the log, the
// first one in front, shows that a message is logged before its box appears.
TEST_F(FatalErrorTest, AnErrorInsideTheErrorGivesTheRecursiveForm) {
    EXPECT_EXIT(
        {
            Start();
            WithDisplay();
            system_message_box_test_hook = FailInsideTheBox;
            System_Error("first");
        },
        testing::ExitedWithCode(1),
        AllOf(HasSubstr("box[Brint Error]: first\n"), HasSubstr("box[Recursive Double Brint Error]: second: first\n")));
    EXPECT_TRUE(Log().ends_with("\nSystem_Error: first\n\nSystem_Error: second: first\n")) << Log();
}

TEST_F(FatalErrorTest, WithoutADisplayNoBoxIsShown) {
    EXPECT_EXIT(
        {
            Start({"-dedicated"});
            WithoutDisplay();
            system_message_box_test_hook = ReportBox;
            System_Error("headless");
        },
        testing::ExitedWithCode(1), AllOf(HasSubstr("Brint Error: headless\n"), Not(HasSubstr("box["))));
    // A dedicated server puts its port into the log's name, and this start names no port, so the
    // file is not the one that Log() reads.
    EXPECT_TRUE(fs::exists(folder / "bconsole_port_26000.log"));
}

// Nobody sits at a dedicated server's screen, so no box waits there, display or not.
TEST_F(FatalErrorTest, ADedicatedServerNeverShowsTheBox) {
    // Each round has its own child, so the environment set for one round does not reach the next.
    for (bool display : {true, false}) {
        EXPECT_EXIT(
            {
                Start({"-dedicated"});
                if (display)
                    WithDisplay();
                else
                    WithoutDisplay();
                system_message_box_test_hook = ReportBox;
                System_Error("served");
            },
            testing::ExitedWithCode(1), AllOf(HasSubstr("Brint Error: served\n"), Not(HasSubstr("box["))))
            << (display ? "with" : "without") << " a display";
    }
}

// Where no frame can catch it, an abandoned frame stops the program cleanly with status 1.
TEST_F(FatalErrorTest, AnAbandonedFrameOutsideAFrameIsAFatalError) {
    struct Case {
        void (*abandon)();
        const char *said;
    };
    const Case cases[] = {
        {[] { Host_Error("lost %d", 3); }, "Brint Error: Host_Error: lost 3\n"},
        {[] { Host_EndGame("over"); }, "Brint Error: Host_EndGame: over\n"},
    };
    for (const Case &c : cases) {
        // The exit with 5 is reached only if the abandoned call comes back; it differs from the
        // expected 1, so a return cannot pass for a fatal error.
        EXPECT_EXIT(
            {
                Start();
                WithoutDisplay();
                host_initialized = 1;
                Host_RunOutsideFrame(c.abandon);
                std::exit(5);
            },
            testing::ExitedWithCode(1), HasSubstr(c.said));
    }
}

// Both display variables are cleared first, which leaves the running video subsystem as the only
// sign of a screen. The dummy driver needs no real one, and the exit with 3 makes the test fail if
// even that driver does not start.
TEST_F(FatalErrorTest, RunningVideoCountsAsADisplay) {
    EXPECT_EXIT(
        {
            WithoutDisplay();
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
                std::exit(3);
            system_message_box_test_hook = ReportBox;
            System_Error("video is up");
        },
        testing::ExitedWithCode(1), "box\\[Brint Error\\]: video is up\n");
}

// Nothing replaces the real box here: with no display it must not wait for one.
TEST_F(FatalErrorTest, WithoutADisplayTheRealPathDoesNotWait) {
    EXPECT_EXIT(
        {
            WithoutDisplay();
            System_Error("nobody is looking");
        },
        testing::ExitedWithCode(1), "Brint Error: nobody is looking\n");
}

TEST_F(FatalErrorTest, WithLoggingOffNothingIsWrittenButTheBoxShows) {
    EXPECT_EXIT(
        {
            Start({"-nocondebug"});
            WithDisplay();
            system_message_box_test_hook = ReportBox;
            System_Error("unlogged");
        },
        testing::ExitedWithCode(1), "box\\[Brint Error\\]: unlogged\n");
    // Looking for any file at all, not just bconsole.log, also catches a log under another name.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(FatalErrorTest, MessagesAreCutAt1023Characters) {
    // The limit applies to the message alone: the prefix and the newline come on top of the 1023
    // characters. The text starts with the newline before the prefix, so a message that was cut
    // too late would not match either.
    std::string expected = "\nSystem_Error: " + std::string(1023, 'm') + "\n";
    EXPECT_EXIT(
        {
            Start();
            WithoutDisplay();
            System_Error("%s", std::string(3000, 'm').c_str());
        },
        testing::ExitedWithCode(1), "");
    EXPECT_TRUE(Log().ends_with(expected));
}

// The empty pattern matches any output, so only the status is tested.
TEST(SystemExit, ShutdownAndExitEndsWithZero) {
    EXPECT_EXIT(System_ShutdownAndExit(), testing::ExitedWithCode(0), "");
}

// The window-event table, and what reaches it.
class WindowEventTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // The close test counts the events in the queue, so none may be left from the start of the
        // subsystem or from an earlier test.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // The window state and the pending resize are globals that outlive the fixture, so they return
    // to active, not minimised, not hidden and no resize.
    void TearDown() override {
        VID_UpdateActivation(1, 0, 0);
        vid_resize_pending = 0;
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    // No window is opened: the event is zeroed and only its type and window event are filled in.
    static SDL_Event WindowEvent(Uint8 id) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = id;
        return event;
    }
};

TEST_F(WindowEventTest, ActivationAndResizesFollowTheTable) {
    struct State {
        int active, minimised, hidden;
    };
    struct Case {
        Uint8 id;
        State given, after;
        int resize;
    };
    // A RESIZED event counts only while the window is active and neither minimised nor hidden: {1,
    // 0, 0} gives 1, but {1, 1, 0} and {1, 0, 1} give 0. SIZE_CHANGED and MAXIMIZED set the flag
    // even from {0, 1, 0}, and neither changes the state.
    const Case cases[] = {
        {SDL_WINDOWEVENT_HIDDEN, {1, 0, 0}, {0, 0, 1}, 0},
        {SDL_WINDOWEVENT_MINIMIZED, {1, 0, 0}, {0, 1, 0}, 0},
        {SDL_WINDOWEVENT_RESTORED, {0, 1, 0}, {1, 0, 0}, 0},
        {SDL_WINDOWEVENT_FOCUS_GAINED, {0, 0, 1}, {1, 0, 0}, 0},
        {SDL_WINDOWEVENT_FOCUS_LOST, {1, 0, 0}, {0, 0, 0}, 0},
        {SDL_WINDOWEVENT_SIZE_CHANGED, {0, 1, 0}, {0, 1, 0}, 1},
        {SDL_WINDOWEVENT_MAXIMIZED, {0, 1, 0}, {0, 1, 0}, 1},
        {SDL_WINDOWEVENT_RESIZED, {1, 0, 0}, {1, 0, 0}, 1},
        {SDL_WINDOWEVENT_RESIZED, {0, 0, 0}, {0, 0, 0}, 0},
        {SDL_WINDOWEVENT_RESIZED, {1, 1, 0}, {1, 1, 0}, 0},
        {SDL_WINDOWEVENT_RESIZED, {1, 0, 1}, {1, 0, 1}, 0},
        {SDL_WINDOWEVENT_MOVED, {1, 0, 1}, {1, 0, 1}, 0},
    };
    for (const Case &c : cases) {
        VID_UpdateActivation(c.given.active, c.given.minimised, c.given.hidden);
        // Cleared for each row, because the row before may have set it: the inactive RESIZED row
        // expects 0 right after a row that ends with 1.
        vid_resize_pending = 0;
        SDL_Event event = WindowEvent(c.id);
        // The return value 0 means that the event does not ask the program to quit.
        EXPECT_EQ(System_HandleEvent(&event), 0);
        EXPECT_EQ(vid_window_state.active, c.after.active) << int(c.id);
        EXPECT_EQ(vid_window_state.minimised, c.after.minimised) << int(c.id);
        EXPECT_EQ(vid_window_state.hidden, c.after.hidden) << int(c.id);
        EXPECT_EQ(vid_resize_pending, c.resize) << int(c.id);
    }
}

TEST_F(WindowEventTest, QuitIsReportedAndCloseQueuesAnEmptyEvent) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_EQ(System_HandleEvent(&quit), 1);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    EXPECT_EQ(System_HandleEvent(&key), 0);

    SDL_Event close = WindowEvent(SDL_WINDOWEVENT_CLOSE);
    EXPECT_EQ(System_HandleEvent(&close), 0);
    SDL_Event queued;
    // Filled with a wrong type first, so the 0 checked below must have come from the queue.
    queued.type = SDL_QUIT;
    ASSERT_EQ(SDL_PollEvent(&queued), 1);
    EXPECT_EQ(queued.type, 0u);
    EXPECT_EQ(SDL_PollEvent(&queued), 0) << "the close asks for nothing else";
}

}  // namespace
