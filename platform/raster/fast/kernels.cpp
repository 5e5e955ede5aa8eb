// The SIMD forms of the stamped pixel stages, written once with Highway and compiled for each
// instruction set it targets (foreach_target); FillSimdKernels hands out the processor's best
// at run time.
//
// Every stage computes, lane for lane, what its scalar form in stages.cpp computes (and so
// what the reference rasterizer computes): the same float operations in the same order (the
// library is built without contraction into fused multiply-adds), integer arithmetic for
// everything that is 8-bit. Vectors hold up to 8 lanes of 32 bits: one vector per block with
// AVX2 and AVX-512, two with 128-bit instruction sets.
//
// 8-bit channel arithmetic works on whole ARGB words: masking with 0x00FF00FF leaves two
// channels 16 bits apart, and 16-bit lane operations (products below 2^16, the rounding
// fixed-point multiply of blends) serve two channels of a word without carries between them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "raster/fast/kernels.cpp"
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3  // SSE4 serves the processors without AVX2
#endif
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "raster/fast/fast.h"
#include "raster/fast/pixels.h"
#include "raster/shading.h"

HWY_BEFORE_NAMESPACE();
namespace varnel::raster::fast {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR
// Single lanes cannot be split into bytes: the plain scalar stages serve this target.
void FillKernels(KernelSet* k) { FillScalarKernels(k); }
#else
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::CappedTag<float, kBlock>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using DU16 = hn::Repartition<uint16_t, DU>;
using DI16 = hn::Repartition<int16_t, DU>;
using DU8 = hn::Repartition<uint8_t, DU>;
using DH = hn::Rebind<uint16_t, DU>;  // 16-bit pixels, one per lane of DU
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using VU = hn::Vec<DU>;

// -- Helpers --

HWY_INLINE int Lanes() { return static_cast<int>(hn::Lanes(DF())); }

alignas(64) constexpr int32_t kLaneBit[kBlock] = {1, 2, 4, 8, 16, 32, 64, 128};  // lane i: bit i

// The live lanes among [h, h + Lanes()) as a mask.
HWY_INLINE hn::Mask<DI> LiveMask(uint32_t live, int h) {
    const DI di;
    return hn::TestBit(hn::Set(di, static_cast<int32_t>(live >> h)), hn::LoadU(di, kLaneBit));
}

// For each mask of up to 8 lanes, the lanes that are set, in order: the permutation that packs
// them at the front.
struct PackTable {
    uint8_t lane[256][kBlock];
    constexpr PackTable() : lane() {
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int i = 0; i < kBlock; ++i) {
                if (m & (1 << i)) lane[m][k++] = static_cast<uint8_t>(i);
            }
        }
    }
};
constexpr PackTable kPack;

// Truncation of floats known to lie within the int32 range (no NaN): the plain conversion
// instruction, without the fix-up of out-of-range lanes that ConvertTo adds.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSE4
HWY_INLINE hn::Vec128<int32_t> TruncInRange(hn::Vec128<float> v) { return hn::Vec128<int32_t>{_mm_cvttps_epi32(v.raw)}; }
#if HWY_TARGET <= HWY_AVX2
HWY_INLINE hn::Vec256<int32_t> TruncInRange(hn::Vec256<float> v) { return hn::Vec256<int32_t>{_mm256_cvttps_epi32(v.raw)}; }
#endif
#else
HWY_INLINE VI TruncInRange(VF v) { return hn::ConvertTo(DI(), v); }
#endif

// The larger of s and lo, and lo where s is NaN: the maximum instruction returns its second
// operand when either is NaN.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSE4
HWY_INLINE hn::Vec128<float> MaxOrLow(hn::Vec128<float> s, hn::Vec128<float> lo) { return hn::Vec128<float>{_mm_max_ps(s.raw, lo.raw)}; }
#if HWY_TARGET <= HWY_AVX2
HWY_INLINE hn::Vec256<float> MaxOrLow(hn::Vec256<float> s, hn::Vec256<float> lo) { return hn::Vec256<float>{_mm256_max_ps(s.raw, lo.raw)}; }
#endif
#else
HWY_INLINE VF MaxOrLow(VF s, VF lo) { return hn::IfThenElse(hn::Gt(s, lo), s, lo); }
#endif

// For each mask of up to 8 lanes, lane i's rank among the set lanes (0 for the others): the
// permutation that spreads packed lanes back to the positions the mask names. The set lanes
// also have the sign bit, so that the same bytes widened with their sign give the mask too.
struct ExpandTable {
    int8_t lane[256][kBlock];
    constexpr ExpandTable() : lane() {
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int i = 0; i < kBlock; ++i) {
                if (m & (1 << i)) lane[m][i] = static_cast<int8_t>(k++ - 128);
            }
        }
    }
};
constexpr ExpandTable kExpand;

// The lanes of a chunk of row y (at xs) that `keep` selects, appended to the batch at lane n
// with their run; returns how many.
// Without MaybeNone, `keep` is known to select some lane.
template <bool MaybeNone = true>
HWY_INLINE int AppendChunk(VI xs, hn::Mask<DI> keep, int x, int y, int n, Batch& b, int& runs) {
    const DI di;
    const hn::Rebind<uint8_t, DI> d8;
    uint8_t bits[8] = {};
    hn::StoreMaskBits(di, keep, bits);
    if (MaybeNone && !bits[0]) return 0;
    hn::StoreU(hn::Set(di, y), di, b.py + n);
    const VI lanes = hn::PromoteTo(di, hn::LoadU(d8, kPack.lane[bits[0]]));
    hn::StoreU(hn::TableLookupLanes(xs, hn::IndicesFromVec(di, lanes)), di, b.px + n);
    b.runX[runs] = x, b.runY[runs] = y;
    b.run[runs++] = static_cast<uint32_t>(n) << 8 | bits[0];
    return __builtin_popcount(bits[0]);
}

// p.v0 + p.dx fx + p.dy fy, in that order (Eval).
HWY_INLINE VF EvalV(const Plane& p, VF fx, VF fy) {
    const DF df;
    return hn::Add(hn::Add(hn::Set(df, p.v0), hn::Mul(hn::Set(df, p.dx), fx)), hn::Mul(hn::Set(df, p.dy), fy));
}

// A plane's constants as vectors, made once for many evaluations.
struct PlaneV {
    VF v0, dx, dy;
};
HWY_INLINE PlaneV Broadcast(const Plane& p) {
    const DF df;
    return {hn::Set(df, p.v0), hn::Set(df, p.dx), hn::Set(df, p.dy)};
}
HWY_INLINE VF EvalV(const PlaneV& p, VF fx, VF fy) { return hn::Add(hn::Add(p.v0, hn::Mul(p.dx, fx)), hn::Mul(p.dy, fy)); }

// ColorToByte: NaN and values up to 0 give 0, values from 255 give 255, else round.
HWY_INLINE VI ToByteV(VF v) {
    const DF df;
    const VF c = hn::Min(MaxOrLow(v, hn::Zero(df)), hn::Set(df, 255.0f));
    return TruncInRange(hn::Add(c, hn::Set(df, 0.5f)));
}

// Mul8 of 16-bit lanes holding values up to 255: with t = a b + 128 (below 2^16),
// (t + (t >> 8)) >> 8 is the high half of t 257.
HWY_INLINE hn::Vec<DU16> Mul8Lanes(hn::Vec<DU16> a, hn::Vec<DU16> b) {
    const DU16 d16;
    return hn::MulHigh(hn::Add(hn::Mul(a, b), hn::Set(d16, 128)), hn::Set(d16, 257));
}

// Mul8 per channel of two ARGB words.
HWY_INLINE VU Mul8Px(VU x, VU y) {
    const DU du;
    const DU16 d16;
    const VU m = hn::Set(du, 0x00FF00FFu);
    const VU lo = hn::BitCast(du, Mul8Lanes(hn::BitCast(d16, hn::And(x, m)), hn::BitCast(d16, hn::And(y, m))));
    const VU hi = hn::BitCast(du, Mul8Lanes(hn::BitCast(d16, hn::And(hn::ShiftRight<8>(x), m)),
                                            hn::BitCast(d16, hn::And(hn::ShiftRight<8>(y), m))));
    return hn::Or(lo, hn::ShiftLeft<8>(hi));
}

// Lerp256 of 8-bit channels held in 16-bit fields (0..255 each, as And(c, 0x00FF00FF) and
// And(ShiftRight<8>(c), 0x00FF00FF) leave them): (a (256 - w) + b w + 128) >> 8 is
// a + (((b - a) w + 128) >> 8), which MulFixedPoint15 forms as ((b - a) 128 w + 2^14) >> 15 from
// w128 = 128 w (w up to 255) in every field.
HWY_INLINE VU LerpFields(VU a, VU b, VU w128) {
    const DI16 d16;
    const auto a16 = hn::BitCast(d16, a);
    return hn::BitCast(DU(), hn::Add(a16, hn::MulFixedPoint15(hn::Sub(hn::BitCast(d16, b), a16), hn::BitCast(d16, w128))));
}
// The fields of ARGB words: blue and red in `lo`, green and alpha in `hi` (a shift of the
// 16-bit halves leaves nothing to mask).
HWY_INLINE VU FieldsLo(VU c) { return hn::And(c, hn::Set(DU(), 0x00FF00FFu)); }
HWY_INLINE VU FieldsHi(VU c) { return hn::BitCast(DU(), hn::ShiftRight<8>(hn::BitCast(DU16(), c))); }
HWY_INLINE VU JoinFields(VU lo, VU hi) { return hn::Or(lo, hn::ShiftLeft<8>(hi)); }
// The low 16 bits of every lane copied into its high 16 bits.
alignas(64) constexpr uint8_t kLowHalfTwice[64] = {0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                                   0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                                   0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                                   0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13};
HWY_INLINE VI LowHalfTwice(VI v) {
    const DU8 d8;
    return hn::BitCast(DI(), hn::TableLookupBytes(hn::BitCast(d8, v), hn::Load(d8, kLowHalfTwice)));
}

// Bilinear of four ARGB texels: rows blended by weight u, then the two rows by v (128 w in both
// fields, w 0..255).
HWY_INLINE VU BilinearPx(VU t00, VU t10, VU t01, VU t11, VU u, VU v) {
    const VU lo = LerpFields(LerpFields(FieldsLo(t00), FieldsLo(t10), u), LerpFields(FieldsLo(t01), FieldsLo(t11), u), v);
    const VU hi = LerpFields(LerpFields(FieldsHi(t00), FieldsHi(t10), u), LerpFields(FieldsHi(t01), FieldsHi(t11), u), v);
    return JoinFields(lo, hi);
}

