// Stamped pixel stages of the fast rasterizer and their choice per draw.
//
// A draw whose state the stamped stages cover gets a chain of five: interpolate (colours, z,
// texture coordinates for 8 pixels), depth test and write, sample each textured stage, combine
// the stages, blend and write the target. Each stage is a template instantiated for the common
// cases; anything else (stencil, alpha test, fog, specular, colour keys, mip-mapping, unusual
// operations, formats or address modes) runs the generic routine. The stages compute exactly
// what the reference rasterizer computes, bit for bit (the differential tests hold them to it).
//
// Every stage has a scalar form and, where it pays, an SSE2 form working on 4 pixels at a time
// (SSE2 is part of the x86-64 baseline, so no dispatch is needed); the bilinear sampler also has
// an AVX2 form with gathers, and interpolation and the depth test AVX2 forms of 8 lanes, taken
// when the processor has AVX2. The SIMD forms are chosen with
// the chain; VARNEL_RASTER_NOSIMD keeps the scalar ones.
#include <algorithm>
#include <cstring>

#include "raster/fast/fast.h"
#include "raster/shading.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define VARNEL_HAVE_SSE2 1
#else
#define VARNEL_HAVE_SSE2 0
#endif

namespace varnel::raster::fast {

namespace {

// -- Helpers --

inline float EvalLane(const Plane& p, float fx, float fy) { return p.v0 + p.dx * fx + p.dy * fy; }

// Same as ColorToByte for every input, NaN included.
inline uint32_t ToByte(float v) {
    float c = v > 0.0f ? v : 0.0f;
    c = c < 255.0f ? c : 255.0f;
    return static_cast<uint32_t>(static_cast<int32_t>(c + 0.5f));
}

inline int FloorToInt(float s) {
    const int i = static_cast<int>(s);  // truncates toward zero
    return i - (static_cast<float>(i) > s ? 1 : 0);
}

// 8-bit narrowing and widening tables of the 16-bit targets (pixel::Narrow / pixel::Widen).
struct Tables {
    uint8_t narrow5[256], narrow6[256], narrow1[256];
    uint8_t widen5[32], widen6[64];
    constexpr Tables() : narrow5(), narrow6(), narrow1(), widen5(), widen6() {
        for (uint32_t c = 0; c < 256; ++c) {
            narrow5[c] = static_cast<uint8_t>(pixel::Narrow(c, 5));
            narrow6[c] = static_cast<uint8_t>(pixel::Narrow(c, 6));
            narrow1[c] = static_cast<uint8_t>(pixel::Narrow(c, 1));
        }
        for (uint32_t v = 0; v < 32; ++v) widen5[v] = static_cast<uint8_t>(pixel::Widen(v, 5));
        for (uint32_t v = 0; v < 64; ++v) widen6[v] = static_cast<uint8_t>(pixel::Widen(v, 6));
    }
};
constexpr Tables kTables;

template <pixel::Format F>
inline uint32_t LoadPixel(const uint8_t* p) {
    if constexpr (F == pixel::Format::X8R8G8B8 || F == pixel::Format::A8R8G8B8) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return F == pixel::Format::X8R8G8B8 ? (v | 0xFF000000u) : v;
    } else if constexpr (F == pixel::Format::R5G6B5) {
        const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8;
        return 0xFF000000u | uint32_t{kTables.widen5[v >> 11]} << 16 | uint32_t{kTables.widen6[(v >> 5) & 63]} << 8 |
               kTables.widen5[v & 31];
    } else if constexpr (F == pixel::Format::X1R5G5B5 || F == pixel::Format::A1R5G5B5) {
        const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8;
        const uint32_t a = F == pixel::Format::A1R5G5B5 ? ((v >> 15) ? 255u : 0u) : 255u;
        return a << 24 | uint32_t{kTables.widen5[(v >> 10) & 31]} << 16 | uint32_t{kTables.widen5[(v >> 5) & 31]} << 8 |
               kTables.widen5[v & 31];
    } else {
        return pixel::DecodePixel(F, p, nullptr);
    }
}

template <pixel::Format F>
inline void StorePixel(uint8_t* p, uint32_t c) {
    if constexpr (F == pixel::Format::X8R8G8B8) {
        const uint32_t v = c & 0x00FFFFFFu;
        std::memcpy(p, &v, 4);
    } else if constexpr (F == pixel::Format::A8R8G8B8) {
        std::memcpy(p, &c, 4);
    } else if constexpr (F == pixel::Format::R5G6B5) {
        const uint32_t v = uint32_t{kTables.narrow5[Chan(c, 2)]} << 11 | uint32_t{kTables.narrow6[Chan(c, 1)]} << 5 |
                           kTables.narrow5[Chan(c, 0)];
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    } else if constexpr (F == pixel::Format::X1R5G5B5 || F == pixel::Format::A1R5G5B5) {
        uint32_t v = uint32_t{kTables.narrow5[Chan(c, 2)]} << 10 | uint32_t{kTables.narrow5[Chan(c, 1)]} << 5 |
                     kTables.narrow5[Chan(c, 0)];
        if constexpr (F == pixel::Format::A1R5G5B5) v |= uint32_t{kTables.narrow1[c >> 24]} << 15;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    } else {
        pixel::EncodePixel(F, c, p);
    }
}

#if VARNEL_HAVE_SSE2
// round(a * b / 255) in 16-bit lanes (a, b <= 255), exactly as Mul8.
inline __m128i Mul8x(__m128i a, __m128i b) {
    const __m128i p = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(p, _mm_srli_epi16(p, 8)), 8);
}
// (a (256 - w) + b w + 128) >> 8 in 16-bit lanes, exactly as Lerp256.
inline __m128i Lerp256x(__m128i a, __m128i b, __m128i w) {
    const __m128i iw = _mm_sub_epi16(_mm_set1_epi16(256), w);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, iw), _mm_mullo_epi16(b, w)), _mm_set1_epi16(128)),
                          8);
}
// Two pixels' weights (int32 lanes 0 and 1, or 2 and 3) spread over their four channels.
inline __m128i SpreadLo(__m128i w32) {
    const __m128i w16 = _mm_packs_epi32(w32, w32);   // w0 w1 w2 w3 w0 w1 w2 w3
    const __m128i pairs = _mm_unpacklo_epi16(w16, w16);  // w0 w0 w1 w1 w2 w2 w3 w3
    return _mm_unpacklo_epi32(pairs, pairs);             // w0 x4, w1 x4
}
inline __m128i SpreadHi(__m128i w32) {
    const __m128i w16 = _mm_packs_epi32(w32, w32);
    const __m128i pairs = _mm_unpacklo_epi16(w16, w16);
    return _mm_unpackhi_epi32(pairs, pairs);             // w2 x4, w3 x4
}
inline __m128 EvalX(const Plane& p, __m128 fx, float fy) {
    return _mm_add_ps(_mm_add_ps(_mm_set1_ps(p.v0), _mm_mul_ps(_mm_set1_ps(p.dx), fx)), _mm_set1_ps(p.dy * fy));
}
// ColorToByte in 4 lanes: MAXPS returns its second operand for NaN, so NaN becomes 0.
inline __m128i ToByteX(__m128 v) {
    const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    return _mm_cvttps_epi32(_mm_add_ps(c, _mm_set1_ps(0.5f)));
}
#endif

