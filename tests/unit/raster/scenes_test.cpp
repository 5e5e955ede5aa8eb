// Scenes drawn at the rasterizer interface and checked against golden images or computed
// expectations. Every scene runs on the reference rasterizer (tolerance 0) and on the fast one
// (inline and with worker threads), which must give the same pictures.
#include <cmath>
#include <functional>

#include "raster/shading.h"
#include "raster_fixture.h"

using namespace rt;

namespace {

struct Kind {
    const char* name;
    std::function<std::unique_ptr<Rasterizer>()> make;
    int tolerance;  // per channel, for golden images
};

// Parameters print as their names: test names stay the same from one run to the next.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

const Kind kKinds[] = {
    {"reference", [] { return CreateReferenceRasterizer(); }, 0},
    {"fast_inline", [] { return CreateFastRasterizer(0); }, 0},
    {"fast_threads", [] { return CreateFastRasterizer(2); }, 0},
};

class Scene : public ::testing::TestWithParam<Kind> {
protected:
    std::unique_ptr<Rasterizer> r = GetParam().make();
    void Golden(const std::string& name, Target& t) {
        r->Flush();
        ASSERT_TRUE(t.Intact()) << "write outside the target";
        ExpectGolden(name, t.Pixels(), t.ct.width, t.ct.height, GetParam().tolerance);
    }
};

INSTANTIATE_TEST_SUITE_P(Raster, Scene, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

std::vector<uint32_t> Checker(uint32_t w, uint32_t h, uint32_t a, uint32_t b) {
    std::vector<uint32_t> p(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p[y * w + x] = ((x + y) & 1) ? b : a;
    return p;
}

// Sixteen distinct colours with varied alpha.
std::vector<uint32_t> Palette16() {
    std::vector<uint32_t> p(16);
    for (uint32_t i = 0; i < 16; ++i) p[i] = (0x40u + i * 12u) << 24 | ((i * 97u) & 255u) << 16 | ((i * 53u + 40u) & 255u) << 8 | ((i * 211u) & 255u);
    return p;
}

// -- Primitive types --

TEST_P(Scene, EachPrimitiveType) {
    Target t(96, 48);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF202020);
    State s = MakeState(t);
    const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, white = 0xFFFFFFFF;
    std::vector<Vertex> points;
    for (int i = 0; i < 5; ++i) points.push_back(V(4.0f + 5.6f * i, 4.0f + 3.3f * i, 0.5f, i & 1 ? red : white));
    DrawVertices(*r, s, Primitive::PointList, points);
    DrawVertices(*r, s, Primitive::LineList, {V(34, 2, .5f, red), V(62, 20, .5f, blue), V(34, 20, .5f, green), V(61.5f, 3.5f, .5f, white)});
    DrawVertices(*r, s, Primitive::LineStrip, {V(66, 3, .5f, red), V(93, 8, .5f, green), V(70, 21, .5f, blue), V(88, 21, .5f, white)});
    DrawVertices(*r, s, Primitive::TriangleList, {V(2, 26, .5f, red), V(30, 28, .5f, green), V(10, 46, .5f, blue)});
    DrawVertices(*r, s, Primitive::TriangleStrip, {V(34, 26, .5f, red), V(62, 26, .5f, green), V(34, 36, .5f, blue), V(62, 36, .5f, white), V(40, 46, .5f, red)});
    DrawVertices(*r, s, Primitive::TriangleFan, {V(80, 37, .5f, white), V(66, 26, .5f, red), V(94, 26, .5f, green), V(94, 46, .5f, blue), V(66, 46, .5f, red)});
    Golden("primitives", t);
}

// Shared edges are hit exactly once: a mesh of jittered triangles and a fan drawn with additive
// blending leaves every covered pixel at exactly one step.
TEST_P(Scene, FillRuleNoGapNoDoubleHit) {
    Target t(48, 48);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    State s = MakeState(t);
    s.renderState[D3DRENDERSTATE_ALPHABLENDENABLE] = TRUE;
    s.renderState[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_ONE;
    s.renderState[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_ONE;
    const int n = 6;
    auto grid = [](int i, int j) {
        const float jx = (i > 0 && i < n) ? 0.37f * std::sin(i * 7.0f + j * 3.0f) : 0.0f;
        const float jy = (j > 0 && j < n) ? 0.41f * std::cos(i * 5.0f + j * 11.0f) : 0.0f;
        return std::pair<float, float>{2.0f + i * 7.0f + jx, 2.0f + j * 7.0f + jy};
    };
    std::vector<Vertex> tris;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            auto [x0, y0] = grid(i, j);
            auto [x1, y1] = grid(i + 1, j);
            auto [x2, y2] = grid(i, j + 1);
            auto [x3, y3] = grid(i + 1, j + 1);
            const uint32_t c = 0xFF101010;
            tris.insert(tris.end(), {V(x0, y0, .5f, c), V(x1, y1, .5f, c), V(x2, y2, .5f, c)});
            tris.insert(tris.end(), {V(x1, y1, .5f, c), V(x3, y3, .5f, c), V(x2, y2, .5f, c)});
        }
    }
    DrawVertices(*r, s, Primitive::TriangleList, tris);
    r->Flush();
    // Pixel centres strictly inside the mesh's outline [2, 44) get one hit, others none.
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const uint32_t expected = (x >= 2 && x < 44 && y >= 2 && y < 44) ? 0xFF101010u : 0xFF000000u;
            ASSERT_EQ(t.Pixel(x, y), expected) << "pixel " << x << ", " << y;
        }
    }
    // A fan of thin slivers around a centre between pixel centres: one hit each.
    ClearTarget(*r, t, 0xFF000000);
    std::vector<Vertex> fan = {V(23.5f, 23.25f, .5f, 0xFF101010)};
    for (int k = 0; k <= 64; ++k) {
        const float a = static_cast<float>(k) * 6.2831853f / 64.0f;
        fan.push_back(V(23.5f + 20.0f * std::cos(a), 23.25f + 20.0f * std::sin(a), .5f, 0xFF101010));
    }
    DrawVertices(*r, s, Primitive::TriangleFan, fan);
    r->Flush();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) ASSERT_NE(t.Pixel(x, y), 0xFF202020u) << "double hit at " << x << ", " << y;
    for (int y = 20; y < 27; ++y)
        for (int x = 20; x < 27; ++x) ASSERT_EQ(t.Pixel(x, y), 0xFF101010u) << "gap at " << x << ", " << y;
}

