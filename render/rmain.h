// Software renderer: the frame and the view set-up
#pragma once

#include <cstdint>

#include "core/vecmath.h"
#include "engine/mathlib.h"
#include "render/video.h"

struct model;
struct bsp_leaf;
struct render_light_style;
struct render_dlight;

// The 3-D view definition.
struct view_setup {
    pixel_rect view_rect;
    pixel_rect alias_rect;
    int view_right, view_bottom;
    int alias_right, alias_bottom;
    float right_usable;          // right edge - 0.99
    float x_float, y_float;
    float x_half, y_half;        // x - 0.5, y - 0.5
    int x_fixed20, right_fixed20;
    float right_half, bottom_half;  // right - 0.5, bottom - 0.5
    float right_float, bottom_float;
    float horizontal_fov;        // 2 tan(fov_x / 2)
    float projection_x, projection_y;
    float origin[3], angles[3];  // pitch, yaw, roll in degrees
    float fov_x, fov_y;
    int ambient_light;
};
extern view_setup r_view_setup;

// A visible entity as the client hands it over, of any model kind; the pose fields are the
// client's interpolation state, which the renderer updates and the client keeps.
struct render_entity {
    ::model *brush;  // the entity's model: brush, sprite or polygon model
    float origin[3];
    float angles[3];
    int frame = 0;
    int skin = 0;
    const uint8_t *colormap = nullptr;  // 64 rows of 256: the video colour map or a translation
    uint8_t alpha = 0;                  // 0 opaque, else drawn translucent
    float sync_base = 0;
    int effects = 0;
    int view_model = 0;  // the player's weapon
    uint8_t lerp_flags = 0;
    float pose_start = 0, pose_interval = 0, lerp_finish = 0;
    int16_t previous_pose = 0, current_pose = 0;
    float move_start = 0;
    float previous_origin[3] = {}, current_origin[3] = {}, previous_angles[3] = {}, current_angles[3] = {};
    void *owner = nullptr;  // the client's own record of the entity
};

// Interpolation flags of render_entity::lerp_flags (the client's entity flags, same bits).
inline constexpr int RENDER_LERP_MOVE = 0x01, RENDER_LERP_RESET_POSE = 0x02, RENDER_LERP_RESET_POSE_NEXT = 0x04,
              RENDER_LERP_RESET_MOVE = 0x08, RENDER_LERP_FINISH = 0x10;

// The view module's settings that the weapon model needs, as the client read them.
struct view_model_settings {
    float fov = 90;             // fov
    float viewmodel_fov = 90;   // r_viewmodel_fov
    float viewmodel_size = 0;   // r_viewmodel_size
    int draw = 1;               // r_drawviewmodel
    int ring = 0;               // r_viewmodel_ring
};

// What the renderer reads of the client; the client fills it before each view.
struct render_scene {
    model *world;
    double time;       // the animation clock
    int max_clients;
    int local_server;  // a local server runs
    int connected;     // signed on
    int intermission;
    int status_bar_lines;
    float waterwarp;   // the view module's underwater setting
    render_entity *entities;  // the visible-entity list
    int entity_count;
    render_entity *weapon;    // the view model; null when there is none
    int chase_active;
    int demo_paused;          // a demo plays, held by its pause: moves stay where they are
    int health;               // the player's
    int items;
    view_model_settings view_settings;
    const render_light_style *light_styles;  // 64, or null: every style unset
    render_dlight *dlights;                  // 128, or null: none
    double client_time;                      // what the dynamic lights' die times count against
    float frame_seconds;                     // since the last view, for the stain fade
};
extern render_scene r_scene;

// Projection values of the current view.
struct projection_values {
    float x_centre, y_centre;
    float x_scale, x_scale_inverse;
    float y_scale, y_scale_inverse;
    float vertical_fov;
    float shrink_x, shrink_y;
    float pixel_aspect;
};
extern projection_values r_projection;

struct clip_plane {
    float normal[3];
    float distance;
    clip_plane *next;
    uint8_t left_edge, right_edge;
};
extern clip_plane r_clip_planes[4];
extern bsp_plane r_screen_edges[4];
extern int r_frustum_corner_indexes[4][6];

extern float r_view_origin[3], r_model_origin[3], r_entity_origin[3];
extern float r_axis_forward[3], r_axis_right[3], r_axis_up[3];
struct base_axes {
    float forward[3], right[3], up[3], origin[3];
};
extern base_axes r_base_axes;
extern const render_entity *currententity;
extern bsp_leaf *r_view_leaf, *r_prev_view_leaf;
extern int r_frame_serial, r_vis_serial;
extern int r_underwater_view, r_old_underwater_view, r_view_changed;
extern uint8_t *r_underwater_buffer;  // 320 x 200, only during a view

// Counters of the last frame.
struct frame_counters {
    int face_clips, polygons_emitted, polygons_drawn, alias_drawn;
    int surfaces_short, edges_short;
    int cache_thrash;
    int faces_hidden;  // world faces left out of the scan: nearer ones hid them wholly
};
extern frame_counters r_counters;

struct frame_state {
    int view_leaf_has_liquid, underwater_seen, dry_seen;
    float lava_alpha, slime_alpha, water_alpha;
    int enhanced_particles;
};
extern frame_state r_frame_state;

struct water_vis_record {
    int decided, water_vised, dry_leaf_seen;
};
extern water_vis_record water_vis_state;

extern int r_liquid_deferred, r_liquid_pass;
extern const model *r_prepared_world;  // the world the last new-map reset ran for

// A value into low..high, truncated; not-a-number gives low. Map data comes from outside.
// Inline: the span drawers call it for every pixel.
inline int R_ClampToInt(double value, int low, int high) {
    if (!(value >= low))
        return low;
    return value > high ? high : static_cast<int>(value);
}

void R_RenderView();
void R_UpdateViewGeometry(const pixel_rect &screen, int status_bar_lines);
void R_ComputeViewRect(const pixel_rect &screen, pixel_rect *out, int status_bar_lines);
void R_SetupViewFrame();
void R_PlaceClipPlanes();
// Inline: the world walk turns every vertex it projects.
inline void R_ToViewSpace(const float *in, float *out) {
    out[0] = Vec3_Dot(in, r_axis_right);
    out[1] = Vec3_Dot(in, r_axis_up);
    out[2] = Vec3_Dot(in, r_axis_forward);
}
void R_StampVisibleLeaves();
void R_SelectLiquidAlpha();
void R_DrawEdgePass();
void R_DrawTimeGraph(float frame_seconds);
struct Core_LineTokens;
void R_Timerefresh_f(Core_LineTokens *arguments);
