// Matrix and vector helpers: composition order, aliasing, inversion and the view matrix.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "demo.h"
#include "debug_capture.h"

namespace {

constexpr float kPi = 3.14159265f;

D3DMATRIX Translation(float x, float y, float z) {
    D3DMATRIX m;
    Mat4Identity(&m);
    m._41 = x;
    m._42 = y;
    m._43 = z;
    return m;
}

D3DVECTOR Apply(const D3DMATRIX& m, D3DVECTOR p) {
    return {p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
            p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43};
}

void ExpectMatrixNear(const D3DMATRIX& actual, const D3DMATRIX& expected, float tolerance) {
    const float* a = &actual._11;
    const float* e = &expected._11;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], e[i], tolerance) << "entry _" << (i / 4 + 1) << (i % 4 + 1);
}

void ExpectVectorNear(D3DVECTOR actual, D3DVECTOR expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A matrix with no special structure: every entry different, fourth column included.
D3DMATRIX Irregular() {
    D3DMATRIX m;
    float* e = &m._11;
    for (int i = 0; i < 16; ++i) e[i] = 0.5f + 0.25f * float(i) - 0.125f * float(i * i % 7);
    return m;
}

TEST(Mat4Multiply, AppliesTheLeftOperandFirst) {
    // Move out along x, then turn a quarter about z: (1, 0, 0) ends at (0, 11, 0).
    const D3DMATRIX move = Translation(10, 0, 0);
    D3DMATRIX turn;
    Mat4Identity(&turn);
    Mat4RotateXYZ(&turn, 0, 0, kPi / 2);
    D3DMATRIX both;
    Mat4Multiply(&both, &move, &turn);
    ExpectVectorNear(Apply(both, {1, 0, 0}), {0, 11, 0}, 1e-5f);
}

TEST(Mat4Multiply, OutputMayAliasEitherOperand) {
    const D3DMATRIX a = Irregular();
    const D3DMATRIX b = Translation(3, -4, 5);
    D3DMATRIX expectedSquare, expectedAB, expectedBA;
    Mat4Multiply(&expectedSquare, &a, &a);
    Mat4Multiply(&expectedAB, &a, &b);
    Mat4Multiply(&expectedBA, &b, &a);
    // A plain product into a fresh matrix, by hand, checks the reference itself.
    EXPECT_FLOAT_EQ(expectedSquare._12, a._11 * a._12 + a._12 * a._22 + a._13 * a._32 + a._14 * a._42);

    D3DMATRIX m = a;
    Mat4Multiply(&m, &m, &m);
    ExpectMatrixNear(m, expectedSquare, 0);
    m = a;
    Mat4Multiply(&m, &m, &b);
    ExpectMatrixNear(m, expectedAB, 0);
    m = a;
    Mat4Multiply(&m, &b, &m);
    ExpectMatrixNear(m, expectedBA, 0);
}

TEST(Mat4RotateXYZ, TurnsAboutXThenYThenZAndKeepsWhatWasThere) {
    // Each single rotation by a quarter turn, with the sense of Direct3D's matrices.
    struct Case {
        float ax, ay, az;
        D3DVECTOR in, out;
    } cases[] = {
        {kPi / 2, 0, 0, {0, 1, 0}, {0, 0, 1}},
        {0, kPi / 2, 0, {0, 0, 1}, {1, 0, 0}},
        {0, 0, kPi / 2, {1, 0, 0}, {0, 1, 0}},
        // x first: y goes to z, then y turns z to x.
        {kPi / 2, kPi / 2, 0, {0, 1, 0}, {1, 0, 0}},
        // x carries y to z, which the turn about z leaves where it is.
        {kPi / 2, 0, kPi / 2, {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        D3DMATRIX m;
        Mat4Identity(&m);
        Mat4RotateXYZ(&m, c.ax, c.ay, c.az);
        ExpectVectorNear(Apply(m, c.in), c.out, 1e-6f);
    }
    // The matrix is not reset: a translation already in it is turned with everything else.
    D3DMATRIX m = Translation(2, 0, 0);
    Mat4RotateXYZ(&m, 0, 0, kPi / 2);
    ExpectVectorNear(Apply(m, {0, 0, 0}), {0, 2, 0}, 1e-6f);
}

TEST(Mat4InvertAffine, InvertsIdentityTranslationAndGeneralAffine) {
    D3DMATRIX m;
    Mat4Identity(&m);
    D3DMATRIX identity = m;
    Mat4InvertAffine(&m);
    ExpectMatrixNear(m, identity, 0);

    m = Translation(7, -8, 9);
    Mat4InvertAffine(&m);
    ExpectMatrixNear(m, Translation(-7, 8, -9), 0);

    // Rotation, non-uniform scale and translation: m x inverse(m) is the identity.
    D3DMATRIX a;
    Mat4Identity(&a);
    a._11 = 2.0f;
    a._22 = 0.5f;
    a._33 = 3.0f;
    Mat4RotateXYZ(&a, 0.3f, -1.1f, 2.0f);
    a._41 = 10.0f;
    a._42 = -20.0f;
    a._43 = 30.0f;
    D3DMATRIX inverse = a;
    Mat4InvertAffine(&inverse);
    D3DMATRIX product;
    Mat4Multiply(&product, &a, &inverse);
    ExpectMatrixNear(product, identity, 1e-5f);
    EXPECT_EQ(inverse._14, 0.0f);
    EXPECT_EQ(inverse._24, 0.0f);
    EXPECT_EQ(inverse._34, 0.0f);
    EXPECT_EQ(inverse._44, 1.0f);
}

TEST(Mat4InvertAffine, SingularMatrixIsReportedAndLeftUnchanged) {
    D3DMATRIX zeroRow = Irregular();
    zeroRow._21 = zeroRow._22 = zeroRow._23 = 0.0f;
    // Two equal rows: every product cancels exactly.
    D3DMATRIX equalRows = Irregular();
    equalRows._31 = equalRows._11;
    equalRows._32 = equalRows._12;
    equalRows._33 = equalRows._13;
    for (D3DMATRIX singular : {zeroRow, equalRows}) {
        D3DMATRIX m = singular;
        DebugCapture capture;
        Mat4InvertAffine(&m);
        EXPECT_EQ(capture.Text(), "Matrix has no inverse : singular matrix\n");
        ExpectMatrixNear(m, singular, 0);
    }
    // An invertible matrix says nothing.
    D3DMATRIX m = Irregular();
    m._11 += 5.0f;
    DebugCapture capture;
    Mat4InvertAffine(&m);
    EXPECT_EQ(capture.Text(), "");
}

TEST(Mat4LookAt, DemoCameraIsAPureTranslation) {
    const D3DVECTOR eye = {0, 0, -360}, target = {0, 0, 0};
    D3DMATRIX view;
    Mat4LookAt(&view, &eye, &target, nullptr, 0);
    ExpectMatrixNear(view, Translation(0, 0, 360), 0);
}

TEST(Mat4LookAt, EyeAboveTargetUsesZAsRight) {
    const D3DVECTOR eye = {0, 50, 0}, target = {0, 0, 0};
    D3DMATRIX view;
    Mat4LookAt(&view, &eye, &target, nullptr, 0);
    for (float v : {view._11, view._21, view._31, view._12, view._22, view._32, view._13, view._23, view._33})
        EXPECT_FALSE(std::isnan(v));
    // Right is +z, forward is -y, and up (forward x right) is -x.
    ExpectVectorNear({view._11, view._21, view._31}, {0, 0, 1}, 0);
    ExpectVectorNear({view._13, view._23, view._33}, {0, -1, 0}, 0);
    ExpectVectorNear({view._12, view._22, view._32}, {-1, 0, 0}, 0);
    // The target lies straight ahead, 50 units away.
    ExpectVectorNear(Apply(view, target), {0, 0, 50}, 1e-5f);
}

TEST(Mat4LookAt, GeneralCameraAndRoll) {
    const D3DVECTOR eye = {100, 40, -200}, target = {10, -5, 30}, up = {0, 2, 0};
    D3DMATRIX view;
    Mat4LookAt(&view, &eye, &target, &up, 0);
    // The eye goes to the origin and the target onto the +z axis at its distance.
    const float distance = std::sqrt(90.f * 90.f + 45.f * 45.f + 230.f * 230.f);
    ExpectVectorNear(Apply(view, eye), {0, 0, 0}, 1e-3f);
    ExpectVectorNear(Apply(view, target), {0, 0, distance}, 1e-3f);

    // A quarter roll: what was up in the view is now to the right.
    const D3DVECTOR origin = {0, 0, 0}, front = {0, 0, 10}, above = {0, 1, 0};
    Mat4LookAt(&view, &front, &origin, nullptr, kPi / 2);
    const D3DVECTOR p = Apply(view, above);
    ExpectVectorNear(p, {1, 0, 10}, 1e-5f);
}

TEST(Vec3, DotCrossAndNormalize) {
    D3DVECTOR a = {1, 2, 3}, b = {-4, 5, 0.5f};
    EXPECT_FLOAT_EQ(Vec3Dot(&a, &b), -4 + 10 + 1.5f);
    D3DVECTOR expected = {2 * 0.5f - 3 * 5, 3 * -4 - 1 * 0.5f, 1 * 5 - 2 * -4};
    D3DVECTOR out;
    Vec3Cross(&out, &a, &b);
    ExpectVectorNear(out, expected, 0);
    // Aliased output: the product is taken before anything is stored.
    D3DVECTOR c = a;
    Vec3Cross(&c, &c, &b);
    ExpectVectorNear(c, expected, 0);
    c = b;
    Vec3Cross(&c, &a, &c);
    ExpectVectorNear(c, expected, 0);

    D3DVECTOR v = {3, 0, -4};
    Vec3Normalize(&v);
    ExpectVectorNear(v, {0.6f, 0, -0.8f}, 1e-7f);
    D3DVECTOR zero = {0, 0, 0};
    Vec3Normalize(&zero);
    ExpectVectorNear(zero, {0, 0, 0}, 0);
    EXPECT_FALSE(std::signbit(zero.x) || std::isnan(zero.x));
}

}  // namespace