// -- Interpolation --

template <bool Flat, int Sampled, bool Simd>
void Interp(const DrawRecord& d, const TriRecord& t, Block& b) {
    const auto* pl = reinterpret_cast<const Plane*>(b.planes);
    const float fy = b.fy;
#if VARNEL_HAVE_SSE2
    if constexpr (Simd) {
        const __m128 ox = _mm_set1_ps(t.origin.x0);
        const __m128i lanes = _mm_add_epi32(_mm_set1_epi32(b.x), _mm_setr_epi32(0, 1, 2, 3));
        const bool constColor = Flat || t.constDiffuse;
        const uint32_t constant =
            Flat ? Pack(ColorToByte(t.flat[3]), ColorToByte(t.flat[0]), ColorToByte(t.flat[1]), ColorToByte(t.flat[2]))
                 : t.diffuse;
        for (int h = 0; h < b.n; h += 4) {
            const __m128 fx = _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(lanes, _mm_set1_epi32(h))), ox);
            const __m128 invw = t.constW ? _mm_set1_ps(t.invw0) : _mm_div_ps(_mm_set1_ps(1.0f), EvalX(pl[1], fx, fy));
            _mm_storeu_ps(b.z + h, EvalX(pl[0], fx, fy));
            if (constColor) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(b.diffuse + h), _mm_set1_epi32(static_cast<int>(constant)));
            } else {
                const __m128i r = ToByteX(_mm_mul_ps(EvalX(pl[2], fx, fy), invw));
                const __m128i g = ToByteX(_mm_mul_ps(EvalX(pl[3], fx, fy), invw));
                const __m128i bl = ToByteX(_mm_mul_ps(EvalX(pl[4], fx, fy), invw));
                const __m128i a = ToByteX(_mm_mul_ps(EvalX(pl[5], fx, fy), invw));
                const __m128i c = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(a, 24), _mm_slli_epi32(r, 16)),
                                               _mm_or_si128(_mm_slli_epi32(g, 8), bl));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(b.diffuse + h), c);
            }
            for (int s = 0; s < Sampled; ++s) {
                const int k = t.texPlane[d.texSet[s]];
                _mm_storeu_ps(b.u[s] + h, _mm_mul_ps(EvalX(pl[k], fx, fy), invw));
                _mm_storeu_ps(b.v[s] + h, _mm_mul_ps(EvalX(pl[k + 1], fx, fy), invw));
            }
        }
        return;
    }
