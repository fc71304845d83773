// Software renderer: the frame and the view set-up
#include "render/rmain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <cstring>
#include <thread>
#include <vector>

#include "core/vecmath.h"
#include "core/window.h"
#include "engine/console.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/dspans.h"
#include "render/present.h"
#include "render/ralias.h"
#include "render/rbsp.h"
#include "render/redge.h"
#include "render/refrag.h"
#include "render/render.h"
#include "render/rlight.h"
#include "render/rsurf.h"
#include "render/surfcache.h"
#include "render/edgescan.h"
#include "render/rpart.h"
#include "render/rsettings.h"
#include "render/rsky.h"
#include "render/rsprite.h"

// Sets up and draws one view for the software renderer. R_RenderView clears the per-view state,
// has R_SetupViewFrame work out the camera, view rectangle and clip planes, marks the leaves that
// may be seen, then runs the edge pass, entities, an optional second edge pass for liquids,
// particles and the weapon model. The client must have filled r_scene and the origin, angles and
// fields of view in r_view_setup beforehand. The steps share their results through the globals
// below, so their order matters: the clip planes need the new axes and screen edges, and the
// liquid alphas need the result of the leaf marking.
view_setup r_view_setup;
render_scene r_scene;
projection_values r_projection;
clip_plane r_clip_planes[4];
bsp_plane r_screen_edges[4];
int r_frustum_corner_indexes[4][6];
float r_view_origin[3], r_model_origin[3], r_entity_origin[3];
float r_axis_forward[3], r_axis_right[3], r_axis_up[3];
base_axes r_base_axes;
const render_entity *currententity;
bsp_leaf *r_view_leaf, *r_prev_view_leaf;
int r_frame_serial = 1, r_vis_serial;
// R_UpdateViewGeometry raises r_view_changed and R_SetupViewFrame lowers it, so a resize between
// views makes the next view work out its geometry again, at the size that suits it above or under
// water.
int r_underwater_view, r_old_underwater_view, r_view_changed;
uint8_t *r_underwater_buffer;
frame_counters r_counters;
frame_state r_frame_state;
// Unlike r_frame_state, which R_RenderView clears for each view, this record carries over from
// view to view; once decided is set, neither function here that judges the map changes the
// verdict.
water_vis_record water_vis_state;
int r_liquid_deferred, r_liquid_pass;

static render_entity r_world_entity;
// Taken only when one of the timing or speed-limit settings is on; otherwise it keeps an old
// value, which is why R_RenderView returns before using it.
static double r_frame_start;

// Times of the frame's passes for r_dspeeds, taken in the first edge pass.
static struct {
    double edge_start, world_done, brush_done, scan_done, entity_done, weapon_done;
} r_pass_times;
// Surfaces and edges of this frame's edge passes so far.
static int r_frame_surfaces, r_frame_edges;
const model *r_prepared_world;

// Scales the screen by the view size in percent and centres the result above the status bar. On
// 640 x 480 with 48 status lines, size 50 gives 320 x 240 at x 160, y (480 - 48 - 240) / 2 = 96.
// An intermission takes the full screen and ignores the bar.
void R_ComputeViewRect(const pixel_rect &screen, pixel_rect *out, int status_bar_lines) {
    float size = std::min(r_viewsize_value(), 100.0f);
    if (r_scene.intermission) {
        size = 100;
        status_bar_lines = 0;
    }
    size /= 100;
    int width = static_cast<int>(screen.width * size);
    if (width < 96) {
        // The scale is worked out again from the 96-pixel minimum so that the height below shrinks
        // in the same proportion as the width.
        size = 96.0f / static_cast<float>(std::max(screen.width, 1));
        width = 96;
    } else {
        // Rounds the width down to a multiple of 8; 645 becomes 640.
        width &= ~7;
    }
    int height = static_cast<int>(screen.height * size);
    height = std::min(height, screen.height - status_bar_lines);
    // The height never goes negative, even when the status bar is taller than the screen, and
    // loses its lowest bit to stay even.
    height = std::max(height, 0) & ~1;
    out->width = width;
    out->height = height;
    out->x = (screen.width - width) / 2;
    out->y = (screen.height - status_bar_lines - height) / 2;
}

