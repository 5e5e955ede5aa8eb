// Pieces of the tests that draw untransformed vertices through a device: matrices, a sphere and
// a floor of untransformed vertices with normals, lights and materials.
#pragma once

#include <cmath>
#include <vector>

#include "d3d.h"

namespace d3dtest {

// The other matrices here start from this one or from zeros, so elements that are not named have a
// known value.
inline D3DMATRIX IdentityMatrix() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Vectors are rows multiplied from the left, so the offset stands in the fourth row.
inline D3DMATRIX TranslationMatrix(float x, float y, float z) {
    D3DMATRIX m = IdentityMatrix();
    m._41 = x, m._42 = y, m._43 = z;
    return m;
}

inline D3DMATRIX ScalingMatrix(float x, float y, float z) {
    D3DMATRIX m = IdentityMatrix();
    m._11 = x, m._22 = y, m._33 = z;
    return m;
}

// A left-handed camera at `eye` looking at `at`, y up.
inline D3DMATRIX LookAt(D3DVECTOR eye, D3DVECTOR at) {
    // Divides by the length without a check, so `eye` and `at` must differ.
    auto norm = [](D3DVECTOR v) {
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return D3DVECTOR{v.x / l, v.y / l, v.z / l};
    };
    auto cross = [](D3DVECTOR a, D3DVECTOR b) {
        return D3DVECTOR{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto dot = [](D3DVECTOR a, D3DVECTOR b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const D3DVECTOR z = norm({at.x - eye.x, at.y - eye.y, at.z - eye.z});
    // The right axis comes from world up and the view direction, so the camera must not look
    // straight up or down: the cross product would be zero.
    const D3DVECTOR x = norm(cross({0, 1, 0}, z));
    // Already of unit length, because z and x are perpendicular unit vectors.
    const D3DVECTOR y = cross(z, x);
    D3DMATRIX m = IdentityMatrix();
    m._11 = x.x, m._21 = x.y, m._31 = x.z;
    m._12 = y.x, m._22 = y.y, m._32 = y.z;
    m._13 = z.x, m._23 = z.y, m._33 = z.z;
    // The offset is the eye measured along the camera's axes, negated. An eye at (0, 0, -4)
    // looking at the origin gives _43 = 4, the same as moving the world 4 units away.
    m._41 = -dot(x, eye), m._42 = -dot(y, eye), m._43 = -dot(z, eye);
    return m;
}

// Camera-space depth near..far to 0..1, w = z.
inline D3DMATRIX PerspectiveMatrix(float fovY, float aspect, float zn, float zf) {
    // With zn = 1 and zf = 50, q is 50/49: depth 1 gives q - q = 0, and depth 50 gives (2500 - 50)
    // / 49 = 50, which divided by w = 50 is 1. The two planes must not be equal.
    const float h = 1.0f / std::tan(fovY * 0.5f), q = zf / (zf - zn);
    D3DMATRIX m{};
    m._11 = h / aspect, m._22 = h, m._33 = q, m._34 = 1.0f, m._43 = -q * zn;
    return m;
}

inline D3DCOLORVALUE ColorValue(float r, float g, float b, float a = 1.0f) {
    D3DCOLORVALUE c;
    c.r = r, c.g = g, c.b = b, c.a = a;
    return c;
}

// Specular, emissive and power stay zero unless the caller sets them.
inline D3DMATERIAL7 Material(D3DCOLORVALUE diffuse, D3DCOLORVALUE ambient = ColorValue(0, 0, 0)) {
    D3DMATERIAL7 m{};
    m.diffuse = diffuse;
    m.ambient = ambient;
    return m;
}

// The direction is stored as given, without normalising, and specular and ambient stay black.
inline D3DLIGHT7 DirectionalLight(float x, float y, float z, D3DCOLORVALUE c = ColorValue(1, 1, 1)) {
    D3DLIGHT7 l{};
    l.dltType = D3DLIGHT_DIRECTIONAL;
    l.dcvDiffuse = c;
    l.dvDirection = {x, y, z};
    return l;
}

// Also the base for spot lights: callers change the type and add direction and cone angles. At
// least one attenuation factor must be above zero, or SetLight refuses the light.
inline D3DLIGHT7 PointLight(float x, float y, float z, float range, float a0, float a1, float a2,
                            D3DCOLORVALUE c = ColorValue(1, 1, 1)) {
    D3DLIGHT7 l{};
    l.dltType = D3DLIGHT_POINT;
    l.dcvDiffuse = c;
    l.dvPosition = {x, y, z};
    l.dvRange = range;
    l.dvAttenuation0 = a0, l.dvAttenuation1 = a1, l.dvAttenuation2 = a2;
    return l;
}

// A mesh of D3DVERTEX (position, normal, one coordinate pair) drawn as an indexed list.
struct Mesh {
    std::vector<D3DVERTEX> vertices;
    // Sixteen-bit indices limit a mesh to 65536 vertices; the builders below do not check this.
    std::vector<WORD> indices;
};

// A sphere of `radius` around `centre`, `rings` x `segments` quads; u around, v from top.
inline Mesh Sphere(float radius, int rings, int segments, D3DVECTOR centre = {0, 0, 0}) {
    Mesh m;
    const float pi = 3.14159265f;
    // Both loops include their last value. The seam column is stored twice so that u can reach 1
    // there, and a pole is a whole row of vertices at one position. 12 rings and 16 segments make
    // 13 x 17 = 221 vertices.
    for (int r = 0; r <= rings; ++r) {
        const float theta = pi * r / rings;
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2 * pi * s / segments;
            const float nx = std::sin(theta) * std::cos(phi), ny = std::cos(theta), nz = std::sin(theta) * std::sin(phi);
            m.vertices.push_back({centre.x + radius * nx, centre.y + radius * ny, centre.z + radius * nz, nx, ny, nz,
                                  float(s) / segments, float(r) / rings});
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // `a` is the quad's corner and `b` the vertex one ring below it. With 16 segments a
            // row has 17 vertices, so r = 1, s = 2 gives a = 19 and b = 36.
            const WORD a = WORD(r * (segments + 1) + s), b = WORD(a + segments + 1);
            // Clockwise seen from outside.
            for (WORD i : {a, WORD(a + 1), b, WORD(a + 1), WORD(b + 1), b}) m.indices.push_back(i);
        }
    return m;
}

// A square floor at height y, n x n quads across 2 half-sizes, facing up.
inline Mesh Floor(float y, float half, int n) {
    Mesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = -half + 2 * half * i / n, z = -half + 2 * half * j / n;
            m.vertices.push_back({x, y, z, 0, 1, 0, float(i) / n, float(j) / n});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Rows run towards +z here, so the order a, b, a + 1 is clockwise seen from above. `n`
            // must be at least 1.
            const WORD a = WORD(j * (n + 1) + i), b = WORD(a + n + 1);
            for (WORD k : {a, b, WORD(a + 1), WORD(a + 1), b, WORD(b + 1)}) m.indices.push_back(k);
        }
    return m;
}

// The device takes non-const pointers, hence the casts. The call belongs between BeginScene and
// EndScene, and the vertex format must keep matching D3DVERTEX.
inline HRESULT DrawMesh(LPDIRECT3DDEVICE7 d, const Mesh& m, DWORD flags = 0) {
    return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_VERTEX, const_cast<D3DVERTEX*>(m.vertices.data()),
                                   DWORD(m.vertices.size()), const_cast<WORD*>(m.indices.data()), DWORD(m.indices.size()),
                                   flags);
}

}  // namespace d3dtest
