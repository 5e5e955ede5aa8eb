// The reference rasterizer: plain scalar code, one pixel at a time, every state. It draws at
// once (nothing is recorded), reads textures straight from the surfaces' memory texel by
// texel, and is the oracle that the fast rasterizer is tested against.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/geometry.h"
#include "raster/raster.h"
#include "raster/shading.h"

namespace varnel::raster {

namespace {

// Everything a pixel needs from interpolation.
struct Fragment {
    int x, y;
    float z;
    uint32_t diffuse, specular;
    float tex[kMaxTexCoords][2];
    float deriv[kMaxTexCoords][4];  // du/dx, dv/dx, du/dy, dv/dy per set (0 for lines and points)
    float texR[kMaxTexCoords];      // r of each set (cube maps)
    float derivR[kMaxTexCoords][2]; // dr/dx, dr/dy
};

// -- Texel reads from surface memory --

uint32_t RawTexel(const TextureLevel& l, pixel::Format f, int x, int y) {
    const auto* row = static_cast<const uint8_t*>(l.bits) + l.pitch * y;
    switch (f) {
        // Two texels share a byte, the even x in the low nibble. For x = 5 this reads byte 2 and
        // shifts by 4, taking the high nibble.
        case pixel::Format::P4: return (row[x / 2] >> ((x & 1) * 4)) & 15u;
        default: {
            const uint32_t bpp = pixel::BytesPerPixel(f);
            // Starting from zero leaves the upper bytes clear when the format has fewer than four,
            // so the value can be compared with a colour key. The memcpy also copes with 3-byte
            // texels, which are not aligned.
            uint32_t v = 0;
            std::memcpy(&v, row + x * bpp, bpp);
            return v;
        }
    }
}

// Expects x and y to lie inside the level; Sampler::Fetch has already applied the address mode.
// Compressed and YUV texels return before the colour-key test, so keying affects only formats with
// a raw value per texel.
uint32_t ReadTexel(const Texture& t, const TextureLevel& l, int x, int y, bool colorKey) {
    const pixel::Format f = t.format;
    const pixel::Kind kind = pixel::Info(f).kind;
    const auto* row = static_cast<const uint8_t*>(l.bits);
    if (kind == pixel::Kind::Compressed) {
        uint32_t block[16];
        // The pitch steps over rows of blocks, so y is divided by 4 first. Texel (6, 5) lies in
        // block (1, 1) and is entry 1 * 4 + 2 = 6 of the decoded block.
        const auto* p = row + l.pitch * (y / 4) + (x / 4) * pixel::Info(f).blockBytes;
        pixel::DecodeImage(f, p, l.pitch, 4, 4, block, 4, nullptr);
        return block[(y % 4) * 4 + x % 4];
    }
    // Two neighbouring pixels share four bytes of YUV data, so the pair is decoded together and
    // the low bit of x picks one.
    if (kind == pixel::Kind::Yuv) {
        uint32_t pair[2];
        pixel::DecodeRow(f, row + l.pitch * y + (x / 2) * 4, 2, pair, nullptr);
        return pair[x & 1];
    }
    const uint32_t raw = RawTexel(l, f, x, y);
    // The key is a range of stored values, so it is tested before decoding. The 0 returned here is
    // what ShadePixel looks for to drop a keyed pixel.
    if (colorKey && t.hasColorKey && raw >= t.colorKeyLow && raw <= t.colorKeyHigh) return 0;
    // A P4 index comes from the nibble already extracted in raw, since a byte address cannot name
    // half a byte. Without a palette the texel is opaque black.
    if (f == pixel::Format::P4) return t.palette ? t.palette[raw] : 0xFF000000u;
    return pixel::DecodePixel(f, row + l.pitch * y + x * pixel::BytesPerPixel(f), t.palette);
}

// One stage's view of one texture, built afresh for each sample. It only borrows its pointers, and
// tex must have passed SampleableTexture because level 0 is read unchecked.
struct Sampler {
    const Texture* tex;
    const uint32_t* ts;  // the stage's states
    bool colorKey;
    bool cube = false;  // a cube map's face is filtered within itself (clamped to its edges)
    int face = 0;

