// Tests of the 4x4 matrices against reference matrices written out row by row in double precision
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/matrix.h"
#include "core_capture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Row r, column c as in mathematics; stored the way it reads.
struct Ref {
    double m[4][4];
};

Ref Identity() {
    Ref r{};
    for (int i = 0; i < 4; i++)
        r.m[i][i] = 1;
    return r;
}

// Plain row-by-column product for column vectors: in a x b, b acts first on a point. The sums
// accumulate in out, so it has to start at zero.
Ref Product(const Ref &a, const Ref &b) {
    Ref out{};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            for (int k = 0; k < 4; k++)
                out.m[r][c] += a.m[r][k] * b.m[k][c];
    return out;
}

// Stored matrices run column by column, so element 4 * column + row is read: m[12] becomes row 0,
// column 3.
Ref FromStored(const float *m) {
    Ref r;
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            r.m[row][column] = m[4 * column + row];
    return r;
}

// The reverse of FromStored, rounding to float. It lets a product computed in double go through
// ExpectMatrix, which reads the stored layout.
void ToStored(const Ref &r, float *m) {
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            m[4 * column + row] = static_cast<float>(r.m[row][column]);
}

// Compares a stored matrix with a reference written by rows. A tolerance of 0 demands equal
// values, which suits copies and matrices that must be left alone.
void ExpectMatrix(const float *m, const Ref &want, double tolerance, const std::string &what = "") {
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++)
            EXPECT_NEAR(m[4 * column + row], want.m[row][column], tolerance)
                << what << " row " << row << " column " << column;
}

// Applies the stored matrix to a point and divides by w.
void MapPoint(const float *m, double x, double y, double z, double *out) {
    // The arithmetic is in double, so the matrix under test is the main source of error. The
    // caller must pick a point whose w is not 0, since nothing here guards the division.
    Ref r = FromStored(m);
    double in[4] = {x, y, z, 1}, v[4] = {0, 0, 0, 0};
    for (int row = 0; row < 4; row++)
        for (int k = 0; k < 4; k++)
            v[row] += r.m[row][k] * in[k];
    for (int i = 0; i < 3; i++)
        out[i] = v[i] / v[3];
}

// Checks where a point ends up after the division by w, which shows the geometric meaning of a
// matrix without spelling out its elements.
void ExpectMaps(const float *m, double x, double y, double z, double wx, double wy, double wz, double tolerance) {
    double out[3];
    MapPoint(m, x, y, z, out);
    EXPECT_NEAR(out[0], wx, tolerance) << "(" << x << ", " << y << ", " << z << ") x";
    EXPECT_NEAR(out[1], wy, tolerance) << "(" << x << ", " << y << ", " << z << ") y";
    EXPECT_NEAR(out[2], wz, tolerance) << "(" << x << ", " << y << ", " << z << ") z";
}

// A matrix with no symmetry to hide a transposed index.
const float kGeneral[16] = {2, 1, 0, 3, -1, 4, 2, 0, 5, 0, 1, -2, 1, -3, 2, 6};
// Does not commute with kGeneral: element (0, 0) of kOther x kGeneral is 2, but of kGeneral x
// kOther it is 13, so a swapped order shows.
const float kOther[16] = {1, 0, 2, 1, 3, -2, 0, 4, 0, 1, 1, 0, -1, 2, 5, 3};

TEST(Matrix, ColumnMajorLayoutAndTranslation) {
    float m[16];
    Mat4_Identity(m);
    // The builders return the matrix they were given, and the nested calls in the later tests rely
    // on that.
    EXPECT_EQ(Mat4_Translate(m, 1, 2, 3), m);
    Ref want = Identity();
    want.m[0][3] = 1;
    want.m[1][3] = 2;
    want.m[2][3] = 3;
    ExpectMatrix(m, want, 0);
    EXPECT_EQ(m[12], 1);
    EXPECT_EQ(m[13], 2);
    EXPECT_EQ(m[14], 3);

    float copy[16];
    EXPECT_EQ(Mat4_Copy(copy, kGeneral), copy);
    ExpectMatrix(copy, FromStored(kGeneral), 0);
}

