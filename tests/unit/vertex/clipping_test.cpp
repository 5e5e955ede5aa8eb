// Clipping in homogeneous space: the near and far planes, the guard band or the viewport, user
// planes, D3DRENDERSTATE_CLIPPING; what new vertices carry, which vertex leads each triangle,
// and that order and winding survive. Both pipelines must behave alike.
#include <algorithm>

#include "vertex_fixture.h"

namespace {

using namespace vt;

struct Colored {
    float x, y, z;
    uint32_t diffuse;
};
constexpr DWORD kColored = D3DFVF_XYZ | D3DFVF_DIFFUSE;
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

class Clipping : public testing::TestWithParam<bool> {
protected:
    Clipping() : scene(64, 64) {
        scene.st.projection = Perspective(1.5707963f, 1.0f, 1.0f, 101.0f);
        // An untransformed vertex (x, y, 5) lands at (32 + 6.4 x, 32 - 6.4 y).
    }

    std::vector<Prim> Run(raster::Primitive primitive, const std::vector<Colored>& v,
                          const std::vector<uint16_t>& indices = {}, bool clipping = true) {
        Recorder rec;
        vertex::Draw d;
        d.primitive = primitive;
        EXPECT_TRUE(vertex::SourceFromFVF(kColored, v.data(), &d.source));
        d.vertexCount = static_cast<uint32_t>(v.size());
        d.indices = indices.empty() ? nullptr : indices.data();
        d.indexCount = static_cast<uint32_t>(indices.size());
        d.lighting = false;
        d.clipping = clipping;
        d.rasterState = &scene.pipelineRs;
        auto pipeline = GetParam() ? vertex::CreateFastPipeline() : vertex::CreateReferencePipeline();
        pipeline->Draw(scene.Sync(), d, rec);
        return rec.prims;
    }

    Scene scene;
};

INSTANTIATE_TEST_SUITE_P(Pipelines, Clipping, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Fast" : "Reference"; });

float Area(const Prim& p) {
    return (p.v[1].x - p.v[0].x) * (p.v[2].y - p.v[0].y) - (p.v[2].x - p.v[0].x) * (p.v[1].y - p.v[0].y);
}

TEST_P(Clipping, TheNearPlaneCutsATriangleIntoTwoLedByTheProvokingVertex) {
    // C lies behind the camera; the edges to it cross the near plane (z = 1) half way.
    const std::vector<Colored> v = {{0, 0, 5, kRed}, {0, 1, -3, kBlue}, {1, 0, 5, kGreen}};
    const auto prims = Run(raster::Primitive::TriangleList, v);
    ASSERT_EQ(prims.size(), 2u);
    int onNear = 0;
    for (const Prim& p : prims) {
        EXPECT_EQ(p.v[0].diffuse, kRed) << "the fan starts at the provoking vertex";
        EXPECT_GT(Area(p), 0.0f) << "clockwise, as the triangle was";
        for (int i = 0; i < 3; ++i) {
            EXPECT_GT(p.v[i].rhw, 0.0f);
            EXPECT_GE(p.v[i].z, -1e-6f);
            if (std::fabs(p.v[i].z) < 1e-6f) {
                ++onNear;
                // Half way from red or green to blue (each byte rounded to nearest, and t
                // within a rounding of one half).
                const uint32_t c = p.v[i].diffuse;
                const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
                EXPECT_TRUE(std::abs(r + g - 128) <= 1 && (r == 0 || g == 0) && std::abs(b - 128) <= 1)
                    << std::hex << c;
                EXPECT_NEAR(p.v[i].rhw, 1.0f, 1e-6f);
            }
        }
    }
    EXPECT_EQ(onNear, 3);  // the second new vertex is shared by both triangles
}

TEST_P(Clipping, TheFarPlaneCutsAtDepthOne) {
    const std::vector<Colored> v = {{0, 0, 5, kRed}, {1, 0, 5, kRed}, {0, 1, 201, kRed}};
    const auto prims = Run(raster::Primitive::TriangleList, v);
    ASSERT_EQ(prims.size(), 2u);
    float deepest = 0;
    for (const Prim& p : prims)
        for (int i = 0; i < 3; ++i) deepest = std::max(deepest, p.v[i].z);
    EXPECT_NEAR(deepest, 1.0f, 1e-6f);
}

TEST_P(Clipping, AUserPlaneKeepsItsSideOnly) {
    // x >= 0.5 in world space, across a strip of two triangles from x = -1 to 1.
    scene.st.clipPlanes[3][0] = 1.0f, scene.st.clipPlanes[3][3] = -0.5f;
    scene.rs.renderState[D3DRENDERSTATE_CLIPPLANEENABLE] = D3DCLIPPLANE3;
    const std::vector<Colored> v = {{-1, 1, 5, kRed}, {1, 1, 5, kRed}, {-1, -1, 5, kRed}, {1, -1, 5, kRed}};
    const auto prims = Run(raster::Primitive::TriangleStrip, v);
    ASSERT_FALSE(prims.empty());
    float left = 1e9f;
    for (const Prim& p : prims) {
        EXPECT_GT(Area(p), 0.0f) << "the strip's winding is kept";
        for (int i = 0; i < 3; ++i) left = std::min(left, p.v[i].x);
    }
    EXPECT_NEAR(left, 32.0f + 6.4f * 0.5f, 1e-4f);
    // A plane the device does not have is never used.
    scene.st.userPlaneCount = 3;
    const auto all = Run(raster::Primitive::TriangleStrip, v);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NEAR(std::min({all[0].v[0].x, all[0].v[1].x, all[0].v[2].x}), 32.0f - 6.4f, 1e-4f);
}

TEST_P(Clipping, TheGuardBandSparesTrianglesThatFitInIt) {
    // Twice as wide as the view at its depth: beyond the viewport on both sides.
    const std::vector<Colored> v = {{-10, -2, 5, kRed}, {10, -2, 5, kRed}, {0, 4, 5, kRed}};
    scene.st.guardBand[0] = -1000, scene.st.guardBand[1] = -1000;
    scene.st.guardBand[2] = 1064, scene.st.guardBand[3] = 1064;
    auto prims = Run(raster::Primitive::TriangleList, v);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_FLOAT_EQ(prims[0].v[0].x, 32.0f - 64.0f);
    EXPECT_FLOAT_EQ(prims[0].v[1].x, 32.0f + 64.0f);
    // Without a guard band: clipped to the viewport.
    for (float& g : scene.st.guardBand) g = 0.0f;
    prims = Run(raster::Primitive::TriangleList, v);
    ASSERT_GE(prims.size(), 2u);
    for (const Prim& p : prims)
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(p.v[i].x, -1e-4f);
            EXPECT_LE(p.v[i].x, 64.0f + 1e-4f);
        }
}

TEST_P(Clipping, WithoutClippingVerticesPassAsTheyAre) {
    const std::vector<Colored> v = {{0, 0, 5, kRed}, {1, 0, 5, kGreen}, {0, 1, -3, kBlue}};
    scene.st.clipPlanes[0][0] = 1.0f;
    scene.rs.renderState[D3DRENDERSTATE_CLIPPLANEENABLE] = D3DCLIPPLANE0;
    const auto prims = Run(raster::Primitive::TriangleList, v, {}, false);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_LT(prims[0].v[2].rhw, 0.0f);  // behind the camera: the rasterizer drops it
}

TEST_P(Clipping, PointsOutsideAreDroppedAndLinesCut) {
    const std::vector<Colored> points = {{0, 0, 5, kRed}, {0, 0, -5, kGreen}, {20, 0, 5, kBlue}};
    const auto p = Run(raster::Primitive::PointList, points);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].v[0].diffuse, kRed);
    // A line strip across the right edge (x = 5 at depth 5): cut there, the next one dropped.
    const std::vector<Colored> line = {{0, 0, 5, kRed}, {10, 0, 5, kBlue}, {10, 3, 5, kBlue}};
    const auto l = Run(raster::Primitive::LineStrip, line);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].corners, 2);
    EXPECT_FLOAT_EQ(l[0].v[0].x, 32.0f);
    EXPECT_NEAR(l[0].v[1].x, 64.0f, 1e-4f);
    EXPECT_NEAR(static_cast<int>((l[0].v[1].diffuse >> 16) & 255), 128, 1);
    EXPECT_NEAR(static_cast<int>(l[0].v[1].diffuse & 255), 128, 1);
}