// Derives from the rectangle and fields of view the values that change only with them, so it need
// not run for each view. fov_x, fov_y, projection_x and projection_y must be set first, with both
// projection values strictly between 0 and 1, since they and their complements are divisors below.
void R_UpdateViewGeometry(const pixel_rect &screen, int status_bar_lines) {
    view_setup &v = r_view_setup;
    r_view_changed = 1;
    R_ComputeViewRect(screen, &v.view_rect, status_bar_lines);
    // Dividing by 360 rather than 180 gives half the angle in radians. The result is the view's
    // width at distance 1: for 90 degrees, 2 x tan(45) = 2.
    v.horizontal_fov = 2.0f * std::tan(v.fov_x / 360.0f * static_cast<float>(M_PI));
    const pixel_rect &r = v.view_rect;
    v.alias_rect = r;  // the alias scale is 1
    v.view_right = r.x + r.width;
    v.view_bottom = r.y + r.height;
    v.alias_right = v.view_right;
    v.alias_bottom = v.view_bottom;
    v.right_usable = static_cast<float>(v.view_right) - 0.99f;
    v.x_float = static_cast<float>(r.x);
    v.y_float = static_cast<float>(r.y);
    v.x_half = v.x_float - 0.5f;
    v.y_half = v.y_float - 0.5f;
    // Fixed point with 20 fraction bits. 0x7FFFF is one unit short of half a pixel, so an edge
    // exactly on a half falls on the other side of a later shift than one just below it.
    v.x_fixed20 = (r.x << 20) + 0x7FFFF;
    v.right_fixed20 = (v.view_right << 20) + 0x7FFFF;
    v.right_half = static_cast<float>(v.view_right) - 0.5f;
    v.bottom_half = static_cast<float>(v.view_bottom) - 0.5f;
    v.right_float = static_cast<float>(v.view_right);
    v.bottom_float = static_cast<float>(v.view_bottom);

    projection_values &p = r_projection;
    p.vertical_fov = 2.0f * std::tan(v.fov_y / 360.0f * static_cast<float>(M_PI));
    p.x_centre = static_cast<float>(r.width) * 0.5f + static_cast<float>(r.x) - 0.5f;
    p.y_centre = static_cast<float>(r.height) * 0.5f + static_cast<float>(r.y) - 0.5f;
    // Pixels per unit of sideways offset over depth: a view 640 wide with a 90 degree field gives
    // 640 / 2 = 320. The centre above is 319.5 because pixel centres lie on whole numbers.
    p.x_scale = static_cast<float>(r.width) / v.horizontal_fov;
    p.x_scale_inverse = 1.0f / p.x_scale;
    p.y_scale = static_cast<float>(r.height) / p.vertical_fov;
    p.y_scale_inverse = 1.0f / p.y_scale;
    p.shrink_x = p.shrink_y = static_cast<float>(r.width - 6) / v.horizontal_fov;
    p.pixel_aspect = 1.0f;

    const float px = v.projection_x, py = v.projection_y;
    // View-space normals of the left, right, top and bottom sides of the view, pointing inwards
    // once R_PlaceClipPlanes has negated x. With a 90 degree field and projection_x 0.5, the left
    // one is (-1, 0, 1) before scaling to unit length.
    const float normals[4][3] = {{-1.0f / (px * v.horizontal_fov), 0, 1},
                                 {1.0f / ((1 - px) * v.horizontal_fov), 0, 1},
                                 {0, -1.0f / (py * p.vertical_fov), 1},
                                 {0, 1.0f / ((1 - py) * p.vertical_fov), 1}};
    for (int i = 0; i < 4; i++) {
        std::memcpy(r_screen_edges[i].normal, normals[i], sizeof(normals[i]));
        Vec3_Normalize(r_screen_edges[i].normal);
        r_screen_edges[i].type = 5;
    }
    D_RebuildViewTables();
}