#endif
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
inline bool DepthPixel(uint8_t* row, int i, uint32_t z, uint32_t mask, bool write) {
    uint32_t stored;
    if constexpr (Bytes == 2) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        stored = v;
    } else {
        std::memcpy(&stored, row + 4 * i, 4);
    }
    if (!Compare(Func, z, stored & mask)) return false;
    if (write && z != (stored & mask)) {
        const uint32_t nv = (stored & ~mask) | z;
        if constexpr (Bytes == 2) {
            const auto v = static_cast<uint16_t>(nv);
            std::memcpy(row + 2 * i, &v, 2);
        } else {
            std::memcpy(row + 4 * i, &nv, 4);
        }
    }
    return true;
}

template <int Bytes, uint32_t Func, bool Simd>
void DepthTest(const DrawRecord& d, const TriRecord&, Block& b) {
    uint8_t* row = b.depthRow + b.x * Bytes;
    const uint32_t mask = d.zMask;
    const bool write = d.key.zWrite != 0;
    if (d.zBits >= 32) {
        for (int i = 0; i < b.n; ++i) {
            if ((b.live & (1u << i)) && !DepthPixel<Bytes, Func>(row, i, QuantizeDepth(b.z[i], 32), mask, write)) {
                b.live &= ~(1u << i);
            }
        }
        return;
    }
#if VARNEL_HAVE_SSE2
    if constexpr (Simd) {
        // Depth values of at most 24 bits compare as signed 32-bit lanes.
        const __m128 scale = _mm_set1_ps(d.zScale);
        const __m128i maxq = _mm_set1_epi32(static_cast<int>(mask));
        const __m128i keep = _mm_set1_epi32(static_cast<int>(~mask));
        for (int h = 0; h < kBlock; h += 4) {
            const uint32_t lanes = (b.live >> h) & 15u;
            if (!lanes) continue;
            const __m128 z = _mm_loadu_ps(b.z + h);
            __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(z, scale), _mm_set1_ps(0.5f)));
            // QuantizeDepth: 0 unless z > 0, max when z >= 1 or when rounding went past max.
            const __m128i over = _mm_or_si128(_mm_castps_si128(_mm_cmpge_ps(z, _mm_set1_ps(1.0f))), _mm_cmpgt_epi32(q, maxq));
            q = _mm_or_si128(_mm_and_si128(over, maxq), _mm_andnot_si128(over, q));
            q = _mm_and_si128(q, _mm_castps_si128(_mm_cmpgt_ps(z, _mm_setzero_ps())));
            if (lanes != 15u || b.n < h + 4) {
                alignas(16) uint32_t zq[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(zq), q);
                for (int k = 0; k < 4; ++k) {
                    const int i = h + k;
                    if ((b.live & (1u << i)) && !DepthPixel<Bytes, Func>(row, i, zq[k], mask, write)) b.live &= ~(1u << i);
                }
                continue;
            }
            __m128i raw;
            if constexpr (Bytes == 2) {
                raw = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 2 * h)), _mm_setzero_si128());
            } else {
                raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * h));
            }
            const __m128i stored = _mm_and_si128(raw, maxq);
            __m128i pass;
            switch (Func) {
                case D3DCMP_LESS: pass = _mm_cmpgt_epi32(stored, q); break;
                case D3DCMP_LESSEQUAL: pass = _mm_xor_si128(_mm_cmpgt_epi32(q, stored), _mm_set1_epi32(-1)); break;
                case D3DCMP_GREATEREQUAL: pass = _mm_xor_si128(_mm_cmpgt_epi32(stored, q), _mm_set1_epi32(-1)); break;
                default: pass = _mm_set1_epi32(-1); break;  // ALWAYS
            }
            const uint32_t passed = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(pass)));
            b.live &= ~((15u & ~passed) << h);
            if (!write || !passed) continue;
            const __m128i updated = _mm_or_si128(_mm_and_si128(raw, keep), q);
            const __m128i out = _mm_or_si128(_mm_and_si128(pass, updated), _mm_andnot_si128(pass, raw));
            if constexpr (Bytes == 2) {
                __m128i x = _mm_shufflelo_epi16(out, _MM_SHUFFLE(3, 1, 2, 0));
                x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
                x = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 1, 2, 0));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * h), x);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * h), out);
            }
        }
        return;
    }
#endif
    for (int i = 0; i < b.n; ++i) {
        if ((b.live & (1u << i)) && !DepthPixel<Bytes, Func>(row, i, QuantizeDepth(b.z[i], static_cast<int>(d.zBits)), mask, write)) {
            b.live &= ~(1u << i);
        }
    }
}

// -- Texture sampling (level `base`, no mip-mapping, one filter) --

