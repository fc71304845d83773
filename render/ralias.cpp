// Software renderer: polygon-model set-up, transform, lighting, bounds and projection
#include "render/ralias.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/vecmath.h"
#include "engine/console.h"
#include "engine/mathlib.h"
#include "engine/sys.h"
#include "game/models/aliasmodel.h"
#include "game/models/model.h"
#include "render/refrag.h"
#include "render/render.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/rsettings.h"
#include "render/rsprite.h"
#include "render/rtriclip.h"

// Turns each polygon-model entity into lit, projected triangles for the software rasteriser. The
// entity pass smooths movement, places the entity relative to the viewer, rejects it if its box is
// out of view, samples light and hands it to R_AliasDrawModel; the weapon takes the same last
// steps without the box test. Drawing blends two poses into r_lerp_verts, transforms them into
// r_view_verts, projects into r_screen_verts, then sends triangles to the rasteriser or the
// clipper. The steps share r_alias, d_polydesc and r_model_origin, so placement must precede the
// transform, and the transform must precede the lighting.
cvar r_lerpmodels = Cvar_Make(R_Init, "r_lerpmodels", "0", CVAR_ARCHIVE, "Interpolate the poses of polygon models.");
cvar *const alias_cvars[] = {&r_lerpmodels, nullptr};

// Gives the light level at a world point. While it is null, R_AliasLightAt uses a level of 128.
int (*r_alias_light_sampler)(const float *point);

