#include <gtest/gtest.h>

#include "support.h"

using namespace texture_test;

namespace {

using Filter = int (*)(const BITMAP*, const BITMAP*, BITMAP*, BITMAP*);

struct FilterCase {
    const char* name;
    Filter filter;
};
const FilterCase kFilters[] = {{"2x2", CreateNextMipmapLevel2x2}, {"4x4", CreateNextMipmapLevel4x4}};

TEST(BoxFilter, UniformPictureStaysUniformAtEveryLevel) {
    for (const auto& f : kFilters) {
        for (uint32_t colour : {0xFFFFFFu, 0x000000u, 0x7F3A11u}) {
            Picture top(16, 8, colour);
            const BITMAP* src = &top.bm;
            Picture a(8, 4), b(4, 2), c(2, 1), d(1, 1);
            Picture* levels[] = {&a, &b, &c, &d};
            for (Picture* level : levels) {
                ASSERT_EQ(f.filter(src, nullptr, &level->bm, nullptr), 1);
                for (LONG y = 0; y < level->bm.bmHeight; ++y)
                    for (LONG x = 0; x < level->bm.bmWidth; ++x)
                        ASSERT_EQ(level->Get(x, y), colour) << f.name << " " << x << "," << y;
                src = &level->bm;
            }
        }
    }
}

TEST(BoxFilter, BlackAndWhiteHalvesAverageTo127) {
    // Both filters: the 2x2 mean, and the 4x4 kernel clamped onto a 2x2 picture (9/36 a pixel).
    for (const auto& f : kFilters) {
        Picture src(2, 2), dst(1, 1);
        src.Set(0, 1, 0xFFFFFF);
        src.Set(1, 1, 0xFFFFFF);
        ASSERT_EQ(f.filter(&src.bm, nullptr, &dst.bm, nullptr), 1);
        EXPECT_EQ(dst.Get(0, 0), 0x7F7F7Fu) << f.name;
    }
}

TEST(BoxFilter, AlphaWeightsKeepTransparentColoursOut) {
    Picture src(2, 2, 0x00FF00), alpha(2, 2), dst(1, 1), dstAlpha(1, 1);
    src.Set(0, 0, 0xFF0000);
    src.Set(1, 1, 0xFF0000);
    alpha.Set(0, 0, 0x800000);  // alpha 128 in the red byte
    alpha.Set(1, 1, 0x800000);
    ASSERT_EQ(CreateNextMipmapLevel2x2(&src.bm, &alpha.bm, &dst.bm, &dstAlpha.bm), 1);
    EXPECT_EQ(dst.Get(0, 0), 0xFF0000u);
    EXPECT_EQ(dstAlpha.Get(0, 0) >> 16, 64u);

    // 4x4 on the same picture: every source pixel weighs 9, alpha (2 x 9 x 128) / 36 = 64.
    ASSERT_EQ(CreateNextMipmapLevel4x4(&src.bm, &alpha.bm, &dst.bm, &dstAlpha.bm), 1);
    EXPECT_EQ(dst.Get(0, 0), 0xFF0000u);
    EXPECT_EQ(dstAlpha.Get(0, 0) >> 16, 64u);
}

TEST(BoxFilter, FullyTransparentBlockFallsBackToThePlainAverage) {
    for (const auto& f : kFilters) {
        Picture src(2, 2), alpha(2, 2), dst(1, 1), dstAlpha(1, 1, 0xFFFFFF);
        src.Set(0, 1, 0xFFFFFF);
        src.Set(1, 1, 0xFFFFFF);
        ASSERT_EQ(f.filter(&src.bm, &alpha.bm, &dst.bm, &dstAlpha.bm), 1);
        EXPECT_EQ(dst.Get(0, 0), 0x7F7F7Fu) << f.name;
        EXPECT_EQ(dstAlpha.Get(0, 0) >> 16, 0u) << f.name;
    }
}

TEST(BoxFilter, FourByFourKernelWeightsAndClamping) {
    // A single bright pixel at (2, 2) of a 4x4 picture: destination (1, 1) sees it with weight
    // 4 (inner tap), (0, 0) with weight 1 (outer corner), (1, 0) with weight 2.
    Picture src(4, 4), dst(2, 2);
    src.Set(2, 2, 0x0000FF);
    ASSERT_EQ(CreateNextMipmapLevel4x4(&src.bm, nullptr, &dst.bm, nullptr), 1);
    EXPECT_EQ(dst.Get(1, 1), (uint32_t)(255 * 4 * 0.027777778f));
    EXPECT_EQ(dst.Get(0, 0), (uint32_t)(255 * 1 * 0.027777778f));
    EXPECT_EQ(dst.Get(1, 0), (uint32_t)(255 * 2 * 0.027777778f));
    // A pixel on the border is read again for the clamped tap outside: (3, 3) weighs 4 + 2 + 2 + 1.
    Picture edge(4, 4), out(2, 2);
    edge.Set(3, 3, 0x0000FF);
    ASSERT_EQ(CreateNextMipmapLevel4x4(&edge.bm, nullptr, &out.bm, nullptr), 1);
    EXPECT_EQ(out.Get(1, 1), (uint32_t)(255 * 9 * 0.027777778f));
}

TEST(BoxFilter, OnePixelWideSourceReadsItsColumnTwice) {
    Picture src(1, 4), dst(1, 2);
    src.Fill([](LONG, LONG y) { return (uint32_t)(40 * y); });
    ASSERT_EQ(CreateNextMipmapLevel2x2(&src.bm, nullptr, &dst.bm, nullptr), 1);
    EXPECT_EQ(dst.Get(0, 0), 20u);
    EXPECT_EQ(dst.Get(0, 1), 100u);
}

}  // namespace
