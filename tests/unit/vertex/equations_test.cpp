// What the vertex pipeline makes of a vertex, checked against values worked out by hand from the
// equations: transforms and the viewport, blending, each kind of light, ambient, emissive and
// specular light, colour sources, clamping, normalisation, fog, generated and transformed
// texture coordinates. Both pipelines must give these values.
#include <functional>

#include "vertex_fixture.h"

namespace {

using namespace vt;

// A vertex with everything: position, normal, colours, one pair of coordinates.
struct Full {
    // Handed to the pipeline as raw bytes, so the fields follow the order of the format: position,
    // normal, diffuse, specular, coordinates. That makes ten four-byte fields, 40 bytes with no
    // padding.
    float x, y, z, nx, ny, nz;
    uint32_t diffuse, specular;
    float u, v;
};
// Has to describe Full exactly; a field added to one must be added to the other.
constexpr DWORD kFull = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Runs each test once per pipeline, the parameter being true for the fast one. Tests set up a
// Scene, push vertices through Points() or One() and compare the result with numbers that come
// from neither pipeline.
class Equations : public testing::TestWithParam<bool> {
protected:
    std::unique_ptr<vertex::Pipeline> Pipeline() const {
        return GetParam() ? vertex::CreateFastPipeline() : vertex::CreateReferencePipeline();
    }

