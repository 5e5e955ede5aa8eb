// IDirect3DDevice7 state: the defaults of a new device, setting and reading states, viewports
// and transforms, scenes, texture binding and its references, render targets, capabilities
// and ValidateDevice.
#include "d3d_fixture.h"

#include <cmath>
#include <limits>

namespace d3dtest {
namespace {

using Device7 = D3DTest;

// Reads one render state back for comparison. The marker value makes a call that reports success
// without writing anything show up as a wrong value. A failed call is recorded but does not end
// the test, and the marker is then returned.
DWORD RenderState(LPDIRECT3DDEVICE7 d, D3DRENDERSTATETYPE s) {
    DWORD v = 0xDEADBEEF;
    EXPECT_EQ(d->GetRenderState(s, &v), D3D_OK);
    return v;
}

// Does for one texture stage what RenderState does for the device, with the same marker value.
// Both the stage and the state number must be valid, since any result but D3D_OK counts as a
// failure here.
DWORD StageState(LPDIRECT3DDEVICE7 d, DWORD stage, D3DTEXTURESTAGESTATETYPE s) {
    DWORD v = 0xDEADBEEF;
    EXPECT_EQ(d->GetTextureStageState(stage, s, &v), D3D_OK);
    return v;
}

// Makes two devices that differ only in the Z-buffer attached to their target. That shows the
// default of ZENABLE following the target: TRUE with a D16 buffer, FALSE without one. The other
// defaults are read from the device with the Z-buffer.
TEST_F(Device7, StartsWithTheDirect3D7Defaults) {
    LPDIRECT3DDEVICE7 withZ = Device(IID_IDirect3DRefDevice, Target(64, 48, Format::X8R8G8B8, kSysTarget, Format::D16));
    LPDIRECT3DDEVICE7 withoutZ = Device(IID_IDirect3DRefDevice, Target(64, 48));
    ASSERT_TRUE(withZ && withoutZ);
    EXPECT_EQ(RenderState(withZ, D3DRENDERSTATE_ZENABLE), DWORD{D3DZB_TRUE});
    EXPECT_EQ(RenderState(withoutZ, D3DRENDERSTATE_ZENABLE), DWORD{D3DZB_FALSE});

    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } render[] = {
        {D3DRENDERSTATE_CULLMODE, D3DCULL_CCW},       {D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRENDERSTATE_ZWRITEENABLE, TRUE},          {D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID},
        {D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD}, {D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE},
        {D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO},    {D3DRENDERSTATE_ALPHABLENDENABLE, FALSE},
        {D3DRENDERSTATE_ALPHATESTENABLE, FALSE},      {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRENDERSTATE_DITHERENABLE, FALSE},         {D3DRENDERSTATE_FOGENABLE, FALSE},
        {D3DRENDERSTATE_SPECULARENABLE, FALSE},       {D3DRENDERSTATE_STENCILENABLE, FALSE},
        {D3DRENDERSTATE_STENCILFUNC, D3DCMP_ALWAYS},  {D3DRENDERSTATE_STENCILMASK, 0xFFFFFFFF},
        {D3DRENDERSTATE_STENCILWRITEMASK, 0xFFFFFFFF}, {D3DRENDERSTATE_TEXTUREFACTOR, 0xFFFFFFFF},
        {D3DRENDERSTATE_TEXTUREPERSPECTIVE, TRUE},    {D3DRENDERSTATE_LASTPIXEL, TRUE},
        {D3DRENDERSTATE_COLORKEYENABLE, FALSE},       {D3DRENDERSTATE_CLIPPING, TRUE},
        {D3DRENDERSTATE_LIGHTING, TRUE},              {D3DRENDERSTATE_WRAP0, 0},
    };
    for (const auto& r : render) EXPECT_EQ(RenderState(withZ, r.state), r.value) << "render state " << r.state;

