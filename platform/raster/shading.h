// The per-pixel meaning of the fixed-function pipeline in exact 8-bit integer arithmetic:
// texture operations and arguments, filtering weights and addressing, fog, alpha and depth
// comparisons, stencil operations, blend factors, dithering. Both rasterizers compute through
// these definitions (the fast one also in SIMD kernels that must give the same bits), so one
// picture has one meaning.
//
// Order of a pixel: texture stages -> specular add -> fog -> colour key -> alpha test ->
// stencil and depth tests -> blending -> dithering -> write.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "raster/raster.h"

namespace varnel::raster {

// round(a * b / 255) for a, b in 0..255, exact.
constexpr uint32_t Mul8(uint32_t a, uint32_t b) {
    const uint32_t t = a * b + 128u;
    return (t + (t >> 8)) >> 8;
}
// a * f + b * (255 - f), divided by 255 and rounded: never above 255.
constexpr uint32_t Lerp8(uint32_t a, uint32_t b, uint32_t f) { return (a * f + b * (255u - f) + 127u) / 255u; }

constexpr uint32_t Chan(uint32_t c, int i) { return (c >> (8 * i)) & 255u; }  // 0 b, 1 g, 2 r, 3 a
constexpr uint32_t Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

inline float BitsToFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// a <func> b for D3DCMP_*; an unknown function passes.
constexpr bool Compare(uint32_t func, uint32_t a, uint32_t b) {
    switch (func) {
        case D3DCMP_NEVER: return false;
        case D3DCMP_LESS: return a < b;
        case D3DCMP_EQUAL: return a == b;
        case D3DCMP_LESSEQUAL: return a <= b;
        case D3DCMP_GREATER: return a > b;
        case D3DCMP_NOTEQUAL: return a != b;
        case D3DCMP_GREATEREQUAL: return a >= b;
        default: return true;
    }
}

// -- Texture stages --

// Value of one argument (D3DTA_*) as ARGB. `current` is the previous stage's result (the
// diffuse colour at stage 0). Modifiers: ALPHAREPLICATE copies alpha into r, g, b; then
// COMPLEMENT takes 255 - x of every channel.
constexpr uint32_t StageArg(uint32_t arg, uint32_t diffuse, uint32_t current, uint32_t texture, uint32_t factor,
                            uint32_t specular) {
    uint32_t v;
    switch (arg & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE: v = diffuse; break;
        case D3DTA_TEXTURE: v = texture; break;
        case D3DTA_TFACTOR: v = factor; break;
        case D3DTA_SPECULAR: v = specular; break;
        default: v = current; break;  // D3DTA_CURRENT and anything unknown
    }
    if (arg & D3DTA_ALPHAREPLICATE) v = (v & 0xFF000000u) | ((v >> 24) * 0x010101u);
    if (arg & D3DTA_COMPLEMENT) v = ~v;
    return v;
}

// One channel of a texture operation. a1, a2: the arguments' channel; alpha1: the first
// argument's alpha; blendAlpha: the alpha the BLEND*ALPHA operations use.
constexpr uint32_t StageOpChannel(uint32_t op, uint32_t a1, uint32_t a2, uint32_t alpha1, uint32_t blendAlpha) {
    switch (op) {
        case D3DTOP_SELECTARG1: return a1;
        case D3DTOP_SELECTARG2: return a2;
        case D3DTOP_MODULATE: return Mul8(a1, a2);
        case D3DTOP_MODULATE2X: return std::min(255u, (2u * a1 * a2 + 127u) / 255u);
        case D3DTOP_MODULATE4X: return std::min(255u, (4u * a1 * a2 + 127u) / 255u);
        case D3DTOP_ADD: return std::min(255u, a1 + a2);
        case D3DTOP_ADDSIGNED: return static_cast<uint32_t>(std::clamp(static_cast<int>(a1 + a2) - 128, 0, 255));
        case D3DTOP_ADDSIGNED2X:
            return static_cast<uint32_t>(std::clamp(2 * (static_cast<int>(a1 + a2) - 128), 0, 255));
        case D3DTOP_SUBTRACT: return a1 > a2 ? a1 - a2 : 0u;
        case D3DTOP_ADDSMOOTH: return a1 + a2 - Mul8(a1, a2);
        case D3DTOP_BLENDDIFFUSEALPHA:
        case D3DTOP_BLENDTEXTUREALPHA:
        case D3DTOP_BLENDFACTORALPHA:
        case D3DTOP_BLENDCURRENTALPHA: return Lerp8(a1, a2, blendAlpha);
        case D3DTOP_BLENDTEXTUREALPHAPM: return std::min(255u, a1 + Mul8(a2, 255u - blendAlpha));
        case D3DTOP_MODULATEALPHA_ADDCOLOR: return std::min(255u, a1 + Mul8(alpha1, a2));
        case D3DTOP_MODULATECOLOR_ADDALPHA: return std::min(255u, Mul8(a1, a2) + alpha1);
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return std::min(255u, Mul8(255u - alpha1, a2) + a1);
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return std::min(255u, Mul8(255u - a1, a2) + alpha1);
        default: return a1;
    }
}

// 4 x sum((a - 0.5)(b - 0.5)) over r, g, b, clamped to 0..1, in 8 bits.
constexpr uint32_t Dot3(uint32_t a, uint32_t b) {
    int sum = 0;
    for (int i = 0; i < 3; ++i) sum += (static_cast<int>(Chan(a, i)) - 128) * (static_cast<int>(Chan(b, i)) - 128);
    return static_cast<uint32_t>(std::clamp((4 * sum + 127) / 255, 0, 255));
}

// Which alpha the BLEND*ALPHA operations use.
constexpr uint32_t BlendAlphaOf(uint32_t op, uint32_t diffuse, uint32_t texture, uint32_t factor, uint32_t current) {
    switch (op) {
        case D3DTOP_BLENDDIFFUSEALPHA: return diffuse >> 24;
        case D3DTOP_BLENDTEXTUREALPHA:
        case D3DTOP_BLENDTEXTUREALPHAPM: return texture >> 24;
        case D3DTOP_BLENDFACTORALPHA: return factor >> 24;
        case D3DTOP_BLENDCURRENTALPHA: return current >> 24;
        default: return 0;
    }
}

// True when the operation is computed; false for DISABLE and for the bump-mapping operations,
// which are not supported and leave the stage's input unchanged.
constexpr bool IsComputedOp(uint32_t op) {
    return op >= D3DTOP_SELECTARG1 && op <= D3DTOP_DOTPRODUCT3 && op != D3DTOP_BUMPENVMAP &&
           op != D3DTOP_BUMPENVMAPLUMINANCE;
}

// The stage's colour (r, g, b) and alpha. `nextTexture` is the following stage's texture sample
// (opaque white without one), which PREMODULATE multiplies in.
struct StageInputs {
    uint32_t diffuse, current, texture, factor, specular, nextTexture;
};
inline uint32_t EvaluateStage(const uint32_t* ts, const StageInputs& in) {
    const uint32_t colorOp = ts[D3DTSS_COLOROP];
    const uint32_t alphaOp = ts[D3DTSS_ALPHAOP];
    uint32_t rgb = in.current & 0x00FFFFFFu;
    uint32_t alpha = in.current >> 24;
    auto arg = [&](uint32_t which) {
        return StageArg(which, in.diffuse, in.current, in.texture, in.factor, in.specular);
    };
    if (IsComputedOp(colorOp)) {
        const uint32_t c1 = arg(ts[D3DTSS_COLORARG1]), c2 = arg(ts[D3DTSS_COLORARG2]);
        if (colorOp == D3DTOP_DOTPRODUCT3) {
            const uint32_t d = Dot3(c1, c2);
            rgb = d * 0x010101u;
            alpha = d;  // the dot product fills every channel, alpha included
            return Pack(alpha, 0, 0, 0) | rgb;
        }
        const uint32_t blend = BlendAlphaOf(colorOp, in.diffuse, in.texture, in.factor, in.current);
        const uint32_t op = colorOp == D3DTOP_PREMODULATE ? uint32_t{D3DTOP_MODULATE} : colorOp;
        const uint32_t c2p = colorOp == D3DTOP_PREMODULATE ? in.nextTexture : c2;
        rgb = 0;
        for (int i = 0; i < 3; ++i) rgb |= StageOpChannel(op, Chan(c1, i), Chan(c2p, i), c1 >> 24, blend) << (8 * i);
    }
    if (IsComputedOp(alphaOp)) {
        const uint32_t a1 = arg(ts[D3DTSS_ALPHAARG1]) >> 24, a2 = arg(ts[D3DTSS_ALPHAARG2]) >> 24;
        if (alphaOp == D3DTOP_DOTPRODUCT3) {
            alpha = Dot3(arg(ts[D3DTSS_ALPHAARG1]), arg(ts[D3DTSS_ALPHAARG2]));
        } else {
            const uint32_t blend = BlendAlphaOf(alphaOp, in.diffuse, in.texture, in.factor, in.current);
            const uint32_t op = alphaOp == D3DTOP_PREMODULATE ? uint32_t{D3DTOP_MODULATE} : alphaOp;
            const uint32_t b = alphaOp == D3DTOP_PREMODULATE ? in.nextTexture >> 24 : a2;
            alpha = StageOpChannel(op, a1, b, a1, blend);
        }
    }
    return (alpha << 24) | rgb;
}

// True when the stage's operations read D3DTA_TEXTURE.
inline bool StageReadsTexture(const uint32_t* ts) {
    auto reads = [](uint32_t arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    const uint32_t c = ts[D3DTSS_COLOROP], a = ts[D3DTSS_ALPHAOP];
    bool r = false;
    if (IsComputedOp(c)) r = r || reads(ts[D3DTSS_COLORARG1]) || reads(ts[D3DTSS_COLORARG2]);
    if (IsComputedOp(a)) r = r || reads(ts[D3DTSS_ALPHAARG1]) || reads(ts[D3DTSS_ALPHAARG2]);
    return r || c == D3DTOP_BLENDTEXTUREALPHA || c == D3DTOP_BLENDTEXTUREALPHAPM;
}

// Number of active stages: the cascade ends at the first stage whose colour operation is
// DISABLE, and at a stage that reads a texture while none is bound (it acts as DISABLE, so that
// untextured drawing with the default stage states shows the diffuse colour and alpha).
inline int ActiveStages(const State& s) {
    int n = 0;
    while (n < kMaxStages && s.stage[n][D3DTSS_COLOROP] != D3DTOP_DISABLE) {
        if (!s.texture[n] && StageReadsTexture(s.stage[n])) break;
        ++n;
    }
    return n;
}

// -- Texture addressing and filtering --

// Texel index for an address mode, or -1 for a border texel.
inline int AddressTexel(int i, int size, uint32_t mode) {
    switch (mode) {
        case D3DTADDRESS_MIRROR: {
            const int period = 2 * size;
            int m = i % period;
            if (m < 0) m += period;
            return m < size ? m : period - 1 - m;
        }
        case D3DTADDRESS_CLAMP: return std::clamp(i, 0, size - 1);
        case D3DTADDRESS_BORDER: return (i < 0 || i >= size) ? -1 : i;
        default: {  // WRAP
            int m = i % size;
            return m < 0 ? m + size : m;
        }
    }
}

// Scaled coordinate limit: keeps floor() inside int range for any sane texture size.
constexpr float kTexelLimit = 16777216.0f;

// Point sampling: texel floor(u * size).
inline int PointTexel(float u, int size) {
    const float s = std::clamp(u * static_cast<float>(size), -kTexelLimit, kTexelLimit);
    return static_cast<int>(std::floor(s));
}
// Linear sampling: texels i0 and i0 + 1 around u * size - 0.5, weight of i0 + 1 in 0..256.
inline int LinearTexel(float u, int size, uint32_t* weight) {
    const float s = std::clamp(u * static_cast<float>(size) - 0.5f, -kTexelLimit, kTexelLimit);
    const float f = std::floor(s);
    *weight = static_cast<uint32_t>((s - f) * 256.0f);
    return static_cast<int>(f);
}
// Bilinear blend of four ARGB texels with weights in 0..256, per channel: each row is blended
// and rounded to 8 bits, then the two rows. Every intermediate fits 16 bits, so SIMD lanes of
// 16 bits compute the same values.
constexpr uint32_t Lerp256(uint32_t a, uint32_t b, uint32_t w) { return (a * (256u - w) + b * w + 128u) >> 8; }
inline uint32_t Bilinear(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t wu, uint32_t wv) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t top = Lerp256(Chan(c00, i), Chan(c10, i), wu);
        const uint32_t bottom = Lerp256(Chan(c01, i), Chan(c11, i), wu);
        out |= Lerp256(top, bottom, wv) << (8 * i);
    }
    return out;
}
// Blend between two mip levels' samples with weight (of b) in 0..256.
inline uint32_t LerpSamples(uint32_t a, uint32_t b, uint32_t w) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out |= Lerp256(Chan(a, i), Chan(b, i), w) << (8 * i);
    return out;
}