template <int Stage, bool Linear, bool Wrap, bool Simd>
void Sample(const DrawRecord& d, const TriRecord&, Block& b) {
    const CachedTexture& t = *d.tex[Stage];
    const int base = std::min(static_cast<int>(d.state->stage[Stage][D3DTSS_MAXMIPLEVEL]), t.levelCount - 1);
    const CachedLevel& l = t.levels[base];
    const float w = static_cast<float>(l.width), h = static_cast<float>(l.height);
    const int wi = static_cast<int>(l.width), hi = static_cast<int>(l.height);
    const uint32_t* texels = l.texels;
#if VARNEL_HAVE_SSE2
    if constexpr (Simd && Linear && Wrap) {
        const __m128 sw = _mm_set1_ps(w), sh = _mm_set1_ps(h), half = _mm_set1_ps(0.5f);
        const __m128 lim = _mm_set1_ps(kTexelLimit), nlim = _mm_set1_ps(-kTexelLimit), k256 = _mm_set1_ps(256.0f);
        const __m128i mu = _mm_set1_epi32(static_cast<int>(l.maskU)), mv = _mm_set1_epi32(static_cast<int>(l.maskV));
        const __m128i one = _mm_set1_epi32(1);
        int shift = 0;
        while ((1u << shift) < l.width) ++shift;
        const __m128i rowShift = _mm_cvtsi32_si128(shift);
        for (int g = 0; g < kBlock; g += 4) {
            if (!((b.live >> g) & 15u)) continue;
            auto axis = [&](const float* coord, __m128 size, __m128i* i0, __m128i* weight) {
                __m128 s = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(coord), size), half);
                s = _mm_max_ps(_mm_min_ps(s, lim), nlim);
                __m128i i = _mm_cvttps_epi32(s);
                i = _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), s)));  // floor
                *weight = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(s, _mm_cvtepi32_ps(i)), k256));
                *i0 = i;
            };
            __m128i x0, y0, wu, wv;
            axis(b.u[Stage] + g, sw, &x0, &wu);
            axis(b.v[Stage] + g, sh, &y0, &wv);
            const __m128i c0 = _mm_and_si128(x0, mu), c1 = _mm_and_si128(_mm_add_epi32(x0, one), mu);
            const __m128i r0 = _mm_sll_epi32(_mm_and_si128(y0, mv), rowShift);
            const __m128i r1 = _mm_sll_epi32(_mm_and_si128(_mm_add_epi32(y0, one), mv), rowShift);
            alignas(16) int o00[4], o10[4], o01[4], o11[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(o00), _mm_add_epi32(r0, c0));
            _mm_store_si128(reinterpret_cast<__m128i*>(o10), _mm_add_epi32(r0, c1));
            _mm_store_si128(reinterpret_cast<__m128i*>(o01), _mm_add_epi32(r1, c0));
            _mm_store_si128(reinterpret_cast<__m128i*>(o11), _mm_add_epi32(r1, c1));
            auto gather = [&](const int* o) {
                return _mm_setr_epi32(static_cast<int>(texels[o[0]]), static_cast<int>(texels[o[1]]),
                                      static_cast<int>(texels[o[2]]), static_cast<int>(texels[o[3]]));
            };
            const __m128i t00 = gather(o00), t10 = gather(o10), t01 = gather(o01), t11 = gather(o11);
            const __m128i zero = _mm_setzero_si128();
            const __m128i wuL = SpreadLo(wu), wuH = SpreadHi(wu), wvL = SpreadLo(wv), wvH = SpreadHi(wv);
            const __m128i topL = Lerp256x(_mm_unpacklo_epi8(t00, zero), _mm_unpacklo_epi8(t10, zero), wuL);
            const __m128i topH = Lerp256x(_mm_unpackhi_epi8(t00, zero), _mm_unpackhi_epi8(t10, zero), wuH);
            const __m128i botL = Lerp256x(_mm_unpacklo_epi8(t01, zero), _mm_unpacklo_epi8(t11, zero), wuL);
            const __m128i botH = Lerp256x(_mm_unpackhi_epi8(t01, zero), _mm_unpackhi_epi8(t11, zero), wuH);
            const __m128i out = _mm_packus_epi16(Lerp256x(topL, botL, wvL), Lerp256x(topH, botH, wvH));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b.tex[Stage] + g), out);
        }
        return;
    }
#endif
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
            b.tex[Stage][i] = Bilinear(texels[r0 + c0], texels[r0 + c1], texels[r1 + c0], texels[r1 + c1], wu[i], wv[i]);
        }
    }
}

#if VARNEL_HAVE_SSE2 && defined(__GNUC__)
// The bilinear, wrapping sampler for 8 pixels at once with AVX2 gathers, chosen at run time on
// processors that have AVX2 (the same arithmetic as the SSE2 and scalar forms, lane for lane).
// Its helpers are inlined into it; they never cross a call with 256-bit arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#define VARNEL_AVX2 __attribute__((target("avx2"), always_inline)) inline

VARNEL_AVX2 void AxisAvx2(const float* coord, float size, __m256i* i0, __m256i* weight) {
    __m256 s = _mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(coord), _mm256_set1_ps(size)), _mm256_set1_ps(0.5f));
    s = _mm256_max_ps(_mm256_min_ps(s, _mm256_set1_ps(kTexelLimit)), _mm256_set1_ps(-kTexelLimit));
    __m256i i = _mm256_cvttps_epi32(s);
    i = _mm256_add_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(i), s, _CMP_GT_OQ)));  // floor
    *weight = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(s, _mm256_cvtepi32_ps(i)), _mm256_set1_ps(256.0f)));
    *i0 = i;
}

