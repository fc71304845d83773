// Core library: integer rectangles and points on a circle
#pragma once

#include <cstdint>

struct Core_Rect {
    int32_t x, y, width, height;  // a width or height of 0 is empty on that axis
};

struct Core_Point {
    int32_t x, y;
};

struct Core_PointD {
    double x, y;
};

// Growing routines set *changed to 1 when the rectangle changed (never clear it); changed may be null.
void Rect_ExpandToPoint(Core_Rect *rect, int x, int y, int *changed);
void Rect_ExpandToRect(Core_Rect *rect, int x, int y, int width, int height, int *changed);
void Rect_ExpandToPoints(Core_Rect *rect, int count, const Core_Point *points, int *changed);
// The variable arguments are count pairs of int x, y.
void Rect_ExpandToPointList(Core_Rect *rect, int *changed, int count, ...);
void Rect_ExpandToTriangle(Core_Rect *rect, int x1, int y1, int x2, int y2, int x3, int y3, int *changed);

int Rect_Intersect(Core_Rect *rect, const Core_Rect *other, int *changed);
int Rect_IntersectTracked(Core_Rect *rect, Core_Rect *companion, const Core_Rect *other, int *changed);
int Rect_IntersectTrackedParts(int *x, int *y, int *width, int *height,
                               int *companion_x, int *companion_y, int *companion_width, int *companion_height,
                               int other_x, int other_y, int other_width, int other_height, int *changed);

int Point_InRect(int px, int py, int x, int y, int width, int height);
int Rect_ContainsPoint(const Core_Rect *rect, int px, int py);
void Rect_Set(Core_Rect *rect, int x, int y, int width, int height);
Core_Rect Rect_Make(int x, int y, int width, int height);
Core_Rect Rect_CenterIn(int width, int height, const Core_Rect *container);

// Exact at 0, 90, 180, 270 and -90 degrees.
void Circle_CosSinDegrees(double *cosine, double *sine, double degrees);
// count points around the centre (standard library calloc; the caller frees); null for count <= 0.
Core_PointD *Circle_Points(int count, double centre_x, double centre_y, double radius);
