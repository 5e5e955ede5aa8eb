// Stamped pixel stages of the fast rasterizer and their choice per draw.
//
// A draw whose state the stamped stages cover gets a chain of five: interpolate (colours, z,
// texture coordinates for 8 pixels), depth test and write, sample each textured stage, combine
// the stages, blend and write the target. Each stage is a template instantiated for the common
// cases; anything else (stencil, alpha test, fog, specular, colour keys, mip-mapping, unusual
// operations, formats or address modes) runs the generic routine. The stages compute exactly
// what the reference rasterizer computes; the float loops over 8 pixels are written so that the
// compiler vectorises them (SSE2 on the x86-64 baseline), and the bilinear filter has an SSE2
// kernel beside the scalar one.
#include <algorithm>
#include <cstring>

#include "raster/fast/fast.h"
#include "raster/shading.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VARNEL_HAVE_SSE2 1
#endif

namespace varnel::raster::fast {

namespace {

// -- Interpolation --

inline float EvalLane(const Plane& p, float fx, float fy) { return p.v0 + p.dx * fx + p.dy * fy; }

// Same as ColorToByte for every input, NaN included, in a form the vectoriser takes.
inline uint32_t ToByte(float v) {
    float c = v > 0.0f ? v : 0.0f;
    c = c < 255.0f ? c : 255.0f;
    return static_cast<uint32_t>(static_cast<int32_t>(c + 0.5f));
}

template <bool Flat, int Sampled>
void Interp(const DrawRecord& d, const TriRecord& t, Block& b) {
    const auto* pl = reinterpret_cast<const Plane*>(b.planes);
    const float fy = b.fy;
    const float ox = t.origin.x0;
    for (int i = 0; i < kBlock; ++i) b.fx[i] = static_cast<float>(b.x + i) - ox;
    const Plane pw = pl[1], pz = pl[0];
    for (int i = 0; i < kBlock; ++i) b.invw[i] = 1.0f / EvalLane(pw, b.fx[i], fy);
    for (int i = 0; i < kBlock; ++i) b.z[i] = EvalLane(pz, b.fx[i], fy);
    if constexpr (Flat) {
        const uint32_t c = Pack(ColorToByte(t.flat[3]), ColorToByte(t.flat[0]), ColorToByte(t.flat[1]),
                                ColorToByte(t.flat[2]));
        for (int i = 0; i < kBlock; ++i) b.diffuse[i] = c;
    } else {
        uint32_t ch[4][kBlock];
        for (int c = 0; c < 4; ++c) {
            const Plane p = pl[2 + c];
            for (int i = 0; i < kBlock; ++i) ch[c][i] = ToByte(EvalLane(p, b.fx[i], fy) * b.invw[i]);
        }
        for (int i = 0; i < kBlock; ++i) b.diffuse[i] = ch[3][i] << 24 | ch[0][i] << 16 | ch[1][i] << 8 | ch[2][i];
    }
    for (int s = 0; s < Sampled; ++s) {
        const int k = t.texPlane[d.texSet[s]];
        const Plane pu = pl[k], pv = pl[k + 1];
        for (int i = 0; i < kBlock; ++i) b.u[s][i] = EvalLane(pu, b.fx[i], fy) * b.invw[i];
        for (int i = 0; i < kBlock; ++i) b.v[s][i] = EvalLane(pv, b.fx[i], fy) * b.invw[i];
    }
}

// -- Depth --

template <int Bytes, uint32_t Func>
void DepthTest(const DrawRecord& d, const TriRecord&, Block& b) {
    if (d.zBits >= 32) {
        for (int i = 0; i < kBlock; ++i) b.zq[i] = QuantizeDepth(b.z[i], 32);
    } else {
        const float scale = d.zScale;
        const uint32_t max = d.zMask;
        for (int i = 0; i < kBlock; ++i) {
            const float z = b.z[i];
            const uint32_t q = static_cast<uint32_t>(static_cast<int32_t>(z * scale + 0.5f));
            b.zq[i] = z > 0.0f ? (z >= 1.0f ? max : q) : 0u;
        }
    }
    uint8_t* row = b.depthRow + b.x * Bytes;
    const uint32_t mask = d.zMask;
    const bool write = d.key.zWrite != 0;
    for (int i = 0; i < b.n; ++i) {
        if (!(b.live & (1u << i))) continue;
        uint32_t stored;
        if constexpr (Bytes == 2) {
            uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            stored = v;
        } else {
            std::memcpy(&stored, row + 4 * i, 4);
        }
        const uint32_t z = b.zq[i];
        if (!Compare(Func, z, stored & mask)) {
            b.live &= ~(1u << i);
            continue;
        }
        if (write && z != (stored & mask)) {
            const uint32_t nv = (stored & ~mask) | z;
            if constexpr (Bytes == 2) {
                const auto v = static_cast<uint16_t>(nv);
                std::memcpy(row + 2 * i, &v, 2);
            } else {
                std::memcpy(row + 4 * i, &nv, 4);
            }
        }
    }
}

// -- Texture sampling (level `base`, no mip-mapping, one filter) --

inline int FloorToInt(float s) {
    const int i = static_cast<int>(s);  // truncates toward zero
    return i - (static_cast<float>(i) > s ? 1 : 0);
}

template <int Stage, bool Linear, bool Wrap, bool Simd>
void Sample(const DrawRecord& d, const TriRecord&, Block& b) {
    const CachedTexture& t = *d.tex[Stage];
    const int base = std::min(static_cast<int>(d.state->stage[Stage][D3DTSS_MAXMIPLEVEL]), t.levelCount - 1);
    const CachedLevel& l = t.levels[base];
    const float w = static_cast<float>(l.width), h = static_cast<float>(l.height);
    const int wi = static_cast<int>(l.width), hi = static_cast<int>(l.height);
    const uint32_t* texels = l.texels;
    int x0[kBlock], y0[kBlock];
    uint32_t wu[kBlock], wv[kBlock];
    for (int i = 0; i < kBlock; ++i) {
        float su = b.u[Stage][i] * w, sv = b.v[Stage][i] * h;
        if constexpr (Linear) su -= 0.5f, sv -= 0.5f;
        su = su > -kTexelLimit ? (su < kTexelLimit ? su : kTexelLimit) : -kTexelLimit;
        sv = sv > -kTexelLimit ? (sv < kTexelLimit ? sv : kTexelLimit) : -kTexelLimit;
        x0[i] = FloorToInt(su);
        y0[i] = FloorToInt(sv);
        wu[i] = static_cast<uint32_t>(static_cast<int32_t>((su - static_cast<float>(x0[i])) * 256.0f));
        wv[i] = static_cast<uint32_t>(static_cast<int32_t>((sv - static_cast<float>(y0[i])) * 256.0f));
    }
    auto ax = [&](int x) { return Wrap ? (x & static_cast<int>(l.maskU)) : std::clamp(x, 0, wi - 1); };
    auto ay = [&](int y) { return Wrap ? (y & static_cast<int>(l.maskV)) : std::clamp(y, 0, hi - 1); };
    for (int i = 0; i < b.n; ++i) {
        if (!(b.live & (1u << i))) continue;
        if constexpr (!Linear) {
            b.tex[Stage][i] = texels[static_cast<size_t>(ay(y0[i])) * l.width + static_cast<size_t>(ax(x0[i]))];
        } else {
            const size_t r0 = static_cast<size_t>(ay(y0[i])) * l.width, r1 = static_cast<size_t>(ay(y0[i] + 1)) * l.width;
            const size_t c0 = static_cast<size_t>(ax(x0[i])), c1 = static_cast<size_t>(ax(x0[i] + 1));
            const uint32_t t00 = texels[r0 + c0], t10 = texels[r0 + c1], t01 = texels[r1 + c0], t11 = texels[r1 + c1];
#if VARNEL_HAVE_SSE2
            if constexpr (Simd) {
                // Four texels as 16-bit lanes: top row (t00, t10) and bottom row (t01, t11).
                const __m128i zero = _mm_setzero_si128();
                const __m128i top = _mm_unpacklo_epi8(_mm_setr_epi32(static_cast<int>(t00), static_cast<int>(t01), 0, 0), zero);
                const __m128i right = _mm_unpacklo_epi8(_mm_setr_epi32(static_cast<int>(t10), static_cast<int>(t11), 0, 0), zero);
                const __m128i wR = _mm_set1_epi16(static_cast<short>(wu[i]));
                const __m128i wL = _mm_set1_epi16(static_cast<short>(256 - wu[i]));
                const __m128i r128 = _mm_set1_epi16(128);
                // rows = (left (256 - wu) + right wu + 128) >> 8: lanes 0-3 top row, 4-7 bottom row
                __m128i rows = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(top, wL), _mm_mullo_epi16(right, wR)), r128);
                rows = _mm_srli_epi16(rows, 8);
                const __m128i bottom = _mm_unpackhi_epi64(rows, rows);
                const __m128i wB = _mm_set1_epi16(static_cast<short>(wv[i]));
                const __m128i wT = _mm_set1_epi16(static_cast<short>(256 - wv[i]));
                __m128i out = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(rows, wT), _mm_mullo_epi16(bottom, wB)), r128);
                out = _mm_srli_epi16(out, 8);
                b.tex[Stage][i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(out, out)));
                continue;
            }