// A quad on pixel boundaries covers exactly its pixels: centres on the top and left edges are
// in, on the right and bottom edges out.
TEST_P(Scene, TopLeftRuleOnPixelCentres) {
    Target t(8, 8);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    State s = MakeState(t);
    DrawVertices(*r, s, Primitive::TriangleStrip, Quad(2, 2, 5, 6, .5f, 0xFFFFFFFF));
    r->Flush();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(t.Pixel(x, y), (x >= 2 && x < 5 && y >= 2 && y < 6) ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
}

// -- Blending --

TEST_P(Scene, BlendFactorTable) {
    const int n = 13, cell = 4;
    Target t(n * cell, n * cell, pixel::Format::A8R8G8B8);
    t.Bind(*r);
    ClearTarget(*r, t, 0x80C06030);
    State s = MakeState(t);
    s.renderState[D3DRENDERSTATE_ALPHABLENDENABLE] = TRUE;
    for (int src = 1; src <= n; ++src) {
        for (int dst = 1; dst <= n; ++dst) {
            s.renderState[D3DRENDERSTATE_SRCBLEND] = static_cast<uint32_t>(src);
            s.renderState[D3DRENDERSTATE_DESTBLEND] = static_cast<uint32_t>(dst);
            const float x = static_cast<float>((dst - 1) * cell), y = static_cast<float>((src - 1) * cell);
            DrawVertices(*r, s, Primitive::TriangleStrip, Quad(x, y, x + cell, y + cell, .5f, 0x60FF4020));
        }
    }
    Golden("blend_factors", t);
    // Spot checks of the arithmetic: SRCALPHA / INVSRCALPHA, ONE / ONE saturating.
    auto cellAt = [&](int src, int dst) { return t.Pixel((dst - 1) * cell + 1, (src - 1) * cell + 1); };
    EXPECT_EQ(cellAt(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA), 0xFFD8542Au);
    EXPECT_EQ(cellAt(D3DBLEND_ONE, D3DBLEND_ONE), 0xFFFFA050u);
    EXPECT_EQ(cellAt(D3DBLEND_ZERO, D3DBLEND_ONE), 0xFFC06030u);
}

// -- Texture stages --

TEST_P(Scene, ColorOperationTable) {
    const int ops = 24, cols = 4, cell = 8;
    Target t(cols * cell, ops * cell);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    TestTexture tex(pixel::Format::A8R8G8B8, {Checker(2, 2, 0x80F08020, 0xFF2060C0)}, 2, 2);
    State s = MakeState(t);
    s.texture[0] = &tex.view;
    s.renderState[D3DRENDERSTATE_TEXTUREFACTOR] = 0x40806040;
    const uint32_t args[cols][2] = {{D3DTA_TEXTURE, D3DTA_DIFFUSE},
                                    {D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_CURRENT},
                                    {D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_TFACTOR},
                                    {D3DTA_DIFFUSE, D3DTA_SPECULAR}};
    for (int op = 1; op <= ops; ++op) {
        for (int c = 0; c < cols; ++c) {
            s.stage[0][D3DTSS_COLOROP] = static_cast<uint32_t>(op);
            s.stage[0][D3DTSS_COLORARG1] = args[c][0];
            s.stage[0][D3DTSS_COLORARG2] = args[c][1];
            const float x = static_cast<float>(c * cell), y = static_cast<float>((op - 1) * cell);
            std::vector<Vertex> q = Quad(x, y, x + cell, y + cell, .5f, 0xC0FF0000, 0, 0, 2, 2);
            q[1].diffuse = 0x4000FF00, q[2].diffuse = 0xFF0000FF, q[3].diffuse = 0x80FFFFFF;
            for (Vertex& v : q) v.specular = 0x00406080;
            DrawVertices(*r, s, Primitive::TriangleStrip, q);
        }
    }
    Golden("color_ops", t);
}

// Alpha operations, made visible by a second stage that copies alpha into the colour.
TEST_P(Scene, AlphaOperationTable) {
    const int ops = 24, cols = 3, cell = 8;
    Target t(cols * cell, ops * cell);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    TestTexture tex(pixel::Format::A8R8G8B8, {Checker(2, 2, 0x80F08020, 0x302060C0)}, 2, 2);
    State s = MakeState(t);
    s.texture[0] = &tex.view;
    s.renderState[D3DRENDERSTATE_TEXTUREFACTOR] = 0xA0806040;
    s.stage[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    s.stage[0][D3DTSS_COLORARG1] = D3DTA_DIFFUSE;
    s.stage[1][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    s.stage[1][D3DTSS_COLORARG1] = D3DTA_CURRENT | D3DTA_ALPHAREPLICATE;
    s.stage[1][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
    s.stage[1][D3DTSS_ALPHAARG1] = D3DTA_CURRENT;
    const uint32_t args[cols][2] = {{D3DTA_TEXTURE, D3DTA_DIFFUSE},
                                    {D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_TFACTOR},
                                    {D3DTA_DIFFUSE, D3DTA_SPECULAR}};
    for (int op = 1; op <= ops; ++op) {
        for (int c = 0; c < cols; ++c) {
            s.stage[0][D3DTSS_ALPHAOP] = static_cast<uint32_t>(op);
            s.stage[0][D3DTSS_ALPHAARG1] = args[c][0];
            s.stage[0][D3DTSS_ALPHAARG2] = args[c][1];
            const float x = static_cast<float>(c * cell), y = static_cast<float>((op - 1) * cell);
            std::vector<Vertex> q = Quad(x, y, x + cell, y + cell, .5f, 0x20FFFFFF, 0, 0, 2, 2);
            q[1].diffuse = 0x60FFFFFF, q[2].diffuse = 0xE0FFFFFF, q[3].diffuse = 0xFFFFFFFF;
            for (Vertex& v : q) v.specular = 0x90000000;
            DrawVertices(*r, s, Primitive::TriangleStrip, q);
        }
    }
    Golden("alpha_ops", t);
}

// The demo's model stages: (environment + diffuse) x texture, from two coordinate sets.
TEST_P(Scene, TwoStagesAddThenModulate) {
    Target t(32, 32);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    TestTexture env(pixel::Format::X8R8G8B8, {Checker(4, 4, 0xFF400000, 0xFF000040)}, 4, 4, 1);
    TestTexture tex(pixel::Format::X8R8G8B8, {Checker(2, 2, 0xFFFFFFFF, 0xFF808080)}, 2, 2, 2);
    State s = MakeState(t);
    s.texture[0] = &env.view;
    s.texture[1] = &tex.view;
    s.stage[0][D3DTSS_COLOROP] = D3DTOP_ADD;
    s.stage[0][D3DTSS_ALPHAOP] = D3DTOP_DISABLE;
    s.stage[1][D3DTSS_COLOROP] = D3DTOP_MODULATE;
    s.stage[1][D3DTSS_TEXCOORDINDEX] = 1;
    std::vector<Vertex> q = Quad(0, 0, 32, 32, .5f, 0xFF206020);
    for (Vertex& v : q) v.tex[1][0] = 1.0f - v.tex[0][0];  // set 1 runs the other way
    DrawVertices(*r, s, Primitive::TriangleStrip, q);
    r->Flush();
    // Pixel (0, 0): env texel (0, 0) = 0x400000 plus diffuse 0x206020, times white.
    EXPECT_EQ(t.Pixel(0, 0), 0xFF606020u);
    // Pixel (8, 0): env texel (1, 0) = 0x000040 plus diffuse, times tex texel (1, 0) (grey 0x80).
    EXPECT_EQ(t.Pixel(8, 0), 0xFF103030u);
    // Pixel (16, 0): env texel (2, 0) = 0x400000 plus diffuse, times tex texel (1, 0).
    EXPECT_EQ(t.Pixel(16, 0), 0xFF303010u);
}

// -- Sampling --

TEST_P(Scene, FiltersAndAddressModes) {
    Target t(96, 48);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    TestTexture tex(pixel::Format::A8R8G8B8, {Palette16()}, 4, 4);
    State s = MakeState(t);
    s.texture[0] = &tex.view;
    s.stage[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    s.stage[0][D3DTSS_BORDERCOLOR] = 0xFF00FFFF;
    const uint32_t modes[4] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER};
    for (int f = 0; f < 2; ++f) {
        for (int m = 0; m < 4; ++m) {
            s.stage[0][D3DTSS_ADDRESSU] = s.stage[0][D3DTSS_ADDRESSV] = modes[m];
            s.stage[0][D3DTSS_MAGFILTER] = f ? D3DTFG_LINEAR : D3DTFG_POINT;
            s.stage[0][D3DTSS_MINFILTER] = f ? D3DTFN_LINEAR : D3DTFN_POINT;
            const float x = m * 24.0f, y = f * 24.0f;
            DrawVertices(*r, s, Primitive::TriangleStrip, Quad(x, y, x + 24, y + 24, .5f, 0xFFFFFFFF, -1, -1, 2, 2));
        }
    }
    Golden("filters_address", t);
}

// Every texture format samples as its decoded texels (point sampling, one texel per pixel).
TEST_P(Scene, EveryTextureFormatSamplesItsTexels) {
    const std::vector<uint32_t> src = Palette16();
    for (int i = 1; i < static_cast<int>(pixel::Format::Count); ++i) {
        const auto f = static_cast<pixel::Format>(i);
        if (pixel::IsDepth(f)) continue;
        TestTexture tex(f, {src}, 4, 4);
        std::vector<uint32_t> expected(16);
        ASSERT_TRUE(pixel::DecodeImage(f, tex.levels[0].data(), tex.view.levels[0][0].pitch, 4, 4, expected.data(), 4,
                                       tex.palette));
        Target t(4, 4, pixel::Format::A8R8G8B8);
        t.Bind(*r);
        State s = MakeState(t);
        s.texture[0] = &tex.view;
        s.stage[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        s.stage[0][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(0, 0, 4, 4));
        r->Flush();
        for (int p = 0; p < 16; ++p) {
            const uint32_t got = pixel::DecodePixel(pixel::Format::A8R8G8B8, t.color.Data() + t.color.pitch * (p / 4) + 4 * (p % 4), nullptr);
            ASSERT_EQ(got, expected[p]) << pixel::Name(f) << " texel " << p;
        }
    }
}

// A cube map is sampled on the face its direction points at, with the faces' orientation; the
// vertices carry (s, t, r) as a set of three floats. Each face is 4x4 texels of one hue with the
// texel index in the blue channel, so every pixel tells which face and texel it sampled.
TEST_P(Scene, CubeMapFacesAndOrientation) {
    auto faceTexel = [](int face, int texel) {
        return 0xFF000000u | uint32_t(40 * face + 30) << 16 | uint32_t(255 - 40 * face) << 8 | uint32_t(texel * 16);
    };
    std::vector<std::vector<std::vector<uint32_t>>> pictures(6);
    for (int f = 0; f < 6; ++f) {
        std::vector<uint32_t> p(16);
        for (int i = 0; i < 16; ++i) p[i] = faceTexel(f, i);
        pictures[f] = {p};
    }
    TestCube cube(pixel::Format::X8R8G8B8, pictures, 4);
    // XYZRHW | DIFFUSE | TEX1 with a set of three floats.
    struct CubeVertex {
        float x, y, z, rhw;
        uint32_t diffuse;
        float s, t, r;
    };
    VertexLayout layout;
    ASSERT_TRUE(LayoutFromFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0), &layout));
    ASSERT_EQ(layout.stride, sizeof(CubeVertex));
    Target t(48, 8);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    State s = MakeState(t);
    s.texture[0] = &cube.view;
    s.stage[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    s.stage[0][D3DTSS_ADDRESSU] = s.stage[0][D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;  // faces clamp whatever the mode
    // One 8x8 square per face, its direction constant: (major, a, b) picks texel (col, row).
    struct Case {
        float dir[3];
        int face, col, row;
    };
    const Case cases[6] = {
        {{1.0f, 0.5f, -0.25f}, 0, 2, 1},   // +X: u from -r, v from -t
        {{-1.0f, 0.5f, -0.25f}, 1, 1, 1},  // -X: u from r, v from -t
        {{0.5f, 1.0f, -0.25f}, 2, 3, 1},   // +Y: u from s, v from r
        {{0.5f, -1.0f, -0.25f}, 3, 3, 2},  // -Y: u from s, v from -r
        {{0.5f, -0.25f, 1.0f}, 4, 3, 2},   // +Z: u from s, v from -t
        {{0.5f, -0.25f, -1.0f}, 5, 1, 2},  // -Z: u from -s, v from -t
    };
    for (int i = 0; i < 6; ++i) {
        const float x0 = 8.0f * i, x1 = x0 + 8;
        const Case& c = cases[i];
        const CubeVertex v[4] = {{x0, 0, .5f, 1, 0xFFFFFFFF, c.dir[0], c.dir[1], c.dir[2]},
                                 {x1, 0, .5f, 1, 0xFFFFFFFF, c.dir[0], c.dir[1], c.dir[2]},
                                 {x0, 8, .5f, 1, 0xFFFFFFFF, c.dir[0], c.dir[1], c.dir[2]},
                                 {x1, 8, .5f, 1, 0xFFFFFFFF, c.dir[0], c.dir[1], c.dir[2]}};
        DrawCall d;
        d.primitive = Primitive::TriangleStrip;
        d.vertices = v;
        d.layout = layout;
        d.vertexCount = 4;
        d.state = &s;
        r->Draw(d);
    }
    r->Flush();
    for (int i = 0; i < 6; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(t.Pixel(8 * i + 4, 4), faceTexel(c.face, c.row * 4 + c.col)) << "face " << c.face;
    }
}

// Directions sweeping across cube edges, filtered linearly within each face, and a
// minified cube with mip levels.
TEST_P(Scene, CubeMapFilteringAndMipLevels) {
    std::vector<std::vector<std::vector<uint32_t>>> pictures(6);
    for (int f = 0; f < 6; ++f) {
        for (uint32_t size = 8; size >= 1; size /= 2) {
            std::vector<uint32_t> p(size * size);
            for (uint32_t y = 0; y < size; ++y)
                for (uint32_t x = 0; x < size; ++x)
                    p[y * size + x] = 0xFF000000u | (((x + y) & 1) ? 0x202020u : 0u) | uint32_t(f * 40 + size * 8) << 16 |
                                      uint32_t(x * 30) << 8 | uint32_t(y * 30);
            pictures[f].push_back(p);
        }
    }
    TestCube cube(pixel::Format::R5G6B5, pictures, 8);
    Target t(64, 32);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    State s = MakeState(t);
    s.texture[0] = &cube.view;
    s.stage[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    s.stage[0][D3DTSS_MAGFILTER] = D3DTFG_LINEAR;
    s.stage[0][D3DTSS_MINFILTER] = D3DTFN_LINEAR;
    s.stage[0][D3DTSS_MIPFILTER] = D3DTFP_LINEAR;
    // Canonical vertices: tex[0] holds (s, t), texR[0] holds r.
    auto v = [](float x, float y, float ds, float dt, float dr, float rhw) {
        Vertex out = V(x, y, .5f, 0xFFFFFFFF, ds, dt, rhw);
        out.texR[0] = dr;
        return out;
    };
    // Left: a quad whose directions sweep from -Z through +X to +Z and from -Y to +Y, drawn
    // in perspective. Right: the whole cube squeezed into a few pixels (minified).
    DrawVertices(*r, s, Primitive::TriangleStrip,
                 {v(0, 0, -1, 1, -1, 1.0f), v(32, 0, 1, 1, 1, 0.5f), v(0, 32, -1, -1, -1, 1.0f), v(32, 32, 1, -1, 1, 0.5f)});
    DrawVertices(*r, s, Primitive::TriangleStrip,
                 {v(32, 0, -4, 4, -4, 1.0f), v(64, 0, 4, 4, 4, 1.0f), v(32, 32, -4, -4, 4, 1.0f), v(64, 32, 4, -4, -4, 1.0f)});
    Golden("cube_maps", t);
}

// Minification picks mip levels by the size of a pixel in texels.
TEST_P(Scene, MipLevelSelection) {
    const uint32_t colors[5] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF};
    std::vector<std::vector<uint32_t>> levels;
    for (int l = 0; l < 5; ++l) levels.emplace_back((16u >> l) * (16u >> l), colors[l]);
    TestTexture tex(pixel::Format::X8R8G8B8, levels, 16, 16);
    struct Case {
        float size;  // quad size in pixels for the whole 16-texel texture
        uint32_t mip;
        uint32_t expected;
    };
    const Case cases[] = {
        {32, D3DTFP_POINT, colors[0]},  {16, D3DTFP_POINT, colors[0]}, {8, D3DTFP_POINT, colors[1]},
        {4, D3DTFP_POINT, colors[2]},   {2, D3DTFP_POINT, colors[3]},  {4, D3DTFP_NONE, colors[0]},
        {8, D3DTFP_LINEAR, colors[1]},  {4, D3DTFP_LINEAR, colors[2]},
    };
    for (const Case& c : cases) {
        Target t(32, 32);
        t.Bind(*r);
        ClearTarget(*r, t, 0xFF000000);
        State s = MakeState(t);
        s.texture[0] = &tex.view;
        s.stage[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
        s.stage[0][D3DTSS_MIPFILTER] = c.mip;
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(0, 0, c.size, c.size));
        r->Flush();
        EXPECT_EQ(t.Pixel(0, 0), c.expected) << "size " << c.size << " mip filter " << c.mip;
    }
    // Half way between levels 1 and 2 (6 pixels: lod log2(16/6) = 1.415), linear mip filtering
    // mixes them: green fades towards blue.
    Target t(8, 8);
    t.Bind(*r);
    State s = MakeState(t);
    s.texture[0] = &tex.view;
    s.stage[0][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
    s.stage[0][D3DTSS_MIPFILTER] = D3DTFP_LINEAR;
    DrawVertices(*r, s, Primitive::TriangleStrip, Quad(0, 0, 6, 6));
    r->Flush();
    const uint32_t c = t.Pixel(2, 2);
    EXPECT_GT(c & 0xFF, 0x50u);
    EXPECT_GT((c >> 8) & 0xFF, 0x80u);
}

// Texture coordinates and colours follow 1/w, not the screen.
TEST_P(Scene, PerspectiveCorrectInterpolation) {
    Target t(64, 64);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    TestTexture tex(pixel::Format::X8R8G8B8, {Checker(8, 8, 0xFFFFFFFF, 0xFF203040)}, 8, 8);
    State s = MakeState(t);
    s.texture[0] = &tex.view;
    s.stage[0][D3DTSS_MAGFILTER] = D3DTFG_LINEAR;
    // A floor receding to the top: the far edge at rhw 0.25.
    std::vector<Vertex> q = {V(24, 8, .9f, 0xFFFF0000, 0, 0, .25f), V(40, 8, .9f, 0xFFFF0000, 1, 0, .25f),
                             V(0, 63, .1f, 0xFF0000FF, 0, 1, 1.0f), V(64, 63, .1f, 0xFF0000FF, 1, 1, 1.0f)};
    DrawVertices(*r, s, Primitive::TriangleStrip, q);
    Golden("perspective", t);
}

// -- Depth and stencil --

TEST_P(Scene, DepthFunctions) {
    Target t(64, 32, pixel::Format::X8R8G8B8, pixel::Format::D16);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000, 1.0f);
    State s = MakeState(t);
    for (int f = 1; f <= 8; ++f) {
        const float x = static_cast<float>((f - 1) % 4 * 16), y = static_cast<float>((f - 1) / 4 * 16);
        s.renderState[D3DRENDERSTATE_ZFUNC] = D3DCMP_ALWAYS;
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(x, y, x + 16, y + 16, .5f, 0xFF0000FF));
        s.renderState[D3DRENDERSTATE_ZFUNC] = static_cast<uint32_t>(f);
        std::vector<Vertex> q = Quad(x, y, x + 16, y + 16, 0.0f, 0xFFFF0000);
        q[1].z = q[3].z = 1.0f;  // z = i / 16 at pixel i: 0.5 exactly at pixel 8
        DrawVertices(*r, s, Primitive::TriangleStrip, q);
    }
    Golden("depth_functions", t);
    // LESS: red where z < 0.5 (left), blue right; GREATEREQUAL the opposite.
    EXPECT_EQ(t.Pixel(16 + 2, 4), 0xFFFF0000u);
    EXPECT_EQ(t.Pixel(16 + 13, 4), 0xFF0000FFu);
    EXPECT_EQ(t.Pixel(32 + 2, 20), 0xFF0000FFu);
    EXPECT_EQ(t.Pixel(32 + 13, 20), 0xFFFF0000u);
}

// Depth formats store the same test results; z write can be switched off.
TEST_P(Scene, DepthFormatsAndWriteEnable) {
    for (pixel::Format df : {pixel::Format::D16, pixel::Format::D15S1, pixel::Format::D24X8, pixel::Format::D24S8,
                             pixel::Format::D24X4S4, pixel::Format::D32}) {
        Target t(8, 8, pixel::Format::X8R8G8B8, df);
        t.Bind(*r);
        ClearTarget(*r, t, 0xFF000000, 1.0f, 0);
        State s = MakeState(t);
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(0, 0, 8, 8, 0.25f, 0xFF00FF00));
        s.renderState[D3DRENDERSTATE_ZWRITEENABLE] = FALSE;
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(0, 0, 4, 8, 0.125f, 0xFF0000FF));  // passes, no write
        s.renderState[D3DRENDERSTATE_ZWRITEENABLE] = TRUE;
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(0, 0, 8, 4, 0.5f, 0xFFFF0000));  // fails
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(0, 4, 8, 8, 0.1875f, 0xFFFFFFFF));  // passes
        r->Flush();
        EXPECT_EQ(t.Pixel(1, 1), 0xFF0000FFu) << pixel::Name(df);
        EXPECT_EQ(t.Pixel(6, 1), 0xFF00FF00u) << pixel::Name(df);
        EXPECT_EQ(t.Pixel(1, 6), 0xFFFFFFFFu) << pixel::Name(df);
        const pixel::DepthLayout l = t.dt.layout;
        const uint32_t zmask = (l.zBits >= 32 ? 0xFFFFFFFFu : (1u << l.zBits) - 1u);
        EXPECT_EQ((t.Depth(6, 1) >> l.zShift) & zmask, QuantizeDepth(0.25f, l.zBits)) << pixel::Name(df);
        EXPECT_TRUE(t.Intact());
    }
}