TEST(Matrix, MultiplyIsSecondTimesFirstAndMayAlias) {
    // The second argument acts first on a point, so the reference is kOther x kGeneral, the
    // reverse of the order in the call.
    Ref want = Product(FromStored(kOther), FromStored(kGeneral));
    float out[16];
    EXPECT_EQ(Mat4_Multiply(out, kGeneral, kOther), out);
    ExpectMatrix(out, want, 1e-5);

    // The result may overwrite either input. Code that wrote elements straight into out would read
    // back values it had already replaced. The matrix a is copied afresh before the second call
    // because the first has changed it.
    float a[16], b[16];
    Mat4_Copy(a, kGeneral);
    Mat4_Copy(b, kOther);
    Mat4_Multiply(a, a, b);
    ExpectMatrix(a, want, 1e-5, "out is a");
    Mat4_Copy(a, kGeneral);
    Mat4_Multiply(b, a, b);
    ExpectMatrix(b, want, 1e-5, "out is b");
}

TEST(Matrix, BuildersPostMultiply) {
    // The last call acts first on a point: scale by 2, then move by 5 along x.
    float m[16];
    // The point (1, 1, 1) gives x = 1 * 2 + 5 = 7. Moving before scaling would give (1 + 5) * 2 =
    // 12.
    Mat4_Scale(Mat4_Translate(Mat4_Identity(m), 5, 0, 0), 2, 3, 4);
    ExpectMaps(m, 1, 1, 1, 7, 3, 4, 0);

    // Onto a general matrix: M becomes M x X.
    Ref t = Identity();
    // The offsets are exact in binary, so the double reference and the float arguments hold the
    // same values.
    t.m[0][3] = 1.5;
    t.m[1][3] = -2;
    t.m[2][3] = 0.25;
    Mat4_Copy(m, kGeneral);
    Mat4_Translate(m, 1.5f, -2, 0.25f);
    ExpectMatrix(m, Product(FromStored(kGeneral), t), 1e-5, "translate");

    Ref s = Identity();
    s.m[0][0] = 2;
    s.m[1][1] = -1;
    s.m[2][2] = 0.5;
    Mat4_Copy(m, kGeneral);
    Mat4_Scale(m, 2, -1, 0.5f);
    ExpectMatrix(m, Product(FromStored(kGeneral), s), 1e-6, "scale");
}

