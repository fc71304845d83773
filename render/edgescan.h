// Software renderer: the edge-table scan and span generation
#pragma once

// A run of pixels on one row given to one surface.
struct espan {
    int u, v, count;
    espan *next;
};

inline constexpr int MAX_SPANS = 3000;

// Below the default the spans are flushed to the rasteriser this many records early (tests).
extern int r_span_flush_margin;

void R_StartEdgePass();
void R_ScanEdgeTable();
void R_MakeRowSpansForward();
void R_MakeRowSpansBackward();