TEST_P(Scene, StencilOperations) {
    struct Case {
        uint32_t func, ref, fail, zfail, pass;
        float z;            // the quad's z against a cleared depth of 0.5
        uint32_t start;     // cleared stencil
        uint32_t stencil;   // expected stencil
        bool drawn;
    };
    const Case cases[] = {
        {D3DCMP_ALWAYS, 5, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_REPLACE, .25f, 0, 5, true},
        {D3DCMP_EQUAL, 3, D3DSTENCILOP_INCRSAT, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, .25f, 2, 3, false},
        {D3DCMP_EQUAL, 2, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_INCR, .25f, 2, 3, true},
        {D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECR, D3DSTENCILOP_KEEP, .75f, 0, 255, false},
        {D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_DECRSAT, D3DSTENCILOP_KEEP, .75f, 0, 0, false},
        {D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_INVERT, .25f, 0x0F, 0xF0, true},
        {D3DCMP_LESS, 1, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, .25f, 1, 0, false},
        {D3DCMP_ALWAYS, 0, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_INCRSAT, .25f, 255, 255, true},
        {D3DCMP_NEVER, 0, D3DSTENCILOP_INCR, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, .25f, 255, 0, false},
    };
    for (const Case& c : cases) {
        Target t(4, 4, pixel::Format::X8R8G8B8, pixel::Format::D24S8);
        t.Bind(*r);
        ClearTarget(*r, t, 0xFF000000, 0.5f, c.start);
        State s = MakeState(t);
        s.renderState[D3DRENDERSTATE_STENCILENABLE] = TRUE;
        s.renderState[D3DRENDERSTATE_STENCILFUNC] = c.func;
        s.renderState[D3DRENDERSTATE_STENCILREF] = c.ref;
        s.renderState[D3DRENDERSTATE_STENCILFAIL] = c.fail;
        s.renderState[D3DRENDERSTATE_STENCILZFAIL] = c.zfail;
        s.renderState[D3DRENDERSTATE_STENCILPASS] = c.pass;
        DrawVertices(*r, s, Primitive::TriangleStrip, Quad(0, 0, 4, 4, c.z, 0xFFFFFFFF));
        r->Flush();
        EXPECT_EQ(t.Depth(1, 1) >> 24, c.stencil) << "func " << c.func << " ref " << c.ref;
        EXPECT_EQ(t.Pixel(1, 1) == 0xFFFFFFFFu, c.drawn) << "func " << c.func << " ref " << c.ref;
    }
}

