// The fast rasterizer against the reference one on seeded random scenes: random targets, depth
// formats, states (biased towards the combinations the stamped routines cover, so that both the
// stamped and the generic routines run), textures, and triangles including slivers, shared
// edges, off-screen and huge ones. Colour and depth/stencil buffers must agree exactly; the
// failing seed and its state are printed.
#include <cstdlib>
#include <random>
#include <sstream>

#include "raster/shading.h"
#include "raster_fixture.h"

using namespace rt;

namespace {

// Scenes come from a seed: one generator picks target, textures, states and vertices, then the
// reference and the fast rasterizer each draw the stored scene into a new target and the bytes are
// compared. The helpers share that generator in a fixed order, so adding, removing or moving one
// random call changes what follows for the same seed. RunScene and RunCubeScene return false with
// a report, which the tests turn into a failure, giving up after three. The last two tests use
// hand-made geometry: one compares pictures at a critical triangle width, the other looks for a
// marker colour.
struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t seed) : g(seed) {}
    // Both ends are included: Int(0, 7) can index all eight palette entries. The standard fixes
    // the numbers of mt19937 but not the algorithm of the distributions, so a seed is sure to name
    // the same scene only with the same standard library.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
    float Float(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(g); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(g); }
    uint32_t Color() { return static_cast<uint32_t>(g()); }
    // Entries have equal odds, so listing a value twice in the array doubles its chance, as
    // RandomGeometry does with TriangleStrip.
    template <typename T, size_t N>
    T Pick(const T (&a)[N]) {
        return a[static_cast<size_t>(Int(0, static_cast<int>(N) - 1))];
    }
};

constexpr pixel::Format kTargets[] = {pixel::Format::X8R8G8B8, pixel::Format::A8R8G8B8, pixel::Format::R5G6B5,
                                      pixel::Format::X1R5G5B5, pixel::Format::A1R5G5B5, pixel::Format::R8G8B8};
// Unknown makes a scene without a depth buffer; RandomState then leaves ZENABLE at 0.
constexpr pixel::Format kDepths[] = {pixel::Format::Unknown, pixel::Format::D16,   pixel::Format::D24S8,
                                     pixel::Format::D32,     pixel::Format::D15S1, pixel::Format::D24X8};
constexpr pixel::Format kTextures[] = {pixel::Format::A8R8G8B8, pixel::Format::X8R8G8B8, pixel::Format::R5G6B5,
                                       pixel::Format::A4R4G4B4, pixel::Format::P8,       pixel::Format::L8,
                                       pixel::Format::A8L8,     pixel::Format::DXT1,     pixel::Format::DXT5,
                                       pixel::Format::YUY2,     pixel::Format::V8U8,     pixel::Format::A1R5G5B5};

std::unique_ptr<TestTexture> RandomTexture(Rng& rng, uint64_t id) {
    const pixel::Format f = rng.Pick(kTextures);
    const bool pow2 = rng.Chance(0.75);
    // Powers of two run from 1 to 32 and the two sides are independent, so 32x1 can occur. The
    // other branch takes 1 to 24 and may still hit a power of two by chance.
    const uint32_t w = pow2 ? 1u << rng.Int(0, 5) : static_cast<uint32_t>(rng.Int(1, 24));
    const uint32_t h = pow2 ? 1u << rng.Int(0, 5) : static_cast<uint32_t>(rng.Int(1, 24));
    // The count isn't limited by the size: a 5x3 texture with four levels gets 5x3, 2x1, 1x1 and
    // 1x1, because each side is held at 1 or more below.
    const int levels = rng.Chance(0.3) ? rng.Int(1, 4) : 1;
    std::vector<std::vector<uint32_t>> pics;
    // A P8 texture must fit its colours in a palette, so its texels on all levels come from the
    // same eight colours. Other formats sometimes do too, which gives repeated texels.
    const bool fewColors = f == pixel::Format::P8 || rng.Chance(0.3);
    uint32_t palette[8];
    for (uint32_t& c : palette) c = rng.Color();
    for (int l = 0; l < levels; ++l) {
        const uint32_t lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
        std::vector<uint32_t> p(lw * lh);
        for (uint32_t& c : p) c = fewColors ? palette[rng.Int(0, 7)] : rng.Color();
        pics.push_back(std::move(p));
    }
    auto t = std::make_unique<TestTexture>(f, pics, w, h, id);
    // The key starts at the raw value of the first texel, so it is a value the texture really
    // contains, and spans up to three values more. Compressed formats and YUY2 are left out
    // because their texels share storage and have no raw value of their own. For formats narrower
    // than four bytes the rest of `raw` stays zero.
    if (rng.Chance(0.15) && pixel::Info(f).kind != pixel::Kind::Compressed && f != pixel::Format::YUY2) {
        uint32_t raw = 0;
        std::memcpy(&raw, t->levels[0].data(), std::min<size_t>(4, pixel::BytesPerPixel(f)));
        t->view.hasColorKey = true;
        t->view.colorKeyLow = raw;
        t->view.colorKeyHigh = raw + static_cast<uint32_t>(rng.Int(0, 3));
    }
    return t;
}