// Level of detail from the screen derivatives of (u, v) in texels, plus the bias.
inline float ComputeLod(float dudx, float dvdx, float dudy, float dvdy, float bias) {
    const float lx = dudx * dudx + dvdx * dvdx, ly = dudy * dudy + dvdy * dvdy;
    const float m = std::max(lx, ly);
    if (!(m > 0.0f)) return -1000.0f;  // no change across the pixel: magnification
    return 0.5f * std::log2(m) + bias;
}

// -- Cube maps --

// The face of a cube map that direction (s, t, r) points at, and where on it: the face of the
// largest component (ties go to x, then y; a zero direction reads face +X at its centre), with
// the faces oriented as cube maps lay them out:
//   +X: (-r, -t)  -X: (r, -t)  +Y: (s, r)  -Y: (s, -r)  +Z: (s, -t)  -Z: (-s, -t)
// divided by the major component's magnitude and mapped from -1..1 to 0..1. The screen
// derivatives of (s, t, r) give those of (u, v) on the face (quotient rule), for the level of
// detail: deriv = du/dx, dv/dx, du/dy, dv/dy as for a 2D texture.
struct CubeCoord {
    int face;
    float u, v;
    float deriv[4];
};
inline CubeCoord CubeProject(float s, float t, float r, const float ds[2], const float dt[2], const float dr[2]) {
    const float as = std::fabs(s), at = std::fabs(t), ar = std::fabs(r);
    // Per face: major component, its sign, and the components (with signs) of u and v.
    const float* c[3] = {&s, &t, &r};
    const float* dc[3] = {ds, dt, dr};
    int major, uAxis, vAxis;
    float uSign, vSign;
    CubeCoord out;
    if (as >= at && as >= ar) {
        major = 0, uAxis = 2, vAxis = 1;
        out.face = s >= 0.0f ? 0 : 1;
        uSign = s >= 0.0f ? -1.0f : 1.0f, vSign = -1.0f;
    } else if (at >= ar) {
        major = 1, uAxis = 0, vAxis = 2;
        out.face = t >= 0.0f ? 2 : 3;
        uSign = 1.0f, vSign = t >= 0.0f ? 1.0f : -1.0f;
    } else {
        major = 2, uAxis = 0, vAxis = 1;
        out.face = r >= 0.0f ? 4 : 5;
        uSign = r >= 0.0f ? 1.0f : -1.0f, vSign = -1.0f;
    }
    const float ma = std::fabs(*c[major]);
    if (!(ma > 0.0f)) {
        out.face = 0;
        out.u = out.v = 0.5f;
        for (float& d : out.deriv) d = 0.0f;
        return out;
    }
    const float majorSign = *c[major] >= 0.0f ? 1.0f : -1.0f;
    const float sc = uSign * *c[uAxis], tc = vSign * *c[vAxis];
    out.u = 0.5f * (sc / ma + 1.0f);
    out.v = 0.5f * (tc / ma + 1.0f);
    const float inv2 = 0.5f / (ma * ma);
    for (int k = 0; k < 2; ++k) {
        const float dma = majorSign * dc[major][k];
        out.deriv[2 * k] = (uSign * dc[uAxis][k] * ma - sc * dma) * inv2;
        out.deriv[2 * k + 1] = (vSign * dc[vAxis][k] * ma - tc * dma) * inv2;
    }
    return out;
}