// Weights spread over the four channels in the order the byte unpacks leave the pixels in:
// low halves hold pixels 0, 1 | 4, 5, high halves 2, 3 | 6, 7.
VARNEL_AVX2 __m256i SpreadAvx2(__m256i w32, bool hi) {
    const __m256i w16 = _mm256_packs_epi32(w32, w32);
    const __m256i pairs = _mm256_unpacklo_epi16(w16, w16);
    return hi ? _mm256_unpackhi_epi32(pairs, pairs) : _mm256_unpacklo_epi32(pairs, pairs);
}

VARNEL_AVX2 __m256i Lerp256Avx2(__m256i a, __m256i c, __m256i w) {
    const __m256i iw = _mm256_sub_epi16(_mm256_set1_epi16(256), w);
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, iw), _mm256_mullo_epi16(c, w)), _mm256_set1_epi16(128)), 8);
}

template <int Stage>
__attribute__((target("avx2"))) void SampleLinearWrapAvx2(const DrawRecord& d, const TriRecord&, Block& b) {
    if (!b.live) return;
    const CachedTexture& t = *d.tex[Stage];
    const int base = std::min(static_cast<int>(d.state->stage[Stage][D3DTSS_MAXMIPLEVEL]), t.levelCount - 1);
    const CachedLevel& l = t.levels[base];
    __m256i x0, y0, wu, wv;
    AxisAvx2(b.u[Stage], static_cast<float>(l.width), &x0, &wu);
    AxisAvx2(b.v[Stage], static_cast<float>(l.height), &y0, &wv);
    int shift = 0;
    while ((1u << shift) < l.width) ++shift;
    const __m128i rowShift = _mm_cvtsi32_si128(shift);
    const __m256i mu = _mm256_set1_epi32(static_cast<int>(l.maskU)), mv = _mm256_set1_epi32(static_cast<int>(l.maskV));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i c0 = _mm256_and_si256(x0, mu), c1 = _mm256_and_si256(_mm256_add_epi32(x0, one), mu);
    const __m256i r0 = _mm256_sll_epi32(_mm256_and_si256(y0, mv), rowShift);
    const __m256i r1 = _mm256_sll_epi32(_mm256_and_si256(_mm256_add_epi32(y0, one), mv), rowShift);
    const auto* texels = reinterpret_cast<const int*>(l.texels);
    const __m256i t00 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(r0, c0), 4);
    const __m256i t10 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(r0, c1), 4);
    const __m256i t01 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(r1, c0), 4);
    const __m256i t11 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(r1, c1), 4);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wuL = SpreadAvx2(wu, false), wuH = SpreadAvx2(wu, true);
    const __m256i wvL = SpreadAvx2(wv, false), wvH = SpreadAvx2(wv, true);
    const __m256i topL = Lerp256Avx2(_mm256_unpacklo_epi8(t00, zero), _mm256_unpacklo_epi8(t10, zero), wuL);
    const __m256i topH = Lerp256Avx2(_mm256_unpackhi_epi8(t00, zero), _mm256_unpackhi_epi8(t10, zero), wuH);
    const __m256i botL = Lerp256Avx2(_mm256_unpacklo_epi8(t01, zero), _mm256_unpacklo_epi8(t11, zero), wuL);
    const __m256i botH = Lerp256Avx2(_mm256_unpackhi_epi8(t01, zero), _mm256_unpackhi_epi8(t11, zero), wuH);
    const __m256i out = _mm256_packus_epi16(Lerp256Avx2(topL, botL, wvL), Lerp256Avx2(topH, botH, wvH));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.tex[Stage]), out);
}
VARNEL_AVX2 __m256 EvalAvx2(const Plane& p, __m256 fx, float fy) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(p.v0), _mm256_mul_ps(_mm256_set1_ps(p.dx), fx)),
                         _mm256_set1_ps(p.dy * fy));
}
VARNEL_AVX2 __m256i ToByteAvx2(__m256 v) {
    const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(c, _mm256_set1_ps(0.5f)));
}

