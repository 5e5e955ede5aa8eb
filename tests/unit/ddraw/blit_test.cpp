// Blt: colour and depth fills over the formats, conversions between every RGB format, stretching,
// colour keys, DXT compression and decompression, palettes, refused blits, and the window blit
// through a clipper.
#include <cmath>
#include <random>

#include "fixture.h"
#include "pixel/pixel.h"

using namespace ddtest;
namespace pixel = varnel::pixel;

namespace {

// Zeroes the whole structure first, so fields a test does not set never carry stack garbage into
// Blt. dwFillColor shares its storage with dwFillDepth, so the value could serve either kind of
// fill.
DDBLTFX Fx(uint32_t value) {
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = value;
    return fx;
}

// Writes ARGB pixels into a surface through the pixel module (the test's own codec).
void Put(IDirectDrawSurface7* s, const std::vector<uint32_t>& argb) {
    // The vector must hold Width() * Height() pixels in rows with no gap, since the source stride
    // passed below is the width. Bits() is written directly, with neither Lock nor Blt involved,
    // so MarkChanged has to be called by hand. A failed ASSERT leaves only this helper, and the
    // calling test runs on.
    ddraw::Surface* r = ddraw::SurfaceOf(s);
    ASSERT_TRUE(pixel::EncodeImage(r->Format(), argb.data(), r->Width(), r->Width(), r->Height(), r->Bits(), r->Pitch()));
    r->MarkChanged();
}

// The inverse of Put: returns tightly packed ARGB, so pixel (x, y) sits at y * width + x. It uses
// EXPECT because ASSERT needs a function that returns void.
std::vector<uint32_t> Get(IDirectDrawSurface7* s) {
    ddraw::Surface* r = ddraw::SurfaceOf(s);
    std::vector<uint32_t> out(size_t(r->Width()) * r->Height());
    // Stays null when no palette is attached, which is the normal case for the RGB and DXT
    // surfaces read here.
    const uint32_t* palette = r->AttachedPalette() ? r->AttachedPalette()->Argb() : nullptr;
    EXPECT_TRUE(pixel::DecodeImage(r->Format(), r->Bits(), r->Pitch(), r->Width(), r->Height(), out.data(), r->Width(),
                                   palette));
    return out;
}

// Used for both ends of the conversion test, so these 13 names give 169 pairs, among them each
// format onto itself.
const char* const kRgbFormats[] = {"R5G6B5",   "X1R5G5B5", "A1R5G5B5", "A4R4G4B4", "X4R4G4B4", "R3G3B2",
                                   "A8R3G3B2", "R8G8B8",   "X8R8G8B8", "A8R8G8B8", "X8B8G8R8", "A8B8G8R8", "0888"};

// Peak signal-to-noise ratio in decibels over the three colour channels; alpha is left out. b must
// be at least as long as a, and a must not be empty. Identical pictures return 99, which avoids
// dividing by zero. If every channel is off by one, the mean square error is 1 and the result is
// about 48.1.
double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const double d = double((a[i] >> shift) & 0xFF) - double((b[i] >> shift) & 0xFF);
            sum += d * d;
        }
    const double mse = sum / (3.0 * a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

// Fixture that owns one DirectDraw object and a list of surfaces. A test that calls Make directly
// must push the result into made itself, while Sys does so for it. Surfaces in the list must not
// be released by the test, because TearDown releases each entry once.
class BlitTest : public DDrawTest {
protected:
    void SetUp() override {
        DDrawTest::SetUp();
        dd = Create();
    }
    void TearDown() override {
        // The surfaces go before dd, so that the next line can check that its last reference is
        // gone. A surface a test forgot to list would escape this clean-up.
        for (IDirectDrawSurface7* s : made) s->Release();
        EXPECT_EQ(dd->Release(), 0u);
        DDrawTest::TearDown();
    }
    // Creates a plain system-memory surface whose lifetime belongs to the fixture. Several tests
    // count on its pixels reading as zero until something is written. A null result is not listed,
    // so the caller can assert on it.
    IDirectDrawSurface7* Sys(uint32_t w, uint32_t h, const char* format, DWORD extra = 0) {
        IDirectDrawSurface7* s = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY | extra, w, h, format));
        if (s) made.push_back(s);
        return s;
    }
    IDirectDraw7* dd = nullptr;
    std::vector<IDirectDrawSurface7*> made;
};