// Turns the screen-edge normals from view space into the space of the current axes. It must run
// again whenever the axes, r_model_origin or the screen edges change.
void R_PlaceClipPlanes() {
    for (int i = 0; i < 4; i++) {
        const float *n = r_screen_edges[i].normal;
        float *w = r_clip_planes[i].normal;
        for (int j = 0; j < 3; j++)
            w[j] = -n[0] * r_axis_right[j] + n[1] * r_axis_up[j] + n[2] * r_axis_forward[j];
        // The planes pass through the eye, so a point is on the visible side when its dot product
        // with the normal is at least this distance.
        r_clip_planes[i].distance = Vec3_Dot(r_model_origin, w);
    }
}

// Picks the size the view is drawn at. Under water that is at most 320 x 200, the size of the
// buffer R_RenderView supplies; a 640 x 480 screen first scales to 320 x 240 and is then cut to
// 200 rows. Dry views, and screens already that small, use the full screen size.
static void SetUnderwaterGeometry() {
    const pixel_rect screen{0, 0, screen_width, screen_height};
    if (!r_underwater_view || (screen_width <= 320 && screen_height <= 200)) {
        R_UpdateViewGeometry(screen, r_scene.status_bar_lines);
        return;
    }
    float w = static_cast<float>(screen_width), h = static_cast<float>(screen_height);
    if (w > 320) {
        h = h * 320 / w;
        w = 320;
    }
    h = std::min(h, 200.0f);
    const int lines = static_cast<int>(static_cast<float>(r_scene.status_bar_lines) * (h / static_cast<float>(screen_width)));
    R_UpdateViewGeometry({0, 0, static_cast<int>(w), static_cast<int>(h)}, lines);
}

// Prepares the state that the drawing passes read. It comes before leaf marking because it finds
// the view leaf, and before the size checks in R_RenderView because entering or leaving liquid can
// change the rectangle.
void R_SetupViewFrame() {
    if (r_scene.max_clients > 1) {
        for (cvar *c : {&r_draworder, &r_fullbright, &r_ambient, &r_drawflat})
            Cvar_SetDirectNumber(c, 0);
    }
    if (r_numsurfs.value != 0)
        Con_WriteLine("Used %d of %d surfs; %d max", r_surfaces_used, r_surface_capacity, r_surfaces_most);
    if (r_numedges.value != 0)
        Con_WriteLine("Used %d of %d edges; %d max", r_edges_used, r_edge_capacity, r_edges_most);
    r_view_setup.ambient_light = std::clamp(SaturateToInt32(r_ambient.value), 0, 65535);  // the light blocks hold no more
    if (!r_scene.local_server)
        r_draworder.value = 0;
    static float fullbright_seen;
    // Cached surfaces hold texels with their lighting already applied, so a change of this setting
    // must throw them away. The test follows the multiplayer reset above so that it sees the value
    // after that reset.
    if (r_fullbright.value != fullbright_seen) {
        fullbright_seen = r_fullbright.value;
        D_ClearSurfaceCache();
    }
    r_frame_serial++;
    R_AnimateLightStyles();
    R_AgeStains(0, r_scene.frame_seconds);
    R_StartLeafEntities();
    Vec3_Copy(r_view_setup.origin, r_view_origin);
    Vec3_Copy(r_view_setup.origin, r_model_origin);
    Vec3_DirectionsFromAngles(r_view_setup.angles, r_axis_forward, r_axis_right, r_axis_up);
    Vec3_Copy(r_view_origin, view_vectors.origin);  // where the sound listener stands and faces
    Vec3_Copy(r_axis_forward, view_vectors.forward);
    Vec3_Copy(r_axis_right, view_vectors.right);
    Vec3_Copy(r_axis_up, view_vectors.up);
    // The old leaf has to be saved before the lookup replaces it; R_StampVisibleLeaves compares
    // the two to tell whether the view has moved to another leaf.
    r_prev_view_leaf = r_view_leaf;
    r_view_leaf = Mod_PointInLeaf(r_view_origin, r_scene.world);

    r_old_underwater_view = r_underwater_view;
    r_underwater_view = r_scene.waterwarp > 0 && r_view_leaf && r_view_leaf->contents < -2;
    // True when the view has just crossed into or out of liquid, or when the geometry was changed
    // from outside since the last view.
    if ((r_underwater_view && (!r_old_underwater_view || r_view_changed)) ||
        (!r_underwater_view && (r_old_underwater_view || r_view_changed))) {
        SetUnderwaterGeometry();
        // Must follow the call, because R_UpdateViewGeometry sets the flag itself; left set, it
        // would have the geometry worked out again in every view.
        r_view_changed = 0;
    }
    R_PlaceClipPlanes();
    Vec3_Copy(r_axis_forward, r_base_axes.forward);
    Vec3_Copy(r_axis_right, r_base_axes.right);
    Vec3_Copy(r_axis_up, r_base_axes.up);
    Vec3_Copy(r_model_origin, r_base_axes.origin);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 3; j++) {
            // For a box held as three minimums followed by three maximums, the first three indexes
            // pick the corner farthest along the plane's normal and the last three the nearest. If
            // the farthest corner is behind the plane, the whole box is; if the nearest is in
            // front, no clipping by that plane is needed. A normal of (0.7, -0.7, 0) gives 3, 1, 5
            // and then 0, 4, 2.
            const bool negative = r_clip_planes[i].normal[j] < 0;
            r_frustum_corner_indexes[i][j] = negative ? j : j + 3;
            r_frustum_corner_indexes[i][j + 3] = negative ? j + 3 : j;
        }
    r_counters = {};
    surfcache_thrash = 0;
    R_UpdateSkyTime();
    D_PrepareView();
}

