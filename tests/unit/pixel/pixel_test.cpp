// Pixel formats: identification, sizes, and the row codecs (exhaustive round trips for the
// small formats, known values for every kind).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pixel/pixel.h"

using namespace varnel::pixel;

namespace {

// Casts the integers from 1 up to, but not including, Format::Count. The enum therefore has to
// stay contiguous, and a format added before Count joins the describe-and-identify test without
// further edits. Value 0 is left out.
std::vector<Format> AllFormats() {
    std::vector<Format> v;
    for (int i = 1; i < static_cast<int>(Format::Count); ++i) v.push_back(static_cast<Format>(i));
    return v;
}

// Runs DecodeRow for a single pixel. The bytes must cover a whole storage unit, so the YUY2 and
// UYVY cases pass four bytes although one pixel is wanted. out starts zeroed, so the return value
// is defined even if DecodeRow refuses and writes nothing.
uint32_t Decode1(Format f, std::vector<uint8_t> bytes, const uint32_t* palette = nullptr) {
    uint32_t out[2] = {};
    EXPECT_TRUE(DecodeRow(f, bytes.data(), 1, out, palette)) << Name(f);
    return out[0];
}

// Runs EncodeRow for a single pixel into a buffer prefilled with 0xCD, so a byte the encoder
// leaves out shows up in the comparison. The result is then cut to RowBytes(f, 1), which lets
// callers compare it with a literal of exactly the stored size.
std::vector<uint8_t> Encode1(Format f, uint32_t argb) {
    std::vector<uint8_t> bytes(8, 0xCD);
    EXPECT_TRUE(EncodeRow(f, &argb, 1, bytes.data())) << Name(f);
    bytes.resize(RowBytes(f, 1));
    return bytes;
}

}  // namespace

TEST(PixelFormat, DescribeThenIdentifyGivesTheFormatBack) {
    for (Format f : AllFormats()) {
        DDPIXELFORMAT pf;
        // ASSERT rather than EXPECT, because pf is uninitialised and the checks below would read
        // garbage if Describe refused.
        ASSERT_TRUE(Describe(f, &pf)) << Name(f);
        EXPECT_EQ(pf.dwSize, 32u);
        // Holds only while no two formats share a description: if they did, Identify could return
        // just one of them and the other would fail here.
        EXPECT_EQ(Identify(pf), f) << Name(f);
    }
    DDPIXELFORMAT pf;
    EXPECT_FALSE(Describe(Format::Unknown, &pf));
}

TEST(PixelFormat, UnknownDescriptionsAreNotGuessed) {
    DDPIXELFORMAT pf{};
    pf.dwSize = 32;
    EXPECT_EQ(Identify(pf), Format::Unknown);  // no flags at all
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = 16;
    // These are the 565 masks with red and blue exchanged. Matching on bit count or on mask widths
    // alone would report R5G6B5 here and swap the two channels.
    pf.dwRBitMask = 0x001F, pf.dwGBitMask = 0x07E0, pf.dwBBitMask = 0xF800;  // BGR 565
    EXPECT_EQ(Identify(pf), Format::Unknown);
    pf = {};
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = MAKEFOURCC('A', 'B', 'C', 'D');
    EXPECT_EQ(Identify(pf), Format::Unknown);
    pf = {};
    pf.dwFlags = DDPF_ZBUFFER;
    pf.dwZBufferBitDepth = 8;
    EXPECT_EQ(Identify(pf), Format::Unknown);
}

TEST(PixelFormat, AlphaPixelsFlagSeparatesXAndAFormats) {
    DDPIXELFORMAT pf;
    Describe(Format::A1R5G5B5, &pf);
    // Clears the flag but leaves the alpha mask that Describe filled in, so Identify has to go by
    // the flag and not by a nonzero mask.
    pf.dwFlags &= ~DDPF_ALPHAPIXELS;  // mask given but no alpha flag: the X format
    EXPECT_EQ(Identify(pf), Format::X1R5G5B5);
    Describe(Format::X8R8G8B8, &pf);
    pf.dwFlags |= DDPF_ALPHAPIXELS;
    // The X format's description is turned into the A format by supplying both the flag and the
    // mask for the top byte.
    pf.dwRGBAlphaBitMask = 0xFF000000u;
    EXPECT_EQ(Identify(pf), Format::A8R8G8B8);
}