// -- Fog, depth, stencil, blending, dithering --

// Final colour with fog factor f (255: no fog): c f + fog (1 - f).
inline uint32_t ApplyFog(uint32_t c, uint32_t fogColor, uint32_t f) {
    uint32_t out = c & 0xFF000000u;
    for (int i = 0; i < 3; ++i) out |= Lerp8(Chan(c, i), Chan(fogColor, i), f) << (8 * i);
    return out;
}
// Table fog factor from depth z (0..1) in 8 bits.
inline uint32_t TableFog(uint32_t mode, float z, float start, float end, float density) {
    float f;
    switch (mode) {
        case D3DFOG_LINEAR: f = end == start ? (z < start ? 1.0f : 0.0f) : (end - z) / (end - start); break;
        case D3DFOG_EXP: f = std::exp(-density * z); break;
        case D3DFOG_EXP2: f = std::exp(-(density * z) * (density * z)); break;
        default: return 255u;
    }
    if (!(f > 0.0f)) return 0u;
    if (f >= 1.0f) return 255u;
    return static_cast<uint32_t>(f * 255.0f + 0.5f);
}

// Screen z (clamped to 0..1) as a depth-buffer value of `bits` bits, rounded.
inline uint32_t QuantizeDepth(float z, int bits) {
    if (!(z > 0.0f)) return 0;
    if (z >= 1.0f) return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    if (bits >= 32) return static_cast<uint32_t>(std::min(static_cast<double>(z) * 4294967295.0 + 0.5, 4294967295.0));
    // Just below 1, z max + 0.5 can round up to max + 1 in float: it stays max.
    const uint32_t max = (1u << bits) - 1u;
    return std::min(static_cast<uint32_t>(z * static_cast<float>(max) + 0.5f), max);
}

