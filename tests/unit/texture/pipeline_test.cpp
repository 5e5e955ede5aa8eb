/*
 * Runs whole texture loads, from a bitmap file to a DirectDraw surface, and the surface writers
 * they rely on. Tests write a small picture to a temporary file, open a device on the current
 * machine, call Read or Load, and then check the result code, the captured log and the surface's
 * texels. Read stops at the surface made from the file, while Load also covers the step that
 * leaves it in system memory or moves it to the device. Plain colours are used widely, because
 * their texels can be predicted exactly at each mip level.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "device.h"

using namespace texture_test;
using varnel::machine::DeviceKind;

namespace {

std::string PictureFile(const std::string& name, int w, int h, uint32_t colour) {
    return WriteTempFile(name, MakeBMP(w, h, 24, std::vector<uint32_t>((size_t)(w * h), colour)));
}

// Red runs from 0 to 255 from left to right and green likewise from the first row to the last,
// with blue fixed at 0x60. Both sides must be at least 2, since the code divides by w - 1 and h -
// 1.
std::string GradientFile(const std::string& name, int w, int h) {
    std::vector<uint32_t> px((size_t)(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[(size_t)(y * w + x)] = (uint32_t)(x * 255 / (w - 1)) << 16 | (uint32_t)(y * 255 / (h - 1)) << 8 | 0x60;
    return WriteTempFile(name, MakeBMP(w, h, 24, px));
}

// Owns the surface reference that a load returns. Declared after the Device3D in each test, it
// releases the surface before the device object is destroyed.
struct Loaded {
    IDirectDrawSurface7* surface = nullptr;
    int result = 0;
    std::string log;
    ~Loaded() {
        if (surface) surface->Release();
    }
};

// `pf` is taken by value so that callers can pass a temporary and the library still gets a pointer
// to it. `translucency` carries either the address of a file name or, with D3DTTEXTURE_KEY_COLOR,
// a colour.
void Read(Device3D& dev, const std::string& name, LONG_PTR translucency, DWORD options, DDPIXELFORMAT pf, Loaded* out,
          int w = 0, int h = 0) {
    LogCapture log;
    out->result = D3DTTextureReadBMP(dev.dd, dev.device, name.c_str(), translucency, w, h, options, &pf, &out->surface);
    out->log = log.Text();
}

// Does the same through D3DTTextureLoadBMP, with a requested size of 0 x 0 as in Read's defaults.
void Load(Device3D& dev, const std::string& name, LONG_PTR translucency, DWORD options, DDPIXELFORMAT pf, Loaded* out) {
    LogCapture log;
    out->result = D3DTTextureLoadBMP(dev.dd, dev.device, name.c_str(), translucency, 0, 0, options, &pf, &out->surface);
    out->log = log.Text();
}

bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST(D3DTTextureReadBMP, TranslucencyAndKeyColourRules) {
    MachineScope scope;
    Device3D dev(DeviceKind::Rgb);
    ASSERT_TRUE(dev.ok());
    const std::string picture = PictureFile("opaque.bmp", 16, 16, 0x336699);
    const std::string mask = PictureFile("mask.bmp", 16, 16, 0x800000);
    const std::string select = "D3DTTextureReadBMP : Select a translucent format for a translucent texture!\n";
    const std::string keyWarning = "D3DTTextureReadBMP : You must use a translucent format if a key color is specified\n";
    // `lines` must each occur somewhere in the log, which may hold more. A key colour on an opaque
    // format warns in both cases, but 0x336699 then fails while black, being 0, does not count as
    // translucency and loads.
    struct Case {
        const char* what;
        LONG_PTR translucency;
        DWORD options;
        const char* format;
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {"picture name, opaque format", (LONG_PTR)mask.c_str(), 0, "R5G6B5", 0, {select}},
        {"key colour, opaque format", 0x336699, D3DTTEXTURE_KEY_COLOR, "R5G6B5", 0, {keyWarning, select}},
        {"black key colour, opaque format", 0, D3DTTEXTURE_KEY_COLOR, "R5G6B5", 1, {keyWarning}},
        {"picture name, palettised", (LONG_PTR)mask.c_str(), 0, "P8", 0, {select}},
        {"picture name, translucent format", (LONG_PTR)mask.c_str(), 0, "A4R4G4B4", 1,
         {"D3DTTextureReadBMP : Eliminating 'Color Bleeding'...\n"}},
        {"DXT counts as translucent", (LONG_PTR)mask.c_str(), 0, "DXT3", 1, {"(T) (16*16) DXT3 0.1K\n"}},
    };
    for (const auto& c : cases) {
        Loaded l;
        Read(dev, picture, c.translucency, c.options, Named(c.format), &l);
        EXPECT_EQ(l.result, c.result) << c.what << "\n" << l.log;
        // A surface comes back exactly when the call succeeds, so a refused load leaves nothing to
        // release.
        EXPECT_EQ(l.surface != nullptr, c.result == 1) << c.what;
        for (const auto& line : c.lines) EXPECT_TRUE(Has(l.log, line)) << c.what << ": no \"" << line << "\" in\n" << l.log;
    }
    // A translucency picture on a palettised format: the alpha rule comes first for P8, which
    // has no alpha; a palettised format with alpha does not exist, so the palette line is seen
    // only with the format flags of both.
    DDPIXELFORMAT palAlpha = Named("P8");
    // With the alpha flag set the format passes the translucency check, and the palette check
    // behind it can be reached.
    palAlpha.dwFlags |= DDPF_ALPHAPIXELS;
    Loaded l;
    Read(dev, picture, (LONG_PTR)mask.c_str(), 0, palAlpha, &l);
    EXPECT_EQ(l.result, 0);
    EXPECT_TRUE(Has(l.log, "D3DTTextureReadBMP : Can't use a translucent bitmap with a palettised format\n")) << l.log;

    DDPIXELFORMAT unknown = Named("DXT1");
    // Only the code differs from a valid DXT1 format, so the code alone causes the refusal.
    unknown.dwFourCC = MAKEFOURCC('A', 'B', 'C', 'D');
    Loaded u;
    Read(dev, picture, 0, 0, unknown, &u);
    EXPECT_EQ(u.result, 0);
    // The whole log is compared: the format is turned down before any loading line is written.
    EXPECT_EQ(u.log, "D3DTTextureReadBMP : Unknown FOURCC code\n");
}

TEST(D3DTTextureReadBMP, BlackKeyColourMakesBlackPixelsTransparent) {
    MachineScope scope;
    Device3D dev(DeviceKind::Rgb);
    ASSERT_TRUE(dev.ok());
    std::vector<uint32_t> px(16, 0xFFFFFF);
    px[0] = 0x000000;  // top-left
    const std::string file = WriteTempFile("key.bmp", MakeBMP(4, 4, 24, px));
    Loaded l;
    // Colour bleeding is switched off to keep the transparent texel black. Otherwise it would take
    // the white of its neighbours and read 0x7FFF instead of 0x0000.
    Read(dev, file, 0, D3DTTEXTURE_KEY_COLOR | D3DTTEXTURE_NO_BLEED_FIX, Named("A1R5G5B5"), &l);
    ASSERT_EQ(l.result, 1) << l.log;
    const auto bytes = ReadBytes(l.surface, 8);
    // Puts a 16-bit texel together from its low and high byte; a row of four texels is 8 bytes.
    auto texel = [&](int x, int y) { return (uint16_t)(bytes[(size_t)(y * 8 + 2 * x)] | bytes[(size_t)(y * 8 + 2 * x + 1)] << 8); };
    EXPECT_EQ(texel(0, 0), 0x0000);
    // White with the alpha bit set: 0x7FFF | 0x8000.
    EXPECT_EQ(texel(1, 0), 0xFFFF);
    EXPECT_EQ(texel(3, 3), 0xFFFF);
}

TEST(D3DTTextureReadBMP, PalettesOwnComputedOrFixed) {
    MachineScope scope;
    Device3D dev(DeviceKind::Rgb);
    ASSERT_TRUE(dev.ok());
    std::vector<uint32_t> palette(256);
    // Blue equals the index, so no two entries share a colour and a pixel's index can be recovered
    // from its colour.
    for (int i = 0; i < 256; ++i) palette[(size_t)i] = (uint32_t)(i * 37 % 256) << 16 | (uint32_t)(255 - i) << 8 | (uint32_t)i;
    std::vector<uint32_t> idx(32 * 32);
    // The 1024 pixels run through the 256 indices four times, so each palette entry is used.
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = (uint32_t)(i % 256);
    const std::string pal8 = WriteTempFile("own.bmp", MakeBMP(32, 32, 8, idx, palette));
    const std::string rgb = GradientFile("grad.bmp", 32, 32);

    // Entries past `count` read as zero, because the whole array is cleared first. `count` must
    // not exceed the size of the surface's palette, which is 16 for P4. GetPalette adds a
    // reference that is dropped here.
    auto paletteOf = [](IDirectDrawSurface7* s, PALETTEENTRY* entries, DWORD count = 256) {
        IDirectDrawPalette* p = nullptr;
        memset(entries, 0, 256 * sizeof(PALETTEENTRY));
        ASSERT_EQ(s->GetPalette(&p), DD_OK);
        ASSERT_EQ(p->GetEntries(0, 0, count, entries), DD_OK);
        p->Release();
    };
    {
        Loaded l;
        Read(dev, pal8, 0, 0, Named("P8"), &l);
        ASSERT_EQ(l.result, 1) << l.log;
        // An 8-bit picture on an 8-bit format brings its own palette, so none is computed.
        EXPECT_FALSE(Has(l.log, "Computing palette"));
        PALETTEENTRY e[256];
        paletteOf(l.surface, e);
        for (int i = 0; i < 256; ++i) ASSERT_EQ((uint32_t)e[i].peRed << 16 | (uint32_t)e[i].peGreen << 8 | e[i].peBlue, palette[(size_t)i]);
        // Every pixel is a palette colour: the indices come back unchanged (rows upright).
        const auto bytes = ReadBytes(l.surface, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_EQ(bytes[(size_t)(y * 32 + x)], idx[(size_t)(y * 32 + x)]);
    }
    {
        Loaded l;
        Read(dev, pal8, 0, 0, Named("P4"), &l);
        ASSERT_EQ(l.result, 1) << l.log;
        // The picture has 256 colours and P4 has room for 16, so its palette cannot be taken over
        // and a new one is computed.
        EXPECT_TRUE(Has(l.log, "D3DTTextureReadBMP : Computing palette...\n"));
    }
    {
        Loaded l;
        Read(dev, pal8, 0, D3DTTEXTURE_FIXED_PALETTE, Named("P4"), &l);
        ASSERT_EQ(l.result, 1) << l.log;
        PALETTEENTRY e[256];
        paletteOf(l.surface, e, 16);
        EXPECT_EQ(e[15].peRed, 255);
        EXPECT_EQ(e[6].peGreen, 191);
        EXPECT_EQ(e[8].peBlue, 255);
    }
    {
        Loaded l;
        Read(dev, rgb, 0, D3DTTEXTURE_FIXED_PALETTE, Named("P8"), &l);
        ASSERT_EQ(l.result, 1) << l.log;
        PALETTEENTRY e[256];
        paletteOf(l.surface, e);
        BYTE maxR = 0, maxG = 0, maxB = 0;
        // Takes the largest value of each channel over the palette, so the check does not depend
        // on the order of the entries.
        for (auto& p : e) maxR = std::max(maxR, p.peRed), maxG = std::max(maxG, p.peGreen), maxB = std::max(maxB, p.peBlue);
        EXPECT_EQ(maxR, 223);
        EXPECT_EQ(maxG, 223);
        // Blue is 0x60 = 96 throughout the gradient, so a blue of 191 cannot have been derived
        // from the picture and shows that the fixed palette was used.
        EXPECT_EQ(maxB, 191);
    }
}

TEST(D3DTTextureReadBMP, LoadingLineAndMipMapLevels) {
    MachineScope scope;
    Device3D dev(DeviceKind::Rgb);
    ASSERT_TRUE(dev.ok());
    // Step centres of 565 (68, 130, 196): dithering leaves them as they are.
    const std::string flat = PictureFile("flat256.bmp", 256, 256, 0x4482C4);
    Loaded l;
    Read(dev, flat, 0, D3DTTEXTURE_DITHER | D3DTTEXTURE_MIPMAP_2X2, Named("R5G6B5"), &l);
    ASSERT_EQ(l.result, 1) << l.log;
    // The size includes the mip levels: 256 * 256 * 2 bytes are 128K, and the full chain adds
    // about a third, giving 170.7K.
    EXPECT_TRUE(Has(l.log, "\nD3DTTextureReadBMP : Loading " + flat + " (256*256 M) 0565 170.7K\n")) << l.log;
    EXPECT_TRUE(Has(l.log, "D3DTTextureReadBMP : Dithering texture\n"));
    // Every level of a uniform picture is the picture's colour.
    const uint16_t want = (0x44 >> 3) << 11 | (0x82 >> 2) << 5 | 0xC4 >> 3;
    // Nine levels, from 256 x 256 down to 256 >> 8 = 1 texel, each expected to hold 8 << 11 | 32
    // << 5 | 24 = 0x4418.
    for (int level = 0; level <= 8; ++level) {
        IDirectDrawSurface7* s = Level(l.surface, level);
        ASSERT_NE(s, nullptr) << level;
        const DDSURFACEDESC2 d = DescOf(s);
        EXPECT_EQ(d.dwWidth, 256u >> level);
        const auto bytes = ReadBytes(s, (int)d.dwWidth * 2);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) ASSERT_EQ((uint16_t)(bytes[i] | bytes[i + 1] << 8), want) << level;
        // Level added a reference, so each one fetched has to be released here.
        s->Release();
    }
}

TEST(D3DTTextureReadBMP, FourierFallsBackToTwoByTwo) {
    MachineScope scope;
    Device3D dev(DeviceKind::Rgb);
    ASSERT_TRUE(dev.ok());
    // Both sides are powers of two, so only the difference between them rules out the Fourier
    // filter.
    const std::string rect = PictureFile("rect.bmp", 256, 64, 0x20A040);
    Loaded l;
    Read(dev, rect, 0, D3DTTEXTURE_MIPMAP_FOURIER | 0x10, Named("R5G6B5"), &l);
    ASSERT_EQ(l.result, 1) << l.log;
    EXPECT_TRUE(Has(l.log,
                    "D3DTTextureReadBMP : Fourier MIPMapping requires SQUARE textures.\n"
                    "D3DTTextureReadBMP : Using 2x2 MIPMapping instead.\n"));
    // Six box-filtered levels, 128 x 32 down to 4 x 1.
    const uint16_t want = (0x20 >> 3) << 11 | (0xA0 >> 2) << 5 | 0x40 >> 3;
    for (int level = 1; level <= 6; ++level) {
        IDirectDrawSurface7* s = Level(l.surface, level);
        ASSERT_NE(s, nullptr);
        const DDSURFACEDESC2 d = DescOf(s);
        EXPECT_EQ(d.dwWidth, 256u >> level);
        EXPECT_EQ(d.dwHeight, 64u >> level);
        // Two bytes from each row give its first texel; the check looks at the first row's, which
        // should be 4 << 11 | 40 << 5 | 8 = 0x2508.
        const auto bytes = ReadBytes(s, 2);
        EXPECT_EQ((uint16_t)(bytes[0] | bytes[1] << 8), want) << level;
        s->Release();
    }

    // Square, so that the shape check passes and the format alone causes the fallback.
    const std::string square = PictureFile("square.bmp", 16, 16, 0x808080);
    // One luminance, palettised, bump-map, YUV and compressed format. In each case the load still
    // succeeds with the box filter.
    for (const char* format : {"L8", "P8", "V8U8", "YUY2", "DXT1"}) {
        Loaded f;
        Read(dev, square, 0, D3DTTEXTURE_MIPMAP_FOURIER, Named(format), &f);
        EXPECT_EQ(f.result, 1) << format << "\n" << f.log;
        EXPECT_TRUE(Has(f.log,
                        "D3DTTextureReadBMP : Can't use Fourier MIPMapping with non-RGBA format.\n"
                        "D3DTTextureReadBMP : Using 2 by 2 box filter instead\n"))
            << format;
    }
}

TEST(D3DTTextureReadBMP, FourierLevelsOfAUniformPictureAreUniform) {
    MachineScope scope;
    Device3D dev(DeviceKind::Rgb);
    ASSERT_TRUE(dev.ok());
    const std::string flat = PictureFile("flat64.bmp", 64, 64, 0x3C78B4);
    // A plain picture has only the constant term in its spectrum, and the low-pass window passes
    // that at full weight. The levels must therefore keep the exact colour whichever order is
    // chosen.
    for (DWORD order : {0u, 0x10u, 0x70u}) {
        Loaded l;
        Read(dev, flat, 0, D3DTTEXTURE_MIPMAP_FOURIER | order, Named("X8R8G8B8"), &l);
        ASSERT_EQ(l.result, 1) << l.log;
        // One log line covers the whole chain: 64 halves six times to reach 1, so the levels run
        // from 0 to 6.
        EXPECT_TRUE(Has(l.log, "Generating mipmap level : 0..1....2....3....4....5....6....\n")) << l.log;
        for (int level = 1; level <= 6; ++level) {
            IDirectDrawSurface7* s = Level(l.surface, level);
            ASSERT_NE(s, nullptr);
            const auto bytes = ReadBytes(s, (int)DescOf(s).dwWidth * 4);
            for (size_t i = 0; i < bytes.size(); i += 4) {
                // An X8R8G8B8 texel lies in memory as blue, green, red and an unused byte, which
                // is not checked.
                ASSERT_EQ(bytes[i], 0xB4) << level;
                ASSERT_EQ(bytes[i + 1], 0x78);
                ASSERT_EQ(bytes[i + 2], 0x3C);
            }
            s->Release();
        }
    }
}

TEST(CreateFourierMipmapLevels, SizeChecks) {
    MachineScope scope;
    Device3D dev(DeviceKind::Rgb);
    ASSERT_TRUE(dev.ok());
    struct Case {
        LONG side;
        const char* line;
    } cases[] = {{1, "CreateFourierMipmapLevels : No mipmap level needed for a texture size of 1\n"},
                 {4096, "CreateFourierMipmapLevels : Texture size too large.\n"},
                 {48, "CreateFourierMipmapLevels : Texture size is not a power of 2\n"}};
    for (const auto& c : cases) {
        IDirectDrawSurface7* s = dev.Texture(Named("X8R8G8B8"), c.side, c.side);
        ASSERT_NE(s, nullptr) << c.side;
        // The picture does not match these surfaces. The exact log text shows that the surface's
        // own size is judged first.
        Picture p(2, 2);
        LogCapture log;
        EXPECT_EQ(CreateFourierMipmapLevels(dev.dd, dev.device, &p.bm, nullptr, s, 0), 0);
        EXPECT_EQ(log.Text(), c.line);
        s->Release();
    }
    // 8 and 4 are both powers of two, so only the rule about squares can apply.
    IDirectDrawSurface7* rect = dev.Texture(Named("X8R8G8B8"), 8, 4);
    Picture p(8, 4);
    LogCapture log;
    EXPECT_EQ(CreateFourierMipmapLevels(dev.dd, dev.device, &p.bm, nullptr, rect, 0), 0);
    EXPECT_EQ(log.Text(), "CreateFourierMipmapLevels : Mipmapping require SQUARE textures.\n");
    rect->Release();

    // A 2x2 texture has one level, its texel from small-grid element (1, 1).
    IDirectDrawSurface7* two = dev.Texture(Named("X8R8G8B8"), 2, 2, true);
    Picture q(2, 2, 0x102030);
    // This time 1 means success: the surface was made with mipmaps, and its single smaller level
    // is 1 x 1.
    EXPECT_EQ(CreateFourierMipmapLevels(dev.dd, dev.device, &q.bm, nullptr, two, 0), 1);
    IDirectDrawSurface7* one = Level(two, 1);
    const auto bytes = ReadBytes(one, 4);
    EXPECT_EQ(bytes[0], 0x30);
    EXPECT_EQ(bytes[2], 0x10);
    one->Release();
    two->Release();
}

TEST(D3DTTextureLoadBMP, HandsOverOrUploadsByDevice) {
    MachineScope scope;
    const std::string file = PictureFile("load.bmp", 32, 32, 0x123456);
    {
        Device3D rgb(DeviceKind::Rgb);
        ASSERT_TRUE(rgb.ok());
        Loaded l;
        Load(rgb, file, 0, D3DTTEXTURE_MIPMAP_2X2, Named("R5G6B5"), &l);
        ASSERT_EQ(l.result, 1) << l.log;
        // For the software device the system-memory surface is handed over as it is, and no upload
        // line is logged.
        EXPECT_TRUE(DescOf(l.surface).ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
        EXPECT_FALSE(Has(l.log, "Texture loaded in"));
    }
    Device3D hal(DeviceKind::Hal);
    ASSERT_TRUE(hal.ok());
    {
        Loaded l;
        Load(hal, file, 0, D3DTTEXTURE_MIPMAP_2X2, Named("R5G6B5"), &l);
        ASSERT_EQ(l.result, 1) << l.log;
        // On the HAL device the caller gets the uploaded copy in video memory, under the same
        // options.
        EXPECT_TRUE(DescOf(l.surface).ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY);
        EXPECT_TRUE(Has(l.log, "D3DTTextureUpload : Texture loaded in LOCAL VIDEO memory"));
    }
    {
        Loaded l;
        Load(hal, file, 0, D3DTTEXTURE_MANAGE, Named("R5G6B5"), &l);
        ASSERT_EQ(l.result, 1) << l.log;
        // A managed texture carries the manage flag, and the log has no line naming a memory it
        // was loaded into.
        EXPECT_TRUE(DescOf(l.surface).ddsCaps.dwCaps2 & DDSCAPS2_TEXTUREMANAGE);
        EXPECT_FALSE(Has(l.log, "Texture loaded in"));
    }
    {
        Loaded l;
        Load(hal, file, 0, D3DTTEXTURE_D3DMANAGE, Named("UYVY"), &l);
        ASSERT_EQ(l.result, 1) << l.log;
        EXPECT_TRUE(Has(l.log, "D3DTTextureUpload :  Cannot use automatic texture management for a YUV texture.\n"));
        // The request for management is dropped for a YUV format, but the load goes on and ends in
        // video memory.
        EXPECT_TRUE(DescOf(l.surface).ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY);
    }
    {
        Loaded l;
        Load(hal, TempDir() + "/missing.bmp", 0, 0, Named("R5G6B5"), &l);
        EXPECT_EQ(l.result, 0);
        // After a failure the output pointer is still null, so Loaded has nothing to release.
        EXPECT_EQ(l.surface, nullptr);
        EXPECT_TRUE(Has(l.log, "D3DTTextureLoadBMP : Failed in D3DTTextureReadBMP()\n"));
    }
}

// -- Writers on real surfaces --

TEST(SurfaceWriters, RefuseABitmapOfAnotherSize) {
    MachineScope scope;
    Device3D dev(DeviceKind::Rgb);
    ASSERT_TRUE(dev.ok());
    // Its height equals that of the 32 x 32 textures, so a difference in width alone must be
    // enough for a refusal.
    Picture p(64, 32);
    PALETTEENTRY pal[16] = {};
    struct Case {
        // Wraps writers with different parameters in one signature. The lambdas capture by
        // reference, so `p`, `pal` and `dev` have to outlive the table.
        const char* format;
        std::function<int(IDirectDrawSurface7*)> write;
        const char* writer;
    } cases[] = {
        {"R5G6B5", [&](IDirectDrawSurface7* s) { return CopyBitmapToRGBASurface(s, &p.bm, nullptr); }, "CopyBitmapToRGBASurface"},
        {"P4", [&](IDirectDrawSurface7* s) { return CopyBitmapToPALSurface(s, &p.bm, pal, 16); }, "CopyBitmapToPALSurface"},
        {"L8", [&](IDirectDrawSurface7* s) { return CopyBitmapToLuminanceSurface(s, &p.bm, nullptr); }, "CopyBitmapToLuminanceSurface"},
        {"YUY2", [&](IDirectDrawSurface7* s) { return CopyBitmapToYUVSurface(s, &p.bm); }, "CopyBitmapToYUVSurface"},
        {"DXT1", [&](IDirectDrawSurface7* s) { return CopyBitmapToDXTSurface(dev.dd, s, &p.bm, nullptr); }, "CopyBitmapToDXTSurface"},
    };
    for (const auto& c : cases) {
        IDirectDrawSurface7* s = dev.Texture(Named(c.format), 32, 32);
        ASSERT_NE(s, nullptr) << c.format;
        LogCapture log;
        EXPECT_EQ(c.write(s), 0) << c.format;
        EXPECT_EQ(log.Text(), std::string(c.writer) + " : Bitmap and surface dimensions do not match. Aborting copy.\n");
        s->Release();
    }
    // The bump-map writer writes where the two overlap.
    IDirectDrawSurface7* bump = dev.Texture(Named("V8U8"), 32, 32);
    // The same mismatch that the other writers refuse is accepted here and returns 1.
    EXPECT_EQ(CopyBitmapToBumpMapSurface(bump, &p.bm), 1);
    bump->Release();

    // The same size as the picture, so the size check passes and the 24-bit format is what gets
    // refused.
    IDirectDrawSurface7* rgb24 = dev.Texture(Named("R8G8B8"), 64, 32);
    ASSERT_NE(rgb24, nullptr);
    LogCapture log;
    EXPECT_EQ(CopyBitmapToRGBASurface(rgb24, &p.bm, nullptr), 0);
    EXPECT_EQ(log.Text(), "CopyBitmapToRGBASurface : Unknown pixel format\n");
    rgb24->Release();
}

TEST(SurfaceWriters, DXTThroughTheBlitKeepsThePicture) {
    MachineScope scope;
    Device3D dev(DeviceKind::Rgb);
    ASSERT_TRUE(dev.ok());
    Picture p(64, 64);
    FillPhotoLike(p, 3);
    IDirectDrawSurface7* s = dev.Texture(Named("DXT1"), 64, 64);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(CopyBitmapToDXTSurface(dev.dd, s, &p.bm, nullptr), 1);
    const auto argb = ReadARGB(dev.dd, s);
    ASSERT_EQ(argb.size(), 64u * 64u);
    double se = 0;
    for (LONG y = 0; y < 64; ++y)
        for (LONG x = 0; x < 64; ++x) {
            // Picture rows count from the bottom and surface rows from the top, hence 63 - y.
            const uint32_t want = p.Get(x, 63 - y), got = argb[(size_t)(y * 64 + x)];
            for (int sh : {0, 8, 16}) {
                const double d = (double)((want >> sh) & 255) - (double)((got >> sh) & 255);
                se += d * d;
            }
        }
    // Peak signal-to-noise ratio over 3 * 64 * 64 = 12288 channel values. 28 dB corresponds to a
    // mean squared error of about 103, or some 10 levels out of 255 in each channel; alpha is not
    // compared.
    EXPECT_GT(10 * std::log10(255.0 * 255 / (se / (3 * 64 * 64))), 28.0);
    s->Release();
}

}  // namespace