// Stamps the leaves that can be seen from the view leaf, and the nodes above them, with a new
// r_vis_serial. Raising the serial makes older stamps stale without clearing them. While the view
// stays in a marked leaf the stamps are reused.
void R_StampVisibleLeaves() {
    // A leaf not stamped by the current marking belongs to a map loaded since: mark again.
    if (r_view_leaf == r_prev_view_leaf && r_view_leaf->visframe == r_vis_serial)
        return;
    model *world = r_scene.world;
    r_vis_serial++;
    r_prev_view_leaf = r_view_leaf;
    bsp_leaf *leaf = r_view_leaf;
    for (int i = 0; i < leaf->marksurface_count; i++)
        if (leaf->first_marksurface[i]->flags & SURFACE_TURBULENT)
            r_frame_state.view_leaf_has_liquid = 1;
    static std::vector<uint8_t> all_visible;
    const uint8_t *visible;
    if (r_novis.value != 0) {
        // One bit a leaf, rounded up to whole bytes: 9 leaves need 2. The vector is static so that
        // its storage is kept between markings.
        all_visible.assign(static_cast<size_t>(world->leaf_count + 7) / 8, 0xFF);
        visible = all_visible.data();
    } else {
        visible = Mod_GetLeafPVS(leaf, world);
    }
    if (r_frame_state.view_leaf_has_liquid) {
        // Reaching a leaf with liquid, after a view leaf without any and still with no verdict,
        // means R_NoteSurfaceSighting never saw dry and underwater surfaces together from outside
        // the liquid. The map is then taken to have visibility that stops at the liquid's surface.
        if (!water_vis_state.decided && water_vis_state.dry_leaf_seen) {
            if (developer.value != 0)
                Con_WriteLine("AUTO WATER VIS:  Level is NOT vised!");
            water_vis_state.decided = 1;
            water_vis_state.water_vised = 0;
        }
    } else {
        water_vis_state.dry_leaf_seen = 1;
    }
    for (int i = 0; i < world->leaf_count; i++) {
        // Bit i stands for leaf i + 1, as leaf 0 is the shared solid leaf and has no bit. For i =
        // 9 that is bit 1 of byte 1, and leaf 10.
        if (!(visible[i >> 3] & (1 << (i & 7))))
            continue;
        if (i + 1 >= world->file_leaf_count)
            break;
        for (bsp_tree_part *part = &world->leafs[i + 1]; part; part = part->parent) {
            // A stamped part already has its ancestors stamped, so the climb can stop. This keeps
            // shared upper nodes from being visited once for each leaf and passes a part to
            // R_NoteStampedPart once a marking.
            if (part->visframe == r_vis_serial)
                break;
            part->visframe = r_vis_serial;
            R_NoteStampedPart(part);
        }
    }
}

