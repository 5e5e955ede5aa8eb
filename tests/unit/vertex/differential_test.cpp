// The fast vertex pipeline against the reference one on thousands of seeded random scenes:
// vertex formats with blend weights, normals, colours and coordinate sets of one to four floats,
// random matrices, lights of every kind, materials and colour sources, fog, generated and
// transformed coordinates, user planes, guard bands, viewports, every primitive type, indexed
// or not, clipping on or off. The two must agree bit for bit: both perform the same operations
// in the same order, so the tolerance is zero. A failure prints the seed and the first vertex
// that differs.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "vertex_fixture.h"

namespace {

using namespace vt;

// Wraps one Mersenne Twister that a test seeds per scene and hands by reference to the generators
// below. Each call advances the same sequence, so adding, removing or moving a draw changes what
// follows it for that seed. The standard leaves the distributions' algorithms and the order of
// function arguments to the implementation, so a printed seed is best replayed with the same
// compiler and library.
class Rng {
public:
    explicit Rng(uint32_t seed) : gen_(seed) {}
    // Needs lo <= hi. The range is half open, so hi itself is nominally left out.
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen_); }
    // Both ends are included: Int(0, 5) can index a table of six. Needs lo <= hi.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(gen_); }
    uint32_t Bits() { return static_cast<uint32_t>(gen_()); }

private:
    std::mt19937 gen_;
};

// The angles run a little past pi either way, so a full turn about each axis is covered. Vectors
// are rows here and the left factor of Multiply applies first: x, then y, then z.
D3DMATRIX RandomRotation(Rng& r) {
    const float a = r.Uniform(-3.2f, 3.2f), b = r.Uniform(-3.2f, 3.2f), c = r.Uniform(-3.2f, 3.2f);
    D3DMATRIX x = Identity(), y = Identity(), z = Identity();
    x._22 = std::cos(a), x._23 = std::sin(a), x._32 = -std::sin(a), x._33 = std::cos(a);
    y._11 = std::cos(b), y._13 = -std::sin(b), y._31 = std::sin(b), y._33 = std::cos(b);
    z._11 = std::cos(c), z._12 = std::sin(c), z._21 = -std::sin(c), z._22 = std::cos(c);
    return vertex::Multiply(vertex::Multiply(x, y), z);
}

// Three in ten worlds scale each axis differently, which makes transforming normals harder than a
// uniform scale does.
D3DMATRIX RandomWorld(Rng& r) {
    const float s = r.Uniform(0.5f, 2.0f);
    D3DMATRIX scale = r.Chance(0.3) ? Scaling(r.Uniform(0.3f, 2.0f), r.Uniform(0.3f, 2.0f), r.Uniform(0.3f, 2.0f))
                                    : Scaling(s, s, s);
    D3DMATRIX m = vertex::Multiply(scale, RandomRotation(r));
    // Written into the fourth row after the product, so neither the scale nor the rotation touches
    // the translation.
    m._41 = r.Uniform(-1, 1), m._42 = r.Uniform(-1, 1), m._43 = r.Uniform(-1, 1);
    return m;
}

// For texture matrices, which need not be invertible or affine: about a third of the elements are
// zero and the last column is random too. The loop relies on the sixteen floats lying one after
// another from _11.
D3DMATRIX RandomMatrix(Rng& r) {
    D3DMATRIX m;
    float* f = &m._11;
    for (int i = 0; i < 16; ++i) f[i] = r.Chance(0.3) ? 0.0f : r.Uniform(-1.5f, 1.5f);
    return m;
}

// lo and hi bound red, green and blue only; alpha stays within 0 to 1 whatever they are.
D3DCOLORVALUE RandomColor(Rng& r, float lo = 0.0f, float hi = 1.0f) {
    return Color(r.Uniform(lo, hi), r.Uniform(lo, hi), r.Uniform(lo, hi), r.Uniform(0, 1));
}