#endif
            b.tex[Stage][i] = Bilinear(t00, t10, t01, t11, wu[i], wv[i]);
        }
    }
}

// -- Combining the stages --

template <Combine C, AlphaSource A>
void CombineStages(const DrawRecord&, const TriRecord&, Block& b) {
    for (int i = 0; i < kBlock; ++i) {
        const uint32_t d = b.diffuse[i];
        uint32_t rgb, a;
        if constexpr (C == Combine::Diffuse) {
            rgb = d;
        } else if constexpr (C == Combine::Texture) {
            rgb = b.tex[0][i];
        } else if constexpr (C == Combine::Modulate) {
            const uint32_t t = b.tex[0][i];
            rgb = Mul8(Chan(t, 2), Chan(d, 2)) << 16 | Mul8(Chan(t, 1), Chan(d, 1)) << 8 | Mul8(Chan(t, 0), Chan(d, 0));
        } else {  // AddModulate: (texture0 + diffuse) x texture1
            const uint32_t t0 = b.tex[0][i], t1 = b.tex[1][i];
            uint32_t out = 0;
            for (int c = 0; c < 3; ++c) out |= Mul8(std::min(255u, Chan(t0, c) + Chan(d, c)), Chan(t1, c)) << (8 * c);
            rgb = out;
        }
        if constexpr (A == AlphaSource::Diffuse) {
            a = d >> 24;
        } else if constexpr (A == AlphaSource::Texture) {
            a = b.tex[0][i] >> 24;
        } else {
            a = Mul8(b.tex[0][i] >> 24, d >> 24);
        }
        b.color[i] = (a << 24) | (rgb & 0x00FFFFFFu);
    }
}