// Unit vectors looked up by the normal index stored with each model vertex, so the order of the
// rows is part of the model data's meaning. Unit length lets a dot product with the light
// direction serve directly as a cosine: for the first row, 0.2764 + 0 + 0.7236 = 1.
const float r_vertex_normals[162][3] = {
    {-0.525731f, 0.000000f, 0.850651f}, {-0.442863f, 0.238856f, 0.864188f}, {-0.295242f, 0.000000f, 0.955423f},
    {-0.309017f, 0.500000f, 0.809017f}, {-0.162460f, 0.262866f, 0.951056f}, {0.000000f, 0.000000f, 1.000000f},
    {0.000000f, 0.850651f, 0.525731f}, {-0.147621f, 0.716567f, 0.681718f}, {0.147621f, 0.716567f, 0.681718f},
    {0.000000f, 0.525731f, 0.850651f}, {0.309017f, 0.500000f, 0.809017f}, {0.525731f, 0.000000f, 0.850651f},
    {0.295242f, 0.000000f, 0.955423f}, {0.442863f, 0.238856f, 0.864188f}, {0.162460f, 0.262866f, 0.951056f},
    {-0.681718f, 0.147621f, 0.716567f}, {-0.809017f, 0.309017f, 0.500000f}, {-0.587785f, 0.425325f, 0.688191f},
    {-0.850651f, 0.525731f, 0.000000f}, {-0.864188f, 0.442863f, 0.238856f}, {-0.716567f, 0.681718f, 0.147621f},
    {-0.688191f, 0.587785f, 0.425325f}, {-0.500000f, 0.809017f, 0.309017f}, {-0.238856f, 0.864188f, 0.442863f},
    {-0.425325f, 0.688191f, 0.587785f}, {-0.716567f, 0.681718f, -0.147621f}, {-0.500000f, 0.809017f, -0.309017f},
    {-0.525731f, 0.850651f, 0.000000f}, {0.000000f, 0.850651f, -0.525731f}, {-0.238856f, 0.864188f, -0.442863f},
    {0.000000f, 0.955423f, -0.295242f}, {-0.262866f, 0.951056f, -0.162460f}, {0.000000f, 1.000000f, 0.000000f},
    {0.000000f, 0.955423f, 0.295242f}, {-0.262866f, 0.951056f, 0.162460f}, {0.238856f, 0.864188f, 0.442863f},
    {0.262866f, 0.951056f, 0.162460f}, {0.500000f, 0.809017f, 0.309017f}, {0.238856f, 0.864188f, -0.442863f},
    {0.262866f, 0.951056f, -0.162460f}, {0.500000f, 0.809017f, -0.309017f}, {0.850651f, 0.525731f, 0.000000f},
    {0.716567f, 0.681718f, 0.147621f}, {0.716567f, 0.681718f, -0.147621f}, {0.525731f, 0.850651f, 0.000000f},
    {0.425325f, 0.688191f, 0.587785f}, {0.864188f, 0.442863f, 0.238856f}, {0.688191f, 0.587785f, 0.425325f},
    {0.809017f, 0.309017f, 0.500000f}, {0.681718f, 0.147621f, 0.716567f}, {0.587785f, 0.425325f, 0.688191f},
    {0.955423f, 0.295242f, 0.000000f}, {1.000000f, 0.000000f, 0.000000f}, {0.951056f, 0.162460f, 0.262866f},
    {0.850651f, -0.525731f, 0.000000f}, {0.955423f, -0.295242f, 0.000000f}, {0.864188f, -0.442863f, 0.238856f},
    {0.951056f, -0.162460f, 0.262866f}, {0.809017f, -0.309017f, 0.500000f}, {0.681718f, -0.147621f, 0.716567f},
    {0.850651f, 0.000000f, 0.525731f}, {0.864188f, 0.442863f, -0.238856f}, {0.809017f, 0.309017f, -0.500000f},
    {0.951056f, 0.162460f, -0.262866f}, {0.525731f, 0.000000f, -0.850651f}, {0.681718f, 0.147621f, -0.716567f},
    {0.681718f, -0.147621f, -0.716567f}, {0.850651f, 0.000000f, -0.525731f}, {0.809017f, -0.309017f, -0.500000f},
    {0.864188f, -0.442863f, -0.238856f}, {0.951056f, -0.162460f, -0.262866f}, {0.147621f, 0.716567f, -0.681718f},
    {0.309017f, 0.500000f, -0.809017f}, {0.425325f, 0.688191f, -0.587785f}, {0.442863f, 0.238856f, -0.864188f},
    {0.587785f, 0.425325f, -0.688191f}, {0.688191f, 0.587785f, -0.425325f}, {-0.147621f, 0.716567f, -0.681718f},
    {-0.309017f, 0.500000f, -0.809017f}, {0.000000f, 0.525731f, -0.850651f}, {-0.525731f, 0.000000f, -0.850651f},
    {-0.442863f, 0.238856f, -0.864188f}, {-0.295242f, 0.000000f, -0.955423f}, {-0.162460f, 0.262866f, -0.951056f},
    {0.000000f, 0.000000f, -1.000000f}, {0.295242f, 0.000000f, -0.955423f}, {0.162460f, 0.262866f, -0.951056f},
    {-0.442863f, -0.238856f, -0.864188f}, {-0.309017f, -0.500000f, -0.809017f}, {-0.162460f, -0.262866f, -0.951056f},
    {0.000000f, -0.850651f, -0.525731f}, {-0.147621f, -0.716567f, -0.681718f}, {0.147621f, -0.716567f, -0.681718f},
    {0.000000f, -0.525731f, -0.850651f}, {0.309017f, -0.500000f, -0.809017f}, {0.442863f, -0.238856f, -0.864188f},
    {0.162460f, -0.262866f, -0.951056f}, {0.238856f, -0.864188f, -0.442863f}, {0.500000f, -0.809017f, -0.309017f},
    {0.425325f, -0.688191f, -0.587785f}, {0.716567f, -0.681718f, -0.147621f}, {0.688191f, -0.587785f, -0.425325f},
    {0.587785f, -0.425325f, -0.688191f}, {0.000000f, -0.955423f, -0.295242f}, {0.000000f, -1.000000f, 0.000000f},
    {0.262866f, -0.951056f, -0.162460f}, {0.000000f, -0.850651f, 0.525731f}, {0.000000f, -0.955423f, 0.295242f},
    {0.238856f, -0.864188f, 0.442863f}, {0.262866f, -0.951056f, 0.162460f}, {0.500000f, -0.809017f, 0.309017f},
    {0.716567f, -0.681718f, 0.147621f}, {0.525731f, -0.850651f, 0.000000f}, {-0.238856f, -0.864188f, -0.442863f},
    {-0.500000f, -0.809017f, -0.309017f}, {-0.262866f, -0.951056f, -0.162460f}, {-0.850651f, -0.525731f, 0.000000f},
    {-0.716567f, -0.681718f, -0.147621f}, {-0.716567f, -0.681718f, 0.147621f}, {-0.525731f, -0.850651f, 0.000000f},
    {-0.500000f, -0.809017f, 0.309017f}, {-0.238856f, -0.864188f, 0.442863f}, {-0.262866f, -0.951056f, 0.162460f},
    {-0.864188f, -0.442863f, 0.238856f}, {-0.809017f, -0.309017f, 0.500000f}, {-0.688191f, -0.587785f, 0.425325f},
    {-0.681718f, -0.147621f, 0.716567f}, {-0.442863f, -0.238856f, 0.864188f}, {-0.587785f, -0.425325f, 0.688191f},
    {-0.309017f, -0.500000f, 0.809017f}, {-0.147621f, -0.716567f, 0.681718f}, {-0.425325f, -0.688191f, 0.587785f},
    {-0.162460f, -0.262866f, 0.951056f}, {0.442863f, -0.238856f, 0.864188f}, {0.162460f, -0.262866f, 0.951056f},
    {0.309017f, -0.500000f, 0.809017f}, {0.147621f, -0.716567f, 0.681718f}, {0.000000f, -0.525731f, 0.850651f},
    {0.425325f, -0.688191f, 0.587785f}, {0.587785f, -0.425325f, 0.688191f}, {0.688191f, -0.587785f, 0.425325f},
    {-0.955423f, 0.295242f, 0.000000f}, {-0.951056f, 0.162460f, 0.262866f}, {-1.000000f, 0.000000f, 0.000000f},
    {-0.850651f, 0.000000f, 0.525731f}, {-0.955423f, -0.295242f, 0.000000f}, {-0.951056f, -0.162460f, 0.262866f},
    {-0.864188f, 0.442863f, -0.238856f}, {-0.951056f, 0.162460f, -0.262866f}, {-0.809017f, 0.309017f, -0.500000f},
    {-0.864188f, -0.442863f, -0.238856f}, {-0.951056f, -0.162460f, -0.262866f}, {-0.809017f, -0.309017f, -0.500000f},
    {-0.681718f, 0.147621f, -0.716567f}, {-0.681718f, -0.147621f, -0.716567f}, {-0.850651f, 0.000000f, -0.525731f},
    {-0.688191f, 0.587785f, -0.425325f}, {-0.587785f, 0.425325f, -0.688191f}, {-0.425325f, 0.688191f, -0.587785f},
    {-0.425325f, -0.688191f, -0.587785f}, {-0.587785f, -0.425325f, -0.688191f}, {-0.688191f, -0.587785f, -0.425325f},
};

