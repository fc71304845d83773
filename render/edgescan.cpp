// Software renderer: the edge-table scan and span generation
#include "render/edgescan.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "render/dspans.h"
#include "render/redge.h"
#include "render/rmain.h"
#include "render/rsettings.h"

int r_span_flush_margin;

static espan span_storage[MAX_SPANS];
static espan *span_next, *span_flush_limit;
static edge_record edge_head, edge_tail, edge_after_tail, edge_sentinel;
static int current_row;
static float current_row_float;
static int leftmost_column, rightmost_column;
static void (*span_generator)() = R_MakeRowSpansForward;

void R_StartEdgePass() {
    r_edge_next = r_edges;
    r_surface_next = r_surfaces + 2;
    surface_record &background = r_surfaces[1];
    background = {};
    background.flags = 0x40;
    if (r_draworder.value != 0) {
        span_generator = R_MakeRowSpansBackward;
        background.key = 0;
        r_bsp_key = 1;
    } else {
        span_generator = R_MakeRowSpansForward;
        background.key = 0x7FFFFFFF;
        r_bsp_key = 0;
    }
    const int top = std::max(r_view_setup.view_rect.y, 0);
    const int bottom = std::min(r_view_setup.view_bottom, MAX_VIEW_ROWS);
    for (int v = top; v < bottom; v++)
        r_new_edges[v] = r_remove_edges[v] = nullptr;
}

// The surfaces given spans since the last flush: drawing and the flush's reset visit only these
// rather than every surface of the pass, most of which lie too far away to cover a pixel.
static std::vector<surface_record *> spanned;

static void EmitSpan(surface_record *surface, int column) {
    if (column <= surface->last_u)
        return;
    if (!surface->spans)
        spanned.push_back(surface);
    espan *span = span_next++;
    span->u = surface->last_u;
    span->count = column - surface->last_u;
    span->v = current_row;
    span->next = surface->spans;
    surface->spans = span;
}

static float InverseZAt(const surface_record *s, float fu) {
    return s->inverse_z_origin + current_row_float * s->inverse_z_step_v + fu * s->inverse_z_step_u;
}

// Whether the new brush-entity surface lies in front of the other at this edge.
static bool NearerAt(const surface_record *added, const surface_record *other, const edge_record *edge) {
    const float fu = static_cast<float>(edge->u - 0xFFFFF) * (1.0f / 0x100000);
    const float new_z = InverseZAt(added, fu), other_z = InverseZAt(other, fu);
    if (new_z * 0.99f >= other_z)
        return true;
    return new_z * 1.01f >= other_z && added->inverse_z_step_u >= other->inverse_z_step_u;
}

static void CloseSurface(const edge_record *edge) {
    surface_record *surface = &r_surfaces[edge->surfaces[0]];
    if (--surface->span_state != 0)
        return;
    if (surface == r_surfaces[1].next) {
        const int column = edge->u >> 20;
        EmitSpan(surface, column);
        surface->next->last_u = column;
    }
    surface->prev->next = surface->next;
    surface->next->prev = surface->prev;
    surface->open_row = 0;
}

static uint32_t row_serial;  // counts the rows of all scans; a surface's open_row tells it is on the stack

static void InsertBefore(surface_record *surface, surface_record *at) {
    surface->next = at;
    surface->prev = at->prev;
    at->prev->next = surface;
    at->prev = surface;
    surface->hint = at;
    surface->open_row = row_serial;
}

static void PutOnTop(surface_record *surface, surface_record *top, int column) {
    EmitSpan(top, column);
    surface->last_u = column;
    InsertBefore(surface, top);
}

// The surface the forward scan placed last on this row, a place to start the next search from.
static surface_record *last_placed;

static void OpenSurfaceForward(const edge_record *edge) {
    surface_record *surface = &r_surfaces[edge->surfaces[1]];
    if (++surface->span_state != 1)
        return;
    surface_record *background = &r_surfaces[1];
    surface_record *top = background->next;
    const int column = edge->u >> 20;
    const int key = surface->key;
    if (key < top->key || (key == top->key && surface->in_submodel && NearerAt(surface, top, edge))) {
        PutOnTop(surface, top, column);
        return;
    }
    // Where the surface went in on the row above is near where it goes on this one: walk from
    // there when it is still open. Backwards while the surface before sorts after this one.
    surface_record *at = surface->hint;
    if (at && at->open_row == row_serial && key < at->key) {
        while (at->prev->key > key)
            at = at->prev;
        if (at->prev->key < key || !surface->in_submodel) {
            InsertBefore(surface, at);
            last_placed = surface;
            return;
        }
        at = top;  // a tie with a brush-entity surface: the search below decides
    } else if (!at || at->open_row != row_serial || (key == at->key && surface->in_submodel)) {
        // The search may start at the surface placed last when it is still open and sorts before
        // this one (equal keys only for a world surface, which goes after them): the list before it
        // holds no smaller key to pass.
        at = top;
        if (last_placed && last_placed->open_row == row_serial &&
            (last_placed->key < key || (last_placed->key == key && !surface->in_submodel)))
            at = last_placed;
    }
    last_placed = surface;
    for (;;) {
        at = at->next;
        if (at->key < key)
            continue;
        if (at->key == key) {
            if (surface->in_submodel && NearerAt(surface, at, edge))
                break;
            continue;
        }
        break;
    }
    InsertBefore(surface, at);
}

