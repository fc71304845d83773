// Software renderer: the edge-table scan and span generation
#include "render/edgescan.h"

#include <algorithm>
#include <cstdint>
#include <climits>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "render/dspans.h"
#include "render/redge.h"
#include "render/rmain.h"
#include "render/rsettings.h"

int r_span_flush_margin;

static espan span_storage[MAX_SPANS];
static espan *span_next, *span_flush_limit;
// An active edge as the row walk reads it. The edges crossing a row are kept as one array of these
// in scan order, rather than a linked list of the scattered edge records: merging, walking and
// stepping are each one pass over contiguous memory.
struct active_edge {
    int u, u_step;  // 12.20 fixed point
    uint16_t surfaces[2];
    int leave_row;  // the row after whose spans the edge leaves the list
};
static_assert(sizeof(active_edge) == 16);

inline constexpr int NEVER_LEAVES = INT_MIN;

// [0] is the head: it opens the background and stops the searches back while stepping.
static std::vector<active_edge> active;
static int current_row;
static float current_row_float;
static int leftmost_column, rightmost_column;
static int head_u, tail_u;  // the u of the fixed edges at the view's left and right edges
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
static bool NearerAt(const surface_record *added, const surface_record *other, int u) {
    const float fu = static_cast<float>(u - 0xFFFFF) * (1.0f / 0x100000);
    const float new_z = InverseZAt(added, fu), other_z = InverseZAt(other, fu);
    if (new_z * 0.99f >= other_z)
        return true;
    return new_z * 1.01f >= other_z && added->inverse_z_step_u >= other->inverse_z_step_u;
}

