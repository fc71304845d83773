// Render tests: the drawing test game folder of tools/drawgame.py, mounted, with its gfx.wad
#pragma once

#include <gtest/gtest.h>
#include <SDL.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/keys.h"
#include "client/screen.h"
#include "client/screenshot.h"
#include "client/statusbar.h"
#include "client/view.h"
#include "core/hooks.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/openfiles.h"
#include "engine/sys.h"
#include "engine/wad.h"
#include "render/draw.h"
#include "render/video.h"
#include "tests/engine/gamefolders.h"

// A PNG file's pixels, 4 bytes each, top row first; empty when it does not decode.
inline std::vector<uint8_t> ReadPngRgba(const std::string &path, unsigned *width, unsigned *height) {
    unsigned char *pixels = nullptr;
    std::vector<uint8_t> image;
    if (lodepng_decode32_file(&pixels, width, height, path.c_str()) == 0)
        image.assign(pixels, pixels + static_cast<size_t>(*width) * *height * 4);
    std::free(pixels);
    return image;
}

inline void RunTool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/python3");
    ProcessResult result = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    ASSERT_EQ(result.status, 0) << result.err;
}

// As in the program: the picture readers' refusals reach System_Error, and the streams they close
// leave the engine's table of open files. Returns the hooks to put back.
inline Core_Hooks UseEngineFileHooks() {
    const Core_Hooks saved = core_hooks;
    Core_Hooks hooks = core_hooks;
    hooks.fatal = System_Error;
    hooks.fopen_read = COM_FileOpenPlain;
    hooks.fopen_write = COM_FileOpenMakePath;
    hooks.fclose = COM_FileClose;
    Core_Init("Pell", &hooks, nullptr);
    return saved;
}

// The game folder's gfx/palette.lmp.
inline std::vector<uint8_t> LoadGamePalette() {
    std::vector<uint8_t> palette;
    auto *data = static_cast<uint8_t *>(COM_LoadToMalloc("gfx/palette.lmp"));
    if (data)
        palette.assign(data, data + 768);
    std::free(data);
    return palette;
}

// A picture as its file holds it.
struct LoadedPic {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

class DrawGameTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        RunTool({std::string(PELL_TOOLS_DIR) + "/drawgame.py", base.path()});
        Start({});
        W_LoadWadFile();
        Draw_Init();
    }
    // The drawing game started for a window of this size, with the command, setting and key
    // modules and the screen; the window opens with VID_ModuleInit.
    void StartForWindow(const char *width, const char *height) {
        GameFolderTest::SetUp();
        RunTool({std::string(PELL_TOOLS_DIR) + "/drawgame.py", base.path()});
        Start({"-window", "-width", width, "-height", height});
        W_LoadWadFile();
        Draw_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Key_Init();
        SCR_Init();
        vid_hooks.suspend_updates = SCR_HoldUpdates;  // as the program has them
        vid_hooks.ask_yes_no = SCR_AskYesNo;
        vid_hooks.palette_loaded = V_OnPaletteLoaded;
        vid_hooks.process_events = SDL_PumpEvents;
        vid_hooks.invalidate_status_bar = Sbar_Invalidate;
    }
    void TearDown() override {
        Draw_ForgetCachedPics();  // while the cache it points into still stands
        vid_frame = {};
        W_FreeWadFile();
        GameFolderTest::TearDown();
    }
    static LoadedPic LoadPic(const char *name) {
        LoadedPic pic;
        auto *data = static_cast<uint8_t *>(COM_LoadToMalloc(name));
        if (!data)
            return pic;
        std::memcpy(&pic.width, data, 4);
        std::memcpy(&pic.height, data + 4, 4);
        pic.pixels.assign(data + 8, data + 8 + pic.width * pic.height);
        std::free(data);
        return pic;
    }
    static const uint8_t *Conchars() { return static_cast<const uint8_t *>(W_FindLumpData("conchars")); }
};

// A frame of the test's own with guard bytes around it, so that a write outside shows.
struct GuardedFrame {
    static constexpr size_t kGuard = 4096;
    static constexpr uint8_t kGuardByte = 0xA5;
    // The frame becomes the video frame and the screen size, filled with the blank colour.
    void Set(int width, int height, uint8_t blank) {
        storage.assign(static_cast<size_t>(width * height) + 2 * kGuard, kGuardByte);
        std::memset(storage.data() + kGuard, blank, static_cast<size_t>(width * height));
        vid_frame.buffer = storage.data() + kGuard;
        vid_frame.width = vid_frame.console_width = width;
        vid_frame.height = vid_frame.console_height = height;
        vid_frame.row_bytes = width;
        screen_width = width;
        screen_height = height;
        draw_canvas_kind = 0;
        Draw_ResetCanvas();
    }
    bool Intact() const {
        const size_t frame = storage.size() - 2 * kGuard;
        for (size_t i = 0; i < kGuard; i++)
            if (storage[i] != kGuardByte || storage[kGuard + frame + i] != kGuardByte)
                return false;
        return true;
    }
    std::vector<uint8_t> storage;
};

class FrameTest : public DrawGameTest {
protected:
    static constexpr uint8_t kBlank = 200;
    void SetUp() override {
        DrawGameTest::SetUp();
        SetFrame(320, 200);
    }
    void TearDown() override {
        EXPECT_TRUE(GuardsIntact()) << "a drawing wrote outside the frame";
        DrawGameTest::TearDown();
    }
    void SetFrame(int width, int height) { frame.Set(width, height, kBlank); }
    bool GuardsIntact() const { return frame.Intact(); }
    uint8_t Pixel(int x, int y) const { return vid_frame.buffer[y * vid_frame.row_bytes + x]; }
    // The console character stands at x, y of the frame: it has ink, and each inked pixel is there.
    bool GlyphAt(int x, int y, int character) const {
        const uint8_t *glyph = Conchars() + (character >> 4) * 8 * 128 + (character & 15) * 8;
        int ink = 0;
        for (int row = 0; row < 8; row++)
            for (int column = 0; column < 8; column++) {
                const uint8_t colour = glyph[row * 128 + column];
                if (colour && Pixel(x + column, y + row) != colour)
                    return false;
                ink += colour != 0;
            }
        return ink > 0;
    }
    int CountNot(uint8_t value) const {
        int count = 0;
        for (int i = 0; i < vid_frame.width * vid_frame.height; i++)
            count += vid_frame.buffer[i] != value;
        return count;
    }
    GuardedFrame frame;
};
