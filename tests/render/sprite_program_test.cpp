// Tests of sprites in the running program: the sample's glow drawn whether it moves or stands static
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_fixture.h"
#include "tests/support/sample_run.h"
#include "tests/support/support.h"

namespace {

// Pixels that differ between two pictures of one size.
int DifferentPixels(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4)
        count += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return count;
}

// The start map's screenshot with its glow as a moving entity, as a static one, and without it.
// The fountain's particles are left out so that the three frames differ only by the glow.
TEST(SpriteProgram, AStaticSpriteIsDrawnAsAMovingOneIs) {
    const source_edit no_spray = {"world.pas", "    call particle, SPRAY_SPOT, SPRAY_UP, SPRAY_COLOUR, SPRAY_COUNT\n", ""};
    struct glow_case {
        const char *name;
        std::vector<source_edit> edits;
    };
    const glow_case cases[] = {
        {"moving", {no_spray}},
        {"static",
         {no_spray,
          {"world.pas", "    call setmodel, self, GLOW_SPRITE\n", "    call setmodel, self, GLOW_SPRITE\n    call makestatic, self\n"}}},
        {"none", {no_spray, {"world.pas", "    call setmodel, self, GLOW_SPRITE\n", ""}}},
    };
    std::vector<uint8_t> shots[3];
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(cases[k].name);
        TempDir game;
        CopySampleGame(game.path());
        ChangeSampleProgs(game.path(), cases[k].edits, "builtin 69 makestatic(entity e)\n");
        const std::string script =
            "host_framerate 0.05\nviewsize 120\nr_drawviewmodel 0\ncrosshair 0\nr_flatlightstyles 1\n"
            "con_notifylines 0\nshowpause 0\nwait\nmap start\n" + Frames(40) + "screenshot shot\n" + Frames(2);
        const SampleRun run = RunSampleScript(game.path(), script);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        unsigned width = 0, height = 0;
        shots[k] = ReadPngRgba(game.file("ul1/shot.png"), &width, &height);
        ASSERT_FALSE(shots[k].empty()) << run.log;
    }
    const int moving = DifferentPixels(shots[0], shots[2]);
    EXPECT_GT(moving, 100) << "the glow covers a patch of the view";
    EXPECT_GT(DifferentPixels(shots[1], shots[2]), moving / 2) << "the static glow shows too";
    EXPECT_LT(DifferentPixels(shots[0], shots[1]), moving / 4) << "where the moving one is";
}

}  // namespace
