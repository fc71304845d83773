// Render tests: a slow reference fill of model triangles, pixel by pixel from closed forms
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "game/models/aliasmodel.h"
#include "render/dpolyset.h"

// A frame and its z-buffer, row-major.
struct RefTarget {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<int16_t> depth;
};

// What the reference draws with.
struct RefModel {
    const uint8_t *skin = nullptr;
    int skin_width = 0, skin_size = 0, seam_offset = 0;
    const uint8_t *colormap = nullptr;
    const uint8_t *blend = nullptr;  // 256 x 256; null: opaque
    bool skip_transparent = false;
};

inline int64_t RefCeilDiv(int64_t a, int64_t b) {  // b > 0
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

inline int64_t RefFloorDiv(int64_t a, int64_t b) {  // b > 0
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// One triangle: each row in [top, bottom) covers the columns from the first column at or right of
// its left edge to the one before the first at or right of its right edge. Every value is taken
// at the pixel straight from the left edge's top vertex and the triangle's gradients.
inline void RefDrawTriangle(RefTarget &target, const RefModel &m, const poly_screen_vert *verts,
                            const alias_triangle &tri) {
    poly_screen_vert p[3] = {verts[tri.vertex[0]], verts[tri.vertex[1]], verts[tri.vertex[2]]};
    const int64_t denominator =
        int64_t{p[0].v - p[1].v} * (p[0].u - p[2].u) - int64_t{p[0].u - p[1].u} * (p[0].v - p[2].v);
    if (denominator >= 0)
        return;
    if (!tri.faces_front)
        for (auto &q : p)
            if (q.flags & PV_ONSEAM)
                q.s += m.seam_offset;
    const float a = static_cast<float>(p[0].u - p[2].u), b = static_cast<float>(p[0].v - p[2].v);
    const float c = static_cast<float>(p[1].u - p[2].u), d = static_cast<float>(p[1].v - p[2].v);
    const float inv = 1.0f / static_cast<float>(denominator);
    auto gradient = [&](int32_t q0, int32_t q1, int32_t q2, bool ceiling, int64_t *x, int64_t *y) {
        const float x0 = static_cast<float>(int64_t{q0} - q2), x1 = static_cast<float>(int64_t{q1} - q2);
        float gx = (x1 * b - x0 * d) * inv, gy = (x1 * a - x0 * c) * -inv;
        if (ceiling) {
            gx = std::ceil(gx);
            gy = std::ceil(gy);
        }
        *x = static_cast<int32_t>(gx);
        *y = static_cast<int32_t>(gy);
    };
    int64_t lx, ly, sx, sy, tx, ty, zx, zy;
    gradient(p[0].light, p[1].light, p[2].light, true, &lx, &ly);
    gradient(p[0].s, p[1].s, p[2].s, false, &sx, &sy);
    gradient(p[0].t, p[1].t, p[2].t, false, &tx, &ty);
    gradient(p[0].depth, p[1].depth, p[2].depth, false, &zx, &zy);
    const int top = std::min({p[0].v, p[1].v, p[2].v}), bottom = std::max({p[0].v, p[1].v, p[2].v});
    for (int y = top; y < bottom; y++) {
        // The two edges that span this row, as (top vertex, column at this row).
        struct Crossing {
            const poly_screen_vert *from;
            int64_t x, step;
        } found[2];
        int n = 0;
        for (int e = 0; e < 3; e++) {
            const poly_screen_vert *u = &p[e], *w = &p[(e + 1) % 3];
            if (u->v > w->v)
                std::swap(u, w);
            if (!(u->v <= y && y < w->v) || n == 2)
                continue;
            const int64_t du = w->u - u->u, dv = w->v - u->v;
            found[n++] = {u, u->u + RefCeilDiv(int64_t{y - u->v} * du, dv), RefFloorDiv(du, dv)};
        }
        if (n < 2)
            continue;
        if (found[1].x < found[0].x)
            std::swap(found[0], found[1]);
        const Crossing &left = found[0];
        const int64_t xl = left.x, xr = found[1].x;
        const poly_screen_vert &l = *left.from;
        const bool first_edge = l.v == top;  // a second left edge starts from its top texel's corner
        const int64_t s0 = first_edge ? l.s : l.s & ~0xFFFF, t0 = first_edge ? l.t : l.t & ~0xFFFF;
        const int64_t k = y - l.v;
        for (int64_t x = xl; x < xr; x++) {
            const int64_t s = s0 + k * sy + (x - l.u) * sx, t = t0 + k * ty + (x - l.u) * tx;
            const int64_t light = l.light + k * ly + (xl - l.u) * (lx - (left.step < 0 ? 1 : 0)) + (x - xl) * lx;
            const int32_t depth = static_cast<int32_t>(static_cast<uint32_t>(l.depth + k * zy + (x - l.u) * zx));
            const size_t at = static_cast<size_t>(y) * target.width + static_cast<size_t>(x);
            const int16_t z = static_cast<int16_t>(depth >> 16);
            if (z < target.depth[at])
                continue;
            int64_t texel = (s >> 16) + (t >> 16) * m.skin_width;
            texel = std::clamp<int64_t>(texel, 0, m.skin_size - 1);
            const uint8_t pixel = m.skin[texel];
            if (m.skip_transparent && pixel == 255)
                continue;
            uint8_t colour = m.colormap[(light & 0x3F00) + pixel];
            if (m.blend)
                colour = m.blend[colour * 256 + target.pixels[at]];
            target.pixels[at] = colour;
            target.depth[at] = z;
        }
    }
}
