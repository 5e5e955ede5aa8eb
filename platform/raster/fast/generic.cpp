// The generic pixel routine of the fast rasterizer: every state, one pixel at a time, sampling
// the texture cache. It runs where no stamped routine covers a draw (and for lines and points),
// so it must mean exactly what the reference rasterizer means.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/fast/fast.h"
#include "raster/shading.h"

namespace varnel::raster::fast {

namespace {

// One pixel on its way through ShadeFrag, filled either from a triangle's planes by
// ShadeBlockGeneric or from an interpolated vertex by ShadeLinePixel. Both fill every texture set,
// used or not, because SampleStage picks the set at run time from the draw's texSet.
struct Frag {
    int x, y;
    float z;
    uint32_t diffuse, specular;
    float tex[kMaxTexCoords][2];
    // Order is du/dx, dv/dx, du/dy, dv/dy, in texture coordinates rather than texels; Sample
    // scales them by the size of level 0.
    float deriv[kMaxTexCoords][4];
    float texR[kMaxTexCoords];       // r of each set (cube maps)
    float derivR[kMaxTexCoords][2];  // dr/dx, dr/dy
};

// A cube map's face is filtered within itself: clamped to its edges whatever the address mode.
uint32_t Fetch(const CachedLevel& l, const uint32_t* ts, bool cube, int x, int y) {
    const int ix = AddressTexel(x, static_cast<int>(l.width), cube ? uint32_t{D3DTADDRESS_CLAMP} : ts[D3DTSS_ADDRESSU]);
    const int iy = AddressTexel(y, static_cast<int>(l.height), cube ? uint32_t{D3DTADDRESS_CLAMP} : ts[D3DTSS_ADDRESSV]);
    // A negative index from AddressTexel selects the border colour, and must be caught before the
    // casts to size_t below.
    if (ix < 0 || iy < 0) return ts[D3DTSS_BORDERCOLOR];
    return l.texels[static_cast<size_t>(iy) * l.width + static_cast<size_t>(ix)];
}

uint32_t SampleLevel(const CachedTexture& t, const uint32_t* ts, int face, int level, uint32_t filter, float u, float v) {
    const CachedLevel& l = t.levels[face][level];
    const bool cube = t.faceCount > 1;
    const int w = static_cast<int>(l.width), h = static_cast<int>(l.height);
    if (filter == D3DTFG_POINT) return Fetch(l, ts, cube, PointTexel(u, w), PointTexel(v, h));
    uint32_t wu, wv;
    const int x = LinearTexel(u, w, &wu), y = LinearTexel(v, h, &wv);
    // Each neighbour goes through Fetch by itself, since x + 1 or y + 1 may lie past the edge: at
    // width 4 and x = 3, column 4 is left to the address mode.
    return Bilinear(Fetch(l, ts, cube, x, y), Fetch(l, ts, cube, x + 1, y), Fetch(l, ts, cube, x, y + 1),
                    Fetch(l, ts, cube, x + 1, y + 1), wu, wv);
}

uint32_t Sample(const CachedTexture& t, const uint32_t* ts, int face, float u, float v, const float* d) {
    const int count = t.levelCount;
    // The finest level the stage allows, held to the levels that exist: a setting of 2 stays 2
    // with five levels and becomes 0 with one.
    const int base = std::min(static_cast<int>(ts[D3DTSS_MAXMIPLEVEL]), count - 1);
    const float w0 = static_cast<float>(t.levels[face][0].width), h0 = static_cast<float>(t.levels[face][0].height);
    // Scaled by level 0 even when base is higher, so that lod counts from level 0 and can be
    // clamped against base directly.
    const float lod = ComputeLod(d[0] * w0, d[1] * h0, d[2] * w0, d[3] * h0, BitsToFloat(ts[D3DTSS_MIPMAPLODBIAS]));
    auto mode = [](uint32_t f) { return f == D3DTFG_POINT ? uint32_t{D3DTFG_POINT} : uint32_t{D3DTFG_LINEAR}; };
    // Written as a negation so that a NaN lod also ends here, and is never converted to a level
    // number below.
    if (!(lod > 0.0f)) return SampleLevel(t, ts, face, base, mode(ts[D3DTSS_MAGFILTER]), u, v);
    const uint32_t filter = ts[D3DTSS_MINFILTER] == D3DTFN_POINT ? uint32_t{D3DTFG_POINT} : uint32_t{D3DTFG_LINEAR};
    const uint32_t mip = ts[D3DTSS_MIPFILTER];
    if (mip == D3DTFP_POINT) {
        // Nearest level, halves going up: lod 1.4 takes level 1 and 1.5 takes level 2, before the
        // clamp.
        const int level = std::clamp(static_cast<int>(std::floor(lod + 0.5f)), base, count - 1);
        return SampleLevel(t, ts, face, level, filter, u, v);
    }
    if (mip == D3DTFP_LINEAR) {
        const float fl = std::floor(lod);
        const int l0 = std::clamp(static_cast<int>(fl), base, count - 1);
        const int l1 = std::clamp(static_cast<int>(fl) + 1, base, count - 1);
        // The share of the coarser level in 256ths: lod 1.25 blends levels 1 and 2 with weight 64.
        // When clamping makes both levels the same, one sample is enough.
        const uint32_t weight = static_cast<uint32_t>((lod - fl) * 256.0f);
        const uint32_t a = SampleLevel(t, ts, face, l0, filter, u, v);
        if (l1 == l0) return a;
        return LerpSamples(a, SampleLevel(t, ts, face, l1, filter, u, v), weight);
    }
    return SampleLevel(t, ts, face, base, filter, u, v);
}

// A stage without a texture, or naming a coordinate set that does not exist, reads as opaque
// white.
uint32_t SampleStage(const DrawRecord& d, int i, const Frag& f) {
    const CachedTexture* t = d.tex[i];
    if (!t) return 0xFFFFFFFFu;
    const uint32_t set = d.texSet[i];
    if (set >= kMaxTexCoords) return 0xFFFFFFFFu;
    if (t->faceCount > 1) {
        // CubeProject wants each coordinate's x and y slopes together, while deriv keeps u and v
        // side by side, hence the regrouping.
        const float ds[2] = {f.deriv[set][0], f.deriv[set][2]}, dt[2] = {f.deriv[set][1], f.deriv[set][3]};
        const CubeCoord c = CubeProject(f.tex[set][0], f.tex[set][1], f.texR[set], ds, dt, f.derivR[set]);
        return Sample(*t, d.state->stage[i], c.face, c.u, c.v, c.deriv);
    }
    return Sample(*t, d.state->stage[i], 0, f.tex[set][0], f.tex[set][1], f.deriv[set]);
}

uint8_t* ColorAt(const Targets& t, int x, int y) {
    return static_cast<uint8_t*>(t.color.bits) + t.color.pitch * y + x * pixel::BytesPerPixel(t.color.format);
}

// Dithering applies to the three 16-bit formats alone; every other case is left to EncodePixel.
void WriteColor(const Targets& t, int x, int y, uint32_t c, bool dither) {
    uint8_t* p = ColorAt(t, x, y);
    const pixel::Format f = t.color.format;
    if (dither && (f == pixel::Format::R5G6B5 || f == pixel::Format::X1R5G5B5 || f == pixel::Format::A1R5G5B5)) {
        const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
        const uint32_t r = Chan(c, 2), g = Chan(c, 1), b = Chan(c, 0);
        uint32_t v;
        if (f == pixel::Format::R5G6B5) {
            v = DitherNarrow(r, 5, ux, uy) << 11 | DitherNarrow(g, 6, ux, uy) << 5 | DitherNarrow(b, 5, ux, uy);
        } else {
            v = DitherNarrow(r, 5, ux, uy) << 10 | DitherNarrow(g, 5, ux, uy) << 5 | DitherNarrow(b, 5, ux, uy);
            // Alpha is rounded, not dithered, so the bit does not depend on the pixel's position:
            // 127 gives 0 and 128 gives 1.
            if (f == pixel::Format::A1R5G5B5) v |= pixel::Narrow(c >> 24, 1) << 15;
        }
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        return;
    }
    pixel::EncodePixel(f, c, p);
}

// 32 bits are handled apart because shifting a 32-bit one by 32 is undefined. With 24 bits and a
// shift of 8 the mask is 0xFFFFFF00.
uint32_t ZMaskOf(const pixel::DepthLayout& l) { return (l.zBits >= 32 ? 0xFFFFFFFFu : (1u << l.zBits) - 1u) << l.zShift; }
uint32_t SMaskOf(const pixel::DepthLayout& l) { return l.sBits ? ((1u << l.sBits) - 1u) << l.sShift : 0u; }

// Runs both tests on the one stored word, updates it, and returns whether the colour may be
// written. Without a depth test the depth is not written either, whatever ZWRITEENABLE says.
bool DepthStencil(const DrawRecord& d, const Frag& f, const Targets& t) {
    if (!t.hasDepth) return true;
    const uint32_t* rs = d.state->renderState;
    const pixel::DepthLayout& l = t.depth.layout;
    const bool zTest = rs[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE;
    const bool stencil = rs[D3DRENDERSTATE_STENCILENABLE] && l.sBits;
    if (!zTest && !stencil) return true;
    uint8_t* p = static_cast<uint8_t*>(t.depth.bits) + t.depth.pitch * f.y + f.x * l.bytes;
    uint32_t dv = 0;
    std::memcpy(&dv, p, l.bytes);
    const uint32_t zMask = ZMaskOf(l), sMask = SMaskOf(l);
    const uint32_t stored = (dv & zMask) >> l.zShift;
    const uint32_t sMax = l.sBits ? (1u << l.sBits) - 1u : 0u;
    uint32_t s = l.sBits ? (dv & sMask) >> l.sShift : 0u;
    const uint32_t ref = rs[D3DRENDERSTATE_STENCILREF] & sMax;
    auto updateStencil = [&](uint32_t op) {
        const uint32_t writeMask = rs[D3DRENDERSTATE_STENCILWRITEMASK] & sMax;
        // Bits outside the write mask survive: with s = 0xAB, mask 0x0F and an operation result of
        // 0xCD, s becomes 0xAD.
        s = (s & ~writeMask) | (StencilOp(op, s, ref, sMax) & writeMask);
    };
    bool pass = true;
    if (stencil) {
        const uint32_t mask = rs[D3DRENDERSTATE_STENCILMASK];
        // The reference is the left operand, so LESS passes where it is below the stored value.
        // Both sides are masked for the comparison only; s itself stays whole for the update.
        if (!Compare(rs[D3DRENDERSTATE_STENCILFUNC], ref & mask, s & mask)) {
            updateStencil(rs[D3DRENDERSTATE_STENCILFAIL]);
            pass = false;
        }
    }
    const uint32_t z = QuantizeDepth(f.z, l.zBits);
    // Skipped once the stencil test has failed, so that exactly one of the fail, zfail and pass
    // operations is applied.
    if (pass && zTest && !Compare(rs[D3DRENDERSTATE_ZFUNC], z, stored)) {
        if (stencil) updateStencil(rs[D3DRENDERSTATE_STENCILZFAIL]);
        pass = false;
    }
    if (pass && stencil) updateStencil(rs[D3DRENDERSTATE_STENCILPASS]);
    uint32_t nd = dv;
    if (pass && zTest && rs[D3DRENDERSTATE_ZWRITEENABLE]) nd = (nd & ~zMask) | ((z << l.zShift) & zMask);
    // Not tied to pass: the fail and zfail operations must reach the buffer even though the pixel
    // is rejected.
    if (stencil) nd = (nd & ~sMask) | ((s << l.sShift) & sMask);
    if (nd != dv) std::memcpy(p, &nd, l.bytes);
    return pass;
}

// Carries a pixel through the texture stages, specular, fog, the colour key and alpha tests, depth
// and stencil, and blending to the write. Tests that discard must stay ahead of DepthStencil,
// which already modifies its buffer.
void ShadeFrag(const DrawRecord& d, const Frag& f, const Targets& t) {
    const uint32_t* rs = d.state->renderState;
    const bool colorKey = rs[D3DRENDERSTATE_COLORKEYENABLE] != 0;
    const uint32_t factor = rs[D3DRENDERSTATE_TEXTUREFACTOR];
    uint32_t current = f.diffuse;
    bool keyed = false;
    for (int i = 0; i < d.stages; ++i) {
        const uint32_t* ts = d.state->stage[i];
        const uint32_t texture = SampleStage(d, i, f);
        // The key matches a filtered sample of zero in all four channels. The pixel is only
        // flagged here and dropped after the loop.
        if (colorKey && d.tex[i] && d.tex[i]->hasColorKey && texture == 0) keyed = true;
        uint32_t next = 0xFFFFFFFFu;
        // Premodulation needs the following stage's texel ahead of time; on the last stage, next
        // stays white.
        if ((ts[D3DTSS_COLOROP] == D3DTOP_PREMODULATE || ts[D3DTSS_ALPHAOP] == D3DTOP_PREMODULATE) && i + 1 < d.stages) {
            next = SampleStage(d, i + 1, f);
        }
        current = EvaluateStage(ts, {f.diffuse, current, texture, factor, f.specular, next});
    }
    uint32_t color = current;
    if (rs[D3DRENDERSTATE_SPECULARENABLE]) {
        uint32_t out = color & 0xFF000000u;
        // Channels saturate instead of carrying into their neighbour: 200 + 100 gives 255. Alpha
        // stays that of the stages.
        for (int c = 0; c < 3; ++c) out |= std::min(255u, Chan(color, c) + Chan(f.specular, c)) << (8 * c);
        color = out;
    }
    if (rs[D3DRENDERSTATE_FOGENABLE]) {
        const uint32_t mode = rs[D3DRENDERSTATE_FOGTABLEMODE];
        // Table fog is worked out from the pixel's depth; otherwise the factor is the interpolated
        // alpha of the specular colour.
        const uint32_t fog = mode != D3DFOG_NONE
                                 ? TableFog(mode, std::clamp(f.z, 0.0f, 1.0f), BitsToFloat(rs[D3DRENDERSTATE_FOGSTART]),
                                            BitsToFloat(rs[D3DRENDERSTATE_FOGEND]),
                                            BitsToFloat(rs[D3DRENDERSTATE_FOGDENSITY]))
                                 : f.specular >> 24;
        color = ApplyFog(color, rs[D3DRENDERSTATE_FOGCOLOR], fog);
    }
    if (keyed) return;
    if (rs[D3DRENDERSTATE_ALPHATESTENABLE] &&
        !Compare(rs[D3DRENDERSTATE_ALPHAFUNC], color >> 24, rs[D3DRENDERSTATE_ALPHAREF] & 255u)) {
        return;
    }
    if (!DepthStencil(d, f, t)) return;
    if (rs[D3DRENDERSTATE_ALPHABLENDENABLE]) {
        const uint32_t dst = pixel::DecodePixel(t.color.format, ColorAt(t, f.x, f.y), nullptr);
        color = Blend(color, dst, rs[D3DRENDERSTATE_SRCBLEND], rs[D3DRENDERSTATE_DESTBLEND]);
    }
    // Marked draws show as opaque magenta, but only where the pixel passed every test.
    if (d.mark) color = 0xFFFF00FFu;
    WriteColor(t, f.x, f.y, color, rs[D3DRENDERSTATE_DITHERENABLE] != 0);
}

// The floats come as r, g, b, a, diffuse first and then specular, while Pack takes alpha first.
void SetColors(Frag& f, const float* c) {
    f.diffuse = Pack(ColorToByte(c[3]), ColorToByte(c[0]), ColorToByte(c[1]), ColorToByte(c[2]));
    f.specular = Pack(ColorToByte(c[7]), ColorToByte(c[4]), ColorToByte(c[5]), ColorToByte(c[6]));
}

}  // namespace

// Plane 0 is z, plane 1 is 1/w, planes 2 to 9 are the two colours, and texPlane tells where each
// texture set starts. Only pixels whose live bit is set are shaded.
void ShadeBlockGeneric(const DrawRecord& d, const TriRecord& t, Block& b, const Targets& targets) {
    const auto* pl = reinterpret_cast<const Plane*>(b.planes);
    const bool flat = d.state->renderState[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
    for (int i = 0; i < b.n; ++i) {
        if (!(b.live & (1u << i))) continue;
        Frag f;
        f.x = b.x + i;
        f.y = b.y;
        const float fx = static_cast<float>(f.x) - t.origin.x0, fy = static_cast<float>(f.y) - t.origin.y0;
        // Attribute planes hold values divided by w, so each is multiplied back: 1/w of 0.5 gives
        // invW 2, turning 0.3 into 0.6. Depth is used as evaluated.
        const float invW = 1.0f / Eval(pl[1], fx, fy);
        f.z = Eval(pl[0], fx, fy);
        float colors[8];
        if (flat) {
            std::memcpy(colors, t.flat, sizeof(colors));
        } else {
            for (int c = 0; c < 8; ++c) colors[c] = (d.attrMask & (1u << c)) ? Eval(pl[2 + c], fx, fy) * invW : 0.0f;
        }
        SetColors(f, colors);
        for (int s = 0; s < kMaxTexCoords; ++s) {
            const uint8_t k = t.texPlane[s];
            f.texR[s] = f.derivR[s][0] = f.derivR[s][1] = 0.0f;
            // 0xFF means the triangle has no planes for this set; zeros keep SampleStage from
            // reading uninitialised values.
            if (k == 0xFF) {
                f.tex[s][0] = f.tex[s][1] = 0.0f;
                for (float& v : f.deriv[s]) v = 0.0f;
                continue;
            }
            for (int c = 0; c < 2; ++c) {
                f.tex[s][c] = Eval(pl[k + c], fx, fy) * invW;
                // Takes the finished coordinate as well as the planes, so it has to follow the
                // line above.
                AttrDerivs(pl[k + c], pl[1], f.tex[s][c], invW, &f.deriv[s][c], &f.deriv[s][2 + c]);
            }
            if (d.attrMask & (1u << (kAttrTexR + s))) {
                f.texR[s] = Eval(pl[k + 2], fx, fy) * invW;
                AttrDerivs(pl[k + 2], pl[1], f.texR[s], invW, &f.derivR[s][0], &f.derivR[s][1]);
            }
        }
        ShadeFrag(d, f, targets);
    }
}

// The vertex arrives already interpolated, so nothing is divided by w here. Texture slopes are set
// to zero, which leaves the level choice to ComputeLod's result for zero slopes and the stage's
// bias.
void ShadeLinePixel(const DrawRecord& d, const SetupVertex& v, const float flat[8], int x, int y,
                    const Targets& targets) {
    Frag f;
    f.x = x;
    f.y = y;
    f.z = v.z;
    const bool isFlat = d.state->renderState[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT;
    SetColors(f, isFlat ? flat : v.a);
    for (int s = 0; s < kMaxTexCoords; ++s) {
        f.tex[s][0] = v.a[kAttrTex + 2 * s];
        f.tex[s][1] = v.a[kAttrTex + 2 * s + 1];
        f.texR[s] = v.a[kAttrTexR + s];
        for (float& dv : f.deriv[s]) dv = 0.0f;
        f.derivR[s][0] = f.derivR[s][1] = 0.0f;
    }
    ShadeFrag(d, f, targets);
}

}  // namespace varnel::raster::fast
