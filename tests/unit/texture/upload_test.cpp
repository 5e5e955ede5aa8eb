/*
 * Loads textures through D3DTTextureUpload on the devices of a made-up machine and checks the
 * return value, the memory the new surface lands in and the text sent to the debug log. Tests that
 * need special memory or capabilities set up the machine first, then build the Device3D on it and
 * create a source texture. A LogCapture starts shortly before the load, so that messages from the
 * setup stay out of it. The new surface belongs to an Uploaded, while the source stays with the
 * test, which releases it itself.
 */
#include <gtest/gtest.h>

#include <regex>

#include "device.h"

using namespace texture_test;
using varnel::machine::DeviceKind;

namespace {

// A machine whose primary driver has `videoFree` bytes of local video memory free and no AGP
// memory, so that the free texture memory is the local video memory.
void SetVideoFree(MachineScope& scope, uint32_t videoFree) {
    // The change is made on a copy and takes effect with SetCurrent, so the tests call this before
    // they build the Device3D whose memory is to be limited.
    varnel::machine::Machine m = scope.Copy();
    m.drivers[0].agp = {0, 0};
    m.drivers[0].video.free = videoFree;
    // Total is raised when needed and never lowered, which keeps free <= total for whatever size
    // is asked.
    if (m.drivers[0].video.total < videoFree) m.drivers[0].video.total = videoFree;
    varnel::machine::SetCurrent(m);
}

// Owns the surface a load returns. The tests declare it after the Device3D, so it is destroyed
// first and the surface goes before the device does.
struct Uploaded {
    IDirectDrawSurface7* surface = nullptr;
    int result = 0;
    ~Uploaded() {
        if (surface) surface->Release();
    }
};

// Hands the result on instead of asserting it: the short-memory test looks at the log alone, the
// others assert the result themselves.
void Upload(Device3D& dev, IDirectDrawSurface7* src, DWORD options, Uploaded* out) {
    out->result = D3DTTextureUpload(dev.dd, dev.device, src, options, &out->surface);
}

TEST(D3DTTextureUpload, WarnsWithTheSizeEstimateWhenMemoryLooksShort) {
    struct Case {
        LONG w, h;
        bool mip;
        // Bytes at 2 per texel. A mip chain is counted until the short side reaches 1: 32768 +
        // 8192 + 2048 + 512 + 128 + 32 + 8 = 43688 for 256 x 64.
        int estimate;
    } cases[] = {
        {256, 256, true, 174762},  // 131072 + 32768 + ... + 2
        {256, 64, true, 43688},    // seven levels, 256 x 64 down to 4 x 1
        {256, 256, false, 131072},
    };
    for (const auto& c : cases) {
        MachineScope scope;
        // This makes 20480 bytes, less than the smallest estimate in the table (43688), so the
        // warning is due in each case.
        SetVideoFree(scope, 64 * 64 * 4 + 4096);  // room for the render target only
        Device3D dev(DeviceKind::Hal);
        ASSERT_TRUE(dev.ok());
        IDirectDrawSurface7* src = dev.Texture(Named("R5G6B5"), c.w, c.h, c.mip);
        ASSERT_NE(src, nullptr);
        DDSCAPS2 caps{DDSCAPS_TEXTURE, 0, 0, 0};
        DWORD total = 0, freeBytes = 0;
        // Asked before the load, because the warning quotes the free memory as it was before the
        // texture took its share.
        dev.dd->GetAvailableVidMem(&caps, &total, &freeBytes);
        LogCapture log;
        Uploaded up;
        Upload(dev, src, 0, &up);
        EXPECT_NE(log.Text().find("D3DTTextureUpload : Not enough memory to store texture.\nFree texture memory=" +
                                  std::to_string(freeBytes) + "  Texture=" + std::to_string(c.estimate) + "\n"),
                  std::string::npos)
            << log.Text();
        src->Release();
    }
}

TEST(D3DTTextureUpload, PlacesTheTextureWhereTheDeviceAndOptionsSay) {
    MachineScope scope;
    Device3D hal(DeviceKind::Hal);
    ASSERT_TRUE(hal.ok());
    const DDPIXELFORMAT pf = Named("R5G6B5");
    struct Case {
        DWORD options;
        // A mask of 0 asks for nothing, since (caps & 0) == 0 holds for any surface; the managed
        // rows therefore check caps2 alone.
        DWORD caps, caps2;        // must be present on the new surface
        const char* line;         // logged, or null
    } cases[] = {
        {0, DDSCAPS_VIDEOMEMORY, 0, "D3DTTextureUpload : Texture loaded in LOCAL VIDEO memory ("},
        {D3DTTEXTURE_MANAGE, 0, DDSCAPS2_TEXTUREMANAGE, nullptr},
        // Direct3D management gives way to DirectDraw's.
        {D3DTTEXTURE_MANAGE | D3DTTEXTURE_D3DMANAGE, 0, DDSCAPS2_TEXTUREMANAGE, nullptr},
        {D3DTTEXTURE_D3DMANAGE, 0, DDSCAPS2_D3DTEXTUREMANAGE, nullptr},
        {D3DTTEXTURE_MANAGE | D3DTTEXTURE_FORCE_AGP, 0, DDSCAPS2_TEXTUREMANAGE,
         "D3DTTextureUpload : Cannot force AGP texturing when texture management is used\n"},
    };
    for (const auto& c : cases) {
        IDirectDrawSurface7* src = hal.Texture(pf, 32, 32, true);
        ASSERT_NE(src, nullptr);
        LogCapture log;
        Uploaded up;
        Upload(hal, src, c.options, &up);
        ASSERT_EQ(up.result, 1) << c.options;
        const DDSURFACEDESC2 d = DescOf(up.surface);
        EXPECT_EQ(d.ddsCaps.dwCaps & c.caps, c.caps) << c.options;
        EXPECT_EQ(d.ddsCaps.dwCaps2 & c.caps2, c.caps2) << c.options;
        // The sources in this loop are made with mipmaps, so the flag must survive the load under
        // each of the options.
        EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_MIPMAP);
        if (c.line) EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
        src->Release();
    }

