// Render tests: static entities linked into the leafs their boxes touch
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/refrag.h"
#include "render/rmain.h"
#include "render/rsettings.h"
#include "tests/game/models/modelfiles_fixture.h"
#include "tests/render/view_fixture.h"

namespace {

// Places static entities in a small made room and checks which leafs hold them, what the renderer
// then lists and draws, and how the pool of links reports its use. The fixture builds the room,
// loads a torch model and hand-fills a second model with a large box. The tests pass these to
// R_PlaceEfrags, then read the leafs' link heads, the shared r_efrag_usage counters, the render
// counters and the console text. The fixture's SetUp has to run after the base one and before any
// placement.
class EfragTest : public ViewRenderTest {
protected:
    void SetUp() override {
        ViewRenderTest::SetUp();
        world = MakeRoom("room", RoomBoxes());
        ASSERT_NE(world, nullptr);
        // A polygon model from the project's maker stands for the torch.
        std::filesystem::create_directories(base.file("ul1/progs"));
        RunMaker("aliasmodel.py", {base.file("ul1/progs/torch.mdl"), "--shape", "box"});
        torch = Mod_LoadByName("progs/torch.mdl", 1);
        ASSERT_NE(torch, nullptr);
        ASSERT_EQ(torch->type, MODEL_ALIAS);
        // Every row maps a colour to itself: entry 261, in the second row, holds 261 & 255 = 5.
        for (int i = 0; i < 64 * 256; i++)
            colormap[i] = static_cast<uint8_t>(i & 255);
        // Bounds and type are all that this model gets. It has no mesh, so it serves for placing
        // and must not reach Render.
        for (int i = 0; i < 3; i++) {
            room.mins[i] = room_bounds[0][i];
            room.maxs[i] = room_bounds[1][i];
        }
        room.type = MODEL_ALIAS;
    }
    // Counts leafs with a non-null link head, so a leaf holding several entities still adds one.
    int LeafsHolding() const {
        int count = 0;
        for (int i = 0; i < world->file_leaf_count; i++)
            count += world->leafs[i].efrags != nullptr;
        return count;
    }
    render_entity At(model *m, float x, float y, float z) {
        render_entity e{};
        e.colormap = colormap;
        e.brush = m;
        e.origin[0] = x;
        e.origin[1] = y;
        e.origin[2] = z;
        return e;
    }
    static int Count(const std::string &text, const std::string &line) {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            n++;
        return n;
    }
    model *world = nullptr;
    model *torch = nullptr;
    model room{};
    uint8_t colormap[64 * 256];
};

TEST_F(EfragTest, TorchAcrossTwoLeafsIsDrawnOnce) {
    void *handle = nullptr;
    render_entity placed{};
    // A place by the pillar where the torch's box crosses a leaf boundary.
    for (float x = 176; x <= 272 && !handle; x += 8) {
        // Kept outside the loop so that the origin of the place that was found can be compared
        // with the listed entity.
        placed = At(torch, x, 120, 64);
        handle = R_PlaceEfrags(placed, 3);
        // A torch in a single leaf is released before the next try; otherwise its link would count
        // towards the next place's two leafs.
        if (handle && LeafsHolding() < 2) {
            R_ReleaseEfrags(handle);
            handle = nullptr;
        }
    }
    ASSERT_NE(handle, nullptr) << "no place spans two leafs";
    r_novis.value = 1;
    Render(world, {{64, 64, 64}, {0, 45, 0}});
    // Stops the test here on a wrong count, since the next lines read entry 0.
    ASSERT_EQ(r_leaf_entity_count, 1);
    EXPECT_EQ(r_leaf_entities[0]->origin[0], placed.origin[0]);
    EXPECT_EQ(r_leaf_entities[0]->brush, torch);
    EXPECT_EQ(r_counters.alias_drawn, 1) << "the static model drawn once";
    Render(world, {{64, 64, 64}, {0, 45, 0}});
    EXPECT_EQ(r_leaf_entity_count, 1) << "the next frame lists it again, once";
    EXPECT_EQ(r_counters.alias_drawn, 1);
    R_ReleaseEfrags(handle);
    EXPECT_EQ(LeafsHolding(), 0);
    Render(world, {{64, 64, 64}, {0, 45, 0}});
    EXPECT_EQ(r_leaf_entity_count, 0);
    EXPECT_EQ(r_counters.alias_drawn, 0);
    EXPECT_EQ(R_PlaceEfrags(At(nullptr, 64, 64, 64), 3), nullptr) << "an entity without a model";
}

TEST_F(EfragTest, LinksStopAt4096WithOneLineAndOneUsageWarning) {
    developer.value = 2;
    TestConsole_Clear();
    int placed = 0;
    // The stage argument 2 makes in_use follow the placements, which this loop relies on. The
    // bound on placed ends it even if nothing gets linked.
    while (r_efrag_usage.in_use < R_MAX_EFRAGS && placed < 4096) {
        R_PlaceEfrags(At(&room, 256, 256, 128), 2);
        placed++;
    }
    ASSERT_EQ(r_efrag_usage.in_use, R_MAX_EFRAGS);
    R_PlaceEfrags(At(&room, 256, 256, 128), 2);
    R_PlaceEfrags(At(torch, 64, 64, 64), 2);
    EXPECT_EQ(r_efrag_usage.in_use, R_MAX_EFRAGS) << "a link past the pool";
    const std::string text = TestConsole_Text();
    EXPECT_EQ(Count(text, "Too many efrags!"), 1) << text.substr(0, 2000);
    EXPECT_EQ(Count(text, "exceeds standard limit of 600"), 1);
    // Use grows past 600 first and that warning is the level's one, so passing 2048 later adds
    // none.
    EXPECT_EQ(Count(text, "exceeds Corvane limit"), 0) << "a second warning in the same level";
    EXPECT_EQ(r_efrag_usage.peak, R_MAX_EFRAGS);
    // The line comes again only once 3 seconds have passed since the last one.
    struct Later {
        double seconds_back;
        int lines;
    } later[] = {{2, 1}, {1.5, 2}, {0, 2}};
    for (const Later &l : later) {
        // Moving the stamp back stands for time passing. After 2 seconds no line is added; 1.5
        // more make 3.5 and bring the second, which restarts the wait, so the last case stays at
        // 2.
        r_efrag_usage.last_full_line -= l.seconds_back;
        R_PlaceEfrags(At(torch, 64, 64, 64), 2);
        EXPECT_EQ(Count(TestConsole_Text(), "Too many efrags!"), l.lines) << l.seconds_back << " s back";
    }
    // The new-map reset frees every link; the line's three seconds still hold.
    R_ClearEfrags();
    EXPECT_EQ(LeafsHolding(), 0);
    EXPECT_NE(R_PlaceEfrags(At(torch, 64, 64, 64), 2), nullptr);
    // A count of 1 shows that the reset also cleared in_use, and that the torch here touches one
    // leaf.
    EXPECT_EQ(r_efrag_usage.in_use, 1);
}

TEST_F(EfragTest, UsageIsReportedFromSignOnStage2) {
    developer.value = 2;
    TestConsole_Clear();
    for (int i = 0; i < 1100; i++)  // the room's box lies in two leafs
        R_PlaceEfrags(At(&room, 256, 256, 128), 1);
    EXPECT_EQ(r_efrag_usage.in_use, 0) << "counted before stage 2";
    // The links made in stage 1 are counted at once: 1100 boxes in two leafs each give 2200, past
    // both limits in one report.
    R_ReportEfragUsage(2);
    EXPECT_GT(r_efrag_usage.in_use, 2048);
    const std::string text = TestConsole_Text();
    EXPECT_EQ(Count(text, "exceeds Corvane limit of 2048"), 1);
    EXPECT_EQ(Count(text, "exceeds standard limit of 600"), 1);
}

}  // namespace