// -- Blending and writing --

template <BlendMode B>
inline uint32_t BlendPixel(uint32_t s, uint32_t d) {
    if constexpr (B == BlendMode::SrcAlpha) {
        const uint32_t a = s >> 24, ia = 255u - a;
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c) out |= std::min(255u, Mul8(Chan(s, c), a) + Mul8(Chan(d, c), ia)) << (8 * c);
        return out;
    } else if constexpr (B == BlendMode::Add) {
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c) out |= std::min(255u, Chan(s, c) + Chan(d, c)) << (8 * c);
        return out;
    } else {
        return s;
    }
}

template <pixel::Format F, BlendMode B>
void Write(const DrawRecord& d, const TriRecord&, Block& b) {
    uint8_t* row = b.colorRow;
    constexpr uint32_t bpp = F == pixel::Format::R8G8B8 ? 3 : (F == pixel::Format::X8R8G8B8 || F == pixel::Format::A8R8G8B8 ? 4 : 2);
    constexpr bool sixteen = bpp == 2;
    for (int i = 0; i < b.n; ++i) {
        if (!(b.live & (1u << i))) continue;
        const int x = b.x + i;
        uint8_t* p = row + x * static_cast<int>(bpp);
        uint32_t c = b.color[i];
        if constexpr (B != BlendMode::None) c = BlendPixel<B>(c, pixel::DecodePixel(F, p, nullptr));
        if constexpr (sixteen) {
            if (d.dither) {
                const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(b.y);
                uint32_t v;
                if constexpr (F == pixel::Format::R5G6B5) {
                    v = DitherNarrow(Chan(c, 2), 5, ux, uy) << 11 | DitherNarrow(Chan(c, 1), 6, ux, uy) << 5 |
                        DitherNarrow(Chan(c, 0), 5, ux, uy);
                } else {
                    v = DitherNarrow(Chan(c, 2), 5, ux, uy) << 10 | DitherNarrow(Chan(c, 1), 5, ux, uy) << 5 |
                        DitherNarrow(Chan(c, 0), 5, ux, uy);
                    if constexpr (F == pixel::Format::A1R5G5B5) v |= pixel::Narrow(c >> 24, 1) << 15;
                }
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
                continue;
            }
        }
        if constexpr (F == pixel::Format::X8R8G8B8) {
            const uint32_t v = c & 0x00FFFFFFu;
            std::memcpy(p, &v, 4);
        } else if constexpr (F == pixel::Format::A8R8G8B8) {
            std::memcpy(p, &c, 4);
        } else {
            pixel::EncodePixel(F, c, p);
        }
    }
}

