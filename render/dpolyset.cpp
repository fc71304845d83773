// Software renderer: the polygon-model triangle rasteriser
#include "render/dpolyset.h"

#include <cmath>
#include <cstring>

#include "game/models/aliasmodel.h"
#include "render/dspans.h"
#include "render/present.h"
#include "render/rmain.h"

// Fills the triangles of d_polydesc into the view buffer with a depth test per pixel. A triangle
// that faces the viewer is copied to tri and its gradients go to grad; its left side is walked
// into one package per row, then a second walk steps the right side and draws each row between the
// two. These globals hold one triangle at a time, so calls cannot be nested or run in parallel.
// The descriptor, both buffers and their row widths must be set before D_DrawPolyModelTriangles is
// called.
poly_draw_desc d_polydesc;
int64_t d_poly_pixels;

// Which of p0, p1, p2 run down the left and the right side, for each vertical order.
struct edge_table {
    int flat_top;
    // Vertex numbers run from top to bottom: a side of count edges uses count + 1 of them, and the
    // zeros behind those are filler that is not read. Entry 0, for rows such as 0, 5, 9, has one
    // left edge p0 to p2 and two right edges, p0 to p1 to p2.
    int left_count, left[3];
    int right_count, right[3];
};
constexpr edge_table edge_tables[12] = {
    {0, 1, {0, 2, 0}, 2, {0, 1, 2}}, {0, 2, {1, 0, 2}, 1, {1, 2, 0}}, {1, 1, {0, 2, 0}, 1, {1, 2, 0}},
    {0, 1, {1, 0, 0}, 2, {1, 2, 0}}, {0, 2, {0, 2, 1}, 1, {0, 1, 0}}, {0, 1, {2, 1, 0}, 1, {2, 0, 0}},
    {0, 1, {2, 1, 0}, 2, {2, 0, 1}}, {0, 2, {2, 1, 0}, 1, {2, 0, 0}}, {0, 1, {1, 0, 0}, 1, {1, 2, 0}},
    {1, 1, {2, 1, 0}, 1, {0, 1, 0}}, {1, 1, {1, 0, 0}, 1, {2, 0, 0}}, {0, 1, {0, 2, 0}, 1, {0, 1, 0}},
};

// One scanned row: where its span starts and the values there. Buffers are addressed by index,
// and the accumulators are unsigned, so that wild gradients of a bad model wrap instead of
// overflowing.
struct span_package {
    int64_t dest, z;   // indexes into the view buffer and the z-buffer
    // A row's width is the right edge's running offset less this value. With the right side
    // starting at column 10 and the left at 7 the count is -3, so the first row has 0 - (-3) = 3
    // pixels.
    int count;         // start relative to the right edge's start, or SPAN_TERMINATOR
    int64_t texel;     // index into the skin
    int sfrac, tfrac;  // 0..65535
    uint32_t light, depth;
};

// Floor-division stepping of one edge down its rows.
struct edge_step {
    // A row moves by step columns, or by step + 1 when the error reaches zero. For du = -3 over dv
    // = 2 the step is -2 with up = 1 and down = 2: the first row moves -1, the second -2, which
    // lands exactly on -3.
    int step;
    int error, up, down;
};

struct gradients {
    int light_x, light_y, s_x, s_y, t_x, t_y, depth_x, depth_y;
    int sfrac_x, tfrac_x;
    int64_t texel_x;
};

// The triangle being drawn and its gradients.
static poly_screen_vert tri[3];
static gradients grad;

static void D_SetupEdgeStep(int start_u, int start_v, int end_u, int end_v, edge_step *out) {
    const int du = end_u - start_u, dv = end_v - start_v;  // dv > 0: edges run downwards
    int step = du / dv, remainder = du % dv;
    // Division truncates towards zero; lifting a negative remainder by dv makes it a floor
    // division, so up lies in 0..dv-1 and a row needs one extra column at most.
    if (remainder < 0) {
        step--;
        remainder += dv;
    }
    *out = {step, -1, remainder, dv};
}

static inline bool D_TakeExtraStep(edge_step &e) {
    e.error += e.up;
    if (e.error >= 0) {
        e.error -= e.down;
        return true;
    }
    return false;
}

