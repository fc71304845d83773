// Core library: vectors, Euler angles and scalar math
#include "core/vecmath.h"

#include <cmath>
#include <cstdlib>

#include "core/hooks.h"
#include "core/matrix.h"
#include "core/strings.h"

// Converts between angles in degrees and direction vectors, does arithmetic on three-float
// vectors, and offers scalar helpers for angles, ranges, powers of two and screen fitting. Results
// go to arrays supplied by the caller. Vec3_DirectionsFromAngles works from sines and cosines
// directly, while the AxesByMatrix group turns a matrix and reads the axes out of it. Angle order
// and sign differ between functions, so check both before feeding one's output to another.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesToRadians = 0.017453292519943295;

// Each angle goes to radians in double, is kept as a float, and its sine and cosine are floats too.
static void SinCosOfDegrees(float degrees, float *s, float *c) {
    float radians = static_cast<float>(degrees * kDegreesToRadians);
    *s = static_cast<float>(std::sin(static_cast<double>(radians)));
    *c = static_cast<float>(std::cos(static_cast<double>(radians)));
}

// Takes pitch, yaw and roll in that order; outputs passed as null are skipped. Positive pitch
// points forward downwards. For 0, 90, 0 the results are about (0, 1, 0), (1, 0, 0) and (0, 0, 1).
void Vec3_DirectionsFromAngles(const float *angles, float *forward, float *right, float *up) {
    float sy, cy, sp, cp, sr, cr;
    SinCosOfDegrees(angles[1], &sy, &cy);
    SinCosOfDegrees(angles[0], &sp, &cp);
    SinCosOfDegrees(angles[2], &sr, &cr);
    if (forward) {
        forward[0] = cp * cy;
        forward[1] = cp * sy;
        forward[2] = -sp;
    }
    if (right) {
        right[0] = -sr * sp * cy + cr * sy;
        right[1] = -sr * sp * sy - cr * cy;
        right[2] = -sr * cp;
    }
    if (up) {
        up[0] = cr * sp * cy + sr * sy;
        up[1] = cr * sp * sy - sr * cy;
        up[2] = cr * cp;
    }
}

// A float just below 0 plus 360 rounds to 360 itself; the result must stay below 360.
static float WrapNegativeDegrees(float degrees) {
    if (degrees < 0) {
        degrees += 360;
        if (degrees >= 360)
            degrees = 0;
    }
    return degrees;
}

// The directions' angles are taken in double precision, not with the float overload.
static double Atan2(float y, float x) {
    return std::atan2(static_cast<double>(y), static_cast<double>(x));
}

// Gives pitch and yaw from 0 up to but not including 360, with upward pitch positive. That is the
// opposite sign to Vec3_DirectionsFromAngles: (0, 0, 1) gives pitch 90, which there points down.
void Vec3_ToAngles(const float *direction, float *angles) {
    float pitch, yaw;
    // A vertical direction has no yaw, so 0 is used. Straight down gives 270, and so does the zero
    // vector.
    if (direction[0] == 0 && direction[1] == 0) {
        yaw = 0;
        pitch = direction[2] > 0 ? 90 : 270;
    } else {
        yaw = WrapNegativeDegrees(static_cast<float>(Atan2(direction[1], direction[0]) * 180 / kPi));
        float forward = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1]);
        pitch = WrapNegativeDegrees(static_cast<float>(Atan2(direction[2], forward) * 180 / kPi));
    }
    angles[0] = pitch;
    angles[1] = yaw;
    angles[2] = 0;
}

// Pitch is negated to suit Vec3_DirectionsFromAngles, and nothing is wrapped: (1, 0, 1) gives
// pitch -45, yaw 0. The yaw is also returned.
float Vec3_ToViewAngles(const float *direction, float *angles) {
    float forward = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1]);
    float pitch = static_cast<float>(-Atan2(direction[2], forward) / (kPi / 180));
    float yaw = static_cast<float>(Atan2(direction[1], direction[0]) / (kPi / 180));
    angles[0] = pitch;
    angles[1] = yaw;
    angles[2] = 0;
    return yaw;
}