// -- Tables of stamped stages --

template <bool Simd>
StageFn SampleFn(int stage, bool linear, bool wrap) {
    static constexpr StageFn k[2][2][2] = {
        {{&Sample<0, false, false, Simd>, &Sample<0, false, true, Simd>},
         {&Sample<0, true, false, Simd>, &Sample<0, true, true, Simd>}},
        {{&Sample<1, false, false, Simd>, &Sample<1, false, true, Simd>},
         {&Sample<1, true, false, Simd>, &Sample<1, true, true, Simd>}},
    };
    return k[stage][linear][wrap];
}

StageFn InterpFn(bool flat, int sampled) {
    static constexpr StageFn k[2][3] = {{&Interp<false, 0>, &Interp<false, 1>, &Interp<false, 2>},
                                        {&Interp<true, 0>, &Interp<true, 1>, &Interp<true, 2>}};
    return k[flat][sampled];
}

StageFn DepthFn(int bytes, uint32_t func) {
    const bool four = bytes == 4;
    switch (func) {
        case D3DCMP_LESS: return four ? &DepthTest<4, D3DCMP_LESS> : &DepthTest<2, D3DCMP_LESS>;
        case D3DCMP_LESSEQUAL: return four ? &DepthTest<4, D3DCMP_LESSEQUAL> : &DepthTest<2, D3DCMP_LESSEQUAL>;
        case D3DCMP_ALWAYS: return four ? &DepthTest<4, D3DCMP_ALWAYS> : &DepthTest<2, D3DCMP_ALWAYS>;
        case D3DCMP_GREATEREQUAL: return four ? &DepthTest<4, D3DCMP_GREATEREQUAL> : &DepthTest<2, D3DCMP_GREATEREQUAL>;
        default: return nullptr;
    }
}

StageFn CombineFn(Combine c, AlphaSource a) {
    switch (c) {
        case Combine::Diffuse: return &CombineStages<Combine::Diffuse, AlphaSource::Diffuse>;
        case Combine::Texture:
            return a == AlphaSource::Texture ? &CombineStages<Combine::Texture, AlphaSource::Texture>
                                             : &CombineStages<Combine::Texture, AlphaSource::Diffuse>;
        case Combine::Modulate:
            switch (a) {
                case AlphaSource::Texture: return &CombineStages<Combine::Modulate, AlphaSource::Texture>;
                case AlphaSource::Modulate: return &CombineStages<Combine::Modulate, AlphaSource::Modulate>;
                default: return &CombineStages<Combine::Modulate, AlphaSource::Diffuse>;
            }
        case Combine::AddModulate: return &CombineStages<Combine::AddModulate, AlphaSource::Diffuse>;
        default: return nullptr;
    }
}