// -- Other states --

TEST_P(Scene, CullModes) {
    Target t(48, 16);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    State s = MakeState(t);
    const uint32_t modes[3] = {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW};
    for (int m = 0; m < 3; ++m) {
        s.renderState[D3DRENDERSTATE_CULLMODE] = modes[m];
        const float x = m * 16.0f;
        // Clockwise on screen (red) and counter-clockwise (green).
        DrawVertices(*r, s, Primitive::TriangleList, {V(x, 0, .5f, 0xFFFF0000), V(x + 15, 0, .5f, 0xFFFF0000), V(x, 15, .5f, 0xFFFF0000)});
        DrawVertices(*r, s, Primitive::TriangleList, {V(x + 16, 16, .5f, 0xFF00FF00), V(x + 16, 1, .5f, 0xFF00FF00), V(x + 1, 16, .5f, 0xFF00FF00)});
    }
    Golden("cull_modes", t);
    EXPECT_EQ(t.Pixel(2, 2), 0xFFFF0000u);
    EXPECT_EQ(t.Pixel(14, 13), 0xFF00FF00u);
    EXPECT_EQ(t.Pixel(16 + 2, 2), 0xFF000000u);   // CW culled
    EXPECT_EQ(t.Pixel(16 + 14, 13), 0xFF00FF00u);
    EXPECT_EQ(t.Pixel(32 + 2, 2), 0xFFFF0000u);
    EXPECT_EQ(t.Pixel(32 + 14, 13), 0xFF000000u); // CCW culled
}