D3DLIGHT7 RandomLight(Rng& r) {
    D3DLIGHT7 l{};
    // 1 to 3 are the point, spot and directional lights of the API.
    l.dltType = static_cast<D3DLIGHTTYPE>(r.Int(1, 3));
    // One light in ten may take light away, and channels may exceed 1, so sums are pushed past
    // both ends of the range they are clamped to.
    l.dcvDiffuse = RandomColor(r, r.Chance(0.1) ? -0.5f : 0.0f, 1.2f);
    l.dcvSpecular = RandomColor(r);
    l.dcvAmbient = RandomColor(r, 0.0f, 0.5f);
    l.dvPosition = {r.Uniform(-4, 4), r.Uniform(-4, 4), r.Uniform(-4, 4)};
    l.dvDirection = {r.Uniform(-1, 1), r.Uniform(-1, 1), r.Uniform(-1, 1) + 0.01f};
    l.dvRange = r.Uniform(0.5f, 12.0f);
    // At least 0.05, and the other two factors are never negative, so the divisor a0 + a1 d + a2
    // d^2 cannot reach zero.
    l.dvAttenuation0 = r.Uniform(0, 1) + 0.05f;
    l.dvAttenuation1 = r.Chance(0.5) ? r.Uniform(0, 0.5f) : 0.0f;
    l.dvAttenuation2 = r.Chance(0.5) ? r.Uniform(0, 0.2f) : 0.0f;
    l.dvPhi = r.Uniform(0.1f, 3.1f);
    // Drawn after phi and bounded by it, so the inner cone is not wider than the outer one.
    l.dvTheta = r.Uniform(0.0f, l.dvPhi);
    l.dvFalloff = r.Chance(0.5) ? 1.0f : r.Uniform(0.2f, 4.0f);
    return l;
}

// A random untransformed format, its vertices as bytes.
struct Mesh {
    DWORD fvf = 0;
    uint32_t stride = 0;
    // stride * count bytes, the vertices back to back with no header.
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
};