float Vec3_Length(const float *v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Returns the length before scaling. A zero vector is left unchanged and returns 0, which avoids
// the division.
float Vec3_Normalize(float *v) {
    float length = Vec3_Length(v);
    if (length != 0) {
        float scale = 1 / length;
        v[0] *= scale;
        v[1] *= scale;
        v[2] *= scale;
    }
    return length;
}

void Vec3_MultiplyAdd(const float *start, float scale, const float *dir, float *out) {
    for (int i = 0; i < 3; i++)
        out[i] = start[i] + scale * dir[i];
}

void Vec3_Scale(const float *in, float scale, float *out) {
    for (int i = 0; i < 3; i++)
        out[i] = in[i] * scale;
}

void Vec3_Cross(const float *a, const float *b, float *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void Vec3_Negate(float *v) {
    for (int i = 0; i < 3; i++)
        v[i] = -v[i];
}

int Vec3_Equal(const float *a, const float *b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

float Vec3_Distance(const float *a, const float *b) {
    float difference[3];
    Vec3_Subtract(a, b, difference);
    return Vec3_Length(difference);
}

void Vec3_Average(const float *a, const float *b, float *out) {
    for (int i = 0; i < 3; i++)
        out[i] = (a[i] + b[i]) * 0.5f;
}

// Two separate tests, so a box that starts inverted, with large mins and small maxs, takes both
// sides from its first point.
void Vec3_AddPointToBounds(const float *point, float *mins, float *maxs) {
    for (int i = 0; i < 3; i++) {
        if (point[i] < mins[i])
            mins[i] = point[i];
        if (point[i] > maxs[i])
            maxs[i] = point[i];
    }
}

int Vec3_InBounds(const float *point, const float *mins, const float *maxs) {
    // The box includes its faces. Written as a negated test, it also rejects a NaN coordinate.
    for (int i = 0; i < 3; i++)
        if (!(mins[i] <= point[i] && point[i] <= maxs[i]))
            return 0;
    return 1;
}

// The normal must not be zero. For point (1, 2, 3) and unit normal (0, 0, 1) the distance is 3 and
// the result (1, 2, 0).
void Vec3_ProjectOnPlane(float *out, const float *point, const float *normal) {
    float inverse = 1 / Vec3_Dot(normal, normal);
    float distance = Vec3_Dot(normal, point) * inverse;
    float scaled_normal[3];
    Vec3_Scale(normal, inverse, scaled_normal);
    for (int i = 0; i < 3; i++)
        out[i] = point[i] - distance * scaled_normal[i];
}

// Projects the coordinate axis least aligned with v onto the plane across v, since an axis close
// to v would leave almost nothing to normalize. v is expected to be a unit vector; for (0, 0, 1)
// the x axis is chosen and returned.
void Vec3_Perpendicular(float *out, const float *v) {
    int axis = 0;
    float smallest = 1.0f;
    for (int i = 0; i < 3; i++) {
        if (std::fabs(v[i]) < smallest) {
            axis = i;
            smallest = std::fabs(v[i]);
        }
    }
    float unit[3] = {0, 0, 0};
    unit[axis] = 1;
    Vec3_ProjectOnPlane(out, unit, v);
    Vec3_Normalize(out);
}

// Reads angles[0] as elevation and angles[2] as heading; angles[1] is not used. b and c may be
// null, a may not. With both angles 0, a is (0, 1, 0); heading 90 turns it to (1, 0, 0).
void Vec3_CompassDirections(const float *angles, float *a, float *b, float *c) {
    float ce, se, ch, sh;
    Math_CosSinDegrees(&ce, &se, angles[0]);
    Math_CosSinDegrees(&ch, &sh, angles[2]);
    a[0] = ce * sh;
    a[1] = ce * ch;
    a[2] = se;
    if (b) {
        b[0] = ch;
        b[1] = -sh;
        b[2] = 0;
    }
    if (c) {
        c[0] = se * sh;
        c[1] = -se * ch;
        c[2] = ce;
    }
}

// The image of a unit vector, read as the translation that moving by it adds to the matrix.
static void ImageOfUnit(const float *m, int axis, float *out) {
    // Works on a copy so that successive calls start from the same matrix. m must hold no
    // translation of its own, as it would be added to the result.
    float moved[16];
    Mat4_Copy(moved, m);
    Mat4_Translate(moved, axis == 0, axis == 1, axis == 2);
    Vec3_Copy(moved + 12, out);
}

// The order of the three rotations is part of the result. The images of x, y and z go to out2,
// out3 and out1.
static void AxesOfRotation(float about_x, float about_y, float about_z, float *out1, float *out2, float *out3) {
    float m[16];
    Mat4_Identity(m);
    Mat4_Rotate(m, about_x, 1, 0, 0);
    Mat4_Rotate(m, about_y, 0, 1, 0);
    Mat4_Rotate(m, about_z, 0, 0, 1);
    ImageOfUnit(m, 0, out2);
    ImageOfUnit(m, 1, out3);
    ImageOfUnit(m, 2, out1);
}

static void SwapYZ(float *v) {
    float y = v[1];
    v[1] = v[2];
    v[2] = y;
}

void Vec3_AxesByMatrix(const float *angles, float *out1, float *out2, float *out3) {
    AxesOfRotation(-angles[0], angles[1], -angles[2], out1, out2, out3);
}

// Exchanges the roles of y and z: the last two angles trade places on the way in, and the y and z
// components on the way out.
void Vec3_AxesByMatrixSwapped(const float *angles, float *out1, float *out2, float *out3) {
    AxesOfRotation(-angles[0], angles[2], -angles[1], out1, out2, out3);
    SwapYZ(out1);
    SwapYZ(out2);
    SwapYZ(out3);
}

// Ends in the same AxesOfRotation arguments and swaps as Vec3_AxesByMatrixSwapped, so both give
// equal results. The angles are reordered in a copy, leaving the caller's untouched.
void Vec3_AxesByMatrixReordered(const float *angles, float *out1, float *out2, float *out3) {
    const float reordered[3] = {angles[0], angles[2], angles[1]};
    Vec3_AxesByMatrix(reordered, out1, out2, out3);
    SwapYZ(out1);
    SwapYZ(out2);
    SwapYZ(out3);
}

const char *Vec3_ToText(const float *v) {
    return String_FormatTemp("(%g, %g, %g) ", v[0], v[1], v[2]);
}

// Four temporary texts are in use at once while the fifth is built, so the temporary buffers must
// not be reused sooner than that.
const char *Vec3_DirectionsToText(const float *angles, const float *forward, const float *right, const float *up) {
    return String_FormatTemp("%s -> forward %s right %s up %s", Vec3_ToText(angles), Vec3_ToText(forward),
                             Vec3_ToText(right), Vec3_ToText(up));
}

// Shows that rotation order matters by turning 15 about x and 30 about y in both orders and moving
// each matrix along y. It ends the program with status 0, so it does not return.
void Math_SelfTest() {
    float x_then_y[16], y_then_x[16];
    Mat4_Identity(x_then_y);
    Mat4_Rotate(x_then_y, 15, 1, 0, 0);
    Mat4_Rotate(x_then_y, 30, 0, 1, 0);
    Mat4_Identity(y_then_x);
    Mat4_Rotate(y_then_x, 30, 0, 1, 0);
    Mat4_Rotate(y_then_x, 15, 1, 0, 0);
    Mat4_Translate(x_then_y, 0, 1, 0);
    Mat4_Translate(y_then_x, 0, 1, 0);
    Core_Alert("%s vs. %s", Mat4_ToText(x_then_y), Mat4_ToText(y_then_x));
    Core_Alert("%s vs. %s", Vec3_ToText(x_then_y + 12), Vec3_ToText(y_then_x + 12));
    std::exit(0);
}

// Quarter turns are answered exactly, because pi is rounded and std::cos would give a tiny nonzero
// value at 90 degrees.
double Math_CosDegrees(double angle) {
    if (angle == 0)
        return 1;
    if (angle == 90 || angle == 270 || angle == -90)
        return 0;
    if (angle == 180)
        return -1;
    return std::cos(angle * kPi / 180);
}

double Math_SinDegrees(double angle) {
    if (angle == 0 || angle == 180)
        return 0;
    if (angle == 90)
        return 1;
    if (angle == 270 || angle == -90)
        return -1;
    return std::sin(angle * kPi / 180);
}

void Math_CosSinDegrees(float *cos_out, float *sin_out, float angle) {
    if (angle == 0 || angle == 90 || angle == 180 || angle == 270 || angle == -90) {
        *cos_out = static_cast<float>(Math_CosDegrees(angle));
        *sin_out = static_cast<float>(Math_SinDegrees(angle));
        return;
    }
    double radians = angle / 180.0 * kPi;
    *cos_out = static_cast<float>(std::cos(radians));
    *sin_out = static_cast<float>(std::sin(radians));
}

// Sums the edges as in the shoelace formula, giving twice the signed area, positive for clockwise
// with y pointing up: (0, 0), (0, 1), (1, 0) gives 0 + 1 + 0 = 1. The terms are printed even when
// flag is 0, which makes the result 0.
int Math_TriangleWinding(int flag, float x1, float y1, float x2, float y2, float x3, float y3) {
    float t1 = (x2 - x1) * (y2 + y1);
    float t2 = (x3 - x2) * (y3 + y2);
    float t3 = (x1 - x3) * (y1 + y3);
    float sum = t1 + t2 + t3;
    Core_DefaultPrint("%g %g %g = %g", t1, t2, t3, sum);
    if (!flag)
        return 0;
    return sum < 0 ? -1 : sum > 0 ? 1 : 0;
}

int Math_IsPowerOfTwo(int n) {
    // n & (n - 1) clears the lowest set bit: 8 & 7 is 0, while 6 & 5 is 4. Zero would pass that
    // test, hence n > 0.
    return n > 0 && (n & (n - 1)) == 0;
}

unsigned Math_NextPowerOfTwo(unsigned n) {
    if (n == 0)
        return 0;
    // Lets a power of two map to itself. The loop then fills the bits below the highest one: 5
    // becomes 4, then 7, and returns 8; 8 becomes 7 and returns 8.
    n--;
    for (unsigned shift = 1; shift < 32; shift <<= 1)
        n |= n >> shift;
    return n + 1;  // 0 when the next power would not fit
}

int Math_RandomRange(int low, int high) {
    // Both ends can be chosen, so 3 to 6 has a span of 4. The wider type keeps the difference of
    // two extreme ints from overflowing.
    long long span = static_cast<long long>(high) - low + 1;
    if (span == 0)  // high just below low: there is nothing to choose from
        return low;
    return static_cast<int>(low + std::rand() % span);
}

int Math_HexDigitValue(int character) {
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    Core_Fatal("%c is not a valid hex digit", character);
}

// Swings in a sine between low and high, starting from the middle at time 0. With period 2, low 0
// and high 10, time 0.5 is a quarter of the way round and gives 10.
double Math_Oscillate(double time, double period, double low, double high) {
    double middle = (low + high) / 2;
    double period_ms = std::trunc(period * 1000);
    if (period_ms == 0)  // periods below a millisecond count as none
        return middle;
    double phase = std::fmod(std::trunc(time * 1000), period_ms) / period / 1000;
    return low + (high - low) * (1 + Math_SinDegrees(phase * 360)) / 2;
}

// The result lies from 0 up to but not including 360: 725 gives 5 and -90 gives 270. changed may
// be null; it is set to 1 but not cleared, so the caller must zero it first and can share it among
// several calls.
double Math_WrapAngle360(int *changed, double angle) {
    double wrapped = angle;
    if (angle >= 360) {
        wrapped = std::fmod(angle, 360);
    } else if (angle < 0) {
        wrapped = 360 - std::fmod(-angle, 360);
        // Reached for whole negative turns such as -360, and for values so close to 0 that the
        // subtraction rounds to 360.
        if (wrapped == 360)
            wrapped = 0;
    }
    if (changed && wrapped != angle)
        *changed = 1;
    return wrapped;
}

template <typename T>
static int ExtendRange(T *lo, T *hi, T value) {
    // A high of 0 with a low above it marks a range that has no values yet. Starting from 999 and
    // 0, the value -5 sets both ends; without this the high end would stay 0.
    if (*hi == 0 && *lo > *hi) {
        *lo = *hi = value;
        return 1;
    }
    int changed = 0;
    if (value < *lo) {
        *lo = value;
        changed = 1;
    }
    if (value > *hi) {
        *hi = value;
        changed = 1;
    }
    return changed;
}

int Math_ExtendRange(double *lo, double *hi, double value) {
    return ExtendRange(lo, hi, value);
}

int Math_ExtendRangeF(float *lo, float *hi, float value) {
    return ExtendRange(lo, hi, value);
}

int Math_RoundUpToMultiple(int n, int step) {
    // Step 0 is caught first because the remainder would divide by zero. For 13 and 5 the line
    // below gives 13 + 5 - 3 = 15.
    if (step == 0 || n % step == 0)
        return n;
    return n + step - n % step;
}

int Math_Sign(double n) {
    return n < 0 ? -1 : n > 0 ? 1 : 0;
}

float Math_Normalize3(float *x, float *y, float *z) {
    float v[3] = {*x, *y, *z};
    float length = Vec3_Normalize(v);
    *x = v[0];
    *y = v[1];
    *z = v[2];
    return length;
}

// Fits the wanted size into the available one, keeping its proportions, and centres it. For 320 x
// 240 in 1000 x 800 with step 1, the ratios 3.125 and 3.33 give scale 3, size 960 x 720 and
// position 20, 40. The outputs may be null; when rotated is set, they describe the turned picture.
int Largest_Multiple_For_Screen(int rotated, int width, int height, int available_width, int available_height,
                                int *x, int *y, int *fitted_width, int *fitted_height, float step) {
    int wanted_width = rotated ? height : width;
    int wanted_height = rotated ? width : height;
    float scale = std::fmin(static_cast<float>(available_width) / wanted_width,
                            static_cast<float>(available_height) / wanted_height);
    // Rounds the scale down to a multiple of step; 0 leaves it unrounded. A step larger than the
    // scale brings it to 0, which ends in the fatal call below.
    if (step != 0)
        scale = std::trunc(scale / step) * step;
    // An empty wanted size gives no finite scale, which would make the sizes below meaningless.
    if (scale == 0 || !std::isfinite(scale))
        Core_Fatal("Largest_Multiple_For_Screen fail.  Available is %d x %d.  Wanted is %d x %d", available_width,
                   available_height, wanted_width, wanted_height);
    int fitted_w = static_cast<int>(std::ceil(wanted_width * scale));
    int fitted_h = static_cast<int>(std::ceil(wanted_height * scale));
    if (x)
        *x = static_cast<int>((available_width - fitted_w) * 0.5);
    if (y)
        *y = static_cast<int>((available_height - fitted_h) * 0.5);
    if (fitted_width)
        *fitted_width = fitted_w;
    if (fitted_height)
        *fitted_height = fitted_h;
    return fitted_w;
}