// State of the one model being worked on. The bounds test and the draw each fill it, so its
// contents hold only until the next entity.
alias_draw_state r_alias;
// These three point into the vectors below and are valid only until those are resized;
// R_AllocAliasVertexBuffers sets them again each time.
poly_lerp_vert *r_lerp_verts;
poly_view_vert *r_view_verts;
poly_screen_vert *r_screen_verts;
// Vertices the buffers really hold, as opposed to r_alias_vertex_limit, which may be raised before
// the buffers follow.
int r_alias_vertex_capacity;

static std::vector<poly_lerp_vert> lerp_storage;
static std::vector<poly_view_vert> view_storage;
static std::vector<poly_screen_vert> screen_storage;  // the type's alignment is 32

// Sized for the largest model; the buffers live outside the hunk, so a level's clearing of the
// hunk cannot leave them dangling.
void R_AllocAliasVertexBuffers() {
    // At least one element, so that the pointers taken below refer to real storage even with a
    // limit of zero.
    const int n = std::max(r_alias_vertex_limit, 1);
    lerp_storage.resize(static_cast<size_t>(n));
    view_storage.resize(static_cast<size_t>(n));
    screen_storage.resize(static_cast<size_t>(n) + 1);
    // A resize may move the storage, so the pointers are taken only after all three have grown.
    r_lerp_verts = lerp_storage.data();
    r_view_verts = view_storage.data();
    r_screen_verts = screen_storage.data();
    r_alias_vertex_capacity = n;
    Con_WriteDevLine("%d alias verts", r_alias_vertex_limit);
}

// Takes a point in the model's packed coordinates straight to view space, where component 0 runs
// right, 1 down and 2 forward as depth. It needs R_AliasBuildTransform to have run for this
// entity.
static void TransformPoint(const float in[3], float out[3]) {
    const float(&m)[3][4] = r_alias.transform;
    for (int i = 0; i < 3; i++)
        out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2] + m[i][3];
}

// Composes three steps into r_alias.transform: unpack the stored coordinates, rotate and place the
// model relative to the viewer, then turn into the view axes. It reads r_model_origin, so
// PlaceEntity must have run for the same entity, and it leaves the model's axes in r_alias for
// R_AliasPrepareLight.
void R_AliasBuildTransform() {
    const render_entity *e = r_alias.entity;
    const alias_header *h = r_alias.header;
    // Only the first angle changes sign. The axes made from these angles serve both the geometry
    // and the lighting, so the two stay in agreement.
    const float angles[3] = {-e->angles[0], e->angles[1], e->angles[2]};
    Vec3_DirectionsFromAngles(angles, r_alias.forward, r_alias.right, r_alias.up);
    // Unpacks a stored coordinate as value * scale + origin: with a scale of 0.5 and an origin of
    // -16, a stored 64 becomes 16.
    float scale[3][4] = {{h->scale[0], 0, 0, h->scale_origin[0]},
                         {0, h->scale[1], 0, h->scale_origin[1]},
                         {0, 0, h->scale[2], h->scale_origin[2]}};
    const view_model_settings &vs = r_scene.view_settings;
    if (e->view_model && vs.viewmodel_fov != 0) {
        // Stretches or shortens the weapon along its own forward axis to offset the field of view.
        // With fov 90 the tangent is 1, so a viewmodel_fov of 90 gives a factor of 1 and 45 gives
        // 0.5; with fov 120 and 90 it is about 0.58.
        double f = (1.0 / std::tan(0.5 * vs.fov * M_PI / 180.0)) * vs.viewmodel_fov / 90.0;
        if (vs.viewmodel_size != 0)
            f *= std::clamp(static_cast<double>(vs.viewmodel_size), 0.5, 2.0);
        // The offset is scaled along with the factor, so the stretch is about the model's origin
        // and the weapon does not slide.
        scale[0][0] = static_cast<float>(scale[0][0] * f);
        scale[0][3] = static_cast<float>(scale[0][3] * f);
    }
    float place[3][4], view[3][4] = {}, placed[3][4];
    for (int i = 0; i < 3; i++) {
        // The columns are forward, left and up: the model's second axis points left, hence the
        // negated right vector.
        place[i][0] = r_alias.forward[i];
        place[i][1] = -r_alias.right[i];
        place[i][2] = r_alias.up[i];
        // r_model_origin is the view origin less the entity's, so its negative is the entity as
        // seen from the viewer. A view at x = 40 and an entity at 100 give -60, and a translation
        // of 60. The view matrix therefore needs no translation of its own.
        place[i][3] = -r_model_origin[i];
        view[0][i] = r_axis_right[i];
        // Negated because screen rows grow downwards.
        view[1][i] = -r_axis_up[i];
        view[2][i] = r_axis_forward[i];
    }
    // The right-hand matrix acts on the point first: unpack, then place, then view. Swapping the
    // operands would scale about the wrong origin.
    Matrix3x4Concat(place, scale, placed);
    Matrix3x4Concat(view, placed, r_alias.transform);
}