// Works in three steps that depend on each other: picks the format bits, derives the offsets and
// the stride from them, then fills the vertices. A new optional field needs its bit, its size and
// its place in the offset sum.
Mesh RandomMesh(Rng& r, uint32_t count) {
    Mesh m;
    // Plain XYZ stands twice, so a third of the meshes have no blend weights. XYZRHW is absent, so
    // each mesh still has to be transformed. The index range on the next line must follow the
    // length of this table.
    static constexpr DWORD kPositions[] = {D3DFVF_XYZ, D3DFVF_XYZ, D3DFVF_XYZB1, D3DFVF_XYZB2, D3DFVF_XYZB3, D3DFVF_XYZB5};
    m.fvf = kPositions[r.Int(0, 5)];
    if (r.Chance(0.8)) m.fvf |= D3DFVF_NORMAL;
    if (r.Chance(0.1)) m.fvf |= D3DFVF_RESERVED1;
    if (r.Chance(0.5)) m.fvf |= D3DFVF_DIFFUSE;
    if (r.Chance(0.5)) m.fvf |= D3DFVF_SPECULAR;
    const int sets = r.Int(0, 4);
    m.fvf |= static_cast<DWORD>(sets) << D3DFVF_TEXCOUNT_SHIFT;
    // Two bits per set from bit 16 up give its size: 0 is two floats, 1 three, 2 four and 3 one.
    // Set 1 therefore uses bits 18 and 19.
    for (int i = 0; i < sets; ++i) m.fvf |= static_cast<DWORD>(r.Int(0, 3)) << (16 + 2 * i);
    // Offsets of the colours, and the stride.
    const uint32_t weights = (m.fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ ? 0 : ((m.fvf & D3DFVF_POSITION_MASK) - 4) / 2;
    // The position codes go up in twos: XYZB1 is 6, giving (6 - 4) / 2 = 1 weight, and XYZB5 is
    // 14, giving 5. With XYZB2 and a normal the colours start at 12 + 8 + 12 = 32. The reserved
    // word lies between the normal and the colours.
    uint32_t offset = 12 + 4 * weights + (m.fvf & D3DFVF_NORMAL ? 12 : 0) + (m.fvf & D3DFVF_RESERVED1 ? 4 : 0);
    // Recorded even when the format has no diffuse colour; the offset then belongs to whatever
    // comes next, or equals the stride when nothing does.
    const uint32_t diffuse = offset;
    if (m.fvf & D3DFVF_DIFFUSE) offset += 4;
    const uint32_t specular = offset;
    if (m.fvf & D3DFVF_SPECULAR) offset += 4;
    for (int i = 0; i < sets; ++i) offset += 4 * vertex::TexFloats(m.fvf, static_cast<uint32_t>(i));
    m.stride = offset;
    m.count = count;
    // Widened to size_t before multiplying, so the product is not computed in 32 bits.
    m.bytes.resize(size_t{m.stride} * count);
    // Every float: positions around the origin (some behind the camera or beyond the view),
    // weights, normals and coordinates; colours as random words.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* v = m.bytes.data() + size_t{m.stride} * i;
        // Each field is a multiple of four bytes, so the whole vertex can be filled as floats
        // first, the colours and the reserved word included.
        for (uint32_t k = 0; k < m.stride / 4; ++k) {
            // Only the first three floats are the position. The narrower range for the rest still
            // gives negative weights, weights above 1 and normals that are not of unit length.
            const float f = k < 3 ? r.Uniform(-3.0f, 3.0f) : r.Uniform(-1.5f, 1.5f);
            std::memcpy(v + 4 * k, &f, 4);
        }
        for (uint32_t at : {diffuse, specular}) {
            const uint32_t c = r.Bits();
            // The format bit decides, not the offset: writing a colour the format lacks would
            // overwrite a texture coordinate, or run past the last vertex when the offset equals
            // the stride.
            if ((at == diffuse && (m.fvf & D3DFVF_DIFFUSE)) || (at == specular && (m.fvf & D3DFVF_SPECULAR)))
                std::memcpy(v + at, &c, 4);
        }
    }
    return m;
}

