// The geometric front end shared by both rasterizers: vertex fetch and validation, primitive
// assembly, culling, cylindrical texture wrapping, guard-band clipping, snapping to the 1/16
// pixel grid, plane equations, and the stepping of lines and points. What follows it (coverage,
// interpolation, shading, blending) each rasterizer does on its own.
//
// The interpolation meaning lives here too (Plane, Eval, PerspectiveAttr), written so that a
// SIMD evaluation of the same expressions gives the same bits.
#pragma once

#include <cmath>
#include <cstdint>

#include "raster/raster.h"

namespace varnel::raster {

// -- Attributes of a vertex, as floats --
// Colours are 0..255 per channel. Attribute values are stored as they are (not divided by w);
// perspective-correct interpolation multiplies by rhw when it builds planes.
enum : int {
    kAttrDiffuse = 0,   // r, g, b, a
    kAttrSpecular = 4,  // r, g, b, a (the alpha is the vertex fog factor)
    kAttrTex = 8,       // u, v of set 0, then set 1, ...
    kAttrTexR = kAttrTex + 2 * kMaxTexCoords,  // r of set 0, then set 1, ... (cube maps)
    kAttrCount = kAttrTexR + kMaxTexCoords     // 32: an attribute mask is one 32-bit word
};
static_assert(kAttrCount <= 32, "attribute masks are 32 bits");

struct SetupVertex {
    float x, y, z, rhw;
    float a[kAttrCount];
};

// Sub-pixel precision of snapped positions: 4 bits (1/16 pixel).
constexpr int kSubBits = 4;
constexpr int kSubOne = 1 << kSubBits;
// Vertices are clipped to this square (pixels) so that fixed-point edge functions of snapped
// positions never overflow.
constexpr float kGuardBand = 8192.0f;

// A triangle ready to rasterize: clockwise on screen (y down), snapped, inside the guard band.
struct SetupTriangle {
    SetupVertex v[3];      // x and y are the snapped positions
    int32_t X[3], Y[3];    // the same positions in 1/16 pixel
    float flat[8];         // diffuse and specular of the provoking vertex (flat shading)
};

struct SetupLine {
    SetupVertex v[2];
    float flat[8];
};

// Edge e of a snapped triangle runs from vertex e to vertex (e + 1) % 3. With
// E(p) = (X1 - X0)(py - Y0) - (Y1 - Y0)(px - X0), positive inside, a pixel centre p (in 1/16
// pixel) is covered when E > 0 for every edge, or E = 0 on a top or left edge. Both are folded
// into A px + B py + C > 0. Values are exact in 64 bits.
struct Edge {
    int64_t A, B, C;  // E(p) = A px + B py + C, bias folded into C
};
void MakeEdges(const SetupTriangle& t, Edge e[3]);
inline bool Inside(const Edge& e, int64_t px, int64_t py) { return e.A * px + e.B * py + e.C > 0; }

// -- Planes: value(px, py) = v0 + dx (px - x0) + dy (py - y0) --
struct Plane {
    float v0, dx, dy;
};
struct PlaneOrigin {
    float x0, y0;
    float area;     // twice the signed area, > 0 for a set-up triangle
    float invArea;  // 1 / area: planes multiply by it
};
inline PlaneOrigin MakeOrigin(const SetupTriangle& t) {
    PlaneOrigin o;
    o.x0 = t.v[0].x;
    o.y0 = t.v[0].y;
    o.area = (t.v[1].x - t.v[0].x) * (t.v[2].y - t.v[0].y) - (t.v[2].x - t.v[0].x) * (t.v[1].y - t.v[0].y);
    o.invArea = 1.0f / o.area;
    return o;
}
inline Plane MakePlane(const PlaneOrigin& o, const SetupTriangle& t, float v0, float v1, float v2) {
    const float x1 = t.v[1].x - o.x0, y1 = t.v[1].y - o.y0;
    const float x2 = t.v[2].x - o.x0, y2 = t.v[2].y - o.y0;
    const float d1 = v1 - v0, d2 = v2 - v0;
    Plane p;
    p.v0 = v0;
    p.dx = (d1 * y2 - d2 * y1) * o.invArea;
    p.dy = (d2 * x1 - d1 * x2) * o.invArea;
    return p;
}
// Every rasterizer evaluates planes with exactly these operations in this order.
inline float Eval(const Plane& p, float fx, float fy) { return p.v0 + p.dx * fx + p.dy * fy; }

// The planes of one set-up triangle, for every attribute a draw uses.
struct TrianglePlanes {
    PlaneOrigin origin;
    Plane z;    // screen z, linear
    Plane w;    // rhw, linear
    Plane a[kAttrCount];  // attribute x rhw, linear; value = Eval(a) * (1 / Eval(w))
};
// attrMask bit i: attribute i is needed.
void MakePlanes(const SetupTriangle& t, uint32_t attrMask, TrianglePlanes* p);

// Screen derivatives of a perspective-correct attribute whose value at the pixel is `value`:
// d(A / W) = (dA - value dW) / W.
inline void AttrDerivs(const Plane& a, const Plane& w, float value, float invW, float* ddx, float* ddy) {
    *ddx = (a.dx - value * w.dx) * invW;
    *ddy = (a.dy - value * w.dy) * invW;
}

// 0..255 float colour channel to an 8-bit value, rounded to nearest, clamped.
inline uint32_t ColorToByte(float c) {
    if (!(c > 0.0f)) return 0;  // also NaN
    if (c >= 255.0f) return 255;
    return static_cast<uint32_t>(c + 0.5f);
}

// A texture that can be sampled: a known colour format whose top level exists (on every face
// of a cube map, and the faces' levels have the top face's sizes). Others sample as opaque white.
bool SampleableTexture(const Texture* t);

// -- Primitive assembly --

// Everything the front end needs from the state, decoded once per draw.
struct FrontEndState {
    uint32_t cull = D3DCULL_CCW;
    uint32_t fill = D3DFILL_SOLID;
    bool flat = false;
    bool lastPixel = true;
    uint32_t wrap[kMaxTexCoords] = {};  // D3DWRAP_U | D3DWRAP_V per coordinate set
    bool anyWrap = false;               // some set wraps
    uint32_t attrMask = 0;             // attributes that shading reads
    uint8_t texLoad[kMaxTexCoords] = {};  // the coordinate sets in attrMask (texLoads of them)
    int texLoads = 0;
};
FrontEndState MakeFrontEndState(const State& s);

class PrimitiveSink {
public:
    virtual void Triangle(const SetupTriangle& t) = 0;
    virtual void Line(const SetupLine& l) = 0;
    virtual void Point(const SetupVertex& v, const float flat[8]) = 0;

protected:
    ~PrimitiveSink() = default;
};

// Assembles, validates, culls, wraps, clips and snaps the primitives of a draw and hands them
// to the sink in draw order. Primitives with a bad index or a bad vertex (NaN or infinite
// position, rhw <= 0) are dropped.
void AssemblePrimitives(const DrawCall& draw, const FrontEndState& fe, PrimitiveSink& sink);

// -- Lines and points --

// Pixels of a line from a to b: steps along the major axis at pixel centres from
// round(a) to round(b) (the last one only with `lastPixel`), the minor coordinate rounded to
// nearest. Calls f(x, y, t) with t the parameter of the pixel centre along the line.
template <typename F>
void ForEachLinePixel(const SetupVertex& a, const SetupVertex& b, bool lastPixel, F&& f) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const float major0 = xMajor ? a.x : a.y, major1 = xMajor ? b.x : b.y;
    const float minor0 = xMajor ? a.y : a.x, dMinor = xMajor ? dy : dx;
    const float dMajor = major1 - major0;
    if (dMajor == 0.0f) return;  // a zero-length line draws nothing
    const int m0 = static_cast<int>(std::floor(major0 + 0.5f));
    const int m1 = static_cast<int>(std::floor(major1 + 0.5f));
    const int step = m1 >= m0 ? 1 : -1;
    const int count = (m1 - m0) * step + (lastPixel ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        const int m = m0 + i * step;
        float t = (static_cast<float>(m) - major0) / dMajor;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        const int n = static_cast<int>(std::floor(minor0 + dMinor * t + 0.5f));
        if (xMajor) {
            f(m, n, t);
        } else {
            f(n, m, t);
        }
    }
}

// Interpolates z, rhw and the attributes along a line at parameter t (perspective-correct).
void LerpVertex(const SetupVertex& a, const SetupVertex& b, float t, uint32_t attrMask, SetupVertex* out);

}  // namespace varnel::raster