    // A software device gets system memory and no report.
    Device3D rgb(DeviceKind::Rgb);
    ASSERT_TRUE(rgb.ok());
    IDirectDrawSurface7* src = rgb.Texture(pf, 16, 16);
    LogCapture log;
    Uploaded up;
    // The AGP option has no effect here: the load succeeds in system memory without a message
    // about it.
    Upload(rgb, src, D3DTTEXTURE_FORCE_AGP, &up);
    ASSERT_EQ(up.result, 1);
    EXPECT_TRUE(DescOf(up.surface).ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
    EXPECT_EQ(log.Text(), "");
    src->Release();
}

TEST(D3DTTextureUpload, ForcedAGPNeedsTheDeviceCapability) {
    MachineScope scope;
    varnel::machine::Machine m = scope.Copy();
    // AGP memory is plentiful in both halves of the test, so the capability bit alone decides
    // where the texture goes.
    m.drivers[0].agp = {32u << 20, 32u << 20};
    for (auto& d : m.drivers[0].devices) d.desc.dwDevCaps &= ~(DWORD)D3DDEVCAPS_TEXTURENONLOCALVIDMEM;
    varnel::machine::SetCurrent(m);
    {
        // The block ends this device's life before the machine changes for the second half.
        Device3D hal(DeviceKind::Hal);
        ASSERT_TRUE(hal.ok());
        IDirectDrawSurface7* src = hal.Texture(Named("R5G6B5"), 16, 16);
        LogCapture log;
        Uploaded up;
        Upload(hal, src, D3DTTEXTURE_FORCE_AGP, &up);
        ASSERT_EQ(up.result, 1);
        EXPECT_NE(log.Text().find("Texture loaded in LOCAL VIDEO memory"), std::string::npos) << log.Text();
        src->Release();
    }

    // Editing m does not touch the current machine; it has to be set again, and a new device
    // built, for the bit to count.
    for (auto& d : m.drivers[0].devices) d.desc.dwDevCaps |= D3DDEVCAPS_TEXTURENONLOCALVIDMEM;
    varnel::machine::SetCurrent(m);
    Device3D agp(DeviceKind::Hal);
    ASSERT_TRUE(agp.ok());
    IDirectDrawSurface7* src = agp.Texture(Named("R5G6B5"), 16, 16);
    LogCapture log2;
    Uploaded up2;
    Upload(agp, src, D3DTTEXTURE_FORCE_AGP, &up2);
    ASSERT_EQ(up2.result, 1);
    EXPECT_TRUE(DescOf(up2.surface).ddsCaps.dwCaps & DDSCAPS_NONLOCALVIDMEM);
    EXPECT_NE(log2.Text().find("Texture loaded in AGP memory"), std::string::npos) << log2.Text();
    src->Release();
}

TEST(D3DTTextureUpload, ReportsTheRemainingMemoryInKOrMegs) {
    for (const uint32_t remaining : {3u << 20, 5u << 20}) {
        MachineScope scope;
        // The last 8192 is the texture itself, 64 x 64 x 2 bytes. The extras add up to 81920
        // bytes, too few to lift the 3 MB case over the 4 MB limit between the two units.
        SetVideoFree(scope, remaining + (64u << 10) + 4096 * 2 + 8192);
        Device3D hal(DeviceKind::Hal);
        ASSERT_TRUE(hal.ok());
        IDirectDrawSurface7* src = hal.Texture(Named("R5G6B5"), 64, 64);
        LogCapture log;
        Uploaded up;
        Upload(hal, src, 0, &up);
        ASSERT_EQ(up.result, 1);
        DDSCAPS2 caps{DDSCAPS_TEXTURE, 0, 0, 0};
        DWORD total = 0, after = 0;
        // Read after the load, with nothing created in between, so it matches the figure in the
        // log line.
        hal.dd->GetAvailableVidMem(&caps, &total, &after);
        char expected[64];
        if (after > 4194304)
            snprintf(expected, sizeof expected, "%.1fMegs remaining)\n", after / 1048576.0);
        else
            snprintf(expected, sizeof expected, "%.1fK remaining)\n", after / 1024.0);
        EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text() << " wanted " << expected;
        // Pins the unit by the planned size, independently of `after`, so that both branches above
        // are really exercised.
        EXPECT_NE(log.Text().find(remaining > 4194304 ? "Megs remaining" : "K remaining"), std::string::npos);
        src->Release();
    }
}

TEST(D3DTTextureUpload, AFreeFigureBeyondThirtyTwoBitsStillReportsWhatTheTextureTook) {
    // Local video and AGP memory of almost 4 GB each: the free texture memory is beyond what a
    // 32-bit answer holds, before and after the load.
    MachineScope scope;
    varnel::machine::Machine m = scope.Copy();
    m.drivers[0].video = {0xFFFFFFFFu, 0xF0000000u};
    m.drivers[0].agp = {0xFFFFFFFFu, 0xF0000000u};
    varnel::machine::SetCurrent(m);
    Device3D hal(DeviceKind::Hal);
    ASSERT_TRUE(hal.ok());
    IDirectDrawSurface7* src = hal.Texture(Named("R5G6B5"), 64, 64);
    LogCapture log;
    Uploaded up;
    Upload(hal, src, 0, &up);
    ASSERT_EQ(up.result, 1);
    // 8.0K is 64 x 64 x 2 = 8192 bytes; the difference of two answers both held at 0xFFFFFFFF
    // would give 0.0K. The true sum is 7680 MB, and 0xFFFFFFFF / 1048576 rounds to 4096.0.
    EXPECT_NE(log.Text().find("(8.0K, 4096.0Megs remaining)\n"), std::string::npos) << log.Text();
    src->Release();
}

TEST(D3DTTextureUpload, YUVTexturesAreNotManaged) {
    MachineScope scope;
    Device3D hal(DeviceKind::Hal);
    ASSERT_TRUE(hal.ok());
    IDirectDrawSurface7* src = hal.Texture(Named("YUY2"), 16, 16);
    ASSERT_NE(src, nullptr);
    LogCapture log;
    Uploaded up;
    // Asking for management is no error for YUV: the load still returns 1, but logs a message and
    // uses plain video memory.
    Upload(hal, src, D3DTTEXTURE_D3DMANAGE, &up);
    ASSERT_EQ(up.result, 1);
    EXPECT_NE(log.Text().find("D3DTTextureUpload : Can't set automatic texture management for a YUV texture.\n"),
              std::string::npos);
    EXPECT_TRUE(DescOf(up.surface).ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY);
    src->Release();
}

TEST(D3DTTextureUpload, RefusesMissingObjects) {
    LogCapture log;
    // A non-null start value shows that the call itself clears the output when it fails.
    IDirectDrawSurface7* out = (IDirectDrawSurface7*)1;
    EXPECT_EQ(D3DTTextureUpload(nullptr, nullptr, nullptr, 0, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(log.Text(), "D3DTTextureUpload : Bad parameters\n");
}

}  // namespace
