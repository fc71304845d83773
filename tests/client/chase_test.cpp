// Client tests: the chase camera's modes, its fixed cameras and its walls
#include <gtest/gtest.h>

#include <string>

#include "client/chase.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "view_fixture.h"

namespace {

// A world of one wall: the plane x = distance, solid on one side.
struct OneWallWorld {
    OneWallWorld(float distance, bool solid_in_front) {
        plane.normal[0] = 1;
        plane.distance = distance;
        plane.type = 0;
        node.plane_number = 0;
        // Child 0 is the side where x is greater than distance and child 1 the side where it is
        // less, so the flag picks which half of space is solid.
        node.children[0] = solid_in_front ? CONTENT_SOLID : CONTENT_EMPTY;
        node.children[1] = solid_in_front ? CONTENT_EMPTY : CONTENT_SOLID;
        // The hull keeps the addresses of this object's own node and plane. The object must
        // outlive its use as cl.world_model, and a copy would still point into the original.
        world.hulls[0] = {&node, &plane, 0, 0, {}, {}, 1};
    }
    bsp_plane plane = {};
    bsp_clipnode node = {};
    model world = {};
};

TEST_F(ViewTest, ChaseModeStepsThroughThePresetsAndOutOfRangeIsClassic) {
    // Nine steps from mode 0 go through the eight presets and wrap round. Mode 0 has no preset, so
    // mode n selects chase_presets[n - 1].
    for (int expected : {1, 2, 3, 4, 5, 6, 7, 8, 0}) {
        Run("chase_mode\n");
        EXPECT_EQ(chase_mode, expected);
        EXPECT_EQ(chase_selected, expected ? &chase_presets[expected - 1] : nullptr);
    }
    EXPECT_NE(TestConsole_Text().find("chase_mode toggle"), std::string::npos);
    Run("chase_mode 7\n");
    EXPECT_NE(TestConsole_Text().find("chase_mode RPG"), std::string::npos);
    for (const char *line : {"chase_mode 12\n", "chase_mode -1\n", "chase_mode 9\n"}) {
        // Sets a valid mode first, so the 0 checked below has to come from the out-of-range line
        // and not from the round before.
        Run("chase_mode 5\n");
        Run(line);
        EXPECT_EQ(chase_mode, 0) << line;
        EXPECT_EQ(chase_selected, nullptr) << line;
    }
    EXPECT_EQ(chase_active.value, 0) << "the mode does not turn the camera on";
}

TEST_F(ViewTest, FixedCamerasPlaceAndTurnTheView) {
    struct preset_case {
        const char *mode;
        float yaw;
        float origin[3], angles[3];
    };
    // Offsets are taken from the entity at (10, 20, 30). In mode 4 at yaw 90 the player faces +y,
    // so 125 behind is 20 - 125 = -105, and 200 above is 230.
    const preset_case cases[] = {
        {"3", 0, {10, 20, 230}, {90, 0, 0}},      // overhead: straight down from 200 above
        {"3", 135, {10, 20, 230}, {90, 0, 0}},    // whatever the yaw
        {"4", 0, {-115, 20, 230}, {45, 0, 0}},    // 125 behind, the player's yaw
        {"4", 90, {10, -105, 230}, {45, 90, 0}},
        {"7", 30, {-150, -140, 230}, {45, 45, 0}},  // the angled view ignores the yaw
        {"8", 60, {-190, 20, 46}, {0, 0, 0}},     // the side view
    };
    for (const preset_case &c : cases) {
        Run((std::string("chase_mode ") + c.mode + "\n").c_str());
        cl.viewangles[1] = c.yaw;
        cl.view_model_entity.origin[0] = 10;
        cl.view_model_entity.origin[1] = 20;
        cl.view_model_entity.origin[2] = 30;
        // The eye is put well away from the entity, so the expected places prove which of the two
        // the camera is measured from. It is set again each round because Chase_PlaceCamera
        // overwrites it.
        r_view_setup.origin[0] = r_view_setup.origin[1] = r_view_setup.origin[2] = 5;
        Chase_PlaceCamera();
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(r_view_setup.origin[i], c.origin[i], 1e-3) << c.mode << " yaw " << c.yaw << " axis " << i;
            EXPECT_NEAR(r_view_setup.angles[i], c.angles[i], 1e-3) << c.mode << " yaw " << c.yaw << " axis " << i;
        }
        EXPECT_FLOAT_EQ(chase_player_origin[0], 5) << "the player's eye is kept";
    }
}

TEST_F(ViewTest, AWallFiftyBehindStopsTheClassicCameraAtEightyPercent) {
    OneWallWorld wall(-50, false);
    cl.world_model = &wall.world;
    r_view_setup.origin[0] = r_view_setup.origin[1] = r_view_setup.origin[2] = 0;
    Chase_PlaceCamera();
    // The full line runs to (-100, 0, 16) and meets the wall half way, at (-50, 0, 8). Eighty
    // percent of that is (-40, 0, 6.4). The tolerance leaves room for the impact's 1/32 back-off.
    EXPECT_NEAR(r_view_setup.origin[0], -40, 0.05);
    EXPECT_NEAR(r_view_setup.origin[1], 0, 1e-4);
    EXPECT_NEAR(r_view_setup.origin[2], 0.8f * 16 * 0.5f, 0.05) << "the lift shortened with the rest";
    EXPECT_NEAR(r_view_setup.angles[0], 0, 1e-4) << "aimed at the open distance ahead";

    OneWallWorld far_wall(-500, false);
    cl.world_model = &far_wall.world;
    // The first call moved the origin to the camera, so the eye must be put back before placing it
    // again.
    r_view_setup.origin[0] = r_view_setup.origin[1] = r_view_setup.origin[2] = 0;
    Chase_PlaceCamera();
    EXPECT_NEAR(r_view_setup.origin[0], -100, 1e-4) << "nothing in the way: the whole distance";
    EXPECT_NEAR(r_view_setup.origin[2], 16, 1e-4);
    // The walls are locals of this test, so the global pointer is cleared before they go away.
    cl.world_model = nullptr;
}

TEST_F(ViewTest, ALineStoppedAtTheOriginIsAHit) {
    OneWallWorld wall(1.0f / 32, true);  // the impact backs off 1/32: exactly to the origin
    cl.world_model = &wall.world;
    const float start[3] = {-50, 0, 0}, end[3] = {50, 0, 0};
    // Starts at non-zero values so that the zeros checked below must have been written by the
    // trace.
    float point[3] = {1, 1, 1};
    int hit = 0;
    Chase_TraceLine(start, end, point, &hit);
    // The stopping point is all zeros here, so a hit cannot be judged from the point being
    // non-zero; the flag has to carry it.
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(point[0], 0);
    EXPECT_EQ(point[1], 0);
    EXPECT_EQ(point[2], 0);
    // Ends at x = -10, short of the plane at 1/32. The flag still holds 1 from the first trace, so
    // the call must clear it itself.
    const float short_end[3] = {-10, 0, 0};
    Chase_TraceLine(start, short_end, point, &hit);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(point[0], -10) << "a free line reports its end";
    cl.world_model = nullptr;
}

}  // namespace