// States: a third fully random, the rest close to what the stamped routines take.
void RandomState(Rng& rng, State* s, const Target& t, TestTexture* tex[2], std::ostream& log) {
    SetDefaultState(s, t.hasDepth);
    s->viewport = {0, 0, t.ct.width, t.ct.height, 0, 1};
    // The rectangle can be empty (a width or height of 0) and can reach past the target or miss
    // it: on a 1x1 target, an origin of 10,10 lies wholly outside. Both rasterizers must clip it
    // alike.
    if (rng.Chance(0.15)) {
        s->viewport = {static_cast<uint32_t>(rng.Int(0, 10)), static_cast<uint32_t>(rng.Int(0, 10)),
                       static_cast<uint32_t>(rng.Int(0, 60)), static_cast<uint32_t>(rng.Int(0, 60)), 0, 1};
    }
    const bool wild = rng.Chance(0.33);
    uint32_t* rs = s->renderState;
    rs[D3DRENDERSTATE_CULLMODE] = static_cast<uint32_t>(rng.Int(1, 3));
    rs[D3DRENDERSTATE_SHADEMODE] = rng.Chance(0.2) ? D3DSHADE_FLAT : D3DSHADE_GOURAUD;
    // Without a depth buffer the && stops before Chance, so no random number is used. The sequence
    // therefore depends on the target, which is why the state is made from a probe with the same
    // format as the real targets.
    rs[D3DRENDERSTATE_ZENABLE] = t.hasDepth && rng.Chance(0.8);
    rs[D3DRENDERSTATE_ZWRITEENABLE] = rng.Chance(0.8);
    const uint32_t easyZ[] = {D3DCMP_LESSEQUAL, D3DCMP_LESS, D3DCMP_ALWAYS, D3DCMP_GREATEREQUAL};
    rs[D3DRENDERSTATE_ZFUNC] = wild ? static_cast<uint32_t>(rng.Int(1, 8)) : rng.Pick(easyZ);
    rs[D3DRENDERSTATE_DITHERENABLE] = rng.Chance(0.3);
    rs[D3DRENDERSTATE_ALPHABLENDENABLE] = rng.Chance(0.5);
    // Only this branch touches alpha test, fog, stencil, specular, colour key, wrap and fill mode.
    // In the other they keep what SetDefaultState gave them, which holds those scenes near the
    // stamped routines.
    if (wild) {
        rs[D3DRENDERSTATE_SRCBLEND] = static_cast<uint32_t>(rng.Int(1, 13));
        rs[D3DRENDERSTATE_DESTBLEND] = static_cast<uint32_t>(rng.Int(1, 13));
        rs[D3DRENDERSTATE_ALPHATESTENABLE] = rng.Chance(0.3);
        rs[D3DRENDERSTATE_ALPHAFUNC] = static_cast<uint32_t>(rng.Int(1, 8));
        rs[D3DRENDERSTATE_ALPHAREF] = static_cast<uint32_t>(rng.Int(0, 255));
        rs[D3DRENDERSTATE_FOGENABLE] = rng.Chance(0.3);
        rs[D3DRENDERSTATE_FOGTABLEMODE] = static_cast<uint32_t>(rng.Int(0, 3));
        rs[D3DRENDERSTATE_FOGCOLOR] = rng.Color();
        // Render states are 32-bit integers, so float values are stored by their bits. Start is
        // drawn from the lower half and end from the upper, which keeps linear fog running from
        // near to far.
        rs[D3DRENDERSTATE_FOGSTART] = FloatBits(rng.Float(0, 0.5f));
        rs[D3DRENDERSTATE_FOGEND] = FloatBits(rng.Float(0.5f, 1));
        rs[D3DRENDERSTATE_FOGDENSITY] = FloatBits(rng.Float(0, 3));
        rs[D3DRENDERSTATE_SPECULARENABLE] = rng.Chance(0.3);
        rs[D3DRENDERSTATE_STENCILENABLE] = rng.Chance(0.3);
        rs[D3DRENDERSTATE_STENCILFUNC] = static_cast<uint32_t>(rng.Int(1, 8));
        rs[D3DRENDERSTATE_STENCILREF] = static_cast<uint32_t>(rng.Int(0, 3));
        rs[D3DRENDERSTATE_STENCILFAIL] = static_cast<uint32_t>(rng.Int(1, 8));
        rs[D3DRENDERSTATE_STENCILZFAIL] = static_cast<uint32_t>(rng.Int(1, 8));
        rs[D3DRENDERSTATE_STENCILPASS] = static_cast<uint32_t>(rng.Int(1, 8));
        rs[D3DRENDERSTATE_COLORKEYENABLE] = rng.Chance(0.5);
        rs[D3DRENDERSTATE_TEXTUREFACTOR] = rng.Color();
        // The two low bits are the wrap flags of the two directions, so 0 to 3 gives each
        // combination, for coordinate set 0 only.
        rs[D3DRENDERSTATE_WRAP0] = static_cast<uint32_t>(rng.Int(0, 3));
        rs[D3DRENDERSTATE_FILLMODE] = rng.Chance(0.1) ? static_cast<uint32_t>(rng.Int(1, 2)) : uint32_t{D3DFILL_SOLID};
    } else {
        // With BOTHSRCALPHA as the source factor, Direct3D takes inverse source alpha for the
        // destination and ignores DESTBLEND, so the ZERO beside it must have no effect. ONE with
        // ZERO is blending that simply replaces the colour.
        const uint32_t blends[][2] = {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}, {D3DBLEND_ONE, D3DBLEND_ONE},
                                      {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO}, {D3DBLEND_ONE, D3DBLEND_ZERO}};
        const auto& b = blends[rng.Int(0, 3)];
        rs[D3DRENDERSTATE_SRCBLEND] = b[0];
        rs[D3DRENDERSTATE_DESTBLEND] = b[1];
    }
    // Stages.
    const int stages = rng.Int(0, 2);
    for (int i = 0; i < 2; ++i) s->texture[i] = i < stages && tex[i] ? &tex[i]->view : nullptr;
    for (int i = 0; i < stages; ++i) {
        uint32_t* ts = s->stage[i];
        // A wild argument is a source from 0 to 4 (diffuse, current, texture, factor, specular)
        // with optional modifier bits on top: texture, 2, with the complement bit 0x10 gives 0x12,
        // the inverted texture.
        auto pickArg = [&](bool texFirst) {
            const uint32_t easy[] = {D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT};
            if (!wild) return texFirst ? uint32_t{D3DTA_TEXTURE} : rng.Pick(easy);
            return static_cast<uint32_t>(rng.Int(0, 4)) | (rng.Chance(0.2) ? D3DTA_COMPLEMENT : 0) |
                   (rng.Chance(0.2) ? D3DTA_ALPHAREPLICATE : 0);
        };
        const uint32_t easyOps[] = {D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_ADD};
        const uint32_t easyAlpha[] = {D3DTOP_DISABLE, D3DTOP_SELECTARG1, D3DTOP_MODULATE};
        // The wild range starts at 2 because 1 is DISABLE, which would end the cascade and make
        // the stage count in the log untrue. The alpha operation below may be 1, since that
        // switches off alpha alone.
        ts[D3DTSS_COLOROP] = wild ? static_cast<uint32_t>(rng.Int(2, 24)) : (i == 1 ? uint32_t{D3DTOP_MODULATE} : rng.Pick(easyOps));
        ts[D3DTSS_COLORARG1] = pickArg(true);
        ts[D3DTSS_COLORARG2] = wild ? pickArg(false) : uint32_t{D3DTA_CURRENT};
        ts[D3DTSS_ALPHAOP] = wild ? static_cast<uint32_t>(rng.Int(1, 24)) : rng.Pick(easyAlpha);
        ts[D3DTSS_ALPHAARG1] = pickArg(true);
        ts[D3DTSS_ALPHAARG2] = wild ? pickArg(false) : uint32_t{D3DTA_DIFFUSE};
        // Either stage may read either coordinate set, so both stages can share one and set 1 can
        // feed stage 0.
        ts[D3DTSS_TEXCOORDINDEX] = static_cast<uint32_t>(rng.Int(0, 1));
        const uint32_t easyAddr[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP};
        ts[D3DTSS_ADDRESSU] = wild ? static_cast<uint32_t>(rng.Int(1, 4)) : rng.Pick(easyAddr);
        ts[D3DTSS_ADDRESSV] = wild ? static_cast<uint32_t>(rng.Int(1, 4)) : ts[D3DTSS_ADDRESSU];
        ts[D3DTSS_BORDERCOLOR] = rng.Color();
        // Drawn in wild states as well, though used only in the others: one value for both
        // filters, so that magnified and minified parts are both point sampled (1) or both linear
        // (2).
        const uint32_t f = static_cast<uint32_t>(rng.Int(1, 2));
        ts[D3DTSS_MAGFILTER] = wild ? static_cast<uint32_t>(rng.Int(1, 5)) : f;
        ts[D3DTSS_MINFILTER] = wild ? static_cast<uint32_t>(rng.Int(1, 3)) : f;
        ts[D3DTSS_MIPFILTER] = wild ? static_cast<uint32_t>(rng.Int(1, 3)) : uint32_t{D3DTFP_NONE};
        // The level may lie beyond the last one the texture has, for example 3 on a texture with
        // one level, and both rasterizers must settle on the same texel.
        ts[D3DTSS_MAXMIPLEVEL] = wild && rng.Chance(0.2) ? static_cast<uint32_t>(rng.Int(0, 3)) : 0u;
        ts[D3DTSS_MIPMAPLODBIAS] = FloatBits(wild && rng.Chance(0.2) ? rng.Float(-1, 1) : 0.0f);
    }
    // Disabling the first unused stage ends the cascade there. With no stages this turns off stage
    // 0 and the draw shows vertex colour only; with two there is nothing to write.
    if (stages < 2) s->stage[stages][D3DTSS_COLOROP] = D3DTOP_DISABLE;
    // States are logged as the raw Direct3D numbers, so a failing one can be typed back into a
    // fixed test.
    log << (wild ? "wild" : "easy") << " stages=" << stages << " cull=" << rs[D3DRENDERSTATE_CULLMODE]
        << " shade=" << rs[D3DRENDERSTATE_SHADEMODE] << " z=" << rs[D3DRENDERSTATE_ZENABLE] << "/"
        << rs[D3DRENDERSTATE_ZFUNC] << "/" << rs[D3DRENDERSTATE_ZWRITEENABLE]
        << " blend=" << rs[D3DRENDERSTATE_ALPHABLENDENABLE] << ":" << rs[D3DRENDERSTATE_SRCBLEND] << "/"
        << rs[D3DRENDERSTATE_DESTBLEND] << " dither=" << rs[D3DRENDERSTATE_DITHERENABLE]
        << " atest=" << rs[D3DRENDERSTATE_ALPHATESTENABLE] << " fog=" << rs[D3DRENDERSTATE_FOGENABLE] << "/"
        << rs[D3DRENDERSTATE_FOGTABLEMODE] << " specular=" << rs[D3DRENDERSTATE_SPECULARENABLE]
        << " stencil=" << rs[D3DRENDERSTATE_STENCILENABLE] << " fill=" << rs[D3DRENDERSTATE_FILLMODE];
    for (int i = 0; i < stages; ++i) {
        const uint32_t* ts = s->stage[i];
        log << " | stage" << i << " tex=" << (s->texture[i] ? pixel::Name(s->texture[i]->format) : "none") << " op="
            << ts[D3DTSS_COLOROP] << "(" << ts[D3DTSS_COLORARG1] << "," << ts[D3DTSS_COLORARG2] << ") aop="
            << ts[D3DTSS_ALPHAOP] << "(" << ts[D3DTSS_ALPHAARG1] << "," << ts[D3DTSS_ALPHAARG2]
            << ") set=" << ts[D3DTSS_TEXCOORDINDEX] << " addr=" << ts[D3DTSS_ADDRESSU] << "/" << ts[D3DTSS_ADDRESSV]
            << " filter=" << ts[D3DTSS_MAGFILTER] << "/" << ts[D3DTSS_MINFILTER] << "/" << ts[D3DTSS_MIPFILTER];
    }
    log << "\n";
}