    uint32_t Fetch(const TextureLevel& l, int x, int y) const {
        const uint32_t modeU = cube ? uint32_t{D3DTADDRESS_CLAMP} : ts[D3DTSS_ADDRESSU];
        const uint32_t modeV = cube ? uint32_t{D3DTADDRESS_CLAMP} : ts[D3DTSS_ADDRESSV];
        const int ix = AddressTexel(x, static_cast<int>(l.width), modeU);
        const int iy = AddressTexel(y, static_cast<int>(l.height), modeV);
        // A negative index from AddressTexel selects the border colour, which is returned as
        // stored in the state, with no decoding and no colour key.
        if (ix < 0 || iy < 0) return ts[D3DTSS_BORDERCOLOR];
        return ReadTexel(*tex, l, ix, iy, colorKey);
    }

    uint32_t SampleLevel(int level, uint32_t filter, float u, float v) const {
        const TextureLevel& l = tex->levels[face][level];
        const int w = static_cast<int>(l.width), h = static_cast<int>(l.height);
        if (filter == D3DTFG_POINT) return Fetch(l, PointTexel(u, w), PointTexel(v, h));
        uint32_t wu, wv;
        // x and y name the first texel of the 2x2 footprint, and wu and wv its weights. x + 1 may
        // step past the last texel, so each of the four goes through Fetch separately and, with
        // wrapping, the neighbour comes from the opposite edge.
        const int x = LinearTexel(u, w, &wu), y = LinearTexel(v, h, &wv);
        return Bilinear(Fetch(l, x, y), Fetch(l, x + 1, y), Fetch(l, x, y + 1), Fetch(l, x + 1, y + 1), wu, wv);
    }