// Rodrigues' formula: where a vector goes when turned by the angle about the unit axis.
Ref RodriguesRotation(double degrees, double x, double y, double z) {
    // The axis must not have length 0, or the division below fails; the zero axis case therefore
    // writes out its expected matrix by hand.
    double length = std::sqrt(x * x + y * y + z * z);
    double k[3] = {x / length, y / length, z / length};
    double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
    Ref r = Identity();
    // Column by column, the matrix holds the images of the three unit vectors. For 90 degrees
    // about z, column 0 starts from (1, 0, 0), its cross product is (0, 1, 0), and so x turns into
    // y.
    for (int column = 0; column < 3; column++) {
        double v[3] = {0, 0, 0};
        v[column] = 1;
        // The dot product of the axis with a unit vector is just one component of the axis.
        double kv = k[column];
        double cross[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
        for (int row = 0; row < 3; row++)
            r.m[row][column] = v[row] * c + cross[row] * s + k[row] * kv * (1 - c);
    }
    return r;
}

TEST(Matrix, RotateAgreesWithRodrigues) {
    struct Case { float angle, x, y, z; };
    // The axes include ones that are not unit length and ones off the coordinate axes, and the
    // angles include negative ones and a full turn. Each is applied to kGeneral, so the
    // multiplication order is tested as well.
    const Case cases[] = {
        {90, 0, 0, 2}, {90, 1, 0, 0}, {-90, 0, 1, 0}, {30, 1, 1, 1}, {123.5f, -2, 0.5f, 3}, {360, 0, 0, 1},
        {-15, 0.1f, -0.7f, 0.2f},
    };
    for (const Case &c : cases) {
        float m[16];
        Mat4_Copy(m, kGeneral);
        EXPECT_EQ(Mat4_Rotate(m, c.angle, c.x, c.y, c.z), m);
        ExpectMatrix(m, Product(FromStored(kGeneral), RodriguesRotation(c.angle, c.x, c.y, c.z)), 1e-5,
                     std::to_string(c.angle));
    }

    float m[16];
    Mat4_Rotate(Mat4_Identity(m), 90, 0, 0, 2);
    ExpectMaps(m, 1, 0, 0, 0, 1, 0, 1e-7);  // the axis is made unit length first

    Mat4_Copy(m, kGeneral);
    // A turn by 0 degrees must leave the matrix as it was, within rounding, whatever the axis.
    Mat4_Rotate(m, 0, 0.3f, 0.4f, 0.5f);
    ExpectMatrix(m, FromStored(kGeneral), 1e-6, "0 degrees");

    // An axis of length 0 is used as it is: only the cosine terms remain.
    Mat4_Rotate(Mat4_Identity(m), 60, 0, 0, 0);
    // The sine terms and the 1 - cosine terms are multiplied by axis components and vanish, which
    // leaves cos 60 = 0.5 on the diagonal.
    Ref want{};
    want.m[0][0] = want.m[1][1] = want.m[2][2] = 0.5;
    want.m[3][3] = 1;
    ExpectMatrix(m, want, 1e-7, "zero axis");
}

TEST(Matrix, FrustumAndOrtho) {
    // The matrices of the OpenGL reference pages, row by row.
    double l = -2, r = 3, b = -1, t = 1.5, n = 0.5, f = 40;
    Ref frustum{};
    frustum.m[0][0] = 2 * n / (r - l);
    // The bounds are deliberately lopsided: this term is 1 / 5 = 0.2 and the one for y is 0.5 /
    // 2.5 = 0.2. With symmetric bounds both would be 0 and a misplaced element could pass.
    frustum.m[0][2] = (r + l) / (r - l);
    frustum.m[1][1] = 2 * n / (t - b);
    frustum.m[1][2] = (t + b) / (t - b);
    frustum.m[2][2] = -(f + n) / (f - n);
    frustum.m[2][3] = -2 * f * n / (f - n);
    // This row makes w equal to -z, so the later division shrinks things with distance.
    frustum.m[3][2] = -1;
    float m[16];
    Mat4_Copy(m, kGeneral);
    EXPECT_EQ(Mat4_Frustum(m, l, r, b, t, n, f), m);
    ExpectMatrix(m, Product(FromStored(kGeneral), frustum), 1e-4);
    // The near rectangle's corners land on the corners of the unit cube's near face.
    Mat4_Frustum(Mat4_Identity(m), l, r, b, t, n, f);
    ExpectMaps(m, l, b, -n, -1, -1, -1, 1e-6);
    // The far rectangle is f / n = 80 times the near one, so its top right corner is (240, 120,
    // -40).
    ExpectMaps(m, r * f / n, t * f / n, -f, 1, 1, 1, 1e-5);

    Ref ortho = Identity();
    ortho.m[0][0] = 2 / (r - l);
    ortho.m[1][1] = 2 / (t - b);
    ortho.m[2][2] = -2 / (f - n);
    // The offsets sit in the last column here, because w stays 1 and nothing is divided by depth.
    ortho.m[0][3] = -(r + l) / (r - l);
    ortho.m[1][3] = -(t + b) / (t - b);
    ortho.m[2][3] = -(f + n) / (f - n);
    Mat4_Copy(m, kGeneral);
    EXPECT_EQ(Mat4_Ortho(m, l, r, b, t, n, f), m);
    ExpectMatrix(m, Product(FromStored(kGeneral), ortho), 1e-5);

    struct Empty { double l, r, b, t, n, f; };
    // Each case collapses one axis, in the order depth, width, height. The builder must return
    // null before it changes anything, as otherwise its formulas would divide by 0.
    for (const Empty &e : {Empty{0, 1, 0, 1, 2, 2}, {1, 1, 0, 1, 0, 1}, {0, 1, 3, 3, 0, 1}}) {
        Mat4_Copy(m, kGeneral);
        EXPECT_EQ(Mat4_Ortho(m, e.l, e.r, e.b, e.t, e.n, e.f), nullptr);
        ExpectMatrix(m, FromStored(kGeneral), 0, "left as it was");
    }
}

TEST(Matrix, Perspective) {
    float m[16];
    Mat4_Perspective(Mat4_Identity(m), 90, 2, 1, 100);
    // 90 degrees high: the near plane spans -1..1 in y and, at aspect 2, -2..2 in x.
    ExpectMaps(m, 2, 1, -1, 1, 1, -1, 1e-6);
    // At 100 units away the view is 100 times as large as at 1, so the opposite corner is (-200,
    // -100).
    ExpectMaps(m, -200, -100, -100, -1, -1, 1, 1e-5);
    // Clip z is (10 * 101 - 200) / 99 and w is 10, which gives about 0.818: depth is not linear in
    // distance.
    ExpectMaps(m, 0, 0, -10, 0, 0, (10.0 * 101 - 200) / (99 * 10), 1e-6);

    // The cotangent is taken of half the 60 degree angle, about 1.732; x is further divided by the
    // aspect.
    double cot = 1 / std::tan(30 * kPi / 180);
    Ref p{};
    p.m[0][0] = cot / 1.5;
    p.m[1][1] = cot;
    p.m[2][2] = -(50 + 0.1) / (50 - 0.1);
    p.m[2][3] = -2 * 50 * 0.1 / (50 - 0.1);
    p.m[3][2] = -1;
    Mat4_Copy(m, kGeneral);
    EXPECT_EQ(Mat4_Perspective(m, 60, 1.5f, 0.1f, 50), m);
    ExpectMatrix(m, Product(FromStored(kGeneral), p), 1e-4);

    struct Unchanged { float fovy, aspect, near_z, far_z; };
    // A zero angle, a zero aspect or an empty depth range leaves the matrix alone, yet the call
    // still returns it. Unlike with Mat4_Ortho, a caller can't detect this case from the result.
    for (const Unchanged &u : {Unchanged{0, 1, 1, 10}, {90, 0, 1, 10}, {90, 1, 5, 5}}) {
        Mat4_Copy(m, kGeneral);
        EXPECT_EQ(Mat4_Perspective(m, u.fovy, u.aspect, u.near_z, u.far_z), m);
        ExpectMatrix(m, FromStored(kGeneral), 0, "left as it was");
    }
}

TEST(Matrix, LookAt) {
    float m[16];
    // The eye already looks down -z with y up, so the view is a plain move by -5 along z: (1, 2,
    // 3) goes to (1, 2, -2).
    Mat4_LookAt(Mat4_Identity(m), 0, 0, 5, 0, 0, 0, 0, 1, 0);
    ExpectMaps(m, 0, 0, 0, 0, 0, -5, 1e-6);
    ExpectMaps(m, 1, 2, 3, 1, 2, -2, 1e-6);

    // Looking along (3, 4, 0) with z up: the eye goes to the origin, the centre straight ahead (-z),
    // up to +y and the right-hand side to +x.
    Mat4_LookAt(Mat4_Identity(m), 1, 2, 3, 4, 6, 3, 0, 0, 7);
    ExpectMaps(m, 1, 2, 3, 0, 0, 0, 1e-6);
    // The centre is (3, 4, 0) away from the eye, a distance of 5.
    ExpectMaps(m, 4, 6, 3, 0, 0, -5, 1e-5);
    // One unit up maps to exactly one unit of y although the up vector has length 7, so its length
    // must not scale the view.
    ExpectMaps(m, 1, 2, 4, 0, 1, 0, 1e-6);
    // The right-hand side is forward x up = (0.6, 0.8, 0) x (0, 0, 1) = (0.8, -0.6, 0).
    ExpectMaps(m, 1 + 0.8, 2 - 0.6, 3, 1, 0, 0, 1e-6);
}

TEST(Matrix, CanvasMatrices) {
    float m[16];
    EXPECT_EQ(Mat4_OrthoCanvas(Mat4_Identity(m), 640, 480), m);
    // Canvas y runs down, so the origin is the top left corner and maps to y = +1.
    ExpectMaps(m, 0, 0, 0, -1, 1, 0, 1e-6);
    ExpectMaps(m, 640, 480, 0, 1, -1, 0, 1e-6);
    // This is -2 / 8392 as a float, compared without tolerance.
    EXPECT_EQ(m[10], -0.00023832222f);
    ExpectMaps(m, 0, 0, 4196, -1, 1, -1, 1e-6);  // half the 8392-unit depth range

    Mat4_OrthoCentered(Mat4_Identity(m), 640, 480);
    // The same canvas with its origin in the middle: x runs from -320 to 320, and y still runs
    // down.
    ExpectMaps(m, -320, -240, 0, -1, 1, 0, 1e-6);
    ExpectMaps(m, 320, 240, 0, 1, -1, 0, 1e-6);

    // The arguments are a corner and a size, not two corners: x covers 100 to 300 and y covers 50
    // to 150, with the centre at (200, 100).
    Mat4_OrthoRect(Mat4_Identity(m), 100, 50, 200, 100);
    ExpectMaps(m, 100, 50, 0, -1, 1, 0, 1e-6);
    ExpectMaps(m, 300, 150, 0, 1, -1, 0, 1e-6);
    ExpectMaps(m, 200, 100, 0, 0, 0, 0, 1e-6);

    struct Empty { float width, height; };
    // All three builders must refuse an empty width or height and leave the matrix untouched, so
    // one copy serves the three calls.
    for (const Empty &e : {Empty{0, 480}, {640, 0}}) {
        Mat4_Copy(m, kGeneral);
        EXPECT_EQ(Mat4_OrthoCanvas(m, e.width, e.height), nullptr);
        EXPECT_EQ(Mat4_OrthoCentered(m, e.width, e.height), nullptr);
        EXPECT_EQ(Mat4_OrthoRect(m, 1, 1, e.width, e.height), nullptr);
        ExpectMatrix(m, FromStored(kGeneral), 0, "left as it was");
    }
}

TEST(Matrix, CanvasPerspectiveShowsTheCanvasOneToOne) {
    float m[16];
    EXPECT_EQ(Mat4_CanvasPerspective(Mat4_Identity(m), 800, 600), m);
    // At depth 0 the canvas fills the view with y running down, width / 2 in front of the eye.
    double depth = (1.00006103515625 * 400 - 2.00006103515625) / 400;
    ExpectMaps(m, 0, 0, 0, -1, 1, depth, 1e-4);
    ExpectMaps(m, 800, 600, 0, 1, -1, depth, 1e-4);
    ExpectMaps(m, 400, 300, 0, 0, 0, depth, 1e-4);
    // These elements are compared exactly. A rearranged calculation that rounds differently fails
    // here, even if the mapped points stay within their tolerance.
    EXPECT_EQ(m[0], 1.0000025f);
    EXPECT_EQ(m[8], 2.5000063e-6f);
    // Together with m[15] this makes w = 400 - z, so w is 400 at depth 0.
    EXPECT_EQ(m[11], -1);
    EXPECT_EQ(m[15], 400);  // the distance width / 2 ends up as w
}

TEST(Matrix, PickRegion) {
    const int viewport[4] = {10, 20, 640, 480};
    float m[16];
    // The region is centred on (110, 220) and measures 20 by 10, so it covers x from 100 to 120
    // and y from 215 to 225. The checks below expect its centre at 0 and its corners at -1 and 1.
    EXPECT_EQ(Mat4_PickRegion(Mat4_Identity(m), viewport, 110, 220, 20, 10), m);
    // Window point (px, py) in normalised device terms, then through the pick matrix.
    auto ndc = [&](double px, double py, double *out) {
        // Window x = 110 becomes (110 - 10) / 640 * 2 - 1 = -0.6875 before the pick matrix
        // stretches the region over the whole range.
        MapPoint(m, (px - viewport[0]) / viewport[2] * 2 - 1, (py - viewport[1]) / viewport[3] * 2 - 1, 0, out);
    };
    double out[3];
    ndc(110, 220, out);
    EXPECT_NEAR(out[0], 0, 1e-6);
    EXPECT_NEAR(out[1], 0, 1e-6);
    ndc(120, 225, out);
    EXPECT_NEAR(out[0], 1, 1e-6);
    EXPECT_NEAR(out[1], 1, 1e-6);
    ndc(100, 215, out);
    EXPECT_NEAR(out[0], -1, 1e-6);
    EXPECT_NEAR(out[1], -1, 1e-6);

    Mat4_Copy(m, kGeneral);
    // A zero or negative size is refused, and the matrix must survive both calls.
    EXPECT_EQ(Mat4_PickRegion(m, viewport, 1, 1, 0, 5), nullptr);
    EXPECT_EQ(Mat4_PickRegion(m, viewport, 1, 1, 5, -1), nullptr);
    ExpectMatrix(m, FromStored(kGeneral), 0, "left as it was");
}

TEST(Matrix, Invert) {
    // Inverse of move-then-scale, worked out by hand: scale by the reciprocals, then move back.
    float m[16], inverse[16];
    Mat4_Scale(Mat4_Translate(Mat4_Identity(m), 1, 2, 3), 2, 4, 8);
    EXPECT_EQ(Mat4_Invert(inverse, m), inverse);
    Ref want = Identity();
    want.m[0][0] = 0.5;
    want.m[1][1] = 0.25;
    want.m[2][2] = 0.125;
    // The inverse first moves back and then shrinks: x becomes (x - 1) * 0.5, so the offset is
    // -0.5. Likewise y has -2 * 0.25 and z has -3 * 0.125.
    want.m[0][3] = -0.5;
    want.m[1][3] = -0.5;
    want.m[2][3] = -0.375;
    ExpectMatrix(inverse, want, 1e-7);

    for (const float *source : {kGeneral, kOther}) {
        Mat4_Copy(m, source);
        // Fatal on failure, since the products below mean something only if m holds an inverse.
        ASSERT_EQ(Mat4_Invert(m, m), m);  // in place
        float stored[16];
        // The product is taken in double and only then rounded, and it is checked in both orders.
        ToStored(Product(FromStored(source), FromStored(m)), stored);
        ExpectMatrix(stored, Identity(), 1e-5, "matrix times inverse");
        ToStored(Product(FromStored(m), FromStored(source)), stored);
        ExpectMatrix(stored, Identity(), 1e-5, "inverse times matrix");
    }

    float singular[16];
    Mat4_Copy(singular, kGeneral);
    // A zero column makes the determinant 0, so no inverse exists.
    singular[4] = singular[5] = singular[6] = singular[7] = 0;  // column 1 is zero
    float untouched[16];
    // A marker value in all elements reveals even a partial write by the failing call.
    for (float &f : untouched)
        f = 42;
    EXPECT_EQ(Mat4_Invert(untouched, singular), nullptr);
    for (float f : untouched)
        EXPECT_EQ(f, 42);
}

TEST(Matrix, ProjectAndUnproject) {
    const int viewport[4] = {10, 20, 640, 480};
    float model[16], projection[16];
    // The model moves objects 10 units away from the eye, so object z = 0 is at eye z = -10.
    Mat4_Translate(Mat4_Identity(model), 0, 0, -10);
    Mat4_Perspective(Mat4_Identity(projection), 90, 640.0f / 480, 1, 100);

    // The point straight ahead lands in the viewport's centre.
    float wx, wy, wz;
    // The viewport's offset counts: its centre is (10 + 640 / 2, 20 + 480 / 2) = (330, 260).
    EXPECT_EQ(Mat4_Project(model, projection, viewport, &wx, &wy, &wz, 0, 0, 0), 1);
    EXPECT_NEAR(wx, 10 + 320, 1e-4);
    EXPECT_NEAR(wy, 20 + 240, 1e-4);
    double ndc[3];
    float pm[16];
    // The model comes first in the call because it has to act first on a point.
    Mat4_Multiply(pm, model, projection);
    MapPoint(pm, 0, 0, 0, ndc);
    // Window depth runs from 0 to 1, while normalised depth runs from -1 to 1.
    EXPECT_NEAR(wz, ndc[2] * 0.5 + 0.5, 1e-6);

    // A point on the near plane's top right corner lands on the viewport's top right.
    EXPECT_EQ(Mat4_Project(model, projection, viewport, &wx, &wy, nullptr, 640.0f / 480, 1, 9), 1);
    // Object z = 9 is at eye z = -1, on the near plane, where the view reaches 4 / 3 in x and 1 in
    // y. That gives 10 + 640 = 650 and 20 + 480 = 500.
    EXPECT_NEAR(wx, 650, 1e-3);
    EXPECT_NEAR(wy, 500, 1e-3);
    // The flipped form measures y from the top of a 600 high window: 600 - 500 = 100. Outputs that
    // aren't wanted may be null.
    EXPECT_EQ(Mat4_ProjectFlipY(model, projection, viewport, 600, nullptr, &wy, nullptr, 640.0f / 480, 1, 9), 1);
    EXPECT_NEAR(wy, 100, 1e-3);

    const float points[][3] = {{1, 2, 3}, {-4, 0.5f, -20}, {0, 0, 5}};
    // Projecting and then unprojecting must return the starting point, in both the plain and the
    // flipped form. The points lie 7, 30 and 5 units in front of the eye, so none has w = 0.
    for (const auto &p : points) {
        float x, y, z;
        ASSERT_EQ(Mat4_Project(model, projection, viewport, &wx, &wy, &wz, p[0], p[1], p[2]), 1);
        ASSERT_EQ(Mat4_Unproject(model, projection, viewport, &x, &y, &z, wx, wy, wz), 1);
        EXPECT_NEAR(x, p[0], 1e-3);
        EXPECT_NEAR(y, p[1], 1e-3);
        EXPECT_NEAR(z, p[2], 1e-3);
        ASSERT_EQ(Mat4_ProjectFlipY(model, projection, viewport, 600, &wx, &wy, &wz, p[0], p[1], p[2]), 1);
        ASSERT_EQ(Mat4_UnprojectFlipY(model, projection, viewport, 600, &x, &y, &z, wx, wy, wz), 1);
        EXPECT_NEAR(x, p[0], 1e-3);
        EXPECT_NEAR(y, p[1], 1e-3);
        EXPECT_NEAR(z, p[2], 1e-3);
    }

    // A point in the eye's own plane has w 0; a flat projection cannot be inverted.
    EXPECT_EQ(Mat4_Project(model, projection, viewport, &wx, &wy, &wz, 3, 3, 10), 0);
    float flat[16];
    // Scaling z by 0 loses the depth, which makes the combined matrix singular.
    Mat4_Scale(Mat4_Identity(flat), 1, 1, 0);
    // The marker shows that a failed call leaves its output alone.
    float x = 99;
    EXPECT_EQ(Mat4_Unproject(model, flat, viewport, &x, nullptr, nullptr, 1, 1, 0.5f), 0);
    EXPECT_EQ(x, 99);
}

TEST(Matrix, TextShowsOneColumnPerLine) {
    float m[16];
    // The offsets appear in the last bracket, since each bracket holds four consecutive stored
    // elements.
    Mat4_Translate(Mat4_Identity(m), 1, 2.5f, -3);
    EXPECT_STREQ(Mat4_ToText(m), "\n[1, 0, 0, 0]\n[0, 1, 0, 0]\n[0, 0, 1, 0]\n[1, 2.5, -3, 1]\n");
    // Nine significant digits are enough to tell any two floats apart, so 0.1f shows its rounding
    // error.
    m[0] = 0.1f;
    EXPECT_EQ(std::string(Mat4_ToText(m)).substr(0, 14), "\n[0.100000001,");
}

TEST(Matrix, CompareGLAlertsEachDifference) {
    float ours[16], theirs[16];
    Mat4_Identity(ours);
    Mat4_Identity(theirs);
    {
        // The inner scope ends this capture before the next one begins, which keeps the two sets
        // of alerts separate.
        AlertCapture alerts;
        EXPECT_EQ(Mat4_CompareGL(ours, theirs), 0);
        EXPECT_TRUE(alerts.boxes().empty());
    }
    // The two changed elements mirror each other across the diagonal, so an index reported by rows
    // instead of in storage order would swap the messages.
    theirs[3] = 0.5f;
    theirs[12] = -2;
    AlertCapture alerts;
    // The result is 0 with differences too, so the alerts are what reports them.
    EXPECT_EQ(Mat4_CompareGL(ours, theirs), 0);
    ASSERT_EQ(alerts.boxes().size(), 2u);
    // The delta is ours minus theirs: 0 - 0.5 = -0.5 here and 0 - (-2) = 2 in the next.
    EXPECT_EQ(alerts.boxes()[0], "Alert|3 us 0.000000 GL 0.500000 delta -0.500000");
    EXPECT_EQ(alerts.boxes()[1], "Alert|12 us 0.000000 GL -2.000000 delta 2.000000");
}

}  // namespace
