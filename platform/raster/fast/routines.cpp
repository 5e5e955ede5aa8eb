// The choice of a draw's pixel routine: the state read into a PixelKey, and the key into a
// chain of stamped stages (stages.cpp for the scalar forms, kernels.cpp for the SIMD ones).
//
// The stamped stages cover the common cases: any target format, 16- or 24/32-bit depth with any
// Z function, up to two textured stages with the operations below, point or linear filtering
// of one level with WRAP (power-of-two sizes) or CLAMP addressing, and the blends
// SRCALPHA/INVSRCALPHA, ONE/ONE and ONE/ZERO. Anything else (stencil, alpha test, fog,
// specular, colour keys, mip-mapping, cube maps, other operations or address modes) runs the
// generic routine.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "raster/fast/fast.h"
#include "raster/shading.h"

namespace varnel::raster::fast {

namespace {

// -- Reading the state into a key --

bool IsTextureArg(uint32_t a) { return a == D3DTA_TEXTURE; }
// At stage 0 no earlier stage has produced a result, so CURRENT means the diffuse colour there. At
// later stages it is the previous stage's output and is not accepted as diffuse.
bool IsCurrentOrDiffuse(uint32_t a, int stage) { return a == D3DTA_DIFFUSE || (stage == 0 && a == D3DTA_CURRENT); }

// The stage set-ups the stamped combiners cover.
bool ClassifyStages(const State& s, int stages, PixelKey* k) {
    auto ts = [&](int i, int which) { return s.stage[i][which]; };
    // Maps a stage's alpha operation to an AlphaSource, or returns false when no stamped form
    // exists. The returns use the comma operator: they store the source, then yield true.
    auto alphaOf = [&](int i, AlphaSource* a) {
        const uint32_t op = ts(i, D3DTSS_ALPHAOP);
        if (op == D3DTOP_DISABLE) return *a = AlphaSource::Diffuse, true;
        if (op == D3DTOP_SELECTARG1 && IsTextureArg(ts(i, D3DTSS_ALPHAARG1))) return *a = AlphaSource::Texture, true;
        if (op == D3DTOP_SELECTARG1 && ts(i, D3DTSS_ALPHAARG1) == D3DTA_DIFFUSE) return *a = AlphaSource::Diffuse, true;
        // Multiplication is symmetric, so the texture may be either argument.
        if (op == D3DTOP_MODULATE &&
            ((IsTextureArg(ts(i, D3DTSS_ALPHAARG1)) && IsCurrentOrDiffuse(ts(i, D3DTSS_ALPHAARG2), i)) ||
             (IsTextureArg(ts(i, D3DTSS_ALPHAARG2)) && IsCurrentOrDiffuse(ts(i, D3DTSS_ALPHAARG1), i)))) {
            return *a = AlphaSource::Modulate, true;
        }
        return false;
    };
    AlphaSource alpha = AlphaSource::Diffuse;
    // Untextured draws need no texture or argument checks. The result is the diffuse colour and
    // alpha.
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
            // Texture colour is paired only with texture or diffuse alpha. Modulated alpha is
            // accepted only together with modulated colour.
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
        // The one two-stage set-up is (texture 0 + diffuse) * texture 1. Stage 1 must therefore
        // multiply by CURRENT: taking DIFFUSE there would drop the sum made by stage 0.
        const bool add0 = op0 == D3DTOP_ADD && ((IsTextureArg(a1) && IsCurrentOrDiffuse(a2, 0)) ||
                                                (IsTextureArg(a2) && IsCurrentOrDiffuse(a1, 0)));
        const bool mod1 = op1 == D3DTOP_MODULATE && ((IsTextureArg(b1) && b2 == D3DTA_CURRENT) ||
                                                     (IsTextureArg(b2) && b1 == D3DTA_CURRENT));
        if (!add0 || !mod1 || !s.texture[1]) return false;
        // With both alpha operations disabled, alpha stays that of the diffuse colour.
        if (ts(0, D3DTSS_ALPHAOP) != D3DTOP_DISABLE || ts(1, D3DTSS_ALPHAOP) != D3DTOP_DISABLE) return false;
        k->combine = static_cast<uint8_t>(Combine::AddModulate);
        k->alpha = static_cast<uint8_t>(AlphaSource::Diffuse);
        k->stages = 2;
        return true;
    }
    // Three or more stages go to the generic routine.
    return false;
}

// Fills the filter and wrap of each stage. It loops over k->stages, so ClassifyStages must have
// set that first.
bool ClassifySampling(const DrawRecord& d, PixelKey* k) {
    for (int i = 0; i < k->stages; ++i) {
        const uint32_t* ts = d.state->stage[i];
        const CachedTexture* t = d.tex[i];
        // More than one face means a cube map, which has no stamped sampler.
        if (!t || t->faceCount != 1 || d.texSet[i] >= kMaxTexCoords) return false;
        auto linear = [](uint32_t f) { return f != D3DTFG_POINT; };
        const bool magLinear = linear(ts[D3DTSS_MAGFILTER]), minLinear = ts[D3DTSS_MINFILTER] != D3DTFN_POINT;
        if (magLinear != minLinear) return false;  // the filter would depend on the level of detail
        // A mip filter is harmless on a texture with a single level, as there is nothing to choose
        // between.
        if (ts[D3DTSS_MIPFILTER] != D3DTFP_NONE && t->levelCount > 1) return false;
        const uint32_t u = ts[D3DTSS_ADDRESSU], v = ts[D3DTSS_ADDRESSV];
        // The level is held inside the texture: MAXMIPLEVEL 5 with 4 levels gives level 3. Choose
        // repeats this sum to set the level pointers, so the two must agree.
        const int base = std::min(static_cast<int>(ts[D3DTSS_MAXMIPLEVEL]), t->levelCount - 1);
        if (u != v) return false;
        // Wrapping is accepted only when this level has power-of-two sizes. Clamping takes any
        // size.
        if (u == D3DTADDRESS_WRAP && t->levels[0][base].pow2) {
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
    // The key is hashed and compared as raw bytes, so padding and the fields left unset below must
    // be zero. Otherwise equal states would miss each other in the cache.
    std::memset(k, 0, sizeof(*k));
    const uint32_t* rs = d.state->renderState;
    if (rs[D3DRENDERSTATE_ALPHATESTENABLE] || rs[D3DRENDERSTATE_FOGENABLE] || rs[D3DRENDERSTATE_SPECULARENABLE]) {
        return false;
    }
    // Colour keying matters only if a bound texture has a key. Otherwise the state is ignored and
    // the draw can still be stamped.
    if (rs[D3DRENDERSTATE_COLORKEYENABLE]) {
        for (int i = 0; i < d.stages; ++i) {
            if (d.tex[i] && d.tex[i]->hasColorKey) return false;
        }
    }
    k->target = static_cast<uint8_t>(t.color.format);
    if (static_cast<int>(t.color.format) >= 16) return false;  // not a target format: no write stage
    if (t.hasDepth) {
        const pixel::DepthLayout& l = t.depth.layout;
        // Stencil enabled on a depth format without stencil bits has no effect, so it does not
        // force the generic routine.
        if (rs[D3DRENDERSTATE_STENCILENABLE] && l.sBits) return false;
        // When the depth test is off or there is no depth buffer, depthBytes stays 0, which Choose
        // reads as the kernels without depth.
        if (rs[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE) {
            // The depth field must lie inside its word: 24 bits at shift 8 end at bit 32 and fit
            // in 4 bytes, while the same bits at shift 16 would not.
            if ((l.bytes != 2 && l.bytes != 4) || l.zShift + l.zBits > l.bytes * 8u) return false;
            k->depthBytes = l.bytes;
            const uint32_t func = rs[D3DRENDERSTATE_ZFUNC];
            if (func < D3DCMP_NEVER || func > D3DCMP_ALWAYS) return false;  // unknown: the generic routine passes it
            k->zFunc = static_cast<uint8_t>(func);
            k->zWrite = rs[D3DRENDERSTATE_ZWRITEENABLE] ? 1 : 0;
        }
    }
    if (rs[D3DRENDERSTATE_ALPHABLENDENABLE]) {
        const uint32_t src = rs[D3DRENDERSTATE_SRCBLEND], dst = rs[D3DRENDERSTATE_DESTBLEND];
        // BOTHSRCALPHA sets both factors by itself, so the destination factor is not looked at.
        if ((src == D3DBLEND_SRCALPHA && dst == D3DBLEND_INVSRCALPHA) || src == D3DBLEND_BOTHSRCALPHA) {
            k->blend = static_cast<uint8_t>(BlendMode::SrcAlpha);
        } else if (src == D3DBLEND_ONE && dst == D3DBLEND_ONE) {
            k->blend = static_cast<uint8_t>(BlendMode::Add);
        } else if (src == D3DBLEND_ONE && dst == D3DBLEND_ZERO) {
            // ONE/ZERO replaces the pixel, so it shares the chain of a draw without blending.
            k->blend = static_cast<uint8_t>(BlendMode::None);
        } else {
            return false;
        }
    }
    k->flat = rs[D3DRENDERSTATE_SHADEMODE] == D3DSHADE_FLAT ? 1 : 0;
    k->dither = rs[D3DRENDERSTATE_DITHERENABLE] ? 1 : 0;
    // The order matters, since the sampling check depends on the stage count set here.
    if (!ClassifyStages(*d.state, d.stages, k)) return false;
    return ClassifySampling(d, k);
}

}  // namespace

size_t RoutineTable::KeyHash::operator()(const PixelKey& k) const {
    uint64_t w[2];
    // Reads 16 bytes, so PixelKey must be at least that large.
    std::memcpy(w, &k, sizeof(w));
    return static_cast<size_t>((w[0] * 0x9E3779B97F4A7C15ull) ^ (w[1] + 0x632BE59BD9B4E019ull + (w[0] >> 29)));
}

bool RoutineTable::KeyEq::operator()(const PixelKey& a, const PixelKey& b) const {
    // Compares padding too, which works because MakeKey clears the whole key first.
    return std::memcmp(&a, &b, sizeof(PixelKey)) == 0;
}

RoutineTable::RoutineTable() {
    // Both sets are filled once, so a chain can be built for either at any later draw. The
    // environment variable's value is null when it is not set.
    FillScalarKernels(&scalar_);
    FillSimdKernels(&simd_, std::getenv("VARNEL_RASTER_SIMD"));
}

// Fills the draw's target and depth fields, then looks up or builds its chain. The draw starts as
// generic, so each early return leaves it on the generic routine with those fields already set.
void RoutineTable::Choose(DrawRecord* d, const Targets& t, bool forceGeneric, bool scalar) {
    d->generic = true;
    const pixel::DepthLayout& l = t.depth.layout;
    d->zBits = t.hasDepth ? l.zBits : 0;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. 16 bits give 0xFFFF and
    // 24 bits give 0xFFFFFF.
    d->zMask = t.hasDepth ? (l.zBits >= 32 ? 0xFFFFFFFFu : (1u << l.zBits) - 1u) : 0;
    d->zShift = t.hasDepth ? l.zShift : 0;
    d->zScale = static_cast<float>(d->zMask);
    d->dither = d->state->renderState[D3DRENDERSTATE_DITHERENABLE] != 0;
    d->width = static_cast<int32_t>(t.color.width);
    d->colorBits = static_cast<uint8_t*>(t.color.bits);
    d->colorPitch = t.color.pitch;
    d->depthBits = t.hasDepth ? static_cast<uint8_t*>(t.depth.bits) : nullptr;
    d->depthPitch = t.hasDepth ? t.depth.pitch : 0;
    const uint32_t* rs = d->state->renderState;
    d->writesDepth = t.hasDepth && rs[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE && rs[D3DRENDERSTATE_ZWRITEENABLE];
    if (forceGeneric) return;
    PixelKey k;
    if (!MakeKey(*d, t, &k)) return;
    // Scalar and SIMD chains share one map, and without this field a draw could be given the chain
    // of the other set.
    k.scalar = scalar ? 1 : 0;  // the SIMD mask is part of what the chain is
    d->key = k;
    auto it = chains_.find(k);
    // A key is resolved once. A key with no usable chain is cached as well, marked generic, so
    // later draws do not repeat the search.
    if (it == chains_.end()) {
        const KernelSet& ks = scalar ? scalar_ : simd_;
        Entry e{};
        Chain& c = e.chain;
        c.interp = ks.interp[k.flat][k.stages];
        // The first index is the depth form: 0 for none, 1 for 2-byte and 2 for 4-byte depth.
        // Without depth the function index is 0 too.
        c.span = k.depthBytes ? ks.span[k.depthBytes == 4 ? 2 : 1][k.zFunc] : ks.span[0][0];
        c.small = k.depthBytes ? ks.small[k.depthBytes == 4 ? 2 : 1][k.zFunc] : ks.small[0][0];
        for (int i = 0; i < k.stages; ++i) c.sample[i] = ks.sample[i][k.filter[i] == D3DTFG_LINEAR][k.wrap[i]];
        if (k.stages == 1) c.affine = ks.affine[k.filter[0] == D3DTFG_LINEAR][k.wrap[0]];
        const auto target = static_cast<pixel::Format>(k.target);
        // The row kernels' targets: any 32-bit one, R5G6B5 and X1R5G5B5 (dithered or not).
        const int rowTarget = target == pixel::Format::X8R8G8B8 || target == pixel::Format::A8R8G8B8 ? 0
                              : target == pixel::Format::R5G6B5                                      ? 1
                              : target == pixel::Format::X1R5G5B5                                    ? 2
                                                                                                     : -1;
        const int dither = k.dither ? 1 : 0;
        // Opaque rows serve one unblended texture taken as it is. In other cases the pointers stay
        // null from the zeroed entry.
        if (rowTarget >= 0 && k.stages == 1 && k.combine == static_cast<uint8_t>(Combine::Texture) &&
            k.blend == static_cast<uint8_t>(BlendMode::None)) {
            const auto& rows = ks.opaque[k.filter[0] == D3DTFG_LINEAR][k.wrap[0]];
            // Example: 16-bit depth, an R5G6B5 target and dither on select rows[1][1][1].
            c.opaque = rows[k.depthBytes == 4 ? 2 : k.depthBytes == 2 ? 1 : 0][rowTarget][dither];
            c.opaqueNoDepth = rows[0][rowTarget][dither];
        }
        if (rowTarget >= 0 && k.stages == 1 &&
            (k.combine == static_cast<uint8_t>(Combine::Texture) || k.combine == static_cast<uint8_t>(Combine::Modulate))) {
            const auto& rows = ks.blendRow[k.filter[0] == D3DTFG_LINEAR][k.wrap[0]];
            // Blended rows are chosen by whether there is depth, not by its size.
            c.blendRow = rows[k.depthBytes ? 1 : 0][rowTarget][dither][k.blend];
            c.blendRowNoDepth = rows[0][rowTarget][dither][k.blend];
        }
        c.combine = ks.combine[k.combine][k.alpha];
        bool linear = k.stages > 0;
        // A shade kernel is looked up only when every stage filters linearly. Mixed filters leave
        // c.shade null and use the separate stages.
        for (int i = 0; i < k.stages; ++i) linear = linear && k.filter[i] == D3DTFG_LINEAR;
        if (linear) c.shade = ks.shade[k.flat][k.combine][k.alpha][k.wrap[0]][k.stages == 2 ? k.wrap[1] : 0];
        // True when the computed alpha cannot show: the target stores none and the blend does not
        // weight by it.
        const bool noAlpha = (target == pixel::Format::X8R8G8B8 || target == pixel::Format::R8G8B8 ||
                              target == pixel::Format::R5G6B5 || target == pixel::Format::X1R5G5B5) &&
                             k.blend != static_cast<uint8_t>(BlendMode::SrcAlpha);
        // Only a kernel that exists replaces the choice above, so a null table slot keeps the
        // ordinary shade.
        if (linear && noAlpha && k.combine == static_cast<uint8_t>(Combine::AddModulate) &&
            ks.shadeNoAlpha[k.flat][k.wrap[0]][k.wrap[1]]) {
            c.shade = ks.shadeNoAlpha[k.flat][k.wrap[0]][k.wrap[1]];
        }
        c.write = ks.write[k.target][k.blend][k.dither];
        // These stages are required, and one null pointer makes the key generic. The affine, row
        // and shade kernels are optional and are not tested.
        e.generic = !c.span || !c.small || !c.interp || !c.combine || !c.write;
        for (int i = 0; i < k.stages; ++i) e.generic = e.generic || !c.sample[i];
        it = chains_.emplace(k, e).first;
    }
    if (it->second.generic) return;
    d->generic = false;
    d->chain = it->second.chain;
    // The opaque row's colour: the texel with the alpha of its source, which an X8R8G8B8
    // target drops (R5G6B5 has none to keep).
    const auto target = static_cast<pixel::Format>(k.target);
    const bool texelAlpha = k.alpha == static_cast<uint8_t>(AlphaSource::Texture);
    // The mask applied to the texel: its alpha survives only when alpha comes from the texture and
    // the target is not X8R8G8B8.
    d->affineKeep = target == pixel::Format::X8R8G8B8 || !texelAlpha ? 0x00FFFFFFu : 0xFFFFFFFFu;
    // Only A8R8G8B8 needs the diffuse alpha put in place of the masked one. Modulated alpha sets
    // this as well, as it is not the texel's own.
    d->affineDiffuseAlpha = target == pixel::Format::A8R8G8B8 && !texelAlpha;
    // Levels are set per draw, not cached, because draws with different textures can share a
    // chain. They point into the texture, which must outlive the draw's use of them. Face 0
    // suffices, since MakeKey accepts only single-face textures.
    for (int i = 0; i < k.stages; ++i) {
        const uint32_t* ts = d->state->stage[i];
        const int base = std::min(static_cast<int>(ts[D3DTSS_MAXMIPLEVEL]), d->tex[i]->levelCount - 1);
        d->level[i] = &d->tex[i]->levels[0][base];
    }
}

}  // namespace varnel::raster::fast
