// Client tests: the built sample game in a folder of the test's own, with its palette and pictures read from its pak
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/palette.h"
#include "engine/filesystem.h"
#include "tests/render/render_fixture.h"
#include "tests/support/sample_run.h"

// The engine's own file system reads the copy, so that the colours a run must show come from
// the same data the run draws.
class SampleGameTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(std::string(PELL_BINARY_DIR) + "/sample/ul1/pak0.pak"));
        CopySampleGame(base.path());
        Start({});
        palette = LoadGamePalette();
        ASSERT_EQ(palette.size(), 768u);
        Image_BuildGammaTable(gamma, 1, 1);  // as the scripts set them
    }
    LoadedPic Pic(const char *name) {
        LoadedPic pic;
        auto *data = static_cast<uint8_t *>(COM_LoadToMalloc(name));
        if (data && fs_found_size >= 8) {
            std::memcpy(&pic.width, data, 4);
            std::memcpy(&pic.height, data + 4, 4);
            if (pic.width > 0 && pic.height > 0 && pic.width <= 4096 && pic.height <= 4096 &&
                fs_found_size - 8 >= pic.width * pic.height)
                pic.pixels.assign(data + 8, data + 8 + pic.width * pic.height);
            else
                pic.width = pic.height = 0;
        }
        std::free(data);
        EXPECT_FALSE(pic.pixels.empty()) << name << " is not a picture of the sample game";
        return pic;
    }

    std::vector<uint8_t> palette;
    uint8_t gamma[256];
};
