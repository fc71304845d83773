// Engine foundation: numeric routines shared by collision, culling, rasterising and the view
#pragma once

#include <cmath>
#include <cstdint>

struct Core_LineTokens;

// A plane of a map: sign bit k is set when normal component k is negative.
struct bsp_plane {
    float normal[3];
    float distance;
    uint8_t type;  // 0, 1, 2: the normal lies along x, y, z; 3-5 otherwise
    uint8_t sign_bits;
    uint8_t pad[2];
};

// Converts as the processor's truncating conversion does: out-of-range values and NaN give INT32_MIN.
inline int32_t TruncateToInt32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A setting or other outside number as an integer: out-of-range values saturate, NaN gives 0.
inline int32_t SaturateToInt32(double value) {
    if (std::isnan(value))
        return 0;
    if (value <= -2147483648.0)
        return INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

// 1 in front, 2 behind, 3 crossing.
int BoxOnPlaneSide(const float *mins, const float *maxs, const bsp_plane *plane);
int GreatestCommonDivisor(int a, int b);
void FloorDivMod(double numerator, double denominator, int *quotient, int *remainder);  // remainder >= 0
void Matrix3Concat(const float a[3][3], const float b[3][3], float out[3][3]);
void Matrix3x4Concat(const float a[3][4], const float b[3][4], float out[3][4]);
float QuantizeAngle16(float angle);  // as it travels in a 16-bit angle field, in [0, 360)
int ParseFloats(const char *text, float *floats, int *count);
float RollAngleForVelocity(const float *angles, const float *velocity, float maximum_angle, float speed);

void SetMusic_f(Core_LineTokens *args);  // handler of the setmusic command: does nothing
