// Core library: 4x4 float matrices, column-major (row r, column c at index 4c + r)
#include "core/matrix.h"

#include <cmath>
#include <cstring>

#include "core/hooks.h"
#include "core/strings.h"

// Builds and combines transforms for column vectors, and carries points between model space and
// window coordinates. The builders multiply their step into the matrix passed in, on the right, so
// the step added last acts on a point first; start from Mat4_Identity for a step on its own. They
// work in place and return the same pointer for chaining, though several give null for an empty
// extent and then leave the matrix as it was. Projection and unprojection share one viewport
// layout: x, y, width, height.
constexpr double kPi = 3.14159265358979323846;

float *Mat4_Identity(float *m) {
    static constexpr float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m, identity, sizeof(identity));
    return m;
}

// memmove allows the two matrices to overlap.
float *Mat4_Copy(float *dst, const float *src) {
    std::memmove(dst, src, 16 * sizeof(float));
    return dst;
}

// In column-vector terms the result is b times a: a point goes through a first and b second. The
// argument order therefore reads as the order of application, and Mat4_Multiply(m, step, m) places
// step before everything m already does.
float *Mat4_Multiply(float *out, const float *a, const float *b) {
    float product[16];
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            product[4 * c + r] = b[r] * a[4 * c] + b[4 + r] * a[4 * c + 1] + b[8 + r] * a[4 * c + 2] +
                                 b[12 + r] * a[4 * c + 3];
    std::memcpy(out, product, sizeof(product));  // after the loop, so out may be a or b
    return out;
}

// Same result as multiplying by a translation matrix on the right, which changes the last column
// only. The bottom row is included because m may already hold a projection, whose w depends on
// position.
float *Mat4_Translate(float *m, float x, float y, float z) {
    for (int r = 0; r < 4; r++)
        m[12 + r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
    return m;
}

// Multiplies the first three columns, so the scaling acts before the transform already in m; its
// translation column stays as it is.
float *Mat4_Scale(float *m, float x, float y, float z) {
    for (int r = 0; r < 4; r++) {
        m[r] *= x;
        m[4 + r] *= y;
        m[8 + r] *= z;
    }
    return m;
}

// The angle is in degrees and the axis need not have unit length. Positive angles turn
// counterclockwise seen from the tip of the axis: 90 about z gives s = 1, c = 0, t = 0, which
// sends (1, 0, 0) to (0, 1, 0).
float *Mat4_Rotate(float *m, float angle, float x, float y, float z) {
    float length = std::sqrt(x * x + y * y + z * z);
    if (length != 0) {
        x /= length;
        y /= length;
        z /= length;
    }
    double radians = angle * kPi / 180;
    float s = static_cast<float>(std::sin(radians));
    float c = static_cast<float>(std::cos(radians));
    float t = 1 - c;
    const float rotation[16] = {
        t * x * x + c,     t * x * y + s * z, t * x * z - s * y, 0,
        t * x * y - s * z, t * y * y + c,     t * y * z + s * x, 0,
        t * x * z + s * y, t * y * z - s * x, t * z * z + c,     0,
        0,                 0,                 0,                 1,
    };
    return Mat4_Multiply(m, rotation, m);
}

// Takes near_z and far_z as distances in front of an eye that looks down -z. The -1 in the third
// column makes w = -z, so after the division z = -near_z lands on -1 and z = -far_z on 1.
float *Mat4_Frustum(float *m, double left, double right, double bottom, double top, double near_z, double far_z) {
    const float frustum[16] = {
        static_cast<float>(2 * near_z / (right - left)), 0, 0, 0,
        0, static_cast<float>(2 * near_z / (top - bottom)), 0, 0,
        static_cast<float>((right + left) / (right - left)), static_cast<float>((top + bottom) / (top - bottom)),
        static_cast<float>(-(far_z + near_z) / (far_z - near_z)), -1,
        0, 0, static_cast<float>(-2 * far_z * near_z / (far_z - near_z)), 0,
    };
    return Mat4_Multiply(m, frustum, m);
}

// Maps the box onto -1..1 on each axis: with left 0 and right 640, x is scaled by 2 / 640 and
// shifted by -1. The extents are tested after narrowing to float, so planes that differ by too
// little for a float also give null.
float *Mat4_Ortho(float *m, double left, double right, double bottom, double top, double near_z, double far_z) {
    float width = static_cast<float>(right - left);
    float height = static_cast<float>(top - bottom);
    float depth = static_cast<float>(far_z - near_z);
    if (width == 0 || height == 0 || depth == 0)
        return nullptr;
    const float ortho[16] = {
        static_cast<float>(2 / (right - left)), 0, 0, 0,
        0, static_cast<float>(2 / (top - bottom)), 0, 0,
        0, 0, static_cast<float>(-2 / (far_z - near_z)), 0,
        static_cast<float>(-(right + left) / (right - left)), static_cast<float>(-(top + bottom) / (top - bottom)),
        static_cast<float>(-(far_z + near_z) / (far_z - near_z)), 1,
    };
    return Mat4_Multiply(m, ortho, m);
}

// fovy is the full vertical angle in degrees; half of it gives the cotangent f, so 90 degrees
// yields f = 1 and an aspect of 2 then scales x by 0.5. Unlike Mat4_Ortho, an input that would
// divide by zero returns m unchanged rather than null.
float *Mat4_Perspective(float *m, float fovy, float aspect, float near_z, float far_z) {
    double radians = fovy * 0.5 * kPi / 180;
    double sine = std::sin(radians);
    double depth = far_z - near_z;
    if (sine == 0 || depth == 0 || aspect == 0)
        return m;
    double f = std::cos(radians) / sine;
    const float perspective[16] = {
        static_cast<float>(f / aspect), 0, 0, 0,
        0, static_cast<float>(f), 0, 0,
        0, 0, static_cast<float>(-(far_z + near_z) / depth), -1,
        0, 0, static_cast<float>(-2.0 * far_z * near_z / depth), 0,
    };
    return Mat4_Multiply(m, perspective, m);
}

// A zero vector is left at zero instead of being divided by its length.
static void NormalizeIfLong(float *v) {
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length != 0)
        for (int i = 0; i < 3; i++)
            v[i] /= length;
}