// Tests the current frame's bounding box against the near plane and the view rectangle, returning
// 0 only when the whole box is nearer than the plane or beyond one side. The answer errs towards
// drawing: a box past a corner of the view may still give 1.
int R_AliasBoundsVisible() {
    auto *e = const_cast<render_entity *>(currententity);  // the entity pass hands over its own list
    r_alias.entity = e;
    r_alias.header = static_cast<alias_header *>(Mod_Extradata(e->brush));
    R_AliasBuildTransform();
    int frame = e->frame;
    // A bad frame number is replaced in the local copy only; the entity keeps its own and the draw
    // checks it again.
    if (frame >= r_alias.header->frame_count || frame < 0) {
        Con_WriteDevLine("No such frame %d %s", frame, e->brush->name);
        frame = 0;
    }
    const alias_frame_desc &desc = Mod_AliasFrames(r_alias.header)[frame];
    const uint8_t *lo = desc.box_min.v, *hi = desc.box_max.v;
    // The edge table below refers to corners by their place in this list, so the two must be
    // changed together. The box is in packed coordinates, like the vertices, and goes through the
    // same transform.
    const uint8_t corners[8][3] = {
        {lo[0], lo[1], lo[2]}, {lo[0], hi[1], lo[2]}, {lo[0], hi[1], hi[2]}, {lo[0], lo[1], hi[2]},
        {hi[0], hi[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], lo[1], hi[2]}, {hi[0], hi[1], hi[2]},
    };
    float view[8][3];
    bool near[8];
    int near_count = 0;
    for (int i = 0; i < 8; i++) {
        const float point[3] = {static_cast<float>(corners[i][0]), static_cast<float>(corners[i][1]),
                                static_cast<float>(corners[i][2])};
        TransformPoint(point, view[i]);
        // The near plane is at depth 5, the same limit R_AliasProjectAndEmit uses for vertices.
        near[i] = view[i][2] < 5;
        near_count += near[i];
    }
    if (near_count == 8)
        return 0;
    // Room for all eight corners and a crossing on each of the twelve edges, an upper bound that
    // cannot be exceeded.
    float points[8 + 12][3];
    int count = 0;
    for (int i = 0; i < 8; i++)
        if (!near[i])
            Vec3_Copy(view[i], points[count++]);
    // Near corners cannot be projected, so they are replaced by the points where the box's edges
    // cross the near plane. Dropping them without replacement could reject a box that reaches into
    // view close to the eye.
    if (near_count) {
        static constexpr int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                             {6, 7}, {7, 4}, {0, 5}, {1, 4}, {2, 7}, {3, 6}};
        for (const auto &edge : edges) {
            if (near[edge[0]] == near[edge[1]])
                continue;
            const float *a = view[edge[0]], *b = view[edge[1]];
            // One end is below 5 and the other is not, so the divisor cannot be zero. Ends at
            // depths 2 and 8 give (5 - 2) / 6 = 0.5, the middle of the edge.
            const float frac = (5 - a[2]) / (b[2] - a[2]);
            points[count][0] = a[0] + (b[0] - a[0]) * frac;
            points[count][1] = a[1] + (b[1] - a[1]) * frac;
            points[count][2] = 5;
            count++;
        }
    }
    // Each point gets a bit for every side it lies beyond, and the AND keeps a bit only if all
    // points share it. Codes 1 and 9 leave 1, so the box is left of the view; codes 1 and 4 leave
    // 0, so it may span the view. At least one point exists here, so the starting 15 does not
    // survive by default.
    int all = 15;
    const view_setup &v = r_view_setup;
    for (int i = 0; i < count; i++) {
        const float zi = 1 / points[i][2];
        const float px = points[i][0] * r_projection.x_scale * zi + r_projection.x_centre;
        const float py = zi * points[i][1] * r_projection.y_scale + r_projection.y_centre;
        const int code = (px < v.x_float ? 1 : 0) | (py < v.y_float ? 2 : 0) | (px > v.right_float ? 4 : 0) |
                         (py > v.bottom_float ? 8 : 0);
        all &= code;
    }
    return all ? 0 : 1;
}

// Picks the skin for this entity and time and fills the skin part of the rasteriser's descriptor.
// A skin number out of range falls back to skin 0.
void R_AliasSetupSkin() {
    alias_header *h = r_alias.header;
    int skin = r_alias.entity->skin;
    if (skin >= h->skin_count || skin < 0) {
        Con_WriteDevLine("R_AliasSetupSkin: no such skin # %d", skin);
        skin = 0;
    }
    const alias_skin_desc &desc = Mod_AliasAt<alias_skin_desc>(h, h->skin_desc_offset)[skin];
    int32_t pixels = desc.skin_offset;
    // For a skin group the offset leads to a group header rather than to pixels, and the clock
    // chooses one of its skins.
    if (desc.type != 0) {
        auto *group = Mod_AliasAt<alias_skin_group>(h, desc.skin_offset);
        const float *intervals = Mod_AliasAt<float>(h, group->intervals_offset);
        const int n = group->count;
        // The entity's sync_base shifts the phase, so entities sharing a model need not change
        // skins together.
        float t = static_cast<float>(r_scene.time + static_cast<double>(r_alias.entity->sync_base));
        const float full = intervals[n - 1];  // above 0: the loader checks every interval
        // The intervals are running end times, so the last is the length of the whole cycle. With
        // ends 0.1, 0.2 and 0.3 and a time of 0.75, two cycles are taken off, leaving 0.15, and
        // the search below stops at the second skin.
        t = t - static_cast<float>(std::trunc(t / full)) * full;
        int k = 0;
        // The search never passes the last entry, so a time that rounding leaves at the cycle's
        // end still gets a valid skin.
        while (k < n - 1 && !(intervals[k] > t))
            k++;
        pixels = Mod_AliasSkinGroupSkins(group)[k].skin_offset;
    }
    r_alias.skin = Mod_AliasAt<uint8_t>(h, pixels);
    d_polydesc.skin = r_alias.skin;
    d_polydesc.skin_width = h->skin_width;
    d_polydesc.skin_size = h->skin_width * h->skin_height;
    // Half the skin's width in 16.16 fixed point: a width of 308 gives 154 * 65536 = 10092544. The
    // shift is done unsigned to avoid signed overflow.
    d_polydesc.seam_offset = static_cast<int>(static_cast<uint32_t>(h->skin_width / 2) << 16);
}