// Light steps round up, the others truncate; out-of-range steps of a broken model are kept in range.
static void D_SetupTriangleGradients(int skin_width, float denominator) {
    // Differences against p2 give two linear equations for the steps in x and y, and denominator
    // is their determinant c * b - a * d. Check: a quantity equal to the column has x1 = c and x0
    // = a, which makes its x step 1.
    const float a = static_cast<float>(tri[0].u - tri[2].u), b = static_cast<float>(tri[0].v - tri[2].v);
    const float c = static_cast<float>(tri[1].u - tri[2].u), d = static_cast<float>(tri[1].v - tri[2].v);
    const float inv = 1.0f / denominator;
    auto steps = [&](int32_t q0, int32_t q1, int32_t q2, bool ceiling, int *x, int *y) {
        // Subtracted in 64 bits, since the difference of two 32-bit values may not fit 32.
        const float x0 = static_cast<float>(int64_t{q0} - q2), x1 = static_cast<float>(int64_t{q1} - q2);
        float sx = (x1 * b - x0 * d) * inv, sy = (x1 * a - x0 * c) * -inv;
        if (ceiling) {
            sx = std::ceil(sx);
            sy = std::ceil(sy);
        }
        *x = R_ClampToInt(sx, INT32_MIN, INT32_MAX);
        *y = R_ClampToInt(sy, INT32_MIN, INT32_MAX);
    };
    steps(tri[0].light, tri[1].light, tri[2].light, true, &grad.light_x, &grad.light_y);
    steps(tri[0].s, tri[1].s, tri[2].s, false, &grad.s_x, &grad.s_y);
    steps(tri[0].t, tri[1].t, tri[2].t, false, &grad.t_x, &grad.t_y);
    steps(tri[0].depth, tri[1].depth, tri[2].depth, false, &grad.depth_x, &grad.depth_y);
    // Each step is split into a floored whole part and a non-negative fraction, so the loops only
    // ever carry upwards. A step of -0.5 becomes whole -1 and fraction 0x8000.
    grad.sfrac_x = grad.s_x & 0xFFFF;
    grad.tfrac_x = grad.t_x & 0xFFFF;
    grad.texel_x = int64_t{skin_width} * (grad.t_x >> 16) + (grad.s_x >> 16);
}

// The left side's running state and its two steps.
struct left_state {
    span_package at;
    // Index 0 holds the step for e.step columns, index 1 the one for a column more; the edge's
    // error picks between them row by row.
    int64_t dest_step[2], z_step[2], texel_step[2];
    int count_step[2], sfrac_step[2], tfrac_step[2];
    uint32_t light_step[2], depth_step[2];
};

static void D_ScanLeftEdge(left_state &l, edge_step &e, int rows, span_package *&out) {
    const int skin_width = d_polydesc.skin_width;
    for (int row = 0; row < rows; row++) {
        *out++ = l.at;
        // The package was stored before this step, so the state ends one row below the last
        // package written.
        const int k = D_TakeExtraStep(e) ? 1 : 0;
        l.at.dest += l.dest_step[k];
        l.at.z += l.z_step[k];
        l.at.count += l.count_step[k];
        l.at.sfrac += l.sfrac_step[k];
        l.at.texel += l.texel_step[k] + (l.at.sfrac >> 16);
        l.at.sfrac &= 0xFFFF;
        l.at.tfrac += l.tfrac_step[k];
        // Two fractions below 65536 sum to less than 131072, so bit 16 is the whole carry: one row
        // further down the skin.
        if (l.at.tfrac & 0x10000) {
            l.at.texel += skin_width;
            l.at.tfrac &= 0xFFFF;
        }
        l.at.light += l.light_step[k];
        l.at.depth += l.depth_step[k];
    }
}

