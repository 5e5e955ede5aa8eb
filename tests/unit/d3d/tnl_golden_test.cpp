// Small lit scenes of untransformed vertices drawn through the device's vertex pipeline, on the
// reference device (plain pipeline, reference rasterizer) and on the RGB device (fast pipeline,
// fast rasterizer), both compared with one picture in tests/golden/d3d: a directional light, a
// point light with its range and attenuation, a spot light's cones, a specular highlight seen
// by a local viewer, vertex fog over distance, and user clip planes cutting a sphere open.
#include <bit>
#include <functional>

#include "d3d_fixture.h"
#include "tnl_scene.h"

namespace d3dtest {
namespace {

struct Scene {
    const char* name;
    std::function<void(LPDIRECT3DDEVICE7)> draw;
};

class TnLGolden : public D3DTest, public testing::WithParamInterface<const char*> {
protected:
    static constexpr DWORD kSize = 96;

    // Draws the scene on the device named by the test's parameter and compares it.
    void Run(const std::string& name, const std::function<void(LPDIRECT3DDEVICE7)>& draw) {
        const bool reference = std::string(GetParam()) == "Reference";
        LPDIRECTDRAWSURFACE7 target = Target(kSize, kSize, Format::X8R8G8B8, kSysTarget, Format::D24S8);
        LPDIRECT3DDEVICE7 d = Device(reference ? IID_IDirect3DRefDevice : IID_IDirect3DRGBDevice, target);
        ASSERT_TRUE(d);
        D3DMATRIX view = LookAt({0, 1.6f, -4.2f}, {0, 0, 0});
        D3DMATRIX projection = PerspectiveMatrix(0.8f, 1.0f, 1.0f, 20.0f);
        d->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
        d->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);  // the lit colour alone
        d->SetRenderState(D3DRENDERSTATE_AMBIENT, 0x00202020u);
        ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0), D3D_OK);
        ASSERT_EQ(d->BeginScene(), D3D_OK);
        draw(d);
        ASSERT_EQ(d->EndScene(), D3D_OK);
        ExpectGolden(name, Pixels(target), kSize, kSize, 2);
    }

    static void Grey(LPDIRECT3DDEVICE7 d) {
        D3DMATERIAL7 m = Material(ColorValue(0.8f, 0.8f, 0.8f), ColorValue(1, 1, 1));
        d->SetMaterial(&m);
    }
};