    // d holds du/dx, dv/dx, du/dy, dv/dy in that order, in texture units. Level choice goes by the
    // size of level 0, then the base level and the filters decide what is read.
    uint32_t Sample(float u, float v, const float* d) const {
        int count = 1;  // levels that exist, in order
        // Stops at the first missing level so that the usable levels are contiguous: with
        // levelCount 5 and no bits at level 3, count is 3. Looking at face 0 is enough because
        // SampleableTexture requires the other faces to match it.
        while (count < static_cast<int>(std::min<uint32_t>(tex->levelCount, kMaxLevels)) &&
               tex->levels[0][count].bits && tex->levels[0][count].width && tex->levels[0][count].height) {
            ++count;
        }
        // The most detailed level the stage allows, held to the last one that exists. It is the
        // lower bound of every level choice below.
        const int base = std::min(static_cast<int>(ts[D3DTSS_MAXMIPLEVEL]), count - 1);
        const float w0 = static_cast<float>(tex->levels[0][0].width), h0 = static_cast<float>(tex->levels[0][0].height);
        // Multiplying by the size of level 0 turns the derivatives into texels per pixel: u
        // changing by 1/64 per pixel on a 256-wide texture is 4 texels.
        const float lod = ComputeLod(d[0] * w0, d[1] * h0, d[2] * w0, d[3] * h0, BitsToFloat(ts[D3DTSS_MIPMAPLODBIAS]));
        // Point, or linear for every other filter (anisotropic and cubic included).
        auto mode = [](uint32_t f) { return f == D3DTFG_POINT ? uint32_t{D3DTFG_POINT} : uint32_t{D3DTFG_LINEAR}; };
        // Magnification, including a lod of exactly 0. Writing the test as a negation also sends a
        // NaN lod here, before it could be converted to an integer level.
        if (!(lod > 0.0f)) return SampleLevel(base, mode(ts[D3DTSS_MAGFILTER]), u, v);
        // The minification filter has its own enumeration, so it is translated to the D3DTFG
        // values that SampleLevel compares against.
        const uint32_t filter = ts[D3DTSS_MINFILTER] == D3DTFN_POINT ? uint32_t{D3DTFG_POINT} : uint32_t{D3DTFG_LINEAR};
        const uint32_t mip = ts[D3DTSS_MIPFILTER];
        if (mip == D3DTFP_POINT) {
            // Nearest level: a lod of 1.4 takes level 1 and 1.5 takes level 2, within base and the
            // last level.
            const int level = std::clamp(static_cast<int>(std::floor(lod + 0.5f)), base, count - 1);
            return SampleLevel(level, filter, u, v);
        }
        if (mip == D3DTFP_LINEAR) {
            const float fl = std::floor(lod);
            const int l0 = std::clamp(static_cast<int>(fl), base, count - 1);
            const int l1 = std::clamp(static_cast<int>(fl) + 1, base, count - 1);
            // The weight of the smaller level in 1/256 steps. A lod of 1.25 blends levels 1 and 2
            // with weight 64. The fraction is below 1, so the weight stays at 255 or less.
            const uint32_t weight = static_cast<uint32_t>((lod - fl) * 256.0f);
            const uint32_t a = SampleLevel(l0, filter, u, v);
            // Both levels clamp to the same one at either end of the range, for example when base
            // is 2 and the lod is 1.25, and a second sample would add nothing.
            if (l1 == l0) return a;
            return LerpSamples(a, SampleLevel(l1, filter, u, v), weight);
        }
        return SampleLevel(base, filter, u, v);
    }
};

// Draw decodes the state into members, then AssemblePrimitives calls back into the private sink
// methods, which turn each primitive into Fragments for ShadePixel. Those methods rely on s_, fe_,
// stages_ and the clip rectangle set by Draw, so they have no meaning outside it.
class ReferenceRasterizer final : public Rasterizer, private PrimitiveSink {
public:
    const char* Name() const override { return "reference"; }

    void SetTargets(const ColorTarget& color, const DepthTarget* depth) override {
        color_ = color;
        // A depth target without memory counts as none. Resetting depth_ in that case keeps the
        // previous target's layout from lingering.
        hasDepth_ = depth && depth->bits;
        depth_ = hasDepth_ ? *depth : DepthTarget{};
    }
    // Draw and Clear finish their pixels before they return, so there is never pending work to
    // submit or wait for.
    void BeginScene() override {}
    void EndScene() override {}
    void Flush() override {}
    void FlushIfInvolved(uint64_t) override {}

    void Clear(const ClearCall& c) override {
        if (!color_.bits) return;
        SetClip(c.viewport);
        const Rect whole{clipX0_, clipY0_, clipX1_, clipY1_};
        const uint32_t n = c.rectCount ? c.rectCount : 1;
        for (uint32_t r = 0; r < n; ++r) {
            const Rect& rc = c.rectCount && c.rects ? c.rects[r] : whole;
            // An empty or inverted rectangle, or one outside the clip, leaves x0 >= x1 or y0 >= y1
            // and the loops do nothing.
            const int x0 = std::max(rc.x1, clipX0_), x1 = std::min(rc.x2, clipX1_);
            const int y0 = std::max(rc.y1, clipY0_), y1 = std::min(rc.y2, clipY1_);
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    if (c.flags & D3DCLEAR_TARGET) WriteColor(x, y, c.color, false);
                    if (!hasDepth_) continue;
                    const pixel::DepthLayout& l = depth_.layout;
                    // Depth and stencil share one word, so it is read, changed under its masks and
                    // written back. Clearing one of them leaves the other's bits as they were.
                    uint32_t d = ReadDepthPixel(x, y);
                    if (c.flags & D3DCLEAR_ZBUFFER) {
                        d = (d & ~ZMask()) | (QuantizeDepth(c.z, l.zBits) << l.zShift & ZMask());
                    }
                    if ((c.flags & D3DCLEAR_STENCIL) && l.sBits) {
                        d = (d & ~SMask()) | ((c.stencil << l.sShift) & SMask());
                    }
                    if (c.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) WriteDepthPixel(x, y, d);
                }
            }
        }
    }