TEST_F(BlitTest, ColourFillWritesTheRawValueInsideTheRectangleOnly) {
    // Each value is in the raw layout of its own format, not ARGB: the test expects Blt to store
    // it bit for bit without conversion.
    const struct {
        const char* format;
        uint32_t value;
    } cases[] = {{"R5G6B5", 0xF81F},   {"X1R5G5B5", 0x7C1F},  {"A4R4G4B4", 0xA5C3},       {"R3G3B2", 0xE3},
                 {"R8G8B8", 0x123456}, {"0888", 0xABCDEF},    {"X8R8G8B8", 0x00FF8040}, {"A8R8G8B8", 0x80FF8040},
                 {"P8", 0x7F},         {"L8", 0x99},          {"A8L8", 0x80C0},         {"A4L4", 0x5A},
                 {"V8U8", 0x81FF},     {"L6V5U5", 0xFC21},    {"X8L8V8U8", 0x00FF7F80}};
    for (const auto& c : cases) {
        // An odd width of 5 gives rows of 5 bytes at one byte a pixel and 15 at three, so a fill
        // that works in larger units has to handle the leftovers.
        IDirectDrawSurface7* s = Sys(5, 3, c.format);
        ASSERT_TRUE(s) << c.format;
        // Right and bottom are exclusive: this covers x 1 to 3 on row 1 alone, leaving an
        // untouched border on all four sides.
        RECT r{1, 1, 4, 2};
        DDBLTFX fx = Fx(c.value);
        ASSERT_EQ(s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK) << c.format;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const bool inside = x >= 1 && x < 4 && y == 1;
                EXPECT_EQ(Pixel(s, x, y), inside ? c.value : 0u) << c.format << " at " << x << "," << y;
            }
    }
    // Four-bit pixels: two to a byte, the left one in the low nibble.
    IDirectDrawSurface7* p4 = Sys(4, 1, "P4");
    // Starts on an odd pixel, so the fill begins in the middle of a byte. Byte 0 keeps pixel 0 in
    // its low nibble and takes 0xB in the high one, giving 0xB0; byte 1 is filled whole, giving
    // 0xBB.
    RECT r{1, 0, 4, 1};
    DDBLTFX fx = Fx(0xB);
    ASSERT_EQ(p4->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    EXPECT_EQ(ddraw::SurfaceOf(p4)->Bits()[0], 0xB0);
    EXPECT_EQ(ddraw::SurfaceOf(p4)->Bits()[1], 0xBB);
    // YUV pairs take the four bytes of the value.
    IDirectDrawSurface7* yuy2 = Sys(4, 1, "YUY2");
    // In memory the bytes are 10 80 FF 80: luma 0x10, U 0x80, luma 0xFF, V 0x80. Read as 16-bit
    // pixels, the first is 0x8010 and the second 0x80FF, and the check below joins them back into
    // the fill value.
    fx = Fx(0x80FF8010);
    ASSERT_EQ(yuy2->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    EXPECT_EQ(Pixel(yuy2, 0, 0) | Pixel(yuy2, 1, 0) << 16, 0x80FF8010u);
}

TEST_F(BlitTest, DepthFillKeepsTheStencilBits) {
    IDirectDrawSurface7* z = Make(dd, Desc(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, 4, 4, "D24S8"));
    made.push_back(z);
    // The shifts come from the surface's own pixel format, so the test does not assume which end
    // of the 32 bits holds the stencil.
    const pixel::DepthLayout l = pixel::DepthLayoutOf(ddraw::SurfaceOf(z)->PixelFormat());
    // Plants a stencil value in one pixel before the fill. The others keep stencil 0, so both a
    // preserved value and a preserved zero are checked.
    SetPixel(z, 2, 2, 0x5Au << l.sShift);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    // The depth is given unshifted, as the largest 24-bit number; the checks move it to its place
    // with zShift.
    fx.dwFillDepth = 0xFFFFFF;
    ASSERT_EQ(z->Blt(nullptr, nullptr, nullptr, DDBLT_DEPTHFILL, &fx), DD_OK);
    EXPECT_EQ(Pixel(z, 2, 2), (0x5Au << l.sShift) | (0xFFFFFFu << l.zShift));
    EXPECT_EQ(Pixel(z, 0, 0), 0xFFFFFFu << l.zShift);
    // A colour fill is not for a Z-buffer, and a depth fill not for colours.
    EXPECT_EQ(z->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDPIXELFORMAT);
    IDirectDrawSurface7* c = Sys(4, 4, "R5G6B5");
    EXPECT_EQ(c->Blt(nullptr, nullptr, nullptr, DDBLT_DEPTHFILL, &fx), DDERR_INVALIDPIXELFORMAT);
}

// Colours every RGB format holds exactly survive a blit between any two of them.
TEST_F(BlitTest, EveryRgbFormatConvertsToEveryOther) {
    // Each channel is either 0 or 255, the two levels that a channel of any width represents
    // exactly, so no rounding can excuse a difference. Eight colours fill the 4 by 2 surfaces.
    const std::vector<uint32_t> colours = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00,
                                           0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (const char* from : kRgbFormats)
        for (const char* to : kRgbFormats) {
            IDirectDrawSurface7* src = Sys(4, 2, from);
            IDirectDrawSurface7* dst = Sys(4, 2, to);
            Put(src, colours);
            ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK) << from << " -> " << to;
            // Only the low 24 bits are compared below, because formats without an alpha channel
            // cannot carry it through.
            const std::vector<uint32_t> got = Get(dst);
            for (size_t i = 0; i < colours.size(); ++i)
                EXPECT_EQ(got[i] & 0x00FFFFFF, colours[i] & 0x00FFFFFF) << from << " -> " << to << " pixel " << i;
        }
}