// Interpolation of 8 pixels at once (the SSE2 form's arithmetic in 8 lanes).
template <bool Flat, int Sampled>
__attribute__((target("avx2"))) void InterpAvx2(const DrawRecord& d, const TriRecord& t, Block& b) {
    const auto* pl = reinterpret_cast<const Plane*>(b.planes);
    const float fy = b.fy;
    const __m256 fx = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(b.x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
                                    _mm256_set1_ps(t.origin.x0));
    const __m256 invw = t.constW ? _mm256_set1_ps(t.invw0) : _mm256_div_ps(_mm256_set1_ps(1.0f), EvalAvx2(pl[1], fx, fy));
    _mm256_storeu_ps(b.z, EvalAvx2(pl[0], fx, fy));
    if (Flat || t.constDiffuse) {
        const uint32_t c = Flat ? Pack(ColorToByte(t.flat[3]), ColorToByte(t.flat[0]), ColorToByte(t.flat[1]),
                                       ColorToByte(t.flat[2]))
                                : t.diffuse;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.diffuse), _mm256_set1_epi32(static_cast<int>(c)));
    } else {
        const __m256i r = ToByteAvx2(_mm256_mul_ps(EvalAvx2(pl[2], fx, fy), invw));
        const __m256i g = ToByteAvx2(_mm256_mul_ps(EvalAvx2(pl[3], fx, fy), invw));
        const __m256i bl = ToByteAvx2(_mm256_mul_ps(EvalAvx2(pl[4], fx, fy), invw));
        const __m256i a = ToByteAvx2(_mm256_mul_ps(EvalAvx2(pl[5], fx, fy), invw));
        const __m256i c = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(r, 16)),
                                          _mm256_or_si256(_mm256_slli_epi32(g, 8), bl));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.diffuse), c);
    }
    for (int s = 0; s < Sampled; ++s) {
        const int k = t.texPlane[d.texSet[s]];
        _mm256_storeu_ps(b.u[s], _mm256_mul_ps(EvalAvx2(pl[k], fx, fy), invw));
        _mm256_storeu_ps(b.v[s], _mm256_mul_ps(EvalAvx2(pl[k + 1], fx, fy), invw));
    }
}

// Depth test of 8 pixels at once when all of them are live; otherwise the SSE2 form.
template <int Bytes, uint32_t Func>
__attribute__((target("avx2"))) void DepthTestAvx2(const DrawRecord& d, const TriRecord& t, Block& b) {
    if (b.live != 0xFFu || d.zBits >= 32) {
        DepthTest<Bytes, Func, true>(d, t, b);
        return;
    }
    uint8_t* row = b.depthRow + b.x * Bytes;
    const __m256i maxq = _mm256_set1_epi32(static_cast<int>(d.zMask));
    const __m256 z = _mm256_loadu_ps(b.z);
    __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(z, _mm256_set1_ps(d.zScale)), _mm256_set1_ps(0.5f)));
    const __m256i over = _mm256_or_si256(_mm256_castps_si256(_mm256_cmp_ps(z, _mm256_set1_ps(1.0f), _CMP_GE_OQ)),
                                         _mm256_cmpgt_epi32(q, maxq));
    q = _mm256_blendv_epi8(q, maxq, over);
    q = _mm256_and_si256(q, _mm256_castps_si256(_mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_GT_OQ)));
    __m256i raw;
    if constexpr (Bytes == 2) {
        raw = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    } else {
        raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    }
    const __m256i stored = _mm256_and_si256(raw, maxq);
    __m256i pass;
    const __m256i ones = _mm256_set1_epi32(-1);
    switch (Func) {
        case D3DCMP_LESS: pass = _mm256_cmpgt_epi32(stored, q); break;
        case D3DCMP_LESSEQUAL: pass = _mm256_xor_si256(_mm256_cmpgt_epi32(q, stored), ones); break;
        case D3DCMP_GREATEREQUAL: pass = _mm256_xor_si256(_mm256_cmpgt_epi32(stored, q), ones); break;
        default: pass = ones; break;  // ALWAYS
    }
    const uint32_t passed = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(pass)));
    b.live = passed;
    if (!d.key.zWrite || !passed) return;
    const __m256i updated = _mm256_or_si256(_mm256_andnot_si256(maxq, raw), q);
    const __m256i out = _mm256_blendv_epi8(raw, updated, pass);
    if constexpr (Bytes == 2) {
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(out, out), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(packed));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), out);
    }
}

#undef VARNEL_AVX2
#pragma GCC diagnostic pop

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#define VARNEL_HAVE_AVX2_KERNELS 1
#else
#define VARNEL_HAVE_AVX2_KERNELS 0
#endif

// -- Combining the stages --

template <Combine C, AlphaSource A, bool Simd>
void CombineStages(const DrawRecord&, const TriRecord&, Block& b) {
#if VARNEL_HAVE_SSE2
    if constexpr (Simd && C != Combine::Diffuse) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        for (int g = 0; g < b.n; g += 4) {
            if (!((b.live >> g) & 15u)) continue;
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.diffuse + g));
            const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.tex[0] + g));
            __m128i rgb;  // the colour in r, g, b (alpha lane ignored)
            if constexpr (C == Combine::Texture) {
                rgb = t0;
            } else {
                __m128i x = t0;
                __m128i y = d;
                if constexpr (C == Combine::AddModulate) {
                    x = _mm_adds_epu8(t0, d);  // min(255, texture0 + diffuse) per channel
                    y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.tex[1] + g));
                }
                rgb = _mm_packus_epi16(Mul8x(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero)),
                                       Mul8x(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero)));
            }
            __m128i alpha;
            if constexpr (A == AlphaSource::Diffuse) {
                alpha = d;
            } else if constexpr (A == AlphaSource::Texture) {
                alpha = t0;
            } else {
                // Modulate: C is Modulate, so rgb already holds Mul8(t0, d) in every channel.
                alpha = rgb;
            }
            const __m128i out = _mm_or_si128(_mm_andnot_si128(alphaMask, rgb), _mm_and_si128(alphaMask, alpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b.color + g), out);
        }
        return;
    }
