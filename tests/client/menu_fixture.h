// Client tests: the menus over the drawing game's frame, with the modules the screens reach
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "client/client.h"
#include "client/keys.h"
#include "client/menu.h"
#include "client/menumain.h"
#include "client/menumulti.h"
#include "client/menuoptions.h"
#include "client/menuprefs.h"
#include "client/screen.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/filelists.h"
#include "engine/host.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "game/vm/vmcommands.h"
#include "net/net.h"
#include "sound/sound.h"
#include "tests/render/render_fixture.h"

// The drawing game's frame with the command, setting, key, screen, client and menu modules.
class MenuTest : public FrameTest {
protected:
    // The command buffer, commands, settings and keys are set up before the modules that build on
    // them. The modules register while host_initialized is 0, and it turns 1 once the last one is
    // in.
    void SetUp() override {
        FrameTest::SetUp();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Key_Init();
        host_initialized = 0;
        Cmd_RegisterModule(Host_Init);
        Cmd_RegisterModule(CL_Init);
        Cmd_RegisterModule(SCR_Init);
        Cmd_RegisterModule(S_Init);
        Cmd_RegisterModule(VID_ModuleInit);
        Cmd_RegisterModule(M_Init);
        Cmd_RegisterModule(PR_Init);
        Cmd_RegisterModule(NET_Init);
        host_initialized = 1;
        // Connects the key module to the menu code; the two hooks left null are not used by these
        // tests.
        key_menu_hooks = {.on_key = M_OnKey, .toggle = M_Togglemenu_f, .switch_off = M_Off, .capturing_raw_key = nullptr,
                          .showing = nullptr};
        cls = client_persist{CLIENT_DISCONNECTED, 0, 0};
        sv.active = 0;
        key_dest = KEY_GAME;
        M_Off();
        // The cursors are globals that outlive a test, so each test starts from known rows. The
        // net cursor starts at -1 rather than on a row.
        menu_main_cursor = menu_single_cursor = menu_slot_cursor = 0;
        menu_options_cursor = menu_keys_cursor = menu_game_cursor = menu_multi_cursor = 0;
        menu_net_cursor = -1;
        menu_prefs_cursor = menu_picker_column = menu_picker_row = 0;
        String_Copy(lists_start_map, "start", sizeof(lists_start_map));
    }
    void TearDown() override {
        key_menu_hooks = {};
        key_dest = KEY_GAME;
        M_Off();
        sv.active = 0;
        svs.slot_count = 0;
        host_initialized = 0;
        FrameTest::TearDown();
    }
    // Text waiting in the command buffer, not yet run. The length is passed because the buffer is
    // counted, not ended by a zero byte.
    static std::string Queued() {
        return std::string(reinterpret_cast<const char *>(command_buffer.data), command_buffer.current_size);
    }
    // Hands the keys straight to the menu in order, without going through key_dest or the hooks.
    static void Keys(std::initializer_list<int> keys) {
        for (int key : keys)
            M_OnKey(key);
    }
    std::filesystem::path GameFolder() const { return std::filesystem::path(base.path()) / "ul1"; }
    // A picture of known pixels in the game folder: (7x + 13y) mod 255 from its corner.
    void WritePattern(const char *name, int width, int height) {
        // The picture names may lie under gfx, which has to exist before the tool writes there; an
        // existing folder is no error.
        std::filesystem::create_directories(GameFolder() / "gfx");
        char size[2][16];
        std::snprintf(size[0], sizeof(size[0]), "%d", width);
        std::snprintf(size[1], sizeof(size[1]), "%d", height);
        RunTool({std::string(PELL_TOOLS_DIR) + "/pictures.py", "pattern", (GameFolder() / name).string(), size[0], size[1]});
    }
    void WriteSave(int slot, const std::string &text) {
        char name[16];
        // Slot 3 becomes s3.sav. The largest int gives 15 characters, which with the ending zero
        // just fill the 16 bytes.
        std::snprintf(name, sizeof(name), "s%d.sav", slot);
        // The temporary stream closes at the end of the statement, so the save is complete on disk
        // when this returns.
        std::ofstream(GameFolder() / name) << text;
    }
};