// One left edge from top to bottom into the packages from out; fractions only on the first.
static void D_LeftEdge(const poly_screen_vert &top, const poly_screen_vert &bottom, const poly_screen_vert &right_top,
                       bool keep_fractions, span_package *&out) {
    const int skin_width = d_polydesc.skin_width;
    left_state l;
    l.at.dest = int64_t{top.v} * d_screen_width + top.u;
    l.at.z = int64_t{top.v} * d_zwidth + top.u;
    // A second left edge also measures from the top of the right side, not from its own, so that
    // its counts compare with the same running offset.
    l.at.count = top.u - right_top.u;
    l.at.texel = (top.s >> 16) + int64_t{top.t >> 16} * skin_width;
    l.at.sfrac = keep_fractions ? top.s & 0xFFFF : 0;
    l.at.tfrac = keep_fractions ? top.t & 0xFFFF : 0;
    l.at.light = static_cast<uint32_t>(top.light);
    l.at.depth = static_cast<uint32_t>(top.depth);
    // Above zero for the edges the table names, as D_SetupEdgeStep divides by it.
    const int height = bottom.v - top.v;
    if (height == 1) {
        *out++ = l.at;
        return;
    }
    edge_step e;
    D_SetupEdgeStep(top.u, top.v, bottom.u, bottom.v, &e);
    // The light gradient was rounded up, which would round down once multiplied by a negative
    // step. Taking one off first keeps the error on the high side in both directions.
    const int light_x = grad.light_x - (e.step < 0 ? 1 : 0);
    for (int k = 0; k < 2; k++) {
        const int step = e.step + k;
        l.dest_step[k] = d_screen_width + step;
        l.z_step[k] = d_zwidth + step;
        l.count_step[k] = step;
        // One row down also goes step columns sideways, so both gradients count. The product can
        // pass 32 bits.
        const int64_t s = int64_t{grad.s_y} + int64_t{step} * grad.s_x;
        const int64_t t = int64_t{grad.t_y} + int64_t{step} * grad.t_x;
        l.texel_step[k] = int64_t{skin_width} * (t >> 16) + (s >> 16);
        l.sfrac_step[k] = static_cast<int>(s & 0xFFFF);
        l.tfrac_step[k] = static_cast<int>(t & 0xFFFF);
        const uint32_t light_base = static_cast<uint32_t>(grad.light_y) + static_cast<uint32_t>(e.step) * static_cast<uint32_t>(light_x);
        l.light_step[k] = light_base + (k ? static_cast<uint32_t>(light_x) : 0u);
        l.depth_step[k] = static_cast<uint32_t>(grad.depth_y) + static_cast<uint32_t>(step) * static_cast<uint32_t>(grad.depth_x);
    }
    D_ScanLeftEdge(l, e, height, out);
}

// The spans from the first package to the terminator, against the right edge's stepping.
static void D_DrawTriangleSpans(span_package *package, edge_step &right, int &running) {
    const poly_draw_desc &desc = d_polydesc;
    const uint8_t *skin = desc.skin;
    const uint64_t skin_size = static_cast<uint64_t>(desc.skin_size);
    const uint8_t *colormap = desc.colormap;
    const int skin_width = desc.skin_width;
    const bool skip = desc.skip_transparent, blend = desc.translucent;
    // Locals: the byte stores below may alias any global, which would reload them every pixel.
    const int sfrac_x = grad.sfrac_x, tfrac_x = grad.tfrac_x;
    const int64_t texel_x = grad.texel_x;
    const uint32_t depth_x = static_cast<uint32_t>(grad.depth_x), light_x = static_cast<uint32_t>(grad.light_x);
    int64_t written = 0;
    for (; package->count != SPAN_TERMINATOR; package++) {
        // Zero or less where the sides meet or cross: nothing is drawn, but the right edge is
        // still stepped to stay in line with the packages.
        int pixels = running - package->count;
        running += right.step + (D_TakeExtraStep(right) ? 1 : 0);
        uint8_t *dest = d_view_buffer + package->dest;
        int16_t *z = d_zbuffer + package->z;
        int64_t texel = package->texel;
        int sfrac = package->sfrac, tfrac = package->tfrac;
        uint32_t light = package->light, depth = package->depth;
        for (; pixels > 0; pixels--, dest++, z++) {
            // Made signed again before the shift, so that the sign survives into the 16-bit depth.
            const int16_t zi = static_cast<int16_t>(static_cast<int32_t>(depth) >> 16);
            // Depth is 1/z, so larger is nearer. An equal depth is drawn over: of two triangles at
            // the same depth the later wins.
            if (zi >= *z) {
                // A texel outside the skin comes only from a model whose gradients run wild at
                // an edge: the nearest end of the skin stands in.
                const uint64_t at = static_cast<uint64_t>(texel) < skin_size ? static_cast<uint64_t>(texel)
                                    : texel < 0                              ? 0
                                                                             : skin_size - 1;
                const uint8_t pixel = skin[at];
                // A skipped texel leaves the depth alone too, so that something behind it can
                // still be drawn later.
                if (!(skip && pixel == 255)) {
                    // The mask keeps the row in 0..63 however the light has wrapped. Light 0x1280
                    // with texel 5 reads entry 0x1205, in row 18.
                    uint8_t colour = colormap[(light & 0x3F00) + pixel];
                    if (blend)
                        colour = vid_blend_table[colour * 256 + *dest];
                    *dest = colour;
                    *z = zi;
                    written++;
                }
            }
            // Hidden pixels advance the values as well, since these belong to the column and not
            // to what was written.
            sfrac += sfrac_x;
            texel += texel_x + (sfrac >> 16);
            sfrac &= 0xFFFF;
            tfrac += tfrac_x;
            if (tfrac & 0x10000) {
                texel += skin_width;
                tfrac &= 0xFFFF;
            }
            depth += depth_x;
            light += light_x;
        }
    }
    d_poly_pixels += written;
}