TEST(PixelFormat, DepthFormatsAndTheirLayout) {
    struct Case {
        // bits is the size of the whole depth pixel with the stencil included: D15S1 is given as
        // 16 with a stencil of 1, and D24S8 as 32 with a stencil of 8.
        DWORD bits, stencil, zMask, sMask;
        Format format;
        DepthLayout layout;
    };
    const Case cases[] = {
        {16, 0, 0xFFFF, 0, Format::D16, {2, 0, 16, 0, 0}},
        {16, 1, 0x7FFF, 0x8000, Format::D15S1, {2, 0, 15, 15, 1}},
        {32, 0, 0, 0, Format::D32, {4, 0, 32, 0, 0}},
        {32, 0, 0x00FFFFFF, 0, Format::D24X8, {4, 0, 24, 0, 0}},
        {32, 0, 0xFFFFFF00, 0, Format::D24X8, {4, 8, 24, 0, 0}},
        {32, 8, 0x00FFFFFF, 0xFF000000, Format::D24S8, {4, 0, 24, 24, 8}},
        {32, 8, 0xFFFFFF00, 0x000000FF, Format::D24S8, {4, 8, 24, 0, 8}},  // stencil in the low byte
        {32, 8, 0, 0, Format::D24S8, {4, 0, 24, 24, 8}},                    // no masks: canonical
        {32, 4, 0x00FFFFFF, 0x0F000000, Format::D24X4S4, {4, 0, 24, 24, 4}},
    };
    for (const Case& c : cases) {
        DDPIXELFORMAT pf{};
        pf.dwSize = 32;
        // The stencil flag follows the case's stencil depth, so the D24X8 rows describe 24 depth
        // bits in 32 without claiming that the other eight are stencil.
        pf.dwFlags = DDPF_ZBUFFER | (c.stencil ? DDPF_STENCILBUFFER : 0);
        pf.dwZBufferBitDepth = c.bits;
        pf.dwStencilBitDepth = c.stencil;
        pf.dwZBitMask = c.zMask;
        pf.dwStencilBitMask = c.sMask;
        EXPECT_EQ(Identify(pf), c.format) << Name(c.format);
        // The layout is taken from the description and not from the identified format, because one
        // format can have two layouts. D24X8 with mask 0x00FFFFFF has its depth at shift 0, with
        // 0xFFFFFF00 at shift 8.
        const DepthLayout l = DepthLayoutOf(pf);
        EXPECT_EQ(l.bytes, c.layout.bytes);
        EXPECT_EQ(l.zShift, c.layout.zShift) << Name(c.format) << " zmask " << std::hex << c.zMask;
        EXPECT_EQ(l.zBits, c.layout.zBits);
        EXPECT_EQ(l.sShift, c.layout.sShift) << Name(c.format);
        EXPECT_EQ(l.sBits, c.layout.sBits);
    }
}

TEST(PixelFormat, RowBytesAndRowCount) {
    struct Case {
        Format f;
        uint32_t width, bytes;
    };
    const Case cases[] = {
        {Format::R5G6B5, 3, 6},  {Format::R8G8B8, 3, 9},  {Format::X8R8G8B8, 3, 12}, {Format::P4, 3, 2},
        {Format::P4, 4, 2},      {Format::P8, 3, 3},      {Format::YUY2, 3, 8},      {Format::UYVY, 4, 8},
        {Format::DXT1, 5, 16},   {Format::DXT5, 4, 16},   {Format::DXT3, 1, 16},     {Format::L8V8U8, 2, 6},
        {Format::D24S8, 2, 8},   {Format::A4L4, 5, 5},
    };
    // Widths round up to whole storage units. Three P4 pixels take (3 + 1) / 2 = 2 bytes, three
    // YUY2 pixels take two pairs of 4 bytes, and five DXT1 pixels take two blocks of 8 bytes.
    for (const Case& c : cases) EXPECT_EQ(RowBytes(c.f, c.width), c.bytes) << Name(c.f) << " x" << c.width;
    // For block formats a row is a row of 4x4 blocks, so a height of 5 needs two and a height of 4
    // needs one. Other formats have one row per pixel line.
    EXPECT_EQ(RowCount(Format::DXT1, 5), 2u);
    EXPECT_EQ(RowCount(Format::DXT1, 4), 1u);
    EXPECT_EQ(RowCount(Format::R5G6B5, 5), 5u);
}