template <pixel::Format F>
StageFn WriteFnFor(BlendMode b) {
    switch (b) {
        case BlendMode::SrcAlpha: return &Write<F, BlendMode::SrcAlpha>;
        case BlendMode::Add: return &Write<F, BlendMode::Add>;
        default: return &Write<F, BlendMode::None>;
    }
}

StageFn WriteFn(pixel::Format f, BlendMode b) {
    switch (f) {
        case pixel::Format::X8R8G8B8: return WriteFnFor<pixel::Format::X8R8G8B8>(b);
        case pixel::Format::A8R8G8B8: return WriteFnFor<pixel::Format::A8R8G8B8>(b);
        case pixel::Format::R8G8B8: return WriteFnFor<pixel::Format::R8G8B8>(b);
        case pixel::Format::R5G6B5: return WriteFnFor<pixel::Format::R5G6B5>(b);
        case pixel::Format::X1R5G5B5: return WriteFnFor<pixel::Format::X1R5G5B5>(b);
        case pixel::Format::A1R5G5B5: return WriteFnFor<pixel::Format::A1R5G5B5>(b);
        default: return nullptr;
    }
}

// -- Reading the state into a key --

bool IsTextureArg(uint32_t a) { return a == D3DTA_TEXTURE; }
bool IsCurrentOrDiffuse(uint32_t a, int stage) { return a == D3DTA_DIFFUSE || (stage == 0 && a == D3DTA_CURRENT); }

// The stage set-ups the stamped combiners cover.
bool ClassifyStages(const State& s, int stages, PixelKey* k) {
    auto ts = [&](int i, int which) { return s.stage[i][which]; };
    auto alphaOf = [&](int i, AlphaSource* a) {
        const uint32_t op = ts(i, D3DTSS_ALPHAOP);
        if (op == D3DTOP_DISABLE) return *a = AlphaSource::Diffuse, true;
        if (op == D3DTOP_SELECTARG1 && IsTextureArg(ts(i, D3DTSS_ALPHAARG1))) return *a = AlphaSource::Texture, true;
        if (op == D3DTOP_SELECTARG1 && ts(i, D3DTSS_ALPHAARG1) == D3DTA_DIFFUSE) return *a = AlphaSource::Diffuse, true;
        if (op == D3DTOP_MODULATE &&
            ((IsTextureArg(ts(i, D3DTSS_ALPHAARG1)) && IsCurrentOrDiffuse(ts(i, D3DTSS_ALPHAARG2), i)) ||
             (IsTextureArg(ts(i, D3DTSS_ALPHAARG2)) && IsCurrentOrDiffuse(ts(i, D3DTSS_ALPHAARG1), i)))) {
            return *a = AlphaSource::Modulate, true;
        }
        return false;
    };
    AlphaSource alpha = AlphaSource::Diffuse;
    if (stages == 0) {
        k->combine = static_cast<uint8_t>(Combine::Diffuse);
        k->alpha = static_cast<uint8_t>(AlphaSource::Diffuse);
        k->stages = 0;
        return true;
    }
    const uint32_t op0 = ts(0, D3DTSS_COLOROP), a1 = ts(0, D3DTSS_COLORARG1), a2 = ts(0, D3DTSS_COLORARG2);
    if (!s.texture[0]) return false;
    if (stages == 1) {
        if (!alphaOf(0, &alpha)) return false;
        if (op0 == D3DTOP_SELECTARG1 && IsTextureArg(a1)) {
            k->combine = static_cast<uint8_t>(Combine::Texture);
            if (alpha == AlphaSource::Modulate) return false;
        } else if (op0 == D3DTOP_MODULATE && ((IsTextureArg(a1) && IsCurrentOrDiffuse(a2, 0)) ||
                                             (IsTextureArg(a2) && IsCurrentOrDiffuse(a1, 0)))) {
            k->combine = static_cast<uint8_t>(Combine::Modulate);
        } else {
            return false;
        }
        k->alpha = static_cast<uint8_t>(alpha);
        k->stages = 1;
        return true;
    }
    if (stages == 2) {
        const uint32_t op1 = ts(1, D3DTSS_COLOROP), b1 = ts(1, D3DTSS_COLORARG1), b2 = ts(1, D3DTSS_COLORARG2);
        const bool add0 = op0 == D3DTOP_ADD && ((IsTextureArg(a1) && IsCurrentOrDiffuse(a2, 0)) ||
                                                (IsTextureArg(a2) && IsCurrentOrDiffuse(a1, 0)));
        const bool mod1 = op1 == D3DTOP_MODULATE && ((IsTextureArg(b1) && b2 == D3DTA_CURRENT) ||
                                                     (IsTextureArg(b2) && b1 == D3DTA_CURRENT));
        if (!add0 || !mod1 || !s.texture[1]) return false;
        if (ts(0, D3DTSS_ALPHAOP) != D3DTOP_DISABLE || ts(1, D3DTSS_ALPHAOP) != D3DTOP_DISABLE) return false;
        k->combine = static_cast<uint8_t>(Combine::AddModulate);
        k->alpha = static_cast<uint8_t>(AlphaSource::Diffuse);
        k->stages = 2;
        return true;
    }
    return false;
}

