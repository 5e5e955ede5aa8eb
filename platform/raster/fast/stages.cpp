// The scalar forms of the stamped pixel stages: plain per-pixel code through the definitions
// of shading.h, one lane at a time. They run when VARNEL_RASTER_NOSIMD masks the SIMD forms
// (kernels.cpp), which must compute the same bits lane for lane.
#include <algorithm>
#include <cstring>

#include "raster/fast/fast.h"
#include "raster/fast/pixels.h"
#include "raster/shading.h"

namespace varnel::raster::fast {

namespace {

// -- Coverage and depth --

template <int Bytes, uint32_t Func>
int Span(const DrawRecord& d, const TriRecord& t, int y0, const int32_t* lo, const int32_t* hi, int first, int count,
         Batch& b) {
    // Rows are taken whole or not at all. The return value is the index of the first row not
    // taken, so the caller can empty the batch and pass it back as first; count means all are
    // done. A row wider than kBatch would never fit, even in an empty batch.
    for (int i = first; i < count; ++i) {
        // Room is reserved for the full row before any pixel is tested, because the depth test
        // also writes depth: a row abandoned halfway and started again would be compared with its
        // own values. An empty row (lo 1, hi 0) needs 0 places.
        if (b.n + (hi[i] - lo[i] + 1) > kBatch) return i;
        const int y = y0 + i;
        for (int x = lo[i]; x <= hi[i]; ++x) {
            // With Bytes 0 there is no depth buffer, and each pixel of the row is kept.
            if (Bytes && !ScalarDepthPixel(d, t, b.planes, x, y, Bytes, Func)) continue;
            b.px[b.n] = x;
            b.py[b.n] = y;
            ++b.n;
        }
    }
    return count;
}

// Covers the box xa..xb by row..y1 by testing each pixel against the three edges, where Span
// relies on row limits worked out beforehand. It returns the row to resume at, or y1 + 1 when
// finished.
template <int Bytes, uint32_t Func>
int Small(const DrawRecord& d, const TriRecord& t, int xa, int xb, int row, int y1, Batch& b) {
    for (int y = row; y <= y1; ++y) {
        if (b.n + (xb - xa + 1) > kBatch) return y;
        for (int x = xa; x <= xb; ++x) {
            const int64_t px = int64_t{x} << kSubBits, py = int64_t{y} << kSubBits;
            // The edges are tested first, so that pixels outside the triangle never reach the
            // depth test and its write.
            if (!Inside(t.e[0], px, py) || !Inside(t.e[1], px, py) || !Inside(t.e[2], px, py)) continue;
            if (Bytes && !ScalarDepthPixel(d, t, b.planes, x, y, Bytes, Func)) continue;
            b.px[b.n] = x;
            b.py[b.n] = y;
            ++b.n;
        }
    }
    return y1 + 1;
}

// -- Interpolation --

template <bool Flat, int Sampled>
void Interp(const DrawRecord& d, const TriRecord& t, Batch& b) {
    // Plane order matters here: 0 is depth, 1 is 1/w, 2 to 4 are red, green and blue, 5 is alpha,
    // and texPlane gives the u plane of each coordinate set, with v right after it.
    const auto* pl = reinterpret_cast<const Plane*>(b.planes);
    const uint32_t flat =
        Pack(ColorToByte(t.flat[3]), ColorToByte(t.flat[0]), ColorToByte(t.flat[1]), ColorToByte(t.flat[2]));
    for (int i = 0; i < b.n; ++i) {
        const float fx = static_cast<float>(b.px[i]) - t.origin.x0, fy = static_cast<float>(b.py[i]) - t.origin.y0;
        // The attribute planes hold values already multiplied by 1/w, which are linear on screen,
        // so each result is multiplied by w to undo that. When w is constant the division is done
        // once per triangle instead of once per pixel.
        const float invw = t.constW ? t.invw0 : 1.0f / Eval(pl[1], fx, fy);
        if (Flat) {
            b.diffuse[i] = flat;
        } else if (t.constDiffuse) {
            b.diffuse[i] = t.diffuse;
        } else {
            b.diffuse[i] = Pack(ColorToByte(Eval(pl[5], fx, fy) * invw), ColorToByte(Eval(pl[2], fx, fy) * invw),
                                ColorToByte(Eval(pl[3], fx, fy) * invw), ColorToByte(Eval(pl[4], fx, fy) * invw));
        }
        for (int s = 0; s < Sampled; ++s) {
            // Stages choose their coordinate set through texSet, so two stages may read the same
            // planes.
            const int k = t.texPlane[d.texSet[s]];
            b.u[s][i] = Eval(pl[k], fx, fy) * invw;
            b.v[s][i] = Eval(pl[k + 1], fx, fy) * invw;
        }
    }
}

// -- Texture sampling (one level, one filter) --

template <int Stage, bool Linear, bool Wrap>
void Sample(const DrawRecord& d, const TriRecord&, Batch& b) {
    const CachedLevel& l = *d.level[Stage];
    const float w = static_cast<float>(l.width), h = static_cast<float>(l.height);
    const int wi = static_cast<int>(l.width), hi = static_cast<int>(l.height);
    // Masking wraps negative positions too: with width 8, -1 becomes 7 and 8 becomes 0, while
    // clamping gives 0 and 7. The masks are 0 for levels that are not powers of two, so Wrap may
    // be chosen only for power-of-two sizes.
    auto ax = [&](int x) { return Wrap ? (x & static_cast<int>(l.maskU)) : std::clamp(x, 0, wi - 1); };
    auto ay = [&](int y) { return Wrap ? (y & static_cast<int>(l.maskV)) : std::clamp(y, 0, hi - 1); };
    // Like PointTexel and LinearTexel, with NaN clamped to the low limit.
    auto scaled = [](float s) { return s > -kTexelLimit ? (s < kTexelLimit ? s : kTexelLimit) : -kTexelLimit; };
    for (int i = 0; i < b.n; ++i) {
        float su = b.u[Stage][i] * w, sv = b.v[Stage][i] * h;
        // Texel centres lie at half positions, so the shift makes the whole part name the left or
        // upper of the two texels to mix.
        if constexpr (Linear) su -= 0.5f, sv -= 0.5f;
        // Limiting comes before the conversion to int, which is undefined for values out of range.
        su = scaled(su), sv = scaled(sv);
        // Floor, not truncation, keeps the fraction positive left of zero: -0.25 gives texel -1
        // and fraction 0.75, not texel 0.
        const float fu = std::floor(su), fv = std::floor(sv);
        const int x0 = static_cast<int>(fu), y0 = static_cast<int>(fv);
        const uint32_t* texels = l.texels;
        if constexpr (!Linear) {
            b.tex[Stage][i] = texels[static_cast<size_t>(ay(y0)) * l.width + static_cast<size_t>(ax(x0))];
        } else {
            // Weights are in 1/256 steps: su = 2.75 gives x0 = 2 and wu = 192, three quarters of
            // the way to texel 3.
            const uint32_t wu = static_cast<uint32_t>((su - fu) * 256.0f), wv = static_cast<uint32_t>((sv - fv) * 256.0f);
            const size_t r0 = static_cast<size_t>(ay(y0)) * l.width, r1 = static_cast<size_t>(ay(y0 + 1)) * l.width;
            // The neighbour is wrapped or clamped on its own, so at the last column it becomes
            // column 0 or repeats the last one.
            const size_t c0 = static_cast<size_t>(ax(x0)), c1 = static_cast<size_t>(ax(x0 + 1));
            b.tex[Stage][i] = Bilinear(texels[r0 + c0], texels[r0 + c1], texels[r1 + c0], texels[r1 + c1], wu, wv);
        }
    }
}

// -- Combining the stages --

template <Combine C, AlphaSource A>
void CombineStages(const DrawRecord&, const TriRecord&, Batch& b) {
    for (int i = 0; i < b.n; ++i) {
        const uint32_t d = b.diffuse[i], t0 = b.tex[0][i];
        uint32_t rgb = 0, a;
        if constexpr (C == Combine::Diffuse) {
            rgb = d;
        } else if constexpr (C == Combine::Texture) {
            rgb = t0;
        } else if constexpr (C == Combine::Modulate) {
            for (int c = 0; c < 3; ++c) rgb |= Mul8(Chan(t0, c), Chan(d, c)) << (8 * c);
        } else {  // (texture0 + diffuse) x texture1
            // The sum saturates before the multiply. 200 + 100 becomes 255, and a texture1 value
            // of 128 then leaves about 128; multiplying the unclamped 300 would give about 150.
            for (int c = 0; c < 3; ++c) rgb |= Mul8(std::min(255u, Chan(t0, c) + Chan(d, c)), Chan(b.tex[1][i], c)) << (8 * c);
        }
        if constexpr (A == AlphaSource::Diffuse) {
            a = d >> 24;
        } else if constexpr (A == AlphaSource::Texture) {
            a = t0 >> 24;
        } else {
            a = Mul8(t0 >> 24, d >> 24);
        }
        // Some branches copy a whole pixel into rgb, so its top byte is masked off before the
        // chosen alpha goes in.
        b.color[i] = (a << 24) | (rgb & 0x00FFFFFFu);
    }
}

// -- Blending and writing --

template <pixel::Format F, BlendMode B, bool Dither>
void Write(const DrawRecord& d, const TriRecord&, Batch& b) {
    constexpr int bpp = BytesOf(F);
    for (int i = 0; i < b.n; ++i) {
        uint8_t* p = d.colorBits + d.colorPitch * b.py[i] + b.px[i] * bpp;
        uint32_t c = b.color[i];
        // Without blending the target is never read.
        if constexpr (B != BlendMode::None) c = BlendPixel<B>(c, LoadPixel<F>(p));
        if constexpr (bpp == 2 && Dither) {
            // The target position, not the index in the batch, is passed on, so the result does
            // not depend on how pixels were grouped.
            StoreDithered<F>(p, c, static_cast<uint32_t>(b.px[i]), static_cast<uint32_t>(b.py[i]));
        } else {
            StorePixel<F>(p, c);
        }
    }
}

// -- The table --

template <pixel::Format F>
void FillWrite(KernelSet* k) {
    // The first index is the blend mode (none, source alpha, add), the second is dithering. For
    // formats wider than two bytes both dither slots behave alike, so a lookup needs no special
    // case.
    auto& w = k->write[static_cast<int>(F)];
    w[0][0] = &Write<F, BlendMode::None, false>;
    w[1][0] = &Write<F, BlendMode::SrcAlpha, false>;
    w[2][0] = &Write<F, BlendMode::Add, false>;
    w[0][1] = &Write<F, BlendMode::None, true>;
    w[1][1] = &Write<F, BlendMode::SrcAlpha, true>;
    w[2][1] = &Write<F, BlendMode::Add, true>;
}

// The slots are indexed directly by the Direct3D compare value, which runs from 1 to 8; slot 0
// stays untouched.
template <int Bytes>
void FillSpan(SpanFn* k) {
    k[D3DCMP_NEVER] = &Span<Bytes, D3DCMP_NEVER>;
    k[D3DCMP_LESS] = &Span<Bytes, D3DCMP_LESS>;
    k[D3DCMP_EQUAL] = &Span<Bytes, D3DCMP_EQUAL>;
    k[D3DCMP_LESSEQUAL] = &Span<Bytes, D3DCMP_LESSEQUAL>;
    k[D3DCMP_GREATER] = &Span<Bytes, D3DCMP_GREATER>;
    k[D3DCMP_NOTEQUAL] = &Span<Bytes, D3DCMP_NOTEQUAL>;
    k[D3DCMP_GREATEREQUAL] = &Span<Bytes, D3DCMP_GREATEREQUAL>;
    k[D3DCMP_ALWAYS] = &Span<Bytes, D3DCMP_ALWAYS>;
}

template <int Bytes>
void FillSmall(SmallFn* k) {
    k[D3DCMP_NEVER] = &Small<Bytes, D3DCMP_NEVER>;
    k[D3DCMP_LESS] = &Small<Bytes, D3DCMP_LESS>;
    k[D3DCMP_EQUAL] = &Small<Bytes, D3DCMP_EQUAL>;
    k[D3DCMP_LESSEQUAL] = &Small<Bytes, D3DCMP_LESSEQUAL>;
    k[D3DCMP_GREATER] = &Small<Bytes, D3DCMP_GREATER>;
    k[D3DCMP_NOTEQUAL] = &Small<Bytes, D3DCMP_NOTEQUAL>;
    k[D3DCMP_GREATEREQUAL] = &Small<Bytes, D3DCMP_GREATEREQUAL>;
    k[D3DCMP_ALWAYS] = &Small<Bytes, D3DCMP_ALWAYS>;
}

template <int Stage>
void FillSample(KernelSet* k) {
    k->sample[Stage][0][0] = &Sample<Stage, false, false>;
    k->sample[Stage][0][1] = &Sample<Stage, false, true>;
    k->sample[Stage][1][0] = &Sample<Stage, true, false>;
    k->sample[Stage][1][1] = &Sample<Stage, true, true>;
}

// Turns four stepped edge quotients into inclusive pixel limits for each row. Afterwards firstRow
// and the return value bound the non-empty rows as a half-open range relative to y0, and w stands
// at row last + 1.
int Walk(EdgeWalks& w, int xa, int xb, int y0, int last, int64_t ya, int32_t* lo, int32_t* hi, int* firstRow) {
    // If no row has pixels, first stays huge and end stays 0, so the range is empty.
    int first = 1 << 30, end = 0;
    for (int y = y0; y <= last; ++y) {
        const int i = y - y0;
        // Left edges admit x > q, hence q + 1. Right edges admit -x > q, hence -q - 1. The
        // tightest of each pair wins, within xa..xb, which also makes the narrowing to 32 bits
        // lossless.
        const int64_t a = std::max<int64_t>(xa, std::max(w.q[0], w.q[1]) + 1);
        const int64_t b = std::min<int64_t>(xb, -std::max(w.q[2], w.q[3]) - 1);
        if (a <= b && y >= ya) {
            lo[i] = static_cast<int32_t>(a);
            hi[i] = static_cast<int32_t>(b);
            first = std::min(first, i);
            end = i + 1;
        } else {
            // Rows inside the range can still be empty; these limits give them width 0.
            lo[i] = 1, hi[i] = 0;
        }
        // The edges advance on skipped rows as well, or later rows would be wrong. This is exact
        // division by steps: with den 3, q 0, rem 2 and a step of 1 rest 2, rem reaches 4,
        // carries, and leaves q 2, rem 1. One carry is enough while rem and stepR are both below
        // den.
        for (int k = 0; k < 4; ++k) {
            w.rem[k] += w.stepR[k];
            const bool carry = w.rem[k] >= w.den[k];
            w.q[k] += w.stepQ[k] + (carry ? 1 : 0);
            w.rem[k] -= carry ? w.den[k] : 0;
        }
    }
    *firstRow = first;
    return end;
}

}  // namespace

// Tests one pixel and, if it passes and zWrite is set, stores its depth at once. Calling it twice
// for the same pixel can therefore give different answers.
bool ScalarDepthPixel(const DrawRecord& d, const TriRecord& t, const float* planes, int x, int y, int bytes,
                      uint32_t func) {
    uint8_t* p = d.depthBits + d.depthPitch * y + x * bytes;
    uint32_t z = t.zq;
    if (!t.constZ) {
        const auto* pl = reinterpret_cast<const Plane*>(planes);
        z = QuantizeDepth(Eval(pl[0], static_cast<float>(x) - t.origin.x0, static_cast<float>(y) - t.origin.y0),
                          static_cast<int>(d.zBits));
    }
    // Starting from zero leaves the upper half clear when only two bytes are loaded.
    uint32_t raw = 0;
    std::memcpy(&raw, p, static_cast<size_t>(bytes));
    if (!Compare(func, z, (raw >> d.zShift) & d.zMask)) return false;
    if (d.key.zWrite) {
        // Bits outside the depth field survive. With zShift 8 and zMask 0xFFFFFF, raw 0x123456AB
        // and z 0x10 give 0x000010AB.
        const uint32_t out = (raw & ~(d.zMask << d.zShift)) | (z << d.zShift);
        std::memcpy(p, &out, static_cast<size_t>(bytes));
    }
    return true;
}

// Sets only the slots listed here and leaves the rest as they were, so a draw must be matched to
// one of these combinations before its kernels are looked up.
void FillScalarKernels(KernelSet* k) {
    k->walk = &Walk;
    // n counts pixels, not bytes. Bits in keep survive and set is laid over them: 0x123456AB with
    // keep 0xFF and set 0xFFFFFF00 becomes 0xFFFFFFAB.
    k->maskFill32 = [](uint32_t* p, int n, uint32_t keep, uint32_t set) {
        for (int i = 0; i < n; ++i) p[i] = (p[i] & keep) | set;
    };
    k->maskFill16 = [](uint16_t* p, int n, uint32_t keep, uint32_t set) {
        for (int i = 0; i < n; ++i) p[i] = static_cast<uint16_t>((p[i] & keep) | set);
    };
    k->interp[0][0] = &Interp<false, 0>;
    k->interp[0][1] = &Interp<false, 1>;
    k->interp[0][2] = &Interp<false, 2>;
    k->interp[1][0] = &Interp<true, 0>;
    k->interp[1][1] = &Interp<true, 1>;
    k->interp[1][2] = &Interp<true, 2>;
    // Without depth only compare slot 0 is filled, so such draws must use index 0 whatever their
    // compare function is. Rows 1 and 2 stand for two and four byte depth.
    k->span[0][0] = &Span<0, D3DCMP_ALWAYS>;
    FillSpan<2>(k->span[1]);
    FillSpan<4>(k->span[2]);
    k->small[0][0] = &Small<0, D3DCMP_ALWAYS>;
    FillSmall<2>(k->small[1]);
    FillSmall<4>(k->small[2]);
    FillSample<0>(k);
    FillSample<1>(k);
    using C = Combine;
    using A = AlphaSource;
    // Not every pairing exists: Texture has no Modulate alpha, for example, and AddModulate takes
    // its alpha only from the diffuse colour.
    k->combine[static_cast<int>(C::Diffuse)][static_cast<int>(A::Diffuse)] = &CombineStages<C::Diffuse, A::Diffuse>;
    k->combine[static_cast<int>(C::Texture)][static_cast<int>(A::Diffuse)] = &CombineStages<C::Texture, A::Diffuse>;
    k->combine[static_cast<int>(C::Texture)][static_cast<int>(A::Texture)] = &CombineStages<C::Texture, A::Texture>;
    k->combine[static_cast<int>(C::Modulate)][static_cast<int>(A::Diffuse)] = &CombineStages<C::Modulate, A::Diffuse>;
    k->combine[static_cast<int>(C::Modulate)][static_cast<int>(A::Texture)] = &CombineStages<C::Modulate, A::Texture>;
    k->combine[static_cast<int>(C::Modulate)][static_cast<int>(A::Modulate)] = &CombineStages<C::Modulate, A::Modulate>;
    k->combine[static_cast<int>(C::AddModulate)][static_cast<int>(A::Diffuse)] =
        &CombineStages<C::AddModulate, A::Diffuse>;
    FillWrite<pixel::Format::X8R8G8B8>(k);
    FillWrite<pixel::Format::A8R8G8B8>(k);
    FillWrite<pixel::Format::R8G8B8>(k);
    FillWrite<pixel::Format::R5G6B5>(k);
    FillWrite<pixel::Format::X1R5G5B5>(k);
    FillWrite<pixel::Format::A1R5G5B5>(k);
}

}  // namespace varnel::raster::fast