static void Cross(const float *a, const float *b, float *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The z axis points from the centre back to the eye, so the view looks down -z; x and y follow
// from cross products, which makes y the part of up at right angles to the view. These axes become
// the rows of the rotation. The translation is multiplied in last so that it acts first, bringing
// the eye to the origin before the turn. With the eye at (0, 0, 5), centre at the origin and up
// (0, 1, 0), the origin ends at z = -5.
float *Mat4_LookAt(float *m, float eye_x, float eye_y, float eye_z, float centre_x, float centre_y, float centre_z,
                   float up_x, float up_y, float up_z) {
    const float up[3] = {up_x, up_y, up_z};
    float z[3] = {eye_x - centre_x, eye_y - centre_y, eye_z - centre_z};
    NormalizeIfLong(z);
    float x[3], y[3];
    Cross(up, z, x);
    NormalizeIfLong(x);
    Cross(z, x, y);
    NormalizeIfLong(y);
    const float view[16] = {
        x[0], y[0], z[0], 0,
        x[1], y[1], z[1], 0,
        x[2], y[2], z[2], 0,
        0,    0,    0,    1,
    };
    Mat4_Multiply(m, view, m);
    return Mat4_Translate(m, -eye_x, -eye_y, -eye_z);
}

// The canvas matrices share one depth scale: a range of 8392 units mapped onto -1..1.
constexpr float kCanvasDepth = -2.0f / 8392;

// The negative y scale makes y grow downwards. Width and height are divisors, so callers rule out
// zero first.
static float *MultiplyCanvas(float *m, float width, float height, float shift_x, float shift_y) {
    const float canvas[16] = {
        2 / width, 0, 0, 0,
        0, -2 / height, 0, 0,
        0, 0, kCanvasDepth, 0,
        shift_x, shift_y, 0, 1,
    };
    return Mat4_Multiply(m, canvas, m);
}

// Origin at the top left: on a 640 by 480 canvas (0, 0) goes to (-1, 1) and (640, 480) to (1, -1).
float *Mat4_OrthoCanvas(float *m, float width, float height) {
    if (width == 0 || height == 0)
        return nullptr;
    return MultiplyCanvas(m, width, height, -1, 1);
}

// Without a shift the origin stays in the middle, and x runs from -width / 2 to width / 2.
float *Mat4_OrthoCentered(float *m, float width, float height) {
    if (width == 0 || height == 0)
        return nullptr;
    return MultiplyCanvas(m, width, height, 0, 0);
}

// Shows the rectangle whose top left corner is (x, y). For x = 100 and width = 200 the shift is
// -2, so 100 goes to 1 - 2 = -1 and 300 to 3 - 2 = 1.
float *Mat4_OrthoRect(float *m, float x, float y, float width, float height) {
    if (width == 0 || height == 0)
        return nullptr;
    return MultiplyCanvas(m, width, height, -(2 * x + width) / width, (2 * y + height) / height);
}

// A perspective view in which the plane z = 0 fills the screen as under Mat4_OrthoCanvas, up to
// tiny offsets. top is negative and bottom positive, which flips y. The closing translation
// centres the canvas and sets it width / 2 away from the eye: at 640 by 480 the corner (0, 0, 0)
// becomes (-320, -240, -320), and dividing by w = 320 gives about (-1, 1).
float *Mat4_CanvasPerspective(float *m, double width, double height) {
    double top = -0.9999999999999999 * height / width;
    double bottom = 5e-6 - top;
    const float projection[16] = {
        1.0000025f, 0, 0, 0,
        0, static_cast<float>(2 / (top - bottom)), 0, 0,
        2.5000063e-6f, static_cast<float>((top + bottom) / (top - bottom)), -1.0000610f, -1,
        0, 0, -2.0000610f, 0,
    };
    Mat4_Multiply(m, projection, m);
    return Mat4_Translate(m, static_cast<float>(-width / 2), static_cast<float>(-height / 2),
                          static_cast<float>(-width / 2));
}

// Enlarges the width by height window region around (x, y) to fill the whole clip range. It has to
// go into m before the projection, so that it acts on projected points. In a viewport 640 wide
// from 0, x = 100 and width = 10 give a shift of 44 and a scale of 64; that x projects to -0.6875,
// and -0.6875 * 64 + 44 = 0. The negated tests also refuse NaN.
float *Mat4_PickRegion(float *m, const int *viewport, double x, double y, float width, float height) {
    if (!(width > 0) || !(height > 0))
        return nullptr;
    Mat4_Translate(m, static_cast<float>((viewport[2] - 2 * (x - viewport[0])) / width),
                   static_cast<float>((viewport[3] - 2 * (y - viewport[1])) / height), 0);
    return Mat4_Scale(m, viewport[2] / width, viewport[3] / height, 1);
}

// Divides the adjugate by the determinant, both built from shared 2x2 determinants and computed in
// double to limit rounding loss. Works for projections too, as no row is assumed to be fixed. A
// singular matrix gives null with out untouched.
float *Mat4_Invert(float *out, const float *in) {
    auto a = [in](int r, int c) { return static_cast<double>(in[4 * c + r]); };
    // 2x2 determinants of the top two rows (s) and of the bottom two rows (c).
    double s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
    double s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
    double s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
    double s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
    double s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
    double s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
    double c0 = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
    double c1 = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
    double c2 = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
    double c3 = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
    double c4 = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
    double c5 = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
    double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // An exact test: a nearly singular matrix still passes and yields very large elements.
    if (det == 0)
        return nullptr;
    const double adjugate[4][4] = {
        {a(1, 1) * c5 - a(1, 2) * c4 + a(1, 3) * c3, -a(0, 1) * c5 + a(0, 2) * c4 - a(0, 3) * c3,
         a(3, 1) * s5 - a(3, 2) * s4 + a(3, 3) * s3, -a(2, 1) * s5 + a(2, 2) * s4 - a(2, 3) * s3},
        {-a(1, 0) * c5 + a(1, 2) * c2 - a(1, 3) * c1, a(0, 0) * c5 - a(0, 2) * c2 + a(0, 3) * c1,
         -a(3, 0) * s5 + a(3, 2) * s2 - a(3, 3) * s1, a(2, 0) * s5 - a(2, 2) * s2 + a(2, 3) * s1},
        {a(1, 0) * c4 - a(1, 1) * c2 + a(1, 3) * c0, -a(0, 0) * c4 + a(0, 1) * c2 - a(0, 3) * c0,
         a(3, 0) * s4 - a(3, 1) * s2 + a(3, 3) * s0, -a(2, 0) * s4 + a(2, 1) * s2 - a(2, 3) * s0},
        {-a(1, 0) * c3 + a(1, 1) * c1 - a(1, 2) * c0, a(0, 0) * c3 - a(0, 1) * c1 + a(0, 2) * c0,
         -a(3, 0) * s3 + a(3, 1) * s1 - a(3, 2) * s0, a(2, 0) * s3 - a(2, 1) * s1 + a(2, 2) * s0},
    };
    for (int r = 0; r < 4; r++)  // in is no longer read, so out may be in
        for (int c = 0; c < 4; c++)
            out[4 * c + r] = static_cast<float>(adjugate[r][c] / det);
    return out;
}

// Collects the result apart from the input, so callers may pass one vector as both. It leaves w
// undivided for them to check.
static void Transform(const float *m, const float *in, float *out) {
    float result[4];
    for (int r = 0; r < 4; r++)
        result[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
    std::memcpy(out, result, sizeof(result));
}

// Applies model, then projection, divides by w and maps -1..1 onto the viewport and depth onto
// 0..1: 0.5 in a viewport 640 wide from 0 gives 0.75 * 640 = 480. Returns 0 and writes nothing
// when w is 0; a point behind the eye has a negative w and still counts as success. Null output
// pointers are skipped.
int Mat4_Project(const float *model, const float *projection, const int *viewport, float *win_x, float *win_y,
                 float *win_z, float x, float y, float z) {
    float v[4] = {x, y, z, 1};
    Transform(model, v, v);
    Transform(projection, v, v);
    if (v[3] == 0)
        return 0;
    if (win_x)
        *win_x = (v[0] / v[3] * 0.5f + 0.5f) * viewport[2] + viewport[0];
    if (win_y)
        *win_y = (v[1] / v[3] * 0.5f + 0.5f) * viewport[3] + viewport[1];
    if (win_z)
        *win_z = v[2] / v[3] * 0.5f + 0.5f;
    return 1;
}

// Measures y from the top of a window of the given height, which may differ from the viewport's:
// 100 becomes 380 at height 480.
int Mat4_ProjectFlipY(const float *model, const float *projection, const int *viewport, int height, float *win_x,
                      float *win_y, float *win_z, float x, float y, float z) {
    if (!Mat4_Project(model, projection, viewport, win_x, win_y, win_z, x, y, z))
        return 0;
    if (win_y)
        *win_y = height - *win_y;
    return 1;
}

// Runs Mat4_Project backwards through the inverse of projection times model; win_z picks the
// depth, 0 at the near plane and 1 at the far one. Returns 0 with the outputs untouched if that
// product has no inverse or the point has w = 0.
int Mat4_Unproject(const float *model, const float *projection, const int *viewport, float *x, float *y, float *z,
                   float win_x, float win_y, float win_z) {
    float inverse[16];
    Mat4_Multiply(inverse, model, projection);
    if (!Mat4_Invert(inverse, inverse))
        return 0;
    float v[4] = {
        (win_x - viewport[0]) / viewport[2] * 2 - 1,
        (win_y - viewport[1]) / viewport[3] * 2 - 1,
        2 * win_z - 1,
        1,
    };
    Transform(inverse, v, v);
    // The inverse of a projection generally leaves w different from 1, so the division below is
    // needed to get a real position.
    if (v[3] == 0)
        return 0;
    if (x)
        *x = v[0] / v[3];
    if (y)
        *y = v[1] / v[3];
    if (z)
        *z = v[2] / v[3];
    return 1;
}

// The same subtraction undoes Mat4_ProjectFlipY: 380 goes back to 100 at height 480.
int Mat4_UnprojectFlipY(const float *model, const float *projection, const int *viewport, int height, float *x,
                        float *y, float *z, float win_x, float win_y, float win_z) {
    return Mat4_Unproject(model, projection, viewport, x, y, z, win_x, height - win_y, win_z);
}

// Nine significant digits are enough to restore each float exactly. Each printed line is a column
// of the matrix, as elements appear in storage order.
const char *Mat4_ToText(const float *m) {
    return String_FormatTemp("\n[%.9g, %.9g, %.9g, %.9g]\n[%.9g, %.9g, %.9g, %.9g]\n"
                             "[%.9g, %.9g, %.9g, %.9g]\n[%.9g, %.9g, %.9g, %.9g]\n",
                             m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7],
                             m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
}

// Compares exactly, so even a difference in the last bit raises an alert. Index i stands for row i
// % 4 and column i / 4: 13 is row 1, column 3. The return value is 0 whether or not anything
// differed.
int Mat4_CompareGL(const float *ours, const float *theirs) {
    for (int i = 0; i < 16; i++)
        if (ours[i] != theirs[i])
            Core_Alert("%d us %f GL %f delta %f", i, ours[i], theirs[i], ours[i] - theirs[i]);
    return 0;
}

int Mat4_Reserved() {
    return 0;
}
