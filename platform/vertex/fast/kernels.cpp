// The batch routine of the fast vertex pipeline, written once with Highway and compiled for each
// instruction set it targets (foreach_target); ChooseBatchRoutine hands out the processor's best
// at run time.
//
// Each lane is one vertex. Every lane computes what the reference pipeline computes for its
// vertex, with the same float operations in the same order (the library is built without
// contraction into fused multiply-adds, and only the correctly rounded add, multiply, divide and
// square root are used), so the results are equal bit for bit. The few library functions of the
// equations (the powers of highlights and spot falloff, the exponentials of fog) run lane by lane
// with the C library, as the reference calls them. Branches depend on the plan only; a lane that
// a light does not reach keeps its sums through a mask.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file at this path again for the targets besides the last, so all
// the code down to HWY_AFTER_NAMESPACE is compiled several times. The path must match this file's
// place under the include root, and the #undef before it lets those repeated passes define it
// anew.
#define HWY_TARGET_INCLUDE "vertex/fast/kernels.cpp"
#ifndef HWY_DISABLED_TARGETS
// Has to be defined before Highway's headers come in, as they work out HWY_TARGETS from it, and
// kTargets below picks its rows by HWY_TARGETS.
#define HWY_DISABLED_TARGETS HWY_SSSE3  // SSE4 serves the processors without AVX2
#endif
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>
#include <cstring>

#include "vertex/fast/fast.h"

