// Tests of the vector, angle and scalar routines
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/matrix.h"
#include "core/vecmath.h"
#include "core_capture.h"

namespace {

// The references are computed in double, so their rounding error stays far below the 1e-6 allowed
// for the float results.
constexpr double kPi = 3.14159265358979323846;

// Reference rotations in double, built from the three axis rotations in the usual right-handed sense.
struct Mat3 {
    // Indexed by row, then column, and meant for column vectors: column k is where the unit vector
    // of axis k ends up.
    double m[3][3];
};

// The product applies b first and a second, so in a nested call the innermost right-hand rotation
// acts first.
Mat3 Multiply(const Mat3 &a, const Mat3 &b) {
    // The braces zero the matrix, which the loops rely on because they only add to it.
    Mat3 out{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++)
                out.m[r][c] += a.m[r][k] * b.m[k][c];
    return out;
}

// Turns axis i towards axis j by the given degrees. For axis 2, i is 0 and j is 1, so 90 degrees
// takes x to y. For axis 1, i is 2 and j is 0, so 90 degrees takes z to x and x to -z, which is
// why a positive pitch looks down.
Mat3 AxisRotation(int axis, double degrees) {
    double s = std::sin(degrees * kPi / 180), c = std::cos(degrees * kPi / 180);
    // Taking the other two axes in cyclic order gives all three rotations the same handedness;
    // swapping i and j would reverse the sense of the turn.
    int i = (axis + 1) % 3, j = (axis + 2) % 3;
    Mat3 r{};
    r.m[axis][axis] = 1;
    r.m[i][i] = c;
    r.m[i][j] = -s;
    r.m[j][i] = s;
    r.m[j][j] = c;
    return r;
}

// The sign allows a comparison with the opposite of a body axis, as for right, which is minus the
// y column.
void ExpectColumn(const Mat3 &m, int column, double sign, const float *v, const std::string &what) {
    for (int r = 0; r < 3; r++)
        EXPECT_NEAR(v[r], sign * m.m[r][column], 1e-6) << what << " component " << r;
}

// A tolerance of 0 demands equal values but still takes -0 for 0, so tests that care about the
// sign of a zero check it with signbit as well.
void ExpectVec(const float *v, double x, double y, double z, double tolerance, const std::string &what = "") {
    EXPECT_NEAR(v[0], x, tolerance) << what;
    EXPECT_NEAR(v[1], y, tolerance) << what;
    EXPECT_NEAR(v[2], z, tolerance) << what;
}

TEST(VecMathAngles, DirectionsFollowPitchYawRollConvention) {
    // Forward is the body's x axis, right its -y axis and up its z axis, after rolling about x,
    // then pitching about y (positive pitch looks down) and then yawing about z.
    const float cases[][3] = {
        {0, 0, 0}, {0, 90, 0}, {90, 0, 0}, {-90, 0, 0}, {0, 0, 90}, {30, 45, 0}, {-20, 200, 15},
        {10, -135, -60}, {45, 45, 45}, {0, 360, 0}, {89.5f, 271, 180}, {-33.3f, 12.25f, 370},
    };
    for (const auto &angles : cases) {
        // Roll stands rightmost and so acts first, then pitch, then yaw. Any other nesting would
        // still agree for the cases with a single nonzero angle and fail only for the mixed ones.
        Mat3 body = Multiply(AxisRotation(2, angles[1]), Multiply(AxisRotation(1, angles[0]), AxisRotation(0, angles[2])));
        float forward[3], right[3], up[3];
        Vec3_DirectionsFromAngles(angles, forward, right, up);
        std::string what = Vec3_ToText(angles);
        ExpectColumn(body, 0, 1, forward, what + "forward");
        ExpectColumn(body, 1, -1, right, what + "right");
        ExpectColumn(body, 2, 1, up, what + "up");
    }
}

// With all angles zero the axes must come out exactly. A quarter turn gets a tolerance of 1e-7,
// because the float cosine of 90 degrees may be a tiny value instead of 0.
TEST(VecMathAngles, DirectionsEdgeCases) {
    const float zero[3] = {0, 0, 0};
    float forward[3], right[3], up[3];
    Vec3_DirectionsFromAngles(zero, forward, right, up);
    ExpectVec(forward, 1, 0, 0, 0);
    ExpectVec(right, 0, -1, 0, 0);
    ExpectVec(up, 0, 0, 1, 0);

    const float yaw90[3] = {0, 90, 0};
    Vec3_DirectionsFromAngles(yaw90, forward, right, up);
    ExpectVec(forward, 0, 1, 0, 1e-7);
    ExpectVec(right, 1, 0, 0, 1e-7);

    const float pitch90[3] = {90, 0, 0}, pitch_up[3] = {-90, 0, 0};
    // An output passed as null is skipped, so a caller can ask for just the vectors it needs.
    Vec3_DirectionsFromAngles(pitch90, forward, nullptr, nullptr);
    ExpectVec(forward, 0, 0, -1, 1e-7, "positive pitch looks down");
    Vec3_DirectionsFromAngles(pitch_up, forward, nullptr, nullptr);
    ExpectVec(forward, 0, 0, 1, 1e-7, "negative pitch looks up");

    const float roll90[3] = {0, 0, 90};
    Vec3_DirectionsFromAngles(roll90, forward, right, up);
    ExpectVec(right, 0, 0, -1, 1e-7);
    ExpectVec(up, 0, -1, 0, 1e-7);

    // Each output on its own gives what the full call gives.
    const float angles[3] = {12, 34, 56};
    // The comparisons below are exact, so a result must not depend on which other outputs were
    // asked for.
    float only[3];
    Vec3_DirectionsFromAngles(angles, forward, right, up);
    Vec3_DirectionsFromAngles(angles, nullptr, only, nullptr);
    EXPECT_TRUE(Vec3_Equal(only, right));
    Vec3_DirectionsFromAngles(angles, nullptr, nullptr, only);
    EXPECT_TRUE(Vec3_Equal(only, up));
    Vec3_DirectionsFromAngles(angles, only, nullptr, nullptr);
    EXPECT_TRUE(Vec3_Equal(only, forward));
}

// Pitch and yaw come back in the range from 0 up to but not including 360, with upward pitch
// positive: straight up is 90 and straight down 270. In the row with -sqrt(8) the horizontal
// length is also sqrt(8), so the pitch is -45, given as 315. The zero vector gets the same angles
// as straight down.
TEST(VecMathAngles, DirectionToAngles) {
    struct Case { float dir[3]; float pitch, yaw; };
    const Case cases[] = {
        {{0, 0, -1}, 270, 0}, {{0, 0, 1}, 90, 0}, {{0, 0, 0}, 270, 0}, {{-1, 0, 0}, 0, 180},
        {{0, -1, 0}, 0, 270}, {{1, 1, 0}, 0, 45}, {{1, 0, 1}, 45, 0}, {{1, 0, -1}, 315, 0},
        {{-2, -2, -std::sqrt(8.0f)}, 315, 225}, {{0, 3, 0}, 0, 90}, {{1, 0, 0}, 0, 0},
    };
    for (const Case &c : cases) {
        // The start value -1 lies outside the valid range, so an output left unwritten shows up.
        float angles[3] = {-1, -1, -1};
        Vec3_ToAngles(c.dir, angles);
        EXPECT_NEAR(angles[0], c.pitch, 1e-4) << Vec3_ToText(c.dir);
        EXPECT_NEAR(angles[1], c.yaw, 1e-4) << Vec3_ToText(c.dir);
        EXPECT_EQ(angles[2], 0);
    }
    // A direction a hair below the x axis stays inside [0, 360).
    const float almost[3] = {1, -1e-9f, 0};
    float angles[3];
    // The raw yaw is about -5.7e-8 degrees. Adding 360 rounds to exactly 360 in float, whose
    // neighbouring values there are about 3e-5 apart, so the routine has to bring that result back
    // below 360.
    Vec3_ToAngles(almost, angles);
    EXPECT_GE(angles[1], 0);
    EXPECT_LT(angles[1], 360);
}

TEST(VecMathAngles, AnglesRoundTripToDirections) {
    // Vec3_ToAngles gives pitch upward, so its negation feeds back into the direction routine;
    // Vec3_ToViewAngles already uses the direction routine's sense.
    const float dirs[][3] = {{1, 2, 3}, {-4, 1, -2}, {0.5f, -0.5f, 0.1f}, {-3, -3, 7}, {2, 0, -9}};
    for (const auto &d : dirs) {
        // Normalizing works in place, so it gets a copy; the angle routines below receive the
        // direction at its full length, which must not affect the angles.
        float unit[3] = {d[0], d[1], d[2]};
        Vec3_Normalize(unit);
        float angles[3], forward[3];
        Vec3_ToAngles(d, angles);
        // Without this change of sign the forward vector would have its z component mirrored.
        angles[0] = -angles[0];
        Vec3_DirectionsFromAngles(angles, forward, nullptr, nullptr);
        ExpectVec(forward, unit[0], unit[1], unit[2], 1e-5, Vec3_ToText(d));

        // The yaw is both returned and stored, and the two must be the same float.
        float yaw = Vec3_ToViewAngles(d, angles);
        EXPECT_EQ(yaw, angles[1]);
        // View angles are signed, unlike those of Vec3_ToAngles, so a yaw of 270 there appears as
        // -90 here.
        EXPECT_GE(angles[1], -180);
        EXPECT_LE(angles[1], 180);
        Vec3_DirectionsFromAngles(angles, forward, nullptr, nullptr);
        ExpectVec(forward, unit[0], unit[1], unit[2], 1e-5, Vec3_ToText(d));
    }
}

TEST(VecMathAngles, ViewAnglesEdgeCases) {
    float angles[3];
    const float left[3] = {0, -1, 0}, up45[3] = {1, 0, 1}, zero[3] = {0, 0, 0};
    EXPECT_FLOAT_EQ(Vec3_ToViewAngles(left, angles), -90);
    EXPECT_FLOAT_EQ(angles[0], 0);
    Vec3_ToViewAngles(up45, angles);
    // Looking up is negative here: x and z are both 1, so the elevation is 45 and the pitch -45.
    EXPECT_FLOAT_EQ(angles[0], -45);
    EXPECT_EQ(Vec3_ToViewAngles(zero, angles), 0);
    EXPECT_EQ(angles[0], 0);
    // The comparison with 0 above accepts either zero, so only signbit can show the minus.
    EXPECT_TRUE(std::signbit(angles[0])) << "the zero vector gives pitch -0";
    EXPECT_EQ(angles[2], 0);
}

TEST(VecMathVectors, NormalizeAndLength) {
    float v[3] = {0, 0, 0};
    // A zero vector returns length 0 and stays as it is, instead of being divided by its length.
    EXPECT_EQ(Vec3_Normalize(v), 0);
    ExpectVec(v, 0, 0, 0, 0);

    float w[3] = {3, 4, 0};
    EXPECT_FLOAT_EQ(Vec3_Normalize(w), 5);
    EXPECT_FLOAT_EQ(w[0], 0.6f);
    EXPECT_FLOAT_EQ(w[1], 0.8f);
    EXPECT_EQ(w[2], 0);

    // Scaled by the reciprocal of the length: 3 / sqrt(205) would round to 0.209529087.
    float r[3] = {3, 14, 0};
    Vec3_Normalize(r);
    // An exact comparison, because the two ways of rounding differ only in the last digits;
    // EXPECT_FLOAT_EQ would accept both.
    EXPECT_EQ(r[0], 0.209529072f);
    float x = 3, y = 14, z = 0;
    EXPECT_FLOAT_EQ(Math_Normalize3(&x, &y, &z), std::sqrt(205.0f));
    // The version with three separate floats must give the same bits as the array version, not
    // just close values.
    EXPECT_EQ(x, r[0]);
    EXPECT_EQ(y, r[1]);
    float zx = 0, zy = 0, zz = 0;
    EXPECT_EQ(Math_Normalize3(&zx, &zy, &zz), 0);
    EXPECT_EQ(zx, 0);

    const float a[3] = {1, 2, 2}, b[3] = {4, 6, 2};
    EXPECT_EQ(Vec3_Length(a), 3);
    // The differences are 3, 4 and 0, so the distance is exactly 5.
    EXPECT_EQ(Vec3_Distance(a, b), 5);
}

// The inputs are small binary fractions, so the results are exact and the tolerances can be 0. The
// dot product, for instance, is -4 + 10 + 1.5 = 7.5, and the cross product is (-14, -12.5, 13).
TEST(VecMathVectors, ArithmeticAndAliasing) {
    const float a[3] = {1, 2, 3}, b[3] = {-4, 5, 0.5f};
    float out[3];
    EXPECT_EQ(Vec3_Dot(a, b), 7.5f);
    Vec3_Cross(a, b, out);
    ExpectVec(out, 2 * 0.5 - 3 * 5, 3 * -4 - 1 * 0.5, 1 * 5 - 2 * -4, 0);
    Vec3_Add(a, b, out);
    ExpectVec(out, -3, 7, 3.5, 0);
    Vec3_Subtract(a, b, out);
    ExpectVec(out, 5, -3, 2.5, 0);
    Vec3_Average(a, b, out);
    ExpectVec(out, -1.5, 3.5, 1.75, 0);
    Vec3_Copy(a, out);
    ExpectVec(out, 1, 2, 3, 0);

    float start[3] = {1, 2, 3}, dir[3] = {1, -1, 2};
    // The output may be the same array as an input. Here start becomes (1, 2, 3) + 2 * (1, -1, 2)
    // = (3, 0, 7), and the next call starts from that result but writes over dir instead.
    Vec3_MultiplyAdd(start, 2, dir, start);
    ExpectVec(start, 3, 0, 7, 0, "out is start");
    Vec3_MultiplyAdd(start, 0.5f, dir, dir);
    ExpectVec(dir, 3.5, -0.5, 8, 0, "out is dir");
    Vec3_Scale(start, -2, start);
    ExpectVec(start, -6, 0, -14, 0);
    EXPECT_TRUE(std::signbit(start[1])) << "0 times -2 is -0";
}

// Vec3_Equal compares as floats do, not byte by byte: 0 and -0 are equal although their bits
// differ, and a vector holding NaN is not even equal to itself.
TEST(VecMathVectors, NegateAndEqual) {
    float v[3] = {0, 1, -2};
    Vec3_Negate(v);
    EXPECT_TRUE(std::signbit(v[0]));
    ExpectVec(v, 0, -1, 2, 0);
    const float zero[3] = {0, 0, 0};
    EXPECT_EQ(Vec3_Equal(v, zero), 0);
    const float minus_zero[3] = {-0.0f, 0, -0.0f};
    EXPECT_EQ(Vec3_Equal(minus_zero, zero), 1);
    const float nan[3] = {NAN, 0, 0};
    EXPECT_EQ(Vec3_Equal(nan, nan), 0);
}

// The bounds are updated in place, so the steps build on each other. Each axis grows on its own:
// the point (-2, 3, 0.5) lowers only the x minimum and raises only the y maximum, because its z
// already lies inside.
TEST(VecMathVectors, Bounds) {
    float mins[3] = {0, 0, 0}, maxs[3] = {1, 1, 1};
    const float inside[3] = {0.5f, 1, 0}, outside[3] = {-2, 3, 0.5f};
    Vec3_AddPointToBounds(inside, mins, maxs);
    ExpectVec(mins, 0, 0, 0, 0);
    ExpectVec(maxs, 1, 1, 1, 0);
    EXPECT_EQ(Vec3_InBounds(inside, mins, maxs), 1) << "the edges count as inside";
    EXPECT_EQ(Vec3_InBounds(outside, mins, maxs), 0);
    Vec3_AddPointToBounds(outside, mins, maxs);
    ExpectVec(mins, -2, 0, 0, 0);
    ExpectVec(maxs, 1, 3, 1, 0);
    EXPECT_EQ(Vec3_InBounds(outside, mins, maxs), 1);
}

TEST(VecMathVectors, ProjectAndPerpendicular) {
    const float point[3] = {1, 2, 3};
    const float unit_z[3] = {0, 0, 1}, twice_z[3] = {0, 0, 2};
    float out[3];
    // With a unit normal the projection just removes the part along the normal, here the whole z
    // component.
    Vec3_ProjectOnPlane(out, point, unit_z);
    ExpectVec(out, 1, 2, 0, 0);
    // Divided by the squared length twice over: 3 - 2 x 6 / 16.
    Vec3_ProjectOnPlane(out, point, twice_z);
    ExpectVec(out, 1, 2, 2.25, 0);

    // The smallest component's unit axis, projected with the routine above: for a unit v that is
    // a vector at right angles to v, for a longer one the projection's own scaling shows.
    struct Case { float v[3]; int axis; bool unit; };
    // The axis is the index of the component with the smallest absolute value, as long as that
    // value is below 1. For (-3, -0.5, 0.1) it is 2; for (2, 3, 4) none qualifies and 0 remains.
    const Case cases[] = {
        {{0, 0, 1}, 0, true},  // first axis on ties
        {{0.8f, 0.6f, 0}, 2, true},
        {{0.6f, -0.48f, 0.64f}, 1, true},
        {{0.36f, 0.48f, 0.8f}, 0, true},
        {{2, 3, 4}, 0, false},  // nothing below the start value 1.0
        {{-3, -0.5f, 0.1f}, 2, false},
    };
    for (const Case &c : cases) {
        double e[3] = {0, 0, 0};
        e[c.axis] = 1;
        double vv = 0;
        for (int i = 0; i < 3; i++)
            vv += double(c.v[i]) * c.v[i];
        double p[3], length = 0;
        // The dot product of the axis vector with v is just v[axis], and vv * vv repeats the
        // double division of Vec3_ProjectOnPlane. For (2, 3, 4), vv is 29, so the first component
        // is 1 - 4 / 841 before normalizing.
        for (int i = 0; i < 3; i++)
            p[i] = e[i] - c.v[i] * c.v[c.axis] / (vv * vv);
        for (int i = 0; i < 3; i++)
            length += p[i] * p[i];
        length = std::sqrt(length);
        Vec3_Perpendicular(out, c.v);
        ExpectVec(out, p[0] / length, p[1] / length, p[2] / length, 1e-6, Vec3_ToText(c.v));
        // The result is at right angles to v only when vv is 1. Otherwise the dot product before
        // normalizing is v[axis] * (1 - 1 / vv), for (2, 3, 4) about 1.93, so the check would
        // fail.
        if (c.unit) {
            EXPECT_NEAR(Vec3_Dot(out, c.v), 0, 1e-6) << Vec3_ToText(c.v);
        }
    }
}

// The first angle raises the direction and the third turns it from y towards x. The second has no
// influence here: 123 leaves the plain axes. At quarter turns the sines and cosines must be
// exactly 0, 1 or -1, so the tolerance is 0.
TEST(VecMathVectors, CompassDirectionsUseExactQuarters) {
    const float flat[3] = {0, 123, 0};
    float a[3], b[3], c[3];
    Vec3_CompassDirections(flat, a, b, c);
    ExpectVec(a, 0, 1, 0, 0);
    ExpectVec(b, 1, 0, 0, 0);
    ExpectVec(c, 0, 0, 1, 0);

    const float quarter[3] = {90, 0, 90};
    Vec3_CompassDirections(quarter, a, b, c);
    ExpectVec(a, 0, 0, 1, 0);
    ExpectVec(b, 0, -1, 0, 0);
    ExpectVec(c, 1, 0, 0, 0);

    const float general[3] = {30, 0, 60};
    float alone[3];
    Vec3_CompassDirections(general, a, b, c);
    Vec3_CompassDirections(general, alone, nullptr, nullptr);
    // With elevation 30 and heading 60, a is (cos 30 * sin 60, cos 30 * cos 60, sin 30), which is
    // (0.75, 0.433, 0.5).
    double ce = std::cos(kPi / 6), se = 0.5, ch = 0.5, sh = std::sin(kPi / 3);
    ExpectVec(a, ce * sh, ce * ch, se, 1e-6);
    ExpectVec(b, ch, -sh, 0, 1e-6);
    ExpectVec(c, se * sh, -se * ch, ce, 1e-6);
    EXPECT_TRUE(Vec3_Equal(alone, a));
}

TEST(VecMathVectors, AxesByMatrix) {
    // Reference: rotations of -a0 about x, a1 about y and -a2 about z applied to points in reverse order;
    // out2, out3, out1 are where the x, y and z unit vectors go.
    const float cases[][3] = {{0, 0, 0}, {90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {10, 20, 30}, {-45, 135, 200}};
    for (const auto &angles : cases) {
        Mat3 r = Multiply(AxisRotation(0, -angles[0]), Multiply(AxisRotation(1, angles[1]), AxisRotation(2, -angles[2])));
        float out1[3], out2[3], out3[3];
        std::string what = Vec3_ToText(angles);
        Vec3_AxesByMatrix(angles, out1, out2, out3);
        ExpectColumn(r, 0, 1, out2, what + "x");
        ExpectColumn(r, 1, 1, out3, what + "y");
        ExpectColumn(r, 2, 1, out1, what + "z");

        // Against the plain variant, the second and third angles trade places: angles[2] now turns
        // about y and angles[1] about z.
        Mat3 s = Multiply(AxisRotation(0, -angles[0]), Multiply(AxisRotation(1, angles[2]), AxisRotation(2, -angles[1])));
        float s1[3], s2[3], s3[3], q1[3], q2[3], q3[3];
        Vec3_AxesByMatrixSwapped(angles, s1, s2, s3);
        Vec3_AxesByMatrixReordered(angles, q1, q2, q3);
        // The outputs don't follow the axis order: the second belongs to x, the third to y and the
        // first to z.
        const float *swapped[3] = {s2, s3, s1};
        for (int column = 0; column < 3; column++) {
            const float *v = swapped[column];
            // The swapped variant also exchanges the y and z components of its vectors, so
            // component 1 is compared with row 2 and component 2 with row 1.
            EXPECT_NEAR(v[0], s.m[0][column], 1e-6) << what;
            EXPECT_NEAR(v[1], s.m[2][column], 1e-6) << what;
            EXPECT_NEAR(v[2], s.m[1][column], 1e-6) << what;
        }
        // The reordered variant has to match the swapped one exactly, without any tolerance.
        EXPECT_TRUE(Vec3_Equal(s1, q1) && Vec3_Equal(s2, q2) && Vec3_Equal(s3, q3)) << what;
    }
}

// Each vector text ends in a space, which gives the double spaces in the combined text. Numbers
// are written without trailing zeros, and very small ones with an exponent.
TEST(VecMathText, VectorTexts) {
    const float v[3] = {1, -2.5f, 0}, f[3] = {1, 0, 0}, r[3] = {0, -1, 0}, u[3] = {0, 0, 1e-7f};
    EXPECT_STREQ(Vec3_ToText(v), "(1, -2.5, 0) ");
    EXPECT_STREQ(Vec3_DirectionsToText(v, f, r, u),
                 "(1, -2.5, 0)  -> forward (1, 0, 0)  right (0, -1, 0)  up (0, 0, 1e-07) ");
}

TEST(VecMathSelfTestDeathTest, ShowsBothRotationOrdersAndExitsWithZero) {
    // The two orders of the same rotations, then moved one unit along y, as the self-test builds them.
    float x_then_y[16], y_then_x[16];
    // The calls run from the inside out, but each multiplies from the right, so the last one acts
    // on a point first. The move along y is therefore turned by the rotations: about y it stays
    // put, then about x it becomes (0, cos 15, sin 15).
    Mat4_Translate(Mat4_Rotate(Mat4_Rotate(Mat4_Identity(x_then_y), 15, 1, 0, 0), 30, 0, 1, 0), 0, 1, 0);
    Mat4_Translate(Mat4_Rotate(Mat4_Rotate(Mat4_Identity(y_then_x), 30, 0, 1, 0), 15, 1, 0, 0), 0, 1, 0);
    std::string matrices = std::string(Mat4_ToText(x_then_y)) + " vs. " + Mat4_ToText(y_then_x);
    // Elements 12 to 14 hold the translation, so a pointer to element 12 can be read as a vector.
    std::string moves = std::string(Vec3_ToText(x_then_y + 12)) + " vs. " + Vec3_ToText(y_then_x + 12);
    // The moves differ: the y unit vector rotated about x then y, against about y then x.
    double c15 = std::cos(kPi / 12), s15 = std::sin(kPi / 12), s30 = 0.5;
    EXPECT_NEAR(x_then_y[12], 0, 1e-6);
    EXPECT_NEAR(x_then_y[13], c15, 1e-6);
    EXPECT_NEAR(x_then_y[14], s15, 1e-6);
    EXPECT_NEAR(y_then_x[12], s30 * s15, 1e-6);
    EXPECT_NEAR(y_then_x[13], c15, 1e-6);

    // The self-test ends the process, so the block runs in a child, whose exit code and stderr are
    // then checked. The texts contain parentheses and points, which a regular expression would
    // read as syntax, hence the literal wrapper.
    EXPECT_EXIT(
        {
            AlertCapture alerts(true);
            Math_SelfTest();
        },
        testing::ExitedWithCode(0), RegexLiteral("Alert|" + matrices + "\nAlert|" + moves + "\n"));
}

// Computed through pi in double, the cosine of 90 degrees would be about 6e-17, so the quarters in
// this table need values of their own. EXPECT_EQ is used because a tolerance would hide such a
// remainder.
TEST(VecMathScalar, CosSinDegreesExactAtQuarters) {
    struct Case { double angle, cos, sin; };
    const Case cases[] = {{0, 1, 0}, {90, 0, 1}, {180, -1, 0}, {270, 0, -1}, {-90, 0, -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(Math_CosDegrees(c.angle), c.cos) << c.angle;
        EXPECT_EQ(Math_SinDegrees(c.angle), c.sin) << c.angle;
        float fc, fs;
        Math_CosSinDegrees(&fc, &fs, static_cast<float>(c.angle));
        EXPECT_EQ(fc, c.cos) << c.angle;
        EXPECT_EQ(fs, c.sin) << c.angle;
    }
    EXPECT_DOUBLE_EQ(Math_CosDegrees(60), 0.5);
    EXPECT_DOUBLE_EQ(Math_SinDegrees(30), 0.5);
    EXPECT_NE(Math_SinDegrees(360), 0) << "only the listed angles are exact";
    float fc, fs;
    Math_CosSinDegrees(&fc, &fs, 45);
    EXPECT_FLOAT_EQ(fc, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(fs, std::sqrt(0.5f));
}

// The printed terms are (next x - x) * (next y + y) for each edge, and their sum is twice the area
// with a sign. For the points (0,0), (1,1), (2,2) they are 1, 3 and -4, which add up to 0.
TEST(VecMathScalar, TriangleWindingPrintsItsTerms) {
    struct Case { float x1, y1, x2, y2, x3, y3; int sign; const char *printed; };
    const Case cases[] = {
        {0, 0, 1, 0, 0, 1, -1, "0 -1 0 = -1\n"},   // counter-clockwise in y-up terms
        {0, 0, 0, 1, 1, 0, 1, "0 1 -0 = 1\n"},
        {0, 0, 1, 1, 2, 2, 0, "1 3 -4 = 0\n"},    // on one line
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        // The first argument changes only the return value. With 0 the result is 0 whatever the
        // winding, but the terms are printed all the same, so the captured text holds the line
        // twice.
        int with_flag = Math_TriangleWinding(1, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3);
        int without = Math_TriangleWinding(0, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(with_flag, c.sign);
        EXPECT_EQ(without, 0);
        EXPECT_EQ(printed, std::string(c.printed) + c.printed);
    }
}

// Zero and negative numbers are not powers of two, not even INT_MIN, which has a single bit set.
// Above 0x80000000 the next power would be 2 to the 32nd, which an unsigned can't hold, so the
// result is 0.
TEST(VecMathScalar, PowersOfTwo) {
    struct IntCase { int n, want; };
    for (const IntCase &c : {IntCase{0, 0}, {1, 1}, {2, 1}, {3, 0}, {1024, 1}, {1 << 30, 1}, {-2, 0}, {INT_MIN, 0}})
        EXPECT_EQ(Math_IsPowerOfTwo(c.n), c.want) << c.n;
    struct UCase { unsigned n, want; };
    for (const UCase &c : {UCase{0, 0}, {1, 1}, {3, 4}, {1025, 2048}, {2048, 2048}, {0x80000000u, 0x80000000u},
                           {0x80000001u, 0}})
        EXPECT_EQ(Math_NextPowerOfTwo(c.n), c.want) << c.n;
}

TEST(VecMathScalar, RandomRangeStaysInside) {
    // A fixed seed makes the run repeatable. With 2000 draws over the 8 values from -3 to 4, both
    // ends are expected to turn up.
    std::srand(7);
    bool seen_low = false, seen_high = false;
    for (int i = 0; i < 2000; i++) {
        int v = Math_RandomRange(-3, 4);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 4);
        seen_low |= v == -3;
        seen_high |= v == 4;
    }
    EXPECT_TRUE(seen_low && seen_high);
    EXPECT_EQ(Math_RandomRange(5, 5), 5);
    EXPECT_EQ(Math_RandomRange(5, 4), 5) << "an empty range gives its low end";
    // The width of this range does not fit in an int, so it is the extreme case for the range
    // arithmetic.
    int wide = Math_RandomRange(INT_MIN, INT_MAX);
    EXPECT_GE(wide, INT_MIN);
}

TEST(VecMathScalar, HexDigits) {
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); i++)
        EXPECT_EQ(Math_HexDigitValue(digits[i]), values[i]) << digits[i];
    FatalCapture fatal;
    // Apart from the space, these are the direct neighbours of the valid ranges in ASCII, such as
    // / before 0 and : after 9, where a comparison wrong by one would show.
    for (char bad : {'g', 'G', ' ', '/', ':', '@', '`'}) {
        try {
            Math_HexDigitValue(bad);
            ADD_FAILURE() << "no fatal error for " << bad;
        } catch (const FatalThrown &e) {
            EXPECT_EQ(e.message, std::string(1, bad) + " is not a valid hex digit");
        }
    }
}

// The value swings as a sine around the middle of the last two arguments: 4 + 2 * sin(2 * pi *
// time / period) for 2 and 6. At 0.5 of a period of 2 the sine is 1, giving 6. A period of 0 would
// divide by zero and gives the middle instead.
TEST(VecMathScalar, Oscillate) {
    EXPECT_DOUBLE_EQ(Math_Oscillate(12.3, 0, 2, 6), 4);
    EXPECT_DOUBLE_EQ(Math_Oscillate(0, 2, 2, 6), 4);
    EXPECT_DOUBLE_EQ(Math_Oscillate(0.5, 2, 2, 6), 6);     // a quarter of the period: the top
    EXPECT_DOUBLE_EQ(Math_Oscillate(1.5, 2, 2, 6), 2);     // three quarters: the bottom
    EXPECT_DOUBLE_EQ(Math_Oscillate(10.5, 2, 2, 6), 6);    // whole periods drop out
    EXPECT_DOUBLE_EQ(Math_Oscillate(2.0009, 2, 2, 6), 4);  // time counts in whole milliseconds
    EXPECT_NEAR(Math_Oscillate(0.1, 1.2, -1, 1), 0.5, 1e-12);  // a twelfth of the period: sin of 30 degrees
    EXPECT_DOUBLE_EQ(Math_Oscillate(5, 0.0004, 2, 6), 4) << "a period below one millisecond counts as none";
}

// -1e-20 is the delicate case: adding 360 rounds to exactly 360 in double, which must then become
// 0 to stay below the upper end.
TEST(VecMathScalar, WrapAngle360) {
    struct Case { double in, out; bool changes; };
    const Case cases[] = {
        {-360, 0, true}, {720, 0, true}, {-10, 350, true}, {45, 45, false}, {360, 0, true}, {0, 0, false},
        {359.5, 359.5, false}, {725, 5, true}, {-370, 350, true}, {-1e-20, 0, true},
    };
    for (const Case &c : cases) {
        // The odd start value 7 tells an untouched flag from one that was set to 0.
        int changed = 7;
        EXPECT_DOUBLE_EQ(Math_WrapAngle360(&changed, c.in), c.out) << c.in;
        EXPECT_EQ(changed, c.changes ? 1 : 7) << c.in << ": the flag is only ever set";
        EXPECT_DOUBLE_EQ(Math_WrapAngle360(nullptr, c.in), c.out) << c.in;
    }
}

// A range whose low end lies above its high end counts as unset, so the first value becomes both
// ends. The result is 1 only when the range changed: repeating 5 or adding 0 inside -2 to 9 gives
// 0.
TEST(VecMathScalar, ExtendRange) {
    double lo = 1, hi = 0;  // unset
    EXPECT_EQ(Math_ExtendRange(&lo, &hi, 5), 1);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 5);
    EXPECT_EQ(Math_ExtendRange(&lo, &hi, 5), 0);
    EXPECT_EQ(Math_ExtendRange(&lo, &hi, -2), 1);
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(Math_ExtendRange(&lo, &hi, 9), 1);
    EXPECT_EQ(hi, 9);
    EXPECT_EQ(Math_ExtendRange(&lo, &hi, 0), 0);

    float flo = -5, fhi = 0;  // hi 0 but lo below it: a set range
    EXPECT_EQ(Math_ExtendRangeF(&flo, &fhi, 3), 1);
    EXPECT_EQ(flo, -5);
    EXPECT_EQ(fhi, 3);
    // The low end 0.5 over a high end of 0 is unset as well, so the mark is not tied to the pair 1
    // and 0; -7 replaces both ends.
    float ulo = 0.5f, uhi = 0;
    EXPECT_EQ(Math_ExtendRangeF(&ulo, &uhi, -7), 1);
    EXPECT_EQ(ulo, -7);
    EXPECT_EQ(uhi, -7);
}

// A step of 0 returns the number unchanged instead of dividing by zero, and a number that is
// already a multiple stays, as 12 does for step 4.
TEST(VecMathScalar, RoundUpAndSign) {
    struct Case { int n, step, want; };
    for (const Case &c : {Case{10, 4, 12}, {12, 4, 12}, {0, 8, 0}, {1, 1, 1}, {1, 1024, 1024}, {9, 0, 9}})
        EXPECT_EQ(Math_RoundUpToMultiple(c.n, c.step), c.want) << c.n << " " << c.step;
    EXPECT_EQ(Math_Sign(-3), -1);
    EXPECT_EQ(Math_Sign(0), 0);
    EXPECT_EQ(Math_Sign(-0.0), 0);
    EXPECT_EQ(Math_Sign(2.5), 1);
}

// The scale is the smaller of the two ratios, cut down to a multiple of the step if there is one,
// and the result is centred. For 320 x 200 in 1280 x 1024 the ratios are 4 and 5.12, so the size
// is 1280 x 800 and y is (1024 - 800) / 2 = 112.
TEST(VecMathScalar, LargestMultipleForScreen) {
    struct Case { int rotated, width, height, avail_w, avail_h; float step; int x, y, w, h; };
    const Case cases[] = {
        {0, 320, 200, 1280, 1024, 0, 0, 112, 1280, 800},
        {0, 320, 200, 1000, 1000, 1, 20, 200, 960, 600},   // 3.125 cut to a whole 3
        {0, 320, 200, 1000, 1000, 0.5f, 20, 200, 960, 600},
        {1, 320, 200, 1280, 1024, 0, 320, 0, 640, 1024},   // turned: 200 x 320 wanted
        {0, 300, 300, 100, 100, 0, 0, 0, 100, 100},        // shrinking is allowed without a step
        {0, 3, 3, 10, 10, 0.25f, 0, 0, 10, 10},            // 3 x 3.25 = 9.75, rounded up
    };
    for (const Case &c : cases) {
        int x = -1, y = -1, w = -1, h = -1;
        EXPECT_EQ(Largest_Multiple_For_Screen(c.rotated, c.width, c.height, c.avail_w, c.avail_h, &x, &y, &w, &h,
                                              c.step), c.w);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    // The position and size outputs may be null; the width still comes back as the return value.
    EXPECT_EQ(Largest_Multiple_For_Screen(0, 320, 200, 640, 400, nullptr, nullptr, nullptr, nullptr, 1), 640);

    FatalCapture fatal;
    struct Bad { int width, height, avail_w, avail_h; float step; const char *message; };
    // In the first row the scale is at most 200 / 480, and a step of 1 cuts that to 0, leaving no
    // picture. The other rows have no room available or an empty picture wanted.
    const Bad bad[] = {
        {640, 480, 320, 200, 1, "Largest_Multiple_For_Screen fail.  Available is 320 x 200.  Wanted is 640 x 480"},
        {640, 480, 0, 200, 0, "Largest_Multiple_For_Screen fail.  Available is 0 x 200.  Wanted is 640 x 480"},
        {0, 0, 320, 200, 0, "Largest_Multiple_For_Screen fail.  Available is 320 x 200.  Wanted is 0 x 0"},
    };
    for (const Bad &b : bad) {
        try {
            Largest_Multiple_For_Screen(0, b.width, b.height, b.avail_w, b.avail_h, nullptr, nullptr, nullptr, nullptr,
                                        b.step);
            ADD_FAILURE() << "no fatal error for " << b.message;
        } catch (const FatalThrown &e) {
            EXPECT_EQ(e.message, b.message);
        }
    }
}

}  // namespace