bool ClassifySampling(const DrawRecord& d, PixelKey* k) {
    for (int i = 0; i < k->stages; ++i) {
        const uint32_t* ts = d.state->stage[i];
        const CachedTexture* t = d.tex[i];
        if (!t || d.texSet[i] >= kMaxTexCoords) return false;
        auto linear = [](uint32_t f) { return f != D3DTFG_POINT; };
        const bool magLinear = linear(ts[D3DTSS_MAGFILTER]), minLinear = ts[D3DTSS_MINFILTER] != D3DTFN_POINT;
        if (magLinear != minLinear) return false;  // the filter would depend on the level of detail
        if (ts[D3DTSS_MIPFILTER] != D3DTFP_NONE && t->levelCount > 1) return false;
        const uint32_t u = ts[D3DTSS_ADDRESSU], v = ts[D3DTSS_ADDRESSV];
        const int base = std::min(static_cast<int>(ts[D3DTSS_MAXMIPLEVEL]), t->levelCount - 1);
        if (u != v) return false;
        if (u == D3DTADDRESS_WRAP && t->levels[base].pow2) {
            k->wrap[i] = 1;
        } else if (u == D3DTADDRESS_CLAMP) {
            k->wrap[i] = 0;
        } else {
            return false;
        }
        k->filter[i] = static_cast<uint8_t>(magLinear ? D3DTFG_LINEAR : D3DTFG_POINT);
    }
    return true;
}

