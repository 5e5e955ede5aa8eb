// Definitions both vertex pipelines share, private to platform/vertex: the arithmetic whose
// exact form they must agree on (matrix products, the normal matrix, the viewport mapping, clip
// distances, colour bytes, fog), and the decoding of formats and texture-stage states into what
// each output coordinate set holds. Every expression here is written once so that the plain
// and the SIMD pipeline round alike.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "vertex/vertex.h"

namespace varnel::vertex {

// -- Arithmetic --

struct Vec4 {
    float x, y, z, w;
};

// (x, y, z, w) x m, each component summed left to right.
inline Vec4 TransformRow(const Vec4& v, const D3DMATRIX& m) {
    return {v.x * m._11 + v.y * m._21 + v.z * m._31 + v.w * m._41, v.x * m._12 + v.y * m._22 + v.z * m._32 + v.w * m._42,
            v.x * m._13 + v.y * m._23 + v.z * m._33 + v.w * m._43, v.x * m._14 + v.y * m._24 + v.z * m._34 + v.w * m._44};
}

// A 3x3 matrix for row vectors: n' = n x m.
struct Mat3 {
    float m[3][3];
};
// The inverse transpose of the upper 3x3 of `m`: normals stay at right angles to surfaces under
// scaling and shearing. A singular matrix gives its cofactor matrix (the same directions,
// unscaled).
Mat3 NormalMatrix(const D3DMATRIX& m);

inline float Dot3(float ax, float ay, float az, float bx, float by, float bz) { return ax * bx + ay * by + az * bz; }

// Multiplies (x, y, z) by 1 / its length; a zero vector stays zero.
inline void Normalize3(float* x, float* y, float* z) {
    const float d = Dot3(*x, *y, *z, *x, *y, *z);
    const float inv = d > 0.0f ? 1.0f / std::sqrt(d) : 0.0f;
    *x *= inv;
    *y *= inv;
    *z *= inv;
}

// A colour channel of 0..1 as a byte: clamped, times 255, rounded to nearest.
inline uint32_t ToByte(float c) {
    const float clamped = !(c > 0.0f) ? 0.0f : (c > 1.0f ? 1.0f : c);  // NaN gives 0
    return static_cast<uint32_t>(clamped * 255.0f + 0.5f);
}
constexpr float kByteScale = 1.0f / 255.0f;
inline float Channel(uint32_t argb, int shift) { return static_cast<float>((argb >> shift) & 255u) * kByteScale; }

inline float BitsToFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// -- Viewport and view volume --

// The viewport mapping: screen = (ndc x + 1) halfWidth + x0, (1 - ndc y) halfHeight + y0,
// ndc z (zMax - zMin) + zMin.
struct ScreenMap {
    float x0, y0, halfWidth, halfHeight, zMin, zRange;
};
ScreenMap MakeScreenMap(const raster::Viewport& vp);

// Maps a clip-space position to x, y, z, rhw.
inline void ToScreen(const ScreenMap& s, const float clip[4], float out[4]) {
    const float rhw = 1.0f / clip[3];
    out[0] = (clip[0] * rhw + 1.0f) * s.halfWidth + s.x0;
    out[1] = (1.0f - clip[1] * rhw) * s.halfHeight + s.y0;
    out[2] = clip[2] * rhw * s.zRange + s.zMin;
    out[3] = rhw;
}

// The sides of the clip volume in x and y, as multiples of w: the guard band, or the viewport
// when the band does not contain it.
struct ClipBounds {
    float left, right, top, bottom;  // left < -1 .. 1 < right, bottom < -1 .. 1 < top
};
ClipBounds MakeClipBounds(const raster::Viewport& vp, const float guardBand[4]);

// The planes a vertex is clipped against, and its distances to them: inside means >= 0. The
// six sides in the order of the clip code bits, then the enabled user planes in the order of
// their bits.
struct ClipPlanes {
    ClipBounds bounds;
    uint32_t userMask = 0;              // enabled user planes
    int userCount = 0;                  // how many
    float user[kMaxUserPlanes][4];      // the enabled ones, in order of their bits
    uint8_t userBit[kMaxUserPlanes];    // the number of each one's bit
    int Count() const { return 6 + userCount; }
};
ClipPlanes MakeClipPlanes(const ClipSetup& setup);

inline float SideDistance(const ClipBounds& b, int side, const float c[4]) {
    switch (side) {
        case 0: return c[0] - b.left * c[3];
        case 1: return b.right * c[3] - c[0];
        case 2: return b.top * c[3] - c[1];
        case 3: return c[1] - b.bottom * c[3];
        case 4: return c[2];
        default: return c[3] - c[2];
    }
}
inline float UserDistance(const float plane[4], const float world[3]) {
    return world[0] * plane[0] + world[1] * plane[1] + world[2] * plane[2] + plane[3];
}
// Plane p of `planes`: 0..5 the sides, 6.. the enabled user planes in order.
inline float PlaneDistance(const ClipPlanes& planes, int p, const float clip[4], const float world[3]) {
    return p < 6 ? SideDistance(planes.bounds, p, clip) : UserDistance(planes.user[p - 6], world);
}
// Clip codes for plane p of `planes`: a side's bit, or the user plane's bit among the user codes.
inline uint32_t SideBit(int p) { return p < 6 ? 1u << p : 0u; }
inline uint32_t UserBit(const ClipPlanes& planes, int p) { return p < 6 ? 0u : 1u << planes.userBit[p - 6]; }

// -- Clipped vertices --

// An attribute at parameter t from a (inside) to b.
inline float Lerp(float a, float b, float t) { return a + t * (b - a); }
// A colour at parameter t, byte by byte, rounded to nearest.
inline uint32_t LerpColor(uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 255u), cb = static_cast<float>((b >> shift) & 255u);
        const uint32_t c = static_cast<uint32_t>(ca + t * (cb - ca) + 0.5f);
        out |= (c > 255u ? 255u : c) << shift;
    }
    return out;
}
// Where an edge from a corner inside a plane (distance din >= 0) to one outside (dout < 0)
// crosses it.
inline float CrossingParameter(float din, float dout) { return din / (din - dout); }