Vertex RandomVertex(Rng& rng, float w, float h) {
    Vertex v;
    // Positions reach 8 pixels beyond each side, so many triangles cross the target's border and
    // need clipping.
    v.x = rng.Float(-8, w + 8);
    v.y = rng.Float(-8, h + 8);
    // 3.3 becomes 3.5 and 3.2 becomes 3.0. Exact hits on a pixel centre, where the fill rule
    // decides who owns the pixel, would almost never come from unrounded floats.
    if (rng.Chance(0.3)) v.x = std::round(v.x * 2) / 2, v.y = std::round(v.y * 2) / 2;  // on centres and edges
    v.z = rng.Float(0, 1);
    // Kept well above zero, since perspective correction divides by the interpolated value. The
    // ends differ by a factor of ten, which bends the texture strongly.
    v.rhw = rng.Float(0.2f, 2.0f);
    v.diffuse = rng.Color();
    v.specular = rng.Color();
    // Going below 0 and above 1 brings the addressing modes into play.
    for (auto& t : v.tex) t[0] = rng.Float(-2, 3), t[1] = rng.Float(-2, 3);
    return v;
}

std::vector<Vertex> RandomGeometry(Rng& rng, Primitive* prim, std::vector<uint16_t>* indices, float w, float h) {
    std::vector<Vertex> v;
    // Out of ten: 0 to 2 a mesh, 3 slivers, 4 a huge triangle, 5 off-screen, and 6 to 9 plain
    // random vertices.
    const int kind = rng.Int(0, 9);
    if (kind <= 2) {  // a mesh of shared edges as an indexed list
        const int n = rng.Int(2, 5);
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                Vertex p = RandomVertex(rng, w, h);
                // The grid runs from 2 pixels before the target to 2 past it, then each point is
                // shaken by up to 2. For w = 20, n = 4 and i = 2 the column is -2 + 24 * 2 / 4 =
                // 10 before the shake. RandomVertex's own position is thrown away.
                p.x = -2 + (w + 4) * i / n + rng.Float(-2, 2);
                p.y = -2 + (h + 4) * j / n + rng.Float(-2, 2);
                v.push_back(p);
            }
        }
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                // Corners of one cell, in rows of n + 1 points: for n = 2, j = 1, i = 0 they are a
                // = 3, b = 4, c = 6, d = 7. The triangles a b c and b d c share the edge b-c,
                // where no pixel may differ in being drawn twice or missed.
                const uint16_t a = static_cast<uint16_t>(j * (n + 1) + i), b = static_cast<uint16_t>(a + 1),
                               c = static_cast<uint16_t>(a + n + 1), d = static_cast<uint16_t>(c + 1);
                indices->insert(indices->end(), {a, b, c, b, d, c});
            }
        }
        // For n = 2 this adds index 12 to a mesh of 9 vertices and makes 25 indices, so the list
        // also stops being a multiple of three.
        if (rng.Chance(0.2)) indices->push_back(static_cast<uint16_t>(v.size() + 3));  // a bad index
        *prim = Primitive::TriangleList;
        return v;
    }
    const int count = rng.Int(3, 12);
    for (int i = 0; i < count; ++i) v.push_back(RandomVertex(rng, w, h));
    if (kind == 3) {  // slivers
        // Each x is pulled to 2% of its distance from the first vertex, so a triangle 50 pixels
        // wide becomes 1 wide and often passes between pixel centres.
        for (size_t i = 1; i < v.size(); ++i) {
            v[i].x = v[0].x + (v[i].x - v[0].x) * 0.02f;
        }
    } else if (kind == 4) {  // huge
        // Only the first vertex is moved, so its edges cross the whole target at very large
        // coordinates while the other vertices stay near. In a fan this affects all the triangles.
        v[0].x = rng.Float(-1e6f, 1e6f), v[0].y = rng.Float(-1e6f, 1e6f);
    } else if (kind == 5) {  // far off-screen
        // Targets are at most 200 wide and x starts no lower than -8, so nothing can touch the
        // picture; both must leave the cleared target as it is.
        for (Vertex& p : v) p.x += 5000;
    }
    // The indices stay empty here, so vertices are used in order. The count of 3 to 12 need not
    // suit the primitive: a triangle list of 8 vertices has two left over.
    const Primitive prims[] = {Primitive::TriangleList, Primitive::TriangleStrip, Primitive::TriangleFan,
                               Primitive::TriangleStrip, Primitive::LineList,    Primitive::LineStrip,
                               Primitive::PointList};
    *prim = rng.Pick(prims);
    return v;
}