// Converts light levels into the inverted scale used per vertex, where larger is darker, in steps
// of 64. Ambient 128 becomes (255 - 128) * 64 = 8128. Levels of 4 and below are treated as 5,
// giving 16000, and very bright ones stop at 5 instead of reaching zero or below.
void R_AliasPrepareLight(const alias_lighting *lighting) {
    const int a = lighting->ambient;
    r_alias.ambient = a <= 4 ? (255 - 5) * 64 : std::max((255 - a) * 64, 5);
    r_alias.shade_scale = lighting->shade < 0 ? 0.0f : static_cast<float>(lighting->shade) * 64.0f;
    const float *d = lighting->direction;
    // The light direction is turned into the model's axes once, so the stored normals can be used
    // without rotating each of them. The signs match the forward, left and up columns of the
    // transform.
    r_alias.light_direction[0] = Vec3_Dot(d, r_alias.forward);
    r_alias.light_direction[1] = -Vec3_Dot(d, r_alias.right);
    r_alias.light_direction[2] = Vec3_Dot(d, r_alias.up);
}

// Starts from the ambient darkness and lowers it for normals that face the light, which have a
// negative dot product because the direction points the way the light travels. Normals turned away
// keep the ambient value. With ambient 8128, a shade scale of 4096 and a vertex facing the light
// squarely, the result is 4032.
int R_AliasVertexLight(const poly_lerp_vert *vertex) {
    float t = static_cast<float>(r_alias.ambient);
    // Each pose's normal contributes in proportion to its share of the blend, so the shading moves
    // smoothly with the vertices; a blend of 0 uses normal0 alone.
    float c = Vec3_Dot(r_vertex_normals[vertex->normal1], r_alias.light_direction) * vertex->blend;
    if (c < 0) {
        t += std::trunc(c * r_alias.shade_scale);
        if (t < 0)
            t = 0;
    }
    c = Vec3_Dot(r_vertex_normals[vertex->normal0], r_alias.light_direction) * (1 - vertex->blend);
    if (c < 0) {
        t = std::trunc(c * r_alias.shade_scale) + t;
        if (t < 0)
            t = 0;
    }
    return static_cast<int>(t);
}

// How far the clock has come from start: towards the finish time the server gave, or over span;
// within 0..1.
static float LerpBlend(float start, float span, bool to_finish, float finish) {
    const float time = static_cast<float>(r_scene.time);
    const float blend = to_finish ? (time - start) / (finish - start) : (time - start) / span;
    // Not a number arises when the elapsed time and the span are both zero; it counts as finished,
    // which selects the current pose or position. The clamp also handles an infinite result from a
    // zero span.
    return std::isnan(blend) ? 1.0f : std::clamp(blend, 0.0f, 1.0f);
}

// Works out which pose the frame shows now, updates the entity's pose history and reports the two
// poses to mix. Because it changes the entity, the start of a blend depends on when it is called.
void R_AliasSetupFrame(alias_header *header, int frame, render_entity *e, alias_pose_pair *out) {
    if (frame >= header->frame_count || frame < 0) {
        Con_WriteDevLine("R_AliasSetupFrame: no such frame %d", frame);
        frame = 0;
    }
    const alias_frame_desc &desc = Mod_AliasFrames(header)[frame];
    const double time = r_scene.time;
    float interval = desc.interval;
    int pose = desc.first_pose;
    if (desc.pose_count > 1) {
        // A floor modulo: the clock runs backwards under reverse demo play.
        const double steps = std::floor(time / interval);
        // A zero interval can make the quotient infinite or not a number, and a huge one would not
        // fit the integer type; both count as step 0.
        const int64_t whole = std::isfinite(steps) && std::fabs(steps) < 1e15 ? static_cast<int64_t>(steps) : 0;
        // The second remainder brings negative steps back into range: with four poses, an interval
        // of 0.1 and a time of -0.15, the step is -2 and the pose offset is 2.
        pose += static_cast<int>(((whole % desc.pose_count) + desc.pose_count) % desc.pose_count);
    } else {
        // A single pose has no animation interval of its own, so a change between such frames is
        // spread over a tenth of a second.
        interval = 0.1f;
    }
    e->pose_interval = interval;
    // A one-shot request: both history entries take the new pose, so nothing is blended from the
    // old one.
    if (e->lerp_flags & RENDER_LERP_RESET_POSE) {
        e->lerp_flags &= static_cast<uint8_t>(~RENDER_LERP_RESET_POSE);
        e->pose_start = 0;
        e->previous_pose = e->current_pose = static_cast<int16_t>(pose);
    } else if (pose != e->current_pose) {
        // This flag waits for the next change of pose, makes that change a jump, and is then
        // spent.
        if (e->lerp_flags & RENDER_LERP_RESET_POSE_NEXT) {
            e->lerp_flags &= static_cast<uint8_t>(~RENDER_LERP_RESET_POSE_NEXT);
            e->pose_start = 0;
            e->previous_pose = e->current_pose = static_cast<int16_t>(pose);
        } else {
            // A new blend starts from the pose that was current, even if the blend towards it had
            // not finished. The old current pose must be saved before it is overwritten.
            e->pose_start = static_cast<float>(time);
            e->previous_pose = e->current_pose;
            e->current_pose = static_cast<int16_t>(pose);
        }
    }
    const bool no_lerp = e->brush && (e->brush->flags & MODEL_NO_LERP);
    // A value of 2 also interpolates models marked MODEL_NO_LERP; any other nonzero value leaves
    // those out.
    if (r_lerpmodels.value != 0 && (!no_lerp || r_lerpmodels.value == 2)) {
        // The server's finish time applies only to single-pose frames; a group's poses change by
        // its own interval.
        const bool to_finish = (e->lerp_flags & RENDER_LERP_FINISH) && desc.pose_count == 1;
        *out = {e->previous_pose, pose, LerpBlend(e->pose_start, interval, to_finish, e->lerp_finish)};
    } else {
        *out = {pose, pose, 1.0f};
    }
}