    // The vertices as points, without clipping: what comes out of each.
    std::vector<raster::Vertex> Points(Scene& scene, DWORD fvf, const void* vertices, uint32_t count,
                                       bool lighting = true) {
        // A point list gives one primitive per vertex, and without clipping none is dropped, so
        // entry i of the result is vertex i.
        Recorder rec;
        vertex::Draw d;
        d.primitive = raster::Primitive::PointList;
        // EXPECT and not ASSERT, because the fatal macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(vertex::SourceFromFVF(fvf, vertices, &d.source));
        d.vertexCount = count;
        d.lighting = lighting;
        d.clipping = false;
        d.rasterState = &scene.pipelineRs;
        // Synced on each call, so a test may change the scene between two calls and the second one
        // sees it.
        const vertex::State& st = scene.Sync();
        Pipeline()->Draw(st, d, rec);
        std::vector<raster::Vertex> out;
        for (const Prim& p : rec.prims) out.push_back(p.v[0]);
        // Callers index the result directly, so a wrong count is reported here first.
        EXPECT_EQ(out.size(), count);
        return out;
    }
    raster::Vertex One(Scene& scene, const Full& v, bool lighting = true) { return Points(scene, kFull, &v, 1, lighting)[0]; }
};

INSTANTIATE_TEST_SUITE_P(Pipelines, Equations, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Fast" : "Reference"; });

TEST_P(Equations, ViewportMapsClipSpaceToTheScreenAndDepthRange) {
    Scene scene(64, 64);
    // A 90 degree view with the planes at 1 and 101: at distance d the edge of the view is d away
    // from the axis.
    scene.st.projection = Perspective(1.5707963f, 1.0f, 1.0f, 101.0f);
    // Starts at (8, 4) and measures 32 by 16, so the centre is (8 + 16, 4 + 8) = (24, 12). The
    // depth range covers only half of 0 to 1, so ignoring it would show.
    scene.rs.viewport = {8, 4, 32, 16, 0.25f, 0.75f};
    // On the axis at distance 5: the viewport's centre; the near plane is depth minZ.
    const Full v[2] = {{0, 0, 5, 0, 0, -1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, -1, 0, 0, 0, 0}};
    const auto out = Points(scene, kFull, v, 2, false);
    EXPECT_FLOAT_EQ(out[0].x, 24.0f);
    EXPECT_FLOAT_EQ(out[0].y, 12.0f);
    // rhw is 1 / w, and w is the distance 5.
    EXPECT_FLOAT_EQ(out[0].rhw, 0.2f);
    // 0.25 + 0.5 * 1.01 * 0.8 = 0.654.
    EXPECT_NEAR(out[0].z, 0.25f + 0.5f * (101.0f / 100.0f) * (1.0f - 1.0f / 5.0f), 1e-6f);
    // At distance 1, 45 degrees up and right: the viewport's top right corner, depth minZ.
    EXPECT_FLOAT_EQ(out[1].x, 40.0f);
    // Screen y grows downwards, so the top of clip space lands on the viewport's first row, y = 4.
    EXPECT_FLOAT_EQ(out[1].y, 4.0f);
    EXPECT_NEAR(out[1].z, 0.25f, 1e-6f);
}

// The values tell the orders apart: translating before scaling would give (1 + 3) * 2 = 8 and put
// the point at 90 instead of 75.
TEST_P(Equations, WorldViewAndProjectionApplyInThatOrder) {
    Scene scene(100, 100);
    // Scale then translate (world), then move the camera back (view): x = (1 * 2 + 3) - 0 = 5.
    scene.st.world[0] = vertex::Multiply(Scaling(2, 2, 2), Translation(3, 0, 0));
    scene.st.view = Translation(0, 0, 10);
    scene.st.projection = Scaling(0.1f, 0.1f, 0.01f);  // orthographic: x in -10..10 across
    const Full v = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0};
    const raster::Vertex out = One(scene, v, false);
    EXPECT_FLOAT_EQ(out.x, 75.0f);  // x 5 of -10..10 is three quarters across
    EXPECT_FLOAT_EQ(out.y, 50.0f);
    // Only the view moves the point along z: 10 * 0.01 = 0.1.
    EXPECT_FLOAT_EQ(out.z, 0.1f);
}

// The vertex lies at the origin in x and y, so each matrix contributes just its translation, and
// the result shows directly how much weight each one got. The last matrix takes what the given
// weights leave of 1.
TEST_P(Equations, BlendWeightsMixTheWorldMatrices) {
    struct Blended {
        float x, y, z, b0, b1;
    };
    Scene scene(100, 100);
    scene.st.projection = Scaling(0.1f, 0.1f, 0.01f);
    scene.st.world[0] = Translation(-8, 0, 0);
    scene.st.world[1] = Translation(8, 0, 0);
    scene.st.world[2] = Translation(0, 8, 0);
    const Blended v = {0, 0, 1, 0.25f, 0.25f};
    const DWORD fvf = D3DFVF_XYZB2;
    struct Case {
        uint32_t blend;
        float x, y;  // expected world x, y
    } cases[] = {
        {D3DVBLEND_DISABLE, -8, 0},        // world matrix 0 alone
        {D3DVBLEND_1WEIGHT, 4, 0},         // 0.25 (-8) + 0.75 (8)
        {D3DVBLEND_2WEIGHTS, 0, 4},        // 0.25 (-8) + 0.25 (8) + 0.5 (0, 8)
        {D3DVBLEND_3WEIGHTS, 0, 4},        // only two weights in the vertex: as two
    };
    for (const Case& c : cases) {
        scene.rs.renderState[D3DRENDERSTATE_VERTEXBLEND] = c.blend;
        const raster::Vertex out = Points(scene, fvf, &v, 1, false)[0];
        // The projection scales by 0.1 and half the viewport is 50, so one world unit is 5 pixels:
        // x = 4 lands on 70. The sign is turned for y, which grows downwards on the screen.
        EXPECT_FLOAT_EQ(out.x, 50.0f + 5.0f * c.x) << "blend " << c.blend;
        EXPECT_FLOAT_EQ(out.y, 50.0f - 5.0f * c.y) << "blend " << c.blend;
    }
    // A device that blends two matrices at most uses one weight.
    scene.st.blendMatrices = 2;
    scene.rs.renderState[D3DRENDERSTATE_VERTEXBLEND] = D3DVBLEND_2WEIGHTS;
    // As with one weight: 0.25 (-8) + 0.75 (8) = 4, so 50 + 5 * 4 = 70.
    EXPECT_FLOAT_EQ(Points(scene, fvf, &v, 1, false)[0].x, 70.0f);
}

// -- Lighting --

D3DLIGHT7 Directional(float x, float y, float z, D3DCOLORVALUE diffuse = Color(1, 1, 1)) {
    D3DLIGHT7 l{};
    l.dltType = D3DLIGHT_DIRECTIONAL;
    l.dcvDiffuse = diffuse;
    l.dvDirection = {x, y, z};
    return l;
}

// The light is divided by a0 + a1 d + a2 d^2, so at least one of the three has to be above zero at
// the distance used.
D3DLIGHT7 Point(float x, float y, float z, float range, float a0, float a1, float a2) {
    D3DLIGHT7 l{};
    l.dltType = D3DLIGHT_POINT;
    l.dcvDiffuse = Color(1, 1, 1);
    l.dvPosition = {x, y, z};
    l.dvRange = range;
    l.dvAttenuation0 = a0, l.dvAttenuation1 = a1, l.dvAttenuation2 = a2;
    return l;
}

// Built on Point() with a range of 100 and a constant attenuation of 1, so distance plays no part
// and only the cones matter. The type is replaced afterwards. theta and phi are whole cone angles;
// the tests compare against half of them.
D3DLIGHT7 Spot(float x, float y, float z, float dx, float dy, float dz, float theta, float phi, float falloff) {
    D3DLIGHT7 l = Point(x, y, z, 100, 1, 0, 0);
    l.dltType = D3DLIGHT_SPOT;
    l.dvDirection = {dx, dy, dz};
    l.dvTheta = theta, l.dvPhi = phi, l.dvFalloff = falloff;
    return l;
}

struct LightCase {
    const char* what;
    // Runs after the common defaults are in place, so a case states only what it changes, in the
    // scene or in the vertex.
    std::function<void(Scene&, Full&)> setUp;
    // The exact colours expected, as alpha, red, green, blue.
    uint32_t diffuse, specular;
};

// Channels are scaled by 255 and rounded to the nearest: 0.8, 0.6, 0.2 give CC, 99, 33, and alpha
// 0.5 is 127.5, so 80. With a cosine of 0.6 red is 0.48 * 255 = 122.4, so 7A. The specular alpha
// is FF because it carries the fog factor and there is no fog.
TEST_P(Equations, LightsGiveTheColoursOfTheEquations) {
    // The vertex faces the camera from 5 units away; the material reflects 0.8, 0.6, 0.2 of
    // diffuse light with alpha 0.5, nothing else, unless a case says otherwise.
    const LightCase cases[] = {
        {"a directional light head-on gives the diffuse colour",
         [](Scene& s, Full&) { s.lights = {Directional(0, 0, 1)}; }, 0x80CC9933u, 0xFF000000u},
        {"at an angle whose cosine is 0.6: 0.6 of it",
         [](Scene& s, Full&) { s.lights = {Directional(0.8f, 0, 0.6f)}; }, 0x807A5C1Fu, 0xFF000000u},
        {"a directional light's length does not matter",
         [](Scene& s, Full&) { s.lights = {Directional(0, 0, 7)}; }, 0x80CC9933u, 0xFF000000u},
        {"a light from behind gives nothing",
         [](Scene& s, Full&) { s.lights = {Directional(0, 0, -1)}; }, 0x80000000u, 0xFF000000u},
        {"global ambient times the material's ambient, even unlit",
         [](Scene& s, Full&) {
             // The light contributes nothing from behind, leaving 0.2 times the material: 51,
             // 12.75 and 38.25 round to 33, 0D and 26.
             s.lights = {Directional(0, 0, -1)};
             s.rs.renderState[D3DRENDERSTATE_AMBIENT] = 0x00333333u;  // 0.2
             s.st.material.ambient = Color(1, 0.25f, 0.75f);
         },
         0x80330D26u, 0xFF000000u},
        {"a point light 2 away with attenuation 1 / d^2: a quarter",
         [](Scene& s, Full&) { s.lights = {Point(0, 0, 3, 10, 0, 0, 1)}; }, 0x8033260Du, 0xFF000000u},
        {"attenuation 1 / (1 + d): a third",
         [](Scene& s, Full&) { s.lights = {Point(0, 0, 3, 10, 1, 1, 0)}; }, 0x80443311u, 0xFF000000u},
        {"a point light's ambient is attenuated too",
         [](Scene& s, Full&) {
             // The diffuse part is black, so what arrives is ambient alone: 0.8 / 4 * 255 = 51,
             // which is 33.
             D3DLIGHT7 l = Point(0, 0, 3, 10, 0, 0, 1);
             l.dcvDiffuse = Color(0, 0, 0);
             l.dcvAmbient = Color(1, 1, 1);
             s.lights = {l};
             s.st.material.ambient = Color(0.8f, 0.6f, 0.2f);
         },
         0x8033260Du, 0xFF000000u},
        {"beyond its range a point light gives nothing, not even ambient",
         [](Scene& s, Full&) {
             // The light is 2 away and its range 1.5. With white on both sides, any ambient that
             // slipped through would show at once.
             D3DLIGHT7 l = Point(0, 0, 3, 1.5f, 1, 0, 0);
             l.dcvAmbient = Color(1, 1, 1);
             s.lights = {l};
             s.st.material.ambient = Color(1, 1, 1);
         },
         0x80000000u, 0xFF000000u},
        {"a range exactly at the distance still lights",
         [](Scene& s, Full&) { s.lights = {Point(0, 0, 3, 2, 1, 0, 0)}; }, 0x80CC9933u, 0xFF000000u},
        {"a spot shining at the vertex within theta: all of it",
         [](Scene& s, Full&) { s.lights = {Spot(0, 0, 3, 0, 0, 1, 0.5f, 1.0f, 1)}; }, 0x80CC9933u, 0xFF000000u},
        {"a spot whose phi cone misses the vertex: nothing",
         [](Scene& s, Full& v) {
             v.x = 2;  // 45 degrees off the axis; phi / 2 is 0.5 radians
             // Turned to face the light, so the angle of incidence takes nothing away and only the
             // cone can darken the vertex.
             v.nx = -0.70710678f, v.nz = -0.70710678f;
             s.lights = {Spot(0, 0, 3, 0, 0, 1, 0.5f, 1.0f, 1)};
         },
         0x80000000u, 0xFF000000u},
        {"the material's emissive colour alone",
         [](Scene& s, Full&) { s.st.material.emissive = Color(0.2f, 0.4f, 0.6f); }, 0x80336699u, 0xFF000000u},
        {"two lights add up and are clamped",
         [](Scene& s, Full&) { s.lights = {Directional(0, 0, 1), Directional(0, 0, 1)}; }, 0x80FFFF66u, 0xFF000000u},
        {"a highlight seen head-on without a local viewer",
         [](Scene& s, Full&) {
             // Black diffuse light keeps the diffuse result at its alpha and leaves the highlight
             // on its own. The half vector equals the normal here, so the power of 8 acts on 1 and
             // the material's specular colour comes out unchanged.
             D3DLIGHT7 l = Directional(0, 0, 1, Color(0, 0, 0));
             l.dcvSpecular = Color(1, 1, 1);
             s.lights = {l};
             s.st.material.specular = Color(0.6f, 0.4f, 0.2f);
             s.st.material.power = 8;
             s.rs.renderState[D3DRENDERSTATE_SPECULARENABLE] = TRUE;
         },
         0x80000000u, 0xFF996633u},
        {"no highlight without SPECULARENABLE",
         [](Scene& s, Full&) {
             // The same light and material as in the case before, without the render state.
             D3DLIGHT7 l = Directional(0, 0, 1, Color(0, 0, 0));
             l.dcvSpecular = Color(1, 1, 1);
             s.lights = {l};
             s.st.material.specular = Color(0.6f, 0.4f, 0.2f);
         },
         0x80000000u, 0xFF000000u},
        {"the vertex's diffuse colour as the material's (COLORVERTEX)",
         [](Scene& s, Full& v) {
             s.lights = {Directional(0, 0, 1)};
             s.rs.renderState[D3DRENDERSTATE_COLORVERTEX] = TRUE;
             // Alpha follows the diffuse source too, which is why the result has 40 and not the
             // material's 80.
             v.diffuse = 0x40FF8000u;
         },
         0x40FF8000u, 0xFF000000u},
        {"the vertex's specular colour as the ambient source",
         [](Scene& s, Full& v) {
             s.rs.renderState[D3DRENDERSTATE_COLORVERTEX] = TRUE;
             // Without this the diffuse alpha would come from the vertex, which is FF by default,
             // and not from the material's 0.5.
             s.rs.renderState[D3DRENDERSTATE_DIFFUSEMATERIALSOURCE] = D3DMCS_MATERIAL;
             s.rs.renderState[D3DRENDERSTATE_AMBIENTMATERIALSOURCE] = D3DMCS_COLOR2;
             // White, so the product is the vertex's specular colour itself.
             s.rs.renderState[D3DRENDERSTATE_AMBIENT] = 0x00FFFFFFu;
             v.specular = 0x00408020u;
         },
         0x80408020u, 0xFF000000u},
        {"without COLORVERTEX the material's colour, whatever the vertex has",
         [](Scene& s, Full& v) {
             s.lights = {Directional(0, 0, 1)};
             s.rs.renderState[D3DRENDERSTATE_COLORVERTEX] = FALSE;
             v.diffuse = 0x40FF8000u;
         },
         0x80CC9933u, 0xFF000000u},
        {"a scaled world shortens normals, lighting less",
         [](Scene& s, Full& v) {
             // Normals go through the inverse transpose, so a scale of 2 halves them: 0.8 * 0.5 *
             // 255 = 102, which is 66. Setting z to 2.5 keeps the vertex 5 units away after
             // scaling.
             s.lights = {Directional(0, 0, 1)};
             s.st.world[0] = Scaling(2, 2, 2);
             v.z = 2.5f;
             s.st.material.diffuse = Color(0.8f, 0.4f, 0.4f, 0.5f);
         },
         0x80663333u, 0xFF000000u},
        {"unless NORMALIZENORMALS is on",
         [](Scene& s, Full& v) {
             s.lights = {Directional(0, 0, 1)};
             s.st.world[0] = Scaling(2, 2, 2);
             v.z = 2.5f;
             s.st.material.diffuse = Color(0.8f, 0.4f, 0.4f, 0.5f);
             // Brings the halved normal back to unit length, so the full 0.8 and 0.4 return as CC
             // and 66.
             s.rs.renderState[D3DRENDERSTATE_NORMALIZENORMALS] = TRUE;
         },
         0x80CC6666u, 0xFF000000u},
    };
    for (const LightCase& c : cases) {
        // A new scene for each case, so no light or render state carries over to the next.
        Scene scene;
        scene.rs.renderState[D3DRENDERSTATE_COLORVERTEX] = FALSE;
        scene.st.material.diffuse = Color(0.8f, 0.6f, 0.2f, 0.5f);
        Full v = {0, 0, 5, 0, 0, -1, 0xFFFFFFFFu, 0, 0, 0};
        // Has to follow the defaults above, several of which the cases override.
        c.setUp(scene, v);
        const raster::Vertex out = One(scene, v);
        EXPECT_EQ(out.diffuse, c.diffuse) << c.what << ": diffuse " << std::hex << out.diffuse;
        EXPECT_EQ(out.specular, c.specular) << c.what << ": specular " << std::hex << out.specular;
    }
}

// Channel c of a colour with equal red, green and blue.
int Grey(uint32_t argb) { return static_cast<int>(argb & 255u); }

// The vertex is 0.785 radians off the axis, between the half angles 0.5 and 1. The fraction is
// (0.707 - 0.540) / (0.878 - 0.540), about 0.495, so the three powers give roughly 126, 62 and
// 179.
TEST_P(Equations, SpotFalloffBetweenTheConesFollowsThePower) {
    // 45 degrees off a spot whose cones are 1 and 2 radians: rho = cos 45 degrees.
    const double rho = std::sqrt(0.5), cosTheta = std::cos(0.5), cosPhi = std::cos(1.0);
    for (float falloff : {1.0f, 2.0f, 0.5f}) {
        Scene scene;
        scene.rs.renderState[D3DRENDERSTATE_COLORVERTEX] = FALSE;
        scene.st.material.diffuse = Color(1, 1, 1);
        scene.lights = {Spot(0, 0, 3, 0, 0, 1, 1.0f, 2.0f, falloff)};
        // The normal points straight at the light, so the falloff is the only factor below 1.
        const Full v = {2, 0, 5, -0.70710678f, 0, -0.70710678f, 0, 0, 0, 0};
        const double expected = 255.0 * std::pow((rho - cosPhi) / (cosTheta - cosPhi), falloff);
        // One step of tolerance, because the result is rounded to eight bits and the expected
        // value is not.
        EXPECT_NEAR(Grey(One(scene, v).diffuse), expected, 1.0) << "falloff " << falloff;
    }
}

TEST_P(Equations, ALocalViewerMovesTheHighlight) {
    // The vertex off to the side, its normal towards the camera's axis, the light from the
    // camera's direction: with a local viewer the eye lies at an angle, without it straight back.
    Scene scene;
    scene.rs.renderState[D3DRENDERSTATE_COLORVERTEX] = FALSE;
    scene.rs.renderState[D3DRENDERSTATE_SPECULARENABLE] = TRUE;
    D3DLIGHT7 l = Directional(0, 0, 1, Color(0, 0, 0));
    l.dcvSpecular = Color(1, 1, 1);
    scene.lights = {l};
    scene.st.material.specular = Color(1, 1, 1);
    scene.st.material.power = 4;
    const float s = 0.6f, c = 0.8f;
    // 3 and 4 make a distance of 5, so the direction to the eye has the plain components 0.6 and
    // 0.8.
    const Full v = {3, 0, 4, 0, 0, -1, 0, 0, 0, 0};
    // Not local: H = unit((0, 0, -1) + (0, 0, -1)) = (0, 0, -1), N.H = 1.
    scene.rs.renderState[D3DRENDERSTATE_LOCALVIEWER] = FALSE;
    EXPECT_EQ(One(scene, v).specular, 0xFFFFFFFFu);
    // Local: E = (-0.6, 0, -0.8), H = unit(-0.6, 0, -1.8), N.H = 1.8 / |H|.
    scene.rs.renderState[D3DRENDERSTATE_LOCALVIEWER] = TRUE;
    // H has length sqrt(0.36 + 3.24), so the cosine is about 0.949 and its fourth power 0.81: the
    // highlight drops from 255 to about 207.
    const double nh = (1.0 + c) / std::sqrt(s * s + (1.0 + c) * (1.0 + c));
    EXPECT_NEAR(Grey(One(scene, v).specular), 255.0 * std::pow(nh, 4.0), 1.0);
}

TEST_P(Equations, WithoutLightingColoursPassAndMissingOnesAreWhiteAndBlack) {
    Scene scene;
    // A light that would change the colours if it were applied, to show that it is not.
    scene.lights = {Directional(0, 0, 1)};
    const Full v = {0, 0, 5, 0, 0, -1, 0x12345678u, 0x9ABCDEF0u, 0, 0};
    const raster::Vertex out = One(scene, v, false);
    EXPECT_EQ(out.diffuse, 0x12345678u);
    EXPECT_EQ(out.specular, 0x9ABCDEF0u);
    const float bare[3] = {0, 0, 5};
    const raster::Vertex plain = Points(scene, D3DFVF_XYZ, bare, 1, false)[0];
    EXPECT_EQ(plain.diffuse, 0xFFFFFFFFu);
    // All zero, alpha included: unlike the lit cases, nothing sets the alpha to FF here.
    EXPECT_EQ(plain.specular, 0u);
    // A pre-lit vertex (the lit-vertex layout, with its spare word) keeps its colours.
    const D3DLVERTEX lv = {0, 0, 5, 0xDEADBEEFu, 0xFF102030u, 0x80405060u, 0.25f, 0.75f};
    // The spare word holds a pattern of its own, so colours read four bytes too early would be
    // noticed.
    const raster::Vertex lit = Points(scene, D3DFVF_LVERTEX, &lv, 1, false)[0];
    EXPECT_EQ(lit.diffuse, 0xFF102030u);
    EXPECT_EQ(lit.specular, 0x80405060u);
    EXPECT_EQ(lit.tex[0][0], 0.25f);
    EXPECT_EQ(lit.tex[0][1], 0.75f);
}

// -- Fog --

TEST_P(Equations, VertexFogGoesInTheSpecularAlpha) {
    struct Case {
        const char* what;
        uint32_t mode;
        bool range;
        uint32_t table;
        uint32_t alpha;
        // Whether the device offers range fog. Only the case that lacks it names the member.
        bool rangeDevice = true;
    } cases[] = {
        {"linear on depth 8, start 0, end 25", D3DFOG_LINEAR, false, D3DFOG_NONE, 173},  // 17 / 25
        {"linear on the distance 10", D3DFOG_LINEAR, true, D3DFOG_NONE, 153},           // 15 / 25
        {"by depth on a device without range fog", D3DFOG_LINEAR, true, D3DFOG_NONE, 173, false},
        {"exp, density 0.05, depth 8", D3DFOG_EXP, false, D3DFOG_NONE, 171},           // exp(-0.4)
        {"exp2, density 0.05, depth 8", D3DFOG_EXP2, false, D3DFOG_NONE, 217},         // exp(-0.16)
        {"none when table fog is on", D3DFOG_LINEAR, false, D3DFOG_LINEAR, 255},
    };
    // The vertex at (6, 0, 8) has depth 8 but lies 10 from the eye, so depth and distance give
    // different factors: 17 / 25 * 255 = 173.4 against 15 / 25 * 255 = 153.
    for (const Case& c : cases) {
        Scene scene;
        scene.st.rangeFog = c.rangeDevice;
        uint32_t* rs = scene.rs.renderState;
        rs[D3DRENDERSTATE_FOGENABLE] = TRUE;
        rs[D3DRENDERSTATE_FOGVERTEXMODE] = c.mode;
        rs[D3DRENDERSTATE_FOGTABLEMODE] = c.table;
        rs[D3DRENDERSTATE_RANGEFOGENABLE] = c.range;
        rs[D3DRENDERSTATE_FOGSTART] = FloatBits(0.0f);
        rs[D3DRENDERSTATE_FOGEND] = FloatBits(25.0f);
        rs[D3DRENDERSTATE_FOGDENSITY] = FloatBits(0.05f);
        const Full v = {6, 0, 8, 0, 0, -1, 0xFFFFFFFFu, 0x00123456u, 0, 0};
        EXPECT_EQ(One(scene, v).specular >> 24, c.alpha) << c.what;
        // Unlit, the colour stays and only the alpha changes.
        EXPECT_EQ(One(scene, v, false).specular, c.alpha == 255 ? 0x00123456u : c.alpha << 24 | 0x123456u) << c.what;
    }
}

// -- Texture coordinates --

struct TexCase {
    const char* what;
    DWORD index;  // D3DTSS_TEXCOORDINDEX
    DWORD flags;  // D3DTSS_TEXTURETRANSFORMFLAGS
    D3DMATRIX matrix;
    // r is the third coordinate, compared with texR, and stays 0 where at most two come out.
    float u, v, r;
};

TEST_P(Equations, CoordinatesAreGeneratedAndTransformed) {
    D3DMATRIX sphere = Scaling(0.5f, -0.5f, 1);  // x, y of a unit vector to 0..1
    // Generated coordinates have three components and a fourth of 1, so their translation is in
    // the fourth row. The normal's y of 0.6 becomes 0.5 - 0.3 = 0.2.
    sphere._41 = 0.5f, sphere._42 = 0.5f;
    D3DMATRIX shift2d = Identity();  // two coordinates take their translation from the third row
    // A set of two floats is extended to (u, v, 1, 0), so the third row is what shifts it: 0.25 +
    // 0.25 = 0.5 and 0.75 - 0.5 = 0.25.
    shift2d._31 = 0.25f, shift2d._32 = -0.5f;
    D3DMATRIX project = Identity();  // (u, v, 1, 0) -> (u, v, 2)
    // The third coordinate becomes 2 and serves as the divisor: 0.25 / 2 = 0.125 and 0.75 / 2 =
    // 0.375. The case needs a count of 3 for it to be the last one.
    project._33 = 2;
    const TexCase cases[] = {
        {"the vertex's own set", 0, D3DTTFF_DISABLE, Identity(), 0.25f, 0.75f, 0},
        {"the camera-space normal", D3DTSS_TCI_CAMERASPACENORMAL, D3DTTFF_DISABLE, Identity(), 0, 0.6f, -0.8f},
        {"the camera-space position", D3DTSS_TCI_CAMERASPACEPOSITION, D3DTTFF_DISABLE, Identity(), 1, 2, 5},
        // E = (0, 0, 1), N = (0, 0.6, -0.8): R = E - 2 (N.E) N = (0, 0.96, -0.28).
        {"the reflection vector", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, D3DTTFF_DISABLE, Identity(), 0, 0.96f,
         -0.28f},
        {"the normal mapped to a sphere map", D3DTSS_TCI_CAMERASPACENORMAL, D3DTTFF_COUNT2, sphere, 0.5f, 0.2f, 0},
        {"two coordinates moved by the third row", 0, D3DTTFF_COUNT2, shift2d, 0.5f, 0.25f, 0},
        {"one coordinate kept", 0, D3DTTFF_COUNT1, shift2d, 0.5f, 0, 0},
        {"projected: divided by the third", 0, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, project, 0.125f, 0.375f, 0},
    };
    for (const TexCase& c : cases) {
        Scene scene;
        scene.rs.stage[0][D3DTSS_TEXCOORDINDEX] = c.index;
        scene.rs.stage[0][D3DTSS_TEXTURETRANSFORMFLAGS] = c.flags;
        scene.st.texture[0] = c.matrix;
        // Fixes the eye direction for the reflection case; with a local viewer it would depend on
        // the vertex's position off the axis.
        scene.rs.renderState[D3DRENDERSTATE_LOCALVIEWER] = FALSE;
        const Full v = {1, 2, 5, 0, 0.6f, -0.8f, 0, 0, 0.25f, 0.75f};
        // Unlit on purpose: the normal has to reach coordinate generation even when lighting does
        // not ask for it.
        const raster::Vertex out = One(scene, v, false);
        EXPECT_NEAR(out.tex[0][0], c.u, 1e-6f) << c.what;
        EXPECT_NEAR(out.tex[0][1], c.v, 1e-6f) << c.what;
        EXPECT_NEAR(out.texR[0], c.r, 1e-6f) << c.what;
    }
}

TEST_P(Equations, EachStageGetsItsOwnSetAndTheRasterizerReadsItThere) {
    // Two stages reading the same set, one of them through a matrix, and a third one disabled:
    // the rasterizer is told that stage i reads set i, with the wrapping of the set it named.
    Scene scene;
    scene.rs.stage[0][D3DTSS_TEXCOORDINDEX] = 1;
    // Both stages name set 1, so copying sets straight through would leave the values of set 0 in
    // stage 0.
    scene.rs.stage[1][D3DTSS_TEXCOORDINDEX] = 1;
    scene.rs.stage[1][D3DTSS_COLOROP] = D3DTOP_MODULATE;
    scene.rs.stage[1][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_COUNT2;
    scene.st.texture[1] = Scaling(2, 2, 1);
    // Set for set 1, the one both stages name; the test expects it under WRAP0, because stage 0
    // ends up reading set 0.
    scene.rs.renderState[D3DRENDERSTATE_WRAP1] = D3DWRAP_U;
    struct TwoSets {
        // The nines fill the set that no stage reads and would stand out in the result.
        float x, y, z, u0, v0, u1, v1;
    } v = {0, 0, 5, 9, 9, 0.25f, 0.5f};
    const raster::Vertex out = Points(scene, D3DFVF_XYZ | D3DFVF_TEX2, &v, 1, false)[0];
    EXPECT_EQ(out.tex[0][0], 0.25f);
    EXPECT_EQ(out.tex[0][1], 0.5f);
    // Set 1 doubled by the matrix of stage 1: (0.25, 0.5) becomes (0.5, 1).
    EXPECT_EQ(out.tex[1][0], 0.5f);
    EXPECT_EQ(out.tex[1][1], 1.0f);
    const raster::State& rs = scene.pipelineRs;
    EXPECT_EQ(rs.stage[0][D3DTSS_TEXCOORDINDEX], 0u);
    EXPECT_EQ(rs.stage[1][D3DTSS_TEXCOORDINDEX], 1u);
    // The coordinates have already been through the matrix, so the state for the rasterizer no
    // longer asks for a transform.
    EXPECT_EQ(rs.stage[1][D3DTSS_TEXTURETRANSFORMFLAGS], 0u);
    EXPECT_EQ(rs.renderState[D3DRENDERSTATE_WRAP0], DWORD{D3DWRAP_U});
}

}  // namespace