// Every stored value of the 8- and 16-bit formats survives decode then encode, apart from the
// bits the format does not store (X bits are written 0).
TEST(PixelCodec, ExhaustiveRoundTripOfSmallFormats) {
    struct Case {
        Format f;
        // The bits expected to come back. For the X formats the mask is narrower than the pixel,
        // and its size also decides how many values are tried.
        uint32_t storedMask;
    };
    const Case cases[] = {
        {Format::R5G6B5, 0xFFFF},   {Format::X1R5G5B5, 0x7FFF}, {Format::A1R5G5B5, 0xFFFF}, {Format::A4R4G4B4, 0xFFFF},
        {Format::X4R4G4B4, 0x0FFF}, {Format::R3G3B2, 0xFF},     {Format::A8R3G3B2, 0xFFFF}, {Format::A8L8, 0xFFFF},
        {Format::A4L4, 0xFF},       {Format::L8, 0xFF},         {Format::A8, 0xFF},         {Format::V8U8, 0xFFFF},
        {Format::L6V5U5, 0xFFFF},
    };
    for (const Case& c : cases) {
        // A mask above 0xFF means a two-byte format, which gets all 65536 values even when some
        // bits are not stored. X4R4G4B4 is thus also fed 0xF123 and must give back 0x0123.
        const uint32_t count = c.storedMask > 0xFF ? 65536 : 256;
        const size_t bpp = RowBytes(c.f, 1);
        std::vector<uint8_t> src(count * bpp), back(count * bpp);
        // Copies the low bpp bytes of v, which relies on a little-endian machine. The whole value
        // range then forms one long row.
        for (uint32_t v = 0; v < count; ++v) std::memcpy(&src[v * bpp], &v, bpp);
        std::vector<uint32_t> argb(count);
        ASSERT_TRUE(DecodeRow(c.f, src.data(), count, argb.data(), nullptr));
        ASSERT_TRUE(EncodeRow(c.f, argb.data(), count, back.data()));
        int failures = 0;
        // Stops after five mismatches per format, so a broken codec does not print thousands of
        // lines.
        for (uint32_t v = 0; v < count && failures < 5; ++v) {
            uint32_t got = 0;
            std::memcpy(&got, &back[v * bpp], bpp);
            if (got != (v & c.storedMask)) {
                ADD_FAILURE() << Name(c.f) << " value " << std::hex << v << " came back as " << got << " via " << argb[v];
                ++failures;
            }
        }
    }
}

TEST(PixelCodec, WideFormatsRoundTripRandomPixels) {
    const Format formats[] = {Format::R8G8B8, Format::X8R8G8B8, Format::A8R8G8B8, Format::X8B8G8R8,
                              Format::A8B8G8R8, Format::B8G8R8_0888, Format::L8V8U8, Format::X8L8V8U8};
    // The fixed seed makes each run test the same pixels, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (Format f : formats) {
        const size_t bpp = RowBytes(f, 1);
        // Random bits are limited to what the format can return. Three-byte pixels have no fourth
        // byte, and four-byte pixels without alpha get a zero there on encoding, so a nonzero top
        // byte could not survive.
        const uint32_t storedMask = bpp == 3 || !Info(f).hasAlpha ? 0x00FFFFFFu : 0xFFFFFFFFu;
        for (int i = 0; i < 1000; ++i) {
            const uint32_t v = rng() & storedMask;
            std::vector<uint8_t> bytes(4, 0);
            std::memcpy(bytes.data(), &v, bpp);
            const uint32_t argb = Decode1(f, bytes);
            const std::vector<uint8_t> back = Encode1(f, argb);
            uint32_t got = 0;
            std::memcpy(&got, back.data(), bpp);
            ASSERT_EQ(got, v) << Name(f);
        }
    }
}

