// Builds the benchmark's frame: pictures, the tube's mesh and its per-frame animation.
#include "frame_scene.h"

#include <algorithm>
#include <cmath>

namespace frame {

namespace {

// Generates the geometry and pictures of the frame from formulas, with no input files. The
// constructor makes what stays fixed, sizes the tube's vertex array and then calls Animate, so a
// new Scene already holds frame 0. Animate overwrites only the tube, doing rotation, projection
// and lighting on the CPU, and its vertices come out in screen space like the others. The pose
// follows from the frame number alone, so a frame can be drawn again in any order with the same
// result.
constexpr float kPi = 3.14159265f;

Picture MakePicture(uint32_t w, uint32_t h, uint32_t seed, bool alpha) {
    Picture p;
    p.width = w;
    p.height = h;
    p.argb.resize(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Smooth colour waves with a few sharp lines: texture-like, not noise.
            const float fx = static_cast<float>(x) / static_cast<float>(w), fy = static_cast<float>(y) / static_cast<float>(h);
            const float s = static_cast<float>(seed);
            // The offset keeps the value from 0 to 255, as a negative float must not be converted
            // to an unsigned integer.
            uint32_t r = static_cast<uint32_t>(127.5f + 127.5f * std::sin(6.0f * fx + s + 3.0f * fy));
            uint32_t g = static_cast<uint32_t>(127.5f + 127.5f * std::sin(5.0f * fy + 2.0f * s));
            uint32_t b = static_cast<uint32_t>(127.5f + 127.5f * std::cos(4.0f * (fx + fy) + s));
            // With seed 1 the white lines fall on x = 31, 63 and so on. The 16x16 panel with seed
            // 5 reaches only 20 and gets none.
            if (((x + seed) % 32) == 0 || ((y + seed) % 32) == 0) r = g = b = 255;
            // Alpha goes by 8x8 blocks: block (2, 1) sums to 3 and is opaque, block (1, 0) gets
            // 96.
            const uint32_t a = alpha ? ((x / 8 + y / 8) % 3 == 0 ? 255u : 96u) : 255u;
            p.argb[size_t{y} * w + x] = a << 24 | std::min(r, 255u) << 16 | std::min(g, 255u) << 8 | std::min(b, 255u);
        }
    }
    return p;
}

// Keeps rhw above zero: 1 - z in front of the far plane, and 1 from z = 1 on.
TLVertex2 Screen(float x, float y, float z, uint32_t c, float u, float v) {
    return {x, y, z, 1.0f - z > 0.0f ? 1.0f - z : 1.0f, c, 0, u, v, u, v};
}

}  // namespace

Scene::Scene(uint32_t w, uint32_t h) : width(w), height(h) {
    background = MakePicture(256, 256, 1, false);
    env = MakePicture(256, 256, 7, false);
    tex = MakePicture(256, 256, 13, false);
    font = MakePicture(256, 256, 21, true);
    panel = MakePicture(16, 16, 5, true);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    backgroundQuad = {{0, 0, 1, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                      {fw, 0, 1, 1, 0xFFFFFFFF, 0, 1, 0, 1, 0},
                      {0, fh, 1, 1, 0xFFFFFFFF, 0, 0, 1, 0, 1},
                      {fw, fh, 1, 1, 0xFFFFFFFF, 0, 1, 1, 1, 1}};
    // Indices are 16 bits wide, so kRings * kRingVertices must not exceed 65536, and kRings must
    // be greater than kStrips because strip s also uses ring s + 1.
    tube.resize(size_t{kRings} * kRingVertices);
    for (int s = 0; s < kStrips; ++s) {
        for (int k = 0; k < kRingVertices; ++k) {
            // Wound so that the faces turned away from the viewer are the ones culled.
            tubeIndices.push_back(static_cast<uint16_t>((s + 1) * kRingVertices + k));
            tubeIndices.push_back(static_cast<uint16_t>(s * kRingVertices + k));
        }
    }
    // The help window: a panel and three strings of twenty glyphs in the top-left corner, the
    // same size in pixels at every target size (the title bar of the demo's help window).
    const float px = kPanelX, py = kPanelY, pw = kPanelWidth, ph = kPanelHeight;
    // The panel is a 3x3 grid. Its corners map 6 texels to 6 pixels, and the 4 texels between them
    // stretch, so the border keeps its width at any panel size.
    const float xs[4] = {px, px + 6, px + pw - 6, px + pw}, ys[4] = {py, py + 6, py + ph - 6, py + ph};
    const float ts[4] = {0, 6, 10, 16};
    const int cells[16][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1},
                              {2, 2}, {3, 2}, {2, 3}, {3, 3}, {1, 3}, {1, 2}, {0, 3}, {0, 2}};
    for (const auto& c : cells) {
        panelVertices.push_back(Screen(xs[c[0]], ys[c[1]], 0, 0x80404080, ts[c[0]] / 16, 1 - ts[c[1]] / 16));
    }
    // Two triangles for each of the nine grid cells, 54 indices in all, the centre cell last. The
    // numbers depend on the order of `cells`.
    panelIndices = {0, 2, 1, 2, 3, 1, 2, 4, 3, 4, 5, 3, 4, 6, 5, 6, 7, 5, 5, 7, 8, 7, 9, 8, 8, 9, 10, 9, 11, 10,
                    8, 10, 12, 8, 12, 13, 13, 12, 14, 13, 14, 15, 13, 15, 3, 1, 3, 15, 3, 5, 13, 5, 8, 13};
    for (int g = 0; g < 60; ++g) {
        const int line = g / 20, col = g % 20;
        const float x = px + 5 + static_cast<float>(col) * kGlyphSize, y = py + 2 + static_cast<float>(line) * kGlyphSize;
        const float u = static_cast<float>((g * 37) % 14) / 16.0f, v = static_cast<float>((g * 11) % 8) / 9.0f;
        const float cw = kGlyphSize, ch = kGlyphSize;
        const uint16_t base = static_cast<uint16_t>(glyphs.size());
        // The top edge takes the larger v, the same vertical flip as the panel's 1 - ts / 16.
        glyphs.push_back(Screen(x, y, 0, 0xFFFFFFFF, u, v + 0.11f));
        glyphs.push_back(Screen(x + cw, y, 0, 0xFFFFFFFF, u + 0.06f, v + 0.11f));
        glyphs.push_back(Screen(x, y + ch, 0, 0xFFFFFFFF, u, v));
        glyphs.push_back(Screen(x + cw, y + ch, 0, 0xFFFFFFFF, u + 0.06f, v));
        for (int i : {0, 1, 2, 1, 3, 2}) glyphIndices.push_back(static_cast<uint16_t>(base + i));
    }
    Animate(0);
}

