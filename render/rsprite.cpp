// Software renderer: sprite entities, their frame, axes and clipped quad
#include "render/rsprite.h"

#include <cmath>
#include <cstring>

#include "core/vecmath.h"
#include "engine/console.h"
#include "game/models/model.h"
#include "game/models/sprite.h"
#include "render/specialspans.h"
#include "render/rmain.h"
#include "render/rsettings.h"

// Draws a sprite entity as one flat textured quad. R_DrawSprite picks the frame, builds the axes
// for the sprite's type and leaves both in the shared r_sprite_desc; R_SetupAndDrawSprite then
// makes the corners, clips them to four planes, projects them and calls D_DrawSpritePolygon.
// r_entity_origin, r_model_origin and the view axes must already be set for this entity.
sprite_frame *R_GetSpriteFrame(sprite_header *header, const render_entity *entity) {
    int frame = entity->frame;
    if (frame >= header->frame_count || frame < 0) {
        Con_WriteLine("R_DrawSprite: no such frame %d", frame);
        frame = 0;
    }
    sprite_frame_entry &entry = Mod_SpriteFrames(header)[frame];
    if (entry.type == 0)
        return static_cast<sprite_frame *>(entry.frame);
    auto *group = static_cast<sprite_group *>(entry.frame);
    const int n = group->count;
    const float *intervals = group->intervals;
    float t = static_cast<float>(entity->sync_base + r_scene.time);
    const float full = intervals[n - 1];
    // Intervals are end times counted from the group's start, the last being its full length. With
    // 0.1, 0.2, 0.3 and t = 0.75, two rounds come off, 0.15 is left, and frame 1 is shown.
    t = t - std::trunc(t / full) * full;
    int k = 0;
    // Stopping at n - 1 keeps the index in range even if rounding leaves t at the full length.
    while (k < n - 1 && !(intervals[k] > t))
        k++;
    return Mod_SpriteGroupFrames(group)[k];
}

// Standing upright across the horizontal part of the direction.
static void UprightAxes(const float direction[3], float forward[3], float right[3], float up[3]) {
    up[0] = up[1] = 0;
    up[2] = 1;
    // Direction (1, 0, 0) gives right (0, -1, 0) and forward (1, 0, 0). The horizontal part must
    // not vanish, which the callers ensure.
    right[0] = direction[1];
    right[1] = -direction[0];
    right[2] = 0;
    Vec3_Normalize(right);
    forward[0] = -right[1];
    forward[1] = right[0];
    forward[2] = 0;
}

int R_SpriteAxes(int type, const render_entity *entity, float forward[3], float right[3], float up[3]) {
    switch (type) {
    case 0:
        // The limit is the cosine of about one degree: looking almost straight up or down leaves
        // too little horizontal direction to build the axes from.
        if (std::fabs(r_axis_forward[2]) > 0.999848f)
            return 0;
        UprightAxes(r_axis_forward, forward, right, up);
        return 1;
    case 1: {
        float d[3];
        // Negated, r_model_origin runs from the viewer to the sprite, so this type turns about the
        // vertical to face the viewer's position, not the view direction.
        Vec3_Copy(r_model_origin, d);
        Vec3_Negate(d);
        Vec3_Normalize(d);
        if (std::fabs(d[2]) > 0.999848f)
            return 0;
        UprightAxes(d, forward, right, up);
        return 1;
    }
    case 2:
        Vec3_Copy(r_axis_up, up);
        Vec3_Copy(r_axis_right, right);
        Vec3_Copy(r_axis_forward, forward);
        return 1;
    case 3:
        Vec3_DirectionsFromAngles(entity->angles, forward, right, up);
        return 1;
    case 4: {
        // The view axes turned by the entity's roll in degrees: at 90, right becomes the view's up
        // and up becomes the view's left.
        const double a = entity->angles[2] * 0.017453292519943295;
        const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
        Vec3_Copy(r_axis_forward, forward);
        for (int j = 0; j < 3; j++) {
            right[j] = r_axis_right[j] * c + r_axis_up[j] * s;
            up[j] = r_axis_up[j] * c - r_axis_right[j] * s;
        }
        return 1;
    }
    default:
        // The loader refuses other types; a record changed since draws nothing.
        return 0;
    }
}