// Rectangles whose texture is mapped along the axes (u from x, v from y) at one depth and rhw
// with one colour: panels, text and sprites, which the fast rasterizer draws row by row from
// filtered texel rows. A strip of one, or a list of a few.
std::vector<Vertex> RandomRectangles(Rng& rng, Primitive* prim, std::vector<uint16_t>* indices, float w, float h) {
    std::vector<Vertex> v;
    const int count = rng.Int(1, 4);
    for (int q = 0; q < count; ++q) {
        // The ends are drawn independently, so a rectangle may run right to left or bottom to top.
        // Flipping one axis turns the winding round, and culling may then drop it; flipping both
        // restores it.
        float x[2] = {rng.Float(-8, w + 8), rng.Float(-8, w + 8)}, y[2] = {rng.Float(-8, h + 8), rng.Float(-8, h + 8)};
        if (rng.Chance(0.3)) {
            for (float& c : x) c = std::round(c * 2) / 2;
            for (float& c : y) c = std::round(c * 2) / 2;
        }
        // Exactly 0 and 1 are the limits of the depth range, and 1 also equals the most common
        // clear depth, so equal-depth comparisons are tried.
        const float z = rng.Chance(0.3) ? static_cast<float>(rng.Int(0, 1)) : rng.Float(0, 1);
        const float rhw = rng.Float(0.2f, 2.0f);
        const uint32_t diffuse = rng.Color(), specular = rng.Color();
        float u[2][2], t[2][2];  // [set][end]
        for (int set = 0; set < 2; ++set) {
            u[set][0] = rng.Float(-2, 3), u[set][1] = rng.Float(-2, 3);
            t[set][0] = rng.Float(-2, 3), t[set][1] = rng.Float(-2, 3);
        }
        const uint16_t base = static_cast<uint16_t>(v.size());
        for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
                Vertex p = V(x[i], y[j], z, diffuse, 0, 0, rhw);
                p.specular = specular;
                // u depends only on the column i and v only on the row j, which is what makes the
                // mapping run along the axes. Computing either from both would turn these into
                // ordinary triangles.
                for (int set = 0; set < 2; ++set) p.tex[set][0] = u[set][i], p.tex[set][1] = t[set][j];
                v.push_back(p);
            }
        }
        // Vertices go row by row, so the two triangles share the diagonal 1-2 and have the same
        // winding. `base` moves them on per rectangle: the second uses 4, 5, 6, 5, 7, 6.
        for (int i : {0, 1, 2, 1, 3, 2}) indices->push_back(static_cast<uint16_t>(base + i));
    }
    *prim = Primitive::TriangleList;
    // The four corners are already in strip order, so a single rectangle can drop its indices and
    // make the same two triangles as a strip.
    if (count == 1 && rng.Chance(0.5)) {
        indices->clear();
        *prim = Primitive::TriangleStrip;
    }
    return v;
}