TEST_F(BlitTest, RoundTripsThroughNarrowerFormatsLoseOnlyTheLowBits) {
    // A fixed seed makes the colours the same on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint32_t> colours(64);
    // Alpha is forced to opaque, so the formats with and without an alpha channel can be treated
    // alike.
    for (uint32_t& c : colours) c = rng() | 0xFF000000u;
    for (const char* narrow : {"R5G6B5", "X1R5G5B5", "A4R4G4B4", "R3G3B2"}) {
        IDirectDrawSurface7* wide = Sys(8, 8, "A8R8G8B8");
        IDirectDrawSurface7* small = Sys(8, 8, narrow);
        IDirectDrawSurface7* back = Sys(8, 8, "A8R8G8B8");
        Put(wide, colours);
        ASSERT_EQ(small->Blt(nullptr, wide, nullptr, 0, nullptr), DD_OK);
        ASSERT_EQ(back->Blt(nullptr, small, nullptr, 0, nullptr), DD_OK);
        const pixel::FormatInfo& info = pixel::Info(ddraw::SurfaceOf(small)->Format());
        // Two-bit blue has levels 85 apart, so rounding to the nearest is off by at most 42.5,
        // hence 43. Four-bit channels step by 17, giving 8.5 and hence 9, which also covers five
        // and six bits. Cutting off the low bits instead would fail: a blue of 84 would become 0.
        const int tolerance = info.bitsPerPixel == 8 ? 43 : 9;  // half a step of the coarsest channel, or so
        const std::vector<uint32_t> got = Get(back);
        for (size_t i = 0; i < colours.size(); ++i)
            for (int shift : {0, 8, 16})
                EXPECT_LE(std::abs(int((got[i] >> shift) & 0xFF) - int((colours[i] >> shift) & 0xFF)), tolerance)
                    << narrow << " pixel " << i;
        // Narrow to wide to narrow again changes nothing.
        IDirectDrawSurface7* again = Sys(8, 8, narrow);
        // Widening a narrow value and narrowing it again must give the same code, for instance 31
        // in five bits to 255 and back to 31. The comparison covers Pitch() bytes for each of the
        // 8 rows, so any row padding has to match as well.
        ASSERT_EQ(again->Blt(nullptr, back, nullptr, 0, nullptr), DD_OK);
        EXPECT_EQ(std::memcmp(ddraw::SurfaceOf(again)->Bits(), ddraw::SurfaceOf(small)->Bits(),
                              ddraw::SurfaceOf(small)->Pitch() * 8),
                  0)
            << narrow;
    }
}