#endif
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

#if VARNEL_HAVE_SSE2
template <BlendMode B>
inline __m128i BlendX(__m128i s, __m128i d) {
    if constexpr (B == BlendMode::SrcAlpha) {
        const __m128i zero = _mm_setzero_si128();
        auto half = [&](__m128i s16, __m128i d16) {
            __m128i a = _mm_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3));
            a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
            const __m128i ia = _mm_sub_epi16(_mm_set1_epi16(255), a);
            return _mm_adds_epu16(Mul8x(s16, a), Mul8x(d16, ia));
        };
        return _mm_packus_epi16(half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero)),
                                half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero)));
    } else if constexpr (B == BlendMode::Add) {
        return _mm_adds_epu8(s, d);
    } else {
        return s;
    }
}
#endif

template <pixel::Format F, BlendMode B, bool Simd>
void Write(const DrawRecord& d, const TriRecord&, Block& b) {
    uint8_t* row = b.colorRow;
    constexpr int bpp = F == pixel::Format::R8G8B8 ? 3 : (F == pixel::Format::X8R8G8B8 || F == pixel::Format::A8R8G8B8 ? 4 : 2);
    constexpr bool sixteen = bpp == 2;
    int start = 0;
#if VARNEL_HAVE_SSE2
    if constexpr (Simd && bpp == 4) {
        const __m128i alphaKeep =
            _mm_set1_epi32(F == pixel::Format::X8R8G8B8 ? 0x00FFFFFF : static_cast<int>(0xFFFFFFFFu));
        const __m128i opaque = _mm_set1_epi32(F == pixel::Format::X8R8G8B8 ? static_cast<int>(0xFF000000u) : 0);
        for (; start + 4 <= b.n && ((b.live >> start) & 15u) == 15u; start += 4) {
            auto* p = reinterpret_cast<__m128i*>(row + (b.x + start) * 4);
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.color + start));
            if constexpr (B != BlendMode::None) c = BlendX<B>(c, _mm_or_si128(_mm_loadu_si128(p), opaque));
            _mm_storeu_si128(p, _mm_and_si128(c, alphaKeep));
        }
    }