static void OpenSurfaceBackward(const edge_record *edge) {
    surface_record *surface = &r_surfaces[edge->surfaces[1]];
    if (++surface->span_state != 1)
        return;
    surface_record *top = r_surfaces[1].next;
    const int column = edge->u >> 20;
    if (surface->key > top->key || (surface->key == top->key && surface->in_submodel)) {
        PutOnTop(surface, top, column);
        return;
    }
    surface_record *at = top;
    do
        at = at->next;
    while (at->key > surface->key || (at->key == surface->key && !surface->in_submodel));
    InsertBefore(surface, at);
}

static void MakeRowSpans(void (*open)(const edge_record *)) {
    surface_record *background = &r_surfaces[1];
    background->next = background->prev = background;
    background->last_u = leftmost_column;
    if (++row_serial == 0) {  // wrapped: no stale serial may pass for this row's
        for (surface_record *s = r_surfaces + 1; s <= r_surface_end; s++)
            s->open_row = 0;
        row_serial = 1;
    }
    background->open_row = row_serial;
    last_placed = nullptr;
    for (edge_record *edge = edge_head.next; edge != &edge_tail; edge = edge->next) {
        // The walk is bound by memory: fetch the next edge's surfaces while this one is handled.
        const edge_record *following = edge->next;
        __builtin_prefetch(&r_surfaces[following->surfaces[0]]);
        __builtin_prefetch(&r_surfaces[following->surfaces[1]]);
        __builtin_prefetch(following->next);
        if (edge->surfaces[0])
            CloseSurface(edge);
        if (edge->surfaces[1])
            open(edge);
    }
    EmitSpan(background->next, rightmost_column);
    // Bounded: a surface left open at the tail must not turn this walk into a loop.
    surface_record *s = background->next;
    for (auto n = r_surface_next - r_surfaces; s != background && n > 0; s = s->next, n--)
        s->span_state = 0;
    background->span_state = 0;
}

void R_MakeRowSpansForward() {
    MakeRowSpans(OpenSurfaceForward);
}

void R_MakeRowSpansBackward() {
    MakeRowSpans(OpenSurfaceBackward);
}

static void InsertNewEdges(edge_record *added) {
    edge_record *at = edge_head.next;
    while (added) {
        edge_record *following = added->next;
        while (at->u < added->u)
            at = at->next;
        added->next = at;
        added->prev = at->prev;
        at->prev->next = added;
        at->prev = added;
        added = following;
    }
}

static void StepActiveEdges() {
    for (edge_record *edge = edge_head.next; edge != &edge_tail;) {
        edge->u += edge->u_step;
        if (edge->u >= edge->prev->u) {
            edge = edge->next;
            continue;
        }
        // Out of order: move it back to its place.
        edge_record *following = edge->next;
        edge->prev->next = following;
        following->prev = edge->prev;
        edge_record *at = edge->prev;
        while (at->u > edge->u)
            at = at->prev;
        edge->next = at->next;
        edge->prev = at;
        at->next->prev = edge;
        at->next = edge;
        edge = following;
    }
}

// The spanned surfaces drawn in the order of the pass, as a walk over all of them would.
static void DrawSpanned() {
    std::sort(spanned.begin(), spanned.end(), std::less<surface_record *>());
    D_DrawSpanSurfaces(spanned);
}

static void FlushSpans() {
    DrawSpanned();
    for (surface_record *s : spanned)
        s->spans = nullptr;
    spanned.clear();
    span_next = span_storage;
}

void R_ScanEdgeTable() {
    const view_setup &view = r_view_setup;
    span_next = span_storage;
    spanned.clear();
    const int margin = std::clamp(r_span_flush_margin, 0, MAX_SPANS - view.view_rect.width - 1);
    span_flush_limit = span_storage + (MAX_SPANS - view.view_rect.width - margin);

    edge_head = {};
    edge_head.u = view.view_rect.x << 20;
    edge_head.surfaces[1] = 1;
    edge_tail = {};
    edge_tail.u = (view.view_right << 20) + 0xFFFFF;
    edge_tail.surfaces[0] = 1;
    edge_after_tail = {};
    edge_after_tail.u = -1;
    edge_sentinel = {};
    edge_sentinel.u = static_cast<int>(0xD0000000u);  // 2000 << 24 kept to 32 bits: below every u
    edge_head.next = &edge_tail;
    edge_tail.prev = &edge_head;
    edge_tail.next = &edge_after_tail;
    edge_after_tail.prev = &edge_tail;
    edge_after_tail.next = &edge_sentinel;
    edge_sentinel.prev = &edge_after_tail;
    edge_head.prev = &edge_sentinel;  // searches backwards stop at the head's smallest u
    leftmost_column = edge_head.u >> 20;
    rightmost_column = edge_tail.u >> 20;

    const int top = view.view_rect.y, bottom = std::min(view.view_bottom, MAX_VIEW_ROWS);
    if (bottom <= top)
        return;
    // The background opens at the head: its state starts at 1 on every row.
    for (int v = top; v < bottom - 1; v++) {
        current_row = v;
        current_row_float = static_cast<float>(v);
        r_surfaces[1].span_state = 1;
        if (r_new_edges[v])
            InsertNewEdges(R_SortNewEdges(r_new_edges[v]));
        span_generator();
        if (span_next >= span_flush_limit)
            FlushSpans();
        for (edge_record *edge = r_remove_edges[v]; edge; edge = edge->next_remove) {
            edge->prev->next = edge->next;
            edge->next->prev = edge->prev;
        }
        if (edge_head.next != &edge_tail)
            StepActiveEdges();
    }
    current_row = bottom - 1;
    current_row_float = static_cast<float>(current_row);
    r_surfaces[1].span_state = 1;
    if (r_new_edges[current_row])
        InsertNewEdges(R_SortNewEdges(r_new_edges[current_row]));
    span_generator();
    DrawSpanned();
}