// Turns on the current target's instructions for the functions up to HWY_AFTER_NAMESPACE. Standard
// and project headers stay above it, so that their inline functions are not compiled for
// instructions the processor may lack. HWY_NAMESPACE has another name in each pass, which keeps
// the copies of ProcessBatch apart.
HWY_BEFORE_NAMESPACE();
namespace varnel::vertex::fast {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DU = hn::RebindToUnsigned<DF>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VU = hn::Vec<DU>;
using MF = hn::Mask<DF>;

HWY_INLINE VF B(float v) { return hn::Set(DF(), v); }
HWY_INLINE VU BU(uint32_t v) { return hn::Set(DU(), v); }

// (x, y, z, w) x m, as TransformRow.
HWY_INLINE void Transform(VF x, VF y, VF z, VF w, const D3DMATRIX& m, VF out[4]) {
    // The additions run strictly left to right, ((x + y) + z) + w. Float addition is not
    // associative, so regrouping them, or using MulAdd, would change last bits and break the match
    // with the reference.
    out[0] = hn::Add(hn::Add(hn::Add(hn::Mul(x, B(m._11)), hn::Mul(y, B(m._21))), hn::Mul(z, B(m._31))), hn::Mul(w, B(m._41)));
    out[1] = hn::Add(hn::Add(hn::Add(hn::Mul(x, B(m._12)), hn::Mul(y, B(m._22))), hn::Mul(z, B(m._32))), hn::Mul(w, B(m._42)));
    out[2] = hn::Add(hn::Add(hn::Add(hn::Mul(x, B(m._13)), hn::Mul(y, B(m._23))), hn::Mul(z, B(m._33))), hn::Mul(w, B(m._43)));
    out[3] = hn::Add(hn::Add(hn::Add(hn::Mul(x, B(m._14)), hn::Mul(y, B(m._24))), hn::Mul(z, B(m._34))), hn::Mul(w, B(m._44)));
}

HWY_INLINE VF Dot(VF ax, VF ay, VF az, VF bx, VF by, VF bz) {
    return hn::Add(hn::Add(hn::Mul(ax, bx), hn::Mul(ay, by)), hn::Mul(az, bz));
}

// As Normalize3.
HWY_INLINE void Normalize(VF* x, VF* y, VF* z) {
    const VF d = Dot(*x, *y, *z, *x, *y, *z);
    // A zero vector has d = 0 and would get an infinite factor; the mask makes the factor 0, so it
    // stays (0, 0, 0) instead of turning into NaN. For (0, 3, 4), d is 25 and the factor 1 / 5.
    const VF inv = hn::IfThenElseZero(hn::Gt(d, hn::Zero(DF())), hn::Div(B(1.0f), hn::Sqrt(d)));
    *x = hn::Mul(*x, inv);
    *y = hn::Mul(*y, inv);
    *z = hn::Mul(*z, inv);
}

// As ToByte.
HWY_INLINE VU Byte(VF c) {
    // NaN fails the comparison and becomes 0, like negative values; anything above 1 becomes 1.
    // The conversion below therefore sees 0.5 to 255.5 and cannot overflow.
    const VF clamped = hn::IfThenElseZero(hn::Gt(c, hn::Zero(DF())), hn::Min(c, B(1.0f)));
    // ConvertTo truncates, so adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0
    // gives 255.5, cut to 255.
    return hn::BitCast(DU(), hn::ConvertTo(DI(), hn::Add(hn::Mul(clamped, B(255.0f)), B(0.5f))));
}

// Nothing is masked here: each argument must already lie in 0 to 255, as Byte ensures, or it would
// spill into the channel above.
HWY_INLINE VU Pack(VU a, VU r, VU g, VU b) {
    return hn::Or(hn::Or(hn::Or(hn::ShiftLeft<24>(a), hn::ShiftLeft<16>(r)), hn::ShiftLeft<8>(g)), b);
}

// As Channel: byte `shift` of ARGB words, times 1 / 255.
template <int kShift>
HWY_INLINE VF Unpack(VU c) {
    // Masking to a byte first makes the signed conversion exact. For 0xFF804020 and a shift of 16
    // the byte is 0x80, 128, which becomes about 0.502.
    const VU byte = hn::And(hn::ShiftRight<kShift>(c), BU(255u));
    return hn::Mul(hn::ConvertTo(DF(), hn::BitCast(DI(), byte)), B(kByteScale));
}

// One vector per channel: lane j of the four together is the colour of lane j's vertex.
struct Rgba {
    VF r, g, b, a;
};

HWY_INLINE Rgba MaterialColor(uint32_t source, const float material[4], VU diffuse, VU specular) {
    // Source 1 takes the vertex's diffuse colour, 2 its specular one, and any other value the
    // material's constant. The source comes from the plan, so all lanes share the choice, while
    // the colour may still differ from lane to lane.
    if (source == 1 || source == 2) {
        const VU c = source == 1 ? diffuse : specular;
        return {Unpack<16>(c), Unpack<8>(c), Unpack<0>(c), Unpack<24>(c)};
    }
    return {B(material[0]), B(material[1]), B(material[2]), B(material[3])};
}

// f(x) lane by lane where `mask` is set and the lane holds a vertex, 0 elsewhere.
template <class F>
HWY_INLINE VF PerLane(VF x, MF mask, int live, F&& f) {
    const DF d;
    // Sized by kBatch, which must be no smaller than the widest vector's lane count. The mask goes
    // through memory as 1.0 or 0.0, so that the scalar loop can test it.
    alignas(64) float in[kBatch], on[kBatch];
    hn::Store(x, d, in);
    hn::Store(hn::IfThenElseZero(mask, B(1.0f)), d, on);
    const int n = static_cast<int>(hn::Lanes(d));
    // `live` may exceed the lane count, so n bounds the loop. Lanes past the batch's end hold the
    // padding vertex, and skipping them saves library calls whose results nobody reads.
    for (int i = 0; i < n; ++i) in[i] = i < live && on[i] != 0.0f ? f(in[i]) : 0.0f;
    return hn::Load(d, in);
}

// Float k of each lane's element of a stream, at the lanes' byte offsets.
HWY_INLINE VF Gather(const Stream& s, hn::Vec<DI> offsets, int k) {
    // Offsets are in bytes but k counts floats, hence the cast before k is added. With a stride of
    // 32, vertex 3 and k = 1, the float at byte 96 + 4 = 100 is read.
    return hn::GatherOffset(DF(), reinterpret_cast<const float*>(s.data) + k, offsets);
}

// Stores the first `live` lanes (all of them when there are that many).
HWY_INLINE void StoreLive(VF v, int live, float* p) {
    const DF d;
    if (live >= static_cast<int>(hn::Lanes(d))) {
        hn::StoreU(v, d, p);
    } else {
        // The last vector may be partly filled, and a full store would overwrite what follows the
        // batch in the caller's arrays. With 8 lanes and 13 vertices, the second round has live =
        // 5 and writes elements 8 to 12.
        hn::BlendedStore(v, hn::FirstN(d, static_cast<size_t>(live)), d, p);
    }
}
HWY_INLINE void StoreLive(VU v, int live, uint32_t* p) {
    const DU d;
    if (live >= static_cast<int>(hn::Lanes(d))) {
        hn::StoreU(v, d, p);
    } else {
        hn::BlendedStore(v, hn::FirstN(d, static_cast<size_t>(live)), d, p);
    }
}

HWY_INLINE void StoreField(VF v, Batch& b, int field, int at) {
    // An aligned store of the whole vector, dead lanes included. It holds because columns are
    // 64-byte aligned and kBatch long and `at` is a multiple of the lane count; entries from the
    // batch's count on are meaningless.
    hn::Store(hn::BitCast(DU(), v), DU(), b.field[field] + at);
}

// Takes one vector of vertices at a time through position, clip codes, screen, normal, colours,
// fog and texture coordinates. The order matters: camera position and normal feed the lights, fog
// and generated coordinates, and fog overwrites an alpha that lighting has set. At most kBatch
// vertices may come in; a count of 0 writes nothing.
void ProcessBatch(const Plan& plan, const BatchInput& in, const BatchClip& out, Batch& b) {
    const DF d;
    const DI di;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const VF zero = hn::Zero(d), one = B(1.0f);
    const Source& src = *in.source;
    for (int at = 0; at < in.count; at += lanes) {
        // Vertices left from `at` on, not clamped to the lane count: 13 vertices in 8 lanes give
        // 13, then 5.
        const int live = in.count - at;
        // Reads a full vector even where fewer vertices remain, relying on the zero entries that
        // pad `indices` up to kBatch.
        const hn::Vec<DI> index = hn::BitCast(di, hn::LoadU(DU(), in.indices + at));
        // Offsets are signed 32-bit, so index times stride has to stay below 2^31.
        auto offsets = [&](const Stream& s) { return hn::Mul(index, hn::Set(di, static_cast<int32_t>(s.stride))); };

        // -- Position --
        const hn::Vec<DI> posAt = offsets(src.position);
        const VF px = Gather(src.position, posAt, 0), py = Gather(src.position, posAt, 1), pz = Gather(src.position, posAt, 2);
        VF weight[kMaxBlendMatrices] = {one, zero, zero, zero};
        if (plan.weights > 0) {
            VF sum = zero;
            for (uint32_t k = 0; k < plan.weights; ++k) {
                // Blend weights lie right behind x, y, z in the position stream, as floats 3, 4
                // and so on.
                weight[k] = Gather(src.position, posAt, 3 + static_cast<int>(k));
                sum = hn::Add(sum, weight[k]);
            }
            // The last matrix gets what the stored weights leave of 1: with 0.5 and 0.3 stored,
            // the third weighs 0.2. So plan.weights must be less than kMaxBlendMatrices.
            weight[plan.weights] = hn::Sub(one, sum);
        }
        VF world[4];
        Transform(px, py, pz, one, plan.world[0], world);
        if (plan.weights > 0) {
            // Sums start from +0, as the reference's do (the sign of a zero product survives).
            for (VF& c : world) c = hn::Add(zero, hn::Mul(weight[0], c));
            // Inclusive, as n weights blend n + 1 matrices; matrix 0 was transformed and weighted
            // above.
            for (uint32_t k = 1; k <= plan.weights; ++k) {
                VF t[4];
                Transform(px, py, pz, one, plan.world[k], t);
                for (int c = 0; c < 4; ++c) world[c] = hn::Add(world[c], hn::Mul(weight[k], t[c]));
            }
        }
        VF cam[4], clip[4];
        Transform(world[0], world[1], world[2], world[3], plan.view, cam);
        Transform(cam[0], cam[1], cam[2], cam[3], plan.projection, clip);
        for (int c = 0; c < 4; ++c) StoreLive(clip[c], live, out.clip[c] + at);
        // World coordinates are optional: a null first pointer means the caller does not want
        // them, otherwise all three must be set.
        if (out.world[0])
            for (int c = 0; c < 3; ++c) StoreLive(world[c], live, out.world[c] + at);

        // -- Clip codes: a bit where the distance is not >= 0 --
        const ClipBounds& cb = plan.planes.bounds;
        // The index is the bit in the code: left, right, top, bottom, then z >= 0 and z <= w. With
        // x = 3, w = 2 and a right bound of 1, the second distance is 2 - 3 = -1 and bit 1 is set.
        const VF side[6] = {hn::Sub(clip[0], hn::Mul(B(cb.left), clip[3])), hn::Sub(hn::Mul(B(cb.right), clip[3]), clip[0]),
                            hn::Sub(hn::Mul(B(cb.top), clip[3]), clip[1]), hn::Sub(clip[1], hn::Mul(B(cb.bottom), clip[3])),
                            clip[2], hn::Sub(clip[3], clip[2])};
        VU sides = hn::Zero(DU());
        // Testing "not >=" instead of "<" makes a NaN distance count as outside.
        for (int s = 0; s < 6; ++s)
            sides = hn::Or(sides, hn::IfThenElseZero(hn::RebindMask(DU(), hn::Not(hn::Ge(side[s], zero))), BU(1u << s)));
        StoreLive(sides, live, out.sides + at);
        VU user = hn::Zero(DU());
        for (int p = 0; p < plan.planes.userCount; ++p) {
            const float* q = plan.planes.user[p];
            // Measured in world space with w taken as 1, as q[3] is added unscaled. The bit comes
            // from userBit[p], so a plane's place in the list need not be its bit number.
            const VF dist = hn::Add(Dot(world[0], world[1], world[2], B(q[0]), B(q[1]), B(q[2])), B(q[3]));
            user = hn::Or(user, hn::IfThenElseZero(hn::RebindMask(DU(), hn::Not(hn::Ge(dist, zero))),
                                                   BU(1u << plan.planes.userBit[p])));
        }
        StoreLive(user, live, out.user + at);

        // -- Screen --
        const ScreenMap& sm = plan.map;
        // No lane is skipped for being clipped, so a w of 0 puts infinities or NaN in the screen
        // fields. The fields below multiply by this rounded reciprocal; dividing by w directly
        // could differ in the last bit.
        const VF rhw = hn::Div(one, clip[3]);
        // Maps -1..1 onto the viewport: with halfWidth 320 and x0 0, x / w = 0.5 gives 1.5 * 320 =
        // 480. The next line subtracts y / w from 1 instead, as screen y grows downwards.
        StoreField(hn::Add(hn::Mul(hn::Add(hn::Mul(clip[0], rhw), one), B(sm.halfWidth)), B(sm.x0)), b, kFieldScreen, at);
        StoreField(hn::Add(hn::Mul(hn::Sub(one, hn::Mul(clip[1], rhw)), B(sm.halfHeight)), B(sm.y0)), b, kFieldScreen + 1, at);
        StoreField(hn::Add(hn::Mul(hn::Mul(clip[2], rhw), B(sm.zRange)), B(sm.zMin)), b, kFieldScreen + 2, at);
        StoreField(rhw, b, kFieldScreen + 3, at);

        // -- Normal --
        VF nx = zero, ny = zero, nz = zero;
        // Without a normal the vector stays zero, so in lighting every N.L is 0 and lights add
        // just their ambient part.
        if (plan.needNormal && plan.format.normal) {
            const hn::Vec<DI> normalAt = offsets(src.normal);
            const VF ix = Gather(src.normal, normalAt, 0), iy = Gather(src.normal, normalAt, 1),
                     iz = Gather(src.normal, normalAt, 2);
            for (uint32_t k = 0; k <= plan.weights; ++k) {
                const auto& m = plan.normal[k].m;
                const VF tx = hn::Add(hn::Add(hn::Mul(ix, B(m[0][0])), hn::Mul(iy, B(m[1][0]))), hn::Mul(iz, B(m[2][0])));
                const VF ty = hn::Add(hn::Add(hn::Mul(ix, B(m[0][1])), hn::Mul(iy, B(m[1][1]))), hn::Mul(iz, B(m[2][1])));
                const VF tz = hn::Add(hn::Add(hn::Mul(ix, B(m[0][2])), hn::Mul(iy, B(m[1][2]))), hn::Mul(iz, B(m[2][2])));
                // The unblended case assigns instead of adding to zero, because 0 + -0 is +0 and
                // would lose the sign of a negative zero.
                if (plan.weights == 0) {
                    nx = tx, ny = ty, nz = tz;
                } else {
                    nx = hn::Add(nx, hn::Mul(weight[k], tx));
                    ny = hn::Add(ny, hn::Mul(weight[k], ty));
                    nz = hn::Add(nz, hn::Mul(weight[k], tz));
                }
            }
            // Done after blending, since a weighted sum of unit normals is in general shorter than
            // 1.
            if (plan.normalize) Normalize(&nx, &ny, &nz);
        }

        // -- Colours --
        // Colours: opaque white and 0 where the vertices have none.
        const VU diffuseIn = plan.format.diffuse ? hn::BitCast(DU(), Gather(src.diffuse, offsets(src.diffuse), 0))
                                                 : BU(0xFFFFFFFFu);
        // Colour words travel through a float gather and are cast back bit for bit; no arithmetic
        // touches them in between, so any pattern survives.
        const VU specularIn = plan.format.specular ? hn::BitCast(DU(), Gather(src.specular, offsets(src.specular), 0))
                                                   : BU(0u);
        VU diffuseOut = diffuseIn, specularOut = specularIn;
        if (plan.lighting) {
            VF ambR = zero, ambG = zero, ambB = zero, difR = zero, difG = zero, difB = zero;
            VF speR = zero, speG = zero, speB = zero;
            // The direction towards the eye, for highlights.
            VF ex = zero, ey = zero, ez = B(-1.0f);
            // Otherwise the eye direction stays (0, 0, -1), the same for all vertices. The camera
            // sits at the origin, so the negated position points to it.
            if (plan.specularOn && plan.localViewer) {
                ex = hn::Neg(cam[0]), ey = hn::Neg(cam[1]), ez = hn::Neg(cam[2]);
                Normalize(&ex, &ey, &ez);
            }
            for (const PreparedLight& L : plan.lights) {
                VF lx, ly, lz, scale = one;
                // Comparing zero with itself sets all lanes: a directional light reaches every
                // vertex, with a scale of 1.
                MF active = hn::Eq(zero, zero);
                if (L.type == D3DLIGHT_DIRECTIONAL) {
                    lx = B(L.toLight[0]), ly = B(L.toLight[1]), lz = B(L.toLight[2]);
                } else {
                    lx = hn::Sub(B(L.position[0]), cam[0]);
                    ly = hn::Sub(B(L.position[1]), cam[1]);
                    lz = hn::Sub(B(L.position[2]), cam[2]);
                    const VF d2 = Dot(lx, ly, lz, lx, ly, lz);
                    const VF dist = hn::Sqrt(d2);
                    // A vertex exactly at the range is still lit.
                    active = hn::Not(hn::Gt(dist, B(L.range)));
                    // A shortcut that alters no result: with no lane active, the masks below would
                    // keep every sum as it is.
                    if (hn::AllFalse(d, active)) continue;
                    // A vertex at the light's own position gets a zero direction instead of NaN,
                    // hence N.L = 0 and ambient light alone.
                    const VF inv = hn::IfThenElseZero(hn::Gt(dist, zero), hn::Div(one, dist));
                    lx = hn::Mul(lx, inv), ly = hn::Mul(ly, inv), lz = hn::Mul(lz, inv);
                    // With factors 1, 0 and 0.25 at distance 2, the scale is 1 / (1 + 0 + 0.25 *
                    // 4) = 0.5.
                    scale = hn::Div(one, hn::Add(hn::Add(B(L.att0), hn::Mul(B(L.att1), dist)), hn::Mul(B(L.att2), d2)));
                    if (L.type == D3DLIGHT_SPOT) {
                        // l points from the vertex to the light, so the negation gives the cosine
                        // between the spot's axis and the ray to the vertex.
                        const VF rho = hn::Neg(Dot(lx, ly, lz, B(L.spotAxis[0]), B(L.spotAxis[1]), B(L.spotAxis[2])));
                        const MF inside = hn::Gt(rho, B(L.cosTheta)), outside = hn::Le(rho, B(L.cosPhi));
                        // With cosTheta 0.9, cosPhi 0.7 and rho 0.8 the base is 0.5, and a falloff
                        // of 2 makes it 0.25. If both cosines are equal this divides by zero, but
                        // then any ordinary rho is either inside or outside and the quotient goes
                        // unused.
                        const VF base = hn::Div(hn::Sub(rho, B(L.cosPhi)), B(L.cosTheta - L.cosPhi));
                        // AndNot negates its first argument: active lanes that are neither inside
                        // nor outside, the ones that need the power.
                        const MF between = hn::AndNot(hn::Or(inside, outside), active);
                        const float falloff = L.falloff;
                        VF spot = PerLane(base, between, live, [falloff](float x) { return std::pow(x, falloff); });
                        spot = hn::IfThenElse(inside, one, hn::IfThenElseZero(hn::Not(outside), spot));
                        scale = hn::Mul(scale, spot);
                    }
                }
                // Ambient light is added before the normal is looked at, so surfaces facing away
                // receive it too, attenuated and scaled by the spot like the rest.
                ambR = hn::IfThenElse(active, hn::Add(ambR, hn::Mul(scale, B(L.ambient[0]))), ambR);
                ambG = hn::IfThenElse(active, hn::Add(ambG, hn::Mul(scale, B(L.ambient[1]))), ambG);
                ambB = hn::IfThenElse(active, hn::Add(ambB, hn::Mul(scale, B(L.ambient[2]))), ambB);
                const VF nl = Dot(nx, ny, nz, lx, ly, lz);
                const MF lit = hn::And(active, hn::Gt(nl, zero));
                if (hn::AllFalse(d, lit)) continue;
                const VF k = hn::Mul(nl, scale);
                difR = hn::IfThenElse(lit, hn::Add(difR, hn::Mul(k, B(L.diffuse[0]))), difR);
                difG = hn::IfThenElse(lit, hn::Add(difG, hn::Mul(k, B(L.diffuse[1]))), difG);
                difB = hn::IfThenElse(lit, hn::Add(difB, hn::Mul(k, B(L.diffuse[2]))), difB);
                if (!plan.specularOn) continue;
                // The halfway vector between light and eye. If the two are exactly opposite it is
                // zero, Normalize leaves it so, and no highlight results.
                VF hx = hn::Add(lx, ex), hy = hn::Add(ly, ey), hz = hn::Add(lz, ez);
                Normalize(&hx, &hy, &hz);
                const VF nh = Dot(nx, ny, nz, hx, hy, hz);
                // A highlight needs the surface to face the light as well as the halfway vector;
                // this also keeps zero and negative bases away from pow.
                const MF shines = hn::And(lit, hn::Gt(nh, zero));
                if (hn::AllFalse(d, shines)) continue;
                const float power = plan.power;
                // Scaled by attenuation and spot but not by N.L, unlike the diffuse term.
                const VF ks = hn::Mul(PerLane(nh, shines, live, [power](float x) { return std::pow(x, power); }), scale);
                speR = hn::IfThenElse(shines, hn::Add(speR, hn::Mul(ks, B(L.specular[0]))), speR);
                speG = hn::IfThenElse(shines, hn::Add(speG, hn::Mul(ks, B(L.specular[1]))), speG);
                speB = hn::IfThenElse(shines, hn::Add(speB, hn::Mul(ks, B(L.specular[2]))), speB);
            }
            // The sums hold light alone; materials are applied once here, after the loop, since
            // they may come from each vertex's own colours.
            const Rgba cd = MaterialColor(plan.sources.diffuse, plan.materialDiffuse, diffuseIn, specularIn);
            const Rgba ca = MaterialColor(plan.sources.ambient, plan.materialAmbient, diffuseIn, specularIn);
            const Rgba ce = MaterialColor(plan.sources.emissive, plan.materialEmissive, diffuseIn, specularIn);
            // Emissive + ambient * (global + lights) + diffuse * lights: 0.1 + 0.5 * (0.2 + 0.2) +
            // 0.8 * 0.5 = 0.7. Sums may pass 1, as Byte clamps them.
            const VF r = hn::Add(hn::Add(ce.r, hn::Mul(ca.r, hn::Add(B(plan.globalAmbient[0]), ambR))), hn::Mul(cd.r, difR));
            const VF g = hn::Add(hn::Add(ce.g, hn::Mul(ca.g, hn::Add(B(plan.globalAmbient[1]), ambG))), hn::Mul(cd.g, difG));
            const VF bl = hn::Add(hn::Add(ce.b, hn::Mul(ca.b, hn::Add(B(plan.globalAmbient[2]), ambB))), hn::Mul(cd.b, difB));
            // Alpha is the diffuse material's own; no light changes it.
            diffuseOut = Pack(Byte(cd.a), Byte(r), Byte(g), Byte(bl));
            if (plan.specularOn) {
                const Rgba cs = MaterialColor(plan.sources.specular, plan.materialSpecular, diffuseIn, specularIn);
                specularOut = Pack(BU(255u), Byte(hn::Mul(cs.r, speR)), Byte(hn::Mul(cs.g, speG)), Byte(hn::Mul(cs.b, speB)));
            } else {
                // With lighting on and highlights off, the vertex's specular colour is not passed
                // through, though it may still have served as a material source above.
                specularOut = BU(0xFF000000u);
            }
        }

        // -- Fog, in the specular alpha --
        if (plan.fog.mode != D3DFOG_NONE) {
            // Range fog uses the true distance from the eye, otherwise the camera-space depth.
            const VF dist = plan.fog.range ? hn::Sqrt(Dot(cam[0], cam[1], cam[2], cam[0], cam[1], cam[2])) : cam[2];
            const Fog fog = plan.fog;
            const VF f = PerLane(dist, hn::Eq(zero, zero), live, [&fog](float x) { return FogFactor(fog, x); });
            // Replaces the alpha byte and keeps the colour, so it has to follow lighting: a factor
            // of 0.5 puts 0x80 there.
            specularOut = hn::Or(hn::And(specularOut, BU(0x00FFFFFFu)), hn::ShiftLeft<24>(Byte(f)));
        }
        hn::Store(diffuseOut, DU(), b.field[kFieldDiffuse] + at);
        hn::Store(specularOut, DU(), b.field[kFieldSpecular] + at);

        // -- Texture coordinates --
        for (int s = 0; s < plan.texSets; ++s) {
            const TexPlan& tp = plan.tex[s];
            VF in[4] = {zero, zero, zero, zero};
            switch (tp.source) {
                case TexSource::Set:
                    // A set the vertices do not have reads as zeros.
                    if (tp.set < plan.format.texCount) {
                        const Stream& st = src.tex[tp.set];
                        const hn::Vec<DI> texAt = offsets(st);
                        for (int k = 0; k < tp.inFloats; ++k) in[k] = Gather(st, texAt, k);
                    }
                    break;
                // Both this and Reflection read the normal worked out above, so the plan must have
                // needNormal set, or they see zeros.
                case TexSource::Normal: in[0] = nx, in[1] = ny, in[2] = nz; break;
                case TexSource::Position: in[0] = cam[0], in[1] = cam[1], in[2] = cam[2]; break;
                case TexSource::Reflection: {
                    // The ray from eye to vertex, taken as (0, 0, 1) without a local viewer. The
                    // result is v - 2(n.v)n: for n = (0, 0, -1), k is -2 and z becomes 1 - 2 = -1,
                    // straight back.
                    VF rx = zero, ry = zero, rz = one;
                    if (plan.localViewer) {
                        rx = cam[0], ry = cam[1], rz = cam[2];
                        Normalize(&rx, &ry, &rz);
                    }
                    const VF k = hn::Mul(B(2.0f), Dot(nx, ny, nz, rx, ry, rz));
                    in[0] = hn::Sub(rx, hn::Mul(k, nx));
                    in[1] = hn::Sub(ry, hn::Mul(k, ny));
                    in[2] = hn::Sub(rz, hn::Mul(k, nz));
                    break;
                }
            }
            VF out[4] = {zero, zero, zero, zero};
            // No transform: the coordinates pass through, and components without input remain 0.
            if (tp.count == 0) {
                for (int k = 0; k < tp.comps; ++k) out[k] = in[k];
            } else {
                VF v[4];
                // A 1 follows the last float given, so that the matrix row after it acts as a
                // translation: (u, v) becomes (u, v, 1, 0) and row 3 moves it.
                switch (tp.inFloats) {
                    case 1: v[0] = in[0], v[1] = one, v[2] = zero, v[3] = zero; break;
                    case 2: v[0] = in[0], v[1] = in[1], v[2] = one, v[3] = zero; break;
                    case 3: v[0] = in[0], v[1] = in[1], v[2] = in[2], v[3] = one; break;
                    default: v[0] = in[0], v[1] = in[1], v[2] = in[2], v[3] = in[3]; break;
                }
                VF t[4];
                Transform(v[0], v[1], v[2], v[3], plan.texMatrix[s], t);
                if (tp.projected) {
                    // Divides by the last component, which is itself not output: a count of 3
                    // yields t0 / t2 and t1 / t2, and the third stays 0.
                    for (int k = 0; k + 1 < tp.count; ++k) out[k] = hn::Div(t[k], t[tp.count - 1]);
                } else {
                    for (int k = 0; k < tp.count; ++k) out[k] = t[k];
                }
            }
            for (int k = 0; k < plan.texFloats[s]; ++k) StoreField(out[k], b, plan.texField[s] + k, at);
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace varnel::vertex::fast
// Code from here on is built with the ordinary instructions again. HWY_ONCE holds in a single
// pass, after the targets' namespaces exist, so the table below can name them all.
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "cpu/cpu.h"

namespace varnel::vertex::fast {

namespace {

using cpu::HasAvx2;
using cpu::HasAvx3;
using cpu::HasSse4;
bool Always() { return true; }

// A compiled copy of the routine and the run-time test of whether this processor can run it.
struct Target {
    const char* name;
    BatchRoutine routine;
    bool (*usable)();
};

// Best first; the last is the plain one.
constexpr Target kTargets[] = {
#if HWY_TARGETS & HWY_AVX3
    {"AVX3", &N_AVX3::ProcessBatch, &HasAvx3},
#endif
#if HWY_TARGETS & HWY_AVX2
    {"AVX2", &N_AVX2::ProcessBatch, &HasAvx2},
#endif
#if HWY_TARGETS & HWY_SSE4
    {"SSE4", &N_SSE4::ProcessBatch, &HasSse4},
#endif
#if HWY_TARGETS & HWY_EMU128
    {"EMU128", &N_EMU128::ProcessBatch, &Always},
#endif
#if HWY_TARGETS & HWY_SCALAR
    {"SCALAR", &N_SCALAR::ProcessBatch, &Always},
#endif
};

}  // namespace

// The first usable row wins unless `wanted` names another usable one; an unknown or unusable name
// falls back silently. `noSimd` overrides `wanted`. The table must hold at least one usable row,
// and the returned name is a literal the caller need not free.
const char* ChooseBatchRoutine(BatchRoutine* routine, const char* wanted, bool noSimd) {
    const Target* chosen = nullptr;
    for (const Target& t : kTargets) {
        // Tested before the name is compared, so that asking for a set the processor lacks cannot
        // select it.
        if (!t.usable()) continue;
        if (noSimd) {
            chosen = &t;  // the last usable one: the plainest
            continue;
        }
        if (!chosen) chosen = &t;
        if (wanted && std::strcmp(wanted, t.name) == 0) {
            chosen = &t;
            break;
        }
    }
    *routine = chosen->routine;
    return chosen->name;
}

}  // namespace varnel::vertex::fast
#endif