// Keeps the last two placements of an entity and writes a blend of them over its origin and
// angles. Since the next call compares those same fields with current_origin and current_angles,
// the real placement must be put back before each call; otherwise a half-way position is taken for
// a new move.
void R_InterpolateMovement(render_entity *e) {
    if (e->lerp_flags & RENDER_LERP_RESET_MOVE) {
        e->lerp_flags &= static_cast<uint8_t>(~RENDER_LERP_RESET_MOVE);
        e->move_start = 0;
        Vec3_Copy(e->origin, e->previous_origin);
        Vec3_Copy(e->origin, e->current_origin);
        Vec3_Copy(e->angles, e->previous_angles);
        Vec3_Copy(e->angles, e->current_angles);
    } else if (!Vec3_Equal(e->origin, e->current_origin) || !Vec3_Equal(e->angles, e->current_angles)) {
        e->move_start = static_cast<float>(r_scene.time);
        Vec3_Copy(e->current_origin, e->previous_origin);
        Vec3_Copy(e->origin, e->current_origin);
        Vec3_Copy(e->current_angles, e->previous_angles);
        Vec3_Copy(e->angles, e->current_angles);
    }
    // The history above is brought up to date before this return, so an entity that gains
    // RENDER_LERP_MOVE later starts from its recent placement and not from a stale one.
    if (r_lerpmove.value == 0 || e->view_model || !(e->lerp_flags & RENDER_LERP_MOVE))
        return;
    const float blend = LerpBlend(e->move_start, 0.1f, e->lerp_flags & RENDER_LERP_FINISH, e->lerp_finish);
    for (int i = 0; i < 3; i++) {
        e->origin[i] = e->previous_origin[i] + blend * (e->current_origin[i] - e->previous_origin[i]);
        // Turns the short way round: from 350 to 10 the difference is -340, which becomes 20, so
        // half-way is 360 rather than 180.
        float turn = e->current_angles[i] - e->previous_angles[i];
        if (turn > 180)
            turn -= 360;
        else if (turn < -180)
            turn += 360;
        e->angles[i] = e->previous_angles[i] + blend * turn;
    }
}

// The vertices of a pose. In a group frame a pose from outside the group (the entity came from
// another frame) is taken as the current pose; a single frame named by a pose number that is a
// group frame gives the group's first pose.
static const alias_vertex *PoseVertices(const alias_frame_desc &desc, int pose, int current) {
    alias_header *h = r_alias.header;
    if (desc.type != 0) {
        auto *group = Mod_AliasAt<alias_frame_group>(h, desc.pose_offset);
        int entry = pose - desc.first_pose;
        // The clamp covers the fallback too, so the entry stays inside the group even if the
        // current pose does not belong to it.
        if (entry < 0 || entry >= group->count)
            entry = std::clamp(current - desc.first_pose, 0, group->count - 1);
        return Mod_AliasAt<alias_vertex>(h, Mod_AliasFrameGroupPoses(group)[entry].pose_offset);
    }
    // Outside a group the pose number serves as an index into the frame table, clamped because the
    // history may hold a number from another model.
    const alias_frame_desc &chosen = Mod_AliasFrames(h)[std::clamp(pose, 0, h->frame_count - 1)];
    if (chosen.type != 0) {
        auto *group = Mod_AliasAt<alias_frame_group>(h, chosen.pose_offset);
        return Mod_AliasAt<alias_vertex>(h, Mod_AliasFrameGroupPoses(group)[0].pose_offset);
    }
    return Mod_AliasAt<alias_vertex>(h, chosen.pose_offset);
}

