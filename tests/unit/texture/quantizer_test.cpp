/*
 * Checks ColourQuantizer and MapBitmapToPalette, first on tiny pictures whose results can be
 * worked out by hand, then on noisy, photo-like ones. The quantizer tests hold the histogram
 * version to the same palette, entry by entry and in the same order, as
 * texture::ColourQuantizerReference. The mapping tests give hand-made palettes and read back one
 * index byte per pixel at y * width + x. The last test chains the two: the count the quantizer
 * returns becomes the palette size for the mapper, and the rebuilt picture is compared with the
 * source.
 */
#include <gtest/gtest.h>

#include <random>

#include "support.h"

using namespace texture_test;

namespace {

using Quantizer = int (*)(const BITMAP*, int, PALETTEENTRY*);
// Both versions share one signature: bitmap, number of colours wanted, palette to fill. The result
// is the number of entries produced, and 0 means a refusal.
struct QuantizerCase {
    const char* name;
    Quantizer q;
};
// Running both over the same hand-worked cases pins the reference too, so the later comparison
// does not rest on mere agreement.
const QuantizerCase kQuantizers[] = {{"histogram", ColourQuantizer}, {"reference", texture::ColourQuantizerReference}};

// Packs an entry as 0x00RRGGBB, the layout Picture::Get returns. peFlags is left out, so no
// comparison here depends on it.
uint32_t RGBOf(const PALETTEENTRY& e) { return (uint32_t)e.peRed << 16 | (uint32_t)e.peGreen << 8 | e.peBlue; }

TEST(ColourQuantizer, SmallPopulations) {
    struct Case {
        const char* what;
        LONG w, h;
        std::function<uint32_t(LONG, LONG)> fill;
        // The most colours the quantizer may use; the expected count can be lower.
        int colours;
        // The expected entries, in order unless there are three. In the "mean" case red averages
        // (255 + 0) / 2 = 127.5 and 0x80 = 128 is expected, so the mean rounds up.
        std::vector<uint32_t> palette;
    } cases[] = {
        // The initial priority forces one split; both halves then have no error.
        {"one colour", 9, 7, [](LONG, LONG) { return 0x3366CCu; }, 256, {0x3366CC, 0x3366CC}},
        // The cut falls at the boundary, where the total error is 0.
        {"black and white", 8, 8, [](LONG x, LONG y) { return ((x ^ y) & 1) ? 0xFFFFFFu : 0u; }, 16, {0x000000, 0xFFFFFF}},
        {"one pixel", 1, 1, [](LONG, LONG) { return 0xABCDEFu; }, 256, {0xABCDEF}},
        // Green and blue tie on the diagonal; the green row of the covariance (0, v, -v) puts
        // blue lower along the axis, so blue comes first.
        {"two pixels", 2, 1, [](LONG x, LONG) { return x ? 0x0000FFu : 0x00FF00u; }, 256, {0x0000FF, 0x00FF00}},
        // Fewer colours than asked for: splitting stops when every part has no error.
        {"three colours", 6, 1, [](LONG x, LONG) { return x < 2 ? 0x100000u : x < 4 ? 0x800000u : 0xF00000u; }, 16,
         {0x100000, 0x800000, 0xF00000}},
        // One colour asked for: the mean of all.
        {"mean", 2, 1, [](LONG x, LONG) { return x ? 0x000000u : 0xFF0000u; }, 1, {0x800000}},
    };
    for (const auto& q : kQuantizers) {
        for (const auto& c : cases) {
            Picture p(c.w, c.h);
            p.Fill(c.fill);
            PALETTEENTRY pal[256] = {};
            const int n = q.q(&p.bm, c.colours, pal);
            // The count must match first: "one colour" expects two equal entries, so duplicates
            // count as entries.
            ASSERT_EQ(n, (int)c.palette.size()) << q.name << ": " << c.what;
            std::vector<uint32_t> got;
            for (int i = 0; i < n; ++i) got.push_back(RGBOf(pal[i]));
            // Only the "three colours" case has three entries. Sorting leaves the order in which
            // its parts were split open, while the other cases do check the order.
            if (c.palette.size() == 3) std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.palette) << q.name << ": " << c.what;
        }
    }
}