// Bytes are listed in memory order, so {0x34, 0x12} is the word 0x1234 and widens to 0x11223344 by
// repeating each nibble. The bump formats decode to du in red, dv in green and luminance in blue.
// For L6V5U5, 0xFC1F has low bits 31, which is -1 and times 8 gives 0xF8, then dv 0, then 63,
// which widens to 0xFF.
TEST(PixelCodec, KnownValues) {
    struct Case {
        Format f;
        std::vector<uint8_t> bytes;
        uint32_t argb;
    };
    const Case cases[] = {
        {Format::R5G6B5, {0x00, 0xF8}, 0xFFFF0000},
        {Format::R5G6B5, {0xE0, 0x07}, 0xFF00FF00},
        {Format::R5G6B5, {0x10, 0x84}, 0xFF848284},  // 10000 100000 10000: bit replication
        {Format::X1R5G5B5, {0x1F, 0x80}, 0xFF0000FF},  // the X bit is ignored
        {Format::A1R5G5B5, {0x00, 0x80}, 0xFF000000},
        {Format::A1R5G5B5, {0xFF, 0x7F}, 0x00FFFFFF},
        {Format::A4R4G4B4, {0x34, 0x12}, 0x11223344},
        {Format::R3G3B2, {0xE0}, 0xFFFF0000},
        {Format::R3G3B2, {0x03}, 0xFF0000FF},
        {Format::A8R3G3B2, {0x1C, 0x80}, 0x8000FF00},
        {Format::R8G8B8, {0x33, 0x22, 0x11}, 0xFF112233},
        {Format::B8G8R8_0888, {0x33, 0x22, 0x11}, 0xFF112233},
        {Format::X8R8G8B8, {0x33, 0x22, 0x11, 0x99}, 0xFF112233},
        {Format::A8R8G8B8, {0x33, 0x22, 0x11, 0x99}, 0x99112233},
        {Format::A8B8G8R8, {0x11, 0x22, 0x33, 0x99}, 0x99112233},
        {Format::L8, {0x80}, 0xFF808080},
        {Format::A8L8, {0x40, 0xC0}, 0xC0404040},
        {Format::A4L4, {0x3C}, 0x33CCCCCC},
        {Format::A8, {0x7F}, 0x7F000000},
        {Format::V8U8, {0xFF, 0x02}, 0xFFFF02FF},     // du = -1, dv = 2, no luminance
        {Format::L6V5U5, {0x1F, 0xFC}, 0xFFF800FF},   // du = -1 (x8), dv = 0, L = 63
        {Format::L6V5U5, {0x10, 0x00}, 0xFF800000},   // du = -16
        {Format::L8V8U8, {0x05, 0xFB, 0x80}, 0xFF05FB80},
        {Format::X8L8V8U8, {0x05, 0xFB, 0x80, 0x00}, 0xFF05FB80},
        {Format::YUY2, {128, 128, 128, 128}, 0xFF808080},
        {Format::YUY2, {255, 128, 0, 128}, 0xFFFFFFFF},
        {Format::UYVY, {128, 76, 128, 76}, 0xFF4C4C4C},
        {Format::UYVY, {84, 76, 255, 76}, 0xFFFE0000},  // red's chroma: red within rounding
    };
    for (const Case& c : cases) EXPECT_EQ(Decode1(c.f, c.bytes), c.argb) << Name(c.f);
}