void Scene::Animate(int n) {
    const float t = static_cast<float>(n) * 0.016f;
    const float ax = t, az = 0.7f * t, ay = 0.5f * std::sin(t);
    const float cx = std::cos(ax), sxa = std::sin(ax), cy = std::cos(ay), sya = std::sin(ay), cz = std::cos(az),
                sza = std::sin(az);
    // Serves positions and normals alike; a pure rotation keeps normals at unit length.
    auto rotate = [&](float x, float y, float z, float out[3]) {
        // Rx, then Ry, then Rz.
        float y1 = y * cx - z * sxa, z1 = y * sxa + z * cx;
        float x2 = x * cy + z1 * sya, z2 = -x * sya + z1 * cy;
        out[0] = x2 * cz - y1 * sza;
        out[1] = x2 * sza + y1 * cz;
        out[2] = z2;
    };
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    // Used for both axes, so the picture is not stretched: at width 640 it is 320 / 0.414, about
    // 773 pixels.
    const float focal = (fw / 2) / std::tan(kPi / 8);  // horizontal field of view pi / 4
    // No tube point lies farther than R + r = 88 from the centre, so depth stays between 272 and
    // 448. That is inside the near and far planes and never zero, which the divisions below rely
    // on.
    const float eye = 360, nearZ = 160, farZ = 560;
    const float R = 62, r = 26;  // about a third of the target
    const float light[3] = {0.0f, -0.371f, -0.928f};
    static float cosA[kRings], sinA[kRings], cosB[kRingVertices], sinB[kRingVertices];
    static bool tables = false;
    if (!tables) {
        for (int s = 0; s < kRings; ++s) {
            // Dividing by kStrips brings ring kStrips back to the angle of ring 0. The seam has
            // two sets of vertices because their u1 differs, 0 against 4.
            const float a = 2 * kPi * static_cast<float>(s) / static_cast<float>(kStrips);
            cosA[s] = std::cos(a), sinA[s] = std::sin(a);
        }
        for (int k = 0; k < kRingVertices; ++k) {
            const float b = 2 * kPi * static_cast<float>(k) / static_cast<float>(kRingVertices - 1);
            cosB[k] = std::cos(b), sinB[k] = std::sin(b);
        }
        tables = true;
    }
    for (int s = 0; s < kRings; ++s) {
        for (int k = 0; k < kRingVertices; ++k) {
            const float nx = cosA[s] * cosB[k], ny = sinA[s] * cosB[k], nz = sinB[k];
            float p[3], n[3];
            rotate((R + r * cosB[k]) * cosA[s], (R + r * cosB[k]) * sinA[s], r * sinB[k], p);
            rotate(nx, ny, nz, n);
            const float depth = p[2] + eye;  // camera at z = -eye looking along +z
            TLVertex2& v = tube[size_t{static_cast<size_t>(s)} * kRingVertices + static_cast<size_t>(k)];
            // In frame 0 at width 640, vertex 0 is at (88, 0, 0) with depth 360, which gives x of
            // about 509 and z = 0.5.
            v.x = fw / 2 + focal * p[0] / depth;
            v.y = fh / 2 - focal * p[1] / depth;
            v.z = std::clamp((depth - nearZ) / (farZ - nearZ), 0.0f, 1.0f);
            v.rhw = 1.0f / depth;
            const float lambert = std::max(0.0f, -(n[0] * light[0] + n[1] * light[1] + n[2] * light[2]));
            const uint32_t red = static_cast<uint32_t>(0xF7 * lambert), green = static_cast<uint32_t>(0xAD * lambert),
                           blue = static_cast<uint32_t>(0x4D * lambert);
            v.diffuse = 0xFF000000u | red << 16 | green << 8 | blue;
            v.specular = 0;
            // The rotated normal picks the texel, so the environment picture slides over the tube
            // as it turns.
            v.u0 = 0.5f + 0.5f * n[0];
            v.v0 = 0.5f - 0.5f * n[1];
            v.u1 = 4.0f * static_cast<float>(s) / static_cast<float>(kStrips);
            v.v1 = static_cast<float>(k) / static_cast<float>(kRingVertices - 1);
        }
    }
}

}  // namespace frame
