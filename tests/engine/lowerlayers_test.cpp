// Tests of the engine and game layers on their own: every hook record at its defaults
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "cmd_fixture.h"
#include "engine/config.h"
#include "engine/host.h"
#include "engine/sys.h"
#include "game/hooks.h"
#include "game/model.h"

namespace {

void Fail_f(Core_LineTokens *) {
    Host_Error("alone");
}

void End_f(Core_LineTokens *) {
    Host_EndGame("over");
}

// The command modules over a small hunk, with no layer above the game: what a dedicated tool or
// a test of these layers alone sees. The program's records come back afterwards.
class WithoutUpperLayersTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        saved = {host_hooks, console_hooks, cmd_hooks, config_hooks, system_hooks, game_hooks};
        host_hooks = host_default_hooks;
        console_hooks = console_default_hooks;
        cmd_hooks = cmd_default_hooks;
        config_hooks = config_default_hooks;
        system_hooks = system_default_hooks;
        game_hooks = game_default_hooks;
        Cmd_AddCommand("fail", Fail_f, "");
        Cmd_AddCommand("end", End_f, "");
        saved_maxfps = host_maxfps.value;
        host_maxfps.value = 1000;
        host_clock = host_last_frame_time = 0;
        host_initialized = 1;
        is_dedicated_server = 0;
    }
    void TearDown() override {
        host_hooks = saved.host;
        console_hooks = saved.console;
        cmd_hooks = saved.cmd;
        config_hooks = saved.config;
        system_hooks = saved.system;
        game_hooks = saved.game;
        host_maxfps.value = saved_maxfps;
        CommandTest::TearDown();
    }
    struct {
        host_hook_record host;
        console_hook_record console;
        cmd_hook_record cmd;
        config_hook_record config;
        system_hook_record system;
        game_hook_record game;
    } saved{};
    float saved_maxfps = 0;
};

TEST_F(WithoutUpperLayersTest, TheFrameRunsItsCommandsAndRecoversFromErrors) {
    const int frames = host_frame_count;
    Cbuf_AddText("echo first\nfail\necho second\n");
    TestConsole_Clear();
    Host_RunFrame(0.5);
    EXPECT_NE(TestConsole_Text().find("first"), std::string::npos) << TestConsole_Text();
    EXPECT_NE(TestConsole_Text().find("Host_Error: alone"), std::string::npos) << TestConsole_Text();
    EXPECT_EQ(host_frame_count, frames);

    Cbuf_AddText("end\n");
    Host_RunFrame(0.5);  // the rest of the text waits for the frame after the error
    Host_RunFrame(0.5);
    EXPECT_NE(TestConsole_Text().find("second"), std::string::npos) << TestConsole_Text();
    EXPECT_EQ(host_frame_count, frames + 1) << "an ended game abandons its frame as an error does";
}

TEST_F(WithoutUpperLayersTest, CommandsThatNeedTheClientAnswerPlainly) {
    EXPECT_EQ(Run("cmd say hi\n"), "Can't \"cmd\", not connected\n");
    EXPECT_EQ(Run("help\n"), "") << "no help screen to open";
}

TEST_F(WithoutUpperLayersTest, WindowEventsAndLevelChangesNeedNoWindowOrRenderer) {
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
    host_hunk_level = Hunk_GetLowMark();
    Host_ClearMemory();
    EXPECT_EQ(Hunk_GetLowMark(), host_hunk_level);
}

}  // namespace