TEST_P(Scene, FlatAndGouraudShadingWithSpecular) {
    Target t(32, 16);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    State s = MakeState(t);
    s.renderState[D3DRENDERSTATE_SPECULARENABLE] = TRUE;
    for (int flat = 0; flat < 2; ++flat) {
        s.renderState[D3DRENDERSTATE_SHADEMODE] = flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD;
        const float x = flat * 16.0f;
        std::vector<Vertex> tri = {V(x, 0, .5f, 0xFF800000), V(x + 16, 0, .5f, 0xFF008000), V(x, 16, .5f, 0xFF000080)};
        tri[0].specular = 0x00000040, tri[1].specular = 0x00400000, tri[2].specular = 0;
        DrawVertices(*r, s, Primitive::TriangleList, tri);
    }
    Golden("shading", t);
    EXPECT_EQ(t.Pixel(16 + 5, 5), 0xFF800040u);  // flat: the first vertex, plus its specular
}

TEST_P(Scene, FogModes) {
    Target t(32, 64);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    State s = MakeState(t);
    s.renderState[D3DRENDERSTATE_FOGENABLE] = TRUE;
    s.renderState[D3DRENDERSTATE_FOGCOLOR] = 0xFF80C0FF;
    s.renderState[D3DRENDERSTATE_FOGSTART] = FloatBits(0.2f);
    s.renderState[D3DRENDERSTATE_FOGEND] = FloatBits(0.8f);
    s.renderState[D3DRENDERSTATE_FOGDENSITY] = FloatBits(2.0f);
    const uint32_t modes[4] = {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2};
    for (int m = 0; m < 4; ++m) {
        s.renderState[D3DRENDERSTATE_FOGTABLEMODE] = modes[m];
        const float y = m * 16.0f;
        std::vector<Vertex> q = Quad(0, y, 32, y + 16, 0.0f, 0xFF400000);
        q[1].z = q[3].z = 1.0f;
        // Vertex fog (the first row) comes from the specular alpha.
        q[0].specular = q[2].specular = 0xFF000000u;
        q[1].specular = q[3].specular = 0x00000000u;
        DrawVertices(*r, s, Primitive::TriangleStrip, q);
    }
    Golden("fog", t);
    EXPECT_EQ(t.Pixel(0, 1), 0xFF400000u);   // vertex fog factor 1 on the left
    EXPECT_EQ(t.Pixel(31, 17), 0xFF80C0FFu); // linear fog beyond its end
}