// Fills in the state and the lights but does not reset the scene: render states not named here
// keep what Scene gave them. The mesh serves only to tell how many coordinate sets there are.
// Callers run it before Scene::Sync(), whose result the draws use.
void RandomState(Rng& r, Scene& s, const Mesh& mesh) {
    const uint32_t w = 64 + static_cast<uint32_t>(r.Int(0, 200)), h = 48 + static_cast<uint32_t>(r.Int(0, 150));
    const uint32_t x = static_cast<uint32_t>(r.Int(0, 20)), y = static_cast<uint32_t>(r.Int(0, 20));
    // minZ stays at or below 0.5 and maxZ at or above it, so the depth range is never reversed.
    // Half the time each end is exactly 0 or 1.
    const float z0 = r.Chance(0.5) ? 0.0f : r.Uniform(0, 0.5f), z1 = r.Chance(0.5) ? 1.0f : r.Uniform(0.5f, 1.0f);
    s.rs.viewport = {x, y, w, h, z0, z1};
    if (r.Chance(0.5)) {
        // Even the smaller band encloses the viewport, whose right edge is at most 20 + 264 = 284.
        const float g = r.Chance(0.5) ? 2048.0f : 300.0f;
        s.st.guardBand[0] = -g, s.st.guardBand[1] = -g, s.st.guardBand[2] = g, s.st.guardBand[3] = g;
    } else {
        for (float& g : s.st.guardBand) g = 0.0f;
    }
    for (D3DMATRIX& m : s.st.world) m = RandomWorld(r);
    s.st.view = RandomRotation(r);
    // Moves the scene 3 to 9 units in front of the camera. Positions reach 3 on each axis and the
    // world can double them, so some vertices still end up behind it.
    s.st.view._43 = r.Uniform(3.0f, 9.0f);
    // The near plane is at most 3 and the far one at least 8, so they cannot meet. The other
    // projection is orthographic: w stays 1, which covers drawing without a perspective divide.
    s.st.projection = r.Chance(0.85) ? Perspective(r.Uniform(0.6f, 1.6f), r.Uniform(0.7f, 1.5f), r.Uniform(0.5f, 3.0f),
                                                   r.Uniform(8.0f, 40.0f))
                                     : Scaling(0.25f, 0.3f, 0.05f);
    for (D3DMATRIX& m : s.st.texture) m = RandomMatrix(r);
    // What the device can blend, drawn independently of the weights in the format and of the
    // VERTEXBLEND state below, so each of the three can be the one that limits the blend.
    s.st.blendMatrices = static_cast<uint32_t>(r.Int(1, 4));
    s.st.userPlaneCount = static_cast<uint32_t>(r.Int(0, 6));
    for (auto& p : s.st.clipPlanes) {
        // The fourth term is not negative, so the origin lies on the kept side of each plane and a
        // plane seldom removes the whole scene.
        p[0] = r.Uniform(-1, 1), p[1] = r.Uniform(-1, 1), p[2] = r.Uniform(-1, 1), p[3] = r.Uniform(0.0f, 2.5f);
    }

    uint32_t* rs = s.rs.renderState;
    rs[D3DRENDERSTATE_SPECULARENABLE] = r.Chance(0.5);
    rs[D3DRENDERSTATE_LOCALVIEWER] = r.Chance(0.5);
    rs[D3DRENDERSTATE_NORMALIZENORMALS] = r.Chance(0.5);
    rs[D3DRENDERSTATE_COLORVERTEX] = r.Chance(0.7);
    // 0 to 2 are the material, the diffuse and the specular vertex colour. A source may name a
    // colour the format does not have, and both pipelines must then fall back alike.
    for (int k : {D3DRENDERSTATE_DIFFUSEMATERIALSOURCE, D3DRENDERSTATE_SPECULARMATERIALSOURCE,
                  D3DRENDERSTATE_AMBIENTMATERIALSOURCE, D3DRENDERSTATE_EMISSIVEMATERIALSOURCE})
        rs[k] = static_cast<uint32_t>(r.Int(0, 2));
    rs[D3DRENDERSTATE_AMBIENT] = r.Bits();
    rs[D3DRENDERSTATE_FOGENABLE] = r.Chance(0.5);
    rs[D3DRENDERSTATE_FOGVERTEXMODE] = static_cast<uint32_t>(r.Int(0, 3));
    rs[D3DRENDERSTATE_FOGTABLEMODE] = r.Chance(0.8) ? D3DFOG_NONE : D3DFOG_LINEAR;
    rs[D3DRENDERSTATE_RANGEFOGENABLE] = r.Chance(0.5);
    // Whether the device has range fog, apart from the render state that asks for it; all four
    // combinations occur.
    s.st.rangeFog = r.Chance(0.8);
    const float start = r.Uniform(0, 8);
    // Render states are 32-bit words, so float values are stored by their bits and not converted.
    rs[D3DRENDERSTATE_FOGSTART] = FloatBits(start);
    // One time in ten the end equals the start, which makes the divisor of linear fog zero; the
    // pipelines have to agree there too.
    rs[D3DRENDERSTATE_FOGEND] = FloatBits(r.Chance(0.1) ? start : start + r.Uniform(0.5f, 20));
    rs[D3DRENDERSTATE_FOGDENSITY] = FloatBits(r.Uniform(0, 0.5f));
    rs[D3DRENDERSTATE_VERTEXBLEND] = static_cast<uint32_t>(r.Int(0, 3));
    // Any subset of the six planes, drawn without regard to userPlaneCount, so the mask can name
    // planes beyond the count.
    rs[D3DRENDERSTATE_CLIPPLANEENABLE] = r.Chance(0.6) ? 0 : r.Bits() & 0x3F;
    rs[D3DRENDERSTATE_SHADEMODE] = r.Chance(0.2) ? D3DSHADE_FLAT : D3DSHADE_GOURAUD;

    const int stages = r.Int(0, 4);
    const int sets = static_cast<int>((mesh.fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    for (int i = 0; i < raster::kMaxStages; ++i) {
        uint32_t* ts = s.rs.stage[i];
        // The enabled stages come first: the first disabled stage ends the cascade, so an enabled
        // one after it would not count.
        ts[D3DTSS_COLOROP] = i < stages ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        const uint32_t set = static_cast<uint32_t>(r.Int(0, std::max(0, sets)));  // sometimes one it lacks
        // The low half names the set. The high half, when not zero, asks for generated
        // coordinates: 1 the camera-space normal, 2 the position, 3 the reflection vector.
        ts[D3DTSS_TEXCOORDINDEX] = set | (r.Chance(0.5) ? static_cast<uint32_t>(r.Int(1, 3)) << 16 : 0u);
        // Zero leaves the coordinates alone; otherwise a count of 1 to 4, at times with the flag
        // for dividing by the last one.
        ts[D3DTSS_TEXTURETRANSFORMFLAGS] =
            r.Chance(0.4) ? 0u : static_cast<uint32_t>(r.Int(1, 4)) | (r.Chance(0.4) ? static_cast<uint32_t>(D3DTTFF_PROJECTED) : 0u);
    }
    s.lights.clear();
    const int lights = r.Int(0, 4);
    for (int i = 0; i < lights; ++i) s.lights.push_back(RandomLight(r));
    s.st.material.diffuse = RandomColor(r);
    s.st.material.ambient = RandomColor(r);
    s.st.material.specular = RandomColor(r);
    s.st.material.emissive = RandomColor(r, 0.0f, 0.3f);
    // A power of zero is kept as a case of its own, since raising to it gives 1 however far off
    // the highlight is.
    s.st.material.power = r.Chance(0.2) ? 0.0f : r.Uniform(0.5f, 40.0f);
}

// Needs at least one vertex, and no more than 65536 so that the indices fit 16 bits. Repeats are
// allowed, which yields degenerate triangles and vertices used several times.
std::vector<uint16_t> RandomIndices(Rng& r, uint32_t vertices, uint32_t count) {
    std::vector<uint16_t> out(count);
    for (uint16_t& i : out) i = static_cast<uint16_t>(r.Int(0, static_cast<int>(vertices) - 1));
    return out;
}

// Compares two recordings primitive by primitive; "" when they agree.
std::string Compare(const Recorder& a, const Recorder& b) {
    // Walks the common part first, so that a wrong vertex is reported before a mere difference in
    // number, which could be its consequence.
    for (size_t p = 0; p < std::min(a.prims.size(), b.prims.size()); ++p) {
        // Comes before the corner loop, which takes its bound from a and indexes b with it.
        if (a.prims[p].corners != b.prims[p].corners) return "corners of primitive " + std::to_string(p);
        for (int i = 0; i < a.prims[p].corners; ++i)
            if (!Same(a.prims[p].v[i], b.prims[p].v[i]))
                return "primitive " + std::to_string(p) + " corner " + std::to_string(i) + ":\n  reference " +
                       Describe(a.prims[p].v[i]) + "\n  fast      " + Describe(b.prims[p].v[i]);
    }
    if (a.prims.size() != b.prims.size())
        return "primitives: reference " + std::to_string(a.prims.size()) + ", fast " + std::to_string(b.prims.size());
    return "";
}

// The fast pipeline of each instruction set this processor has (lane widths 16, 8, 4 and 1).
std::vector<std::unique_ptr<vertex::Pipeline>> FastPipelines() {
    // Asks for each target through the environment and keeps a pipeline only when its name is new,
    // so targets that lead to the same implementation are compared once. The environment belongs
    // to the whole process, which is why both variables are removed again before other pipelines
    // are created.
    std::vector<std::unique_ptr<vertex::Pipeline>> out;
    std::vector<std::string> seen;
    for (const char* target : {"AVX3", "AVX2", "SSE4", "EMU128", "SCALAR"}) {
        setenv("VARNEL_VERTEX_SIMD", target, 1);
        auto p = vertex::CreateFastPipeline();
        const std::string name = p->Name();
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
            seen.push_back(name);
            out.push_back(std::move(p));
        }
    }
    unsetenv("VARNEL_VERTEX_SIMD");
    setenv("VARNEL_VERTEX_NOSIMD", "1", 1);
    auto plain = vertex::CreateFastPipeline();
    unsetenv("VARNEL_VERTEX_NOSIMD");
    if (std::find(seen.begin(), seen.end(), std::string(plain->Name())) == seen.end()) out.push_back(std::move(plain));
    return out;
}

TEST(VertexDifferential, RandomScenesAgreeBitForBit) {
    auto reference = vertex::CreateReferencePipeline();
    auto fast = FastPipelines();
    // Without this an empty list would skip the inner loop and compare nothing.
    ASSERT_FALSE(fast.empty());
    int clipped = 0, drawn = 0;
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        // A fresh generator for each scene: a failing seed can be run alone, without the ones
        // before it.
        Rng r(seed);
        Scene scene;
        const uint32_t count = static_cast<uint32_t>(r.Int(3, 150));
        const Mesh mesh = RandomMesh(r, count);
        RandomState(r, scene, mesh);
        vertex::Draw d;
        // The counts are not rounded to whole primitives, so lists can end in leftover vertices
        // and short index lists may form no primitive at all.
        d.primitive = static_cast<raster::Primitive>(r.Int(1, 6));
        vertex::SourceFromFVF(mesh.fvf, mesh.bytes.data(), &d.source);
        d.vertexCount = count;
        // Drawn before the choice below, so both outcomes leave the generator at the same point.
        // The draw holds only a pointer into this vector, which must outlive the calls.
        const std::vector<uint16_t> indices = RandomIndices(r, count, static_cast<uint32_t>(r.Int(1, 200)));
        if (r.Chance(0.5)) {
            d.indices = indices.data();
            d.indexCount = static_cast<uint32_t>(indices.size());
        }
        d.lighting = r.Chance(0.75);
        d.clipping = r.Chance(0.8);
        d.rasterState = &scene.pipelineRs;
        const vertex::State& st = scene.Sync();
        Recorder expected;
        reference->Draw(st, d, expected);
        for (auto& f : fast) {
            Recorder got;
            f->Draw(st, d, got);
            const std::string diff = Compare(expected, got);
            ASSERT_EQ(diff, "") << "seed " << seed << ", " << f->Name() << ", format " << std::hex << mesh.fvf << std::dec
                                << ", primitive " << int(d.primitive) << (d.indices ? " indexed" : "")
                                << (d.clipping ? " clipped" : "") << (d.lighting ? " lit" : "");
        }
        drawn += !expected.prims.empty();
        // Draws again without clipping and counts the scene when the number of primitives changes.
        // This is a lower bound: a triangle cut into another single triangle is not counted.
        if (d.clipping) {
            Recorder whole;
            vertex::Draw all = d;
            all.clipping = false;
            reference->Draw(st, all, whole);
            clipped += whole.prims.size() != expected.prims.size();
        }
    }
    // The scenes are worth their time: most draw something, many are clipped.
    EXPECT_GT(drawn, 2000);
    // Of 3000 scenes about 2400 have clipping on. If a change to the generators makes either check
    // fail, the scenes have lost coverage even though the pipelines agree.
    EXPECT_GT(clipped, 1000);
}

