// Engine foundation: numeric routines shared by collision, culling, rasterising and the view
#include "engine/mathlib.h"

#include <cmath>
#include <cstdlib>

#include "core/linetokens.h"
#include "core/vecmath.h"
#include "engine/sys.h"

// Holds independent numeric helpers for plane tests, integer arithmetic, matrices, angles and
// number parsing. They keep no state between calls and write results through the caller's
// pointers. Several report unusable arguments through System_Error.
int BoxOnPlaneSide(const float *mins, const float *maxs, const bsp_plane *plane) {
    if (plane->sign_bits > 7)
        System_Error("BoxOnPlaneSide:  Bad signbits");
    float far_corner[3], near_corner[3];
    for (int k = 0; k < 3; k++) {
        bool negative = plane->sign_bits & (1 << k);
        // Picks, for each axis, the bound lying farthest along the normal. For normal (0,0,1),
        // distance 5 and a box from z 2 to 8, the dots are 8 and 2, so the result is 3.
        far_corner[k] = negative ? mins[k] : maxs[k];
        near_corner[k] = negative ? maxs[k] : mins[k];
    }
    float dist1 = Vec3_Dot(plane->normal, far_corner);
    float dist2 = Vec3_Dot(plane->normal, near_corner);
    int sides = 0;
    if (dist1 >= plane->distance)
        sides = 1;
    if (dist2 < plane->distance)
        sides |= 2;
    return sides;
}

int GreatestCommonDivisor(int a, int b) {
    // For 12 and 18 the pair goes (18,12), (12,6), (6,0) and gives 6. A zero b returns a
    // unchanged.
    while (b) {
        int rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

void FloorDivMod(double numerator, double denominator, int *quotient, int *remainder) {
    if (denominator <= 0.0)
        System_Error("FloorDivMod: bad denominator %f", denominator);
    if (numerator >= 0.0) {
        double q = std::floor(numerator / denominator);
        *quotient = static_cast<int>(q);
        *remainder = static_cast<int>(std::floor(numerator - q * denominator));
        return;
    }
    // Divides the positive value, then rounds the quotient down: -7 by 3 gives x 2 and r 1, so
    // quotient -3 and remainder 2.
    double x = std::floor(-numerator / denominator);
    int r = static_cast<int>(std::floor(-numerator - x * denominator));
    if (r != 0) {
        *quotient = -static_cast<int>(x) - 1;
        *remainder = static_cast<int>(denominator) - r;
    } else {
        *quotient = -static_cast<int>(x);
        *remainder = 0;
    }
}

void Matrix3Concat(const float a[3][3], const float b[3][3], float out[3][3]) {
    // The result must not share storage with an input, whose cells are still read after the first
    // write.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

void Matrix3x4Concat(const float a[3][4], const float b[3][4], float out[3][4]) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        // Turns b's offset by a and adds a's own, as if both had a last row of 0 0 0 1.
        out[i][3] = a[i][0] * b[0][3] + a[i][1] * b[1][3] + a[i][2] * b[2][3] + a[i][3];
    }
}

float QuantizeAngle16(float angle) {
    double units = angle * 65536.0 / 360.0;
    // Only the low 16 bits are kept, so a value past the integer range may be reduced first.
    if (!std::isfinite(units))
        return 0;
    // Removing whole turns leaves the low bits alone and keeps the cast within 64 bits.
    if (std::fabs(units) > 1e15)
        units = std::fmod(units, 65536.0);
    // The mask also wraps negative angles: -90 is -16384 units, which becomes 49152, or 270
    // degrees.
    int64_t whole = static_cast<int64_t>(units) & 65535;
    return static_cast<float>(static_cast<double>(whole) * (360.0 / 65536.0));
}

int ParseFloats(const char *text, float *floats, int *count) {
    if (!text || !floats || !count)
        System_Error("ParseFloats() wrong params");
    if (*count <= 0) {
        *count = 0;
        return 0;
    }
    Core_LineTokens *tokens = Core_TokenizeLine(text, 0);
    // The count is the room on entry and the number parsed on return; slots without a token are
    // set to 0.
    int parsed = tokens ? (tokens->count < *count ? tokens->count : *count) : 0;
    for (int i = 0; i < *count; i++)
        floats[i] = i < parsed ? static_cast<float>(std::strtod(tokens->items[i], nullptr)) : 0.0f;
    Core_FreeLineTokens(tokens);
    *count = parsed;
    return parsed;
}

float RollAngleForVelocity(const float *angles, const float *velocity, float maximum_angle, float speed) {
    float right[3];
    Vec3_DirectionsFromAngles(angles, nullptr, right, nullptr);
    float side = Vec3_Dot(velocity, right);
    float sign = side < 0 ? -1.0f : 1.0f;
    side = std::fabs(side);
    // Grows evenly up to the limit: side 100, speed 200 and maximum 2 give 1. A speed of 0 takes
    // the other branch, so nothing is divided by it.
    float roll = side < speed ? maximum_angle * side / speed : maximum_angle;
    return roll * sign;
}

void SetMusic_f(Core_LineTokens *) {}