TEST_P(Scene, DitherOn16BitTargets) {
    for (pixel::Format f : {pixel::Format::R5G6B5, pixel::Format::X1R5G5B5}) {
        Target t(64, 16, f);
        t.Bind(*r);
        ClearTarget(*r, t, 0xFF000000);
        State s = MakeState(t);
        for (int d = 0; d < 2; ++d) {
            s.renderState[D3DRENDERSTATE_DITHERENABLE] = d;
            const float y = d * 8.0f;
            std::vector<Vertex> q = Quad(0, y, 64, y + 8, .5f, 0xFF000000);
            q[1].diffuse = q[3].diffuse = 0xFF3F7F3F;
            DrawVertices(*r, s, Primitive::TriangleStrip, q);
        }
        Golden(std::string("dither_") + pixel::Name(f), t);
        // Dithering keeps the average: the mean red of a 4x4 block stays close to the true value.
        double sumDithered = 0, sumPlain = 0, truth = 0;
        for (int y = 0; y < 4; ++y) {
            for (int x = 40; x < 44; ++x) {
                sumDithered += (t.Pixel(x, 8 + y) >> 16) & 255;
                sumPlain += (t.Pixel(x, y) >> 16) & 255;
                truth += 63.0 * (x + 0.0) / 64.0;  // approximate true gradient value
            }
        }
        EXPECT_LT(std::fabs(sumDithered - truth) / 16, 3.0) << pixel::Name(f);
        EXPECT_NE(sumDithered, sumPlain) << pixel::Name(f);
    }
}

