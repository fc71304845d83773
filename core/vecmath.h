// Core library: vectors, Euler angles and scalar math
#pragma once

// A vector is three floats; angles are pitch, yaw, roll in degrees. The world is right-handed with
// z up; yaw 0 looks along +x, positive pitch looks down, forward/right/up are unit vectors.

void Vec3_DirectionsFromAngles(const float *angles, float *forward, float *right, float *up);  // outputs may be null
void Vec3_ToAngles(const float *direction, float *angles);        // pitch up-positive, both in [0, 360)
float Vec3_ToViewAngles(const float *direction, float *angles);   // signed, pitch down-positive; returns the yaw
float Vec3_Normalize(float *v);                                   // returns the former length; 0 leaves v
float Vec3_Length(const float *v);
void Vec3_MultiplyAdd(const float *start, float scale, const float *dir, float *out);
void Vec3_Scale(const float *in, float scale, float *out);
void Vec3_Cross(const float *a, const float *b, float *out);      // out must be a third vector
void Vec3_Negate(float *v);
int Vec3_Equal(const float *a, const float *b);

// In the header: the renderer calls these for every node, edge and vertex of a view.
inline float Vec3_Dot(const float *a, const float *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void Vec3_Subtract(const float *a, const float *b, float *out) {
    for (int i = 0; i < 3; i++)
        out[i] = a[i] - b[i];
}
inline void Vec3_Add(const float *a, const float *b, float *out) {
    for (int i = 0; i < 3; i++)
        out[i] = a[i] + b[i];
}
inline void Vec3_Copy(const float *in, float *out) {
    for (int i = 0; i < 3; i++)
        out[i] = in[i];
}
float Vec3_Distance(const float *a, const float *b);
void Vec3_Average(const float *a, const float *b, float *out);
void Vec3_AddPointToBounds(const float *point, float *mins, float *maxs);
int Vec3_InBounds(const float *point, const float *mins, const float *maxs);
void Vec3_ProjectOnPlane(float *out, const float *point, const float *normal);
void Vec3_Perpendicular(float *out, const float *v);
void Vec3_CompassDirections(const float *angles, float *a, float *b, float *c);  // b and c may be null
void Vec3_AxesByMatrix(const float *angles, float *out1, float *out2, float *out3);
void Vec3_AxesByMatrixSwapped(const float *angles, float *out1, float *out2, float *out3);
void Vec3_AxesByMatrixReordered(const float *angles, float *out1, float *out2, float *out3);
const char *Vec3_ToText(const float *v);  // in a temporary format buffer
const char *Vec3_DirectionsToText(const float *angles, const float *forward, const float *right, const float *up);

[[noreturn]] void Math_SelfTest();
double Math_CosDegrees(double angle);
double Math_SinDegrees(double angle);
void Math_CosSinDegrees(float *cos_out, float *sin_out, float angle);
int Math_TriangleWinding(int flag, float x1, float y1, float x2, float y2, float x3, float y3);
int Math_IsPowerOfTwo(int n);
unsigned Math_NextPowerOfTwo(unsigned n);
int Math_RandomRange(int low, int high);
int Math_HexDigitValue(int character);
double Math_Oscillate(double time, double period, double low, double high);
double Math_WrapAngle360(int *changed, double angle);
int Math_ExtendRange(double *lo, double *hi, double value);
int Math_ExtendRangeF(float *lo, float *hi, float value);
int Math_RoundUpToMultiple(int n, int step);
int Math_Sign(double n);
float Math_Normalize3(float *x, float *y, float *z);

// Largest scale (a whole multiple of step unless step is 0) at which a width x height canvas,
// turned a quarter when rotated is set, fits the available area, centred; returns the fitted width.
int Largest_Multiple_For_Screen(int rotated, int width, int height, int available_width, int available_height,
                                int *x, int *y, int *fitted_width, int *fitted_height, float step);