TEST_F(BlitTest, StretchingTakesThePixelUnderEachCentre) {
    IDirectDrawSurface7* src = Sys(4, 1, "X8R8G8B8");
    // Gives the four pixels the distinct values 0x10, 0x20, 0x30 and 0x40, so each result shows
    // which source pixel it came from.
    for (int x = 0; x < 4; ++x) SetPixel(src, x, 0, 0x10 * (x + 1));
    // Halving takes pixels 1 and 3 (the centres at 0.5 and 1.5 fall on source x 1 and 3).
    IDirectDrawSurface7* half = Sys(2, 1, "X8R8G8B8");
    ASSERT_EQ(half->Blt(nullptr, src, nullptr, 0, nullptr), DD_OK);
    EXPECT_EQ(Pixel(half, 0, 0), 0x20u);
    EXPECT_EQ(Pixel(half, 1, 0), 0x40u);
    // Doubling repeats each pixel; a rectangle places it.
    IDirectDrawSurface7* big = Sys(10, 2, "X8R8G8B8");
    // Eight columns wide and two rows high, so the source is doubled in both directions while
    // columns 0 and 9 stay outside.
    RECT dst{1, 0, 9, 2};
    ASSERT_EQ(big->Blt(&dst, src, nullptr, 0, nullptr), DD_OK);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(Pixel(big, 0, y), 0u);
        EXPECT_EQ(Pixel(big, 9, y), 0u);
        // For x = 3 the offset in the rectangle is 2; its centre 2.5 halves to 1.25, which lies in
        // source pixel 1, so 0x20 is expected. The formula agrees: 2 / 2 + 1 = 2, times 0x10.
        for (int x = 1; x < 9; ++x) EXPECT_EQ(Pixel(big, x, y), 0x10u * ((x - 1) / 2 + 1)) << x;
    }
}

TEST_F(BlitTest, SourceColourKeySkipsMatchingPixels) {
    IDirectDrawSurface7* src = Sys(3, 1, "R5G6B5");
    IDirectDrawSurface7* dst = Sys(3, 1, "X8R8G8B8");
    SetPixel(src, 0, 0, 0xF800);
    SetPixel(src, 1, 0, 0x001F);  // the key
    SetPixel(src, 2, 0, 0x07E0);
    // A background that is neither black nor a source colour, so a skipped pixel can be told from
    // one written as zero.
    DDBLTFX fill = Fx(0x123456);
    dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fill);
    // Asking for a source key before the surface has one is an error, not a plain copy.
    EXPECT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRC, nullptr), DDERR_NOCOLORKEY);
    // The key is a raw value in the source's format, here full blue in 565, not the colour it
    // converts to. Equal low and high ends make it a single value.
    DDCOLORKEY key{0x001F, 0x001F};
    ASSERT_EQ(src->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRC, nullptr), DD_OK);
    EXPECT_EQ(Pixel(dst, 0, 0), 0xFF0000u);
    EXPECT_EQ(Pixel(dst, 1, 0), 0x123456u);
    EXPECT_EQ(Pixel(dst, 2, 0), 0x00FF00u);
}

TEST_F(BlitTest, DxtCompressionIntoAndDecompressionOutOf) {
    // Solid blocks of colours 565 holds come back exactly from every DXT format.
    const uint32_t solid[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (const char* format : {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"}) {
        IDirectDrawSurface7* src = Sys(8, 8, "A8R8G8B8");
        std::vector<uint32_t> picture(64);
        // Picks one colour for each 4 by 4 block: the first term is the block column, the second
        // twice the block row. Pixel 37 is at (5, 4), so it gets 1 + 2 = 3, white. A block of
        // mixed colours might not come back exactly.
        for (int i = 0; i < 64; ++i) picture[i] = solid[((i % 8) / 4) + 2 * (i / 32)];
        Put(src, picture);
        // Made directly because Sys would ask for an offscreen plain surface, not a texture; it
        // must therefore be listed for release by hand.
        IDirectDrawSurface7* dxt = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 8, 8, format));
        made.push_back(dxt);
        ASSERT_EQ(dxt->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK) << format;
        IDirectDrawSurface7* out = Sys(8, 8, "A8R8G8B8");
        ASSERT_EQ(out->Blt(nullptr, dxt, nullptr, DDBLT_WAIT, nullptr), DD_OK) << format;
        EXPECT_EQ(Get(out), picture) << format;
    }
    // A smooth picture keeps its quality; DXT1 makes pixels below half alpha transparent.
    std::vector<uint32_t> gradient(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            gradient[size_t(y) * 64 + x] = (x < 8 && y < 8 ? 0x20000000u : 0xFF000000u) | uint32_t(x * 4) << 16 |
                                           uint32_t(y * 4) << 8 | uint32_t((x + y) * 2);
    IDirectDrawSurface7* src = Sys(64, 64, "A8R8G8B8");
    Put(src, gradient);
    IDirectDrawSurface7* dxt1 = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 64, 64, "DXT1"));
    made.push_back(dxt1);
    ASSERT_EQ(dxt1->Blt(nullptr, src, nullptr, 0, nullptr), DD_OK);
    const std::vector<uint32_t> got = Get(dxt1);
    EXPECT_EQ(got[0] >> 24, 0u);
    EXPECT_EQ(got[64 * 64 - 1] >> 24, 0xFFu);
    // Pixels that were meant to become transparent lose their colour in DXT1, so both copies are
    // set to zero there and add no error. They still count in the mean, but are only 64 of 4096.
    std::vector<uint32_t> opaque(gradient), gotOpaque(got);
    for (size_t i = 0; i < opaque.size(); ++i)
        if ((opaque[i] >> 24) < 0x80) opaque[i] = gotOpaque[i] = 0;
    // 38 dB corresponds to a mean square error of about 10.3, or roughly 3 levels out of 255 in
    // each channel.
    EXPECT_GT(Psnr(opaque, gotOpaque), 38.0);
}