// Targets of 16, 24 and 32 bits give the same picture within their precision.
TEST_P(Scene, TargetFormatsAgree) {
    auto draw = [&](pixel::Format f) {
        Target t(32, 32, f);
        t.Bind(*r);
        ClearTarget(*r, t, 0xFF102030);
        State s = MakeState(t);
        s.renderState[D3DRENDERSTATE_ALPHABLENDENABLE] = TRUE;
        s.renderState[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_SRCALPHA;
        s.renderState[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_INVSRCALPHA;
        DrawVertices(*r, s, Primitive::TriangleList, {V(1, 1, .5f, 0x80FF0000), V(31, 4, .5f, 0xC000FF00), V(6, 30, .5f, 0x400000FF)});
        r->Flush();
        EXPECT_TRUE(t.Intact()) << pixel::Name(f);
        return t.Pixels();
    };
    const std::vector<uint32_t> ref = draw(pixel::Format::X8R8G8B8);
    for (pixel::Format f : {pixel::Format::A8R8G8B8, pixel::Format::R8G8B8, pixel::Format::R5G6B5,
                            pixel::Format::X1R5G5B5, pixel::Format::A1R5G5B5}) {
        const std::vector<uint32_t> got = draw(f);
        const int tol = pixel::BytesPerPixel(f) == 2 ? 8 : 0;
        for (size_t i = 0; i < got.size(); ++i) {
            for (int c = 0; c < 24; c += 8) {
                ASSERT_NEAR(static_cast<int>((got[i] >> c) & 255), static_cast<int>((ref[i] >> c) & 255), tol)
                    << pixel::Name(f) << " pixel " << i;
            }
        }
    }
}

TEST_P(Scene, ClearRectanglesAndViewport) {
    Target t(16, 16, pixel::Format::R5G6B5, pixel::Format::D24S8);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000, 1.0f, 0);
    ClearCall c;
    const Rect rects[2] = {{-5, -5, 3, 3}, {10, 12, 40, 40}};
    c.rects = rects;
    c.rectCount = 2;
    c.flags = D3DCLEAR_TARGET | D3DCLEAR_STENCIL;
    c.color = 0xFFFF0000;
    c.stencil = 7;
    c.viewport = {2, 2, 12, 12, 0, 1};
    r->Clear(c);
    r->Flush();
    EXPECT_EQ(t.Pixel(1, 1), 0xFF000000u);  // outside the viewport
    EXPECT_EQ(t.Pixel(2, 2), 0xFFFF0000u);
    EXPECT_EQ(t.Pixel(3, 3), 0xFF000000u);
    EXPECT_EQ(t.Pixel(13, 13), 0xFFFF0000u);
    EXPECT_EQ(t.Pixel(14, 14), 0xFF000000u);
    EXPECT_EQ(t.Depth(13, 13), 0x07FFFFFFu);  // stencil only: depth kept
    EXPECT_TRUE(t.Intact());
}

// -- Bad input --

TEST_P(Scene, BadVerticesAreSkippedAndHugeTrianglesClipped) {
    Target t(32, 32, pixel::Format::X8R8G8B8, pixel::Format::D16);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000, 1.0f);
    State s = MakeState(t);
    const float nan = std::nanf(""), inf = INFINITY;
    DrawVertices(*r, s, Primitive::TriangleList, {V(nan, 0), V(30, 0), V(0, 30)});
    DrawVertices(*r, s, Primitive::TriangleList, {V(0, 0), V(inf, 0), V(0, 30)});
    DrawVertices(*r, s, Primitive::TriangleList, {V(0, 0, .5f, ~0u, 0, 0, 0.0f), V(30, 0), V(0, 30)});   // rhw 0
    DrawVertices(*r, s, Primitive::TriangleList, {V(0, 0, .5f, ~0u, 0, 0, -1.0f), V(30, 0), V(0, 30)});  // rhw < 0
    DrawVertices(*r, s, Primitive::TriangleList, {V(0, 0), V(30, 0), V(0, 30)}, {0, 1, 7});              // bad index
    DrawVertices(*r, s, Primitive::LineList, {V(nan, 0), V(30, 30)});
    DrawVertices(*r, s, Primitive::PointList, {V(-1, 5), V(5, 32), V(nan, 3)});
    r->Flush();
    for (uint32_t p : t.Pixels()) ASSERT_EQ(p, 0xFF000000u);
    // A huge triangle covers the whole target; one far off screen draws nothing; a huge line and
    // a texture coordinate of NaN stay harmless.
    TestTexture tex(pixel::Format::X8R8G8B8, {Checker(2, 2, 0xFFFFFFFF, 0xFF808080)}, 2, 2);
    s.texture[0] = &tex.view;
    s.stage[0][D3DTSS_MAGFILTER] = D3DTFG_LINEAR;
    DrawVertices(*r, s, Primitive::TriangleList, {V(-1e7f, -1e7f, .5f, 0xFF00FF00, nan, 0), V(1e7f, -1e6f, .5f, 0xFF00FF00, 1e30f, 0), V(-1e6f, 1e7f, .5f, 0xFF00FF00)});
    DrawVertices(*r, s, Primitive::TriangleList, {V(1e6f, 1e6f), V(1e6f + 50, 1e6f), V(1e6f, 1e6f + 50)});
    DrawVertices(*r, s, Primitive::LineList, {V(-1e9f, -1e9f), V(1e9f, 1e9f)});
    r->Flush();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_NE(t.Pixel(x, y), 0xFF000000u) << x << "," << y;
    EXPECT_TRUE(t.Intact());
}

TEST_P(Scene, ViewportClipsDrawing) {
    Target t(16, 16);
    t.Bind(*r);
    ClearTarget(*r, t, 0xFF000000);
    State s = MakeState(t);
    s.viewport = {4, 4, 8, 100, 0, 1};  // taller than the target: clipped to it
    DrawVertices(*r, s, Primitive::TriangleStrip, Quad(-10, -10, 30, 30, .5f, 0xFFFFFFFF));
    r->Flush();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(t.Pixel(x, y), (x >= 4 && x < 12 && y >= 4) ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
    EXPECT_TRUE(t.Intact());
}

}  // namespace
