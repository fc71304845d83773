// Software renderer: clipping of polygon-model triangles to the near plane and the view
#include "render/rtriclip.h"

#include "game/models/aliasmodel.h"
#include "render/ralias.h"
#include "render/rmain.h"

// Clips one model triangle against the near plane and the view rectangle, then draws what is left
// as a fan of triangles. R_AliasClipAndDrawTriangle copies the three vertices to the first buffer,
// cuts them in view space at the near plane when one needs it, and then runs the flagged screen
// edges, going back and forth between two buffers. R_AliasClipPolygon is the loop shared by these
// stages, and the edge routines passed to it work out only the crossing point. The buffers are
// static and d_polydesc is overwritten, so calls must not overlap.
int r_clip_last_count;

// A triangle crosses at most five boundaries: 3 + 5 vertices.
constexpr int CLIP_VERTS = 8;
static poly_screen_vert clip_verts[2][CLIP_VERTS];
static poly_view_vert clip_view[CLIP_VERTS];  // beside clip_verts[0], for the near plane
static alias_triangle fan_triangle;

// Limits the value to the int32_t range, because converting an out-of-range float straight to an
// integer is undefined.
static int Truncate(double value) {
    return R_ClampToInt(value, INT32_MIN, INT32_MAX);
}

static void R_AliasProjectClipVertex(poly_screen_vert *out, const float *point) {
    const float zi = 1 / point[2];
    out->depth = Truncate(r_alias.depth_scale * zi);
    out->u = Truncate(point[0] * r_projection.x_scale * zi + r_projection.x_centre);
    out->v = Truncate(point[1] * r_projection.y_scale * zi + r_projection.y_centre);
}

// The base is the vertex lower on the screen, so that an edge clips the same both ways round.
static void R_AliasClipNear(const poly_screen_vert *a, const poly_screen_vert *b, poly_screen_vert *out) {
    const poly_screen_vert *base = a, *other = b;
    if (!(a->v >= b->v)) {
        base = b;
        other = a;
    }
    // The view-space partner is found by the vertex's index in clip_verts[0], so this routine
    // works only when the polygon being read is that buffer. The near stage must therefore come
    // first.
    const poly_view_vert &pb = clip_view[base - clip_verts[0]], &po = clip_view[other - clip_verts[0]];
    // With pb.z = 2 and po.z = 8, f is 0.5, so light values of 100 and 200 give 150 at the
    // crossing.
    const float f = (5 - pb.z) / (po.z - pb.z);
    const float point[3] = {pb.x + (po.x - pb.x) * f, pb.y + (po.y - pb.y) * f, 5};
    auto lerp = [f](int32_t from, int32_t to) {
        return Truncate(static_cast<float>(from) + static_cast<float>(int64_t{to} - from) * f);
    };
    out->s = lerp(base->s, other->s);
    out->t = lerp(base->t, other->t);
    out->light = lerp(base->light, other->light);
    // Column, row and depth are projected afresh from the new point, as they do not vary linearly
    // along the edge in view space and an end at or behind the eye has no usable projection.
    R_AliasProjectClipVertex(out, point);
}

template <int32_t poly_screen_vert::*W>
static void ClipScreenEdge(const poly_screen_vert *a, const poly_screen_vert *b, poly_screen_vert *out, int edge) {
    const poly_screen_vert *base = a, *other = b;
    if (!(a->v >= b->v)) {
        base = b;
        other = a;
    }
    // The fraction is measured on the coordinate W. For edge 0, a base at -10 and the other end at
    // 30 it is 10 / 40 = 0.25. The differences are taken in 64 bits because two int32_t values can
    // lie further apart than an int32_t holds.
    const float f = static_cast<float>(int64_t{edge} - base->*W) / static_cast<float>(int64_t{other->*W} - base->*W);
    auto lerp = [f](int32_t from, int32_t to) {
        const float sum = static_cast<float>(from) + static_cast<float>(int64_t{to} - from) * f;
        return Truncate(static_cast<double>(sum) + 0.5);
    };
    out->u = lerp(base->u, other->u);
    out->v = lerp(base->v, other->v);
    out->s = lerp(base->s, other->s);
    out->t = lerp(base->t, other->t);
    out->light = lerp(base->light, other->light);
    out->depth = lerp(base->depth, other->depth);
}

static void R_AliasClipLeftEdge(const poly_screen_vert *a, const poly_screen_vert *b, poly_screen_vert *out) {
    ClipScreenEdge<&poly_screen_vert::u>(a, b, out, r_view_setup.alias_rect.x);
}
static void R_AliasClipRightEdge(const poly_screen_vert *a, const poly_screen_vert *b, poly_screen_vert *out) {
    ClipScreenEdge<&poly_screen_vert::u>(a, b, out, r_view_setup.alias_right);
}
static void R_AliasClipTopEdge(const poly_screen_vert *a, const poly_screen_vert *b, poly_screen_vert *out) {
    ClipScreenEdge<&poly_screen_vert::v>(a, b, out, r_view_setup.alias_rect.y);
}
static void R_AliasClipBottomEdge(const poly_screen_vert *a, const poly_screen_vert *b, poly_screen_vert *out) {
    ClipScreenEdge<&poly_screen_vert::v>(a, b, out, r_view_setup.alias_bottom);
}