// Advances the entity's pose history and writes the mixed vertices to r_lerp_verts. They stay in
// packed coordinates; the transform is applied later, during projection.
void R_AliasSetupFrameZW(render_entity *e) {
    alias_header *h = r_alias.header;
    int frame = e->frame;
    if (frame >= h->frame_count || frame < 0) {
        Con_WriteDevLine("R_AliasSetupFrameZW: no such frame %d", frame);
        frame = 0;
    }
    alias_pose_pair pair;
    R_AliasSetupFrame(h, frame, e, &pair);
    // Equal poses need no mixing. A weight of 0 copies the first pose unchanged and makes
    // R_AliasVertexLight use only its normal.
    const float b = pair.previous != pair.current ? pair.blend : 0.0f;
    const alias_frame_desc &desc = Mod_AliasFrames(h)[frame];
    const alias_vertex *first = PoseVertices(desc, pair.previous, pair.current);
    const alias_vertex *second = PoseVertices(desc, pair.current, pair.current);
    for (int i = 0; i < h->vertex_count; i++) {
        poly_lerp_vert &out = r_lerp_verts[i];
        // A stored 10 in the old pose and 20 in the new one give 12.5 at a weight of 0.25, so the
        // result keeps fractions the packed bytes cannot hold.
        out.x = first[i].v[0] * (1 - b) + second[i].v[0] * b;
        out.y = first[i].v[1] * (1 - b) + second[i].v[1] * b;
        out.z = first[i].v[2] * (1 - b) + second[i].v[2] * b;
        out.normal0 = first[i].normal_index;
        out.normal1 = second[i].normal_index;
        out.blend = b;
    }
}

// The comparisons are strict, so a vertex exactly on an edge counts as inside on all four sides.
int R_AliasOutcodes(int u, int v) {
    const view_setup &vs = r_view_setup;
    return (u < vs.alias_rect.x ? PV_LEFT : 0) | (v < vs.alias_rect.y ? PV_TOP : 0) |
           (u > vs.alias_right ? PV_RIGHT : 0) | (v > vs.alias_bottom ? PV_BOTTOM : 0);
}

// Finishes every vertex first, then walks the triangles, since triangles share vertices and their
// routing depends on the flags of all three. It expects r_lerp_verts, the transform, the light and
// the skin to be ready for this model.
void R_AliasProjectAndEmit() {
    alias_header *h = r_alias.header;
    const auto *texcoords = Mod_AliasAt<alias_texcoord>(h, h->texcoord_offset);
    for (int i = 0; i < h->vertex_count; i++) {
        const poly_lerp_vert &in = r_lerp_verts[i];
        const float position[3] = {in.x, in.y, in.z};
        // TransformPoint writes three floats from here, so x, y and z must stay adjacent and in
        // that order in poly_view_vert.
        float *view = &r_view_verts[i].x;
        TransformPoint(position, view);
        poly_screen_vert &out = r_screen_verts[i];
        out.s = texcoords[i].s;
        out.t = texcoords[i].t;
        out.flags = texcoords[i].on_seam ? PV_ONSEAM : 0;
        out.light = R_AliasVertexLight(&in);
        if (!(view[2] >= 5)) {  // NaN from a broken model counts as near
            out.flags |= PV_NEAR;
            out.u = out.v = out.depth = 0;  // not projected; zero keeps the near clip's choice of base steady
            continue;
        }
        const float zi = 1 / view[2];
        // Inverse depth: larger means nearer. At the nearest projected depth of 5 the ordinary
        // scale gives about 429 million and the weapon's about 1288 million, both within int.
        out.depth = R_ClampToInt(r_alias.depth_scale * zi, INT32_MIN, INT32_MAX);
        // Kept well inside int: the rasteriser takes differences of them.
        out.u = R_ClampToInt(view[0] * r_projection.x_scale * zi + r_projection.x_centre, -0x10000000, 0x10000000);
        out.v = R_ClampToInt(zi * (view[1] * r_projection.y_scale) + r_projection.y_centre, -0x10000000, 0x10000000);
        out.flags |= R_AliasOutcodes(out.u, out.v);
    }
    const auto *triangles = Mod_AliasAt<alias_triangle>(h, h->triangle_offset);
    for (int i = 0; i < h->triangle_count; i++) {
        const alias_triangle &triangle = triangles[i];
        const int f0 = r_screen_verts[triangle.vertex[0]].flags, f1 = r_screen_verts[triangle.vertex[1]].flags,
                  f2 = r_screen_verts[triangle.vertex[2]].flags;
        // All three vertices lie beyond one common side, so no part of the triangle can show. Two
        // vertices off the left and one off the top share no bit and go on to the clipper.
        if (f0 & f1 & f2 & PV_OUTCODES)
            continue;
        if ((f0 | f1 | f2) & PV_OUTCODES) {
            R_AliasClipAndDrawTriangle(&triangle);
            continue;
        }
        // The descriptor is filled again for each triangle, so a draw does not rest on what the
        // previous one left in it.
        d_polydesc.verts = r_screen_verts;
        d_polydesc.triangles = &triangle;
        d_polydesc.triangle_count = 1;
        D_DrawPolyModelTriangles();
    }
}

