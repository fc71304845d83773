// Game simulation: clipping hulls, point contents and the traces of moving boxes through the world
#pragma once

#include <cstdint>

#include "game/models/brushmodel.h"

struct edict;
struct area_node;

// What a box met on its way from a start to an end.
struct trace_result {
    int32_t all_solid;    // the whole path lay in solid
    int32_t start_solid;  // the start lay in solid
    int32_t in_open;      // the path passed through empty space
    int32_t in_water;     // the path passed through space neither empty nor solid
    float fraction;       // part of the path completed, 0..1
    float end_position[3];
    float plane_normal[3];  // of the plane hit, facing the start side
    float plane_distance;
    edict *entity;  // hit, or null
};

// Which entities block a trace.
enum : int {
    TRACE_NORMAL = 0,
    TRACE_NO_MONSTERS = 1,  // only brush entities and the world
    TRACE_MISSILE = 2,      // monsters are hit with a box of 15 around the path
};

// One trace through the world and the entities near its path.
struct area_clip {
    float box_mins[3], box_maxs[3];  // encloses the whole move
    const float *mins, *maxs;        // the moving box
    float missile_mins[3], missile_maxs[3];  // the box tested against monsters
    const float *start, *end;
    trace_result trace;  // the nearest impact so far
    int type;
    edict *ignore;
};

int SV_HullPointContents(const clip_hull *hull, int num, const float *point);
// Contents of the world at a point; water currents count as water.
int SV_GetPointContents(const float *point);
int SV_GetRawPointContents(const float *point);

// Walks the segment p1 (at fraction p1f) to p2 (at p2f) through the hull from clip node num:
// 1 when it is free to its end, 0 when an impact (or all solid) was recorded in the trace.
int SV_RecursiveHullCheck(const clip_hull *hull, int num, float p1f, float p2f, const float *p1, const float *p2,
                          trace_result *trace);

// The six-plane hull of a box, for entities without a brush model.
void SV_SetupBoxHull();
clip_hull *SV_BoxHullFor(const float *mins, const float *maxs);
// The hull to test the entity with for a moving box of mins..maxs, and the offset of the hull's
// space from the world's.
const clip_hull *SV_ChooseHull(edict *entity, const float *mins, const float *maxs, float *offset);

trace_result SV_TraceAgainstEntity(edict *entity, const float *start, const float *mins, const float *maxs,
                                   const float *end);
void SV_TraceAgainstLinks(area_node *node, area_clip *clip);
void SV_TraceBounds(const float *start, const float *mins, const float *maxs, const float *end, float *box_mins,
                    float *box_maxs);
// A box of mins..maxs moved from start to end through the world and the entities, one of which
// (with what it owns) may be ignored.
trace_result SV_TraceMove(const float *start, const float *mins, const float *maxs, const float *end, int type,
                          edict *ignore);
// The world entity when the entity's box at its origin lies in solid, else null.
edict *SV_CheckEntityStuck(edict *entity);
