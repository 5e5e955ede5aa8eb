// The embedded font image, its glyph tables, the panel images and text measuring.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "printer.h"

using namespace print3d;

namespace {

bool ExpectedGlyph(int code) {
    if (code >= 1 && code <= 4) return true;  // the key legend
    if (code < 33 || code > 122) return false;
    return code != 35 && code != 60 && code != 62 && code != 91 && code != 93 && code != 94 && code != 96;
}

struct FontLayout {
    const char* name;
    const float *u, *v, *width;
    std::set<int> bandTops;  // exclusive top rows of the bands
    int firstRowBelowTop;    // glyph rows: top - firstRowBelowTop - (rows - 1) .. top - firstRowBelowTop
    int rows;
};

const FontLayout kFonts[] = {
    {"large", bigGlyphU, bigGlyphV, bigGlyphWidth, {76, 106, 136, 166, 196, 226, 256}, 2, 28},
    {"small", smallGlyphU, smallGlyphV, smallGlyphWidth, {12, 27, 42}, 1, 12},
};

int Texels(float value) { return int(std::lround(value * 256.0f)); }
uint8_t Pixel(int row, int col) { return font::fontImage[row * 256 + col]; }

TEST(FontTest, SameCodesInBothFonts) {
    int count = 0;
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(bigGlyphWidth[c] > 0, ExpectedGlyph(c)) << c;
        EXPECT_EQ(smallGlyphWidth[c] > 0, ExpectedGlyph(c)) << c;
        count += bigGlyphWidth[c] > 0;
    }
    EXPECT_EQ(count, 87);
}

TEST(FontTest, CellsLieInTheirBandsWithoutOverlapAndHoldInk) {
    for (const FontLayout& f : kFonts) {
        SCOPED_TRACE(f.name);
        std::set<int> usedTops;
        bool covered[256][256] = {};
        for (int c = 0; c < 256; ++c) {
            if (f.width[c] <= 0) continue;
            SCOPED_TRACE(c);
            // Every value is a whole number of texels.
            ASSERT_FLOAT_EQ(f.u[c] * 256, float(Texels(f.u[c])));
            ASSERT_FLOAT_EQ(f.v[c] * 256, float(Texels(f.v[c])));
            ASSERT_FLOAT_EQ(f.width[c] * 256, float(Texels(f.width[c])));
            const int left = Texels(f.u[c]), right = left + Texels(f.width[c]), top = Texels(f.v[c]);
            ASSERT_TRUE(f.bandTops.count(top));
            usedTops.insert(top);
            ASSERT_GE(left, 1);
            ASSERT_LE(right, 255);
            int ink = 0;
            for (int row = top - f.firstRowBelowTop - (f.rows - 1); row <= top - f.firstRowBelowTop; ++row) {
                for (int col = left; col < right; ++col) {
                    ASSERT_FALSE(covered[row][col]) << "cells overlap at " << row << "," << col;
                    covered[row][col] = true;
                    ink += Pixel(row, col) > 0;
                }
            }
            EXPECT_GT(ink, 0);
        }
        EXPECT_EQ(usedTops, f.bandTops) << "every band is used";
        // Ink only inside cells of this font or of the other one: check after both are known.
        static bool all[256][256] = {};
        for (int r = 0; r < 256; ++r)
            for (int col = 0; col < 256; ++col) all[r][col] = all[r][col] || covered[r][col];
        if (&f == &kFonts[1]) {
            for (int r = 0; r < 256; ++r)
                for (int col = 0; col < 256; ++col)
                    if (Pixel(r, col) != 0) {
                        ASSERT_TRUE(all[r][col]) << "stray ink at row " << r << " column " << col;
                    }
        }
    }
}

// Glyphs are stored upside down: a glyph's top is at its higher rows.
TEST(FontTest, GlyphsAreStoredUpsideDown) {
    for (const FontLayout& f : kFonts) {
        SCOPED_TRACE(f.name);
        // Mean depth of the ink below the cell's top row, for a character high up and one low.
        auto meanDepth = [&](int c) {
            const int left = Texels(f.u[c]), right = left + Texels(f.width[c]);
            const int topRow = Texels(f.v[c]) - f.firstRowBelowTop;
            double sum = 0, weight = 0;
            for (int d = 0; d < f.rows; ++d)
                for (int col = left; col < right; ++col) {
                    sum += d * Pixel(topRow - d, col);
                    weight += Pixel(topRow - d, col);
                }
            return sum / weight;
        };
        EXPECT_LT(meanDepth('\''), meanDepth('.'));
        EXPECT_LT(meanDepth('T'), meanDepth('_'));
    }
}

TEST(FontTest, PanelImages) {
    // Stored pixels: grey in all three colour nibbles, alpha inverted (0 = opaque).
    struct Case {
        int image, row, col;
        uint16_t stored;
    };
    const Case cases[] = {
        {0, 0, 0, 0x0111},  {0, 15, 0, 0x0888},  {0, 5, 5, 0x1CCC},  {0, 7, 7, 0x2FFF},
        {0, 10, 6, 0x1CCC}, {0, 11, 6, 0x0666},  {0, 4, 5, 0x0BBB}, {1, 0, 0, 0x2FFF},
        {1, 9, 14, 0x2FFF}, {2, 5, 5, 0x0CCC},   {2, 7, 7, 0x0FFF},  {3, 3, 12, 0x0FFF},
    };
    for (int i = 0; i < 4; ++i) {
        const auto& block = font::panelImages[i];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), 4), "KOBW");
        const uint8_t rest[12] = {0x08, 0x02, 0, 0, 0x02, 0x09, 0, 0, 16, 0, 16, 0};
        for (int b = 0; b < 12; ++b) EXPECT_EQ(block[4 + b], rest[b]) << "image " << i << " byte " << 4 + b;
    }
    for (const Case& c : cases) {
        const auto& block = font::panelImages[c.image];
        const int at = 16 + 2 * (c.row * 16 + c.col);
        EXPECT_EQ(block[at] | block[at + 1] << 8, c.stored) << "image " << c.image + 1 << " at " << c.row << "," << c.col;
    }
    // Flat images are uniform.
    for (int p = 0; p < 256; ++p) {
        ASSERT_EQ(font::panelImages[1][16 + 2 * p] | font::panelImages[1][17 + 2 * p] << 8, 0x2FFF);
        ASSERT_EQ(font::panelImages[3][16 + 2 * p] | font::panelImages[3][17 + 2 * p] << 8, 0x0FFF);
    }
}

TEST(MeasureTextTest, Widths) {
    const float zero = bigGlyphWidth['0'] * 255.0f;
    const float smallZero = smallGlyphWidth['0'] * 255.0f;
    struct Case {
        float scale;
        const char* text;
        float expected;
    };
    const Case cases[] = {
        {1.0f, "", 0.0f},
        {1.0f, "10", 2 * zero},
        {1.0f, "11", 2 * zero},
        {0.5f, "1234567890", 10 * zero * 0.5f},
        {1.0f, " ", 10.0f},
        {0.6f, "  ", 12.0f},
        {-1.0f, " ", 5.0f},
        {-1.0f, "19", 2 * smallZero},
        {1.0f, "#<>[]^`\n\x7f\xc8\xff", 0.0f},  // codes without a glyph
        {1.0f, "A!", (bigGlyphWidth['A'] + bigGlyphWidth['!']) * 255.0f},
        {-0.5f, "A", smallGlyphWidth['A'] * 255.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(MeasureText(c.scale, c.text), c.expected) << c.scale << " '" << c.text << "'";
}

}  // namespace
