/*
 * Checks ResizeBitmap on 24-bit pictures, with each axis judged by itself: a shrinking axis takes
 * the mean of a box of pixels, and a growing axis interpolates so that the first and last pixels
 * land on the first and last. Many sources store the column or row number in a colour channel, so
 * a result tells which pixels went into it. Means are expected to be truncated, not rounded. The
 * last test checks that refusals return 0 and log one exact line.
 */
#include <gtest/gtest.h>

#include <random>

#include "support.h"

using namespace texture_test;

namespace {

// Takes one channel out of 0x00RRGGBB: shift 16 is red, 8 green, 0 blue.
uint32_t Channel(uint32_t rgb, int shift) { return (rgb >> shift) & 0xFF; }

TEST(ResizeBitmap, HalvingAveragesEachTwoByTwoBoxTruncated) {
    Picture src(512, 512), dst(256, 256);
    // A fixed seed repeats the same noise on every run, so a failing pixel can be found again.
    std::mt19937 rng(7);
    src.Fill([&](LONG, LONG) { return rng() & 0xFFFFFF; });
    ASSERT_EQ(ResizeBitmap(&src.bm, &dst.bm), 1);
    for (LONG y = 0; y < 256; ++y)
        for (LONG x = 0; x < 256; ++x)
            for (int s : {0, 8, 16}) {
                // The four values are summed before the single division, so the fraction is
                // dropped once: 1, 1, 1 and 0 give 3 / 4 = 0.
                const uint32_t sum = Channel(src.Get(2 * x, 2 * y), s) + Channel(src.Get(2 * x + 1, 2 * y), s) +
                                     Channel(src.Get(2 * x, 2 * y + 1), s) + Channel(src.Get(2 * x + 1, 2 * y + 1), s);
                // ASSERT stops at the first wrong channel instead of reporting up to 196608 of
                // them.
                ASSERT_EQ(Channel(dst.Get(x, y), s), sum / 4) << x << "," << y;
            }
}

TEST(ResizeBitmap, EqualSizesCopy) {
    // A row has 37 * 3 = 111 bytes of pixels, not a multiple of 4. Get goes through the bitmap's
    // own layout, so bytes beyond the pixels are not compared.
    Picture src(37, 11), dst(37, 11);
    std::mt19937 rng(3);
    src.Fill([&](LONG, LONG) { return rng() & 0xFFFFFF; });
    ASSERT_EQ(ResizeBitmap(&src.bm, &dst.bm), 1);
    for (LONG y = 0; y < 11; ++y)
        for (LONG x = 0; x < 37; ++x) ASSERT_EQ(dst.Get(x, y), src.Get(x, y));
}

TEST(ResizeBitmap, EnlargingTwoByTwoPutsSourceInCornersAndInterpolatesBetween) {
    Picture src(2, 2), dst(4, 4);
    src.Set(0, 0, 0x000000);
    src.Set(1, 0, 0xFF0000);
    src.Set(0, 1, 0x00FF00);
    src.Set(1, 1, 0xFFFFFF);
    ASSERT_EQ(ResizeBitmap(&src.bm, &dst.bm), 1);
    EXPECT_EQ(dst.Get(0, 0), 0x000000u);
    EXPECT_EQ(dst.Get(3, 0), 0xFF0000u);
    EXPECT_EQ(dst.Get(0, 3), 0x00FF00u);
    EXPECT_EQ(dst.Get(3, 3), 0xFFFFFFu);
    // 0 to 255 over four samples: 0, 85, 170, 255.
    EXPECT_EQ(dst.Get(1, 0), 0x550000u);
    EXPECT_EQ(dst.Get(2, 0), 0xAA0000u);
    EXPECT_EQ(dst.Get(0, 1), 0x005500u);
    EXPECT_EQ(dst.Get(0, 2), 0x00AA00u);
    // The right edge runs from red to white: green climbs from 0 to 255 and is 85 after one of
    // three steps, while red is 255 at both ends and must stay there.
    EXPECT_EQ(Channel(dst.Get(3, 1), 8), 85u);
    EXPECT_EQ(Channel(dst.Get(3, 1), 16), 255u);
}

TEST(ResizeBitmap, MixedBoxesOfTwoAndThreeColumnsAndOneAndTwoRows) {
    // Red holds the column, green the row: a box's mean tells which pixels it covered.
    Picture src(640, 480), dst(256, 256);
    // The modulo keeps both numbers within a byte, as 640 columns would not fit. The boxes checked
    // below lie well under 200, where the value is the column or row itself.
    src.Fill([](LONG x, LONG y) { return (uint32_t)(x % 200) << 16 | (uint32_t)(y % 200) << 8; });
    ASSERT_EQ(ResizeBitmap(&src.bm, &dst.bm), 1);
    // Ratio 2.5 across: column 0 covers 0..1, column 1 covers 2..4.
    EXPECT_EQ(Channel(dst.Get(0, 0), 16), 0u);  // (0 + 1) / 2
    // Box edges are the truncated multiples of the ratio: column 1 starts at 2.5, cut to 2, and
    // ends before 5.
    EXPECT_EQ(Channel(dst.Get(1, 0), 16), 3u);  // (2 + 3 + 4) / 3
    // The mean is 5.5, cut to 5.
    EXPECT_EQ(Channel(dst.Get(2, 0), 16), 5u);  // (5 + 6) / 2
    // Ratio 1.875 down: row 0 covers row 0, row 1 covers 1..2, row 2 covers 3..4.
    EXPECT_EQ(Channel(dst.Get(0, 0), 8), 0u);
    // Row 1 runs from 1.875, cut to 1, up to but not including 3.75, cut to 3. Its mean of 1.5
    // becomes 1.
    EXPECT_EQ(Channel(dst.Get(0, 1), 8), 1u);  // (1 + 2) / 2
    EXPECT_EQ(Channel(dst.Get(0, 2), 8), 3u);  // (3 + 4) / 2
}

TEST(ResizeBitmap, ShrinkingAcrossWhileGrowingDownInterpolatesReducedColumns) {
    Picture src(256, 64), dst(128, 256);
    // The largest values are 255 for red and 4 * 63 = 252 for green, so neither spills into the
    // next channel.
    src.Fill([](LONG x, LONG y) { return (uint32_t)(x & 0xFF) << 16 | (uint32_t)(4 * y) << 8; });
    ASSERT_EQ(ResizeBitmap(&src.bm, &dst.bm), 1);
    // Red: 2-pixel boxes across, the same down the whole column.
    for (LONG y : {0, 100, 255}) EXPECT_EQ(Channel(dst.Get(10, y), 16), (20u + 21u) / 2);
    // Green: rows 0 and 63 map onto rows 0 and 255; 4y grows linearly in between.
    EXPECT_EQ(Channel(dst.Get(5, 0), 8), 0u);
    EXPECT_EQ(Channel(dst.Get(5, 255), 8), 252u);
    // Green has only 253 possible values for 256 rows, so some neighbours must be equal. Hence the
    // test asks for no decrease, not for a strict rise.
    for (LONG y = 1; y < 256; ++y) EXPECT_GE(Channel(dst.Get(5, y), 8), Channel(dst.Get(5, y - 1), 8));
}

TEST(ResizeBitmap, GrowingAcrossWhileShrinkingDown) {
    Picture src(2, 4), dst(5, 2);
    src.Fill([](LONG x, LONG y) { return (uint32_t)(x ? 200 : 0) << 16 | (uint32_t)(10 * y) << 8; });
    ASSERT_EQ(ResizeBitmap(&src.bm, &dst.bm), 1);
    // From 0 to 200 over five samples there are four steps of 50.
    const uint32_t reds[5] = {0, 50, 100, 150, 200};
    for (LONG x = 0; x < 5; ++x) EXPECT_EQ(Channel(dst.Get(x, 0), 16), reds[x]);
    // Green is the same in both source columns, so interpolating across leaves it alone and only
    // the box mean down shows: (0 + 10) / 2 = 5, then (20 + 30) / 2 = 25.
    EXPECT_EQ(Channel(dst.Get(2, 0), 8), 5u);   // rows 0..1
    EXPECT_EQ(Channel(dst.Get(2, 1), 8), 25u);  // rows 2..3
}

TEST(ResizeBitmap, OnePixelWideSourceIsSpreadOverTheGrownAxis) {
    // There is no pair of pixels to interpolate between: every column repeats the one column.
    Picture src(1, 2), dst(4, 4, 0x123456);
    src.Set(0, 0, 0x000000);
    src.Set(0, 1, 0x0000FF);
    ASSERT_EQ(ResizeBitmap(&src.bm, &dst.bm), 1);
    // Down the picture two rows grow to four, so blue takes steps of 255 / 3 = 85 = 0x55. The
    // destination started as 0x123456, so an unwritten column would show.
    for (LONG x = 0; x < 4; ++x) {
        EXPECT_EQ(dst.Get(x, 0), 0x000000u);
        EXPECT_EQ(dst.Get(x, 1), 0x000055u);
        EXPECT_EQ(dst.Get(x, 3), 0x0000FFu);
    }
    // With a single pixel neither axis has a pair to interpolate between.
    Picture one(1, 1, 0xABCDEF), big(3, 3);
    ASSERT_EQ(ResizeBitmap(&one.bm, &big.bm), 1);
    EXPECT_EQ(big.Get(2, 2), 0xABCDEFu);
}

TEST(ResizeBitmap, RefusesBadArgumentsWithTheirLine) {
    Picture a(4, 4), b(2, 2);
    struct Case {
        // Changes header fields on copies. The row length of 4 is too short for 4 pixels of 3
        // bytes, and the last case sets both depths to 16 so that the types still match and the
        // depth check is reached.
        std::function<void(BITMAP&, BITMAP&)> spoil;
        const char* line;
    } cases[] = {
        {[](BITMAP& s, BITMAP&) { s.bmWidth = 0; }, "ResizeBitmap : Bad parameters\n"},
        {[](BITMAP&, BITMAP& d) { d.bmHeight = 0; }, "ResizeBitmap : Bad parameters\n"},
        {[](BITMAP&, BITMAP& d) { d.bmBitsPixel = 0; }, "ResizeBitmap : Bad parameters\n"},
        {[](BITMAP& s, BITMAP&) { s.bmWidthBytes = 4; }, "ResizeBitmap : Bad parameters\n"},
        {[](BITMAP& s, BITMAP&) { s.bmPlanes = 2; }, "ResizeBitmap : Different types for Source and Destination Bitmap\n"},
        {[](BITMAP& s, BITMAP& d) { s.bmBitsPixel = d.bmBitsPixel = 16; }, "ResizeBitmap : Bitmap color depth must be 24 bpp\n"},
    };
    for (auto& c : cases) {
        // Fresh copies for every case, so one spoiled field does not carry over into the next.
        BITMAP s = a.bm, d = b.bm;
        c.spoil(s, d);
        LogCapture log;
        EXPECT_EQ(ResizeBitmap(&s, &d), 0);
        EXPECT_EQ(log.Text(), c.line);
    }
    // The null case stands apart because spoil takes references and cannot express a missing
    // bitmap.
    LogCapture log;
    EXPECT_EQ(ResizeBitmap(nullptr, &b.bm), 0);
    EXPECT_EQ(log.Text(), "ResizeBitmap : NULL parameters\n");
}

}  // namespace