    // Only stage 0 starts switched on: it modulates colour and takes alpha from its first
    // argument, while stages 1 to 7 are disabled. The coordinate index differs from stage to stage
    // too, because each stage starts with the texture coordinate set of its own number.
    for (DWORD stage = 0; stage < 8; ++stage) {
        SCOPED_TRACE(stage);
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_COLOROP), DWORD(stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE));
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_ALPHAOP), DWORD(stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE));
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_COLORARG1), DWORD{D3DTA_TEXTURE});
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_COLORARG2), DWORD{D3DTA_CURRENT});
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_ALPHAARG1), DWORD{D3DTA_TEXTURE});
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_ALPHAARG2), DWORD{D3DTA_CURRENT});
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_TEXCOORDINDEX), stage);
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_ADDRESSU), DWORD{D3DTADDRESS_WRAP});
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_ADDRESSV), DWORD{D3DTADDRESS_WRAP});
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_MAGFILTER), DWORD{D3DTFG_POINT});
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_MINFILTER), DWORD{D3DTFN_POINT});
        EXPECT_EQ(StageState(withZ, stage, D3DTSS_MIPFILTER), DWORD{D3DTFP_NONE});
        // Starts from a non-null pointer that is never followed, so the null check below passes
        // only if GetTexture really writes null for an empty stage.
        LPDIRECTDRAWSURFACE7 texture = reinterpret_cast<LPDIRECTDRAWSURFACE7>(1);
        EXPECT_EQ(withZ->GetTexture(stage, &texture), D3D_OK);
        EXPECT_EQ(texture, nullptr);
    }

    // Without a SetViewport call the viewport covers the whole 64 x 48 target and the full depth
    // range from 0 to 1.
    D3DVIEWPORT7 vp{};
    ASSERT_EQ(withZ->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.dwX, 0u);
    EXPECT_EQ(vp.dwY, 0u);
    EXPECT_EQ(vp.dwWidth, 64u);
    EXPECT_EQ(vp.dwHeight, 48u);
    EXPECT_EQ(vp.dvMinZ, 0.0f);
    EXPECT_EQ(vp.dvMaxZ, 1.0f);
    D3DMATRIX m{};
    ASSERT_EQ(withZ->GetTransform(D3DTRANSFORMSTATE_PROJECTION, &m), D3D_OK);
    // An identity matrix gives 1 + 1 + 1 + 1 = 4 on its diagonal, and the three elements sampled
    // from outside it add up to 0.
    EXPECT_EQ(m._11 + m._22 + m._33 + m._44, 4.0f);
    EXPECT_EQ(m._12 + m._41 + m._43, 0.0f);
}