// -- Coverage and depth --

// The depth test of z against stored values, compared as signed lanes: values that use every
// bit (32-bit depth) are passed with the sign bit flipped (Xor INT32_MIN), so that the signed
// comparison orders them as the unsigned values they are. Inlined with a constant function, the
// switch folds away.
HWY_INLINE hn::Mask<DI> DepthTest(uint32_t func, VI z, VI stored) {
    const DI di;
    switch (func) {
        case D3DCMP_NEVER: return hn::FirstN(di, 0);
        case D3DCMP_LESS: return hn::Lt(z, stored);
        case D3DCMP_EQUAL: return hn::Eq(z, stored);
        case D3DCMP_LESSEQUAL: return hn::Not(hn::Gt(z, stored));
        case D3DCMP_GREATER: return hn::Gt(z, stored);
        case D3DCMP_NOTEQUAL: return hn::Not(hn::Eq(z, stored));
        case D3DCMP_GREATEREQUAL: return hn::Not(hn::Lt(z, stored));
        default: return hn::Eq(z, z);  // ALWAYS
    }
}

// A chunk of the depth buffer from pixel x: 16-bit values widened to lanes, or 32-bit ones.
HWY_INLINE VI LoadDepth(bool depth4, const uint8_t* depth, int x) {
    if (depth4) return hn::LoadU(DI(), reinterpret_cast<const int32_t*>(depth) + x);
    return hn::BitCast(DI(), hn::PromoteTo(DU(), hn::LoadU(DH(), reinterpret_cast<const uint16_t*>(depth) + x)));
}

// The depth held in stored values whose z bits start `shift` bits up: 8 for the 24-bit formats
// of DirectX 7 cards, which keep the stencil in the low bits; 0 otherwise.
HWY_INLINE VI StoredDepth(VI raw, VI maxq, int shift) { return hn::And(hn::ShiftRightSame(raw, shift), maxq); }

// Writes q into the z bits of the lanes that passed, keeping the stored value's other bits
// (stencil) and the other lanes as they are.
HWY_INLINE void StoreDepth(bool depth4, uint8_t* depth, int x, hn::Mask<DI> pass, VI q, VI raw, VI maxq, int shift) {
    const VI out =
        hn::IfThenElse(pass, hn::Or(hn::AndNot(hn::ShiftLeftSame(maxq, shift), raw), hn::ShiftLeftSame(q, shift)), raw);
    if (depth4) {
        hn::StoreU(out, DI(), reinterpret_cast<int32_t*>(depth) + x);
    } else {
        hn::StoreU(hn::DemoteTo(DH(), out), DH(), reinterpret_cast<uint16_t*>(depth) + x);
    }
}

// QuantizeDepth of z in every lane: 0 unless z > 0 (NaN too), the maximum from 1 on, else
// rounded and kept at most the maximum (the conversion of the other lanes is replaced).
HWY_INLINE VI QuantizeDepthV(VF z, VF scale, VI maxq) {
    const DF df;
    const DI di;
    VI q = hn::Min(TruncInRange(hn::Add(hn::Mul(z, scale), hn::Set(df, 0.5f))), maxq);
    q = hn::IfThenElse(hn::RebindMask(di, hn::Ge(z, hn::Set(df, 1.0f))), maxq, q);
    return hn::IfThenElseZero(hn::RebindMask(di, hn::Gt(z, hn::Zero(df))), q);
}

// The pixels of each row's span in chunks of the vector width that never leave the tile, so
// that their lanes outside the span may be read and written back unchanged (no other thread
// owns them). Bytes is 0 without a depth test. Where a tile is narrower than a chunk, or the
// depth has 32 bits (quantized in double), the scalar test does the pixels. z is Eval of the
// z plane, with p.dy fy formed once per row.
template <int Bytes, uint32_t Func>
int Span(const DrawRecord& d, const TriRecord& t, int y0, const int32_t* los, const int32_t* his, int first, int count,
         Batch& b) {
    const DF df;
    const DI di;
    const int lanes = Lanes();
    const VI iota = hn::Iota(di, 0);
    const Plane pz = reinterpret_cast<const Plane*>(b.planes)[0];
    const VF ox = hn::Set(df, t.origin.x0), v0 = hn::Set(df, pz.v0), dx = hn::Set(df, pz.dx);
    const VI maxq = hn::Set(di, static_cast<int32_t>(d.zMask)), constZ = hn::Set(di, static_cast<int32_t>(t.zq));
    const VF scale = hn::Set(df, d.zScale);
    const bool wide = b.tileX1 - b.tileX0 >= lanes;
    const bool write = d.key.zWrite != 0, vectorDepth = d.zBits < 32 && wide;
    const bool varyingZ = !t.constZ;
    int n = b.n, runs = b.runs;
    for (int r = first; r < count; ++r) {
        const int lo = los[r], hi = his[r], y = y0 + r;
        if (lo > hi) continue;
        if (n + (hi - lo + 1) > kBatch) {
            b.n = n;
            b.runs = runs;
            return r;
        }
        const VI end = hn::Set(di, hi + 1);
        uint8_t* depth = Bytes ? d.depthBits + d.depthPitch * y : nullptr;
        const VF dyfy = hn::Mul(hn::Set(df, pz.dy), hn::Set(df, static_cast<float>(y) - t.origin.y0));
        for (int start = lo; start <= hi; start += lanes) {
            if (!wide || (Bytes != 0 && !vectorDepth)) {
                // Pixel by pixel: a chunk would leave a tile this narrow (its lanes outside the
                // span would be written back over pixels another thread may be drawing), or the
                // depth needs the scalar test.
                b.spread = false;
                for (int px = start; px <= std::min(hi, start + lanes - 1); ++px) {
                    bool pass = true;
                    if constexpr (Bytes != 0) pass = ScalarDepthPixel(d, t, b.planes, px, y, Bytes, Func);
                    if (pass) b.px[n] = px, b.py[n] = y, ++n;
                }
                continue;
            }
            // A chunk from `start`, moved left where it would leave the tile; its lanes from
            // `start` to `hi` are the span's.
            const int x = std::min(start, b.tileX1 - lanes);
            const VI xs = hn::Add(hn::Set(di, x), iota);
            auto keep = hn::And(hn::Gt(xs, hn::Set(di, start - 1)), hn::Lt(xs, end));
            if constexpr (Bytes != 0) {
                VI q = constZ;
                if (varyingZ) {
                    // QuantizeDepth of Eval.
                    const VF z = hn::Add(hn::Add(v0, hn::Mul(dx, hn::Sub(hn::ConvertTo(df, xs), ox))), dyfy);
                    q = QuantizeDepthV(z, scale, maxq);
                }
                const VI raw = LoadDepth(Bytes == 4, depth, x);
                keep = hn::And(DepthTest(Func, q, StoredDepth(raw, maxq, int(d.zShift))), keep);
                if (write && !hn::AllFalse(di, keep)) StoreDepth(Bytes == 4, depth, x, keep, q, raw, maxq, int(d.zShift));
            }
            n += AppendChunk(xs, keep, x, y, n, b, runs);
        }
    }
    b.n = n;
    b.runs = runs;
    return count;
}

// Coverage of small triangles straight from their 32-bit edge functions: the columns xa..xb
// in `chunks` chunks (N of them when N > 0, so that they live in registers) that stay in the
// tile, each row's edge values one add from the last. Lanes outside the columns start their
// first edge value 2^30 lower: below zero on every row (edge values stay within 2^22).
template <int Bytes, uint32_t Func, int N>
int SmallRows(const DrawRecord& d, const TriRecord& t, int xa, int xb, int row, int y1, Batch& b, int chunks) {
    const DF df;
    const DI di;
    const int lanes = Lanes();
    constexpr int kMax = N > 0 ? N : kSmallWidth / 4;
    if constexpr (N > 0) chunks = N;
    const VI iota = hn::Iota(di, 0);
    const Plane pz = reinterpret_cast<const Plane*>(b.planes)[0];
    const VF ox = hn::Set(df, t.origin.x0), v0 = hn::Set(df, pz.v0), dzx = hn::Set(df, pz.dx);
    VI xs[kMax], e[kMax][3];
    VF zx[kMax];  // v0 + dx fx of the z plane
    int at[kMax];
    for (int k = 0; k < chunks; ++k) {
        const int start = xa + k * lanes;
        at[k] = std::min(start, b.tileX1 - lanes);
        xs[k] = hn::Add(hn::Set(di, at[k]), iota);
        const auto valid = hn::And(hn::Gt(xs[k], hn::Set(di, start - 1)), hn::Lt(xs[k], hn::Set(di, xb + 1)));
        const VI dx = hn::Sub(xs[k], hn::Set(di, t.sx));
        for (int i = 0; i < 3; ++i) {
            e[k][i] = hn::Add(hn::Mul(hn::Set(di, t.eA[i]), dx), hn::Set(di, t.eB[i] * (row - t.sy) + t.eC[i]));
        }
        e[k][0] = hn::Sub(e[k][0], hn::IfThenZeroElse(valid, hn::Set(di, 1 << 30)));
        zx[k] = hn::Add(v0, hn::Mul(dzx, hn::Sub(hn::ConvertTo(df, xs[k]), ox)));
    }
    const VI stepB[3] = {hn::Set(di, t.eB[0]), hn::Set(di, t.eB[1]), hn::Set(di, t.eB[2])};
    const VI maxq = hn::Set(di, static_cast<int32_t>(d.zMask)), zq = hn::Set(di, static_cast<int32_t>(t.zq));
    const VF scale = hn::Set(df, d.zScale);
    const VI none = hn::Zero(di);
    // Locals: the batch's stores could otherwise change them, as far as the compiler knows.
    const int zShift = static_cast<int>(d.zShift);
    uint8_t* const depthBits = d.depthBits;
    const ptrdiff_t depthPitch = d.depthPitch;
    const float dy = pz.dy, oy = t.origin.y0;
    int n = b.n, runs = b.runs;
    // The rows, with the draw's and the triangle's depth choices made once: Vector (the depth
    // test in vectors, not pixel by pixel for 32-bit depth), ConstZ and Write.
    auto rows = [&]<bool Vector, bool ConstZ, bool Write>() HWY_ATTR __attribute__((always_inline)) {
        for (int y = row; y <= y1; ++y) {
            if (n + chunks * lanes > kBatch) return y;
            uint8_t* depth = Bytes ? depthBits + depthPitch * y : nullptr;
            const VF dyfy = hn::Mul(hn::Set(df, dy), hn::Set(df, static_cast<float>(y) - oy));
            // Unrolled, so that a fixed count of chunks keeps its edge values in registers.
#pragma GCC unroll 4
            for (int k = 0; k < chunks; ++k) {
                auto keep = hn::Gt(hn::Min(hn::Min(e[k][0], e[k][1]), e[k][2]), none);
                for (int i = 0; i < 3; ++i) e[k][i] = hn::Add(e[k][i], stepB[i]);
                if (hn::AllFalse(di, keep)) continue;
                const int x = at[k];
                if constexpr (Bytes != 0) {
                    if constexpr (!Vector) {
                        b.spread = false;
                        uint8_t bits[8] = {};
                        hn::StoreMaskBits(di, keep, bits);
                        for (uint32_t m = bits[0]; m; m &= m - 1) {
                            const int px = x + __builtin_ctz(m);
                            if (ScalarDepthPixel(d, t, b.planes, px, y, Bytes, Func)) b.px[n] = px, b.py[n] = y, ++n;
                        }
                        continue;
                    } else {
                        VI q = zq;
                        if constexpr (!ConstZ) {
                            // QuantizeDepth of Eval, as in Span: (v0 + dx fx) + dy fy.
                            q = QuantizeDepthV(hn::Add(zx[k], dyfy), scale, maxq);
                        }
                        const VI raw = LoadDepth(Bytes == 4, depth, x);
                        keep = hn::And(DepthTest(Func, q, StoredDepth(raw, maxq, zShift)), keep);
                        if (hn::AllFalse(di, keep)) continue;
                        if constexpr (Write) StoreDepth(Bytes == 4, depth, x, keep, q, raw, maxq, zShift);
                    }
                }
                n += AppendChunk<false>(xs[k], keep, x, y, n, b, runs);
            }
        }
        return y1 + 1;
    };
    int next;
    if constexpr (Bytes == 0) {
        next = rows.template operator()<true, true, false>();
    } else if (d.zBits >= 32) {
        next = rows.template operator()<false, false, false>();
    } else if (t.constZ) {
        next = d.key.zWrite ? rows.template operator()<true, true, true>() : rows.template operator()<true, true, false>();
    } else {
        next = d.key.zWrite ? rows.template operator()<true, false, true>() : rows.template operator()<true, false, false>();
    }
    b.n = n;
    b.runs = runs;
    return next;
}