// Collects evidence within one view. Underwater and dry surfaces both met from a leaf without
// liquid show that the map's visibility data reaches through liquid. With r_novis on, everything
// counts as visible, so the mix proves nothing and gives no verdict.
void R_NoteSurfaceSighting(const bsp_surface *surface) {
    if (water_vis_state.decided)
        return;
    if (surface->flags & SURFACE_UNDERWATER)
        r_frame_state.underwater_seen = 1;
    else
        r_frame_state.dry_seen = 1;
    if (r_frame_state.underwater_seen && r_frame_state.dry_seen && !r_frame_state.view_leaf_has_liquid &&
        r_novis.value == 0) {
        if (developer.value != 0)
            Con_WriteLine("AUTO WATER VIS:  Level is vised!");
        water_vis_state.decided = 1;
        water_vis_state.water_vised = 1;
    }
}

// Liquids stay opaque until the map is known to have visibility through them, since the surfaces
// behind would otherwise be missing and leave holes. r_novis lifts the limit because it marks all
// leaves. A verdict reached later in the view takes effect with the next one.
void R_SelectLiquidAlpha() {
    if (r_novis.value == 0 && !(water_vis_state.decided && water_vis_state.water_vised)) {
        r_frame_state.lava_alpha = r_frame_state.slime_alpha = r_frame_state.water_alpha = 1.0f;
        return;
    }
    r_frame_state.lava_alpha = R_LiquidAlpha(0);
    r_frame_state.slime_alpha = R_LiquidAlpha(1);
    r_frame_state.water_alpha = R_LiquidAlpha(2);
}

// World and brush entities go into the same edge table before a single scan settles which surface
// shows at each pixel. R_RenderView may call it twice, so the totals are added to rather than set.
void R_DrawEdgePass() {
    // The liquid pass takes no times, or it would overwrite those of the first pass.
    const bool stamp = r_dspeeds.value != 0 && !r_liquid_pass;
    R_StartEdgePass();
    r_surfaces_unrecorded = 0;
    r_edges_unmade = 0;
    if (stamp)
        r_pass_times.edge_start = Time_Seconds();
    R_WalkWorld();
    if (stamp)
        r_pass_times.world_done = Time_Seconds();
    R_DrawBrushEntities();
    if (stamp)
        r_pass_times.brush_done = Time_Seconds();
    R_ScanEdgeTable();
    if (stamp)
        r_pass_times.scan_done = Time_Seconds();
    // Adds what the pass could not record to what the tables hold, so the totals can exceed the
    // capacity and show how much the view called for.
    r_frame_surfaces += static_cast<int>(r_surface_next - r_surfaces) + r_surfaces_unrecorded;
    r_frame_edges += static_cast<int>(r_edge_next - r_edges) + r_edges_unmade;
}

// The per-pass line: whole milliseconds for the total, the world walk and the scan; "p" is the
// view set-up and leaf marking before the edge pass.
static void PrintPassTimes(double now) {
    const auto &t = r_pass_times;
    const auto ms = [](double from, double to) { return (to - from) * 1000; };
    // The last column runs from the end of the entity pass to the end of the weapon model, so it
    // also takes in the liquid pass and the particles. The total runs up to the printing itself,
    // including any r_limitspeed pause.
    Con_WriteLine("%3d %4.1fp %3dw %4.1fb %3ds %4.1fe %4.1fv", static_cast<int>(ms(r_frame_start, now)),
                  ms(r_frame_start, t.edge_start), static_cast<int>(ms(t.edge_start, t.world_done)),
                  ms(t.world_done, t.brush_done), static_cast<int>(ms(t.brush_done, t.scan_done)),
                  ms(t.scan_done, t.entity_done), ms(t.entity_done, t.weapon_done));
}