    void Draw(const DrawCall& d) override {
        if (!d.state || !color_.bits) return;
        // The state is borrowed from the caller, so s_ may be followed only while this call runs.
        s_ = d.state;
        fe_ = MakeFrontEndState(*s_);
        stages_ = ActiveStages(*s_);
        // Needed on each draw, because both the viewport and the targets may have changed since
        // the last one.
        SetClip(s_->viewport);
        if (clipX0_ >= clipX1_ || clipY0_ >= clipY1_) return;
        AssemblePrimitives(d, fe_, *this);
    }

private:
    // -- Primitives to fragments --

    void Triangle(const SetupTriangle& t) override {
        Edge e[3];
        MakeEdges(t, e);
        TrianglePlanes p;
        MakePlanes(t, fe_.attrMask, &p);
        // Pixels whose centres can lie inside: ceil(min / 16) .. floor(max / 16).
        const int32_t minX = std::min({t.X[0], t.X[1], t.X[2]}), maxX = std::max({t.X[0], t.X[1], t.X[2]});
        const int32_t minY = std::min({t.Y[0], t.Y[1], t.Y[2]}), maxY = std::max({t.Y[0], t.Y[1], t.Y[2]});
        // The clip's right and bottom are exclusive while these loops are inclusive, hence the -
        // 1. A triangle with X from 17 to 40 (1.06 to 2.5 pixels) tests only column 2.
        const int x0 = std::max(clipX0_, CeilDiv(minX)), x1 = std::min(clipX1_ - 1, FloorDiv(maxX));
        const int y0 = std::max(clipY0_, CeilDiv(minY)), y1 = std::min(clipY1_ - 1, FloorDiv(maxY));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                // Pixel centres lie on integer coordinates, so the centre in 1/16 pixel is just x
                // * 16, with no half-pixel offset.
                const int64_t px = int64_t{x} * kSubOne, py = int64_t{y} * kSubOne;
                if (!Inside(e[0], px, py) || !Inside(e[1], px, py) || !Inside(e[2], px, py)) continue;
                Fragment f;
                f.x = x;
                f.y = y;
                // The planes are relative to vertex 0, so the pixel position has to be too.
                const float fx = static_cast<float>(x) - p.origin.x0, fy = static_cast<float>(y) - p.origin.y0;
                // The w plane carries rhw, so its reciprocal is w. Multiplying an attribute plane,
                // which holds attribute times rhw, by it gives back the perspective-correct
                // attribute.
                const float invW = 1.0f / Eval(p.w, fx, fy);
                f.z = Eval(p.z, fx, fy);
                float attr[kAttrCount];
                for (int i = 0; i < kAttrCount; ++i) {
                    // MakePlanes was asked only for the attributes in the mask, so the other
                    // planes must not be read; those attributes become 0.
                    attr[i] = (fe_.attrMask & (1u << i)) ? Eval(p.a[i], fx, fy) * invW : 0.0f;
                }
                // The flat array has the same layout as the first eight attributes, so SetColors
                // can take either.
                SetColors(f, fe_.flat ? t.flat : attr);
                for (int s = 0; s < kMaxTexCoords; ++s) {
                    for (int c = 0; c < 2; ++c) {
                        const int i = kAttrTex + 2 * s + c;
                        f.tex[s][c] = attr[i];
                        if (fe_.attrMask & (1u << i)) {
                            // Component c fills entries c and 2 + c, giving the order du/dx,
                            // dv/dx, du/dy, dv/dy. For v of set 1, i is 8 + 2 + 1 = 11 and the
                            // results go to entries 1 and 3.
                            AttrDerivs(p.a[i], p.w, attr[i], invW, &f.deriv[s][c], &f.deriv[s][2 + c]);
                        } else {
                            f.deriv[s][c] = f.deriv[s][2 + c] = 0.0f;
                        }
                    }
                    const int r = kAttrTexR + s;
                    f.texR[s] = attr[r];
                    if (fe_.attrMask & (1u << r)) {
                        AttrDerivs(p.a[r], p.w, attr[r], invW, &f.derivR[s][0], &f.derivR[s][1]);
                    } else {
                        f.derivR[s][0] = f.derivR[s][1] = 0.0f;
                    }
                }
                ShadePixel(f);
            }
        }
    }

    void Line(const SetupLine& l) override {
        ForEachLinePixel(l.v[0], l.v[1], fe_.lastPixel, [&](int x, int y, float t) {
            // The line walk knows nothing of the viewport, so clipping is per pixel; returning
            // skips this pixel and the walk goes on.
            if (x < clipX0_ || x >= clipX1_ || y < clipY0_ || y >= clipY1_) return;
            SetupVertex v;
            LerpVertex(l.v[0], l.v[1], t, fe_.attrMask, &v);
            ShadeVertex(x, y, v, l.flat);
        });
    }

    void Point(const SetupVertex& v, const float flat[8]) override {
        const float fx = std::floor(v.x + 0.5f), fy = std::floor(v.y + 0.5f);
        // The range is checked while the position is still a float, so only coordinates inside the
        // target are converted to int.
        if (fx < clipX0_ || fx >= clipX1_ || fy < clipY0_ || fy >= clipY1_) return;
        ShadeVertex(static_cast<int>(fx), static_cast<int>(fy), v, flat);
    }

    // Shared by Line and Point. There are no planes here to take derivatives from, so they are set
    // to zero.
    void ShadeVertex(int x, int y, const SetupVertex& v, const float flat[8]) {
        Fragment f;
        f.x = x;
        f.y = y;
        f.z = v.z;
        SetColors(f, fe_.flat ? flat : v.a);
        for (int s = 0; s < kMaxTexCoords; ++s) {
            f.tex[s][0] = v.a[kAttrTex + 2 * s];
            f.tex[s][1] = v.a[kAttrTex + 2 * s + 1];
            f.texR[s] = v.a[kAttrTexR + s];
            for (float& d : f.deriv[s]) d = 0.0f;
            f.derivR[s][0] = f.derivR[s][1] = 0.0f;
        }
        ShadePixel(f);
    }

    static void SetColors(Fragment& f, const float* c) {
        // The attributes are stored r, g, b, a, while Pack takes alpha first.
        f.diffuse = Pack(ColorToByte(c[3]), ColorToByte(c[0]), ColorToByte(c[1]), ColorToByte(c[2]));
        f.specular = Pack(ColorToByte(c[7]), ColorToByte(c[4]), ColorToByte(c[5]), ColorToByte(c[6]));
    }

    // -- The pixel pipeline --

    uint32_t SampleStage(int i, const Fragment& f, bool colorKey) const {
        const Texture* t = s_->texture[i];
        // Opaque white is the neutral value of a multiply, so a modulating stage without a usable
        // texture passes its other argument through.
        if (!SampleableTexture(t)) return 0xFFFFFFFFu;
        // The low half is the coordinate set; in Direct3D 7 the high half holds flags for
        // generated coordinates.
        const uint32_t set = s_->stage[i][D3DTSS_TEXCOORDINDEX] & 0xFFFFu;
        if (set >= kMaxTexCoords) return 0xFFFFFFFFu;
        Sampler sampler{t, s_->stage[i], colorKey};
        if (t->faceCount == kMaxFaces) {
            // Regroups the derivatives by coordinate, as the x and y change of s and then of t,
            // for CubeProject. It returns a face with u, v and derivatives within that face, so
            // the rest of the sampling is the same as for a flat texture.
            const float ds[2] = {f.deriv[set][0], f.deriv[set][2]}, dt[2] = {f.deriv[set][1], f.deriv[set][3]};
            const CubeCoord c = CubeProject(f.tex[set][0], f.tex[set][1], f.texR[set], ds, dt, f.derivR[set]);
            sampler.cube = true;
            sampler.face = c.face;
            return sampler.Sample(c.u, c.v, c.deriv);
        }
        return sampler.Sample(f.tex[set][0], f.tex[set][1], f.deriv[set]);
    }

    // Runs the stages, adds specular, applies fog, then does the rejections, blending and the
    // write. Colour-keyed and alpha-rejected pixels return before DepthStencil, so they change
    // neither depth nor stencil.
    void ShadePixel(const Fragment& f) {
        const uint32_t* rs = s_->renderState;
        const bool colorKey = rs[D3DRENDERSTATE_COLORKEYENABLE] != 0;
        const uint32_t factor = rs[D3DRENDERSTATE_TEXTUREFACTOR];
        // The first stage sees the diffuse colour as its current value; with no active stage it is
        // the final colour.
        uint32_t current = f.diffuse;
        bool keyed = false;
        for (int i = 0; i < stages_; ++i) {
            const uint32_t* ts = s_->stage[i];
            const uint32_t texture = SampleStage(i, f, colorKey);
            // The test is on the sampled value, so a filtered sample is keyed only when the blend
            // of its texels comes out as 0.
            if (colorKey && s_->texture[i] && s_->texture[i]->hasColorKey && texture == 0) keyed = true;
            uint32_t next = 0xFFFFFFFFu;
            // Premodulate also needs the following stage's texture, so it is sampled ahead of its
            // turn. On the last active stage it stays opaque white.
            if ((ts[D3DTSS_COLOROP] == D3DTOP_PREMODULATE || ts[D3DTSS_ALPHAOP] == D3DTOP_PREMODULATE) &&
                i + 1 < stages_) {
                next = SampleStage(i + 1, f, colorKey);
            }
            current = EvaluateStage(ts, {f.diffuse, current, texture, factor, f.specular, next});
        }
        uint32_t color = current;
        if (rs[D3DRENDERSTATE_SPECULARENABLE]) {
            uint32_t out = color & 0xFF000000u;
            // Adds r, g and b with saturation, so 200 + 100 gives 255. Alpha is left alone because
            // specular alpha is the vertex fog factor.
            for (int c = 0; c < 3; ++c) out |= std::min(255u, Chan(color, c) + Chan(f.specular, c)) << (8 * c);
            color = out;
        }
        if (rs[D3DRENDERSTATE_FOGENABLE]) {
            const uint32_t mode = rs[D3DRENDERSTATE_FOGTABLEMODE];
            // A table mode computes fog from the pixel's z; otherwise the factor interpolated in
            // specular alpha is used.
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
        if (!DepthStencil(f)) return;
        if (rs[D3DRENDERSTATE_ALPHABLENDENABLE]) {
            // Blends the fogged colour with what the target holds now, so the result depends on
            // primitives being drawn in order.
            color = Blend(color, ReadColor(f.x, f.y), rs[D3DRENDERSTATE_SRCBLEND], rs[D3DRENDERSTATE_DESTBLEND]);
        }
        WriteColor(f.x, f.y, color, rs[D3DRENDERSTATE_DITHERENABLE] != 0);
    }

    // Stencil and depth tests with their writes; false when the pixel is rejected.
    bool DepthStencil(const Fragment& f) {
        if (!hasDepth_) return true;
        const uint32_t* rs = s_->renderState;
        const pixel::DepthLayout& l = depth_.layout;
        const bool zTest = rs[D3DRENDERSTATE_ZENABLE] != D3DZB_FALSE;
        const bool stencil = rs[D3DRENDERSTATE_STENCILENABLE] && l.sBits;
        // With the depth test off, depth is not written either, whatever ZWRITEENABLE says.
        if (!zTest && !stencil) return true;
        uint32_t d = ReadDepthPixel(f.x, f.y);
        const uint32_t stored = (d & ZMask()) >> l.zShift;
        // Largest stencil value: 15 for 4 bits, 255 for 8. The reference and write mask are cut to
        // it.
        const uint32_t sMax = l.sBits ? (1u << l.sBits) - 1u : 0u;
        uint32_t s = l.sBits ? (d & SMask()) >> l.sShift : 0u;
        const uint32_t ref = rs[D3DRENDERSTATE_STENCILREF] & sMax;
        // Changes only the local s; the word is written once at the end. With stencil on, exactly
        // one of the fail, z-fail and pass updates runs per pixel. Under write mask 0011, a stored
        // 1010 and a new 0101 give 1001.
        auto updateStencil = [&](uint32_t op) {
            const uint32_t writeMask = rs[D3DRENDERSTATE_STENCILWRITEMASK] & sMax;
            const uint32_t next = StencilOp(op, s, ref, sMax);
            s = (s & ~writeMask) | (next & writeMask);
        };
        bool pass = true;
        if (stencil) {
            const uint32_t mask = rs[D3DRENDERSTATE_STENCILMASK];
            if (!Compare(rs[D3DRENDERSTATE_STENCILFUNC], ref & mask, s & mask)) {
                updateStencil(rs[D3DRENDERSTATE_STENCILFAIL]);
                pass = false;
            }
        }
        // The new depth is brought to the buffer's precision first, so the comparison is between
        // integers and a surface drawn again at the same z compares equal.
        const uint32_t z = QuantizeDepth(f.z, l.zBits);
        if (pass && zTest && !Compare(rs[D3DRENDERSTATE_ZFUNC], z, stored)) {
            if (stencil) updateStencil(rs[D3DRENDERSTATE_STENCILZFAIL]);
            pass = false;
        }
        if (pass && stencil) updateStencil(rs[D3DRENDERSTATE_STENCILPASS]);
        uint32_t nd = d;
        if (pass && zTest && rs[D3DRENDERSTATE_ZWRITEENABLE]) nd = (nd & ~ZMask()) | ((z << l.zShift) & ZMask());
        // Unlike depth, stencil is stored even for a rejected pixel, since the fail operations
        // must take effect.
        if (stencil) nd = (nd & ~SMask()) | ((s << l.sShift) & SMask());
        if (nd != d) WriteDepthPixel(f.x, f.y, nd);
        return pass;
    }

    // -- Target access --

    void SetClip(const Viewport& vp) {
        clipX0_ = static_cast<int>(std::min<uint32_t>(vp.x, color_.width));
        clipY0_ = static_cast<int>(std::min<uint32_t>(vp.y, color_.height));
        // Summed in 64 bits so that a huge viewport cannot wrap: 0xFFFFFFFF + 2 would become 1 in
        // 32 bits.
        uint64_t x1 = uint64_t{vp.x} + vp.width, y1 = uint64_t{vp.y} + vp.height;
        x1 = std::min<uint64_t>(x1, color_.width);
        y1 = std::min<uint64_t>(y1, color_.height);
        // Limiting the clip to the depth target as well lets one bounds test cover both buffers.
        if (hasDepth_) {
            x1 = std::min<uint64_t>(x1, depth_.width);
            y1 = std::min<uint64_t>(y1, depth_.height);
        }
        clipX1_ = static_cast<int>(x1);
        clipY1_ = static_cast<int>(y1);
    }

    uint8_t* ColorAt(int x, int y) const {
        return static_cast<uint8_t*>(color_.bits) + color_.pitch * y + x * pixel::BytesPerPixel(color_.format);
    }
    uint32_t ReadColor(int x, int y) const { return pixel::DecodePixel(color_.format, ColorAt(x, y), nullptr); }
    void WriteColor(int x, int y, uint32_t c, bool dither) {
        uint8_t* p = ColorAt(x, y);
        const pixel::Format f = color_.format;
        // Only the 16-bit formats are dithered; for others the flag has no effect and EncodePixel
        // does the conversion.
        if (dither && (f == pixel::Format::R5G6B5 || f == pixel::Format::X1R5G5B5 || f == pixel::Format::A1R5G5B5)) {
            const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
            const uint32_t r = Chan(c, 2), g = Chan(c, 1), b = Chan(c, 0);
            uint32_t v;
            if (f == pixel::Format::R5G6B5) {
                v = DitherNarrow(r, 5, ux, uy) << 11 | DitherNarrow(g, 6, ux, uy) << 5 | DitherNarrow(b, 5, ux, uy);
            } else {
                v = DitherNarrow(r, 5, ux, uy) << 10 | DitherNarrow(g, 5, ux, uy) << 5 | DitherNarrow(b, 5, ux, uy);
                // Alpha is narrowed to its single bit without dithering. For X1R5G5B5 the top bit
                // stays 0.
                if (f == pixel::Format::A1R5G5B5) v |= pixel::Narrow(c >> 24, 1) << 15;
            }
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            return;
        }
        pixel::EncodePixel(f, c, p);
    }

    uint32_t ZMask() const {
        const pixel::DepthLayout& l = depth_.layout;
        // Shifting a 32-bit value by 32 is undefined in C++, so a full-width depth has its own
        // case. 24 bits give 0x00FFFFFF before the shift into place.
        return (l.zBits >= 32 ? 0xFFFFFFFFu : (1u << l.zBits) - 1u) << l.zShift;
    }
    uint32_t SMask() const {
        const pixel::DepthLayout& l = depth_.layout;
        // With no stencil bits the mask is 0, so combining through it changes nothing.
        return l.sBits ? ((1u << l.sBits) - 1u) << l.sShift : 0u;
    }
    uint32_t ReadDepthPixel(int x, int y) const {
        const auto* p = static_cast<const uint8_t*>(depth_.bits) + depth_.pitch * y + x * depth_.layout.bytes;
        uint32_t v = 0;
        std::memcpy(&v, p, depth_.layout.bytes);
        return v;
    }
    void WriteDepthPixel(int x, int y, uint32_t v) {
        auto* p = static_cast<uint8_t*>(depth_.bits) + depth_.pitch * y + x * depth_.layout.bytes;
        // Copies just the pixel's own bytes; writing all four for a 16-bit format would overwrite
        // the neighbour.
        std::memcpy(p, &v, depth_.layout.bytes);
    }

    // Widened so that the addition cannot overflow. The shift rounds down for negative values too,
    // where a division would round towards zero: -17 gives -1 here and -2 in FloorDiv.
    static int CeilDiv(int32_t v) { return static_cast<int>((int64_t{v} + kSubOne - 1) >> kSubBits); }
    static int FloorDiv(int32_t v) { return static_cast<int>(int64_t{v} >> kSubBits); }

    ColorTarget color_;
    DepthTarget depth_;
    bool hasDepth_ = false;
    const State* s_ = nullptr;
    FrontEndState fe_;
    int stages_ = 0;
    // Half-open rectangle in target pixels: x0 and y0 are inside, x1 and y1 outside. SetClip
    // refreshes it for each Clear and Draw.
    int clipX0_ = 0, clipY0_ = 0, clipX1_ = 0, clipY1_ = 0;
};

}  // namespace

std::unique_ptr<Rasterizer> CreateReferenceRasterizer() { return std::make_unique<ReferenceRasterizer>(); }

}  // namespace varnel::raster