TEST(ColourQuantizer, RefusesWithItsLine) {
    Picture p(4, 4);
    PALETTEENTRY pal[16];
    struct Case {
        const BITMAP* bm;
        int colours;
        PALETTEENTRY* pal;
        const char* line;
    };
    // These copies change only their own header field. p.bm stays as it was for the cases that
    // need a good bitmap.
    BITMAP empty = p.bm;
    empty.bmWidth = 0;
    BITMAP noPixels = p.bm;
    noPixels.bmBits = nullptr;
    const Case cases[] = {
        {nullptr, 16, pal, "ColourQuantizer : Bad parameters\n"},
        {&p.bm, 0, pal, "ColourQuantizer : Bad parameters\n"},
        {&p.bm, 16, nullptr, "ColourQuantizer : Bad parameters\n"},
        {&empty, 16, pal, "ColourQuantizer : Source Bitmap not set up correctly\n"},
        {&noPixels, 16, pal, "ColourQuantizer : Source Bitmap not set up correctly\n"},
    };
    for (const auto& c : cases) {
        // A new capture for each case starts at the current end of the log, so Text() holds this
        // call's output alone. Equality also proves that no second line was logged.
        LogCapture log;
        EXPECT_EQ(ColourQuantizer(c.bm, c.colours, c.pal), 0);
        EXPECT_EQ(log.Text(), c.line);
    }
}

TEST(ColourQuantizer, HistogramPaletteMatchesTheReference) {
    struct Case {
        const char* what;
        LONG w, h;
        int colours;
    } cases[] = {{"photo 16", 96, 80, 16}, {"photo 256", 128, 128, 256}, {"odd size", 33, 17, 256}};
    // Each case gets its own picture from seed 1, 2 or 3, the same on every run.
    uint32_t seed = 1;
    for (const auto& c : cases) {
        Picture p(c.w, c.h);
        FillPhotoLike(p, seed++);
        PALETTEENTRY fast[256] = {}, ref[256] = {};
        const int nf = ColourQuantizer(&p.bm, c.colours, fast);
        const int nr = texture::ColourQuantizerReference(&p.bm, c.colours, ref);
        // The loop below reads both palettes up to nf, which makes sense only if the counts agree.
        ASSERT_EQ(nf, nr) << c.what;
        for (int i = 0; i < nf; ++i) EXPECT_EQ(RGBOf(fast[i]), RGBOf(ref[i])) << c.what << " entry " << i;
    }
    // Few distinct colours, many pixels each: runs of identical colours.
    Picture blocks(64, 64);
    std::mt19937 rng(9);
    // Forty colours against 256 requested entries, so the palette has room for every colour.
    std::vector<uint32_t> colours(40);
    for (auto& c : colours) c = rng() & 0xFFFFFF;
    // Blocks are 5 wide and 3 high. A step right moves one colour on and a step down moves seven:
    // pixel (12, 4) takes colour 2 + 7 * 1 = 9.
    blocks.Fill([&](LONG x, LONG y) { return colours[(size_t)((x / 5 + 7 * (y / 3)) % 40)]; });
    PALETTEENTRY fast[256] = {}, ref[256] = {};
    const int nf = ColourQuantizer(&blocks.bm, 256, fast);
    ASSERT_EQ(nf, texture::ColourQuantizerReference(&blocks.bm, 256, ref));
    for (int i = 0; i < nf; ++i) EXPECT_EQ(RGBOf(fast[i]), RGBOf(ref[i])) << "entry " << i;
}

// -- Mapping --