TEST(PixelCodec, NarrowingRoundsToNearest) {
    // 0x80 is 16.06 in 5 bits and 32.1 in 6 bits; 0x84 is 16.5 (rounds up); 4 is 0.48 in 5 bits.
    EXPECT_EQ(Encode1(Format::R5G6B5, 0xFF808080), (std::vector<uint8_t>{0x10, 0x84}));
    // Green has one more bit than red and blue, so the same grey splits: 4 * 63 / 255 is 0.99 and
    // rounds to 1, which is bit 5 of the word, while red and blue round to 0.
    EXPECT_EQ(Encode1(Format::R5G6B5, 0xFF040404), (std::vector<uint8_t>{0x20, 0x00}));
    // One-bit alpha switches between 0x7F and 0x80: 127 / 255 rounds to 0 and 128 / 255 rounds to
    // 1, as the next line checks.
    EXPECT_EQ(Encode1(Format::A1R5G5B5, 0x7FFFFFFF), (std::vector<uint8_t>{0xFF, 0x7F}));
    EXPECT_EQ(Encode1(Format::A1R5G5B5, 0x80000000), (std::vector<uint8_t>{0x00, 0x80}));
    // The X byte is written as 0 whatever alpha comes in; here 0x12 is dropped.
    EXPECT_EQ(Encode1(Format::X8R8G8B8, 0x12345678), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x00}));
    // Pure red gives 77 here but a Y of 76 in YuvPairsShareChroma, so the two conversions cannot
    // be swapped for one another without changing expected values.
    EXPECT_EQ(Encode1(Format::L8, 0xFFFF0000), (std::vector<uint8_t>{77}));
    EXPECT_EQ(Encode1(Format::L8, 0xFFFFFFFF), (std::vector<uint8_t>{255}));
    // Alpha goes into the high nibble: 128 * 15 / 255 is 7.5 and rounds to 8, and white luminance
    // fills the low nibble with 0xF.
    EXPECT_EQ(Encode1(Format::A4L4, 0x80FFFFFF), (std::vector<uint8_t>{0x8F}));
}

TEST(PixelCodec, PalettesAndNibbleOrder) {
    uint32_t palette[256];
    // Repeats the index in all three colour channels, so no two entries are equal and a wrong
    // lookup cannot pass by chance.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | i * 0x010101u;
    uint32_t out[3];
    // The low nibble is the left pixel: 0xA3 yields 3, then 10. With an odd width the high nibble
    // of the last byte is not used.
    const uint8_t p4[] = {0xA3, 0x05};  // pixels 3, 10, 5
    ASSERT_TRUE(DecodeRow(Format::P4, p4, 3, out, palette));
    EXPECT_EQ(out[0], palette[3]);
    EXPECT_EQ(out[1], palette[10]);
    EXPECT_EQ(out[2], palette[5]);
    const uint8_t p8[] = {200};
    EXPECT_EQ(Decode1(Format::P8, {200}, palette), palette[200]);
    ASSERT_TRUE(DecodeRow(Format::P8, p8, 1, out, nullptr));  // no palette: opaque black, no crash
    EXPECT_EQ(out[0], 0xFF000000u);
    uint32_t c = 0;
    EXPECT_FALSE(EncodeRow(Format::P8, &c, 1, out));  // needs a quantizer

    // The fourth member becomes alpha only when the third argument of PaletteToARGB is true: 40 is
    // ignored in the first call, while 50 comes out as 0x32 in the second.
    PALETTEENTRY entries[2] = {{1, 2, 3, 40}, {4, 5, 6, 50}};
    uint32_t table[256];
    PaletteToARGB(entries, 2, false, table);
    EXPECT_EQ(table[0], 0xFF010203u);
    // Only two entries were supplied and table was uninitialised, so this shows that the remainder
    // is filled with opaque black.
    EXPECT_EQ(table[2], 0xFF000000u);
    PaletteToARGB(entries, 2, true, table);
    EXPECT_EQ(table[1], 0x32040506u);
}

