// The demo's CPU vertex pipeline: projection to screen space, one directional light, and
// sphere-map coordinates. Each routine reduces its matrix to the entries it needs and makes one
// pass over the vertices.

#include <cmath>

#include "demo.h"

void TransformAndProject(const D3DMATRIX* world, int count, const float* positions, D3DTLVERTEX* out,
                         int width, int height, const D3DVECTOR* eye, const D3DVECTOR* target, float roll,
                         float nearPlane, float farPlane, float fovX, float fovY) {
    D3DMATRIX view, m;
    Mat4LookAt(&view, eye, target, nullptr, roll);
    Mat4Multiply(&m, world, &view);

    // Direct3D's perspective matrix divided by the near distance: w is view-space z / near, so
    // that it is 1 on the near plane, where depth is 0.
    const float a = 1.0f / (nearPlane * std::tan(fovX / 2.0f));
    const float verticalFov = fovY != 0.0f ? fovY : fovX * (float(height) / float(width));
    const float b = 1.0f / (nearPlane * std::tan(verticalFov / 2.0f));
    D3DMATRIX projection = {};
    projection._11 = a;
    projection._22 = b;
    projection._33 = farPlane / (nearPlane * (farPlane - nearPlane));
    projection._34 = 1.0f / nearPlane;
    projection._43 = -farPlane / (farPlane - nearPlane);
    Mat4Multiply(&m, &m, &projection);

    // Integer halves: an odd width centres on the pixel to the left of the middle.
    const float halfWidth = float(width / 2);
    const float halfHeight = float(height / 2);
    const float q = farPlane / (farPlane - nearPlane);

    // The depth column is not needed: sz follows from rhw.
    for (int i = 0; i < count; ++i) {
        const float x = positions[3 * i], y = positions[3 * i + 1], z = positions[3 * i + 2];
        const float hx = x * m._11 + y * m._21 + z * m._31 + m._41;
        const float hy = x * m._12 + y * m._22 + z * m._32 + m._42;
        const float hw = x * m._14 + y * m._24 + z * m._34 + m._44;
        const float rhw = 1.0f / hw;
        out[i].sx = halfWidth * (hx * rhw + 1.0f);
        out[i].sy = halfHeight * (1.0f - hy * rhw);
        out[i].sz = q * (1.0f - rhw);
        out[i].rhw = rhw;
    }
}

// One channel of a lit colour: the channel scaled by the cosine. A normal longer than one
// could push the product past 255 and into the next channel; it is held at 255.
static inline DWORD LitChannel(DWORD channel, float d) {
    const float v = float(channel) * d;
    return v >= 255.0f ? 255u : DWORD(v);
}

void ComputeDiffuseLight(const D3DMATRIX* world, int count, const float* normals, D3DTLVERTEX* out,
                         const D3DVECTOR* lightDirection, D3DCOLOR colour) {
    // Rather than turning every normal into world space, bring the light into object space once.
    // A singular world matrix is reported by the inversion and used as it is.
    D3DMATRIX inverse = *world;
    Mat4InvertAffine(&inverse);
    const D3DVECTOR& l = *lightDirection;
    // Negated: the vector points from the surface towards the light.
    D3DVECTOR toLight = {-(l.x * inverse._11 + l.y * inverse._21 + l.z * inverse._31),
                         -(l.x * inverse._12 + l.y * inverse._22 + l.z * inverse._32),
                         -(l.x * inverse._13 + l.y * inverse._23 + l.z * inverse._33)};
    Vec3Normalize(&toLight);

    const DWORD alpha = colour & 0xFF000000u;
    const DWORD red = (colour >> 16) & 0xFF, green = (colour >> 8) & 0xFF, blue = colour & 0xFF;

    for (int i = 0; i < count; ++i) {
        const float* n = normals + 3 * i;
        const float d = n[0] * toLight.x + n[1] * toLight.y + n[2] * toLight.z;
        // Turned away (or not a number): black, the colour's alpha kept.
        if (!(d > 0.0f)) {
            out[i].color = alpha;
            continue;
        }
        out[i].color = alpha | LitChannel(red, d) << 16 | LitChannel(green, d) << 8 | LitChannel(blue, d);
    }
}

void ComputeEnvMapUV(const D3DMATRIX* world, int count, const float* normals, D3DTLVERTEX* out,
                     const D3DVECTOR* eye, const D3DVECTOR* target, float roll) {
    D3DMATRIX view, m;
    Mat4LookAt(&view, eye, target, nullptr, roll);
    Mat4Multiply(&m, world, &view);

    // Halved rotation entries map the view-space normal's x and y from -1..1 to 0..1 after the
    // 0.5 offset. The translation plays no part: normals are directions.
    const float m11 = m._11 * 0.5f, m21 = m._21 * 0.5f, m31 = m._31 * 0.5f;
    const float m12 = m._12 * 0.5f, m22 = m._22 * 0.5f, m32 = m._32 * 0.5f;
    for (int i = 0; i < count; ++i) {
        const float* n = normals + 3 * i;
        out[i].tu = n[0] * m11 + n[1] * m21 + n[2] * m31 + 0.5f;
        out[i].tv = n[0] * m12 + n[1] * m22 + n[2] * m32 + 0.5f;
    }
}