TEST_F(BlitTest, APartialBlitIntoDxtKeepsTheRestOfItsBlocks) {
    IDirectDrawSurface7* red = Sys(8, 8, "X8R8G8B8");
    IDirectDrawSurface7* blue = Sys(2, 2, "X8R8G8B8");
    DDBLTFX fx = Fx(0xFF0000);
    red->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
    fx = Fx(0x0000FF);
    blue->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
    IDirectDrawSurface7* dxt = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 8, 8, "DXT5"));
    made.push_back(dxt);
    ASSERT_EQ(dxt->Blt(nullptr, red, nullptr, 0, nullptr), DD_OK);
    // The rectangle covers the pixels from (3, 3) to (4, 4), one in the corner of each of four
    // blocks. Each block must end up with 15 red pixels and one blue.
    RECT r{3, 3, 5, 5};  // across four blocks
    ASSERT_EQ(dxt->Blt(&r, blue, nullptr, 0, nullptr), DD_OK);
    // The match can be exact because a block here holds only two colours, and 565 endpoints
    // represent pure red and pure blue without loss.
    const std::vector<uint32_t> got = Get(dxt);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 3 && x < 5 && y >= 3 && y < 5;
            EXPECT_EQ(got[size_t(y) * 8 + x], inside ? 0xFF0000FFu : 0xFFFF0000u) << x << "," << y;
        }
}

TEST_F(BlitTest, PalettisedSourcesNeedTheirPaletteAndNothingConvertsIntoThem) {
    IDirectDrawSurface7* p8 = Sys(2, 1, "P8");
    IDirectDrawSurface7* rgb = Sys(2, 1, "X8R8G8B8");
    SetPixel(p8, 0, 0, 3);
    SetPixel(p8, 1, 0, 200);
    // The palette is checked when the blit is made: creating a P8 surface and writing indices to
    // it works without one.
    EXPECT_EQ(rgb->Blt(nullptr, p8, nullptr, 0, nullptr), DDERR_NOPALETTEATTACHED);
    // Only the two indices in use get a colour, with values that differ in each channel so that
    // swapped red and blue would show.
    PALETTEENTRY entries[256]{};
    entries[3] = {10, 20, 30, 0};
    entries[200] = {250, 240, 230, 0};
    IDirectDrawPalette* palette = nullptr;
    ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr), DD_OK);
    ASSERT_EQ(p8->SetPalette(palette), DD_OK);
    // The surface keeps its own reference after SetPalette, so the test can drop its one now and
    // the palette lives on for the next blit.
    palette->Release();
    ASSERT_EQ(rgb->Blt(nullptr, p8, nullptr, 0, nullptr), DD_OK);
    EXPECT_EQ(Pixel(rgb, 0, 0), 0x0A141Eu);
    EXPECT_EQ(Pixel(rgb, 1, 0), 0xFAF0E6u);
    // Going from colours to indices is refused even though p8 has a palette by now.
    EXPECT_EQ(p8->Blt(nullptr, rgb, nullptr, 0, nullptr), DDERR_UNSUPPORTED);
    // Indices copy between palettised surfaces of one kind.
    IDirectDrawSurface7* other = Sys(2, 1, "P8");
    // other has no palette, and none is needed, since the indices are copied as they are.
    ASSERT_EQ(other->Blt(nullptr, p8, nullptr, 0, nullptr), DD_OK);
    EXPECT_EQ(Pixel(other, 1, 0), 200u);
}