// -- Fog --

struct Fog {
    uint32_t mode = D3DFOG_NONE;  // the vertex fog computed, or NONE
    bool range = false;
    float start = 0, end = 1, density = 1;
};
// The vertex fog a draw computes: only with fog enabled, a vertex mode and no table mode; by
// distance only on a device that fogs by range.
Fog MakeFog(const State& state);
inline float FogFactor(const Fog& fog, float d) {
    float f = 1.0f;
    switch (fog.mode) {
        case D3DFOG_LINEAR: f = fog.end == fog.start ? (d < fog.start ? 1.0f : 0.0f) : (fog.end - d) / (fog.end - fog.start); break;
        case D3DFOG_EXP: f = std::exp(-(fog.density * d)); break;
        case D3DFOG_EXP2: f = std::exp(-((fog.density * d) * (fog.density * d))); break;
        default: break;
    }
    return f;
}

// -- Formats --

struct Format {
    uint32_t weights = 0;  // blend weights after x, y, z
    bool normal = false, diffuse = false, specular = false;
    uint32_t texCount = 0;
    uint32_t texFloats[raster::kMaxTexCoords] = {};
};
Format DecodeFormat(DWORD fvf);

// -- What each output coordinate set holds --

enum class TexSource : uint8_t { Set, Normal, Position, Reflection };

struct TexPlan {
    TexSource source = TexSource::Set;
    uint8_t set = 0;          // the vertex's set, for TexSource::Set
    uint8_t inFloats = 2;     // floats the source gives (a missing set gives two zeros)
    uint8_t count = 0;        // coordinates the texture matrix gives, 0: no matrix
    bool projected = false;   // the first count - 1 are divided by the last
    uint8_t comps = 2;        // coordinates that come out (1 to 4; draws keep u, v and r)
    int stage = 0;            // whose texture matrix
};

// The plan of texture stage `stage` for vertices of `format`.
TexPlan StagePlan(const raster::State& rs, int stage, const Format& format);
// Texture stages whose coordinates a draw produces: those up to the first disabled one.
int ActiveStages(const raster::State& rs);
// Whether a stage generates or transforms its coordinates (ProcessVertices writes its result).
bool StageComputes(const raster::State& rs, int stage);
// The plan of ProcessVertices' destination set `set`: stage `set`'s when it computes its
// coordinates, else the source's set `set` passed through.
TexPlan ProcessPlan(const raster::State& rs, int set, const Format& format);

// Pads the source coordinates to four and applies the plan's matrix and division. `in` holds
// the plan's inFloats floats (3 for generated ones); writes plan.comps values to out.
void ApplyTexPlan(const TexPlan& plan, const D3DMATRIX& matrix, const float* in, float* out);

// -- Lighting set-up --

// Colour sources: 0 material, 1 the vertex's diffuse colour, 2 its specular colour, resolved
// against what the vertex has (a missing colour falls back to the material).
struct ColorSources {
    uint32_t diffuse = 0, ambient = 0, specular = 0, emissive = 0;
};
ColorSources MakeColorSources(const raster::State& rs, const Format& format);

// The number of blend weights a draw uses: what D3DRENDERSTATE_VERTEXBLEND asks, at most the
// weights the vertices carry and one less than the matrices the device blends.
uint32_t BlendWeights(const State& state, const Format& format);

}  // namespace varnel::vertex
