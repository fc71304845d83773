// Render tests: a made map rendered from an eye into a frame of the test's own, without a window
#pragma once

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/dspans.h"
#include "render/redge.h"
#include "render/rmain.h"
#include "render/edgescan.h"
#include "render/rsettings.h"
#include "render/surfcache.h"
#include "render/video.h"
#include "tests/game/world/world_fixture.h"

// Where and how to look.
struct ViewSpec {
    float eye[3];
    float angles[3];  // pitch, yaw, roll
    int width = 320, height = 200;
};

// The closed room: the arena's floor, ceiling, four walls and pillar, nothing else.
inline const float (&room_bounds)[2][3] = arena_bounds;
inline std::vector<MapBox> RoomBoxes() {
    return {arena_boxes.begin(), arena_boxes.begin() + 7};
}

class ViewRenderTest : public MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        R_InitSoftware();
        saved_settings = {r_drawflat.value, r_clearcolor.value, r_novis.value, r_wateralpha.value,
                          r_draworder.value};
        r_drawflat.value = 1;
        r_clearcolor.value = 2;
        water_vis_state = {};
        map_liquid_keys = {};
        r_span_flush_margin = 0;
    }
    void TearDown() override {
        r_drawflat.value = saved_settings[0];
        r_clearcolor.value = saved_settings[1];
        r_novis.value = saved_settings[2];
        r_wateralpha.value = saved_settings[3];
        r_draworder.value = saved_settings[4];
        D_ClearSurfaceCache();  // as the host does before it frees the level's memory
        r_scene = {};
        vid_frame = {};
        r_span_flush_margin = 0;
        MapTest::TearDown();
    }
    // Makes and loads a map of these boxes.
    model *MakeRoom(const std::string &name, const std::vector<MapBox> &boxes,
                    const std::vector<MapBox> &models = {}) {
        MakeMap(base.path(), name, MapDescription(name, room_bounds, boxes, models));
        Install(base.file(name + ".bsp"));
        model *world = Load(name);
        EXPECT_NE(world, nullptr) << TestConsole_Text();
        r_scene = {};
        r_scene.world = world;
        R_PrepareNewMap();  // as the client does once a level's models are in
        return world;
    }
    // The view of the world from spec; the frame starts out all 255, which no flat colour uses.
    const std::vector<uint8_t> &Render(model *world, const ViewSpec &spec) {
        frame.assign(static_cast<size_t>(spec.width) * spec.height, 255);
        vid_frame.buffer = frame.data();
        vid_frame.width = vid_frame.console_width = spec.width;
        vid_frame.height = vid_frame.console_height = spec.height;
        vid_frame.row_bytes = spec.width;
        screen_width = spec.width;
        screen_height = spec.height;
        screen_view_rect = {0, 0, spec.width, spec.height};
        r_scene.world = world;
        r_scene.connected = r_scene.local_server = 1;
        r_scene.max_clients = 1;
        r_scene.entities = entities.data();
        r_scene.entity_count = static_cast<int>(entities.size());
        r_view_setup.fov_x = 90;
        r_view_setup.fov_y = FovY(spec);
        for (int i = 0; i < 3; i++) {
            r_view_setup.origin[i] = spec.eye[i];
            r_view_setup.angles[i] = spec.angles[i];
        }
        R_UpdateViewGeometry({0, 0, spec.width, spec.height}, 0);
        R_RenderView();
        return frame;
    }
    static float FovY(const ViewSpec &spec) {
        return static_cast<float>(std::atan(static_cast<double>(spec.height) / spec.width) * 360 / M_PI);
    }
    uint8_t At(int x, int y) const { return frame[static_cast<size_t>(y) * vid_frame.width + x]; }
    // The frame as a picture: each index its own colour, so that every pixel maps back.
    void WritePng(const std::string &path) const {
        std::vector<uint8_t> rgb;
        for (uint8_t index : frame)
            for (int c = 0; c < 3; c++)
                rgb.push_back(static_cast<uint8_t>(c == 0 ? index : c == 1 ? (index * 37) & 255 : (index * 101) & 255));
        lodepng::encode(path, rgb, static_cast<unsigned>(vid_frame.width), static_cast<unsigned>(vid_frame.height), LCT_RGB);
    }
    std::vector<uint8_t> frame;
    std::vector<render_entity> entities;
    std::vector<float> saved_settings;
};