template <int Bytes, uint32_t Func>
int Small(const DrawRecord& d, const TriRecord& t, int xa, int xb, int row, int y1, Batch& b) {
    const int lanes = Lanes();
    const int chunks = (xb - xa + lanes) / lanes;
    if (b.tileX1 - b.tileX0 < lanes) {
        // A tile narrower than a vector: pixel by pixel.
        b.spread = false;
        for (int y = row; y <= y1; ++y) {
            if (b.n + (xb - xa + 1) > kBatch) return y;
            for (int x = xa; x <= xb; ++x) {
                const int64_t px = int64_t{x} << kSubBits, py = int64_t{y} << kSubBits;
                if (!Inside(t.e[0], px, py) || !Inside(t.e[1], px, py) || !Inside(t.e[2], px, py)) continue;
                if (Bytes && !ScalarDepthPixel(d, t, b.planes, x, y, Bytes, Func)) continue;
                b.px[b.n] = x, b.py[b.n] = y, ++b.n;
            }
        }
        return y1 + 1;
    }
    if (chunks == 1) return SmallRows<Bytes, Func, 1>(d, t, xa, xb, row, y1, b, 1);
    if (chunks == 2) return SmallRows<Bytes, Func, 2>(d, t, xa, xb, row, y1, b, 2);
    if (chunks == 3) return SmallRows<Bytes, Func, 3>(d, t, xa, xb, row, y1, b, 3);
    if (chunks == 4) return SmallRows<Bytes, Func, 4>(d, t, xa, xb, row, y1, b, 4);
    return SmallRows<Bytes, Func, 0>(d, t, xa, xb, row, y1, b, chunks);
}

// -- Edge walks --

template <class D64>
HWY_INLINE void StepWalks(D64 d64, EdgeWalks& w, int h) {
    const auto rem = hn::Add(hn::Load(d64, w.rem + h), hn::Load(d64, w.stepR + h));
    const auto den = hn::Load(d64, w.den + h);
    const auto carry = hn::Not(hn::Lt(rem, den));
    hn::Store(hn::Sub(hn::Add(hn::Load(d64, w.q + h), hn::Load(d64, w.stepQ + h)), hn::VecFromMask(d64, carry)), d64,
              w.q + h);
    hn::Store(hn::Sub(rem, hn::IfThenElseZero(carry, den)), d64, w.rem + h);
}

int Walk(EdgeWalks& w, int xa, int xb, int y0, int last, int64_t ya, int32_t* lo, int32_t* hi, int* firstRow) {
    const hn::CappedTag<int64_t, 4> d64;
    const int n = static_cast<int>(hn::Lanes(d64));
    int first = 1 << 30, end = 0;
    if constexpr (hn::MaxLanes(d64) == 4) {
        // The four walks in one vector held in registers; each row's bounds from the larger
        // of walks 0 and 1 and of walks 2 and 3 (lanes 0 and 2 of the pairwise maximum).
        auto q = hn::Load(d64, w.q), rem = hn::Load(d64, w.rem);
        const auto den = hn::Load(d64, w.den), stepQ = hn::Load(d64, w.stepQ), stepR = hn::Load(d64, w.stepR);
        for (int y = y0; y <= last; ++y) {
            const int i = y - y0;
            const auto m = hn::Max(q, hn::Shuffle01(q));
            const int64_t a = std::max<int64_t>(xa, hn::GetLane(m) + 1);
            const int64_t b = std::min<int64_t>(xb, -hn::ExtractLane(m, 2) - 1);
            if (a <= b && y >= ya) {
                lo[i] = static_cast<int32_t>(a);
                hi[i] = static_cast<int32_t>(b);
                first = std::min(first, i);
                end = i + 1;
            } else {
                lo[i] = 1, hi[i] = 0;
            }
            rem = hn::Add(rem, stepR);
            const auto carry = hn::Not(hn::Lt(rem, den));
            q = hn::Sub(hn::Add(q, stepQ), hn::VecFromMask(d64, carry));
            rem = hn::Sub(rem, hn::IfThenElseZero(carry, den));
        }
        *firstRow = first;
        return end;
    }
    for (int y = y0; y <= last; ++y) {
        const int i = y - y0;
        const int64_t a = std::max<int64_t>(xa, std::max(w.q[0], w.q[1]) + 1);
        const int64_t b = std::min<int64_t>(xb, -std::max(w.q[2], w.q[3]) - 1);
        if (a <= b && y >= ya) {
            lo[i] = static_cast<int32_t>(a);
            hi[i] = static_cast<int32_t>(b);
            first = std::min(first, i);
            end = i + 1;
        } else {
            lo[i] = 1, hi[i] = 0;
        }
        for (int h = 0; h < 4; h += n) StepWalks(d64, w, h);
    }
    *firstRow = first;
    return end;
}

// -- Clearing --

template <class D, typename T>
HWY_INLINE void MaskFill(D d, T* p, int n, uint32_t keep, uint32_t set) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto k = hn::Set(d, static_cast<T>(keep)), s = hn::Set(d, static_cast<T>(set));
    int i = 0;
    for (; i + 2 * lanes <= n; i += 2 * lanes) {
        hn::StoreU(hn::Or(hn::And(hn::LoadU(d, p + i), k), s), d, p + i);
        hn::StoreU(hn::Or(hn::And(hn::LoadU(d, p + i + lanes), k), s), d, p + i + lanes);
    }
    for (; i < n; ++i) p[i] = static_cast<T>((p[i] & keep) | set);
}
void MaskFill32(uint32_t* p, int n, uint32_t keep, uint32_t set) { MaskFill(DU(), p, n, keep, set); }
void MaskFill16(uint16_t* p, int n, uint32_t keep, uint32_t set) {
    MaskFill(hn::CappedTag<uint16_t, 2 * kBlock>(), p, n, keep, set);
}

// -- Interpolation --

// The diffuse colour and the coordinates of the sampled stages at a vector of pixels: the
// planes' constants as vectors, made once per batch.
// Without Alpha, the colour's alpha is left out (0): for targets that keep none, under blends
// that do not read it.
template <bool Flat, int Sampled, bool Alpha = true>
struct InterpV {
    PlaneV p[5 + 2 * 2];  // w, the diffuse r, g, b, a, then u and v of each sampled stage
    VF ox, oy, invw0;
    VU constant;
    bool constW, constColor;

    HWY_INLINE InterpV(const DrawRecord& d, const TriRecord& t, const float* planes) {
        const DF df;
        const auto* pl = reinterpret_cast<const Plane*>(planes);
        constW = t.constW;
        constColor = Flat || t.constDiffuse;
        constant = hn::Set(DU(), Flat ? Pack(ColorToByte(t.flat[3]), ColorToByte(t.flat[0]), ColorToByte(t.flat[1]),
                                             ColorToByte(t.flat[2]))
                                      : t.diffuse);
        ox = hn::Set(df, t.origin.x0), oy = hn::Set(df, t.origin.y0), invw0 = hn::Set(df, t.invw0);
        for (int i = 0; i < 5; ++i) p[i] = Broadcast(pl[1 + i]);
        for (int s = 0; s < Sampled; ++s) {
            const int k = t.texPlane[d.texSet[s]];
            p[5 + 2 * s] = Broadcast(pl[k]);
            p[6 + 2 * s] = Broadcast(pl[k + 1]);
        }
    }

    // The lanes from g of the batch.
    HWY_INLINE void At(const Batch& b, int g, VU* diffuse, VF* u, VF* v) const {
        const DF df;
        const DI di;
        const DU du;
        const VF fx = hn::Sub(hn::ConvertTo(df, hn::LoadU(di, b.px + g)), ox);
        const VF fy = hn::Sub(hn::ConvertTo(df, hn::LoadU(di, b.py + g)), oy);
        const VF invw = constW ? invw0 : hn::Div(hn::Set(df, 1.0f), EvalV(p[0], fx, fy));
        if (constColor) {
            *diffuse = constant;
        } else {
            const VI r = ToByteV(hn::Mul(EvalV(p[1], fx, fy), invw));
            const VI gr = ToByteV(hn::Mul(EvalV(p[2], fx, fy), invw));
            const VI bl = ToByteV(hn::Mul(EvalV(p[3], fx, fy), invw));
            const VI a = Alpha ? ToByteV(hn::Mul(EvalV(p[4], fx, fy), invw)) : hn::Zero(DI());
            *diffuse = hn::BitCast(du, hn::Or(hn::Or(hn::ShiftLeft<24>(a), hn::ShiftLeft<16>(r)),
                                              hn::Or(hn::ShiftLeft<8>(gr), bl)));
        }
        for (int s = 0; s < Sampled; ++s) {
            u[s] = hn::Mul(EvalV(p[5 + 2 * s], fx, fy), invw);
            v[s] = hn::Mul(EvalV(p[6 + 2 * s], fx, fy), invw);
        }
    }
};