// Copies of the whole buffers, needed because each target is destroyed before the comparison.
struct Outcome {
    std::vector<uint8_t> color, depth;
};

// The depth layout DirectX 7 cards report (and the machines describe): depth in the high bits,
// stencil in the low ones.
void DepthHigh(Target& t) {
    pixel::DepthLayout& l = t.dt.layout;
    // For D24S8 this is 4 * 8 - 24 = 8: depth takes bits 8 to 31 and stencil the bits below. A
    // format with no spare bits, such as D16, gets a shift of 0.
    l.zShift = static_cast<uint8_t>(l.bytes * 8 - l.zBits);
    l.sShift = 0;
}

// `large`: a target of many tiles and many draws, rendered with two or three threads, so that
// tiles render while the rest of the scene is still being recorded, and threads take tiles of
// each other's share. Small targets (one to four tiles) go up to four threads: some have no
// tile of their own.
bool RunScene(uint32_t seed, std::string* report, bool rectangles = false, bool large = false) {
    Rng rng(seed);
    const pixel::Format cf = rng.Pick(kTargets), df = rng.Pick(kDepths);
    const int most = large ? 200 : 70, least = large ? 130 : 1;
    const uint32_t w = static_cast<uint32_t>(rng.Int(least, most)), h = static_cast<uint32_t>(rng.Int(least, most));
    // The ids differ between the two textures and between seeds: seed 1 uses 1002 and 1003, seed 2
    // uses 1004 and 1005. The braces also guarantee that the first texture takes its random
    // numbers before the second.
    std::unique_ptr<TestTexture> textures[2] = {RandomTexture(rng, 1000 + seed * 2), RandomTexture(rng, 1001 + seed * 2)};
    TestTexture* tex[2] = {textures[0].get(), textures[1].get()};
    const uint32_t clearColor = rng.Color(), clearStencil = static_cast<uint32_t>(rng.Int(0, 3));
    const float clearZ = rng.Chance(0.5) ? 1.0f : rng.Float(0, 1);
    // One recorded draw, kept so that both rasterizers replay identical input. The state points at
    // the views inside `textures`, which must therefore live until both have finished.
    struct DrawSpec {
        State state;
        Primitive prim;
        std::vector<Vertex> v;
        std::vector<uint16_t> indices;
    };
    std::ostringstream log;
    // Every other scene keeps its depth in the high bits (the seed decides, not the generator, so
    // that a seed draws the same scene either way).
    const bool depthHigh = (seed / 3) % 2 == 1;
    log << "seed " << seed << ": target " << pixel::Name(cf) << " " << w << "x" << h << " depth "
        << pixel::Name(df) << (depthHigh ? " (depth high)" : "") << "\n";
    std::vector<DrawSpec> draws(static_cast<size_t>(large ? rng.Int(16, 40) : rng.Int(1, 4)));
    // Never drawn to: it only tells RandomState the size and whether there is a depth buffer.
    Target probe(w, h, cf, df);
    if (depthHigh) DepthHigh(probe);
    for (DrawSpec& d : draws) {
        RandomState(rng, &d.state, probe, tex, log);
        const bool rectangle = rectangles || (large && rng.Chance(0.3));
        d.v = rectangle ? RandomRectangles(rng, &d.prim, &d.indices, static_cast<float>(w), static_cast<float>(h))
                        : RandomGeometry(rng, &d.prim, &d.indices, static_cast<float>(w), static_cast<float>(h));
    }
    // Small scenes use 0 to 4 threads and large ones 2 or 3: seed 7 gives 2 in a small scene and 3
    // in a large one.
    const int threads = large ? 2 + static_cast<int>(seed % 2) : static_cast<int>(seed % 5);  // 0: inline
    Outcome out[2];
    // Pass 0 is the reference, pass 1 the fast one. Each gets its own rasterizer and target, so
    // nothing carries over between them.
    for (int k = 0; k < 2; ++k) {
        std::unique_ptr<Rasterizer> r = k == 0 ? CreateReferenceRasterizer() : CreateFastRasterizer(threads);
        Target t(w, h, cf, df);
        if (depthHigh) DepthHigh(t);
        t.Bind(*r);
        r->BeginScene();
        ClearTarget(*r, t, clearColor, clearZ, clearStencil);
        for (const DrawSpec& d : draws) DrawVertices(*r, d.state, d.prim, d.v, d.indices);
        r->EndScene();
        // Drawing may still be under way on other threads until this returns. It has to come
        // before the guard check and the copies, and before `t`, which is destroyed ahead of `r`.
        r->Flush();
        if (!t.Intact()) {
            *report = log.str() + (k ? "fast" : "reference") + " wrote outside the target";
            return false;
        }
        out[k].color = t.color.bytes;
        out[k].depth = t.depth.bytes;
    }
    const size_t bpp = pixel::BytesPerPixel(cf);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            Target t(w, h, cf, df);  // for the pitch
            // The pixels start after the guard bytes. For x = 3, y = 2 and two bytes per pixel the
            // offset is kGuard + 2 * pitch + 6.
            const size_t at = Buffer::kGuard + static_cast<size_t>(t.color.pitch) * y + x * bpp;
            // Zeroed first because only `bpp` bytes are copied, 2 to 4. All bits of the pixel
            // count, including the unused ones of the X formats.
            uint32_t a = 0, b = 0;
            std::memcpy(&a, &out[0].color[at], bpp);
            std::memcpy(&b, &out[1].color[at], bpp);
            if (a != b) {
                std::ostringstream s;
                s << log.str() << "colour differs at " << x << "," << y << ": reference " << std::hex << a << " fast " << b
                  << std::dec << " (threads " << threads << ")";
                *report = s.str();
                return false;
            }
        }
    }
    // Compared as raw bytes after the colour, so a colour mismatch is reported first, with its
    // position, and this one without.
    if (out[0].depth != out[1].depth) {
        *report = log.str() + "depth/stencil buffers differ";
        return false;
    }
    return true;
}

