// Tests of the status bar as a program: Tab held in the window shows the scoreboard in place of the
// bar's main row
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/wad.h"
#include "sample_fixture.h"
#include "tests/render/render_fixture.h"

namespace {

class StatusBarProgram : public SampleGameTest {
protected:
    void SetUp() override {
        SampleGameTest::SetUp();
        W_LoadWadFile();
        scorebar = WadPic("scorebar");
        sbar = WadPic("sbar");
    }
    void TearDown() override {
        W_FreeWadFile();
        SampleGameTest::TearDown();
    }
    static LoadedPic WadPic(const char *name) {
        LoadedPic pic;
        const auto *data = static_cast<const uint8_t *>(W_FindLumpData(name));
        EXPECT_NE(data, nullptr) << name;
        if (!data)
            return pic;
        std::memcpy(&pic.width, data, 4);
        std::memcpy(&pic.height, data + 4, 4);
        EXPECT_TRUE(pic.width == 320 && pic.height == 24) << name;
        if (pic.width == 320 && pic.height == 24)
            pic.pixels.assign(data + 8, data + 8 + 320 * 24);
        return pic;
    }
    // Of the pixels where the scoreboard's bar differs from the main row's, the share that the shot
    // shows in the scoreboard's colours, at the bar's main row of a 640 x 480 frame.
    double ScorebarShown(const std::string &shot) const {
        unsigned width = 0, height = 0;
        const std::vector<uint8_t> rgba = ReadPngRgba(shot, &width, &height);
        EXPECT_TRUE(width == 640 && height == 480) << shot;
        if (width != 640 || height != 480 || scorebar.pixels.empty() || sbar.pixels.empty())
            return 0;
        const int left = (640 - 320) / 2, top = 480 - 24;
        int shown = 0, distinct = 0;
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 320; x++) {
                const int index = scorebar.at(x, y);
                if (index == 255 || index == sbar.at(x, y))
                    continue;
                distinct++;
                const uint8_t *p = rgba.data() + (static_cast<size_t>(top + y) * 640 + left + x) * 4;
                const uint8_t *c = palette.data() + index * 3;
                shown += p[0] == gamma[c[0]] && p[1] == gamma[c[1]] && p[2] == gamma[c[2]];
            }
        EXPECT_GT(distinct, 200);
        return distinct ? static_cast<double>(shown) / distinct : 0;
    }
    LoadedPic scorebar, sbar;
};

TEST_F(StatusBarProgram, TabHeldInTheWindowShowsTheScoreboard) {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "a listen game opens a window: run under xvfb-run";
    // Tab is bound by the sample's default.cfg; j and k take the shots without and with it held.
    const SampleRun run = RunSampleWithInput(
        base.path(),
        "gamma 1\ncontrast 1\nbind j \"screenshot plain\"\nbind k \"screenshot tabbed; quit\"\nmap start\n",
        "key j sleep 0.5 keydown Tab sleep 1 key k sleep 0.5 keyup Tab");
    ASSERT_NE(run.log.find("Wrote plain.png"), std::string::npos) << run.result.err << run.log;
    ASSERT_NE(run.log.find("Wrote tabbed.png"), std::string::npos) << run.result.err << run.log;
    EXPECT_EQ(run.log.find("Unknown command"), std::string::npos) << run.log;
    // The scoreboard's text covers some of the bar's label.
    EXPECT_GT(ScorebarShown(base.file("ul1/tabbed.png")), 0.6);
    EXPECT_LT(ScorebarShown(base.file("ul1/plain.png")), 0.1);
}

}  // namespace