template <bool Flat, int Sampled>
void Interp(const DrawRecord& d, const TriRecord& t, Batch& b) {
    const DF df;
    const DU du;
    const InterpV<Flat, Sampled> in(d, t, b.planes);
    for (int g = 0; g < b.n; g += Lanes()) {
        VU diffuse;
        VF u[2], v[2];
        in.At(b, g, &diffuse, u, v);
        hn::StoreU(diffuse, du, b.diffuse + g);
        for (int s = 0; s < Sampled; ++s) {
            hn::StoreU(u[s], df, b.u[s] + g);
            hn::StoreU(v[s], df, b.v[s] + g);
        }
    }
}

// -- Texture sampling (one level, one filter) --

// PointTexel or LinearTexel of every lane: the texel index, and with Linear the weight w as
// 128 w in both 16-bit halves of its lane. The fraction s - f is exact and so is its product
// with 2^15, whose truncation holds 128 trunc(256 (s - f)) above 7 bits of less weight.
template <bool Linear>
HWY_INLINE VI TexelAxis(VF coord, float size, VI* weight128) {
    const DF df;
    const DI di;
    VF s = hn::Mul(coord, hn::Set(df, size));
    if constexpr (Linear) s = hn::Sub(s, hn::Set(df, 0.5f));
    s = hn::Min(MaxOrLow(s, hn::Set(df, -kTexelLimit)), hn::Set(df, kTexelLimit));
    const VF f = hn::Floor(s);
    if constexpr (Linear) {
        const VI w = TruncInRange(hn::Mul(hn::Sub(s, f), hn::Set(df, 32768.0f)));
        *weight128 = LowHalfTwice(hn::And(w, hn::Set(di, 0x7F80)));
    }
    return TruncInRange(f);
}

// The texel (or bilinear blend of four) of one level at a vector of coordinates: the level's
// constants as vectors, made once per batch.
template <bool Linear, bool Wrap>
struct SamplerV {
    const int32_t* texels;
    float w, h;
    VI mu, mv, lastU, lastV, pitch;
    int shift;

    HWY_INLINE explicit SamplerV(const CachedLevel& l) {
        const DI di;
        texels = reinterpret_cast<const int32_t*>(l.texels);
        w = static_cast<float>(l.width), h = static_cast<float>(l.height);
        mu = hn::Set(di, static_cast<int32_t>(l.maskU)), mv = hn::Set(di, static_cast<int32_t>(l.maskV));
        lastU = hn::Set(di, static_cast<int32_t>(l.width) - 1), lastV = hn::Set(di, static_cast<int32_t>(l.height) - 1);
        pitch = hn::Set(di, static_cast<int32_t>(l.width));
        shift = static_cast<int>(l.shiftU);
    }
    HWY_INLINE VI Col(VI i) const { return Wrap ? hn::And(i, mu) : hn::Min(hn::Max(i, hn::Zero(DI())), lastU); }
    HWY_INLINE VI Row(VI j) const {
        return Wrap ? hn::ShiftLeftSame(hn::And(j, mv), shift) : hn::Mul(hn::Min(hn::Max(j, hn::Zero(DI())), lastV), pitch);
    }
    HWY_INLINE VU At(VF u, VF v) const {
        const DI di;
        const DU du;
        VI wu, wv;
        const VI x0 = TexelAxis<Linear>(u, w, &wu);
        const VI y0 = TexelAxis<Linear>(v, h, &wv);
        if constexpr (!Linear) {
            return hn::BitCast(du, hn::GatherIndex(di, texels, hn::Add(Row(y0), Col(x0))));
        } else {
            const VI one = hn::Set(di, 1);
            const VI c0 = Col(x0), c1 = Col(hn::Add(x0, one));
            const VI r0 = Row(y0), r1 = Row(hn::Add(y0, one));
            const VU t00 = hn::BitCast(du, hn::GatherIndex(di, texels, hn::Add(r0, c0)));
            const VU t10 = hn::BitCast(du, hn::GatherIndex(di, texels, hn::Add(r0, c1)));
            const VU t01 = hn::BitCast(du, hn::GatherIndex(di, texels, hn::Add(r1, c0)));
            const VU t11 = hn::BitCast(du, hn::GatherIndex(di, texels, hn::Add(r1, c1)));
            return BilinearPx(t00, t10, t01, t11, hn::BitCast(du, wu), hn::BitCast(du, wv));
        }
    }
};

template <int Stage, bool Linear, bool Wrap>
void Sample(const DrawRecord& d, const TriRecord&, Batch& b) {
    const DF df;
    const DU du;
    const SamplerV<Linear, Wrap> sampler(*d.level[Stage]);
    for (int g = 0; g < b.n; g += Lanes()) {
        hn::StoreU(sampler.At(hn::LoadU(df, b.u[Stage] + g), hn::LoadU(df, b.v[Stage] + g)), du, b.tex[Stage] + g);
    }
}

// 16-bit pixels in the lanes of a vector to ARGB (bit replication) and back.
template <pixel::Format F>
HWY_INLINE VU Widen16(VU v) {
    const DU du;
    const VU m5 = hn::Set(du, 31u);
    auto w5 = [&](VU c) { return hn::Or(hn::ShiftLeft<3>(c), hn::ShiftRight<2>(c)); };
    if constexpr (F == pixel::Format::R5G6B5) {
        const VU r = hn::ShiftRight<11>(v), g = hn::And(hn::ShiftRight<5>(v), hn::Set(du, 63u)), b = hn::And(v, m5);
        const VU g8 = hn::Or(hn::ShiftLeft<2>(g), hn::ShiftRight<4>(g));
        return hn::Or(hn::Or(hn::Set(du, 0xFF000000u), hn::ShiftLeft<16>(w5(r))), hn::Or(hn::ShiftLeft<8>(g8), w5(b)));
    } else {
        const VU r = hn::And(hn::ShiftRight<10>(v), m5), g = hn::And(hn::ShiftRight<5>(v), m5), b = hn::And(v, m5);
        const VU a = F == pixel::Format::A1R5G5B5 ? hn::Mul(hn::And(hn::ShiftRight<15>(v), hn::Set(du, 1u)), hn::Set(du, 255u))
                                                  : hn::Set(du, 255u);
        return hn::Or(hn::Or(hn::ShiftLeft<24>(a), hn::ShiftLeft<16>(w5(r))), hn::Or(hn::ShiftLeft<8>(w5(g)), w5(b)));
    }
}

// ARGB to a 16-bit target's pixel: channels narrowed as (c max + bias) / 255, bias 127 to round
// (pixel::Narrow) or a dither threshold per lane (DitherNarrow); alpha is never dithered. The
// channels are narrowed two at a time in the 16-bit fields of each lane (blue and red, green and
// alpha): n = c max + bias stays below 2^14, where n / 255 is exactly the high half of
// (n + 1) 257. `bias1` holds bias + 1 in both fields of each lane (NarrowBias).
template <pixel::Format F>
HWY_INLINE VU Narrow16Fields(VU lo, VU hi, VU bias1) {
    const DU du;
    const DU16 d16;
    constexpr uint16_t greenMax = F == pixel::Format::R5G6B5 ? 63 : 31;
    const auto b1 = hn::BitCast(d16, bias1), k257 = hn::Set(d16, 257);
    const auto nlo = hn::MulHigh(hn::Add(hn::Mul(hn::BitCast(d16, lo), hn::Set(d16, 31)), b1), k257);
    const auto nhi = hn::MulHigh(hn::Add(hn::Mul(hn::BitCast(d16, hi), hn::Set(d16, greenMax)), b1), k257);
    // nlo holds red (0..31) in its high field and blue in its low one, nhi green in its low one
    // (and the narrowed alpha in its high one, which is weighted 0): each field times its
    // place in the pixel, the two fields of a lane summed, as one multiply-add per vector.
    const DI di;
    const hn::Repartition<int16_t, DI> di16;
    constexpr uint32_t redPlace = F == pixel::Format::R5G6B5 ? 11 : 10;
    const auto placeLo = hn::BitCast(di16, hn::Set(di, static_cast<int32_t>(1u | 1u << (16 + redPlace))));
    const auto placeHi = hn::BitCast(di16, hn::Set(di, 1 << 5));
    VI other = hn::Zero(di);
    VI sum = hn::ReorderWidenMulAccumulate(di, hn::BitCast(di16, nlo), placeLo, hn::Zero(di), other);
    sum = hn::ReorderWidenMulAccumulate(di, hn::BitCast(di16, nhi), placeHi, sum, other);
    return hn::BitCast(du, hn::RearrangeToOddPlusEven(sum, other));
}

// The same from a whole colour (its alpha kept on A1R5G5B5).
template <pixel::Format F>
HWY_INLINE VU Narrow16(VU c, VU bias1) {
    VU v = Narrow16Fields<F>(FieldsLo(c), FieldsHi(c), bias1);
    if constexpr (F == pixel::Format::A1R5G5B5) v = hn::Or(v, hn::ShiftLeft<15>(hn::ShiftRight<31>(c)));
    return v;
}

// Dither thresholds (kBayer4 255 + 8) / 16, plus one, in both 16-bit fields: t[y & 3][(x & 3) + i]
// for lane i of a run from x.
struct DitherRows {
    uint32_t t[4][kBlock + 4];
    constexpr DitherRows() : t() {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < kBlock + 4; ++x) {
                const uint32_t t1 = (kBayer4[y][x & 3] * 255u + 8u) / 16u + 1u;
                t[y][x] = t1 | t1 << 16;
            }
        }
    }
};
constexpr DitherRows kDitherRows;

// The bias of the 16-bit narrowing for the lanes of a run from pixel (x, y), as Narrow16 takes
// it: the dither thresholds, or 127 to round.
template <bool Dither>
HWY_INLINE VU NarrowBias(int x, int y) {
    if constexpr (Dither) return hn::LoadU(DU(), kDitherRows.t[y & 3] + (x & 3));
    return hn::Set(DU(), 128u | 128u << 16);
}