// Checks both sides of the setters: a valid value can be read back unchanged, and an invalid value
// or state number gives DDERR_INVALIDPARAMS and leaves the stored value alone.
TEST_F(Device7, StatesAreStoredAndBadOnesRefused) {
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, Target(16, 16));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
    EXPECT_EQ(RenderState(d, D3DRENDERSTATE_SRCBLEND), DWORD{D3DBLEND_SRCALPHA});
    // Float states travel through a DWORD parameter as raw bits, so 0.25 is passed as 0x3E800000.
    // A plain conversion to DWORD would round it down to 0, hence the memcpy.
    const float fogStart = 0.25f;
    DWORD bits;
    std::memcpy(&bits, &fogStart, 4);
    EXPECT_EQ(d->SetRenderState(D3DRENDERSTATE_FOGSTART, bits), D3D_OK);
    EXPECT_EQ(RenderState(d, D3DRENDERSTATE_FOGSTART), bits);

    // Most values lie just outside the range of their enumeration: blend factors run from 1 to 13,
    // so 0 and 14 fail, and comparison functions from 1 to 8, so 0 and 9 fail. The last two rows
    // have a bad state number instead of a bad value.
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } badRender[] = {
        {D3DRENDERSTATE_SRCBLEND, 0},   {D3DRENDERSTATE_DESTBLEND, 14}, {D3DRENDERSTATE_CULLMODE, 4},
        {D3DRENDERSTATE_ZFUNC, 9},      {D3DRENDERSTATE_ZENABLE, 3},    {D3DRENDERSTATE_FILLMODE, 0},
        {D3DRENDERSTATE_SHADEMODE, 7},  {D3DRENDERSTATE_STENCILPASS, 9}, {D3DRENDERSTATE_FOGTABLEMODE, 4},
        {D3DRENDERSTATE_ALPHAFUNC, 0},
        {static_cast<D3DRENDERSTATETYPE>(0), 0}, {static_cast<D3DRENDERSTATETYPE>(256), 0},
    };
    for (const auto& b : badRender) {
        EXPECT_EQ(d->SetRenderState(b.state, b.value), DDERR_INVALIDPARAMS) << "render state " << b.state;
        // Only the rows with a real state number can be read back, because RenderState itself
        // expects success. For those, the refused value must not have been stored.
        if (b.state > 0 && b.state < 256) {
            DWORD before = RenderState(d, b.state);
            EXPECT_NE(before, b.value);
        }
    }
    DWORD v = 0;
    EXPECT_EQ(d->GetRenderState(static_cast<D3DRENDERSTATETYPE>(300), &v), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->GetRenderState(D3DRENDERSTATE_ZENABLE, nullptr), DDERR_INVALIDPARAMS);

    // The combined address mode sets both directions.
    EXPECT_EQ(d->SetTextureStageState(3, D3DTSS_ADDRESS, D3DTADDRESS_MIRROR), D3D_OK);
    EXPECT_EQ(StageState(d, 3, D3DTSS_ADDRESSU), DWORD{D3DTADDRESS_MIRROR});
    EXPECT_EQ(StageState(d, 3, D3DTSS_ADDRESSV), DWORD{D3DTADDRESS_MIRROR});
    // The complement flag is combined with the argument in one DWORD (0x3 | 0x10 = 0x13), and both
    // parts must come back.
    EXPECT_EQ(d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT), D3D_OK);
    EXPECT_EQ(StageState(d, 1, D3DTSS_COLORARG1), DWORD{D3DTA_TFACTOR | D3DTA_COMPLEMENT});
    // Each row breaks one rule: stages end at 7, operations at 24, coordinate sets at 7, and
    // argument 5 is one past D3DTA_SPECULAR. 0x40 sets a bit above the two argument modifiers,
    // 0x10 and 0x20. The last two rows use state numbers that do not exist.
    const struct {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE state;
        DWORD value;
    } badStage[] = {
        {8, D3DTSS_COLOROP, D3DTOP_MODULATE},     {0, D3DTSS_COLOROP, 0},
        {0, D3DTSS_ALPHAOP, 25},                  {0, D3DTSS_COLORARG1, 5},
        {0, D3DTSS_ALPHAARG2, 0x40},              {0, D3DTSS_ADDRESSU, 5},
        {0, D3DTSS_MAGFILTER, 6},                 {0, D3DTSS_MINFILTER, 0},
        {0, D3DTSS_MIPFILTER, 4},                 {0, D3DTSS_TEXCOORDINDEX, 8},
        {0, static_cast<D3DTEXTURESTAGESTATETYPE>(0), 0},
        {0, static_cast<D3DTEXTURESTAGESTATETYPE>(32), 0},
    };
    for (const auto& b : badStage)
        EXPECT_EQ(d->SetTextureStageState(b.stage, b.state, b.value), DDERR_INVALIDPARAMS)
            << "stage " << b.stage << " state " << b.state;
    // The table tried to set this operation to 0, so finding the default here shows that the
    // refused call changed nothing.
    EXPECT_EQ(StageState(d, 0, D3DTSS_COLOROP), DWORD{D3DTOP_MODULATE});
    EXPECT_EQ(d->GetTextureStageState(8, D3DTSS_COLOROP, &v), DDERR_INVALIDPARAMS);
}

