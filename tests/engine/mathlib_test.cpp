// Tests of the engine's numeric routines against their table of edge cases
#include <gtest/gtest.h>

#include <cmath>

#include "engine/mathlib.h"
#include "memory_fixture.h"

namespace {

// Builds a plane whose sign bits agree with its normal, which BoxOnPlaneSide relies on to choose
// corners. Bit k is set when component k is below zero: (0.6, -0.8, 0) gives 2. Three components
// keep the value within 0 to 7.
bsp_plane Plane(float x, float y, float z, float distance) {
    bsp_plane plane{{x, y, z}, distance, 3, 0, {}};
    for (int k = 0; k < 3; k++)
        if (plane.normal[k] < 0)
            plane.sign_bits |= static_cast<uint8_t>(1 << k);
    return plane;
}

TEST(BoxOnPlaneSide, FrontBackAndCrossing) {
    const float mins[3] = {-1, -1, -1}, maxs[3] = {1, 1, 1};
    struct Case {
        bsp_plane plane;
        int sides;
    };
    // The result is 1 for a box in front, 2 for behind and 3 for both. For the slanted plane the
    // corner lowest along the normal is (-1, 1), at -0.6 - 0.8 = -1.4, which is still above -1.5,
    // hence 1.
    const Case cases[] = {
        {Plane(0, 0, 1, -2), 1},
        {Plane(0, 0, 1, 2), 2},
        {Plane(0, 0, 1, 0), 3},
        {Plane(0, 0, 1, 1), 3},     // touched by the far corner only
        {Plane(0, 0, 1, -1), 1},    // the near corner on the plane is not behind it
        {Plane(0, 0, -1, -1), 1},   // a negative normal takes the corners the other way
        {Plane(0, 0, -1, -0.5f), 3},
        {Plane(0, -1, 0, 1.5f), 2},
        {Plane(0.6f, -0.8f, 0, -1.5f), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &c.plane), c.sides)
            << c.plane.normal[0] << " " << c.plane.normal[1] << " " << c.plane.normal[2] << " " << c.plane.distance;
    CatchSystemError catch_errors;
    bsp_plane bad = Plane(0, 0, 1, 0);
    // One more than the largest value three sign bits can form, so it must end in the fatal error.
    bad.sign_bits = 8;
    EXPECT_EQ(FATAL_TEXT(BoxOnPlaneSide(mins, maxs, &bad)), "BoxOnPlaneSide:  Bad signbits");
}

// The quotient rounds down rather than toward zero: -7 / 2 is -3.5, so -4 with remainder -7 + 8 =
// 1. A fractional remainder is cut to an integer: 7.5 - 6 = 1.5 gives 1.
TEST(FloorDivMod, RemainderIsNeverNegative) {
    struct Case {
        double numerator, denominator;
        int quotient, remainder;
    };
    const Case cases[] = {
        {-7, 2, -4, 1}, {-8, 2, -4, 0}, {7, 2, 3, 1}, {0, 5, 0, 0}, {-1, 3, -1, 2}, {7.5, 2, 3, 1}, {-9, 4, -3, 3},
    };
    for (const Case &c : cases) {
        // Starting from 99 makes an output that was not written fail the comparison.
        int quotient = 99, remainder = 99;
        FloorDivMod(c.numerator, c.denominator, &quotient, &remainder);
        EXPECT_EQ(quotient, c.quotient) << c.numerator << " / " << c.denominator;
        EXPECT_EQ(remainder, c.remainder) << c.numerator << " / " << c.denominator;
    }
    CatchSystemError catch_errors;
    int q, r;
    // Zero and negative denominators both stop the program, so q and r need no starting values.
    EXPECT_EQ(FATAL_TEXT(FloorDivMod(1, 0, &q, &r)), "FloorDivMod: bad denominator 0.000000");
    EXPECT_EQ(FATAL_TEXT(FloorDivMod(1, -2, &q, &r)), "FloorDivMod: bad denominator -2.000000");
}

// The order of the arguments does not matter, and with a zero the other number is the answer. For
// 17 and 5 the remainders run 2, 1, 0, which leaves 1.
TEST(GreatestCommonDivisor, Euclid) {
    EXPECT_EQ(GreatestCommonDivisor(12, 18), 6);
    EXPECT_EQ(GreatestCommonDivisor(18, 12), 6);
    EXPECT_EQ(GreatestCommonDivisor(7, 0), 7);
    EXPECT_EQ(GreatestCommonDivisor(0, 9), 9);
    EXPECT_EQ(GreatestCommonDivisor(17, 5), 1);
}

TEST(MatrixConcat, RowByRowProducts) {
    const float a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const float b[3][3] = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}};
    // Rows of a meet columns of b: the first entry is 1*9 + 2*6 + 3*3 = 30. Small whole numbers
    // are exact in a float, so the loops can compare with equality.
    const float expected[3][3] = {{30, 24, 18}, {84, 69, 54}, {138, 114, 90}};
    float out[3][3];
    Matrix3Concat(a, b, out);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(out[i][j], expected[i][j]) << i << "," << j;

    // A quarter turn about z with a move of (1, 2, 3), after a move of (10, 0, 0).
    const float turn[3][4] = {{0, -1, 0, 1}, {1, 0, 0, 2}, {0, 0, 1, 3}};
    const float move[3][4] = {{1, 0, 0, 10}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const float combined[3][4] = {{0, -1, 0, 1}, {1, 0, 0, 12}, {0, 0, 1, 3}};
    float out4[3][4];
    // The right-hand matrix acts first. The turn carries its move of (10, 0, 0) to (0, 10, 0), and
    // adding (1, 2, 3) gives the last column (1, 12, 3).
    Matrix3x4Concat(turn, move, out4);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(out4[i][j], combined[i][j]) << i << "," << j;
}