static void D_RasterizeTriangle(const edge_table &table, float denominator) {
    D_SetupTriangleGradients(d_polydesc.skin_width, denominator);
    alignas(32) span_package packages[MAX_SPAN_PACKAGES];
    const poly_screen_vert &right_top = tri[table.right[0]];
    const poly_screen_vert &right_middle = tri[table.right[1]];
    const poly_screen_vert &left_top = tri[table.left[0]];
    const poly_screen_vert &left_bottom = tri[table.left[table.left_count]];
    const int total = left_bottom.v - left_top.v;
    // Slots 0 to total - 1 hold rows and slot total the terminator, so 1080 rows are the limit.
    if (total <= 0 || total >= MAX_SPAN_PACKAGES)
        return;
    span_package *out = packages;
    D_LeftEdge(left_top, tri[table.left[1]], right_top, true, out);
    if (table.left_count == 2)
        D_LeftEdge(tri[table.left[1]], left_bottom, right_top, false, out);

    edge_step right;
    D_SetupEdgeStep(right_top.u, right_top.v, right_middle.u, right_middle.v, &right);
    int running = 0;
    const int h = right_middle.v - right_top.v;
    // The right side may bend at row h. A terminator there ends the first pass, and the count it
    // replaces is kept to start the second. For p0, p1, p2 at rows 0, 5, 9 the first pass draws
    // packages 0 to 4 and the second 5 to 8.
    const int kept = packages[h].count;
    packages[h].count = SPAN_TERMINATOR;
    D_DrawTriangleSpans(packages, right, running);
    if (table.right_count == 2) {
        const poly_screen_vert &right_bottom = tri[table.right[2]];
        packages[h].count = kept;
        running = right_middle.u - right_top.u;
        D_SetupEdgeStep(right_middle.u, right_middle.v, right_bottom.u, right_bottom.v, &right);
        // The heights of both right edges add up to the left side's total, so this is the slot
        // after the last package.
        packages[h + right_bottom.v - right_middle.v].count = SPAN_TERMINATOR;
        D_DrawTriangleSpans(packages + h, right, running);
    }
}

static void D_DrawTrianglesScanned() {
    const poly_draw_desc &desc = d_polydesc;
    for (int i = 0; i < desc.triangle_count; i++) {
        const alias_triangle &triangle = desc.triangles[i];
        const poly_screen_vert &a = desc.verts[triangle.vertex[0]];
        const poly_screen_vert &b = desc.verts[triangle.vertex[1]];
        const poly_screen_vert &c = desc.verts[triangle.vertex[2]];
        // Twice the signed area. Only negative values go on, which also keeps the gradients from
        // dividing by zero.
        const int64_t denominator = int64_t{a.v - b.v} * (a.u - c.u) - int64_t{a.u - b.u} * (a.v - c.v);
        if (denominator >= 0)
            continue;  // back-facing or degenerate
        // Copied because triangles share vertices: the seam shift below must not reach the
        // neighbours.
        tri[0] = a;
        tri[1] = b;
        tri[2] = c;
        if (!triangle.faces_front)
            for (poly_screen_vert &p : tri)
                if (p.flags & PV_ONSEAM)
                    p.s = static_cast<int32_t>(static_cast<uint32_t>(p.s) + static_cast<uint32_t>(desc.seam_offset));
        D_RasterizeTriangle(edge_tables[D_EdgeTableEntry(tri[0].v, tri[1].v, tri[2].v)],
                            static_cast<float>(denominator));
    }
}

// Equal rows are sorted out first, so the sums at the end see three different rows. Three equal
// rows give 5, but such a triangle has no area and is dropped before the lookup.
int D_EdgeTableEntry(int y0, int y1, int y2) {
    if (y0 == y1)
        return y0 < y2 ? 2 : 5;
    if (y0 < y1) {
        if (y0 == y2)
            return 9;
        if (y1 == y2)
            return 11;
        // With y0 < y1, y0 > y2 implies y1 > y2, so the sum is 0, 4 or 6 and does not collide with
        // the flat entry 2.
        return (y0 > y2 ? 2 : 0) + (y1 > y2 ? 4 : 0);
    }
    if (y0 == y2)
        return 8;
    if (y1 == y2)
        return 10;
    // With y0 > y1, y1 > y2 implies y0 > y2, so the sum is 1, 3 or 7.
    return (y0 > y2 ? 3 : 1) + (y1 > y2 ? 4 : 0);
}

void D_DrawPolyModelTriangles() {
    if (!d_polydesc.skin || d_polydesc.skin_size <= 0 || !d_polydesc.colormap || !d_view_buffer || !d_zbuffer)
        return;
    D_DrawTrianglesScanned();  // nothing sets the subdivide flag
}