TEST_F(BlitTest, RefusedBlitsReturnTheirErrorAndChangeNothing) {
    IDirectDrawSurface7* src = Sys(4, 4, "R5G6B5");
    IDirectDrawSurface7* dst = Sys(4, 4, "R5G6B5");
    IDirectDrawSurface7* z = Make(dd, Desc(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, 4, 4, "D16"));
    made.push_back(z);
    DDBLTFX fx = Fx(0x1234);
    // Fills the source with something other than zero, so a refused blit that still wrote to dst
    // would be seen against its zeros.
    src->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
    DDBLTFX smallFx = fx;
    // A dwSize that does not match the structure has to be rejected before the fill colour is
    // used.
    smallFx.dwSize = 8;
    // The first reaches x = 6 on a surface 4 wide, the second has its left edge right of its right
    // edge, and the third has zero width.
    RECT outside{2, 2, 6, 4}, inverted{3, 0, 1, 4}, empty{1, 1, 1, 3};
    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    IDirectDrawSurface7* busy = Sys(4, 4, "R5G6B5");
    // The lock must be taken before the table below is built and held until after it, because the
    // last two rows need a busy surface.
    ASSERT_EQ(busy->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
    // The blits run while this array is being initialised, in the order of the rows; the loop
    // after it only compares the stored results.
    const struct {
        const char* what;
        HRESULT hr;
        HRESULT expected;
    } cases[] = {
        {"destination outside", dst->Blt(&outside, src, nullptr, 0, nullptr), DDERR_INVALIDRECT},
        {"source outside", dst->Blt(nullptr, src, &outside, 0, nullptr), DDERR_INVALIDRECT},
        {"inverted", dst->Blt(&inverted, src, nullptr, 0, nullptr), DDERR_INVALIDRECT},
        {"empty", dst->Blt(&empty, src, nullptr, 0, nullptr), DDERR_INVALIDRECT},
        {"no source", dst->Blt(nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS},
        {"fill without fx", dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DDERR_INVALIDPARAMS},
        {"fx of the wrong size", dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &smallFx), DDERR_INVALIDPARAMS},
        {"unknown flag", dst->Blt(nullptr, src, nullptr, 0x00000001, nullptr), DDERR_INVALIDPARAMS},
        {"effects", dst->Blt(nullptr, src, nullptr, DDBLT_DDFX, &fx), DDERR_UNSUPPORTED},
        {"depth into colour", dst->Blt(nullptr, z, nullptr, 0, nullptr), DDERR_INVALIDPIXELFORMAT},
        {"colour into depth", z->Blt(nullptr, src, nullptr, 0, nullptr), DDERR_INVALIDPIXELFORMAT},
        {"locked destination", busy->Blt(nullptr, src, nullptr, 0, nullptr), DDERR_SURFACEBUSY},
        {"locked source", dst->Blt(nullptr, busy, nullptr, 0, nullptr), DDERR_SURFACEBUSY},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hr, c.expected) << c.what;
    // One check after all the cases is enough for dst, as no case is expected to write to it.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(dst, x, y), 0u);
    busy->Unlock(nullptr);
}

// Uses the base fixture, not BlitTest, because the DirectDraw object has to be created for this
// window. The test therefore releases everything itself.
TEST_F(DDrawTest, WindowBlitLandsInTheClientAreaCutByTheClipper) {
    HWND w = MakeWindow(320, 240);  // client at (100, 100) on the screen
    IDirectDraw7* dd = CreateNormal(w);
    IDirectDrawSurface7* primary = Make(dd, Desc(DDSCAPS_PRIMARYSURFACE));
    IDirectDrawSurface7* back = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 320, 240, "R5G6B5"));
    DDBLTFX fx = Fx(0xF800);  // red
    ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    // Blue covers the top left quarter over red, so a shown pixel reveals whether the picture
    // landed at the right offset.
    RECT quarter{0, 0, 160, 120};
    fx = Fx(0x001F);  // blue
    ASSERT_EQ(back->Blt(&quarter, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);

    // Without a clipper a rectangle outside the desktop is refused.
    RECT offDesktop{-10, 100, 310, 340};
    EXPECT_EQ(primary->Blt(&offDesktop, back, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);

    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    // An attached clipper with neither a window nor a clip list has nothing to clip to, so the
    // blit is refused rather than drawn unclipped.
    EXPECT_EQ(primary->Blt(nullptr, back, nullptr, 0, nullptr), DDERR_NOCLIPLIST);
    ASSERT_EQ(clipper->SetHWnd(0, w), DD_OK);

    // The width of 4,000,000,000 does not fit in a signed 32-bit integer, so right minus left
    // would overflow. Such a rectangle is refused even with a clipper attached, though parts
    // outside the window are otherwise just cut off.
    RECT huge{-2000000000, 0, 2000000000, 100};
    EXPECT_EQ(primary->Blt(&huge, back, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);

    // Shifted right and down by 50: the part beyond the client area is cut away.
    RECT dst{150, 150, 470, 390};
    // Read just before the blit, so that the check after it proves one blit to the primary
    // presents exactly one frame.
    const uint64_t frames = varnel::win32::PresentedFrameCount();
    ASSERT_EQ(primary->Blt(&dst, back, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(varnel::win32::PresentedFrameCount(), frames + 1);
    EXPECT_EQ(Shown(w, 49, 49), 0u);          // untouched
    EXPECT_EQ(Shown(w, 50, 50), 0x0000FFu);   // the blue quarter's corner
    EXPECT_EQ(Shown(w, 209, 169), 0x0000FFu);
    // Client (210, 170) shows source (160, 120), the first pixel past the blue quarter on both
    // axes.
    EXPECT_EQ(Shown(w, 210, 170), 0xFF0000u);
    EXPECT_EQ(Shown(w, 319, 239), 0xFF0000u);

    // Stretched over the whole client area.
    RECT client{100, 100, 420, 340}, src{0, 0, 160, 120};
    ASSERT_EQ(primary->Blt(&client, back, &src, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(Shown(w, 0, 0), 0x0000FFu);
    EXPECT_EQ(Shown(w, 319, 239), 0x0000FFu);

    clipper->Release();
    back->Release();
    // The test's own clipper reference is already released; primary must now reach zero, and dd
    // after it once no surface is left.
    EXPECT_EQ(primary->Release(), 0u);
    EXPECT_EQ(dd->Release(), 0u);
}

// The blitter's own rows for the common pairs give what the pixel module's codecs give.
TEST_F(BlitTest, SpecialisedConversionsMatchThePixelCodecs) {
    const struct {
        const char* from;
        const char* to;
    } pairs[] = {{"R5G6B5", "X8R8G8B8"},   {"R5G6B5", "A8R8G8B8"},   {"X1R5G5B5", "X8R8G8B8"},
                 {"A1R5G5B5", "X8R8G8B8"}, {"A1R5G5B5", "A8R8G8B8"}, {"X8R8G8B8", "R5G6B5"},
                 {"A8R8G8B8", "R5G6B5"},   {"X8R8G8B8", "X1R5G5B5"}, {"A8R8G8B8", "A1R5G5B5"},
                 {"A8R8G8B8", "X8R8G8B8"}, {"X8R8G8B8", "A8R8G8B8"}};
    std::mt19937 rng(11);
    for (const auto& p : pairs) {
        IDirectDrawSurface7* src = Sys(256, 256, p.from);
        IDirectDrawSurface7* dst = Sys(256, 256, p.to);
        ddraw::Surface* s = ddraw::SurfaceOf(src);
        // Every 16-bit value once; 32-bit sources get every channel value and random colours.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                // With 16 bits, y * 256 + x runs through 0 to 65535, one value for each pixel.
                // With 32 bits, the first four rows put x into all four bytes, such as 0x7F7F7F7F
                // for x = 127, so alpha varies too.
                const uint32_t v = pixel::Info(s->Format()).bitsPerPixel == 16
                                       ? uint32_t(y * 256 + x)
                                       : (y < 4 ? uint32_t(x) * 0x01010101u : uint32_t(rng()));
                SetPixel(src, x, y, v);
            }
        ASSERT_EQ(dst->Blt(nullptr, src, nullptr, 0, nullptr), DD_OK) << p.from << " -> " << p.to;
        std::vector<uint32_t> argb(256 * 256);
        // The reference result takes the long way, decoding to ARGB and encoding again. No format
        // in the list is palettised, so the palette is null.
        pixel::DecodeImage(s->Format(), s->Bits(), s->Pitch(), 256, 256, argb.data(), 256, nullptr);
        // Has the destination's pitch, so both buffers can be compared in one go. The comparison
        // is of raw bytes, so the unused byte of the X8 formats must also agree.
        std::vector<uint8_t> expected(size_t(ddraw::SurfaceOf(dst)->Pitch()) * 256);
        pixel::EncodeImage(ddraw::SurfaceOf(dst)->Format(), argb.data(), 256, 256, 256, expected.data(),
                           ddraw::SurfaceOf(dst)->Pitch());
        EXPECT_EQ(std::memcmp(expected.data(), ddraw::SurfaceOf(dst)->Bits(), expected.size()), 0)
            << p.from << " -> " << p.to;
    }
}

// Formats that pack pixels in pairs or nibbles: a blit of one pixel leaves its neighbour alone.
TEST_F(BlitTest, PairsAndNibblesKeepTheirNeighbours) {
    IDirectDrawSurface7* grey = Sys(1, 1, "X8R8G8B8");
    // Grey has neutral chroma, like the black around it, so the U and V that pixel 1 shares with
    // pixel 0 need not change and only luma tells them apart.
    SetPixel(grey, 0, 0, 0x808080);
    IDirectDrawSurface7* yuy2 = Sys(4, 1, "YUY2");
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0x80108010;  // black: Y 16, U and V 128
    ASSERT_EQ(yuy2->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    // Pixel 1 is the second half of a pair. A pair is stored as luma, U, luma, V, so its own luma
    // is byte 2, while bytes 4 and 6 are the lumas of the next pair.
    RECT one{1, 0, 2, 1};
    ASSERT_EQ(yuy2->Blt(&one, grey, nullptr, 0, nullptr), DD_OK);
    const uint8_t* bytes = ddraw::SurfaceOf(yuy2)->Bits();
    EXPECT_EQ(bytes[0], 16);   // pixel 0's luma as it was
    // A loose lower bound is enough to tell grey from the black luma of 16 without fixing the
    // exact rounding of the conversion.
    EXPECT_GT(bytes[2], 100);  // pixel 1 is grey now
    EXPECT_EQ(bytes[4], 16);   // the next pair untouched
    EXPECT_EQ(bytes[6], 16);

    IDirectDrawSurface7* src = Sys(4, 1, "P4");
    IDirectDrawSurface7* dst = Sys(4, 1, "P4");
    ddraw::SurfaceOf(src)->Bits()[0] = 0x21;  // indices 1, 2
    ddraw::SurfaceOf(src)->Bits()[1] = 0x43;  // indices 3, 4
    ddraw::SurfaceOf(dst)->Bits()[0] = 0xFF;
    ddraw::SurfaceOf(dst)->Bits()[1] = 0xFF;
    // The source starts in a high nibble and crosses into the next byte, while the target starts
    // in a low one, so nibbles have to be shifted. Indices 2 and 3 arrive as 0x32, and the second
    // byte keeps its 0xFF.
    RECT from{1, 0, 3, 1}, to{0, 0, 2, 1};
    ASSERT_EQ(dst->Blt(&to, src, &from, 0, nullptr), DD_OK);
    EXPECT_EQ(ddraw::SurfaceOf(dst)->Bits()[0], 0x32);
    EXPECT_EQ(ddraw::SurfaceOf(dst)->Bits()[1], 0xFF);
    // The status of a blit: always done, once the call has returned.
    EXPECT_EQ(dst->GetBltStatus(DDGBS_ISBLTDONE), DD_OK);
    EXPECT_EQ(dst->GetBltStatus(DDGBS_CANBLT), DD_OK);
    // A status query must name one of the two questions; with no flag it is refused.
    EXPECT_EQ(dst->GetBltStatus(0), DDERR_INVALIDPARAMS);
}
