// The lit frame of the vertex-pipeline benchmark, as data for both renderers: the demo's frame
// with its model given untransformed. A full-screen background picture at depth 1; a torus of
// 2715 vertices (181 rings of 15) with normals and one coordinate set, drawn as 180 indexed
// strips, turned by a world matrix that changes every frame, lit by one directional and two
// point lights, an environment map looked up with the camera-space reflection vector (through a
// texture matrix) added to the lit colour in stage 0 and a texture modulating in stage 1; and
// the help window over it (a translucent panel and 60 glyph quads, pre-transformed).
#pragma once

#include <cstdint>
#include <vector>

#include "d3d.h"

namespace lit {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
};

// A pre-transformed vertex (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1).
struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
constexpr DWORD kScreenFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// An untransformed vertex of the model (D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1).
struct ModelVertex {
    float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kModelFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

constexpr int kRings = 181;        // along the torus (the last repeats the first)
constexpr int kAround = 15;        // around its tube (the last repeats the first)
constexpr int kStrips = kRings - 1;
constexpr int kStripIndices = 2 * kAround;  // 28 triangles

struct Scene {
    uint32_t width = 0, height = 0;
    Picture background, env, tex, font, panel;
    std::vector<ScreenVertex> backgroundQuad;  // a strip of 4
    std::vector<ModelVertex> model;            // 2715
    std::vector<uint16_t> modelIndices;        // 180 strips of 30
    std::vector<ScreenVertex> panelVertices;   // a list of 4 quads
    std::vector<uint16_t> panelIndices;
    std::vector<ScreenVertex> glyphs;          // 60 quads
    std::vector<uint16_t> glyphIndices;

    D3DMATRIX view, projection;
    D3DMATRIX envMatrix;  // reflection vector x, y to the environment map's u, v
    D3DLIGHT7 lights[3];  // a directional light and two point lights
    D3DMATERIAL7 material;
    uint32_t ambient = 0;  // D3DRENDERSTATE_AMBIENT

    Scene(uint32_t w, uint32_t h);
    // The model's world matrix at frame n: it spins about two axes and rocks about the third.
    D3DMATRIX World(int n) const;
};

}  // namespace lit