TEST_F(Device7, ViewportsMustLieInsideTheTarget) {
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, Target(64, 32));
    ASSERT_TRUE(d);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The fields are x, y, width, height, then the depth range. The first case ends exactly on the
    // target's edges (8 + 56 = 64, 4 + 28 = 32), and one more column or row is refused. In 32 bits
    // 0xFFFFFFF0 + 0x20 wraps to 0x10, which would look as if it fitted, so the bounds check must
    // survive overflow. Equal depths are allowed, reversed ones are not, and NaN must fail
    // although every ordered comparison with it is false.
    const struct {
        D3DVIEWPORT7 vp;
        HRESULT expected;
    } cases[] = {
        {{8, 4, 56, 28, 0.25f, 0.75f}, D3D_OK},
        {{0, 0, 64, 32, 0.5f, 0.5f}, D3D_OK},
        {{8, 4, 57, 28, 0, 1}, DDERR_INVALIDPARAMS},
        {{0, 0, 64, 33, 0, 1}, DDERR_INVALIDPARAMS},
        {{0, 0, 0, 32, 0, 1}, DDERR_INVALIDPARAMS},
        {{0xFFFFFFF0u, 0, 0x20, 32, 0, 1}, DDERR_INVALIDPARAMS},
        {{0, 0, 64, 32, 0.75f, 0.25f}, DDERR_INVALIDPARAMS},
        {{0, 0, 64, 32, -0.1f, 1}, DDERR_INVALIDPARAMS},
        {{0, 0, 64, 32, 0, nan}, DDERR_INVALIDPARAMS},
    };
    for (const auto& c : cases) {
        // SetViewport takes a pointer to non-const data, so each case is copied out of the const
        // table first.
        D3DVIEWPORT7 vp = c.vp;
        EXPECT_EQ(d->SetViewport(&vp), c.expected) << vp.dwX << "," << vp.dwY << " " << vp.dwWidth << "x" << vp.dwHeight;
    }
    // Seven refused viewports follow the second accepted one, and none of them may have replaced
    // it.
    D3DVIEWPORT7 back{};
    ASSERT_EQ(d->GetViewport(&back), D3D_OK);
    EXPECT_EQ(back.dwWidth, 64u);  // the last one accepted
    EXPECT_EQ(back.dvMinZ, 0.5f);
    EXPECT_EQ(d->SetViewport(nullptr), DDERR_INVALIDPARAMS);

    D3DMATRIX m{};
    // Two values that an identity matrix does not have show that the matrix was really stored, and
    // the comparison then covers all of its bytes.
    m._11 = 2, m._42 = 7;
    EXPECT_EQ(d->SetTransform(D3DTRANSFORMSTATE_TEXTURE7, &m), D3D_OK);
    D3DMATRIX got{};
    EXPECT_EQ(d->GetTransform(D3DTRANSFORMSTATE_TEXTURE7, &got), D3D_OK);
    EXPECT_EQ(std::memcmp(&m, &got, sizeof m), 0);
    // 7 falls in the gap between the last world matrix (6) and the first texture matrix (16), so
    // it names no transform.
    EXPECT_EQ(d->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(7), &m), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->SetTransform(D3DTRANSFORMSTATE_WORLD, nullptr), DDERR_INVALIDPARAMS);
}

TEST_F(Device7, ReportsTheCapsAndTextureFormatsOfTheProfile) {
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DHALDevice, Target(16, 16, Format::R5G6B5, kVidTarget));
    ASSERT_TRUE(d);
    D3DDEVICEDESC7 desc{};
    ASSERT_EQ(d->GetCaps(&desc), D3D_OK);
    // SetUp started the fixture on a machine from this same function, so a fresh copy serves as
    // the reference. Index 2 must stay the HAL entry of that profile for the comparisons to hold.
    const machine::Machine m = DefaultMachine();
    const machine::Device& hal = m.drivers[0].devices[2];
    EXPECT_TRUE(desc.deviceGUID == IID_IDirect3DHALDevice);
    EXPECT_EQ(desc.dwDevCaps, hal.desc.dwDevCaps);
    EXPECT_EQ(desc.wMaxSimultaneousTextures, hal.desc.wMaxSimultaneousTextures);
    EXPECT_EQ(d->GetCaps(nullptr), DDERR_INVALIDPARAMS);

    std::vector<Format> formats;
    // The lambda captures nothing, so that it converts to the plain function pointer the
    // enumeration takes. The vector reaches it through the context pointer instead.
    auto collect = [](LPDDPIXELFORMAT pf, LPVOID context) -> HRESULT {
        static_cast<std::vector<Format>*>(context)->push_back(varnel::pixel::Identify(*pf));
        return D3DENUMRET_OK;
    };
    ASSERT_EQ(d->EnumTextureFormats(collect, &formats), D3D_OK);
    // This has to stop the test on a mismatch, because the loop below uses the same index in both
    // lists. The formats must also arrive in the order of the profile.
    ASSERT_EQ(formats.size(), hal.textureFormats.size());
    for (size_t i = 0; i < formats.size(); ++i) EXPECT_EQ(formats[i], varnel::pixel::Identify(hal.textureFormats[i]));
    // Stopping the enumeration from the callback is not an error: the call still returns D3D_OK,
    // after exactly one callback.
    int calls = 0;
    auto first = [](LPDDPIXELFORMAT, LPVOID context) -> HRESULT {
        ++*static_cast<int*>(context);
        return D3DENUMRET_CANCEL;
    };
    EXPECT_EQ(d->EnumTextureFormats(first, &calls), D3D_OK);
    EXPECT_EQ(calls, 1);
}