TEST(Differential, FastMatchesReferenceOnRandomScenes) {
    // Thousands of scenes in optimised builds; fewer in the slow sanitizer build (VARNEL_DIFF_SCENES
    // sets the number).
#ifdef NDEBUG
    constexpr uint32_t kDefaultScenes = 3000;
#else
    constexpr uint32_t kDefaultScenes = 400;
#endif
    const char* env = std::getenv("VARNEL_DIFF_SCENES");
    // Text that isn't a number reads as 0 and runs no scene. Only this test looks at the variable;
    // the others have fixed counts.
    const uint32_t scenes = env ? static_cast<uint32_t>(std::atoi(env)) : kDefaultScenes;
    int failures = 0;
    // Three reports are enough to see a pattern, and each carries the full log of its scene. Seeds
    // start at 1, so a reported seed can be passed straight to RunScene.
    for (uint32_t seed = 1; seed <= scenes && failures < 3; ++seed) {
        std::string report;
        if (!RunScene(seed, &report)) {
            ADD_FAILURE() << report;
            ++failures;
        }
    }
}

// Axis-mapped rectangles under the same random states and targets (random triangles never
// map their texture along the axes).
TEST(Differential, FastMatchesReferenceOnAxisMappedRectangles) {
#ifdef NDEBUG
    constexpr uint32_t kScenes = 3000;
#else
    constexpr uint32_t kScenes = 400;
#endif
    int failures = 0;
    for (uint32_t seed = 1; seed <= kScenes && failures < 3; ++seed) {
        std::string report;
        // A seed has the same target, textures and first state here as in the test above; the
        // scenes part at the first geometry.
        if (!RunScene(seed, &report, true)) {
            ADD_FAILURE() << "rectangles: " << report;
            ++failures;
        }
    }
}