// New stencil value for D3DSTENCILOP_*; `max` is the largest stencil value.
constexpr uint32_t StencilOp(uint32_t op, uint32_t s, uint32_t ref, uint32_t max) {
    switch (op) {
        case D3DSTENCILOP_ZERO: return 0;
        case D3DSTENCILOP_REPLACE: return ref & max;
        case D3DSTENCILOP_INCRSAT: return s < max ? s + 1 : max;
        case D3DSTENCILOP_DECRSAT: return s > 0 ? s - 1 : 0;
        case D3DSTENCILOP_INVERT: return ~s & max;
        case D3DSTENCILOP_INCR: return (s + 1) & max;
        case D3DSTENCILOP_DECR: return (s - 1) & max;
        default: return s;  // KEEP
    }
}

// Blend factor (D3DBLEND_*) for channel i (3 = alpha) of source s over destination d.
constexpr uint32_t BlendFactor(uint32_t factor, uint32_t s, uint32_t d, int i) {
    switch (factor) {
        case D3DBLEND_ZERO: return 0;
        case D3DBLEND_ONE: return 255;
        case D3DBLEND_SRCCOLOR: return Chan(s, i);
        case D3DBLEND_INVSRCCOLOR: return 255u - Chan(s, i);
        case D3DBLEND_SRCALPHA: return s >> 24;
        case D3DBLEND_INVSRCALPHA: return 255u - (s >> 24);
        case D3DBLEND_DESTALPHA: return d >> 24;
        case D3DBLEND_INVDESTALPHA: return 255u - (d >> 24);
        case D3DBLEND_DESTCOLOR: return Chan(d, i);
        case D3DBLEND_INVDESTCOLOR: return 255u - Chan(d, i);
        case D3DBLEND_SRCALPHASAT: return i == 3 ? 255u : std::min(s >> 24, 255u - (d >> 24));
        default: return 255;
    }
}
// s x srcFactor + d x destFactor, each product rounded, the sum clamped. BOTHSRCALPHA and
// BOTHINVSRCALPHA as the source factor set both factors.
inline uint32_t Blend(uint32_t s, uint32_t d, uint32_t srcBlend, uint32_t destBlend) {
    if (srcBlend == D3DBLEND_BOTHSRCALPHA) {
        srcBlend = D3DBLEND_SRCALPHA;
        destBlend = D3DBLEND_INVSRCALPHA;
    } else if (srcBlend == D3DBLEND_BOTHINVSRCALPHA) {
        srcBlend = D3DBLEND_INVSRCALPHA;
        destBlend = D3DBLEND_SRCALPHA;
    }
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t v = Mul8(Chan(s, i), BlendFactor(srcBlend, s, d, i)) + Mul8(Chan(d, i), BlendFactor(destBlend, s, d, i));
        out |= std::min(v, 255u) << (8 * i);
    }
    return out;
}

// 4x4 ordered-dither thresholds (Bayer), 0..15.
constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
// An 8-bit channel narrowed to `bits` with the threshold of pixel (x, y): floor((v max + T) / 255)
// with T = (bayer 255 + 8) / 16, 0..239, which averages to rounding.
constexpr uint32_t DitherNarrow(uint32_t v, int bits, uint32_t x, uint32_t y) {
    const uint32_t max = (1u << bits) - 1u;
    const uint32_t t = (kBayer4[y & 3][x & 3] * 255u + 8u) / 16u;
    return (v * max + t) / 255u;
}

}  // namespace varnel::raster