// Walks one device through its scene states. BeginScene and EndScene must alternate, and between
// them neither the target nor its Z-buffer can be locked by the program.
TEST_F(Device7, ScenesNestNeitherWayAndKeepTheirTargetsLocked) {
    LPDIRECTDRAWSURFACE7 target = Target(16, 16, Format::X8R8G8B8, kSysTarget, Format::D16);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, target);
    ASSERT_TRUE(d);
    LPDIRECTDRAWSURFACE7 z = Attached(target, DDSCAPS_ZBUFFER);
    EXPECT_EQ(d->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    EXPECT_EQ(d->BeginScene(), D3DERR_SCENE_IN_SCENE);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    EXPECT_EQ(target->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(z->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    ASSERT_EQ(d->EndScene(), D3D_OK);
    EXPECT_EQ(d->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
    // This lock is meant to succeed and stays in place for the next check. It must be released
    // before BeginScene can work again.
    ASSERT_EQ(target->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
    // A target its program holds locked cannot start a scene either.
    EXPECT_EQ(d->BeginScene(), DDERR_SURFACEBUSY);
    target->Unlock(nullptr);
    EXPECT_EQ(d->BeginScene(), D3D_OK);
    EXPECT_EQ(d->EndScene(), D3D_OK);
}

TEST_F(Device7, ABoundTextureIsHeldUntilItIsUnbound) {
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, Target(16, 16));
    ASSERT_TRUE(d);
    // The texture is created directly and not through Surface, which would put it in `held`. This
    // test gives up its own reference halfway, and the fixture would then release the surface once
    // more at the end.
    LPDIRECTDRAWSURFACE7 texture = nullptr;
    {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        desc.dwWidth = desc.dwHeight = 8;
        desc.ddpfPixelFormat = PixelFormatOf(Format::R5G6B5);
        desc.ddsCaps.dwCaps = kSysTexture;
        ASSERT_EQ(dd->CreateSurface(&desc, &texture, nullptr), DD_OK);
    }
    ASSERT_EQ(d->SetTexture(0, texture), D3D_OK);
    // One reference belongs to the test and one to stage 0. Each further stage that binds the
    // texture adds its own, so stage 5 makes it 3 until it is unbound.
    EXPECT_EQ(Refs(texture), 2u);
    ASSERT_EQ(d->SetTexture(0, texture), D3D_OK);  // binding it again changes nothing
    EXPECT_EQ(Refs(texture), 2u);
    EXPECT_EQ(d->SetTexture(5, texture), D3D_OK);
    EXPECT_EQ(Refs(texture), 3u);
    EXPECT_EQ(d->SetTexture(5, nullptr), D3D_OK);
    // The program lets go of it while it is bound: it lives on in the device.
    EXPECT_EQ(texture->Release(), 1u);
    // GetTexture hands out a new reference, which raises the count from 1 to 2. The Release below
    // brings it back to the one held by stage 0, and the draw then runs with the device as the
    // only owner.
    LPDIRECTDRAWSURFACE7 got = nullptr;
    ASSERT_EQ(d->GetTexture(0, &got), D3D_OK);
    EXPECT_EQ(got, texture);
    EXPECT_EQ(got->Release(), 1u);
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    auto quad = Quad(0, 0, 16, 16);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad.data(), 4, 0), D3D_OK);
    EXPECT_EQ(d->EndScene(), D3D_OK);
    EXPECT_EQ(d->SetTexture(0, nullptr), D3D_OK);  // the last reference goes

    EXPECT_EQ(d->SetTexture(8, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->GetTexture(0, nullptr), DDERR_INVALIDPARAMS);
    // This surface lacks DDSCAPS_TEXTURE, so it can be neither bound nor preloaded.
    LPDIRECTDRAWSURFACE7 plain = Surface(8, 8, Format::R5G6B5, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
    EXPECT_EQ(d->SetTexture(0, plain), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->PreLoad(plain), DDERR_INVALIDPARAMS);
}

TEST_F(Device7, SetRenderTargetMovesDrawingAndTheViewport) {
    LPDIRECTDRAWSURFACE7 first = Target(32, 32);
    LPDIRECTDRAWSURFACE7 second = Target(16, 8, Format::R5G6B5, kSysTarget, Format::D16);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DRefDevice, first);
    ASSERT_TRUE(d);
    // The counts are taken once the device exists, so the first target's count already includes
    // the device's reference. The switch must move exactly that one reference: one less on the
    // first target, one more on the second.
    const ULONG firstRefs = Refs(first), secondRefs = Refs(second);
    ASSERT_EQ(d->SetRenderTarget(second, 0), D3D_OK);
    EXPECT_EQ(Refs(first), firstRefs - 1);
    EXPECT_EQ(Refs(second), secondRefs + 1);
    D3DVIEWPORT7 vp{};
    ASSERT_EQ(d->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.dwWidth, 16u);
    EXPECT_EQ(vp.dwHeight, 8u);
    // Clearing depth works here because the second target has a Z-buffer. Pure green is either
    // zero or full in every channel, so it passes through R5G6B5 without rounding, and the first
    // target must stay black.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00, 1.0f, 0), D3D_OK);
    for (uint32_t p : Pixels(second)) EXPECT_EQ(p, 0xFF00FF00u);
    for (uint32_t p : Pixels(first)) EXPECT_EQ(p & 0xFFFFFF, 0u);

    // Without DDSCAPS_3DDEVICE a surface cannot be a target. The call after it fails for another
    // reason, since its flags argument has to be 0.
    LPDIRECTDRAWSURFACE7 plain = Surface(8, 8, Format::R5G6B5, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
    EXPECT_EQ(d->SetRenderTarget(plain, 0), DDERR_INVALIDCAPS);
    EXPECT_EQ(d->SetRenderTarget(first, 1), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d->SetRenderTarget(second, 0), D3D_OK);  // the same target again
    EXPECT_EQ(Refs(second), secondRefs + 1);
}

// -- ValidateDevice --

TEST_F(Device7, ValidateDeviceNamesWhatTheDeviceCannotDo) {
    // Takes three abilities away from the HAL device: subtraction, linear mip filtering and
    // textures wider than 256. DeviceOf returns a reference into `m`, so the edits land in the
    // machine that Start then installs in place of the one from SetUp.
    machine::Machine m = DefaultMachine();
    machine::Device& hal = DeviceOf(m, machine::DeviceKind::Hal);
    hal.desc.dwTextureOpCaps &= ~DWORD{D3DTEXOPCAPS_SUBTRACT};
    hal.desc.dpcTriCaps.dwTextureFilterCaps &= ~DWORD{D3DPTFILTERCAPS_MIPFLINEAR};
    hal.desc.dwMaxTextureWidth = 256;
    Start(m);
    LPDIRECT3DDEVICE7 d = Device(IID_IDirect3DHALDevice, Target(16, 16, Format::R5G6B5, kVidTarget));
    ASSERT_TRUE(d);
    auto texture = [&](DWORD w, Format f) { return Surface(w, 16, f, kVidTexture); };
    LPDIRECTDRAWSURFACE7 t16 = texture(16, Format::R5G6B5);
    LPDIRECTDRAWSURFACE7 wide = texture(512, Format::R5G6B5);
    LPDIRECTDRAWSURFACE7 rgb24 = texture(16, Format::R8G8B8);  // not among the device's formats
    LPDIRECTDRAWSURFACE7 p8a = texture(16, Format::P8), p8b = texture(16, Format::P8);
    // Both palettes are filled from the same entries, so the conflict expected below comes from
    // their being two objects and not from different colours.
    PALETTEENTRY entries[256] = {};
    LPDIRECTDRAWPALETTE pa = nullptr, pb = nullptr;
    ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &pa, nullptr), DD_OK);
    ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &pb, nullptr), DD_OK);
    ASSERT_EQ(p8a->SetPalette(pa), DD_OK);
    ASSERT_EQ(p8b->SetPalette(pb), DD_OK);
    pa->Release();
    pb->Release();

    // One call to make before validation. With `state` 0 it binds `texture` to the stage and
    // ignores `value`; otherwise it sets that stage state to `value`.
    struct Step {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE state;  // 0: bind `texture`
        DWORD value;
        LPDIRECTDRAWSURFACE7 texture;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        HRESULT expected;
    };
    const auto tex = static_cast<D3DTEXTURESTAGESTATETYPE>(0);
    // Each case starts from the reset below, so it lists only what differs. Subtraction fails in
    // stage 0 but passes in stage 2, because the disabled stage 1 ends the chain before it. For
    // the same reason, the cases with several textures must switch on stage 1, or also stage 2,
    // for those textures to count.
    const Case cases[] = {
        {"the defaults", {}, D3D_OK},
        {"the demo's two stages",
         {{0, tex, 0, t16}, {0, D3DTSS_COLOROP, D3DTOP_ADD, nullptr}, {1, tex, 0, t16},
          {1, D3DTSS_COLOROP, D3DTOP_MODULATE, nullptr}, {0, D3DTSS_MAGFILTER, D3DTFG_LINEAR, nullptr},
          {0, D3DTSS_MINFILTER, D3DTFN_LINEAR, nullptr}},
         D3D_OK},
        {"bump mapping", {{0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP, nullptr}}, D3DERR_UNSUPPORTEDCOLOROPERATION},
        {"an operation missing from the caps", {{0, D3DTSS_COLOROP, D3DTOP_SUBTRACT, nullptr}},
         D3DERR_UNSUPPORTEDCOLOROPERATION},
        {"an alpha operation missing from the caps", {{0, D3DTSS_ALPHAOP, D3DTOP_SUBTRACT, nullptr}},
         D3DERR_UNSUPPORTEDALPHAOPERATION},
        {"a stage after a disabled one is not looked at",
         {{2, D3DTSS_COLOROP, D3DTOP_SUBTRACT, nullptr}}, D3D_OK},
        {"a cubic filter", {{0, D3DTSS_MAGFILTER, D3DTFG_FLATCUBIC, nullptr}}, D3DERR_UNSUPPORTEDTEXTUREFILTER},
        {"linear mip filtering missing from the caps", {{0, D3DTSS_MIPFILTER, D3DTFP_LINEAR, nullptr}},
         D3DERR_UNSUPPORTEDTEXTUREFILTER},
        {"a texture format the device lacks", {{0, tex, 0, rgb24}}, D3DERR_WRONGTEXTUREFORMAT},
        {"a texture wider than the device takes", {{0, tex, 0, wide}}, D3DERR_WRONGTEXTUREFORMAT},
        {"three textures on a two-texture device",
         {{0, tex, 0, t16}, {1, tex, 0, t16}, {2, tex, 0, t16}, {1, D3DTSS_COLOROP, D3DTOP_MODULATE, nullptr},
          {2, D3DTSS_COLOROP, D3DTOP_MODULATE, nullptr}},
         D3DERR_TOOMANYOPERATIONS},
        {"two palettes at once",
         {{0, tex, 0, p8a}, {1, tex, 0, p8b}, {1, D3DTSS_COLOROP, D3DTOP_MODULATE, nullptr}},
         D3DERR_CONFLICTINGTEXTUREPALETTE},
        {"one palette in two stages",
         {{0, tex, 0, p8a}, {1, tex, 0, p8a}, {1, D3DTSS_COLOROP, D3DTOP_MODULATE, nullptr}}, D3D_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one device, so what one of them bound or set would leak into the next. A
        // new case that changes some other state needs its reset added here.
        for (DWORD s = 0; s < 8; ++s) {
            d->SetTexture(s, nullptr);
            d->SetTextureStageState(s, D3DTSS_COLOROP, s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
            d->SetTextureStageState(s, D3DTSS_ALPHAOP, s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
            d->SetTextureStageState(s, D3DTSS_MAGFILTER, D3DTFG_POINT);
            d->SetTextureStageState(s, D3DTSS_MIPFILTER, D3DTFP_NONE);
        }
        for (const Step& s : c.steps) {
            const HRESULT hr = s.state == 0 ? d->SetTexture(s.stage, s.texture)
                                            : d->SetTextureStageState(s.stage, s.state, s.value);
            // The setters must accept even what the device cannot do. Only ValidateDevice reports
            // it, so a refusal at this point would mean the case never reached its real check.
            ASSERT_EQ(hr, D3D_OK);
        }
        // Starts at a value that is never expected, so the call must write the count in both
        // outcomes: 1 pass on success, 0 on failure.
        DWORD passes = 7;
        EXPECT_EQ(d->ValidateDevice(&passes), c.expected);
        EXPECT_EQ(passes, c.expected == D3D_OK ? 1u : 0u);
    }
    for (DWORD s = 0; s < 8; ++s) d->SetTexture(s, nullptr);
    EXPECT_EQ(d->ValidateDevice(nullptr), DDERR_INVALIDPARAMS);
}

}  // namespace
}  // namespace d3dtest
