/*
 * Runs the texture library's pixel loops on plain memory, without a device, and compares the bytes
 * they write with values worked out by hand. A Picture or a hand-made BITMAP is the source, and a
 * Texels buffer takes the place of the locked surface. Sources are stored bottom row first and
 * surfaces top row first, so tests with differing rows expect them swapped. Bytes still at 0xEE
 * afterwards show where a writer stopped or that it refused the format.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support.h"

using namespace texture_test;

namespace {

// A locked surface stand-in for the writers' pixel loops: rows `pitch` bytes apart, filled with a
// sentinel so that bytes a writer must not touch can be checked.
struct Texels {
    // Bytes from one row to the next. Tests often make it larger than the texels need, so that the
    // padding can reveal writes past the row.
    LONG pitch;
    std::vector<BYTE> bytes;
    Texels(LONG rows, LONG pitchBytes) : pitch(pitchBytes), bytes((size_t)(rows * pitchBytes), 0xEE) {}
    BYTE* data() { return bytes.data(); }
    // Offsets here and in Word and DWord count bytes, not texels: texel x of a 16-bit row is at 2
    // * x.
    BYTE At(LONG row, LONG offset) const { return bytes[(size_t)(row * pitch + offset)]; }
    uint16_t Word(LONG row, LONG offset) const {
        uint16_t w;
        // memcpy reads the value at any byte offset without an alignment demand.
        memcpy(&w, &bytes[(size_t)(row * pitch + offset)], 2);
        return w;
    }
    uint32_t DWord(LONG row, LONG offset) const {
        uint32_t w;
        memcpy(&w, &bytes[(size_t)(row * pitch + offset)], 4);
        return w;
    }
};

const DDPIXELFORMAT k565 = RGBFormat(16, 0xF800, 0x07E0, 0x001F);
const DDPIXELFORMAT k1555 = RGBFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
const DDPIXELFORMAT k8888 = RGBFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
const DDPIXELFORMAT k332 = RGBFormat(8, 0xE0, 0x1C, 0x03);

// -- RGB(A) --

TEST(RGBAWriter, PacksEachChannelByItsLossAndPosition) {
    struct Case {
        const char* what;
        DDPIXELFORMAT pf;
        uint32_t colour;
        int alpha;  // -1: no alpha bitmap
        // Each channel loses its low bits and moves to its mask. For 0x84C2E6 in 565: 16 << 11 |
        // 48 << 5 | 28 = 0x861C; for 0x40A0C0 in 332: 2 << 5 | 5 << 2 | 3 = 0x57.
        uint32_t texel;
        int bytes;
    } cases[] = {
        {"565 white", k565, 0xFFFFFF, -1, 0xFFFF, 2},
        {"565 colour", k565, 0x84C2E6, -1, (0x84 >> 3) << 11 | (0xC2 >> 2) << 5 | 0xE6 >> 3, 2},
        {"1555 without alpha keeps alpha 0", k1555, 0xFFFFFF, -1, 0x7FFF, 2},
        {"1555 with alpha", k1555, 0x000000, 0x80, 0x8000, 2},
        {"8888 without alpha", k8888, 0x123456, -1, 0x00123456, 4},
        {"8888 with alpha", k8888, 0x123456, 0x9A, 0x9A123456, 4},
        {"332", k332, 0xFFFFFF, -1, 0xFF, 1},
        {"332 colour", k332, 0x40A0C0, -1, (0x40 >> 5) << 5 | (0xA0 >> 5) << 2 | 0xC0 >> 6, 1},
        {"4444 with alpha", RGBFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000), 0x10A0F0, 0x70, 0x71AF, 2},
    };
    for (const auto& c : cases) {
        // Alpha travels in the red channel of its own bitmap, hence the shift by 16. For -1 the
        // bitmap is made but not passed on.
        Picture p(3, 2, c.colour), a(3, 2, (uint32_t)(c.alpha < 0 ? 0 : c.alpha) << 16);
        Texels t(2, 16);
        ASSERT_EQ(texture::WriteRGBATexels(&p.bm, c.alpha < 0 ? nullptr : &a.bm, &c.pf, t.data(), 16), 1) << c.what;
        for (LONG r = 0; r < 2; ++r)
            for (LONG x = 0; x < 3; ++x) {
                const uint32_t got = c.bytes == 1 ? t.At(r, x) : c.bytes == 2 ? t.Word(r, 2 * x) : t.DWord(r, 4 * x);
                EXPECT_EQ(got, c.texel) << c.what;
            }
        // The widest texel fills 12 of the 16 bytes of a row, so there is padding to look at in
        // each case.
        EXPECT_EQ(t.At(0, 3 * c.bytes), 0xEE) << c.what << ": wrote past the row";
    }
}

TEST(RGBAWriter, StandsThePictureUpright) {
    Picture p(1, 3);
    p.Set(0, 0, 0x0000FF);  // bottom row in storage order
    p.Set(0, 2, 0xFF0000);  // top row
    Texels t(3, 4);
    ASSERT_EQ(texture::WriteRGBATexels(&p.bm, nullptr, &k565, t.data(), 4), 1);
    EXPECT_EQ(t.Word(0, 0), 0xF800);
    EXPECT_EQ(t.Word(2, 0), 0x001F);
}

TEST(RGBAWriter, RefusesFormatsWithoutAPacking) {
    Picture p(2, 2);
    Texels t(2, 8);
    const DDPIXELFORMAT rgb24 = RGBFormat(24, 0xFF0000, 0xFF00, 0xFF);
    // Refusal means a result of 0 with the surface left untouched.
    EXPECT_EQ(texture::WriteRGBATexels(&p.bm, nullptr, &rgb24, t.data(), 8), 0);
    EXPECT_EQ(t.At(0, 0), 0xEE);
}

// -- Palettised --

TEST(PALWriter, FourBitSurfaceHoldsTheLeftPixelInTheLowNibble) {
    PALETTEENTRY pal[16] = {};
    // Pixels are matched to the palette by colour: red becomes index 3 and blue index 10, which
    // gives 3 | 10 << 4 = 0xA3.
    pal[3] = {255, 0, 0, 0};
    pal[10] = {0, 0, 255, 0};
    Picture p(2, 1);
    p.Set(0, 0, 0xFF0000);
    p.Set(1, 0, 0x0000FF);
    Texels t(1, 4);
    ASSERT_EQ(texture::WritePALTexels(&p.bm, pal, 16, true, t.data(), 4), 1);
    EXPECT_EQ(t.At(0, 0), 0xA3);

    // An odd width leaves the last pixel alone in its byte's low nibble.
    Picture odd(3, 1, 0x0000FF);
    Texels u(1, 4);
    ASSERT_EQ(texture::WritePALTexels(&odd.bm, pal, 16, true, u.data(), 4), 1);
    EXPECT_EQ(u.At(0, 0), 0xAA);
    // The unused high nibble is written as 0 and does not keep the sentinel's bits.
    EXPECT_EQ(u.At(0, 1), 0x0A);
    EXPECT_EQ(u.At(0, 2), 0xEE);
}

TEST(PALWriter, IndexBitmapsAreCopiedUpright) {
    // A 4-bit DIB row holds its left pixel in the high nibble: 0x3A is pixels 3, 10.
    BYTE rows4[2][4] = {{0x3A, 0x50, 0, 0}, {0x12, 0x30, 0, 0}};
    // Width 3, height 2, 4 bytes per row, 1 plane, 4 bits per pixel. The pixels are indices
    // already, so the calls below pass no palette.
    BITMAP bm4{0, 3, 2, 4, 1, 4, rows4};
    Texels t(2, 4), e(2, 4);
    // Besides the row flip, the nibbles change places: DIB bytes 0x12 0x30 become 0x21 0x03 on a
    // 4-bit surface.
    ASSERT_EQ(texture::WritePALTexels(&bm4, nullptr, 0, true, t.data(), 4), 1);
    EXPECT_EQ(t.At(0, 0), 0x21);  // top row = stored row 1: pixels 1, 2
    EXPECT_EQ(t.At(0, 1), 0x03);
    EXPECT_EQ(t.At(1, 0), 0xA3);
    // With the flag false, the same indices are spread out to one byte each.
    ASSERT_EQ(texture::WritePALTexels(&bm4, nullptr, 0, false, e.data(), 4), 1);
    EXPECT_EQ(e.At(1, 0), 3);
    EXPECT_EQ(e.At(1, 1), 10);
    EXPECT_EQ(e.At(1, 2), 5);

    BYTE rows8[2][4] = {{7, 8, 9, 0}, {200, 201, 202, 0}};
    BITMAP bm8{0, 3, 2, 4, 1, 8, rows8};
    Texels v(2, 4);
    ASSERT_EQ(texture::WritePALTexels(&bm8, nullptr, 0, false, v.data(), 4), 1);
    EXPECT_EQ(v.At(0, 0), 200);
    EXPECT_EQ(v.At(1, 2), 9);
    // The source's padding byte is 0, so copying whole rows would show up here as 0.
    EXPECT_EQ(v.At(1, 3), 0xEE);
}

// -- Luminance --

TEST(LuminanceWriter, WeightsAndPackings) {
    Picture white(2, 1, 0xFFFFFF), red(2, 1, 0xFF0000);
    Picture alpha(2, 1, 0xC00000);
    struct Case {
        const char* what;
        Picture* p;
        Picture* a;
        int packing;
        // Expected bytes from the start of the row. Two-byte texels hold luminance first, then
        // alpha; A4L4 keeps alpha in the high nibble, 76 >> 4 = 4 in the low one. A missing alpha
        // bitmap means opaque here, unlike in the RGBA writer, which leaves alpha at 0.
        std::vector<BYTE> bytes;
    } cases[] = {
        // Grey pictures use 0.333 each: 254.745 + 0.5 still gives 255.
        {"L8 white", &white, nullptr, 80, {255, 255}},
        // 0.299 x 255 + 0.5 = 76.745.
        {"L8 red", &red, nullptr, 80, {76, 76}},
        {"A8L8 without alpha", &red, nullptr, 88, {76, 255, 76, 255}},
        {"A8L8 with alpha", &red, &alpha, 88, {76, 0xC0, 76, 0xC0}},
        {"A4L4 without alpha", &red, nullptr, 44, {0xF4, 0xF4}},
        {"A4L4 with alpha", &red, &alpha, 44, {0xC4, 0xC4}},
        {"L4 pairs", &white, nullptr, 40, {0xFF, 0xEE}},
        {"unknown packing writes nothing", &white, nullptr, 50, {0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        Texels t(1, 8);
        // The grey test on the picture itself chooses the weights, so white and red take different
        // paths.
        texture::WriteLuminanceTexels(&c.p->bm, c.a ? &c.a->bm : nullptr, c.packing, texture::IsGreyBitmap(&c.p->bm),
                                      t.data(), 8);
        for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(t.At(0, (LONG)i), c.bytes[i]) << c.what << " byte " << i;
    }
}

TEST(LuminanceWriter, FourBitRowsOfOddWidthEndWithALoneLowNibble) {
    Picture p(3, 2);
    // Rounding matters for these greys: 0x10 gives 0.999 x 16 = 15.984, and only with the added
    // 0.5 does it reach 16 and nibble 1; cut off at 15 it would be nibble 0.
    p.Fill([](LONG x, LONG y) { return y ? 0x101010u * (uint32_t)(x + 1) : 0xF0F0F0u; });
    Texels t(2, 4);
    texture::WriteLuminanceTexels(&p.bm, nullptr, 40, true, t.data(), 4);
    EXPECT_EQ(t.At(0, 0), 0x21);  // top row (stored row 1): 1, 2, 3
    EXPECT_EQ(t.At(0, 1), 0x03);
    EXPECT_EQ(t.At(1, 0), 0xFF);
    EXPECT_EQ(t.At(1, 1), 0x0F);
}

// -- YUV --

TEST(YUVWriter, PairsTakeUFromTheFirstPixelAndVFromTheSecond) {
    Picture p(2, 1);
    p.Set(0, 0, 0xFF0000);
    p.Set(1, 0, 0x0000FF);
    Texels yuy2(1, 4), uyvy(1, 4);
    texture::WriteYUVTexels(&p.bm, FOURCC_YUY2, yuy2.data(), 4);
    texture::WriteYUVTexels(&p.bm, FOURCC_UYVY, uyvy.data(), 4);
    // YUY2 is Y0 U Y1 V and UYVY is U Y0 V Y1. The V of 106 belongs to the blue pixel; red's own V
    // would be 255, as the next test shows.
    EXPECT_EQ(std::vector<BYTE>(yuy2.bytes.begin(), yuy2.bytes.end()), (std::vector<BYTE>{75, 84, 30, 106}));
    EXPECT_EQ(std::vector<BYTE>(uyvy.bytes.begin(), uyvy.bytes.end()), (std::vector<BYTE>{84, 75, 106, 30}));
}

TEST(YUVWriter, OnePixelWideRowsUseTheirPixelTwice) {
    // V of pure red clamps at 255. A one-pixel row (1x1, or 1 x n) is a pair of the same pixel.
    Picture p(1, 2, 0xFF0000);
    Texels t(2, 4);
    texture::WriteYUVTexels(&p.bm, FOURCC_UYVY, t.data(), 4);
    for (LONG r = 0; r < 2; ++r) {
        EXPECT_EQ(t.At(r, 0), 84);
        EXPECT_EQ(t.At(r, 1), 75);
        EXPECT_EQ(t.At(r, 2), 255);
        EXPECT_EQ(t.At(r, 3), 75);
    }
    Texels other(1, 4);
    // A code that is not one of the two YUV layouts writes nothing.
    texture::WriteYUVTexels(&p.bm, FOURCC_DXT1, other.data(), 4);
    EXPECT_EQ(other.At(0, 0), 0xEE);
}

// -- Bump maps --

TEST(BumpWriter, DifferencesOfTheBlueChannel) {
    // The colour is a bare blue value, 200 or 100. Equal neighbours give differences of 0 whatever
    // the level.
    Picture flat(4, 4, 200), low(4, 4, 100);
    Texels t(4, 12), u(4, 8);
    // Packing 124 takes three bytes per texel: du, dv and luminance, which is 128 for blue 200.
    // Packing 16 has just du and dv.
    ASSERT_EQ(texture::WriteBumpTexels(&flat.bm, 124, t.data(), 12, 4, 4), 1);
    ASSERT_EQ(texture::WriteBumpTexels(&low.bm, 16, u.data(), 8, 4, 4), 1);
    for (LONG r = 0; r < 4; ++r)
        for (LONG x = 0; x < 4; ++x) {
            EXPECT_EQ(t.At(r, 3 * x), 0);
            EXPECT_EQ(t.At(r, 3 * x + 1), 0);
            EXPECT_EQ(t.At(r, 3 * x + 2), 128);
            EXPECT_EQ(u.Word(r, 2 * x), 0);
        }

    // A ramp: blue rises to the right by 16 and upwards by 8 (surface rows run downwards).
    Picture ramp(3, 3);
    // Stored rows from the bottom are 100 116 132, 108 124 140 and 116 132 148; the last one
    // becomes surface row 0.
    ramp.Fill([](LONG x, LONG y) { return (uint32_t)(100 + 16 * x + 8 * y); });
    Texels v(3, 8);
    ASSERT_EQ(texture::WriteBumpTexels(&ramp.bm, 116, v.data(), 8, 3, 3), 1);
    // Top-left texel: blue 116 (stored row 2). du = 116 - 132 = -16 -> (-16 >> 3) & 0x1F = 0x1E;
    // dv = 116 - 108 = 8 -> 1; blue 120 or less -> luminance 255 -> 63 in six bits.
    const uint16_t topLeft = v.Word(0, 0);
    EXPECT_EQ(topLeft & 0x1F, 0x1E);
    EXPECT_EQ((topLeft >> 5) & 0x1F, 1);
    EXPECT_EQ(topLeft >> 10, 63);
    // Six bits are left of the luminance: 128 >> 2 = 32.
    EXPECT_EQ(v.Word(0, 2) >> 10, 32);  // blue 132: luminance 128
    // The last column is its own right neighbour, the bottom row its own neighbour below.
    EXPECT_EQ(v.Word(0, 4) & 0x1F, 0);
    EXPECT_EQ((v.Word(2, 0) >> 5) & 0x1F, 0);
}

TEST(BumpWriter, WritesOnlyWhereBitmapAndSurfaceOverlap) {
    Picture p(4, 4, 50);
    Texels t(2, 8);
    // The bitmap is 4 x 4 but the surface size passed is 2 x 2, so a row ends after 2 x 2 = 4
    // bytes and the byte at offset 4 keeps its sentinel.
    ASSERT_EQ(texture::WriteBumpTexels(&p.bm, 16, t.data(), 8, 2, 2), 1);
    EXPECT_EQ(t.At(0, 4), 0xEE);
    EXPECT_EQ(t.bytes.size(), 16u);
    EXPECT_EQ(texture::WriteBumpTexels(&p.bm, 32, t.data(), 8, 2, 2), 0);
}

}  // namespace