// A ring of the last frame times, drawn as columns at the bottom of the view; every pixel is
// kept inside the view so that a tall graph cannot write past the frame.
void R_DrawTimeGraph(float frame_seconds) {
    static uint8_t ring[100];
    static int newest;
    newest = (newest + 1) % 100;
    // Stores hundredths of a second, cut to whole ones and capped at 255: a frame of 0.035 s is
    // stored as 3. The ring advances even when the checks below prevent drawing.
    ring[newest] = static_cast<uint8_t>(std::clamp(SaturateToInt32(frame_seconds / 0.01f), 0, 255));
    const pixel_rect &r = r_view_setup.view_rect;
    if (!vid_frame.buffer || r.width <= 0 || r.height < 2)
        return;
    // Two rows a step: more steps than the view's height holds draw nothing more.
    const int steps = std::clamp(SaturateToInt32(r_graphheight.value), 0, r.height / 2 + 1);
    // The newest time goes at the right end and older ones follow to the left. In a view 320 wide
    // the start is 320 - 110 = 210, which roughly centres the 100 columns; a view of 100 or less
    // starts at its last column.
    int x = r.width > 100 ? r.width - (r.width - 100) / 2 : r.width - 1;
    auto plot = [&](int column, int row, uint8_t colour) {
        if (column < 0 || column >= r.width || row < 0 || row >= r.height)
            return;
        vid_frame.buffer[(r.y + row) * vid_frame.row_bytes + r.x + column] = colour;
    };
    // Adding 99 modulo 100 steps one entry back without going negative: from 0 it goes to 99.
    for (int a = newest, n = 0; x > 0 && n < 100; x--, n++, a = (a + 99) % 100) {
        const int lit = std::min(static_cast<int>(ring[a]), steps);
        int row = r.height - 2;
        for (int i = 0; i < lit; i++, row -= 2) {
            plot(x, row, 255);
            plot(x, row - 1, 48);
        }
        for (int i = lit; i < steps; i++, row -= 2) {
            plot(x, row, 48);
            plot(x, row - 1, 48);
        }
    }
}