// The strips of one buffer drawn one after another: the fast pipeline keeps what it processed
// for the next draw with the same tag, and must still give each draw what the reference gives.
TEST(VertexDifferential, DrawsOfOneBufferKeepTheirProcessedVertices) {
    auto reference = vertex::CreateReferencePipeline();
    // One pipeline for the whole test, since what it keeps from draw to draw is the very thing
    // under test.
    auto fast = vertex::CreateFastPipeline();
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        // The products start at 7919, beyond the 3000 seeds of the first test, so these are other
        // scenes.
        Rng r(seed * 7919u);
        Scene scene;
        const uint32_t count = static_cast<uint32_t>(r.Int(20, 400));
        Mesh mesh = RandomMesh(r, count);
        RandomState(r, scene, mesh);
        const vertex::State& st = scene.Sync();
        for (int draw = 0; draw < 6; ++draw) {
            vertex::Draw d;
            d.primitive = raster::Primitive::TriangleStrip;
            vertex::SourceFromFVF(mesh.fvf, mesh.bytes.data(), &d.source);
            d.vertexCount = count;
            // Thirty indices among 20 to 400 vertices: each draw touches another part of the
            // buffer, overlapping the earlier ones in places.
            const std::vector<uint16_t> indices = RandomIndices(r, count, 30);
            d.indices = indices.data();
            d.indexCount = 30;
            d.rasterState = &scene.pipelineRs;
            // The tag is the same for each seed as well, though the mesh differs. A seed ends on
            // version 2 and the next begins on version 1, so the version changes there too.
            d.cache = {42, 1, 0};
            // Halfway the buffer is written again: a new version.
            if (draw == 3) {
                // The new mesh has the same count but its own format and stride, and replaces the
                // old bytes, so the source has to be set up again.
                mesh = RandomMesh(r, count);
                vertex::SourceFromFVF(mesh.fvf, mesh.bytes.data(), &d.source);
            }
            // Draws 4 and 5 keep version 2 and can reuse what draw 3 processed.
            if (draw >= 3) d.cache.version = 2;
            Recorder expected, got;
            reference->Draw(st, d, expected);
            fast->Draw(st, d, got);
            ASSERT_EQ(Compare(expected, got), "") << "seed " << seed << ", draw " << draw;
        }
    }
}

