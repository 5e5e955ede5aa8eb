// Set-up and release of the text printer against a recording device.
#include <gtest/gtest.h>

#include "fake_device.h"
#include "printer.h"

using namespace print3d;
using print3d_test::FakeDevice;
using print3d_test::FakeDirectDraw;
using print3d_test::FakeSurface;

namespace {

class SetupTest : public ::testing::Test {
protected:
    void TearDown() override { D3DTPrint3DFreeResources(); }

    FakeSurface* Texture(DWORD slot) { return static_cast<FakeSurface*>(printer.textureSurfaces[slot]); }
    FakeSurface* System(DWORD slot) { return static_cast<FakeSurface*>(printer.systemSurfaces[slot]); }

    FakeDirectDraw dd;
    FakeDevice device;
};

TEST_F(SetupTest, ScaleFollowsTheTarget) {
    ASSERT_EQ(DTPrint3DInit(&device, &dd, 640, 480), 1);
    EXPECT_EQ(printer.scaleX, 1.0f);
    EXPECT_EQ(printer.scaleY, 1.0f);
    ASSERT_EQ(DTPrint3DInit(&device, &dd, 1024, 768), 1);
    EXPECT_FLOAT_EQ(printer.scaleX, 1.6f);
    EXPECT_FLOAT_EQ(printer.scaleY, 1.6f);
}

TEST_F(SetupTest, TexturesAreManagedOnHardwareAndSystemMemoryOtherwise) {
    struct Case {
        const GUID* device;
        DWORD caps, caps2;
    };
    const Case cases[] = {
        {&IID_IDirect3DRGBDevice, DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD | DDSCAPS_SYSTEMMEMORY, 0},
        {&IID_IDirect3DRefDevice, DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD | DDSCAPS_SYSTEMMEMORY, 0},
        {&IID_IDirect3DHALDevice, DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD, DDSCAPS2_TEXTUREMANAGE},
        {&IID_IDirect3DTnLHalDevice, DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD, DDSCAPS2_TEXTUREMANAGE},
    };
    for (const Case& c : cases) {
        device.caps.deviceGUID = *c.device;
        ASSERT_EQ(DTPrint3DInit(&device, &dd, 640, 480), 1);
        for (DWORD slot = 0; slot < kTextureSlots; ++slot) {
            SCOPED_TRACE(slot);
            const DDSURFACEDESC2& t = Texture(slot)->desc;
            EXPECT_EQ(t.ddsCaps.dwCaps, c.caps);
            EXPECT_EQ(t.ddsCaps.dwCaps2, c.caps2);
            const DDSURFACEDESC2& s = System(slot)->desc;
            EXPECT_EQ(s.ddsCaps.dwCaps, DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE);
            EXPECT_EQ(s.ddsCaps.dwCaps2, 0u);
            for (const DDSURFACEDESC2* d : {&t, &s}) {
                EXPECT_EQ(d->dwFlags, DWORD(DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT));
                EXPECT_EQ(d->dwWidth, slot == 0 ? 256u : 16u);
                EXPECT_EQ(d->dwHeight, d->dwWidth);
                const DDPIXELFORMAT& pf = d->ddpfPixelFormat;
                EXPECT_EQ(pf.dwFlags, DWORD(DDPF_RGB | DDPF_ALPHAPIXELS));
                EXPECT_EQ(pf.dwRGBBitCount, 16u);
                EXPECT_EQ(pf.dwRBitMask, 0x0F00u);
                EXPECT_EQ(pf.dwGBitMask, 0x00F0u);
                EXPECT_EQ(pf.dwBBitMask, 0x000Fu);
                EXPECT_EQ(pf.dwRGBAlphaBitMask, 0xF000u);
            }
        }
    }
}

TEST_F(SetupTest, PicturesAreConvertedAtTheLockedPitch) {
    dd.extraPitch = 24;  // system-memory rows wider than the picture
    ASSERT_EQ(DTPrint3DInit(&device, &dd, 640, 480), 1);
    // The font: white texels whose alpha is the top four bits of the image byte; first and last
    // rows included.
    for (DWORD y : {0u, 1u, 100u, 254u, 255u}) {
        for (DWORD x = 0; x < 256; ++x) {
            const uint16_t expected = uint16_t(font::fontImage[y * 256 + x] << 8 | 0x0FFF);
            ASSERT_EQ(Texture(0)->Pixel(x, y), expected) << x << "," << y;
        }
    }
    // The panels: the stored pixel with its alpha nibble turned back.
    for (DWORD slot = 1; slot <= 4; ++slot) {
        const auto& block = font::panelImages[slot - 1];
        for (DWORD p = 0; p < 256; ++p) {
            const uint16_t stored = uint16_t(block[16 + 2 * p] | block[17 + 2 * p] << 8);
            ASSERT_EQ(Texture(slot)->Pixel(p % 16, p / 16), stored ^ 0xF000) << slot << ":" << p;
        }
    }
    EXPECT_EQ(Texture(1)->Pixel(7, 7), 0xDFFF) << "the translucent well of the bevel";
    EXPECT_EQ(Texture(3)->Pixel(7, 7), 0xFFFF);
}

TEST_F(SetupTest, ASecondInitReleasesAndRecreatesEverything) {
    ASSERT_EQ(DTPrint3DInit(&device, &dd, 640, 480), 1);
    ASSERT_EQ(dd.surfaces.size(), 10u);
    ASSERT_EQ(DTPrint3DInit(&device, &dd, 800, 600), 1);
    ASSERT_EQ(dd.surfaces.size(), 20u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(dd.surfaces[i]->refs, 0u) << i;
    EXPECT_EQ(dd.LiveSurfaces(), 10u);
    EXPECT_EQ(printer.initialised, 1);

    D3DTPrint3DFreeResources();
    EXPECT_EQ(dd.LiveSurfaces(), 0u);
    EXPECT_EQ(printer.textVertices, nullptr);
    EXPECT_EQ(printer.initialised, 0);
    D3DTPrint3DFreeResources();  // releasing twice is harmless
}

TEST_F(SetupTest, QuadIndicesFormTwoTrianglesPerQuad) {
    ASSERT_EQ(DTPrint3DInit(&device, &dd, 640, 480), 1);
    for (DWORD q : {0u, 1u, 4999u}) {
        const WORD* i = &printer.quadIndices[q * 6];
        const WORD b = WORD(4 * q);
        EXPECT_EQ((std::vector<WORD>{i, i + 6}), (std::vector<WORD>{b, WORD(b + 1), WORD(b + 3), WORD(b + 3), WORD(b + 2), b}));
    }
}

TEST_F(SetupTest, ZAlwaysCapability) {
    for (DWORD zcaps : {0xFFu, 0x7Fu, 0x80u}) {
        device.caps.dpcTriCaps.dwZCmpCaps = zcaps;
        ASSERT_EQ(DTPrint3DInit(&device, &dd, 640, 480), 1);
        EXPECT_EQ(printer.zAlwaysCapable, (zcaps & 0x80) ? 1 : 0) << zcaps;
    }
}

TEST_F(SetupTest, FailuresReportTheStepAndLeaveNothingInitialised) {
    struct Case {
        const char* name;
        DWORD failCreation, failLockOf;
        bool failLoad;
        const char* message;
    };
    // Creation order: system then texture surface of slot 1, then slots 2, 3, 4 and 0.
    const Case cases[] = {
        {"system surface", 1, 0, false, "UpLoad4444 : Unable to create surface\n"},
        {"lock", 0, 3, false, "UpLoad4444 : Lock failed\n"},
        {"texture surface", 10, 0, false, "UpLoad4444 : CreateSurface failed\n"},
        {"load", 0, 0, true, "UpLoad4444 : Load failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDirectDraw failing;
        failing.failCreation = c.failCreation;
        failing.failLockOf = c.failLockOf;
        device.failLoad = c.failLoad;
        testing::internal::CaptureStderr();
        EXPECT_EQ(DTPrint3DInit(&device, &failing, 640, 480), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(printer.initialised, 0);

        testing::internal::CaptureStderr();
        D3DTPrint3DDisplayWindow(1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "D3DTPrint3DDisplayWindow : You must call D3DTPrint3DSetTextures() at least ONCE\n"
                  "before using this function!!!\n");
        EXPECT_TRUE(device.draws.empty());

        // The failed surfaces are released at once, what was uploaded at the next release.
        D3DTPrint3DFreeResources();
        EXPECT_EQ(failing.LiveSurfaces(), 0u);
        device.failLoad = false;
    }
}

TEST_F(SetupTest, UploadRefusesSlotsOutsideTheTable) {
    ASSERT_EQ(DTPrint3DInit(&device, &dd, 640, 480), 1);
    const size_t before = dd.surfaces.size();
    EXPECT_EQ(UpLoad4444(kTextureSlots, font::panelImages[0].data(), 16, 0), 0);
    EXPECT_EQ(dd.surfaces.size(), before);
}

}  // namespace