INSTANTIATE_TEST_SUITE_P(Devices, TnLGolden, testing::Values("Reference", "RGB"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST_P(TnLGolden, DirectionalLight) {
    Run("tnl_directional", [](LPDIRECT3DDEVICE7 d) {
        Grey(d);
        D3DLIGHT7 sun = DirectionalLight(1, -1, 1, ColorValue(1, 0.9f, 0.7f));
        d->SetLight(0, &sun);
        d->LightEnable(0, TRUE);
        EXPECT_EQ(DrawMesh(d, Sphere(1.0f, 12, 16)), D3D_OK);
        EXPECT_EQ(DrawMesh(d, Floor(-1.0f, 2.5f, 6)), D3D_OK);
    });
}

TEST_P(TnLGolden, PointLightWithRangeAndAttenuation) {
    Run("tnl_point", [](LPDIRECT3DDEVICE7 d) {
        Grey(d);
        // Just above the floor to the left of the sphere; nothing beyond 2.6 units is lit.
        D3DLIGHT7 lamp = PointLight(-1.2f, -0.6f, -0.4f, 2.6f, 0.2f, 0.0f, 0.6f, ColorValue(1.0f, 0.6f, 0.3f));
        d->SetLight(3, &lamp);
        d->LightEnable(3, TRUE);
        EXPECT_EQ(DrawMesh(d, Sphere(0.8f, 12, 16, {0.4f, -0.2f, 0.3f})), D3D_OK);
        EXPECT_EQ(DrawMesh(d, Floor(-1.0f, 2.5f, 16)), D3D_OK);
    });
}

TEST_P(TnLGolden, SpotLightCones) {
    Run("tnl_spot", [](LPDIRECT3DDEVICE7 d) {
        Grey(d);
        D3DLIGHT7 spot = PointLight(0.3f, 1.5f, -0.5f, 10.0f, 1.0f, 0.0f, 0.0f, ColorValue(0.4f, 0.8f, 1.0f));
        spot.dltType = D3DLIGHT_SPOT;
        spot.dvDirection = {-0.2f, -1.0f, 0.3f};
        spot.dvTheta = 0.5f;
        spot.dvPhi = 1.1f;
        spot.dvFalloff = 1.0f;
        d->SetLight(0, &spot);
        d->LightEnable(0, TRUE);
        EXPECT_EQ(DrawMesh(d, Floor(-1.0f, 2.5f, 24)), D3D_OK);
    });
}

TEST_P(TnLGolden, SpecularHighlightWithALocalViewer) {
    Run("tnl_specular", [](LPDIRECT3DDEVICE7 d) {
        D3DMATERIAL7 m = Material(ColorValue(0.6f, 0.1f, 0.1f), ColorValue(1, 1, 1));
        m.specular = ColorValue(1, 1, 1);
        m.power = 24;
        d->SetMaterial(&m);
        D3DLIGHT7 key = DirectionalLight(0.4f, -0.6f, 1.0f);
        key.dcvSpecular = ColorValue(1, 1, 0.8f);
        d->SetLight(0, &key);
        d->LightEnable(0, TRUE);
        d->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, TRUE);
        d->SetRenderState(D3DRENDERSTATE_LOCALVIEWER, TRUE);
        EXPECT_EQ(DrawMesh(d, Sphere(1.2f, 16, 24)), D3D_OK);
    });
}

TEST_P(TnLGolden, VertexFogOverDistance) {
    Run("tnl_fog", [](LPDIRECT3DDEVICE7 d) {
        Grey(d);
        D3DLIGHT7 sun = DirectionalLight(0.3f, -1, 0.5f);
        d->SetLight(0, &sun);
        d->LightEnable(0, TRUE);
        d->SetRenderState(D3DRENDERSTATE_FOGENABLE, TRUE);
        d->SetRenderState(D3DRENDERSTATE_FOGCOLOR, 0x00506070u);
        d->SetRenderState(D3DRENDERSTATE_FOGVERTEXMODE, D3DFOG_LINEAR);
        d->SetRenderState(D3DRENDERSTATE_RANGEFOGENABLE, TRUE);
        const float start = 3.0f, end = 9.0f;
        d->SetRenderState(D3DRENDERSTATE_FOGSTART, std::bit_cast<DWORD>(start));
        d->SetRenderState(D3DRENDERSTATE_FOGEND, std::bit_cast<DWORD>(end));
        // A long floor and three spheres going away.
        D3DMATRIX far = TranslationMatrix(0, 0, 3);
        d->SetTransform(D3DTRANSFORMSTATE_WORLD, &far);
        EXPECT_EQ(DrawMesh(d, Floor(-1.0f, 4.0f, 16)), D3D_OK);
        for (float z : {-1.0f, 1.5f, 4.0f}) {
            D3DMATRIX at = TranslationMatrix(z * 0.3f, -0.4f, z + 0.5f);
            d->SetTransform(D3DTRANSFORMSTATE_WORLD, &at);
            EXPECT_EQ(DrawMesh(d, Sphere(0.6f, 10, 14)), D3D_OK);
        }
    });
}

TEST_P(TnLGolden, UserClipPlanesCutTheSphereOpen) {
    Run("tnl_clip_planes", [](LPDIRECT3DDEVICE7 d) {
        Grey(d);
        D3DLIGHT7 sun = DirectionalLight(1, -1, 1);
        d->SetLight(0, &sun);
        d->LightEnable(0, TRUE);
        // Keep y <= 0.5 and x + z <= 0.4; show the inside of the shell through the cut.
        D3DVALUE top[4] = {0, -1, 0, 0.5f}, slant[4] = {-1, 0, -1, 0.4f};
        EXPECT_EQ(d->SetClipPlane(0, top), D3D_OK);
        EXPECT_EQ(d->SetClipPlane(4, slant), D3D_OK);
        d->SetRenderState(D3DRENDERSTATE_CLIPPLANEENABLE, D3DCLIPPLANE0 | D3DCLIPPLANE4);
        d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        EXPECT_EQ(DrawMesh(d, Sphere(1.2f, 16, 24)), D3D_OK);
        d->SetRenderState(D3DRENDERSTATE_CLIPPLANEENABLE, 0);
        EXPECT_EQ(DrawMesh(d, Floor(-1.3f, 2.5f, 4)), D3D_OK);
    });
}

}  // namespace
}  // namespace d3dtest
