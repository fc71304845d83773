// Software renderer: the frame and the view set-up
#pragma once

#include <cstdint>

#include "engine/mathlib.h"
#include "render/video.h"

struct model;
struct bsp_leaf;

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

// A brush entity or other visible entity as the client hands it over.
struct render_entity {
    ::model *brush;  // the entity's model
    float origin[3];
    float angles[3];
    int frame = 0;
    float sync_base = 0;  // added to the animation clock of timed frame groups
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
    const render_entity *entities;  // the visible-entity list
    int entity_count;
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
int R_ClampToInt(double value, int low, int high);

void R_RenderView();
void R_UpdateViewGeometry(const pixel_rect &screen, int status_bar_lines);
void R_ComputeViewRect(const pixel_rect &screen, pixel_rect *out, int status_bar_lines);
void R_SetupViewFrame();
void R_PlaceClipPlanes();
void R_ToViewSpace(const float *in, float *out);
void R_StampVisibleLeaves();
void R_SelectLiquidAlpha();
void R_DrawEdgePass();
void R_DrawTimeGraph(float frame_seconds);
struct Core_LineTokens;
void R_Timerefresh_f(Core_LineTokens *arguments);