TEST(PixelCodec, YuvPairsShareChroma) {
    const uint32_t in[3] = {0xFFFF0000, 0xFF0000FF, 0xFF808080};
    // Three pixels take two pairs of four bytes, hence 8. YUY2 stores Y0 U Y1 V and UYVY stores U
    // Y0 V Y1.
    uint8_t yuy2[8], uyvy[8];
    ASSERT_TRUE(EncodeRow(Format::YUY2, in, 3, yuy2));
    ASSERT_TRUE(EncodeRow(Format::UYVY, in, 3, uyvy));
    EXPECT_EQ(yuy2[0], 76);   // Y of red
    EXPECT_EQ(yuy2[2], 29);   // Y of blue
    EXPECT_EQ(uyvy[1], 76);
    EXPECT_EQ(uyvy[0], yuy2[1]);  // same U in both orders
    EXPECT_EQ(yuy2[4], 128);      // the odd last pixel pairs with itself: grey
    EXPECT_EQ(yuy2[5], 128);
    EXPECT_EQ(yuy2[7], 128);
    // Greys survive exactly; colours within a few steps (the chroma is shared).
    uint32_t grey[2] = {0xFF3C3C3C, 0xFFC8C8C8}, back[2];
    // Both pixels are grey, so their U and V are the neutral 128 and averaging the chroma across
    // the pair loses nothing.
    EncodeRow(Format::YUY2, grey, 2, yuy2);
    DecodeRow(Format::YUY2, yuy2, 2, back, nullptr);
    EXPECT_EQ(back[0], grey[0]);
    EXPECT_EQ(back[1], grey[1]);
}