static void CloseSurface(int index, int u) {
    surface_record *surface = &r_surfaces[index];
    if (--surface->span_state != 0)
        return;
    if (surface == r_surfaces[1].next) {
        const int column = u >> 20;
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

static void OpenSurfaceForward(int index, int u) {
    surface_record *surface = &r_surfaces[index];
    if (++surface->span_state != 1)
        return;
    surface_record *background = &r_surfaces[1];
    surface_record *top = background->next;
    const int column = u >> 20;
    const int key = surface->key;
    if (key < top->key || (key == top->key && surface->in_submodel && NearerAt(surface, top, u))) {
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
    } else if (!surface->in_submodel && (!at || at->open_row != row_serial)) {
        // A world surface goes before the first surface of a greater key, which a walk finds from
        // any open surface: start at whichever of the top, the surface placed last and the bottom
        // has the key nearest to its own.
        at = top;
        auto distance = [key](const surface_record *s) { return std::abs(static_cast<int64_t>(s->key) - key); };
        if (last_placed && last_placed->open_row == row_serial && distance(last_placed) < distance(at))
            at = last_placed;
        if (background->prev != background && distance(background->prev) < distance(at))
            at = background->prev;
        if (at->key > key) {
            while (at->prev->key > key)
                at = at->prev;
        } else {
            do
                at = at->next;
            while (at->key <= key);
        }
        InsertBefore(surface, at);
        last_placed = surface;
        return;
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
            if (surface->in_submodel && NearerAt(surface, at, u))
                break;
            continue;
        }
        break;
    }
    InsertBefore(surface, at);
}

static void OpenSurfaceBackward(int index, int u) {
    surface_record *surface = &r_surfaces[index];
    if (++surface->span_state != 1)
        return;
    surface_record *top = r_surfaces[1].next;
    const int column = u >> 20;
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

static void MakeRowSpans(void (*open)(int, int)) {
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
    const active_edge *edges = active.data();
    const size_t count = active.size();
    for (size_t i = 1; i < count; i++) {
        // The walk waits on the surface records: fetch those of an edge some way ahead (both of
        // the lines a record spans), and nearer, once its record is in, where an opened surface
        // went in on the row above.
        if (i + 8 < count) {
            for (const uint16_t s : edges[i + 8].surfaces) {
                __builtin_prefetch(&r_surfaces[s]);
                __builtin_prefetch(&r_surfaces[s].open_row);
            }
        }
        if (i + 4 < count) {
            const surface_record *hint = r_surfaces[edges[i + 4].surfaces[1]].hint;
            if (hint) {
                __builtin_prefetch(hint);
                __builtin_prefetch(&hint->open_row);
            }
        }
        const active_edge &edge = edges[i];
        if (edge.surfaces[0])
            CloseSurface(edge.surfaces[0], edge.u);
        if (edge.surfaces[1])
            open(edge.surfaces[1], edge.u);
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

// The row each edge of the pass storage leaves the active list, by storage index; for edges made
// elsewhere (tests), by address.
static std::vector<int> leave_rows;
static std::unordered_map<const edge_record *, int> foreign_leave_rows;

static bool InStorage(const edge_record *e) {
    return e >= r_edges && e < r_edge_next;
}

static int LeaveRow(const edge_record *e) {
    if (InStorage(e))
        return leave_rows[static_cast<size_t>(e - r_edges)];
    const auto found = foreign_leave_rows.find(e);
    return found == foreign_leave_rows.end() ? NEVER_LEAVES : found->second;
}

// The rows of the remove lists [top, end) as a table read when the edges arrive, so that leaving
// takes no search. The emission puts each edge in front of its row's list, so a list runs down
// the storage: one pass from the top of the storage hands each row on to the next edge of its
// list. Lists made otherwise are walked one by one.
static void FindLeaveRows(int top, int end) {
    leave_rows.assign(static_cast<size_t>(r_edge_next - r_edges), NEVER_LEAVES);
    foreign_leave_rows.clear();
    bool down_the_storage = true;
    for (int v = top; v < end && down_the_storage; v++) {
        const edge_record *e = r_remove_edges[v];
        if (!e)
            continue;
        if (InStorage(e))
            leave_rows[static_cast<size_t>(e - r_edges)] = v;
        else
            down_the_storage = false;
    }
    for (auto i = leave_rows.size(); i-- > 0 && down_the_storage;) {
        const edge_record *next = r_edges[i].next_remove;
        if (!next || leave_rows[i] == NEVER_LEAVES)
            continue;
        if (next >= &r_edges[i] || next < r_edges)
            down_the_storage = false;
        else
            leave_rows[static_cast<size_t>(next - r_edges)] = leave_rows[i];
    }
    if (down_the_storage)
        return;
    leave_rows.assign(leave_rows.size(), NEVER_LEAVES);
    for (int v = top; v < end; v++)
        for (const edge_record *e = r_remove_edges[v]; e; e = e->next_remove) {
            if (InStorage(e))
                leave_rows[static_cast<size_t>(e - r_edges)] = v;
            else
                foreign_leave_rows[e] = v;
        }
}

// Edges are kept to the view: a column outside it would open or close a span beyond the row.
static int WithinView(int64_t u) {
    return static_cast<int>(std::clamp<int64_t>(u, head_u, tail_u));
}

static active_edge ActiveEdge(const edge_record *e) {
    return {WithinView(e->u), e->u_step, {e->surfaces[0], e->surfaces[1]}, LeaveRow(e)};
}

// A row's new edges in scan order (as R_SortNewEdges orders them), in incoming.
static std::vector<active_edge> incoming, arrived;
static std::vector<uint64_t> incoming_keys, sort_buffer;
static std::vector<uint8_t> incoming_closes;

// Sorts the keys by their high 32 bits, keeping the order of equal ones: a radix sort of the bits
// that differ for long rows, a comparison of whole keys (the low bits are the rank) for short.
static void SortKeysByHigh(std::vector<uint64_t> &keys, uint32_t highest) {
    constexpr size_t RADIX_FROM = 256;
    if (keys.size() < RADIX_FROM) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    constexpr int DIGIT = 11;
    constexpr size_t BUCKETS = size_t{1} << DIGIT;
    sort_buffer.resize(keys.size());
    uint64_t *from = keys.data(), *to = sort_buffer.data();
    for (int shift = 32; shift < 64 && (highest >> (shift - 32)) != 0; shift += DIGIT) {
        size_t counts[BUCKETS] = {};
        for (size_t i = 0; i < keys.size(); i++)
            counts[(from[i] >> shift) & (BUCKETS - 1)]++;
        size_t sum = 0;
        for (size_t &c : counts) {
            const size_t n = c;
            c = sum;
            sum += n;
        }
        for (size_t i = 0; i < keys.size(); i++)
            to[counts[(from[i] >> shift) & (BUCKETS - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys.data())
        std::memcpy(keys.data(), from, keys.size() * sizeof(uint64_t));
}

// The order among equal u: opening edges before closing ones, the later opening edge first and the
// earlier closing edge first. A list as the emission makes it runs down the storage, later edges
// first: opening edges keep the list's order and closing ones take it reversed, and a stable sort
// by u does the rest. Other lists take the general sort.
static void SortIncoming(edge_record *list) {
    incoming.clear();
    incoming_closes.clear();
    bool down_the_storage = true;
    for (const edge_record *e = list; e; e = e->next) {
        down_the_storage = down_the_storage && (!e->next || e->next < e);
        incoming_closes.push_back(e->closes);
        incoming.push_back(ActiveEdge(e));
    }
    if (!down_the_storage) {
        incoming.clear();
        for (const edge_record *e = R_SortNewEdges(list); e; e = e->next)
            incoming.push_back(ActiveEdge(e));
        return;
    }
    const size_t n = incoming.size();
    incoming_keys.resize(n);
    int low = INT_MAX, high = INT_MIN;
    for (const active_edge &e : incoming) {
        low = std::min(low, e.u);
        high = std::max(high, e.u);
    }
    // The list put in the order of equal u, and each key the edge's u above its place there.
    arrived.resize(n);
    size_t opened = 0, closed = 0;
    for (size_t p = 0; p < n; p++) {
        const size_t rank = incoming_closes[p] ? n - 1 - closed++ : opened++;
        arrived[rank] = incoming[p];
        const auto offset = static_cast<uint32_t>(static_cast<int64_t>(incoming[p].u) - low);
        incoming_keys[rank] = (static_cast<uint64_t>(offset) << 32) | rank;
    }
    SortKeysByHigh(incoming_keys, static_cast<uint32_t>(static_cast<int64_t>(high) - low));
    for (size_t i = 0; i < n; i++)
        incoming[i] = arrived[incoming_keys[i] & 0xFFFFFFFFu];
}

// Each new edge goes before the first active edge of at least its u: a merge from the back, in
// place, that moves only the edges after the first new one.
static void InsertNewEdges(edge_record *list) {
    SortIncoming(list);
    const size_t added = incoming.size();
    size_t old_end = active.size();
    active.resize(old_end + added);
    active_edge *a = active.data();
    size_t out = old_end + added, next = added;
    while (next > 0) {
        if (old_end > 1 && a[old_end - 1].u >= incoming[next - 1].u)
            a[--out] = a[--old_end];
        else
            a[--out] = incoming[--next];
    }
}

// Drops the edges that leave after this row, steps the others and sorts them again. Each edge
// stepped goes after the last one before it of no greater u, so edges that cross or meet keep the
// order they had. An edge that steps out of the view holds at its side: a straight edge does not
// come back, and the head's u ends the search back.
static void StepActiveEdges(int row) {
    active_edge *a = active.data();
    size_t kept = 1;
    for (size_t i = 1; i < active.size(); i++) {
        active_edge e = a[i];
        if (e.leave_row == row)
            continue;
        e.u = WithinView(static_cast<int64_t>(e.u) + e.u_step);
        if (e.u >= a[kept - 1].u) {
            a[kept++] = e;
            continue;
        }
        size_t at = kept;
        for (; a[at - 1].u > e.u; at--)
            a[at] = a[at - 1];
        a[at] = e;
        kept++;
    }
    active.resize(kept);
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

    head_u = view.view_rect.x << 20;
    active.clear();
    active.push_back({head_u, 0, {0, 1}, NEVER_LEAVES});
    leftmost_column = head_u >> 20;
    // The tail closes the background at the right edge; it is not in the list: the walk ends there.
    tail_u = (view.view_right << 20) + 0xFFFFF;
    rightmost_column = tail_u >> 20;

    const int top = view.view_rect.y, bottom = std::min(view.view_bottom, MAX_VIEW_ROWS);
    if (bottom <= top)
        return;
    FindLeaveRows(top, bottom - 1);
    // The background opens at the head: its state starts at 1 on every row.
    for (int v = top; v < bottom - 1; v++) {
        current_row = v;
        current_row_float = static_cast<float>(v);
        r_surfaces[1].span_state = 1;
        if (r_new_edges[v])
            InsertNewEdges(r_new_edges[v]);
        span_generator();
        if (span_next >= span_flush_limit)
            FlushSpans();
        if (active.size() > 1)
            StepActiveEdges(v);
    }
    current_row = bottom - 1;
    current_row_float = static_cast<float>(current_row);
    r_surfaces[1].span_state = 1;
    if (r_new_edges[current_row])
        InsertNewEdges(r_new_edges[current_row]);
    span_generator();
    DrawSpanned();
}