// Draws one entity whose r_model_origin is already set. It repeats the header lookup and transform
// of the bounds test because the weapon arrives here without that test.
void R_AliasDrawModel(render_entity *e, const alias_lighting *lighting) {
    currententity = e;
    r_alias.entity = e;
    r_counters.alias_drawn++;
    alias_header *h = r_alias.header = static_cast<alias_header *>(Mod_Extradata(e->brush));
    if (h->vertex_count > r_alias_vertex_capacity) {  // a model loaded after the level's buffers were sized
        R_RaiseAliasVertLimit(h->vertex_count);
        R_AllocAliasVertexBuffers();
    }
    // If raising the limit still did not make enough room, the model is left out rather than
    // written past the buffers.
    if (h->vertex_count > r_alias_vertex_capacity)
        return;
    R_AliasSetupSkin();
    R_AliasBuildTransform();
    R_AliasPrepareLight(lighting);
    R_AliasSetupFrameZW(e);
    // Every model needs a colour map for shading; without one the program stops here, before any
    // triangle is drawn.
    if (!e->colormap)
        System_Error("R_AliasDrawModel: !currententity->colormap");
    d_polydesc.colormap = e->colormap;
    d_polydesc.subdivide = 0;
    d_polydesc.translucent = e->alpha != 0;
    d_polydesc.skip_transparent = (Mod_AliasAt<alias_file_header>(h, h->model_offset)->flags & 0x4000) != 0;
    // The weapon's depth scale is three times the ordinary one, so it competes in depth as if
    // three times nearer: at a distance of 30 it matches scenery at 10. This helps keep it from
    // sinking into nearby walls.
    r_alias.depth_scale = e->view_model ? 6442450944.0f : 2147483648.0f;
    R_AliasProjectAndEmit();
}

// Splits the light at a point into an even ambient part and a directional shade part. Dynamic
// lights raise only the ambient part, and the minimum applies to the sampled level before they are
// added.
void R_AliasLightAt(const float *origin, int minimum, alias_lighting *out) {
    // Static because the result keeps a pointer to it, which must outlive this call.
    static constexpr float direction[3] = {-1, 0, 0};
    const int light = std::max(r_alias_light_sampler ? r_alias_light_sampler(origin) : 128, minimum);
    int ambient = light, shade = light;
    if (const render_dlight *lights = r_scene.dlights) {
        for (int i = 0; i < R_DYNAMIC_LIGHTS; i++) {
            const render_dlight &l = lights[i];
            if (l.die_time < r_scene.client_time)
                continue;
            // The contribution falls off linearly with distance: a radius of 200 seen from 150
            // units away adds 50, and beyond the radius nothing is added.
            const float add = l.radius - Vec3_Distance(origin, l.origin);
            if (add > 0)  // a light's numbers come from the network: kept inside int
                ambient = R_ClampToInt(static_cast<double>(ambient) + add, 0, 1 << 20);
        }
    }
    // Ambient stops at 128 and the sum at 192, so bright places keep some contrast between lit and
    // unlit sides. A level of 200 becomes 128 and 64; a level of 100 becomes 100 and 92.
    ambient = std::min(ambient, 128);
    if (ambient + shade > 192)
        shade = 192 - ambient;
    *out = {ambient, shade, direction};
}

// Sets the entity's origin and the viewer's offset from it for the transform. It must follow
// R_InterpolateMovement, which may change the origin.
static void PlaceEntity(const render_entity *e) {
    Vec3_Copy(e->origin, r_entity_origin);
    Vec3_Subtract(r_view_origin, e->origin, r_model_origin);
}

// Draws sprites and polygon models; entities of other model types are passed over here.
void R_DrawEntityPass() {
    if (r_drawentities.value == 0)
        return;
    const int scene_count = r_scene.entities ? r_scene.entity_count : 0;
    for (int k = 0; k < scene_count + r_leaf_entity_count; k++) {
        // The client's entities, then the static ones of the visible leafs.
        render_entity *e = k < scene_count ? &r_scene.entities[k] : r_leaf_entities[k - scene_count];
        if (!e->brush)
            continue;
        currententity = e;
        if (e->brush->type == MODEL_SPRITE) {
            PlaceEntity(e);
            R_DrawSprite(e);
        } else if (e->brush->type == MODEL_ALIAS) {
            // While a demo is paused, movement is left alone, so the entities keep the placement
            // they have.
            if (r_lerpmove.value != 0 && !r_scene.demo_paused)
                R_InterpolateMovement(e);
            PlaceEntity(e);
            if (R_AliasBoundsVisible()) {
                alias_lighting lighting;
                R_AliasLightAt(e->origin, 0, &lighting);
                R_AliasDrawModel(e, &lighting);
            }
        }
    }
    // Back to the offset of an entity at the world's origin, so later drawing does not inherit the
    // last entity's placement.
    Vec3_Copy(r_view_origin, r_model_origin);
}

// Draws the player's weapon unless it is switched off, the chase view is active, the player is
// dead or no polygon model is set.
void R_DrawWeaponModel() {
    render_entity *weapon = r_scene.weapon;
    const view_model_settings &vs = r_scene.view_settings;
    if (!vs.draw || r_scene.chase_active || r_drawentities.value == 0 || r_scene.health <= 0 || !weapon ||
        !weapon->brush || weapon->brush->type != MODEL_ALIAS)
        return;
    if (r_scene.items & 0x80000) {  // invisibility
        if (!vs.ring)
            return;
        // A nonzero alpha makes R_AliasDrawModel ask for translucent drawing.
        weapon->alpha = 103;
    }
    // Must be set before the draw: it selects the field-of-view stretch in the transform and the
    // larger depth scale.
    weapon->view_model = 1;
    currententity = weapon;
    PlaceEntity(weapon);
    alias_lighting lighting;
    // The minimum of 24 keeps the weapon visible in complete darkness.
    R_AliasLightAt(weapon->origin, 24, &lighting);
    R_AliasDrawModel(weapon, &lighting);
    Vec3_Copy(r_view_origin, r_model_origin);
}