TEST(QuantizeAngle16, AsInASixteenBitField) {
    struct Case {
        float angle, expected;
    };
    // A full turn has 65536 steps, about 182 to a degree. So -1 becomes -182 steps, which wraps to
    // 65354, or 359.0002 degrees.
    const Case cases[] = {
        {360, 0}, {90, 90}, {0, 0}, {-1, 359.0002f}, {720.5f, 0.5f}, {-360, 0}, {1e30f, 0},
    };
    for (const Case &c : cases) {
        float q = QuantizeAngle16(c.angle);
        // The tolerance is slightly more than one step of 360 / 65536, about 0.0055.
        EXPECT_NEAR(q, c.expected, 0.006) << c.angle;
        EXPECT_GE(q, 0);
        EXPECT_LT(q, 360);
    }
    EXPECT_EQ(QuantizeAngle16(NAN), 0);
}

// The count goes in as the number of floats wanted and comes back as the number of tokens parsed.
// Slots between the two are zeroed, and the nines in the array make that visible.
TEST(ParseFloats, FillsTheRestWithZero) {
    float values[4] = {9, 9, 9, 9};
    int count = 4;
    EXPECT_EQ(ParseFloats("1 2", values, &count), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[2], 0);
    EXPECT_EQ(values[3], 0);

    count = 2;
    EXPECT_EQ(ParseFloats("0.5 x 3", values, &count), 2) << "only as many as asked";
    EXPECT_EQ(values[0], 0.5f);
    EXPECT_EQ(values[1], 0) << "a token that is no number gives 0";
    EXPECT_EQ(values[2], 0) << "beyond the count nothing is written";

    count = 0;
    EXPECT_EQ(ParseFloats("1", values, &count), 0);
    // A negative count is treated as zero and written back as 0.
    count = -3;
    EXPECT_EQ(ParseFloats("1", values, &count), 0);
    EXPECT_EQ(count, 0);
    CatchSystemError catch_errors;
    // Each of the three pointers is null in turn, since any one of them must be fatal.
    EXPECT_EQ(FATAL_TEXT(ParseFloats(nullptr, values, &count)), "ParseFloats() wrong params");
    EXPECT_EQ(FATAL_TEXT(ParseFloats("1", nullptr, &count)), "ParseFloats() wrong params");
    EXPECT_EQ(FATAL_TEXT(ParseFloats("1", values, nullptr)), "ParseFloats() wrong params");
}

TEST(RollAngle, SidewaysMovementRollsTheView) {
    const float angles[3] = {0, 90, 0};  // looking along +y: right is +x
    const float speed = 200, maximum = 2;
    struct Case {
        float velocity[3];
        float roll;
    };
    // Below the roll speed the roll grows in proportion: 100 / 200 * 2 = 1. From 200 on it stays
    // at the maximum of 2, with the sign of the sideways direction.
    const Case cases[] = {
        {{100, 0, 0}, 1},    // half of the roll speed to the right
        {{-100, 0, 0}, -1},  // to the left
        {{400, 0, 0}, 2},    // past the roll speed
        {{-200, 0, 0}, -2},
        {{0, 300, 0}, 0},    // straight ahead
    };
    for (const Case &c : cases)
        EXPECT_NEAR(RollAngleForVelocity(angles, c.velocity, maximum, speed), c.roll, 1e-5) << c.velocity[0];
}

// Both conversions are defined for every double; they differ only outside the integers' range.
TEST(IntegerConversions, TruncationAndSaturationOfEveryKindOfValue) {
    // Truncation answers INT32_MIN for whatever does not fit, NaN included, while saturation goes
    // to the nearer limit and turns NaN into 0. The range is judged after the fraction is dropped:
    // 2147483647.5 still fits as INT32_MAX, but 2147483648.0 does not.
    const struct {
        double value;
        int32_t truncated, saturated;
    } cases[] = {
        {2.9, 2, 2},
        {-2.9, -2, -2},
        {-0.5, 0, 0},
        {2147483647.5, INT32_MAX, INT32_MAX},
        {-2147483648.5, INT32_MIN, INT32_MIN},
        {2147483648.0, INT32_MIN, INT32_MAX},
        {-2147483649.0, INT32_MIN, INT32_MIN},
        {1e30, INT32_MIN, INT32_MAX},
        {-1e30, INT32_MIN, INT32_MIN},
        {INFINITY, INT32_MIN, INT32_MAX},
        {-INFINITY, INT32_MIN, INT32_MIN},
        {NAN, INT32_MIN, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TruncateToInt32(c.value), c.truncated) << c.value;
        EXPECT_EQ(SaturateToInt32(c.value), c.saturated) << c.value;
    }
}

}  // namespace