// One pixel of a 16-bit target, dithered or not.
template <pixel::Format F, bool Dither>
HWY_INLINE void Store16(uint8_t* p, uint32_t c, int x, int y) {
    if constexpr (Dither) {
        StoreDithered<F>(p, c, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    } else {
        StorePixel<F>(p, c);
    }
}

// -- Axis-mapped affine triangles --

// The texel columns and weight of every column of an axis-mapped affine triangle (see
// AffineCache), and the texel rows and weight of every row, as TexelAxis computes them for any
// pixel: u depends on x only and v on y only (their planes' other slope is zero, so where the
// other coordinate is taken changes at most the sign of a zero, which no texel index or weight
// sees).
template <bool Linear, bool Wrap>
HWY_INLINE void AffineAxes(const DrawRecord& d, const TriRecord& t, const float* planes, AffineCache& ac) {
    const DF df;
    const DI di;
    const int lanes = Lanes();
    const CachedLevel& l = *d.level[0];
    const auto* pl = reinterpret_cast<const Plane*>(planes);
    const int k = t.texPlane[d.texSet[0]];
    const int wi = static_cast<int>(l.width), hi = static_cast<int>(l.height);
    const VI iota = hn::Iota(di, 0), one = hn::Set(di, 1), zero = hn::Zero(di);
    const VF invw = hn::Set(df, t.invw0);
    const VF fy0 = hn::Set(df, static_cast<float>(ac.y0) - t.origin.y0);
    const VF fx0 = hn::Set(df, static_cast<float>(ac.x0) - t.origin.x0);
    const VI mu = hn::Set(di, static_cast<int32_t>(l.maskU)), lastU = hn::Set(di, wi - 1);
    auto col = [&](VI i) { return Wrap ? hn::And(i, mu) : hn::Min(hn::Max(i, zero), lastU); };
    for (int g = 0; g < ac.count; g += lanes) {
        const VF fx = hn::Sub(hn::ConvertTo(df, hn::Add(hn::Set(di, ac.x0 + g), iota)), hn::Set(df, t.origin.x0));
        VI w;
        const VI x0 = TexelAxis<Linear>(hn::Mul(EvalV(pl[k], fx, fy0), invw), static_cast<float>(wi), &w);
        hn::StoreU(col(x0), di, ac.c0 + g);
        if constexpr (Linear) {
            hn::StoreU(col(hn::Add(x0, one)), di, ac.c1 + g);
            hn::StoreU(w, di, ac.wu + g);
        }
    }
    const VI mv = hn::Set(di, static_cast<int32_t>(l.maskV)), lastV = hn::Set(di, hi - 1), pitch = hn::Set(di, wi);
    const int shift = static_cast<int>(l.shiftU);
    auto row = [&](VI j) {
        return Wrap ? hn::ShiftLeftSame(hn::And(j, mv), shift) : hn::Mul(hn::Min(hn::Max(j, zero), lastV), pitch);
    };
    for (int g = 0; g < ac.rowCount; g += lanes) {
        const VF fy = hn::Sub(hn::ConvertTo(df, hn::Add(hn::Set(di, ac.y0 + g), iota)), hn::Set(df, t.origin.y0));
        VI w;
        const VI y0 = TexelAxis<Linear>(hn::Mul(EvalV(pl[k + 1], fx0, fy), invw), static_cast<float>(hi), &w);
        hn::StoreU(row(y0), di, ac.r0 + g);
        if constexpr (Linear) {
            hn::StoreU(row(hn::Add(y0, one)), di, ac.r1 + g);
            hn::StoreU(w, di, ac.wv + g);
        }
    }
    ac.axes = true;
}

// The two filtered texel rows of one row of the cache (the same with point sampling) and its
// weight: each as AffineCache::h holds it, indexed by the pixel's column.
struct FilteredRows {
    const uint32_t* top[2];
    const uint32_t* bottom[2];
    uint32_t weight;  // 128 w in both 16-bit halves
};

template <bool Linear, bool Wrap>
HWY_INLINE FilteredRows RowsOf(const DrawRecord& d, const TriRecord& t, const float* planes, AffineCache& ac, int y) {
    const DI di;
    const DU du;
    const int lanes = Lanes();
    if (!ac.axes) AffineAxes<Linear, Wrap>(d, t, planes, ac);
    const auto* texels = reinterpret_cast<const int32_t*>(d.level[0]->texels);
    const int i = y - ac.y0;
    const int r0 = ac.r0[i], r1 = Linear ? ac.r1[i] : r0;
    // The slot of texel row r, filtered where the cache does not hold it (keeping the other one).
    auto slot = [&](int r, int other) HWY_ATTR {
        if (ac.row[0] == r) return 0;
        if (ac.row[1] == r) return 1;
        const int s = ac.row[0] == other ? 1 : 0;
        ac.row[s] = r;
        const VI base = hn::Set(di, r);
        uint32_t* lo = ac.h[s][0] + kBlock;
        uint32_t* hi = ac.h[s][1] + kBlock;
        const bool fixed = ac.alphaFixed;
        const VU keep = hn::Set(du, 0x00FFFFFFu), alpha = hn::Set(du, ac.alpha << 24);
        const int count = ac.count;
        const int32_t *c0 = ac.c0, *c1 = ac.c1, *wu = ac.wu;
        for (int g = 0; g < count; g += lanes) {
            const VU t0 = hn::BitCast(du, hn::GatherIndex(di, texels, hn::Add(base, hn::LoadU(di, c0 + g))));
            if constexpr (Linear) {
                const VU t1 = hn::BitCast(du, hn::GatherIndex(di, texels, hn::Add(base, hn::LoadU(di, c1 + g))));
                const VU w = hn::BitCast(du, hn::LoadU(di, wu + g));
                hn::StoreU(LerpFields(FieldsLo(t0), FieldsLo(t1), w), du, lo + g);
                // The alpha is the high field of `hi`.
                VU h = LerpFields(FieldsHi(t0), FieldsHi(t1), w);
                if (fixed) h = hn::Or(hn::And(h, hn::ShiftRight<8>(keep)), hn::ShiftRight<8>(alpha));
                hn::StoreU(h, du, hi + g);
            } else {
                hn::StoreU(fixed ? hn::Or(hn::And(t0, keep), alpha) : t0, du, lo + g);
            }
        }
        return s;
    };
    const int top = slot(r0, r1), bottom = Linear ? slot(r1, r0) : top;
    const int at = kBlock - ac.x0;
    return {{ac.h[top][0] + at, ac.h[top][1] + at}, {ac.h[bottom][0] + at, ac.h[bottom][1] + at},
            Linear ? static_cast<uint32_t>(ac.wv[i]) : 0u};
}

// The fields of the texels of column x and the following ones of a row: the vertical blend of
// its two filtered rows (the texels with point sampling).
template <bool Linear>
HWY_INLINE void FilteredFields(const FilteredRows& p, int x, VU w, VU* lo, VU* hi) {
    const DU du;
    if constexpr (Linear) {
        *lo = LerpFields(hn::LoadU(du, p.top[0] + x), hn::LoadU(du, p.bottom[0] + x), w);
        *hi = LerpFields(hn::LoadU(du, p.top[1] + x), hn::LoadU(du, p.bottom[1] + x), w);
    } else {
        const VU c = hn::LoadU(du, p.top[0] + x);
        *lo = FieldsLo(c);
        *hi = FieldsHi(c);
    }
}
template <bool Linear>
HWY_INLINE VU FilteredTexels(const FilteredRows& p, int x, VU w) {
    if constexpr (!Linear) return hn::LoadU(DU(), p.top[0] + x);
    VU lo, hi;
    FilteredFields<Linear>(p, x, w, &lo, &hi);
    return JoinFields(lo, hi);
}
// The same for one texel.
template <bool Linear>
HWY_INLINE uint32_t FilteredTexel(const FilteredRows& p, int x) {
    if constexpr (!Linear) return p.top[0][x];
    const uint32_t top = p.top[0][x] | p.top[1][x] << 8, bottom = p.bottom[0][x] | p.bottom[1][x] << 8;
    return LerpSamples(top, bottom, (p.weight & 0xFFFFu) >> 7);
}

// Interpolation and sampling of an axis-mapped affine triangle, for a batch on one row.
template <bool Linear, bool Wrap>
void AffineRow(const DrawRecord& d, const TriRecord& t, AffineCache& ac, Batch& b) {
    const DI di;
    const DU du;
    const FilteredRows p = RowsOf<Linear, Wrap>(d, t, b.planes, ac, b.py[0]);
    const VU weight = hn::Set(du, p.weight);
    const VU diffuse = hn::Set(du, d.key.flat ? Pack(ColorToByte(t.flat[3]), ColorToByte(t.flat[0]), ColorToByte(t.flat[1]),
                                                     ColorToByte(t.flat[2]))
                                              : t.diffuse);
    auto gather = [&](const uint32_t* row, VI i) HWY_ATTR {
        return hn::BitCast(du, hn::GatherIndex(di, reinterpret_cast<const int32_t*>(row), i));
    };
    for (int g = 0; g < b.n; g += Lanes()) {
        const VI i = hn::LoadU(di, b.px + g);
        VU out;
        if constexpr (Linear) {
            out = JoinFields(LerpFields(gather(p.top[0], i), gather(p.bottom[0], i), weight),
                             LerpFields(gather(p.top[1], i), gather(p.bottom[1], i), weight));
        } else {
            out = gather(p.top[0], i);
        }
        hn::StoreU(out, du, b.tex[0] + g);
        hn::StoreU(diffuse, du, b.diffuse + g);
    }
}

// The whole pipeline for the rows of an opaque, axis-mapped affine triangle at constant depth
// whose colour is its texture's (the background quad, panels, sprites) within one tile: depth
// test and write, the texel from two filtered rows, and the target write, for chunks of
// neighbouring pixels. The colour is (texel & keep) | alpha, where keep and alpha carry the
// alpha source (the texel or the constant diffuse colour) and the target's alpha rule: the
// filtered rows hold that alpha already. Bytes is the depth size (0: no depth test); F the
// target (any 32-bit one here, R5G6B5 or X1R5G5B5, dithered or not).
template <bool Linear, bool Wrap, int Bytes, pixel::Format F, bool Dither>
void OpaqueAffineRows(const DrawRecord& d, const TriRecord& t, const float* planes, AffineCache& ac, int y0,
                      const int32_t* los, const int32_t* his, int first, int count, int tileX0, int tileX1) {
    const DI di;
    const DU du;
    const DH dh;
    const int lanes = Lanes();
    const uint32_t diffuse = d.key.flat ? Pack(ColorToByte(t.flat[3]), 0, 0, 0) : t.diffuse;
    ac.alphaFixed = d.affineKeep != 0xFFFFFFFFu;
    ac.alpha = d.affineDiffuseAlpha ? diffuse >> 24 : 0u;
    const VI q = hn::Set(di, static_cast<int32_t>(t.zq)), maxq = hn::Set(di, static_cast<int32_t>(d.zMask));
    const VI sign = hn::Set(di, INT32_MIN), qs = hn::Xor(q, sign);
    const uint32_t func = d.key.zFunc;
    const bool write = d.key.zWrite != 0;
    constexpr int bpp = BytesOf(F);
    // Locals: the target's stores could otherwise change them, as far as the compiler knows.
    uint8_t* const colorBits = d.colorBits;
    uint8_t* const depthBits = d.depthBits;
    const ptrdiff_t colorPitch = d.colorPitch, depthPitch = d.depthPitch;
    const int zShift = static_cast<int>(d.zShift);
    for (int r = first; r < count; ++r) {
        const int lo = los[r], hi = his[r], y = y0 + r;
        if (lo > hi) continue;
        const FilteredRows p = RowsOf<Linear, Wrap>(d, t, planes, ac, y);
        const VU weight = hn::Set(du, p.weight);
        uint8_t* depth = Bytes ? depthBits + depthPitch * y : nullptr;
        uint8_t* color = colorBits + colorPitch * y;
        // The chunk of `lanes` pixels from x, of which `live` are in the span (all when full).
        auto chunk = [&](int x, uint32_t live, bool full) HWY_ATTR {
            auto pass = full ? hn::FirstN(di, lanes) : LiveMask(live, 0);
            if constexpr (Bytes != 0) {
                const VI raw = LoadDepth(Bytes == 4, depth, x);
                pass = hn::And(pass, DepthTest(func, qs, hn::Xor(StoredDepth(raw, maxq, zShift), sign)));
                if (hn::AllFalse(di, pass)) return;
                if (write) StoreDepth(Bytes == 4, depth, x, pass, q, raw, maxq, zShift);
            }
            // Lanes left of the triangle's columns (a chunk moved left) read the padding; they
            // are not written.
            const VU c = FilteredTexels<Linear>(p, x, weight);
            if (full && (Bytes == 0 || hn::AllTrue(di, pass))) {
                if constexpr (bpp == 4) {
                    hn::StoreU(c, du, reinterpret_cast<uint32_t*>(color) + x);
                } else {
                    hn::StoreU(hn::DemoteTo(dh, hn::BitCast(di, Narrow16<F>(c, NarrowBias<Dither>(x, y)))), dh,
                               reinterpret_cast<uint16_t*>(color) + x);
                }
                return;
            }
            alignas(64) uint32_t out[kBlock];
            hn::StoreU(c, du, out);
            uint8_t bits[8] = {};
            hn::StoreMaskBits(di, pass, bits);
            for (uint32_t m = bits[0]; m; m &= m - 1) {
                const int lane = __builtin_ctz(m);
                if constexpr (bpp == 2) {
                    Store16<F, Dither>(color + (x + lane) * bpp, out[lane], x + lane, y);
                } else {
                    StorePixel<F>(color + (x + lane) * bpp, out[lane]);
                }
            }
        };
        int x = lo;
        if (tileX1 - tileX0 >= lanes) {
            if constexpr (Bytes == 0) {
                // Whole chunks without a depth test: straight from the filtered rows (16-bit
                // targets, which keep no alpha, narrow the blend's fields as they are).
                if constexpr (bpp == 4) {
                    // Two chunks a step: the loop's own instructions weigh on so short a body.
                    auto* row = reinterpret_cast<uint32_t*>(color);
                    for (; x + 2 * lanes - 1 <= hi; x += 2 * lanes) {
                        hn::StoreU(FilteredTexels<Linear>(p, x, weight), du, row + x);
                        hn::StoreU(FilteredTexels<Linear>(p, x + lanes, weight), du, row + x + lanes);
                    }
                }
                for (; x + lanes - 1 <= hi; x += lanes) {
                    if constexpr (bpp == 4) {
                        hn::StoreU(FilteredTexels<Linear>(p, x, weight), du, reinterpret_cast<uint32_t*>(color) + x);
                    } else {
                        VU flo, fhi;
                        FilteredFields<Linear>(p, x, weight, &flo, &fhi);
                        const VU v = Narrow16Fields<F>(flo, fhi, NarrowBias<Dither>(x, y));
                        hn::StoreU(hn::DemoteTo(dh, hn::BitCast(di, v)), dh, reinterpret_cast<uint16_t*>(color) + x);
                    }
                }
            }
            for (; x + lanes - 1 <= hi; x += lanes) chunk(x, 0, true);
            if (x <= hi) {
                // The rest, in a chunk moved left where it would leave the tile.
                const int at = std::min(x, tileX1 - lanes);
                chunk(at, ((1u << (hi - x + 1)) - 1u) << (x - at), false);
            }
            continue;
        }
        // A tile narrower than a vector: pixel by pixel.
        for (; x <= hi; ++x) {
            if (Bytes && !ScalarDepthPixel(d, t, planes, x, y, Bytes, func)) continue;
            const uint32_t c = FilteredTexel<Linear>(p, x);
            if constexpr (bpp == 2) {
                Store16<F, Dither>(color + x * bpp, c, x, y);
            } else {
                StorePixel<F>(color + x * bpp, c);
            }
        }
    }
}

// -- Combining the stages --

// The stages' result from the diffuse colour and the texels of stages 0 and 1.
template <Combine C, AlphaSource A, bool Alpha = true>
HWY_INLINE VU CombineV(VU dif, VU t0, VU t1) {
    const DU du;
    const DU8 d8;
    if constexpr (C == Combine::Diffuse) return dif;
    VU rgb;
    if constexpr (C == Combine::Texture) {
        rgb = t0;
    } else if constexpr (C == Combine::Modulate) {
        rgb = Mul8Px(t0, dif);
    } else {  // (texture0 + diffuse) x texture1
        const VU sum = hn::BitCast(du, hn::SaturatedAdd(hn::BitCast(d8, t0), hn::BitCast(d8, dif)));
        rgb = Mul8Px(sum, t1);
    }
    if constexpr (!Alpha) return rgb;  // its alpha is nobody's
    VU alpha;
    if constexpr (A == AlphaSource::Diffuse) {
        alpha = dif;
    } else if constexpr (A == AlphaSource::Texture) {
        alpha = t0;
    } else {
        alpha = rgb;  // Modulate: the product's alpha channel is Mul8 of the alphas
    }
    const VU alphaMask = hn::Set(du, 0xFF000000u);
    return hn::Or(hn::AndNot(alphaMask, rgb), hn::And(alphaMask, alpha));
}

template <Combine C, AlphaSource A>
void CombineStages(const DrawRecord&, const TriRecord&, Batch& b) {
    const DU du;
    for (int g = 0; g < b.n; g += Lanes()) {
        const VU dif = hn::LoadU(du, b.diffuse + g);
        const VU t0 = C == Combine::Diffuse ? dif : hn::LoadU(du, b.tex[0] + g);
        const VU t1 = C == Combine::AddModulate ? hn::LoadU(du, b.tex[1] + g) : t0;
        hn::StoreU(CombineV<C, A>(dif, t0, t1), du, b.color + g);
    }
}

// Interpolation, the samples of the textured stages and their combination in one pass, the
// lanes kept in registers from one to the next: the stages above, fused.
// Without Alpha, the colour's alpha is left out (see KernelSet::shadeNoAlpha).
template <bool Flat, Combine C, AlphaSource A, bool Linear0, bool Wrap0, bool Linear1, bool Wrap1, bool Alpha = true>
void Shade(const DrawRecord& d, const TriRecord& t, Batch& b) {
    constexpr int kSampled = C == Combine::AddModulate ? 2 : (C == Combine::Diffuse ? 0 : 1);
    const DU du;
    const InterpV<Flat, kSampled, Alpha> in(d, t, b.planes);
    const SamplerV<Linear0, Wrap0> s0(*d.level[0]);
    const SamplerV<Linear1, Wrap1> s1(*d.level[kSampled == 2 ? 1 : 0]);
    for (int g = 0; g < b.n; g += Lanes()) {
        VU dif;
        VF u[2], v[2];
        in.At(b, g, &dif, u, v);
        const VU t0 = s0.At(u[0], v[0]);
        VU t1 = t0;
        if constexpr (kSampled == 2) t1 = s1.At(u[1], v[1]);
        hn::StoreU(CombineV<C, A, Alpha>(dif, t0, t1), du, b.color + g);
    }
}

// -- Blending and writing --

template <BlendMode B>
HWY_INLINE VU BlendV(VU s, VU dst) {
    const DU du;
    const DU16 d16;
    if constexpr (B == BlendMode::SrcAlpha) {
        const VU m = hn::Set(du, 0x00FF00FFu);
        const VU a = hn::ShiftRight<24>(s);
        const VU fa = hn::Or(a, hn::ShiftLeft<16>(a));  // the alpha in both fields
        const VU ia = hn::Sub(m, fa);
        const auto max = hn::Set(d16, 255);
        auto channels = [&](VU sc, VU dc) {
            const auto sum = hn::Add(Mul8Lanes(hn::BitCast(d16, sc), hn::BitCast(d16, fa)),
                                     Mul8Lanes(hn::BitCast(d16, dc), hn::BitCast(d16, ia)));
            return hn::BitCast(du, hn::Min(sum, max));
        };
        const VU lo = channels(hn::And(s, m), hn::And(dst, m));
        const VU hi = channels(hn::And(hn::ShiftRight<8>(s), m), hn::And(hn::ShiftRight<8>(dst), m));
        return hn::Or(lo, hn::ShiftLeft<8>(hi));
    } else if constexpr (B == BlendMode::Add) {
        const DU8 d8;
        return hn::BitCast(du, hn::SaturatedAdd(hn::BitCast(d8, s), hn::BitCast(d8, dst)));
    } else {
        return s;
    }
}

template <pixel::Format F, BlendMode B, bool Dither>
void Write(const DrawRecord& d, const TriRecord&, Batch& b) {
    const DU du;
    const int lanes = Lanes();
    constexpr int bpp = BytesOf(F);
    constexpr bool sixteen = bpp == 2;
    if (bpp != 3 && b.spread) {
        // Chunk by chunk: the lanes spread back to their pixels' places, written with the
        // chunk's other pixels as they were.
        const DI di;
        const hn::Rebind<int8_t, DI> d8;
        const DH dh;
        for (int i = 0; i < b.runs; ++i) {
            const uint32_t mask = b.run[i] & 0xFFu, lane = b.run[i] >> 8;
            const int x = b.runX[i], y = b.runY[i];
            const VI spread = hn::PromoteTo(di, hn::LoadU(d8, kExpand.lane[mask]));
            const VU index = hn::BitCast(du, hn::And(spread, hn::Set(di, kBlock - 1)));
            VU c = hn::TableLookupLanes(hn::LoadU(du, b.color + lane), hn::IndicesFromVec(du, index));
            const auto live = hn::RebindMask(du, hn::Lt(spread, hn::Zero(di)));
            uint8_t* p = d.colorBits + d.colorPitch * y + x * bpp;
            if constexpr (sixteen) {
                auto* q = reinterpret_cast<uint16_t*>(p);
                const VU raw = hn::PromoteTo(du, hn::LoadU(dh, q));
                if constexpr (B != BlendMode::None) c = BlendV<B>(c, Widen16<F>(raw));
                const VU out = hn::IfThenElse(live, Narrow16<F>(c, NarrowBias<Dither>(x, y)), raw);
                hn::StoreU(hn::DemoteTo(dh, hn::BitCast(DI(), out)), dh, q);
            } else {
                auto* q = reinterpret_cast<uint32_t*>(p);
#if HWY_TARGET <= HWY_AVX2
                if constexpr (B == BlendMode::None) {
                    // The live lanes alone: nothing to read.
                    if constexpr (F == pixel::Format::X8R8G8B8) c = hn::And(c, hn::Set(du, 0x00FFFFFFu));
                    hn::BlendedStore(c, live, du, q);
                    continue;
                }
#endif
                const VU raw = hn::LoadU(du, q);
                if constexpr (B != BlendMode::None) {
                    c = BlendV<B>(c, F == pixel::Format::X8R8G8B8 ? hn::Or(raw, hn::Set(du, 0xFF000000u)) : raw);
                }
                if constexpr (F == pixel::Format::X8R8G8B8) c = hn::And(c, hn::Set(du, 0x00FFFFFFu));
                hn::StoreU(hn::IfThenElse(live, c, raw), du, q);
            }
        }
        return;
    }
    for (int g = 0; g < b.n; g += lanes) {
        const int x = b.px[g], y = b.py[g];
        // A whole vector of neighbours on one row (lanes are in order, so the ends tell).
        if (bpp != 3 && g + lanes <= b.n && b.px[g + lanes - 1] - x == lanes - 1 && b.py[g + lanes - 1] == y) {
            uint8_t* p = d.colorBits + d.colorPitch * y + x * bpp;
            VU c = hn::LoadU(du, b.color + g);
            if constexpr (sixteen) {
                const DH dh;
                auto* q = reinterpret_cast<uint16_t*>(p);
                if constexpr (B != BlendMode::None) c = BlendV<B>(c, Widen16<F>(hn::PromoteTo(du, hn::LoadU(dh, q))));
                hn::StoreU(hn::DemoteTo(dh, hn::BitCast(DI(), Narrow16<F>(c, NarrowBias<Dither>(x, y)))), dh, q);
            } else if constexpr (bpp == 4) {
                auto* q = reinterpret_cast<uint32_t*>(p);
                if constexpr (B != BlendMode::None) {
                    VU dst = hn::LoadU(du, q);
                    if constexpr (F == pixel::Format::X8R8G8B8) dst = hn::Or(dst, hn::Set(du, 0xFF000000u));
                    c = BlendV<B>(c, dst);
                }
                if constexpr (F == pixel::Format::X8R8G8B8) c = hn::And(c, hn::Set(du, 0x00FFFFFFu));
                hn::StoreU(c, du, q);
            }
            continue;
        }
        // Lanes anywhere: addresses, reads of 32-bit pixels and blending at once, writes one by
        // one. Offsets fit 32 bits for any surface this platform makes.
        const int end = std::min(b.n, g + lanes);
        const DI di;
        alignas(64) int32_t offset[kBlock];
        const VI rows = hn::Mul(hn::LoadU(di, b.py + g), hn::Set(di, static_cast<int32_t>(d.colorPitch)));
        hn::StoreU(hn::Add(rows, hn::Mul(hn::LoadU(di, b.px + g), hn::Set(di, bpp))), di, offset);
        if constexpr (B != BlendMode::None) {
            VU dst;
            if constexpr (bpp == 4) {
                const auto* base = reinterpret_cast<const int32_t*>(d.colorBits);
                dst = hn::BitCast(du, hn::GatherIndex(di, base, hn::ShiftRight<2>(hn::LoadU(di, offset))));
                if constexpr (F == pixel::Format::X8R8G8B8) dst = hn::Or(dst, hn::Set(du, 0xFF000000u));
            } else {
                alignas(64) uint32_t read[kBlock] = {};
                for (int i = g; i < end; ++i) read[i - g] = LoadPixel<F>(d.colorBits + offset[i - g]);
                dst = hn::LoadU(du, read);
            }
            hn::StoreU(BlendV<B>(hn::LoadU(du, b.color + g), dst), du, b.color + g);
        }
        for (int i = g; i < end; ++i) {
            uint8_t* at = d.colorBits + offset[i - g];
            if constexpr (sixteen && Dither) {
                StoreDithered<F>(at, b.color[i], static_cast<uint32_t>(b.px[i]), static_cast<uint32_t>(b.py[i]));
            } else {
                StorePixel<F>(at, b.color[i]);
            }
        }
    }
}

// The whole pipeline for the rows of an axis-mapped affine triangle at constant depth whose
// colour is its texel, or its texel modulated by the constant diffuse colour (panels, text,
// sprites), blended or not, within one tile: depth test and write (with `Depth`), the texel from two filtered
// rows, the combination, blending and the target write, for chunks of neighbouring pixels
// that never leave the tile (so that their lanes outside the span are written back as they
// were). F is the target: any 32-bit one (X8R8G8B8 reads its alpha as opaque and stores it
// as 0), R5G6B5 or X1R5G5B5, dithered or not. The tile is at least a vector wide.
template <bool Linear, bool Wrap, bool Depth, pixel::Format F, bool Dither, BlendMode B>
void AffineBlendRows(const DrawRecord& d, const TriRecord& t, const float* planes, AffineCache& ac, int y0,
                     const int32_t* los, const int32_t* his, int first, int count, int, int tileX1) {
    const DI di;
    const DU du;
    const DH dh;
    const int lanes = Lanes();
    const uint32_t diffuse = d.key.flat ? Pack(ColorToByte(t.flat[3]), ColorToByte(t.flat[0]), ColorToByte(t.flat[1]),
                                               ColorToByte(t.flat[2]))
                                        : t.diffuse;
    // The colour is (rgb & keepRgb) | (texel & keepTexel) | constant, rgb the texel or its
    // product with the diffuse colour: the alpha of the source the stages name.
    const bool modulate = d.key.combine == static_cast<uint8_t>(Combine::Modulate);
    const auto alpha = static_cast<AlphaSource>(d.key.alpha);
    const VU keepRgb = hn::Set(du, alpha == AlphaSource::Modulate ? 0xFFFFFFFFu : 0x00FFFFFFu);
    const VU keepTexel = hn::Set(du, alpha == AlphaSource::Texture ? 0xFF000000u : 0u);
    const VU constant = hn::Set(du, alpha == AlphaSource::Diffuse ? diffuse & 0xFF000000u : 0u);
    const VU dif = hn::Set(du, diffuse);
    // 32-bit targets: X8R8G8B8 reads as opaque and stores no alpha.
    const bool x8 = static_cast<pixel::Format>(d.key.target) == pixel::Format::X8R8G8B8;
    const VU dstAlpha = hn::Set(du, x8 ? 0xFF000000u : 0u), storeMask = hn::Set(du, x8 ? 0x00FFFFFFu : 0xFFFFFFFFu);
    const VI q = hn::Set(di, static_cast<int32_t>(t.zq)), maxq = hn::Set(di, static_cast<int32_t>(d.zMask));
    const VI sign = hn::Set(di, INT32_MIN), qs = hn::Xor(q, sign);
    const uint32_t func = d.key.zFunc;
    const bool write = d.key.zWrite != 0, depth4 = d.key.depthBytes == 4;
    const VI iota = hn::Iota(di, 0);
    // Locals: the target's stores could otherwise change them, as far as the compiler knows.
    uint8_t* const colorBits = d.colorBits;
    uint8_t* const depthBits = d.depthBits;
    const ptrdiff_t colorPitch = d.colorPitch, depthPitch = d.depthPitch;
    const int zShift = static_cast<int>(d.zShift);
    for (int r = first; r < count; ++r) {
        const int lo = los[r], hi = his[r], y = y0 + r;
        if (lo > hi) continue;
        const FilteredRows p = RowsOf<Linear, Wrap>(d, t, planes, ac, y);
        const VU weight = hn::Set(du, p.weight);
        uint8_t* depth = Depth ? depthBits + depthPitch * y : nullptr;
        uint8_t* color = colorBits + colorPitch * y;
        // The chunk of `lanes` pixels from x whose lanes `pass` are in the span.
        auto chunk = [&](int x, hn::Mask<DI> pass) HWY_ATTR {
            if constexpr (Depth) {
                const VI raw = LoadDepth(depth4, depth, x);
                pass = hn::And(pass, DepthTest(func, qs, hn::Xor(StoredDepth(raw, maxq, zShift), sign)));
                if (hn::AllFalse(di, pass)) return;
                if (write) StoreDepth(depth4, depth, x, pass, q, raw, maxq, zShift);
            }
            // Lanes left of the triangle's columns (a chunk moved left) read the padding; they
            // are not written.
            const VU texel = FilteredTexels<Linear>(p, x, weight);
            const VU rgb = modulate ? Mul8Px(texel, dif) : texel;
            VU c = hn::Or(hn::Or(hn::And(rgb, keepRgb), hn::And(texel, keepTexel)), constant);
            const auto passU = hn::RebindMask(du, pass);
            if constexpr (BytesOf(F) == 2) {
                auto* p = reinterpret_cast<uint16_t*>(color) + x;
                const VU raw = hn::PromoteTo(du, hn::LoadU(dh, p));
                if constexpr (B != BlendMode::None) c = BlendV<B>(c, Widen16<F>(raw));
                const VU out = hn::BitCast(du, Narrow16<F>(c, NarrowBias<Dither>(x, y)));
                hn::StoreU(hn::DemoteTo(dh, hn::BitCast(di, hn::IfThenElse(passU, out, raw))), dh, p);
            } else {
                auto* p = reinterpret_cast<uint32_t*>(color) + x;
                const VU raw = hn::LoadU(du, p);
                if constexpr (B != BlendMode::None) c = BlendV<B>(c, hn::Or(raw, dstAlpha));
                hn::StoreU(hn::IfThenElse(passU, hn::And(c, storeMask), raw), du, p);
            }
        };
        int x = lo;
        for (; x + lanes - 1 <= hi; x += lanes) chunk(x, hn::FirstN(di, lanes));
        if (x <= hi) {
            // The rest, in a chunk moved left where it would leave the tile.
            const int at = std::min(x, tileX1 - lanes);
            const VI xs = hn::Add(hn::Set(di, at), iota);
            chunk(at, hn::And(hn::Gt(xs, hn::Set(di, x - 1)), hn::Lt(xs, hn::Set(di, hi + 1))));
        }
    }
}

// -- The table --

template <pixel::Format F>
void FillWrite(KernelSet* k) {
    auto& w = k->write[static_cast<int>(F)];
    w[0][0] = &Write<F, BlendMode::None, false>;
    w[1][0] = &Write<F, BlendMode::SrcAlpha, false>;
    w[2][0] = &Write<F, BlendMode::Add, false>;
    if constexpr (BytesOf(F) == 2) {
        w[0][1] = &Write<F, BlendMode::None, true>;
        w[1][1] = &Write<F, BlendMode::SrcAlpha, true>;
        w[2][1] = &Write<F, BlendMode::Add, true>;
    } else {
        for (auto& m : w) m[1] = m[0];  // dithering changes nothing on 24 and 32 bits
    }
}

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

// Targets of the row kernels by index: any 32-bit one, R5G6B5, X1R5G5B5.
template <bool Linear, bool Wrap, int Bytes, pixel::Format F>
void FillOpaqueTarget(OpaqueRowFn (&o)[2]) {
    o[0] = &OpaqueAffineRows<Linear, Wrap, Bytes, F, false>;
    o[1] = BytesOf(F) == 2 ? &OpaqueAffineRows<Linear, Wrap, Bytes, F, true> : o[0];
}

template <bool Linear, bool Wrap, int Bytes>
void FillOpaqueDepth(OpaqueRowFn (&o)[3][2]) {
    FillOpaqueTarget<Linear, Wrap, Bytes, pixel::Format::A8R8G8B8>(o[0]);
    FillOpaqueTarget<Linear, Wrap, Bytes, pixel::Format::R5G6B5>(o[1]);
    FillOpaqueTarget<Linear, Wrap, Bytes, pixel::Format::X1R5G5B5>(o[2]);
}

template <bool Linear, bool Wrap>
void FillOpaque(KernelSet* k) {
    auto& o = k->opaque[Linear][Wrap];
    FillOpaqueDepth<Linear, Wrap, 0>(o[0]);
    FillOpaqueDepth<Linear, Wrap, 2>(o[1]);
    FillOpaqueDepth<Linear, Wrap, 4>(o[2]);
}

template <bool Linear, bool Wrap, bool Depth, pixel::Format F, bool Dither>
void FillBlendModes(OpaqueRowFn (&o)[3]) {
    o[0] = &AffineBlendRows<Linear, Wrap, Depth, F, Dither, BlendMode::None>;
    o[1] = &AffineBlendRows<Linear, Wrap, Depth, F, Dither, BlendMode::SrcAlpha>;
    o[2] = &AffineBlendRows<Linear, Wrap, Depth, F, Dither, BlendMode::Add>;
}

template <bool Linear, bool Wrap, bool Depth>
void FillBlendTargets(OpaqueRowFn (&o)[3][2][3]) {
    FillBlendModes<Linear, Wrap, Depth, pixel::Format::A8R8G8B8, false>(o[0][0]);
    for (int b = 0; b < 3; ++b) o[0][1][b] = o[0][0][b];  // dithering changes nothing on 32 bits
    FillBlendModes<Linear, Wrap, Depth, pixel::Format::R5G6B5, false>(o[1][0]);
    FillBlendModes<Linear, Wrap, Depth, pixel::Format::R5G6B5, true>(o[1][1]);
    FillBlendModes<Linear, Wrap, Depth, pixel::Format::X1R5G5B5, false>(o[2][0]);
    FillBlendModes<Linear, Wrap, Depth, pixel::Format::X1R5G5B5, true>(o[2][1]);
}

template <bool Linear, bool Wrap>
void FillBlendRows(KernelSet* k) {
    auto& o = k->blendRow[Linear][Wrap];
    FillBlendTargets<Linear, Wrap, false>(o[0]);
    FillBlendTargets<Linear, Wrap, true>(o[1]);
}

// The fused stages of linear filtering: (texture0 + diffuse) x texture1, and the texture
// modulated by the diffuse colour with each source of alpha.
template <bool Flat>
void FillShade(KernelSet* k) {
    using C = Combine;
    using A = AlphaSource;
    auto& add = k->shade[Flat][static_cast<int>(C::AddModulate)][static_cast<int>(A::Diffuse)];
    add[0][0] = &Shade<Flat, C::AddModulate, A::Diffuse, true, false, true, false>;
    add[0][1] = &Shade<Flat, C::AddModulate, A::Diffuse, true, false, true, true>;
    add[1][0] = &Shade<Flat, C::AddModulate, A::Diffuse, true, true, true, false>;
    add[1][1] = &Shade<Flat, C::AddModulate, A::Diffuse, true, true, true, true>;
    auto& opaque = k->shadeNoAlpha[Flat];
    opaque[0][0] = &Shade<Flat, C::AddModulate, A::Diffuse, true, false, true, false, false>;
    opaque[0][1] = &Shade<Flat, C::AddModulate, A::Diffuse, true, false, true, true, false>;
    opaque[1][0] = &Shade<Flat, C::AddModulate, A::Diffuse, true, true, true, false, false>;
    opaque[1][1] = &Shade<Flat, C::AddModulate, A::Diffuse, true, true, true, true, false>;
    auto& mod = k->shade[Flat][static_cast<int>(C::Modulate)];
    for (int w = 0; w < 2; ++w) {
        mod[static_cast<int>(A::Diffuse)][0][w] = &Shade<Flat, C::Modulate, A::Diffuse, true, false, true, false>;
        mod[static_cast<int>(A::Diffuse)][1][w] = &Shade<Flat, C::Modulate, A::Diffuse, true, true, true, false>;
        mod[static_cast<int>(A::Texture)][0][w] = &Shade<Flat, C::Modulate, A::Texture, true, false, true, false>;
        mod[static_cast<int>(A::Texture)][1][w] = &Shade<Flat, C::Modulate, A::Texture, true, true, true, false>;
        mod[static_cast<int>(A::Modulate)][0][w] = &Shade<Flat, C::Modulate, A::Modulate, true, false, true, false>;
        mod[static_cast<int>(A::Modulate)][1][w] = &Shade<Flat, C::Modulate, A::Modulate, true, true, true, false>;
    }
}

template <int Stage>
void FillSample(KernelSet* k) {
    k->sample[Stage][0][0] = &Sample<Stage, false, false>;
    k->sample[Stage][0][1] = &Sample<Stage, false, true>;
    k->sample[Stage][1][0] = &Sample<Stage, true, false>;
    k->sample[Stage][1][1] = &Sample<Stage, true, true>;
}

void FillKernels(KernelSet* k) {
    k->interp[0][0] = &Interp<false, 0>;
    k->interp[0][1] = &Interp<false, 1>;
    k->interp[0][2] = &Interp<false, 2>;
    k->interp[1][0] = &Interp<true, 0>;
    k->interp[1][1] = &Interp<true, 1>;
    k->interp[1][2] = &Interp<true, 2>;
    k->span[0][0] = &Span<0, D3DCMP_ALWAYS>;
    FillSpan<2>(k->span[1]);
    FillSpan<4>(k->span[2]);
    k->small[0][0] = &Small<0, D3DCMP_ALWAYS>;
    FillSmall<2>(k->small[1]);
    FillSmall<4>(k->small[2]);
    FillSample<0>(k);
    FillSample<1>(k);
    FillShade<false>(k);
    FillShade<true>(k);
    FillOpaque<false, false>(k);
    FillOpaque<false, true>(k);
    FillOpaque<true, false>(k);
    FillOpaque<true, true>(k);
    FillBlendRows<false, false>(k);
    FillBlendRows<false, true>(k);
    FillBlendRows<true, false>(k);
    FillBlendRows<true, true>(k);
    k->walk = &Walk;
    k->maskFill32 = &MaskFill32;
    k->maskFill16 = &MaskFill16;
    k->affine[0][0] = &AffineRow<false, false>;
    k->affine[0][1] = &AffineRow<false, true>;
    k->affine[1][0] = &AffineRow<true, false>;
    k->affine[1][1] = &AffineRow<true, true>;
    using C = Combine;
    using A = AlphaSource;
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

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace varnel::raster::fast
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "cpu/cpu.h"

namespace varnel::raster::fast {

namespace {

using cpu::HasAvx2;
using cpu::HasAvx3;
using cpu::HasSse4;
bool Always() { return true; }

struct SimdTarget {
    const char* name;
    void (*fill)(KernelSet*);
    bool (*usable)();
};

// Best first.
constexpr SimdTarget kSimdTargets[] = {
#if HWY_TARGETS & HWY_AVX3
    {"AVX3", &N_AVX3::FillKernels, &HasAvx3},
#endif
#if HWY_TARGETS & HWY_AVX2
    {"AVX2", &N_AVX2::FillKernels, &HasAvx2},
#endif
#if HWY_TARGETS & HWY_SSE4
    {"SSE4", &N_SSE4::FillKernels, &HasSse4},
#endif
#if HWY_TARGETS & HWY_EMU128
    {"EMU128", &N_EMU128::FillKernels, &Always},
#endif
#if HWY_TARGETS & HWY_SCALAR
    {"SCALAR", &N_SCALAR::FillKernels, &Always},
#endif
};

}  // namespace

std::vector<const char*> SimdTargets() {
    std::vector<const char*> out;
    for (const SimdTarget& t : kSimdTargets) {
        if (t.usable()) out.push_back(t.name);
    }
    return out;
}

const char* FillSimdKernels(KernelSet* k, const char* wanted) {
    const SimdTarget* chosen = nullptr;
    for (const SimdTarget& t : kSimdTargets) {
        if (!t.usable()) continue;
        if (!chosen) chosen = &t;
        if (wanted && std::strcmp(wanted, t.name) == 0) {
            chosen = &t;
            break;
        }
    }
    if (!chosen) {
        FillScalarKernels(k);
        return "none";
    }
    chosen->fill(k);
    return chosen->name;
}

}  // namespace varnel::raster::fast
#endif
