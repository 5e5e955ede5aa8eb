// Matrix and vector helpers in Direct3D's row-vector convention (p' = p x M).

#include <cmath>
#include <cstring>

#include "demo.h"

void Mat4Identity(D3DMATRIX* m) {
    std::memset(m, 0, sizeof *m);
    m->_11 = m->_22 = m->_33 = m->_44 = 1.0f;
}

// Element access by row and column, 0-based: the sixteen floats are stored row by row.
static inline float& At(D3DMATRIX* m, int row, int col) { return (&m->_11)[row * 4 + col]; }
static inline float At(const D3DMATRIX* m, int row, int col) { return (&m->_11)[row * 4 + col]; }

void Mat4Multiply(D3DMATRIX* out, const D3DMATRIX* a, const D3DMATRIX* b) {
    // Into a temporary first, so that out may be a or b.
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            At(&r, i, j) = At(a, i, 0) * At(b, 0, j) + At(a, i, 1) * At(b, 1, j) + At(a, i, 2) * At(b, 2, j) +
                           At(a, i, 3) * At(b, 3, j);
    *out = r;
}

void Mat4RotateXYZ(D3DMATRIX* m, float ax, float ay, float az) {
    D3DMATRIX r;
    float c = std::cos(ax), s = std::sin(ax);
    Mat4Identity(&r);
    r._22 = c;
    r._23 = s;
    r._32 = -s;
    r._33 = c;
    Mat4Multiply(m, m, &r);

    c = std::cos(ay);
    s = std::sin(ay);
    Mat4Identity(&r);
    r._11 = c;
    r._13 = -s;
    r._31 = s;
    r._33 = c;
    Mat4Multiply(m, m, &r);

    c = std::cos(az);
    s = std::sin(az);
    Mat4Identity(&r);
    r._11 = c;
    r._12 = s;
    r._21 = -s;
    r._22 = c;
    Mat4Multiply(m, m, &r);
}

void Mat4InvertAffine(D3DMATRIX* m) {
    const double a11 = m->_11, a12 = m->_12, a13 = m->_13;
    const double a21 = m->_21, a22 = m->_22, a23 = m->_23;
    const double a31 = m->_31, a32 = m->_32, a33 = m->_33;

    // The six signed products of the determinant go into a positive and a negative sum, so that
    // a determinant lost in cancellation can be told from a genuinely small one.
    const double products[6] = {a11 * a22 * a33,  a12 * a23 * a31,  a13 * a21 * a32,
                                -a13 * a22 * a31, -a12 * a21 * a33, -a11 * a23 * a32};
    double positive = 0.0, negative = 0.0;
    for (double p : products) {
        if (p >= 0.0)
            positive += p;
        else
            negative += p;
    }
    const double det = positive + negative;
    if (det == 0.0 || std::fabs(det / (positive - negative)) < 1e-15) {
        OutputDebugStringA("Matrix has no inverse : singular matrix\n");
        return;
    }

    const double r = 1.0 / det;
    D3DMATRIX inv;
    inv._11 = float((a22 * a33 - a23 * a32) * r);
    inv._12 = float(-(a12 * a33 - a13 * a32) * r);
    inv._13 = float((a12 * a23 - a13 * a22) * r);
    inv._21 = float(-(a21 * a33 - a23 * a31) * r);
    inv._22 = float((a11 * a33 - a13 * a31) * r);
    inv._23 = float(-(a11 * a23 - a13 * a21) * r);
    inv._31 = float((a21 * a32 - a22 * a31) * r);
    inv._32 = float(-(a11 * a32 - a12 * a31) * r);
    inv._33 = float((a11 * a22 - a12 * a21) * r);

    // The inverse translation is minus the old translation taken through the inverted block.
    const float tx = m->_41, ty = m->_42, tz = m->_43;
    inv._41 = -(tx * inv._11 + ty * inv._21 + tz * inv._31);
    inv._42 = -(tx * inv._12 + ty * inv._22 + tz * inv._32);
    inv._43 = -(tx * inv._13 + ty * inv._23 + tz * inv._33);
    inv._14 = inv._24 = inv._34 = 0.0f;
    inv._44 = 1.0f;
    *m = inv;
}

void Mat4LookAt(D3DMATRIX* out, const D3DVECTOR* eye, const D3DVECTOR* target, const D3DVECTOR* up, float roll) {
    static const D3DVECTOR defaultUp = {0.0f, 1.0f, 0.0f};
    if (!up) up = &defaultUp;
    Mat4Identity(out);

    D3DVECTOR forward = {target->x - eye->x, target->y - eye->y, target->z - eye->z};
    Vec3Normalize(&forward);
    D3DVECTOR right;
    Vec3Cross(&right, up, &forward);
    // Up parallel to the view direction leaves no right vector; any perpendicular one will do.
    if (right.x == 0.0f && right.y == 0.0f && right.z == 0.0f) right = {0.0f, 0.0f, 1.0f};
    D3DVECTOR upward;
    Vec3Cross(&upward, &forward, &right);
    Vec3Normalize(&right);
    Vec3Normalize(&upward);

    out->_11 = right.x;
    out->_21 = right.y;
    out->_31 = right.z;
    out->_12 = upward.x;
    out->_22 = upward.y;
    out->_32 = upward.z;
    out->_13 = forward.x;
    out->_23 = forward.y;
    out->_33 = forward.z;
    out->_41 = -Vec3Dot(&right, eye);
    out->_42 = -Vec3Dot(&upward, eye);
    out->_43 = -Vec3Dot(&forward, eye);

    if (roll != 0.0f) {
        D3DMATRIX rz;
        Mat4Identity(&rz);
        Mat4RotateXYZ(&rz, 0.0f, 0.0f, -roll);
        Mat4Multiply(out, out, &rz);
    }
}

float Vec3Dot(const D3DVECTOR* a, const D3DVECTOR* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

void Vec3Cross(D3DVECTOR* out, const D3DVECTOR* a, const D3DVECTOR* b) {
    const D3DVECTOR r = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    *out = r;
}

void Vec3Normalize(D3DVECTOR* v) {
    const float len2 = v->x * v->x + v->y * v->y + v->z * v->z;
    if (len2 == 0.0f) return;
    const float k = 1.0f / std::sqrt(len2);
    v->x *= k;
    v->y *= k;
    v->z *= k;
}