// The key of a draw, or false when only the generic routine can draw it.
bool MakeKey(const DrawRecord& d, const Targets& t, PixelKey* k) {
    std::memset(k, 0, sizeof(*k));
    const uint32_t* rs = d.state->renderState;
    if (rs[D3DRENDERSTATE_ALPHATESTENABLE] || rs[D3DRENDERSTATE_FOGENABLE] || rs[D3DRENDERSTATE_SPECULARENABLE]) {
        return false;
    }
    if (rs[D3DRENDERSTATE_COLORKEYENABLE]) {
        for (int i = 0; i < d.stages; ++i) {
            if (d.tex[i] && d.tex[i]->hasColorKey) return false;
        }
    }
    k->target = static_cast<uint8_t>(t.color.format);
    if (!WriteFn(t.color.format, BlendMode::None)) return false;
    if (t.hasDepth) {
        const pixel::DepthLayout& l = t.depth.layout;
        if (rs[D3DRENDERSTATE_STENCILENABLE] && l.sBits) return false;
        if (rs[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE) {
            if (l.zShift != 0 || (l.bytes != 2 && l.bytes != 4)) return false;
            k->depthBytes = l.bytes;
            k->zFunc = static_cast<uint8_t>(rs[D3DRENDERSTATE_ZFUNC]);
            k->zWrite = rs[D3DRENDERSTATE_ZWRITEENABLE] ? 1 : 0;
            if (!DepthFn(l.bytes, k->zFunc)) return false;
        }
    }
    if (rs[D3DRENDERSTATE_ALPHABLENDENABLE]) {
        const uint32_t src = rs[D3DRENDERSTATE_SRCBLEND], dst = rs[D3DRENDERSTATE_DESTBLEND];
        if ((src == D3DBLEND_SRCALPHA && dst == D3DBLEND_INVSRCALPHA) || src == D3DBLEND_BOTHSRCALPHA) {
            k->blend = static_cast<uint8_t>(BlendMode::SrcAlpha);
        } else if (src == D3DBLEND_ONE && dst == D3DBLEND_ONE) {
            k->blend = static_cast<uint8_t>(BlendMode::Add);
        } else if (src == D3DBLEND_ONE && dst == D3DBLEND_ZERO) {
            k->blend = static_cast<uint8_t>(BlendMode::None);
        } else {
            return false;
        }
    }
    k->flat = rs[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT ? 1 : 0;
    k->dither = rs[D3DRENDERSTATE_DITHERENABLE] ? 1 : 0;
    if (!ClassifyStages(*d.state, d.stages, k)) return false;
    return ClassifySampling(d, k);
}

}  // namespace

size_t RoutineTable::KeyHash::operator()(const PixelKey& k) const {
    uint64_t w[2];
    std::memcpy(w, &k, sizeof(w));
    return static_cast<size_t>((w[0] * 0x9E3779B97F4A7C15ull) ^ (w[1] + 0x632BE59BD9B4E019ull + (w[0] >> 29)));
}

bool RoutineTable::KeyEq::operator()(const PixelKey& a, const PixelKey& b) const {
    return std::memcmp(&a, &b, sizeof(PixelKey)) == 0;
}

void RoutineTable::Choose(DrawRecord* d, const Targets& t, bool forceGeneric, bool scalar) {
    d->generic = true;
    const pixel::DepthLayout& l = t.depth.layout;
    d->zBits = t.hasDepth ? l.zBits : 0;
    d->zMask = t.hasDepth ? (l.zBits >= 32 ? 0xFFFFFFFFu : (1u << l.zBits) - 1u) : 0;
    d->zScale = static_cast<float>(d->zMask);
    d->dither = d->state->renderState[D3DRENDERSTATE_DITHERENABLE] != 0;
    if (forceGeneric) return;
    PixelKey k;
    if (!MakeKey(*d, t, &k)) return;
    k.pad[0] = scalar ? 1 : 0;  // the SIMD mask is part of what the chain is
    d->key = k;
    auto it = chains_.find(k);
    if (it == chains_.end()) {
        Chain c{};
        c.interp = InterpFn(k.flat, k.stages);
        c.depth = k.depthBytes ? DepthFn(k.depthBytes, k.zFunc) : nullptr;
        for (int i = 0; i < k.stages; ++i) {
            c.sample[i] = scalar ? SampleFn<false>(i, k.filter[i] == D3DTFG_LINEAR, k.wrap[i] != 0)
                                 : SampleFn<true>(i, k.filter[i] == D3DTFG_LINEAR, k.wrap[i] != 0);
        }
        c.combine = CombineFn(static_cast<Combine>(k.combine), static_cast<AlphaSource>(k.alpha));
        c.write = WriteFn(t.color.format, static_cast<BlendMode>(k.blend));
        c.generic = !c.interp || !c.combine || !c.write || (k.depthBytes && !c.depth);
        it = chains_.emplace(k, c).first;
    }
    const Chain& c = it->second;
    if (c.generic) return;
    d->generic = false;
    d->interp = c.interp;
    d->depth = c.depth;
    d->sample[0] = c.sample[0];
    d->sample[1] = c.sample[1];
    d->combine = c.combine;
    d->write = c.write;
}

}  // namespace varnel::raster::fast