TEST(PixelCodec, DxtBlocksDecodeToKnownColours) {
    // DXT1 four-colour block: red (c0) > blue (c1), indices 0, 1, 2, 3 along the first row.
    const uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
    // In the block above, the colour words are little-endian, 0xF800 and 0x001F. The index byte
    // 0xE4 is 11 10 01 00 in binary and is read from the low end, giving 0, 1, 2, 3.
    uint32_t out[16];
    // The source pitch is in bytes per block row (8), whereas the destination pitch is in pixels
    // (4).
    ASSERT_TRUE(DecodeImage(Format::DXT1, four, 8, 4, 4, out, 4, nullptr));
    EXPECT_EQ(out[0], 0xFFFF0000u);
    EXPECT_EQ(out[1], 0xFF0000FFu);
    EXPECT_EQ(out[2], 0xFFAA0055u);  // (2 * 255 + 0 + 1) / 3 = 170, (0 + 255 + 1) / 3 = 85
    EXPECT_EQ(out[3], 0xFF5500AAu);
    EXPECT_EQ(out[4], 0xFFFF0000u);  // second row: index 0
    // Three-colour block (c0 <= c1): index 2 is the midpoint, index 3 transparent black.
    const uint8_t three[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
    DecodeImage(Format::DXT1, three, 8, 4, 4, out, 4, nullptr);
    // The midpoint rounds up: (0 + 255 + 1) / 2 = 128 in both red and blue.
    EXPECT_EQ(out[2], 0xFF800080u);
    EXPECT_EQ(out[3], 0x00000000u);
    // The same colour words in DXT3 always use four colours; alpha nibbles widen by 17.
    uint8_t dxt3[16] = {0x21, 0xF3, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
    DecodeImage(Format::DXT3, dxt3, 16, 4, 4, out, 4, nullptr);
    EXPECT_EQ(out[0] >> 24, 0x11u);
    EXPECT_EQ(out[1] >> 24, 0x22u);
    EXPECT_EQ(out[2] >> 24, 0x33u);
    // Here c0 is blue and c1 red, so index 3 is one third blue and two thirds red. DXT1 would have
    // given transparent black for the same words.
    EXPECT_EQ(out[3], 0xFFAA0055u & 0xFFFFFFFFu);  // four-colour interpolation, alpha 0xF
    // DXT5 alpha: a0 = 255 > a1 = 0 gives 7-step interpolation; indices 0..7 on the first pixels.
    uint8_t dxt5[16] = {255, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    uint64_t bits = 0;
    // Packs a three-bit index per pixel, with pixel i at bit 3 * i. The first eight pixels use 24
    // bits; the other eight keep index 0. The next line stores the value as six bytes, lowest
    // first.
    for (uint64_t i = 0; i < 8; ++i) bits |= i << (3 * i);
    for (int i = 0; i < 6; ++i) dxt5[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
    DecodeImage(Format::DXT5, dxt5, 16, 4, 4, out, 4, nullptr);
    // Indices 0 and 1 are the endpoints and 2 to 7 step down between them, rounded to nearest:
    // index 2 is 6 * 255 / 7 = 218.6, so 219, and index 7 is 255 / 7 = 36.4, so 36.
    const uint32_t expected[8] = {255, 0, 219, 182, 146, 109, 73, 36};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i] >> 24, expected[i]) << "index " << i;
    // a0 <= a1: five-step interpolation plus 0 and 255.
    dxt5[0] = 0, dxt5[1] = 255;
    DecodeImage(Format::DXT5, dxt5, 16, 4, 4, out, 4, nullptr);
    // With a0 = 0 and a1 = 255 the steps are 255 / 5 = 51 apart, and indices 6 and 7 are the fixed
    // 0 and 255.
    const uint32_t expected6[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i] >> 24, expected6[i]) << "index " << i;
}

TEST(PixelCodec, DxtEncodeThenDecodeIsClose) {
    // A 6x5 picture: partial blocks on the right and bottom edges.
    const uint32_t w = 6, h = 5;
    std::vector<uint32_t> in(w * h);
    // Colours along one line in colour space per block, as DXT can hold them.
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t t = x + y;  // 0..9
            // Every channel stays within a byte for t up to 9: alpha falls from 255 to 75, red
            // rises to 184, green to 114, and blue falls to 56. Alpha drops below 128 from t = 7
            // (115), so the DXT1 punch-through branch is reached.
            in[y * w + x] = (0xFFu - 20 * t) << 24 | (40 + 16 * t) << 16 | (60 + 6 * t) << 8 | (200 - 16 * t);
        }
    }
    for (Format f : {Format::DXT1, Format::DXT3, Format::DXT5}) {
        // Six by five pixels need 2x2 blocks: 32 bytes for DXT1 and 64 for DXT3 and DXT5.
        std::vector<uint8_t> blocks(RowBytes(f, w) * RowCount(f, h));
        ASSERT_TRUE(EncodeImage(f, in.data(), w, w, h, blocks.data(), RowBytes(f, w)));
        std::vector<uint32_t> out(w * h);
        ASSERT_TRUE(DecodeImage(f, blocks.data(), RowBytes(f, w), w, h, out.data(), w, nullptr));
        for (uint32_t i = 0; i < w * h; ++i) {
            if (f == Format::DXT1 && (in[i] >> 24) < 128) {  // punch-through
                // A punched-out pixel decodes to 0 in colour as well as alpha, so there is no
                // colour left to compare.
                EXPECT_EQ(out[i], 0u) << "pixel " << i;
                continue;
            }
            for (int s = 0; s < 24; s += 8) {
                const int a = (in[i] >> s) & 255, b = (out[i] >> s) & 255;
                EXPECT_NEAR(a, b, 24) << Name(f) << " pixel " << i << " channel " << s;
            }
            // DXT1 keeps a single bit of alpha, so closeness is checked just for the formats with
            // an alpha block. The tolerance of 18 is slightly more than one DXT3 alpha step of 17.
            if (f != Format::DXT1) {
                EXPECT_NEAR(int(in[i] >> 24), int(out[i] >> 24), 18) << Name(f) << " alpha " << i;
            }
        }
    }
}

TEST(PixelCodec, RefusesWhatItCannotCode) {
    uint32_t c = 0;
    uint8_t buf[16] = {};
    // DXT1 is refused here although DecodeImage accepts it, since one pixel row is not enough to
    // form a 4x4 block.
    for (Format f : {Format::DXT1, Format::D16, Format::D24S8, Format::Unknown}) {
        EXPECT_FALSE(DecodeRow(f, buf, 1, &c, nullptr)) << Name(f);
        EXPECT_FALSE(EncodeRow(f, &c, 1, buf)) << Name(f);
    }
    EXPECT_FALSE(DecodeImage(Format::D32, buf, 4, 1, 1, &c, 1, nullptr));
    // P4 can be decoded with a palette but not encoded, and the image call refuses it just as the
    // row call does for P8.
    EXPECT_FALSE(EncodeImage(Format::P4, &c, 1, 1, 1, buf, 1));
}
