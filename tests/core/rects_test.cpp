// Tests of the integer rectangles and the points on a circle
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "core/rects.h"
#include "image_hooks.h"

// Found by argument lookup, so beside Core_Rect in the global namespace.
static bool operator==(const Core_Rect &a, const Core_Rect &b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The test library uses this to print a rectangle's four numbers in a failure message.
static std::ostream &operator<<(std::ostream &out, const Core_Rect &r) {
    return out << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}

namespace {

TEST(Rect, ExpandToPoint) {
    struct Case {
        Core_Rect start;
        int x, y;
        Core_Rect want;
        bool changes;
    };
    // A zero width or height means empty on that axis, so the old position is dropped there.
    // Otherwise the point becomes the last pixel inside: from x 5, width 1, the point 3 gives x 3
    // and width 5 + 1 - 3 = 3.
    const Case cases[] = {
        {{0, 0, 0, 0}, 5, 7, {5, 7, 1, 1}, true},
        {{5, 7, 1, 1}, 3, 9, {3, 7, 3, 3}, true},
        {{0, 0, 10, 10}, 4, 4, {0, 0, 10, 10}, false},
        {{0, 0, 10, 10}, 10, 0, {0, 0, 11, 10}, true},  // the right edge is outside
        {{0, 0, 10, 10}, 9, -2, {0, -2, 10, 12}, true},
        {{0, 0, 10, 0}, 3, 4, {0, 4, 10, 1}, true},     // an empty height starts at the point
    };
    for (const Case &c : cases) {
        Core_Rect r = c.start;
        int changed = 0;
        Rect_ExpandToPoint(&r, c.x, c.y, &changed);
        EXPECT_EQ(r, c.want) << c.start << " to " << c.x << "," << c.y;
        EXPECT_EQ(changed, c.changes ? 1 : 0) << c.start;
    }
    Core_Rect r = {0, 0, 10, 10};
    int changed = 1;  // never cleared
    Rect_ExpandToPoint(&r, 1, 1, &changed);
    EXPECT_EQ(changed, 1);
    // The changed pointer may be null. Reaching 20 from 0 takes a width of 21, as the point itself
    // must be inside.
    Rect_ExpandToPoint(&r, 20, 20, nullptr);
    EXPECT_EQ(r, (Core_Rect{0, 0, 21, 21}));
}

TEST(Rect, GrowingFamilyAndNegativeWidth) {
    Core_Rect r = {0, 0, 0, 0};
    int changed = 0;
    // An empty rectangle takes over the other one whole, without stretching back to its own
    // origin.
    Rect_ExpandToRect(&r, 2, 3, 4, 5, &changed);
    EXPECT_EQ(r, (Core_Rect{2, 3, 4, 5}));
    EXPECT_EQ(changed, 1);

    r = {0, 0, 0, 0};
    // The same three points go through the array, list and triangle forms, which must agree. x
    // runs from -1 to 3 and y from 0 to 4, so both sides are 5 long.
    const Core_Point points[] = {{1, 1}, {-1, 4}, {3, 0}};
    Rect_ExpandToPoints(&r, 3, points, nullptr);
    EXPECT_EQ(r, (Core_Rect{-1, 0, 5, 5}));

    r = {0, 0, 0, 0};
    Rect_ExpandToPointList(&r, nullptr, 3, 1, 1, -1, 4, 3, 0);
    EXPECT_EQ(r, (Core_Rect{-1, 0, 5, 5}));

    r = {0, 0, 0, 0};
    Rect_ExpandToTriangle(&r, 1, 1, -1, 4, 3, 0, nullptr);
    EXPECT_EQ(r, (Core_Rect{-1, 0, 5, 5}));

    CoreCapture capture;
    // A negative width is fatal and is not treated as empty, by the list form too.
    r = {0, 0, -1, 5};
    EXPECT_EQ(FatalOf([&] { Rect_ExpandToPoint(&r, 0, 0, nullptr); }), "Negative width");
    EXPECT_EQ(FatalOf([&] { Rect_ExpandToPointList(&r, nullptr, 1, 0, 0); }), "Negative width");
}

TEST(Rect, IntersectAndTrackCompanion) {
    struct Case {
        Core_Rect a, b;
        int result;
        Core_Rect want;
    };
    // Rectangles that only share an edge do not intersect, since the right and bottom edges are
    // outside. The result is then 0 and the first rectangle keeps its old values, so a caller must
    // look at the result and not expect an empty rectangle.
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, 1, {5, 5, 5, 5}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, 0, {0, 0, 10, 10}},
        {{0, 0, 10, 10}, {0, 10, 5, 5}, 0, {0, 0, 10, 10}},
        {{5, 5, 10, 10}, {0, 0, 5, 20}, 0, {5, 5, 10, 10}},  // touching on the left only
        {{0, 0, 10, 10}, {-5, -5, 30, 30}, 1, {0, 0, 10, 10}},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, 1, {2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        Core_Rect r = c.a;
        int changed = 0;
        EXPECT_EQ(Rect_Intersect(&r, &c.b, &changed), c.result) << c.a << " with " << c.b;
        EXPECT_EQ(r, c.want) << c.a << " with " << c.b;
        // The flag tells whether the rectangle changed, not whether the two meet: when the other
        // one covers it whole, the result is 1 and the flag stays 0.
        EXPECT_EQ(changed, r == c.a ? 0 : 1);
    }

    // The companion follows the cut: the left and top edges move by 2 and 3, so 100 becomes 102
    // and 200 becomes 203, and it ends with the same 4 x 5 size.
    Core_Rect r = {0, 0, 10, 10}, companion = {100, 200, 10, 10}, other = {2, 3, 4, 5};
    EXPECT_EQ(Rect_IntersectTracked(&r, &companion, &other, nullptr), 1);
    EXPECT_EQ(companion, (Core_Rect{102, 203, 4, 5}));

    int x = 0, y = 0, w = 10, h = 10, cy = 50;
    // Companion parts that the caller does not track may be null. The top edge moves from 0 to 5,
    // so cy goes from 50 to 55.
    EXPECT_EQ(Rect_IntersectTrackedParts(&x, &y, &w, &h, nullptr, &cy, nullptr, nullptr, 5, 5, 10, 10, nullptr), 1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(cy, 55);
}

TEST(Rect, ContainmentMakeAndCentre) {
    EXPECT_EQ(Point_InRect(0, 0, 0, 0, 10, 10), 1);
    EXPECT_EQ(Point_InRect(9, 9, 0, 0, 10, 10), 1);
    EXPECT_EQ(Point_InRect(10, 5, 0, 0, 10, 10), 0);
    EXPECT_EQ(Point_InRect(5, 10, 0, 0, 10, 10), 0);
    EXPECT_EQ(Point_InRect(-1, 5, 0, 0, 10, 10), 0);
    Core_Rect r = Rect_Make(1, 2, 3, 4);
    EXPECT_EQ(Rect_ContainsPoint(&r, 3, 5), 1);
    EXPECT_EQ(Rect_ContainsPoint(&r, 4, 5), 0);
    Rect_Set(&r, 0, 0, 1920, 1080);
    // Half of the space left over goes before the rectangle: (1920 - 100) / 2 = 910 and (1080 -
    // 50) / 2 = 515. One wider than its frame gets a negative x and is not clamped.
    EXPECT_EQ(Rect_CenterIn(100, 50, &r), (Core_Rect{910, 515, 100, 50}));
    EXPECT_EQ(Rect_CenterIn(2000, 50, &r), (Core_Rect{-40, 515, 2000, 50}));  // truncation toward zero
}

TEST(Circle, ExactQuartersAndPoints) {
    struct Case {
        double degrees, c, s;
    };
    // The quarter turns are compared with no tolerance. A cosine taken from a rounded pi / 2 is a
    // tiny non-zero number, so these angles need exact results of their own, also for -90.
    const Case exact[] = {{0, 1, 0}, {90, 0, 1}, {180, -1, 0}, {270, 0, -1}, {-90, 0, -1}};
    for (const Case &e : exact) {
        // Neither 9 is a possible answer, so a value left unwritten would fail.
        double c = 9, s = 9;
        Circle_CosSinDegrees(&c, &s, e.degrees);
        EXPECT_EQ(c, e.c) << e.degrees;
        EXPECT_EQ(s, e.s) << e.degrees;
    }
    double c, s;
    Circle_CosSinDegrees(&c, &s, 60);
    EXPECT_DOUBLE_EQ(c, 0.5);

    // The points start at angle 0 and are 360 / 4 = 90 degrees apart, so they land exactly on the
    // axes. The caller frees the array.
    Core_PointD *points = Circle_Points(4, 0, 0, 2);
    ASSERT_NE(points, nullptr);
    const Core_PointD want[] = {{2, 0}, {0, 2}, {-2, 0}, {0, -2}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(points[i].x, want[i].x) << i;
        EXPECT_EQ(points[i].y, want[i].y) << i;
    }
    std::free(points);

    // Six points are 60 degrees apart, so point 1 is the centre plus (0.5, sqrt(3) / 2).
    points = Circle_Points(6, 10, 20, 1);
    EXPECT_DOUBLE_EQ(points[1].x, 10.5);
    EXPECT_DOUBLE_EQ(points[1].y, 20 + std::sqrt(3.0) / 2);
    std::free(points);
    EXPECT_EQ(Circle_Points(0, 0, 0, 1), nullptr);
}

}  // namespace
