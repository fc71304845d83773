// Fuzz target: a map file from outside loaded as the world and rendered from a few eyes, flat and textured
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/host.h"
#include "engine/memory.h"
#include "fuzz/fuzz_engine.h"
#include "fuzz/fuzz_map.h"
#include "game/models/brushmodel.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/rsettings.h"
#include "render/rsurf.h"
#include "render/video.h"

namespace {

// Loads the input as a map and draws it into a small software frame from four eyes, each flat and
// then textured, eight views in all. Setup prepares memory, renderer and screen once and notes the
// hunk mark that goes to Fuzz_LoadMap with each input. The scene and its lights are filled in
// next, and R_PrepareNewMap and R_UpdateViewGeometry run before the first view. A Host_AbortFrame
// ends the drawing for that input only.
int hunk_mark;
std::vector<uint8_t> frame(96 * 64);

void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartMemory({"-heapsize", "262144", "-zone", "1024", "-dedicated"});
    Mod_InitVisibility();
    host_initialized = 1;
    hunk_mark = Hunk_GetLowMark();
    R_InitSoftware();
    vid_frame.buffer = frame.data();
    // The sizes must agree with frame, which holds 96 * 64 = 6144 bytes, one for each pixel; a
    // wider row or more rows would reach past its end.
    vid_frame.width = vid_frame.console_width = vid_frame.row_bytes = 96;
    vid_frame.height = vid_frame.console_height = 64;
    screen_width = 96;
    screen_height = 64;
    screen_view_rect = {0, 0, 96, 64};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    model *world = Fuzz_LoadMap(hunk_mark, data, size);
    if (!world || !world->nodes)
        return 0;
    r_scene = {};
    r_scene.world = world;
    r_scene.connected = r_scene.local_server = r_scene.max_clients = 1;
    r_scene.waterwarp = 1;
    // Styles with letters outside 'a'..'z' and a live light, so that lighting runs on the map.
    static render_light_style styles[R_LIGHT_STYLES];
    static render_dlight lights[R_DYNAMIC_LIGHTS];
    for (int i = 0; i < R_LIGHT_STYLES; i++) {
        styles[i] = {};
        std::memcpy(styles[i].map, "az\x01\xffm", 5);
        styles[i].length = 5;
        // The cast narrows the product: for i = 26 it is 130, which a signed char holds as -126,
        // so levels below zero can occur as well.
        styles[i].average = styles[i].peak = static_cast<char>(i * 5);
    }
    lights[0] = {};
    lights[0].radius = 300;
    lights[0].die_time = 1;
    r_scene.light_styles = styles;
    r_scene.dlights = lights;
    r_stains.value = 1;
    r_view_setup.fov_x = 90;
    r_view_setup.fov_y = 67;
    static const float eyes[][6] = {
        {0, 0, 0, 0, 0, 0}, {100, 50, 20, 10, 45, 0}, {-300, 800, 64, -30, 200, 5}, {4000, -4000, 1, 89, 10, 0}};
    try {
        R_PrepareNewMap();
        R_UpdateViewGeometry({0, 0, 96, 64}, 0);
        for (const float *eye : eyes)
            for (float flat : {1.0f, 0.0f}) {
                r_drawflat.value = flat;
                for (int i = 0; i < 3; i++) {
                    r_view_setup.origin[i] = eye[i];
                    r_view_setup.angles[i] = eye[3 + i];
                }
                // The light moves with the eye, so each view has it at the viewer's own position.
                std::memcpy(lights[0].origin, eye, sizeof(lights[0].origin));
                R_RenderView();
                R_AddStain(eye, 3, 30);
                R_SampleLightAt(eye);
            }
    } catch (const Host_AbortFrame &) {
    }
    return 0;
}