// ProcessVertices into buffers of random pre-transformed formats, with and without lighting,
// copying or not, keeping clip data or not; then the buffers drawn with their clip data.
TEST(VertexDifferential, ProcessedVerticesAgreeAndClipAlike) {
    auto reference = vertex::CreateReferencePipeline();
    auto fast = vertex::CreateFastPipeline();
    for (uint32_t seed = 1; seed <= 800; ++seed) {
        Rng r(seed * 104729u);
        Scene scene;
        // From a single vertex up, so counts that do not fill a lane group occur: 130 is eight
        // groups of 16 and 2 left over.
        const uint32_t count = static_cast<uint32_t>(r.Int(1, 130));
        const Mesh mesh = RandomMesh(r, count);
        RandomState(r, scene, mesh);
        const vertex::State& st = scene.Sync();
        DWORD dest = D3DFVF_XYZRHW;
        if (r.Chance(0.7)) dest |= D3DFVF_DIFFUSE;
        if (r.Chance(0.7)) dest |= D3DFVF_SPECULAR;
        const int sets = r.Int(0, 4);
        dest |= static_cast<DWORD>(sets) << D3DFVF_TEXCOUNT_SHIFT;
        for (int i = 0; i < sets; ++i) dest |= static_cast<DWORD>(r.Int(0, 3)) << (16 + 2 * i);
        raster::VertexLayout layout;
        ASSERT_TRUE(raster::LayoutFromFVF(dest, &layout));
        const bool clip = r.Chance(0.6);
        struct Out {
            std::vector<uint8_t> records;
            std::vector<float> columns;   // clip x, y, z, w, world x, y, z
            std::vector<uint32_t> codes;  // sides, user planes
            // Pointers into the two vectors, valid until they are resized or reassigned. With 130
            // vertices world x starts at column 520 and the user codes at 130. Needs at least one
            // vertex, because the first elements are addressed.
            vertex::ClipData Clip() const {
                const size_t n = codes.size() / 2;
                return {{&columns[0], &columns[n], &columns[2 * n], &columns[3 * n]},
                        {&columns[4 * n], &columns[5 * n], &columns[6 * n]},
                        &codes[0],
                        &codes[n]};
            }
        } outs[2];
        vertex::ProcessRequest req;
        vertex::SourceFromFVF(mesh.fvf, mesh.bytes.data(), &req.source);
        req.count = count;
        req.lighting = r.Chance(0.7);
        req.copyData = r.Chance(0.7);
        req.destFvf = dest;
        req.destStride = layout.stride;
        // Drawn once outside the loop, so both buffers start with the same bytes and those left
        // unwritten compare equal.
        const uint32_t fill = r.Bits();
        for (int k = 0; k < 2; ++k) {
            Out& o = outs[k];
            o.records.assign(size_t{layout.stride} * count, static_cast<uint8_t>(fill));  // what is not written stays
            o.columns.assign(7 * size_t{count}, 0);
            o.codes.assign(2 * size_t{count}, 0);
            req.dest = o.records.data();
            req.keepClip = clip;
            const vertex::ClipData c = o.Clip();
            // Clip() hands out const pointers, while Process writes through these. The casts are
            // valid because the vectors themselves are not const.
            for (int i = 0; i < 4; ++i) req.clip[i] = const_cast<float*>(c.clip[i]);
            for (int i = 0; i < 3; ++i) req.world[i] = const_cast<float*>(c.world[i]);
            req.sides = const_cast<uint32_t*>(c.sides);
            req.user = const_cast<uint32_t*>(c.user);
            (k == 0 ? *reference : *fast).Process(st, req);
        }
        // Goes vertex by vertex first for a readable message; the comparison of the raw records
        // after it also covers bytes that no vertex field reads.
        for (uint32_t i = 0; i < count; ++i) {
            const raster::Vertex a = raster::FetchVertex(outs[0].records.data(), layout, i);
            const raster::Vertex b = raster::FetchVertex(outs[1].records.data(), layout, i);
            ASSERT_TRUE(Same(a, b)) << "seed " << seed << " vertex " << i << "\n  reference " << Describe(a)
                                    << "\n  fast      " << Describe(b);
        }
        ASSERT_EQ(outs[0].records, outs[1].records) << "seed " << seed;
        if (!clip) continue;
        ASSERT_EQ(outs[0].codes, outs[1].codes) << "seed " << seed;
        ASSERT_EQ(outs[0].columns, outs[1].columns) << "seed " << seed;
        const vertex::ClipSetup setup = vertex::CaptureClipSetup(st);
        vertex::ProcessedDraw d;
        d.primitive = static_cast<raster::Primitive>(r.Int(1, 6));
        // Both pipelines draw the reference's buffer and clip data, so a difference below comes
        // from DrawProcessed and not from Process.
        d.vertices = outs[0].records.data();
        d.layout = layout;
        d.vertexCount = count;
        const std::vector<uint16_t> indices = RandomIndices(r, count, static_cast<uint32_t>(r.Int(1, 100)));
        if (r.Chance(0.5)) {
            d.indices = indices.data();
            d.indexCount = static_cast<uint32_t>(indices.size());
        }
        d.clip = outs[0].Clip();
        d.setup = &setup;
        // The scene's own raster state, where the Draw tests pass pipelineRs.
        d.rasterState = &scene.rs;
        Recorder expected, got;
        reference->DrawProcessed(st, d, expected);
        fast->DrawProcessed(st, d, got);
        ASSERT_EQ(Compare(expected, got), "") << "seed " << seed << " drawing the processed vertices";
    }
}

}  // namespace
