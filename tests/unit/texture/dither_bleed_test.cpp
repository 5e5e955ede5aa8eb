/*
 * Checks error-diffusion dithering and the colouring of transparent pixels on small in-memory
 * pictures, without a device. Both operations change the picture in place, so each test fills a
 * Picture, makes one call and reads the pixels back. Alpha travels as a second picture whose value
 * sits in the top byte of 0xRRGGBB. Expected values are worked out by hand from the width of the
 * target format's channels, and refusals are recognised by their exact log text.
 */
#include <gtest/gtest.h>

#include <random>

#include "support.h"

using namespace texture_test;

namespace {

const DDPIXELFORMAT k565 = RGBFormat(16, 0xF800, 0x07E0, 0x001F);
const DDPIXELFORMAT k1555 = RGBFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
const DDPIXELFORMAT k4444 = RGBFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000);

// Passes the picture's own bits, so the result is read from `p` afterwards. A null `alpha` means
// that there is no alpha picture to dither.
int Dither(Picture& p, const DDPIXELFORMAT& pf, Picture* alpha = nullptr) {
    return DitherBitmap(p.bm.bmWidth, p.bm.bmHeight, &pf, (BYTE*)p.bm.bmBits,
                        alpha ? (BYTE*)alpha->bm.bmBits : nullptr);
}

TEST(DitherBitmap, UniformValueCarriesItsErrorToTheNextPixel) {
    Picture p(8, 8, 0x828282);  // 130 in every channel
    Dither(p, k565);
    // The first pixel receives no error and keeps its value: the picture stores value plus carried
    // error, not the rounded colour.
    EXPECT_EQ(p.Get(0, 0), 0x828282u);
    // Blue (5 bits): error 130 - 132 = -2, share (-6 + 4) >> 3 = -1. Green (6 bits): 130 is a
    // step centre, no error. Red (5 bits) like blue.
    EXPECT_EQ(p.Get(1, 0), 0x818281u);
}

TEST(DitherBitmap, DithersAlphaOnlyForFourBitAlpha) {
    Picture p(8, 8, 0x828282), a(8, 8, 0x820000);
    Dither(p, k4444, &a);
    EXPECT_EQ(a.Get(0, 0) >> 16, 130u);
    // 4-bit step: error 130 - 136 = -6, share (-18 + 4) >> 3 = -2.
    EXPECT_EQ(a.Get(1, 0) >> 16, 128u);
    // Colour has the same 4-bit step as alpha here, so each channel also goes from 130 to 128.
    EXPECT_EQ(p.Get(1, 0), 0x808080u);

    Picture q(8, 8, 0x828282), b(8, 8, 0x820000);
    Dither(q, k1555, &b);
    for (LONG y = 0; y < 8; ++y)
        for (LONG x = 0; x < 8; ++x) ASSERT_EQ(b.Get(x, y), 0x820000u);
    // Green has 5 bits in this format, so it moves to 129 like red and blue, whereas in 565 it
    // stayed at 130.
    EXPECT_EQ(q.Get(1, 0), 0x818181u);
}

TEST(DitherBitmap, LeavesUnsupportedFormatsAndThinPicturesAlone) {
    Picture p(4, 4, 0x828282);
    LogCapture log;
    EXPECT_EQ(Dither(p, RGBFormat(32, 0xFF0000, 0xFF00, 0xFF)), 0);
    EXPECT_EQ(log.Text(), "DitherBitmap : Texture format not supported\n");
    Picture thin(1, 5, 0x828282);
    Dither(thin, k565);
    // Red and blue have an error of -2 here, so there is something to spread, yet a picture one
    // pixel wide stays as it was.
    for (LONG y = 0; y < 5; ++y) EXPECT_EQ(thin.Get(0, y), 0x828282u);
    EXPECT_EQ(p.Get(1, 0), 0x828282u);
}

TEST(DitherBitmap, WalksRowsWithTheirPadding) {
    // Width 2: rows are 8 bytes, 6 of pixels. The padding must not be dithered into.
    Picture p(2, 3, 0x828282);
    for (LONG y = 0; y < 3; ++y) texture::RowOf(&p.bm, y)[6] = texture::RowOf(&p.bm, y)[7] = 0xEE;
    Dither(p, k565);
    for (LONG y = 0; y < 3; ++y) {
        EXPECT_EQ(texture::RowOf(&p.bm, y)[6], 0xEE);
        EXPECT_EQ(texture::RowOf(&p.bm, y)[7], 0xEE);
        for (LONG x = 0; x < 2; ++x)
            for (int s : {0, 8, 16}) EXPECT_NEAR((int)((p.Get(x, y) >> s) & 0xFF), 130, 4);
    }
}