void R_DrawSprite(const render_entity *entity) {
    const model *m = entity->brush;
    auto *header = static_cast<sprite_header *>(m->data.data);
    if (!header || header->frame_count < 1)
        return;
    sprite_draw_desc &d = r_sprite_desc;
    d.frame = R_GetSpriteFrame(header, entity);
    if (!R_SpriteAxes(header->type, entity, d.forward, d.right, d.up))
        return;
    // Moves the quad beam_length units against its forward axis. Both origins shift so that they
    // still agree, and they stay shifted after the draw.
    if (header->beam_length != 0) {
        float o[3];
        Vec3_Scale(d.forward, -header->beam_length, o);
        Vec3_Add(r_entity_origin, o, r_entity_origin);
        Vec3_Subtract(r_model_origin, o, r_model_origin);
    }
    R_SetupAndDrawSprite();
}

// Clips the polygon in in_points against one plane into out; the count kept.
static int ClipToPlane(const float (*in)[5], int count, const clip_plane &plane, float (*out)[5]) {
    float dists[SPRITE_MAX_VERTICES + 1];
    for (int i = 0; i < count; i++)
        dists[i] = Vec3_Dot(in[i], plane.normal) - plane.distance;
    // Repeats the first distance so that the closing edge needs no special case.
    dists[count] = dists[0];
    int kept = 0;
    for (int i = 0; i < count; i++) {
        const float *a = in[i];
        const float *b = in[(i + 1) % count];
        if (dists[i] >= 0) {
            if (kept >= SPRITE_MAX_VERTICES - 1)
                return -1;
            std::memcpy(out[kept++], a, sizeof(float) * 5);
        }
        // An end lying on the plane is itself a kept point, so cutting there too would double it.
        if (dists[i] == 0 || dists[i + 1] == 0 || (dists[i] > 0) == (dists[i + 1] > 0))
            continue;
        if (kept >= SPRITE_MAX_VERTICES - 1)
            return -1;
        // Distances 3 and -1 give 0.75: the cut lies three quarters of the way to b. The signs
        // differ, so the divisor is not zero.
        const float f = dists[i] / (dists[i] - dists[i + 1]);
        for (int k = 0; k < 5; k++)
            out[kept][k] = a[k] + (b[k] - a[k]) * f;
        kept++;
    }
    return kept;
}

void R_SetupAndDrawSprite() {
    sprite_draw_desc &d = r_sprite_desc;
    // Seen from behind or exactly edge-on.
    if (Vec3_Dot(d.forward, r_model_origin) >= 0)
        return;
    const sprite_frame &f = *d.frame;
    static float buffers[2][SPRITE_MAX_VERTICES][5];
    const float *e = r_entity_origin;
    // Corners and texels run in the same order, starting at the top left with texel (0, 0).
    const float corners[4][2] = {{f.up, f.left}, {f.up, f.right}, {f.down, f.right}, {f.down, f.left}};
    const float texels[4][2] = {{0, 0}, {static_cast<float>(f.width), 0},
                                {static_cast<float>(f.width), static_cast<float>(f.height)},
                                {0, static_cast<float>(f.height)}};
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 3; j++)
            buffers[0][i][j] = e[j] + d.up[j] * corners[i][0] + d.right[j] * corners[i][1];
        buffers[0][i][3] = texels[i][0];
        buffers[0][i][4] = texels[i][1];
    }
    int count = 4, which = 0;
    for (int plane = 0; plane < 4; plane++) {
        // The two buffers swap roles for each plane, so the result is always in buffers[which].
        count = ClipToPlane(buffers[which], count, r_clip_planes[plane], buffers[which ^ 1]);
        which ^= 1;
        if (count < 3)
            return;  // also the impossible overflow: nothing drawn
    }
    d.nearest_zi = -999999;
    for (int i = 0; i < count; i++) {
        const float *point = buffers[which][i];
        float local[3], p[3];
        Vec3_Subtract(point, r_view_origin, local);
        R_ToViewSpace(local, p);
        float zi;
        // Caps the inverse depth at 1 / 0.01 = 100, so points at or behind the eye never divide by
        // zero.
        if (static_cast<double>(p[2]) < 0.01)
            zi = 100;
        else
            zi = 1.0f / p[2];
        if (zi > d.nearest_zi)
            d.nearest_zi = zi;
        sprite_vertex &v = d.vertices[i];
        v.u = r_projection.x_scale * zi * p[0] + r_projection.x_centre;
        // Subtracted because screen rows count downwards while view space counts up.
        v.v = r_projection.y_centre - r_projection.y_scale * zi * p[1];
        v.s = point[3];
        v.t = point[4];
        v.zi = zi;
    }
    d.vertex_count = count;
    D_DrawSpritePolygon();
}