TEST_P(Clipping, UnderFlatShadingTheProvokingColourSurvivesItsVertex) {
    scene.rs.renderState[D3DRENDERSTATE_SHADEMODE] = D3DSHADE_FLAT;
    // The provoking vertex (red) is the one behind the camera.
    const std::vector<Colored> v = {{0, 1, -3, kRed}, {0, 0, 5, kGreen}, {1, 0, 5, kBlue}};
    const auto prims = Run(raster::Primitive::TriangleList, v);
    ASSERT_FALSE(prims.empty());
    for (const Prim& p : prims) EXPECT_EQ(p.v[0].diffuse, kRed);
    // Lines too.
    const std::vector<Colored> line = {{0, 0, -5, kRed}, {0, 0, 5, kBlue}};
    const auto l = Run(raster::Primitive::LineList, line);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].v[0].diffuse, kRed);
}

TEST_P(Clipping, ADrawThatNeedsClippingKeepsItsOrder) {
    // A fan of four triangles, the last two of which cross a user plane: every triangle comes
    // out in order and clockwise, led by its provoking vertex (its first outer vertex) while
    // that survives, else by the first corner of what is left.
    scene.st.clipPlanes[0][1] = -1.0f, scene.st.clipPlanes[0][3] = 1.5f;  // y <= 1.5
    scene.rs.renderState[D3DRENDERSTATE_CLIPPLANEENABLE] = D3DCLIPPLANE0;
    const std::vector<Colored> v = {{0, 0, 5, 0xFF000000u},    {-2, 1, 5, 0xFF000001u}, {-1, 1.2f, 5, 0xFF000002u},
                                    {0, 1, 5, 0xFF000003u},    {0.5f, 2, 5, 0xFF000004u}, {1, 1, 5, 0xFF000005u}};
    const std::vector<uint16_t> fan = {0, 1, 2, 3, 4, 5};
    const auto prims = Run(raster::Primitive::TriangleFan, v, fan);
    std::vector<uint32_t> leaders;
    for (const Prim& p : prims) {
        leaders.push_back(p.v[0].diffuse & 0xFFu);
        EXPECT_GT(Area(p), 0.0f) << "clockwise, as the fan is";
    }
    // Triangle 3 keeps its leader 3; triangle 4 loses vertex 4, and the crossing between 5 and
    // 4 leads (half way: byte 4.5, rounded to 5).
    EXPECT_EQ(leaders, (std::vector<uint32_t>{1, 2, 3, 3, 5, 5}));
}

}  // namespace