TEST(DitherBitmap, ErrorRowCoversWidePictures) {
    // 2048 columns: the error of a column far right in the first row reaches the second row.
    std::mt19937 rng(5);
    Picture a(2048, 2), b(2048, 2);
    a.Fill([&](LONG, LONG) { return rng() & 0xFFFFFF; });
    // Copied rather than filled again, because a second Fill would draw other numbers from `rng`.
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 2048; ++x) b.Set(x, y, a.Get(x, y));
    // Flipping bit 2 moves each channel by 4. That is a whole step of 6-bit green, but half a step
    // of red and blue, whose errors therefore change.
    b.Set(1999, 0, a.Get(1999, 0) ^ 0x040404);
    Dither(a, k565);
    Dither(b, k565);
    bool differs = false;
    for (LONG x = 1999; x < 2048; ++x) differs |= a.Get(x, 1) != b.Get(x, 1);
    EXPECT_TRUE(differs);
}

// -- Colour bleeding --

TEST(ComputeTransparentPixels, SingleOpaqueCornerColoursEverything) {
    Picture p(7, 5), a(7, 5);
    std::mt19937 rng(11);
    p.Fill([&](LONG, LONG) { return rng() & 0xFFFFFF; });
    p.Set(6, 4, 0x3366CC);  // the top-right corner (last stored row)
    a.Set(6, 4, 0xFF0000);
    ComputeTransparentPixels(&p.bm, &a.bm);
    // Pixel (0, 0) is six columns and four rows from the only opaque pixel, so the colour must
    // travel well beyond direct neighbours.
    for (LONG y = 0; y < 5; ++y)
        for (LONG x = 0; x < 7; ++x) ASSERT_EQ(p.Get(x, y), 0x3366CCu) << x << "," << y;
}

TEST(ComputeTransparentPixels, TwoByTwoWithOneOpaquePixel) {
    Picture p(2, 2, 0x00FF00), a(2, 2);
    p.Set(0, 0, 0xFF0000);  // bottom-left
    a.Set(0, 0, 0xFF0000);
    ComputeTransparentPixels(&p.bm, &a.bm);
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 2; ++x) EXPECT_EQ(p.Get(x, y), 0xFF0000u);
    EXPECT_EQ(a.Get(1, 1), 0u);  // the alpha bitmap is not touched
}

TEST(ComputeTransparentPixels, AveragesKnownNeighboursAndKeepsOpaquePixels) {
    Picture p(3, 1), a(3, 1);
    p.Set(0, 0, 0xFF0000);
    p.Set(1, 0, 0x00FF00);
    p.Set(2, 0, 0x0000FF);
    a.Set(0, 0, 0x010000);  // any non-zero alpha is opaque
    a.Set(2, 0, 0xFF0000);
    ComputeTransparentPixels(&p.bm, &a.bm);
    EXPECT_EQ(p.Get(0, 0), 0xFF0000u);
    // Red and blue are 255 / 2 = 127 = 0x7F, rounded down. Green is 0 because the transparent
    // pixel's old colour does not count.
    EXPECT_EQ(p.Get(1, 0), 0x7F007Fu);
    EXPECT_EQ(p.Get(2, 0), 0x0000FFu);
}

TEST(ComputeTransparentPixels, RefusesWithItsLine) {
    Picture p(2, 2, 0x123456), a(2, 2), small(1, 2);
    {
        LogCapture log;
        ComputeTransparentPixels(&p.bm, &a.bm);
        EXPECT_EQ(log.Text(), "ComputeTransparentPixels : Image is completely transparent! Aborting...\n");
    }
    {
        LogCapture log;
        ComputeTransparentPixels(&p.bm, &small.bm);
        EXPECT_EQ(log.Text(), "ComputeTransparentPixels : Bitmap do not share same dimensions\n");
    }
    EXPECT_EQ(p.Get(1, 1), 0x123456u);
}

}  // namespace