// Draws the view described by r_scene and r_view_setup. Frame-time work after the drawing is done
// only when one of the timing settings is on.
void R_RenderView() {
    // The scratch areas of the frame are static, so how deep the caller's stack runs does not matter.
    static uint8_t underwater[320 * 200];
    r_underwater_buffer = underwater;
    const bool timed = r_timegraph.value != 0 || r_speeds.value != 0 || r_dspeeds.value != 0 || r_limitspeed.value != 0;
    if (timed)
        r_frame_start = Time_Seconds();
    if (r_limitspeed.value != 0)
        d_surfaces_built = 0;
    // Must be cleared before the leaf marking and the sightings, which only ever set its flags.
    r_frame_state = {};
    // The client runs the new-map reset; a world met without it gets it before its first view.
    if (r_scene.world && r_scene.world != r_prepared_world)
        R_PrepareNewMap();
    if (!r_scene.world || r_scene.world->type != MODEL_BRUSH || !r_scene.world->nodes)
        Host_Error("R_RenderView: NULL worldmodel");
    // The world is drawn as an entity with zero origin and angles. The record is static, so
    // currententity does not dangle after the view.
    r_world_entity = {};
    r_world_entity.brush = r_scene.world;
    currententity = &r_world_entity;
    R_SetupViewFrame();
    // A view set up for another frame size than the frame's draws nothing until it is set up again.
    const pixel_rect &rect = r_view_setup.view_rect;
    // An underwater view is checked against the 320 x 200 buffer rather than the frame, as it is
    // drawn there and distorted into the frame at the end.
    const int target_width = r_underwater_view ? 320 : vid_frame.width;
    const int target_height = r_underwater_view ? 200 : vid_frame.height;
    if (!d_view_buffer || rect.x < 0 || rect.y < 0 || r_view_setup.view_right > target_width ||
        r_view_setup.view_bottom > target_height || r_view_setup.view_bottom > MAX_VIEW_ROWS ||
        r_view_setup.view_right > d_zwidth || r_view_setup.view_bottom > d_zbuffer_rows)
        return;
    R_StampVisibleLeaves();
    R_SelectLiquidAlpha();
    r_liquid_deferred = r_liquid_pass = 0;
    r_frame_surfaces = r_frame_edges = 0;
    R_DrawEdgePass();
    R_DrawEntityPass();
    if (r_dspeeds.value != 0)
        r_pass_times.entity_done = Time_Seconds();
    // The second edge pass comes after the entities so that the deferred liquid goes over what has
    // already been drawn behind it.
    if (r_liquid_deferred) {
        r_liquid_pass = 1;
        R_DrawEdgePass();
        r_liquid_pass = 0;
    }
    r_surfaces_used = r_frame_surfaces;
    r_surfaces_most = std::max(r_surfaces_most, r_surfaces_used);
    r_edges_used = r_frame_edges;
    r_edges_most = std::max(r_edges_most, r_edges_used);
    R_DrawParticleList();
    R_DrawWeaponModel();
    if (r_dspeeds.value != 0)
        r_pass_times.weapon_done = Time_Seconds();
    // Runs after the particles and the weapon model so that they are distorted along with the
    // world; the time graph comes later and stays straight.
    if (r_underwater_view)
        D_DistortUnderwaterView();
    if (r_polymodelstats.value != 0)
        Con_WriteLine("%3d polygon model drawn", r_counters.alias_drawn);
    r_counters.cache_thrash = surfcache_thrash;
    if (!timed)
        return;
    const double elapsed = Time_Seconds() - r_frame_start;
    if (r_limitspeed.value != 0) {
        // Target time in milliseconds, from whole-number divisions. With 600 polygons, 50 surfaces
        // built and a setting of 1 it is 50 + 14 + 2 = 66; a view that took 10 ms then sleeps 56
        // ms. elapsed is measured before the sleep, so the graph and r_speeds leave the pause out.
        const double target = (r_counters.polygons_emitted / 12 + 14 + d_surfaces_built / 25) * r_limitspeed.value;
        // At most a second a frame: a huge setting would otherwise stop the program for good.
        if (target > elapsed * 1000)
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<int64_t>(std::min((target - elapsed * 1000) * 1000, 1e6))));
    }
    if (r_timegraph.value != 0)
        R_DrawTimeGraph(static_cast<float>(elapsed));
    if (r_speeds.value != 0) {
        Con_WriteLine("%5.1f ms %3d/%3d/%3d poly %3d surf", elapsed * 1000, r_counters.face_clips,
                      r_counters.polygons_emitted, r_counters.polygons_drawn, d_surfaces_built);
        d_surfaces_built = 0;
    }
    if (r_dspeeds.value != 0)
        PrintPassTimes(Time_Seconds());
    if (r_reportsurfout.value != 0 && r_counters.surfaces_short)
        Con_WriteLine("Short %d surfaces", r_counters.surfaces_short);
    if (r_reportedgeout.value != 0 && r_counters.edges_short)
        Con_WriteLine("Short roughly %d edges", r_counters.edges_short * 2 / 3);
}

// Times 128 complete frames over one full turn, in yaw steps of 360 / 128 = 2.8125 degrees.
// Beginning and ending a video frame around each view counts towards the result.
void R_Timerefresh_f(Core_LineTokens *) {
    if (!r_scene.connected || !r_scene.world) {
        Con_WriteLine("No map running");
        return;
    }
    const double start = Time_Seconds();
    for (int i = 0; i < 128; i++) {
        int x, y, w, h;
        VID_BeginFrame(&x, &y, &w, &h);
        r_view_setup.angles[1] = static_cast<float>(i) / 128.0f * 360.0f;
        R_RenderView();
        VID_EndFrame();
    }
    // The lower bound keeps the frame rate below from dividing by zero when the clock shows no
    // time passed.
    const double seconds = std::max(Time_Seconds() - start, 1e-9);
    Con_WriteLine("%f seconds (%f fps)", seconds, 128 / seconds);
}
