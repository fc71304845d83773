// Render tests: the drawing test game folder of tools/drawgame.py, mounted, with its gfx.wad
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/wad.h"
#include "render/draw.h"
#include "render/video.h"
#include "tests/engine/gamefolders.h"

inline void RunTool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/python3");
    ProcessResult result = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    ASSERT_EQ(result.status, 0) << result.err;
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
    int CountNot(uint8_t value) const {
        int count = 0;
        for (int i = 0; i < vid_frame.width * vid_frame.height; i++)
            count += vid_frame.buffer[i] != value;
        return count;
    }
    GuardedFrame frame;
};