#endif
    for (int i = start; i < b.n; ++i) {
        if (!(b.live & (1u << i))) continue;
        const int x = b.x + i;
        uint8_t* p = row + x * bpp;
        uint32_t c = b.color[i];
        if constexpr (B != BlendMode::None) c = BlendPixel<B>(c, LoadPixel<F>(p));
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
        StorePixel<F>(p, c);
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

template <bool Simd>
StageFn InterpFn(bool flat, int sampled) {
    static constexpr StageFn k[2][3] = {{&Interp<false, 0, Simd>, &Interp<false, 1, Simd>, &Interp<false, 2, Simd>},
                                        {&Interp<true, 0, Simd>, &Interp<true, 1, Simd>, &Interp<true, 2, Simd>}};
    return k[flat][sampled];
}

template <bool Simd>
StageFn DepthFn(int bytes, uint32_t func) {
    const bool four = bytes == 4;
    switch (func) {
        case D3DCMP_LESS: return four ? &DepthTest<4, D3DCMP_LESS, Simd> : &DepthTest<2, D3DCMP_LESS, Simd>;
        case D3DCMP_LESSEQUAL: return four ? &DepthTest<4, D3DCMP_LESSEQUAL, Simd> : &DepthTest<2, D3DCMP_LESSEQUAL, Simd>;
        case D3DCMP_ALWAYS: return four ? &DepthTest<4, D3DCMP_ALWAYS, Simd> : &DepthTest<2, D3DCMP_ALWAYS, Simd>;
        case D3DCMP_GREATEREQUAL:
            return four ? &DepthTest<4, D3DCMP_GREATEREQUAL, Simd> : &DepthTest<2, D3DCMP_GREATEREQUAL, Simd>;
        default: return nullptr;
    }
}

template <bool Simd>
StageFn CombineFn(Combine c, AlphaSource a) {
    switch (c) {
        case Combine::Diffuse: return &CombineStages<Combine::Diffuse, AlphaSource::Diffuse, Simd>;
        case Combine::Texture:
            return a == AlphaSource::Texture ? &CombineStages<Combine::Texture, AlphaSource::Texture, Simd>
                                             : &CombineStages<Combine::Texture, AlphaSource::Diffuse, Simd>;
        case Combine::Modulate:
            switch (a) {
                case AlphaSource::Texture: return &CombineStages<Combine::Modulate, AlphaSource::Texture, Simd>;
                case AlphaSource::Modulate: return &CombineStages<Combine::Modulate, AlphaSource::Modulate, Simd>;
                default: return &CombineStages<Combine::Modulate, AlphaSource::Diffuse, Simd>;
            }
        case Combine::AddModulate: return &CombineStages<Combine::AddModulate, AlphaSource::Diffuse, Simd>;
        default: return nullptr;
    }
}

template <pixel::Format F, bool Simd>
StageFn WriteFnFor(BlendMode b) {
    switch (b) {
        case BlendMode::SrcAlpha: return &Write<F, BlendMode::SrcAlpha, Simd>;
        case BlendMode::Add: return &Write<F, BlendMode::Add, Simd>;
        default: return &Write<F, BlendMode::None, Simd>;
    }
}

template <bool Simd>
StageFn WriteFn(pixel::Format f, BlendMode b) {
    switch (f) {
        case pixel::Format::X8R8G8B8: return WriteFnFor<pixel::Format::X8R8G8B8, Simd>(b);
        case pixel::Format::A8R8G8B8: return WriteFnFor<pixel::Format::A8R8G8B8, Simd>(b);
        case pixel::Format::R8G8B8: return WriteFnFor<pixel::Format::R8G8B8, Simd>(b);
        case pixel::Format::R5G6B5: return WriteFnFor<pixel::Format::R5G6B5, Simd>(b);
        case pixel::Format::X1R5G5B5: return WriteFnFor<pixel::Format::X1R5G5B5, Simd>(b);
        case pixel::Format::A1R5G5B5: return WriteFnFor<pixel::Format::A1R5G5B5, Simd>(b);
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
    if (!WriteFn<false>(t.color.format, BlendMode::None)) return false;
    if (t.hasDepth) {
        const pixel::DepthLayout& l = t.depth.layout;
        if (rs[D3DRENDERSTATE_STENCILENABLE] && l.sBits) return false;
        if (rs[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE) {
            if (l.zShift != 0 || (l.bytes != 2 && l.bytes != 4)) return false;
            k->depthBytes = l.bytes;
            k->zFunc = static_cast<uint8_t>(rs[D3DRENDERSTATE_ZFUNC]);
            k->zWrite = rs[D3DRENDERSTATE_ZWRITEENABLE] ? 1 : 0;
            if (!DepthFn<false>(l.bytes, k->zFunc)) return false;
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
        const bool simd = !scalar;
        c.interp = simd ? InterpFn<true>(k.flat, k.stages) : InterpFn<false>(k.flat, k.stages);
        if (k.depthBytes) c.depth = simd ? DepthFn<true>(k.depthBytes, k.zFunc) : DepthFn<false>(k.depthBytes, k.zFunc);
#if VARNEL_HAVE_AVX2_KERNELS
        if (simd && HaveAvx2()) {
            static constexpr StageFn kInterp[2][3] = {{&InterpAvx2<false, 0>, &InterpAvx2<false, 1>, &InterpAvx2<false, 2>},
                                                      {&InterpAvx2<true, 0>, &InterpAvx2<true, 1>, &InterpAvx2<true, 2>}};
            c.interp = kInterp[k.flat][k.stages];
            if (k.depthBytes) {
                const bool four = k.depthBytes == 4;
                switch (k.zFunc) {
                    case D3DCMP_LESS: c.depth = four ? &DepthTestAvx2<4, D3DCMP_LESS> : &DepthTestAvx2<2, D3DCMP_LESS>; break;
                    case D3DCMP_LESSEQUAL:
                        c.depth = four ? &DepthTestAvx2<4, D3DCMP_LESSEQUAL> : &DepthTestAvx2<2, D3DCMP_LESSEQUAL>;
                        break;
                    case D3DCMP_ALWAYS: c.depth = four ? &DepthTestAvx2<4, D3DCMP_ALWAYS> : &DepthTestAvx2<2, D3DCMP_ALWAYS>; break;
                    case D3DCMP_GREATEREQUAL:
                        c.depth = four ? &DepthTestAvx2<4, D3DCMP_GREATEREQUAL> : &DepthTestAvx2<2, D3DCMP_GREATEREQUAL>;
                        break;
                    default: break;
                }
            }
        }
#endif
        for (int i = 0; i < k.stages; ++i) {
            const bool linear = k.filter[i] == D3DTFG_LINEAR, wrap = k.wrap[i] != 0;
            c.sample[i] = simd ? SampleFn<true>(i, linear, wrap) : SampleFn<false>(i, linear, wrap);
#if VARNEL_HAVE_AVX2_KERNELS
            if (simd && linear && wrap && HaveAvx2()) c.sample[i] = i == 0 ? &SampleLinearWrapAvx2<0> : &SampleLinearWrapAvx2<1>;
#endif
        }
        const auto combine = static_cast<Combine>(k.combine);
        const auto alpha = static_cast<AlphaSource>(k.alpha);
        c.combine = simd ? CombineFn<true>(combine, alpha) : CombineFn<false>(combine, alpha);
        const auto blend = static_cast<BlendMode>(k.blend);
        c.write = simd ? WriteFn<true>(t.color.format, blend) : WriteFn<false>(t.color.format, blend);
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