TEST(MapBitmapToPalette, PaletteColoursMapToTheirFirstEntryWithoutDiffusion) {
    // Entries 2 and 4 repeat entries 0 and 1, so a correct result contains neither 2 nor 4.
    const PALETTEENTRY pal[5] = {{10, 20, 30, 0}, {200, 0, 0, 0}, {10, 20, 30, 0}, {0, 0, 255, 0}, {200, 0, 0, 0}};
    Picture p(6, 3);
    // The palette's three distinct colours as 0x00RRGGBB; 0x0A141E is (10, 20, 30). Exact matches
    // leave no error to pass on, so no neighbour is disturbed.
    const uint32_t cols[3] = {0x0A141E, 0xC80000, 0x0000FF};
    p.Fill([&](LONG x, LONG y) { return cols[(x + y) % 3]; });
    // 0xEE is no index of this palette, so a pixel the mapper skipped would fail the check.
    std::vector<BYTE> idx(18, 0xEE);
    MapBitmapToPalette(&p.bm, pal, 5, idx.data());
    const BYTE expected[3] = {0, 1, 3};
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 6; ++x) EXPECT_EQ(idx[(size_t)(y * 6 + x)], expected[(x + y) % 3]);
}

TEST(MapBitmapToPalette, MidGreyAlternatesBetweenBlackAndWhite) {
    const PALETTEENTRY pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Picture p(8, 1, 0x808080);
    BYTE idx[8];
    MapBitmapToPalette(&p.bm, pal, 2, idx);
    // 128 is 127 away from white and 128 from black, so pixel 0 becomes white. That error is
    // negative and darkens pixel 1 enough to turn it black, whose positive error makes pixel 2
    // white again.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(idx[x], (x & 1) ? 0 : 1) << x;
}

TEST(MapBitmapToPalette, ErrorReachesTheNextRow) {
    BYTE idx[4];
    const PALETTEENTRY pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // 110 maps to black; its error (clamped to 32) gives the pixel below 3 x 32 / 8 = 12 more.
    Picture q(2, 2, 0x000000);
    q.Set(0, 0, 0x6E6E6E);
    q.Set(0, 1, 0x7C7C7C);  // 124 + 12 = 136: white
    MapBitmapToPalette(&q.bm, pal, 2, idx);
    EXPECT_EQ(idx[0], 0);
    // The picture is 2 wide, so idx[2] is pixel (0, 1), directly below (0, 0).
    EXPECT_EQ(idx[2], 1);
    // The control: everything above is exactly black, so no error comes down and 124 is judged by
    // itself.
    Picture r(2, 2, 0x000000);
    r.Set(0, 1, 0x7C7C7C);  // without the error above: 124 is black
    MapBitmapToPalette(&r.bm, pal, 2, idx);
    EXPECT_EQ(idx[2], 0);
}

TEST(MapBitmapToPalette, EmptyPaletteMapsToIndexZero) {
    Picture p(5, 3, 0x123456);
    // The fill value differs from 0, so the zeros must have been written by the call.
    std::vector<BYTE> idx(15, 0xEE);
    MapBitmapToPalette(&p.bm, nullptr, 0, idx.data());
    for (BYTE i : idx) EXPECT_EQ(i, 0);
}

TEST(MapBitmapToPalette, QuantizedPhotoStaysCloseToTheOriginal) {
    Picture p(128, 128);
    FillPhotoLike(p, 42);
    PALETTEENTRY pal[256];
    const int n = ColourQuantizer(&p.bm, 256, pal);
    std::vector<BYTE> idx(128 * 128);
    MapBitmapToPalette(&p.bm, pal, n, idx.data());
    double se = 0;
    for (LONG y = 0; y < 128; ++y)
        for (LONG x = 0; x < 128; ++x) {
            const BYTE i = idx[(size_t)(y * 128 + x)];
            // The quantizer fills only n entries of pal, so the index has to be checked before
            // pal[i] is read.
            ASSERT_LT(i, n);
            const uint32_t c = p.Get(x, y);
            const int d[3] = {(int)(c >> 16) - pal[i].peRed, (int)((c >> 8) & 255) - pal[i].peGreen,
                              (int)(c & 255) - pal[i].peBlue};
            se += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    // The mean is taken over 3 * 128 * 128 = 49152 channel values. More than 30 dB means a mean
    // square error below 65025 / 1000 = 65, about 8 levels out of 255.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (3.0 * 128 * 128)));
    EXPECT_GT(psnr, 30.0);
}

}  // namespace
