// Builds the lit frame: pictures, the torus, the help window, the camera, lights and material.
#include "lit_scene.h"

#include <algorithm>
#include <cmath>

namespace lit {

namespace {

constexpr float kPi = 3.14159265f;

// Makes a repeatable test picture from its size and seed alone, so the renderers get identical
// texels: smooth colour waves, white grid lines every 32 pixels and, on request, two levels of
// alpha.
Picture MakePicture(uint32_t w, uint32_t h, uint32_t seed, bool alpha) {
    Picture p;
    p.width = w;
    p.height = h;
    p.argb.resize(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float fx = float(x) / float(w), fy = float(y) / float(h), s = float(seed);
            // A sine scaled by 127.5 around 127.5 stays within 0..255, so the conversion to
            // unsigned gets no negative value; the min calls below guard the top end.
            uint32_t r = uint32_t(127.5f + 127.5f * std::sin(6.0f * fx + s + 3.0f * fy));
            uint32_t g = uint32_t(127.5f + 127.5f * std::sin(5.0f * fy + 2.0f * s));
            uint32_t b = uint32_t(127.5f + 127.5f * std::cos(4.0f * (fx + fy) + s));
            // The seed shifts the grid: with seed 1 the first white column is x = 31, with seed 7
            // it is x = 25.
            if ((x + seed) % 32 == 0 || (y + seed) % 32 == 0) r = g = b = 255;
            // Alpha changes in 8 x 8 blocks along diagonals. In the 16 x 16 panel only the top
            // left block has 255, and the other three have 96.
            const uint32_t a = alpha ? ((x / 8 + y / 8) % 3 == 0 ? 255u : 96u) : 255u;
            p.argb[size_t{y} * w + x] = a << 24 | std::min(r, 255u) << 16 | std::min(g, 255u) << 8 | std::min(b, 255u);
        }
    return p;
}

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// With row vectors a is applied before b. The result is a separate matrix, so neither input
// changes while it is being read.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    const float(*x)[4] = reinterpret_cast<const float(*)[4]>(&a._11);
    const float(*y)[4] = reinterpret_cast<const float(*)[4]>(&b._11);
    D3DMATRIX r;
    float(*o)[4] = reinterpret_cast<float(*)[4]>(&r._11);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) o[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j] + x[i][3] * y[3][j];
    return r;
}

D3DCOLORVALUE Color(float r, float g, float b, float a = 1.0f) {
    D3DCOLORVALUE c;
    c.r = r, c.g = g, c.b = b, c.a = a;
    return c;
}

// Depth 0 is the nearest value, and a reciprocal w of 1 means no perspective.
ScreenVertex Screen(float x, float y, uint32_t c, float u, float v) { return {x, y, 0.0f, 1.0f, c, u, v}; }

}  // namespace