// Cube maps: random faces, sizes, formats and mip chains, directions (s, t, r) from a set of three
// floats, and the stage's filters; both rasterizers must pick the same face and texels.
bool RunCubeScene(uint32_t seed, std::string* report) {
    Rng rng(seed);
    const pixel::Format cf = rng.Pick(kTargets);
    const uint32_t w = static_cast<uint32_t>(rng.Int(1, 48)), h = static_cast<uint32_t>(rng.Int(1, 48));
    const pixel::Format tf = rng.Pick(kTextures);
    const uint32_t size = rng.Chance(0.7) ? 1u << rng.Int(0, 4) : static_cast<uint32_t>(rng.Int(1, 12));
    const int levels = rng.Chance(0.5) ? rng.Int(1, 4) : 1;
    uint32_t palette[8];  // palettised faces take few colours
    for (uint32_t& c : palette) c = rng.Color();
    // Indexed by face, then level, then texel. The six faces share size, level count and format.
    std::vector<std::vector<std::vector<uint32_t>>> pictures(6);
    for (auto& face : pictures) {
        for (int l = 0; l < levels; ++l) {
            const uint32_t ls = std::max(1u, size >> l);
            std::vector<uint32_t> p(ls * ls);
            for (uint32_t& c : p) c = tf == pixel::Format::P8 ? palette[rng.Int(0, 7)] : rng.Color();
            face.push_back(std::move(p));
        }
    }
    TestCube cube(tf, pictures, size, 5000 + seed);
    State probeState;
    // No depth format is given, so the cube scenes compare colour only.
    Target probe(w, h, cf);
    probeState = MakeState(probe);
    probeState.texture[0] = &cube.view;
    uint32_t* ts = probeState.stage[0];
    ts[D3DTSS_COLOROP] = rng.Chance(0.5) ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE;
    ts[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
    ts[D3DTSS_ADDRESSU] = static_cast<uint32_t>(rng.Int(1, 4));
    ts[D3DTSS_ADDRESSV] = static_cast<uint32_t>(rng.Int(1, 4));
    ts[D3DTSS_MAGFILTER] = static_cast<uint32_t>(rng.Int(1, 2));
    ts[D3DTSS_MINFILTER] = static_cast<uint32_t>(rng.Int(1, 2));
    ts[D3DTSS_MIPFILTER] = static_cast<uint32_t>(rng.Int(1, 3));
    ts[D3DTSS_MIPMAPLODBIAS] = FloatBits(rng.Chance(0.3) ? rng.Float(-1, 1) : 0.0f);
    std::vector<Vertex> v(static_cast<size_t>(rng.Int(3, 9)));
    for (Vertex& p : v) {
        p = RandomVertex(rng, static_cast<float>(w), static_cast<float>(h));
        // The largest component picks the face, whatever the length: (0.5, -3, 1) points at the
        // negative y face. The scale changes per vertex, so lengths differ within a triangle and
        // directions may cross several faces between its corners.
        const float scale = rng.Chance(0.3) ? 8.0f : 1.5f;
        p.tex[0][0] = rng.Float(-scale, scale), p.tex[0][1] = rng.Float(-scale, scale);
        p.texR[0] = rng.Float(-scale, scale);
        // With all components zero there is no largest one to divide by, yet both rasterizers must
        // give the same texel.
        if (rng.Chance(0.1)) p.tex[0][0] = p.tex[0][1] = p.texR[0] = 0.0f;  // no direction at all
    }
    const Primitive prims[] = {Primitive::TriangleList, Primitive::TriangleStrip, Primitive::TriangleFan,
                               Primitive::LineStrip, Primitive::PointList};
    const Primitive prim = rng.Pick(prims);
    std::ostringstream log;
    log << "cube seed " << seed << ": target " << pixel::Name(cf) << " " << w << "x" << h << " texture "
        << pixel::Name(tf) << " " << size << " levels " << levels << " filter " << ts[D3DTSS_MAGFILTER] << "/"
        << ts[D3DTSS_MINFILTER] << "/" << ts[D3DTSS_MIPFILTER] << " primitive " << static_cast<int>(prim);
    std::vector<uint8_t> out[2];
    for (int k = 0; k < 2; ++k) {
        std::unique_ptr<Rasterizer> r = k == 0 ? CreateReferenceRasterizer() : CreateFastRasterizer(static_cast<int>(seed % 3));
        Target t(w, h, cf);
        t.Bind(*r);
        ClearTarget(*r, t, 0xFF102030);
        // Unlike RunScene, this draws without BeginScene and EndScene, so Flush alone has to
        // complete the picture before it is copied.
        DrawVertices(*r, probeState, prim, v);
        r->Flush();
        out[k] = t.color.bytes;
    }
    // The whole buffers are compared, guard bytes included, so a stray write by just one of the
    // two also counts as a difference.
    if (out[0] != out[1]) {
        *report = log.str() + ": the pictures differ";
        return false;
    }
    return true;
}

TEST(Differential, FastMatchesReferenceWhileTilesRenderDuringRecording) {
#ifdef NDEBUG
    // Far fewer than for the small scenes, since each has 16 to 40 draws on a target of at least
    // 130x130.
    constexpr uint32_t kScenes = 40;
#else
    constexpr uint32_t kScenes = 6;
#endif
    int failures = 0;
    for (uint32_t seed = 1; seed <= kScenes && failures < 3; ++seed) {
        std::string report;
        // The last argument selects the large scene; about three in ten of its draws are
        // axis-mapped rectangles, mixed with the other geometry.
        if (!RunScene(seed, &report, false, true)) {
            ADD_FAILURE() << "large scene: " << report;
            ++failures;
        }
    }
}

TEST(Differential, FastMatchesReferenceWithCubeMaps) {
    int failures = 0;
    for (uint32_t seed = 1; seed <= 600 && failures < 3; ++seed) {
        std::string report;
        if (!RunCubeScene(seed, &report)) {
            ADD_FAILURE() << report;
            ++failures;
        }
    }
}

// Small triangles are covered straight from their edge functions up to a width within a tile,
// wider ones span by span: triangles just under, exactly at and just over that width, from every
// column offset of a vector and against the tile's right edge (where chunks move left), under
// the demo's two-stage state with a depth test, Gouraud and flat.
TEST(Differential, SmallTrianglesAtTheCoverageWidthMatchReference) {
    auto picture = [](uint32_t seed) {
        Rng rng(seed);
        std::vector<uint32_t> p(64);
        for (uint32_t& c : p) c = rng.Color();
        return p;
    };
    TestTexture a(pixel::Format::R5G6B5, {picture(11)}, 8, 8, 1);
    TestTexture b(pixel::Format::A8R8G8B8, {picture(12)}, 8, 8, 2);
    std::vector<Vertex> v;
    float y = 1;
    for (float width : {31.0f, 32.0f, 33.0f}) {
        // The last three offsets put the final covered column at 62, 63 and 95, whatever the
        // width; 95 is the last column of the target.
        for (float x : {0.0f, 1.0f, 3.0f, 5.0f, 7.0f, 64.0f - width - 1.0f, 64.0f - width, 96.0f - width}) {
            // Width 31 at x = 0 gives 0.5 and 30.5, the centres of columns 0 and 30. The corners
            // lie 0.25 further out, so the widest row covers exactly 31 columns without depending
            // on how ties on an edge are settled.
            const float x0 = x + 0.5f, x1 = x0 + width - 1.0f;  // the centres of `width` columns
            v.push_back(V(x0 - 0.25f, y, 0.2f, 0xFF204060, 0.1f, 0.2f, 1.0f));
            v.push_back(V(x1 + 0.25f, y + 1.5f, 0.7f, 0xFFC08040, 2.3f, 0.9f, 0.5f));
            v.push_back(V(x0 - 0.25f, y + 3.0f, 0.4f, 0xFF80FF20, 0.6f, 1.7f, 2.0f));
            // The first tip is at 1 + 1.5 = 2.5, the centre of row 2, and steps of 4 keep the
            // others on centres too. The triangles don't overlap, and the 24 of them end at y =
            // 96, inside the target's 100 rows.
            y += 4.0f;  // the tip (the widest row) on a row of centres
        }
    }
    for (bool flat : {false, true}) {
        std::vector<uint8_t> out[2];
        for (int k = 0; k < 2; ++k) {
            std::unique_ptr<Rasterizer> r = k == 0 ? CreateReferenceRasterizer() : CreateFastRasterizer(0);
            Target t(96, 100, pixel::Format::X8R8G8B8, pixel::Format::D16);
            t.Bind(*r);
            ClearTarget(*r, t, 0xFF000000, 1.0f);
            State s = MakeState(t);
            s.texture[0] = &a.view;
            s.texture[1] = &b.view;
            s.stage[0][D3DTSS_COLOROP] = D3DTOP_ADD;
            s.stage[1][D3DTSS_COLOROP] = D3DTOP_MODULATE;
            s.stage[1][D3DTSS_TEXCOORDINDEX] = 1;
            for (int i = 0; i < 2; ++i) {
                s.stage[i][D3DTSS_ALPHAOP] = D3DTOP_DISABLE;
                s.stage[i][D3DTSS_MAGFILTER] = D3DTFG_LINEAR;
                s.stage[i][D3DTSS_MINFILTER] = D3DTFN_LINEAR;
            }
            s.renderState[D3DRENDERSTATE_SHADEMODE] = flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD;
            DrawVertices(*r, s, Primitive::TriangleList, v);
            r->Flush();
            out[k] = t.color.bytes;
        }
        EXPECT_TRUE(out[0] == out[1]) << (flat ? "flat" : "Gouraud");
    }
}

// The demo's states run in stamped routines: with the marker on, no pixel shows the marker.
TEST(Differential, DemoStatesUseStampedRoutines) {
    // The variable is set just while the rasterizer is created, which is when it must be read, and
    // removed at once so that rasterizers made by later tests draw normal colours.
    setenv("VARNEL_RASTER_MARK", "1", 1);
    std::unique_ptr<Rasterizer> r = CreateFastRasterizer(0);
    unsetenv("VARNEL_RASTER_MARK");
    for (pixel::Format cf : {pixel::Format::X8R8G8B8, pixel::Format::R5G6B5}) {
        Target t(32, 32, cf, pixel::Format::D16);
        t.Bind(*r);
        ClearTarget(*r, t, 0xFF000000, 1.0f);
        TestTexture a(pixel::Format::R5G6B5, {std::vector<uint32_t>(64, 0xFF406080)}, 8, 8, 1);
        TestTexture b(pixel::Format::A8R8G8B8, {std::vector<uint32_t>(64, 0x80C0C0C0)}, 8, 8, 2);
        State s = MakeState(t);
        // Background: stage 0 selects the texture, linear, at depth 1.
        s.texture[0] = &a.view;
        s.stage[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        s.stage[0][D3DTSS_ALPHAOP] = D3DTOP_DISABLE;
        s.stage[0][D3DTSS_MAGFILTER] = D3DTFG_LINEAR;
        s.stage[0][D3DTSS_MINFILTER] = D3DTFN_LINEAR;
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(0, 0, 32, 32, 1.0f));
        // Model: (environment + diffuse) x texture.
        s.stage[0][D3DTSS_COLOROP] = D3DTOP_ADD;
        s.texture[1] = &b.view;
        s.stage[1][D3DTSS_COLOROP] = D3DTOP_MODULATE;
        s.stage[1][D3DTSS_ALPHAOP] = D3DTOP_DISABLE;
        s.stage[1][D3DTSS_TEXCOORDINDEX] = 1;
        s.stage[1][D3DTSS_MAGFILTER] = D3DTFG_LINEAR;
        s.stage[1][D3DTSS_MINFILTER] = D3DTFN_LINEAR;
        s.renderState[D3DRENDERSTATE_CULLMODE] = D3DCULL_CCW;
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(4, 4, 28, 16, 0.5f, 0xFF203040));
        // Text: modulate colour and alpha, blended, depth ALWAYS.
        s.stage[1][D3DTSS_COLOROP] = D3DTOP_DISABLE;
        // Stage 1 still has its texture bound, but its disabled colour operation ends the cascade,
        // so only stage 0 counts here.
        s.stage[0][D3DTSS_COLOROP] = D3DTOP_MODULATE;
        s.stage[0][D3DTSS_ALPHAOP] = D3DTOP_MODULATE;
        s.stage[0][D3DTSS_ALPHAARG2] = D3DTA_DIFFUSE;
        s.stage[0][D3DTSS_COLORARG2] = D3DTA_DIFFUSE;
        s.texture[0] = &b.view;
        s.renderState[D3DRENDERSTATE_ZFUNC] = D3DCMP_ALWAYS;
        s.renderState[D3DRENDERSTATE_ALPHABLENDENABLE] = TRUE;
        s.renderState[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_SRCALPHA;
        s.renderState[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_INVSRCALPHA;
        s.renderState[D3DRENDERSTATE_CULLMODE] = D3DCULL_NONE;
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(8, 20, 24, 30, 0.0f, 0xC0FFFFFF));
        // A state no stamped routine covers (fog) does show the marker.
        s.renderState[D3DRENDERSTATE_FOGENABLE] = TRUE;
        // Confined to row 31, so that the check for unmarked pixels can cover rows 0 to 30.
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(0, 31, 32, 32, 0.0f));
        r->Flush();
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_NE(t.Pixel(x, y) & 0xFFFFFF, 0xFF00FFu) << pixel::Name(cf) << " " << x << "," << y;
        if (cf == pixel::Format::X8R8G8B8) {
            // Shows that marking is really on; without this the loop above would pass even if the
            // marker were never drawn. The exact value is tested only on the 32-bit target.
            EXPECT_EQ(t.Pixel(5, 31), 0xFFFF00FFu);
        }
    }
}

}  // namespace
