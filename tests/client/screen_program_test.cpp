// Tests of the screen as a program: a listen game's screenshots from the eye and the chase camera with
// the status bar below both, and a level change
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sample_fixture.h"
#include "tests/render/render_fixture.h"
#include "tests/support/support.h"

namespace {

const std::vector<std::string> kWindowed = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};

TEST(ScreenProgram, ShotsFromTheEyeAndTheChaseCameraDiffer) {
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
    TempDir copy;
    std::filesystem::copy(sample, copy.path(), std::filesystem::copy_options::recursive);
    {
        std::ofstream script(copy.file("ul1/shots.cfg"));
        std::string waits;
        for (int i = 0; i < 20; i++)
            waits += "wait\n";
        script << "host_framerate 0.05\nmap start\n" << waits << "screenshot\n" << "chase_active 1\n" << waits
               << "screenshot\nscreenshot ../outside\nscreenshot " << copy.file("ul1/abs") << "\nrecord "
               << copy.file("ul1/absdemo") << "\nquit\n";
    }
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "a listen game opens a window: run under xvfb-run";
    ProcessResult result = RunProcess({PELL_EXE, "-basedir", copy.path(), "-window", "-width", "640", "-height", "480",
                                       "+exec", "shots.cfg"},
                                      kWindowed, 60);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string log = ReadWholeFile(copy.file("ul1/bconsole.log"));
    EXPECT_NE(log.find("Wrote durarizo_pell_0000.png, type \"showfile\" to open folder"), std::string::npos) << log;
    EXPECT_NE(log.find("Wrote durarizo_pell_0001.png"), std::string::npos) << log;
    EXPECT_NE(log.find("Relative pathnames are not allowed."), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(copy.file("outside.png")));
    // Absolute names, which a server could stuff as well: the screenshot's and the demo's refusal.
    const size_t absolute = log.find("Absolute pathnames are not allowed.\n");
    ASSERT_NE(absolute, std::string::npos) << log;
    EXPECT_NE(log.find("Absolute pathnames are not allowed.\n", absolute + 1), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(copy.file("ul1/abs.png")));
    EXPECT_FALSE(std::filesystem::exists(copy.file("ul1/absdemo.dem")));
    for (const char *name : {"durarizo_pell_0000.png", "durarizo_pell_0001.png"}) {
        ProcessResult info = RunProcess({"/usr/bin/identify", "-format", "%w %h", copy.file(std::string("ul1/") + name)},
                                        {}, 30);
        EXPECT_EQ(info.out, "640 480") << name << info.err;
    }
    unsigned w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    const std::vector<uint8_t> eye = ReadPngRgba(copy.file("ul1/durarizo_pell_0000.png"), &w0, &h0);
    const std::vector<uint8_t> chase = ReadPngRgba(copy.file("ul1/durarizo_pell_0001.png"), &w1, &h1);
    ASSERT_EQ(eye.size(), chase.size());
    ASSERT_FALSE(eye.empty());
    size_t differing = 0;
    for (size_t i = 0; i < eye.size(); i += 4)
        differing += eye[i] != chase[i] || eye[i + 1] != chase[i + 1] || eye[i + 2] != chase[i + 2];
    EXPECT_GT(differing, eye.size() / 4 / 10) << "the camera moved back and up";
    // The status bar, 320 x 48 centred at the bottom, stands still while the view moves, and is drawn
    // from the sample's pictures, not left blank.
    std::set<uint32_t> colours;
    size_t bar_differing = 0;
    for (unsigned y = h0 - 48; y < h0; y++)
        for (unsigned x = (w0 - 320) / 2; x < (w0 + 320) / 2; x++) {
            const size_t i = (static_cast<size_t>(y) * w0 + x) * 4;
            bar_differing += std::memcmp(&eye[i], &chase[i], 3) != 0;
            colours.insert(static_cast<uint32_t>(eye[i] << 16 | eye[i + 1] << 8 | eye[i + 2]));
        }
    EXPECT_EQ(bar_differing, 0u);
    EXPECT_GE(colours.size(), 8u);
}

// The sample game's loading picture where the screen centres it.
class LoadingProgram : public SampleGameTest {
protected:
    void SetUp() override {
        SampleGameTest::SetUp();
        pic = Pic("gfx/loading.lmp");
        ASSERT_TRUE(pic.width <= 320 && pic.height <= 200);
    }
    // The picture's opaque pixels that the shot shows in their own colours, centred as the screen
    // centres it on a 640 x 480 frame, and how many there are.
    std::pair<int, int> PlaqueShown(const std::string &shot) const {
        unsigned width = 0, height = 0;
        const std::vector<uint8_t> rgba = ReadPngRgba(shot, &width, &height);
        EXPECT_EQ(width, 640u) << shot;
        if (width != 640 || height != 480)
            return {0, 1};
        const int left = (640 - 320) / 2 + (320 - pic.width) / 2, top = (480 - 200) / 2 + (192 - pic.height) / 2;
        int shown = 0, opaque = 0;
        for (int y = 0; y < pic.height; y++)
            for (int x = 0; x < pic.width; x++) {
                const int index = pic.at(x, y);
                if (index == 255)
                    continue;
                opaque++;
                const uint8_t *p = rgba.data() + (static_cast<size_t>(top + y) * 640 + left + x) * 4;
                const uint8_t *c = palette.data() + index * 3;
                shown += p[0] == gamma[c[0]] && p[1] == gamma[c[1]] && p[2] == gamma[c[2]];
            }
        return {shown, opaque};
    }
    LoadedPic pic;
};

TEST_F(LoadingProgram, AChangeOfLevelShowsThePlaqueUntilTheLevelIsIn) {
    // The shot right after the change captures the frame the change drew; ten frames on the new
    // level is in and the view is back.
    const SampleRun run = RunSampleScript(base.path(), "gamma 1\ncontrast 1\nhost_framerate 0.05\nmap start\n" +
                                                           Frames(20) + "changelevel start\nscreenshot loading\n" +
                                                           Frames(10) + "screenshot loaded\n");
    ASSERT_EQ(run.result.status, 0) << run.result.err << run.log;
    ASSERT_NE(run.log.find("Wrote loading.png"), std::string::npos) << run.log;
    ASSERT_NE(run.log.find("Wrote loaded.png"), std::string::npos) << run.log;
    const auto [during, opaque] = PlaqueShown(base.file("ul1/loading.png"));
    EXPECT_GT(opaque, 100);
    EXPECT_EQ(during, opaque) << "the loading picture over the last view";
    const auto [after, _] = PlaqueShown(base.file("ul1/loaded.png"));
    EXPECT_LT(after, opaque / 2) << "the new level's view in its place";
}

}  // namespace