Scene::Scene(uint32_t w, uint32_t h) : width(w), height(h) {
    background = MakePicture(256, 256, 1, false);
    env = MakePicture(256, 256, 7, false);
    tex = MakePicture(256, 256, 13, false);
    font = MakePicture(256, 256, 21, true);
    panel = MakePicture(16, 16, 5, true);
    const float fw = float(w), fh = float(h);
    // Corners run top left, top right, bottom left, bottom right, as a four-vertex strip needs, at
    // the far depth 1 so that the model is drawn over them.
    backgroundQuad = {{0, 0, 1, 1, 0xFFFFFFFF, 0, 0}, {fw, 0, 1, 1, 0xFFFFFFFF, 1, 0},
                      {0, fh, 1, 1, 0xFFFFFFFF, 0, 1}, {fw, fh, 1, 1, 0xFFFFFFFF, 1, 1}};

    // The torus: major radius 1, tube radius 0.42, in model space.
    for (int s = 0; s < kRings; ++s) {
        // The modulo gives the last ring exactly the angle of the first, so the seam closes
        // without rounding gaps. The ring is still stored twice because its texture coordinate
        // differs.
        const float a = 2 * kPi * float(s % (kRings - 1)) / float(kRings - 1);
        for (int k = 0; k < kAround; ++k) {
            const float b = 2 * kPi * float(k % (kAround - 1)) / float(kAround - 1);
            const float nx = std::cos(a) * std::cos(b), ny = std::sin(a) * std::cos(b), nz = std::sin(b);
            // Distance from the torus axis: 1.42 on the outside where b is 0, 0.58 on the inside
            // where b is half a turn.
            const float ring = 1.0f + 0.42f * std::cos(b);
            model.push_back({ring * std::cos(a), ring * std::sin(a), 0.42f * nz, nx, ny, nz, 4.0f * float(s) / kStrips,
                             float(k) / float(kAround - 1)});
        }
    }
    for (int s = 0; s < kStrips; ++s)
        for (int k = 0; k < kAround; ++k) {
            // Vertices alternate between ring s and ring s + 1, giving 2 * kAround indices per
            // strip. The renderers step by kStripIndices, so the two must agree, and vertex
            // numbers must fit in 16 bits.
            modelIndices.push_back(uint16_t(s * kAround + k));
            modelIndices.push_back(uint16_t((s + 1) * kAround + k));
        }

    // The help window in the 640 x 480 virtual screen, scaled to the target.
    const float sx = fw / 640.0f, sy = fh / 480.0f;
    const float px = 20, py = 330, pw = 360, ph = 130;
    // Columns at 20, 26, 374 and 380 and rows at 330, 336, 454 and 460 cut the panel into nine
    // cells. The 6-unit borders match 6 of the picture's 16 texels, so only the middle is
    // stretched.
    const float xs[4] = {px, px + 6, px + pw - 6, px + pw}, ys[4] = {py, py + 6, py + ph - 6, py + ph};
    const float ts[4] = {0, 6 / 16.0f, 10 / 16.0f, 1};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) panelVertices.push_back(Screen(xs[i] * sx, ys[j] * sy, 0x80404080, ts[i], ts[j]));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            // a is the cell's top left vertex and b the one below it in the 4 x 4 grid; the first
            // cell gives triangles 0, 1, 4 and 1, 5, 4.
            const uint16_t a = uint16_t(j * 4 + i), b = uint16_t(a + 4);
            for (uint16_t k : {a, uint16_t(a + 1), b, uint16_t(a + 1), uint16_t(b + 1), b}) panelIndices.push_back(k);
        }
    for (int g = 0; g < 60; ++g) {
        const int line = g / 20, col = g % 20;
        const float x = (px + 6 + col * 17.0f) * sx, y = (py + 10 + line * 29.0f) * sy;
        // The products scatter the glyph cells over the font picture. The largest starts, 13/16
        // and 7/9, keep the far edges below 1.
        const float u = float((g * 37) % 14) / 16.0f, v = float((g * 11) % 8) / 9.0f;
        const float cw = 15 * sx, ch = 27 * sy;
        const uint16_t base = uint16_t(glyphs.size());
        glyphs.push_back(Screen(x, y, 0xFFFFFFFF, u, v));
        glyphs.push_back(Screen(x + cw, y, 0xFFFFFFFF, u + 0.06f, v));
        glyphs.push_back(Screen(x, y + ch, 0xFFFFFFFF, u, v + 0.11f));
        glyphs.push_back(Screen(x + cw, y + ch, 0xFFFFFFFF, u + 0.06f, v + 0.11f));
        // Glyphs are stored in order, so the first 120 indices refer only to vertices 0..79, which
        // lets the renderers reuse them for every line.
        for (int i : {0, 1, 2, 1, 3, 2}) glyphIndices.push_back(uint16_t(base + i));
    }

    // The camera 5 units back looking at the model, a quarter turn of view across.
    view = Identity();
    view._43 = 5.0f;
    // The vertical half angle is pi / 8, so h1 is about 2.414, and q is 10 / 9.
    const float aspect = fw / fh, zn = 1.0f, zf = 10.0f, h1 = 1.0f / std::tan(kPi / 8), q = zf / (zf - zn);
    projection = D3DMATRIX{};
    // _34 copies camera z into w. Depth is (q * z - q) / z, which is 0 at z = 1 and 1 at z = 10.
    projection._11 = h1 / aspect, projection._22 = h1, projection._33 = q, projection._34 = 1, projection._43 = -q * zn;
    // Reflection x, y of -1..1 to the environment map's 0..1, v downwards.
    envMatrix = Identity();
    // The offsets sit in the fourth row, so they apply to a vector whose last component is 1. A
    // reflection y of 1 maps to v = 0, the top row.
    envMatrix._11 = 0.5f, envMatrix._22 = -0.5f, envMatrix._41 = 0.5f, envMatrix._42 = 0.5f;

    lights[0] = D3DLIGHT7{};
    lights[0].dltType = D3DLIGHT_DIRECTIONAL;
    lights[0].dcvDiffuse = Color(0.9f, 0.85f, 0.75f);
    lights[0].dvDirection = {0.2f, -0.4f, 1.0f};
    for (int i = 1; i < 3; ++i) {
        D3DLIGHT7& l = lights[i];
        l = D3DLIGHT7{};
        l.dltType = D3DLIGHT_POINT;
        l.dcvDiffuse = i == 1 ? Color(0.8f, 0.5f, 0.2f) : Color(0.2f, 0.4f, 0.9f);
        l.dvPosition = i == 1 ? D3DVECTOR{-1.6f, 1.0f, -1.4f} : D3DVECTOR{1.6f, -0.9f, -1.1f};
        // Within range the lamp fades smoothly, but at 6 units the first still has a factor of 1 /
        // 3.9, about 0.26, so it ends in a step.
        l.dvRange = i == 1 ? 6.0f : 4.0f;
        l.dvAttenuation0 = 0.6f;
        l.dvAttenuation1 = 0.25f;
        l.dvAttenuation2 = 0.05f;
    }
    material = D3DMATERIAL7{};
    material.diffuse = Color(0.97f, 0.68f, 0.30f);
    material.ambient = Color(0.97f, 0.68f, 0.30f);
    // All three channels are equal, and the GL path depends on that by reading one byte.
    ambient = 0x00303030u;
}

// The pose depends only on n, so the renderers show the same frame for the same number. Frame 100
// has t = 1.6, turning 1.6 radians about x, about 0.5 about y and 1.12 about z.
D3DMATRIX Scene::World(int n) const {
    const float t = float(n) * 0.016f, ax = t, ay = 0.5f * std::sin(t), az = 0.7f * t;
    D3DMATRIX x = Identity(), y = Identity(), z = Identity();
    x._22 = std::cos(ax), x._23 = std::sin(ax), x._32 = -std::sin(ax), x._33 = std::cos(ax);
    y._11 = std::cos(ay), y._13 = -std::sin(ay), y._31 = std::sin(ay), y._33 = std::cos(ay);
    z._11 = std::cos(az), z._12 = std::sin(az), z._21 = -std::sin(az), z._22 = std::cos(az);
    // x is applied first, then y, then z. With rotations only and no scale, the upper 3 x 3 can
    // turn normals directly.
    return Multiply(Multiply(x, y), z);
}

}  // namespace lit
