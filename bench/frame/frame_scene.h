// The demo's frame as data, for every renderer of the frame benchmark: a full-screen
// 256x256-textured background quad at depth 1; a tube of 2715 vertices in 180 strips of 28
// triangles (diffuse colour, an environment map added in stage 0 and a texture modulated in
// stage 1, Z-buffer, culling); a translucent nine-slice panel of 250x40 pixels and 60 glyph quads
// of 12x12 pixels blended over it, in the top-left corner at every size.
#pragma once

#include <cstdint>
#include <vector>

namespace frame {

// A pre-transformed vertex with two coordinate sets (XYZRHW | DIFFUSE | SPECULAR | TEX2).
struct TLVertex2 {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u0, v0, u1, v1;
};

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
};

constexpr int kRings = 181;       // vertices along the tube
constexpr int kRingVertices = 15;  // vertices around it (the last repeats the first)
constexpr int kStrips = kRings - 1;
constexpr int kStripIndices = 2 * kRingVertices;  // 28 triangles
constexpr float kPanelX = 8, kPanelY = 8, kPanelWidth = 250, kPanelHeight = 40;  // pixels
constexpr float kGlyphSize = 12;                                                 // pixels

struct Scene {
    uint32_t width = 0, height = 0;
    Picture background, env, tex, font, panel;
    std::vector<TLVertex2> backgroundQuad;  // strip of 4
    std::vector<TLVertex2> tube;            // 2715
    std::vector<uint16_t> tubeIndices;      // 180 x 30
    std::vector<TLVertex2> panelVertices;   // 16
    std::vector<uint16_t> panelIndices;     // 54
    std::vector<TLVertex2> glyphs;          // 60 quads x 4
    std::vector<uint16_t> glyphIndices;     // 60 x 6
    int glyphStrings = 3;                   // drawn as 3 strings of 20

    Scene(uint32_t w, uint32_t h);
    // Moves the tube to frame `n` (transform, projection, lighting and environment mapping on
    // the CPU, as the demo does every frame).
    void Animate(int n);
};

}  // namespace frame
