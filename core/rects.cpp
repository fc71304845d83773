// Core library: integer rectangles and points on a circle
#include "core/rects.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "core/hooks.h"

// One axis of Rect_ExpandToPoint; returns whether it moved. Sums are taken in 64 bits so
// rectangles near the int range do not overflow.
static bool ExpandAxis(int32_t &start, int32_t &length, int point) {
    int64_t s = start, l = length, p = point;
    if (l == 0) {
        s = p;
        l = 1;
    } else if (p < s) {
        l = s + l - p;
        s = p;
    } else if (p >= s + l) {
        l = p - s + 1;
    } else {
        return false;
    }
    start = static_cast<int32_t>(s);
    length = static_cast<int32_t>(std::min<int64_t>(l, INT32_MAX));
    return true;
}

void Rect_ExpandToPoint(Core_Rect *rect, int x, int y, int *changed) {
    if (rect->width < 0)
        Core_Fatal("Negative width");
    Core_Rect r = *rect;
    bool moved_x = ExpandAxis(r.x, r.width, x);
    bool moved_y = ExpandAxis(r.y, r.height, y);
    if (!moved_x && !moved_y)
        return;
    *rect = r;
    if (changed)
        *changed = 1;
}

void Rect_ExpandToRect(Core_Rect *rect, int x, int y, int width, int height, int *changed) {
    Rect_ExpandToPoint(rect, x, y, changed);
    Rect_ExpandToPoint(rect, x + width - 1, y + height - 1, changed);
}

void Rect_ExpandToPoints(Core_Rect *rect, int count, const Core_Point *points, int *changed) {
    for (int i = 0; i < count; i++)
        Rect_ExpandToPoint(rect, points[i].x, points[i].y, changed);
}

void Rect_ExpandToPointList(Core_Rect *rect, int *changed, int count, ...) {
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; i++) {
        int x = va_arg(args, int);
        int y = va_arg(args, int);
        Rect_ExpandToPoint(rect, x, y, changed);
    }
    va_end(args);
}

void Rect_ExpandToTriangle(Core_Rect *rect, int x1, int y1, int x2, int y2, int x3, int y3, int *changed) {
    Rect_ExpandToPoint(rect, x1, y1, changed);
    Rect_ExpandToPoint(rect, x2, y2, changed);
    Rect_ExpandToPoint(rect, x3, y3, changed);
}

int Rect_IntersectTrackedParts(int *x, int *y, int *width, int *height,
                               int *companion_x, int *companion_y, int *companion_width, int *companion_height,
                               int other_x, int other_y, int other_width, int other_height, int *changed) {
    int64_t x0 = *x, y0 = *y, right = x0 + *width, bottom = y0 + *height;
    int64_t ox = other_x, oy = other_y, oright = ox + other_width, obottom = oy + other_height;
    if (ox >= right || oy >= bottom || y0 >= obottom || x0 >= oright)
        return 0;
    int nx = static_cast<int>(std::max(x0, ox)), ny = static_cast<int>(std::max(y0, oy));
    int nw = static_cast<int>(std::min(right, oright) - nx), nh = static_cast<int>(std::min(bottom, obottom) - ny);
    if (nx == *x && ny == *y && nw == *width && nh == *height)
        return 1;
    int dx = nx - *x, dy = ny - *y, dw = nw - *width, dh = nh - *height;
    *x = nx;
    *y = ny;
    *width = nw;
    *height = nh;
    if (companion_x)
        *companion_x += dx;
    if (companion_y)
        *companion_y += dy;
    if (companion_width)
        *companion_width += dw;
    if (companion_height)
        *companion_height += dh;
    if (changed)
        *changed = 1;
    return 1;
}

int Rect_Intersect(Core_Rect *rect, const Core_Rect *other, int *changed) {
    return Rect_IntersectTracked(rect, nullptr, other, changed);
}

int Rect_IntersectTracked(Core_Rect *rect, Core_Rect *companion, const Core_Rect *other, int *changed) {
    return Rect_IntersectTrackedParts(&rect->x, &rect->y, &rect->width, &rect->height,
                                      companion ? &companion->x : nullptr, companion ? &companion->y : nullptr,
                                      companion ? &companion->width : nullptr,
                                      companion ? &companion->height : nullptr,
                                      other->x, other->y, other->width, other->height, changed);
}

int Point_InRect(int px, int py, int x, int y, int width, int height) {
    int64_t qx = px, qy = py;
    return qx >= x && qx < int64_t{x} + width && qy >= y && qy < int64_t{y} + height;
}

int Rect_ContainsPoint(const Core_Rect *rect, int px, int py) {
    return Point_InRect(px, py, rect->x, rect->y, rect->width, rect->height);
}

void Rect_Set(Core_Rect *rect, int x, int y, int width, int height) {
    *rect = {x, y, width, height};
}

Core_Rect Rect_Make(int x, int y, int width, int height) {
    return {x, y, width, height};
}

Core_Rect Rect_CenterIn(int width, int height, const Core_Rect *container) {
    return {container->x + (container->width - width) / 2, container->y + (container->height - height) / 2,
            width, height};
}

void Circle_CosSinDegrees(double *cosine, double *sine, double degrees) {
    if (degrees == 0) {
        *cosine = 1, *sine = 0;
    } else if (degrees == 90) {
        *cosine = 0, *sine = 1;
    } else if (degrees == 180) {
        *cosine = -1, *sine = 0;
    } else if (degrees == 270 || degrees == -90) {
        *cosine = 0, *sine = -1;
    } else {
        double radians = degrees * 3.141592653589793 / 180;
        *cosine = std::cos(radians);
        *sine = std::sin(radians);
    }
}

Core_PointD *Circle_Points(int count, double centre_x, double centre_y, double radius) {
    if (count <= 0)
        return nullptr;
    auto *points = static_cast<Core_PointD *>(std::calloc(static_cast<size_t>(count), sizeof(Core_PointD)));
    if (!points)
        return nullptr;
    for (int i = 0; i < count; i++) {
        double c, s;
        Circle_CosSinDegrees(&c, &s, 360.0 / count * i);
        points[i] = {centre_x + radius * c, centre_y + radius * s};
    }
    return points;
}