// Walks the edges from vertex j to vertex i, starting with the closing edge, and keeps vertices
// without the mask bit. The order round the polygon is kept. A result of 0 means nothing is left
// to draw.
int R_AliasClipPolygon(const poly_screen_vert *in, poly_screen_vert *out, int mask, int count, alias_clip_edge edge) {
    int written = 0;
    for (int i = 0, j = count - 1; i < count; j = i, i++) {
        const bool in_i = in[i].flags & mask, in_j = in[j].flags & mask;
        if (in_i && in_j)
            continue;
        // The crossing is written before vertex i. With A outside and B and C inside, the output
        // is the C-A crossing, the A-B crossing, B, C.
        if (in_i != in_j) {
            if (written >= CLIP_VERTS)
                return 0;  // cannot happen for a triangle; never write past the buffer
            edge(&in[j], &in[i], &out[written]);
            // A new vertex needs its own outcodes, since it may still lie outside an edge that a
            // later stage handles.
            out[written].flags = R_AliasOutcodes(out[written].u, out[written].v);
            written++;
        }
        if (!in_i) {
            if (written >= CLIP_VERTS)
                return 0;
            out[written++] = in[i];
        }
    }
    return written;
}

void R_AliasClipAndDrawTriangle(const alias_triangle *triangle) {
    poly_screen_vert *buffers[2] = {clip_verts[0], clip_verts[1]};
    int flags = 0;
    for (int k = 0; k < 3; k++) {
        clip_verts[0][k] = r_screen_verts[triangle->vertex[k]];
        // The shift is made on the copy, because the vertex in r_screen_verts is shared with
        // front-facing triangles that need the unshifted s.
        if (!triangle->faces_front && (clip_verts[0][k].flags & PV_ONSEAM))
            clip_verts[0][k].s = static_cast<int32_t>(static_cast<uint32_t>(clip_verts[0][k].s) +
                                                      static_cast<uint32_t>(d_polydesc.seam_offset));
        flags |= clip_verts[0][k].flags;
    }
    int current = 0, count = 3;
    r_clip_last_count = 0;
    if (flags & PV_NEAR) {
        for (int k = 0; k < 3; k++)
            clip_view[k] = r_view_verts[triangle->vertex[k]];
        count = R_AliasClipPolygon(clip_verts[0], clip_verts[1], PV_NEAR, 3, R_AliasClipNear);
        if (count == 0)
            return;
        current = 1;
        // The near cut replaces vertices, so the old outcodes no longer tell which screen edges
        // are crossed.
        flags = 0;
        for (int k = 0; k < count; k++)
            flags |= clip_verts[1][k].flags;
    }
    static constexpr struct {
        int mask;
        alias_clip_edge edge;
    } stages[] = {{PV_LEFT, R_AliasClipLeftEdge},
                  {PV_RIGHT, R_AliasClipRightEdge},
                  {PV_BOTTOM, R_AliasClipBottomEdge},
                  {PV_TOP, R_AliasClipTopEdge}};
    // The flags are not gathered again between these stages: a crossing lies between its two ends,
    // so the first union already names the edges that matter. A stage with nothing left to cut
    // merely copies the polygon.
    for (const auto &stage : stages) {
        if (!(flags & stage.mask))
            continue;
        count = R_AliasClipPolygon(buffers[current], buffers[current ^ 1], stage.mask, count, stage.edge);
        if (count == 0)
            return;
        current ^= 1;
    }
    const view_setup &vs = r_view_setup;
    poly_screen_vert *polygon = buffers[current];
    // Rounding can leave a crossing just past an edge, so the positions are clamped. The flags are
    // cleared because the seam shift is already in s.
    for (int k = 0; k < count; k++) {
        poly_screen_vert &p = polygon[k];
        if (p.u < vs.alias_rect.x)
            p.u = vs.alias_rect.x;
        else if (p.u > vs.alias_right)
            p.u = vs.alias_right;
        if (p.v < vs.alias_rect.y)
            p.v = vs.alias_rect.y;
        else if (p.v > vs.alias_bottom)
            p.v = vs.alias_bottom;
        p.flags = 0;
    }
    r_clip_last_count = count;
    d_polydesc.verts = polygon;
    d_polydesc.triangles = &fan_triangle;
    d_polydesc.triangle_count = 1;
    fan_triangle.faces_front = triangle->faces_front;
    // Five vertices give the triangles 0-1-2, 0-2-3 and 0-3-4. Fewer than three draw nothing.
    for (int i = 1; i < count - 1; i++) {
        fan_triangle.vertex[0] = 0;
        fan_triangle.vertex[1] = i;
        fan_triangle.vertex[2] = i + 1;
        D_DrawPolyModelTriangles();
    }
}
