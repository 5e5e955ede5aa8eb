/*
 * Tests the two-dimensional real Fourier transform and the low-pass window applied to its
 * spectrum. A Grid holds the 1-based array and the separate `speq` column that both functions work
 * on in place, so a test that needs the input afterwards fills a second Grid from the same seed.
 * The fast and reference kernels are held against a direct sum, against their own inverse and
 * against each other; the window is measured on a spectrum of ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "support.h"

using namespace texture_test;

namespace {

using Transform = void (*)(float**, float*, unsigned, unsigned, int);

// Owns its three allocations through raw pointers and frees them in the destructor, so it is
// passed by reference and not copied.
struct Grid {
    unsigned rows, cols;
    float** m;
    float* speq;
    Grid(unsigned r, unsigned c) : rows(r), cols(c) {
        // Rows x cols floats in one block behind 1-based row pointers.
        m = (float**)malloc((r + 1) * sizeof(float*));
        // One float more than r * c, because columns count from 1 as well: m[i][j] is block[(i -
        // 1) * c + j], which ends at block[r * c]. m[0] keeps the block's start for free().
        float* block = (float*)calloc((size_t)r * c + 1, sizeof(float));
        m[0] = block;
        for (unsigned i = 1; i <= r; ++i) m[i] = block + (size_t)(i - 1) * c;
        // Two floats for each row, real then imaginary, at 2r - 1 and 2r; element 0 is unused.
        speq = (float*)calloc(2 * r + 1, sizeof(float));
    }
    ~Grid() {
        free(m[0]);
        free(m);
        free(speq);
    }
    // The same seed and size give the same values, which is how the tests obtain an untouched copy
    // of an input.
    void Random(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(0.0f, 255.0f);
        for (unsigned i = 1; i <= rows; ++i)
            for (unsigned j = 1; j <= cols; ++j) m[i][j] = d(rng);
    }
};

// H(f2, f3) = sum a[r][q] exp(+2 pi i (f2 r / R + f3 q / K)), straight from the definition.
std::complex<double> DFT(const Grid& g, unsigned f2, unsigned f3) {
    std::complex<double> sum = 0;
    for (unsigned r = 0; r < g.rows; ++r)
        for (unsigned q = 0; q < g.cols; ++q) {
            const double a = 2 * M_PI * ((double)f2 * r / g.rows + (double)f3 * q / g.cols);
            sum += (double)g.m[r + 1][q + 1] * std::complex<double>(cos(a), sin(a));
        }
    return sum;
}

struct Kernel {
    const char* name;
    Transform t;
};
const Kernel kKernels[] = {{"fast", RealFFT2D}, {"reference", texture::RealFFT2DReference}};

TEST(RealFFT2D, PackedSpectrumMatchesTheDefinition) {
    // Kept small because DFT sums the whole array for each frequency it is asked for.
    const unsigned sizes[][2] = {{16, 16}, {8, 32}, {32, 16}, {4, 8}, {2, 4}};
    for (const auto& k : kKernels) {
        for (const auto& s : sizes) {
            Grid g(s[0], s[1]), in(s[0], s[1]);
            g.Random(s[0] * 100 + s[1]);
            in.Random(s[0] * 100 + s[1]);
            k.t(g.m, g.speq, s[0], s[1], 1);
            double worst = 0;
            for (unsigned r = 1; r <= s[0]; ++r) {
                // Only half the columns are stored, since for real input the rest are complex
                // conjugates of these. With 32 columns, the pairs for f3 = 0 to 15 fill a row and
                // f3 = 16 goes to `speq`.
                for (unsigned f3 = 0; f3 < s[1] / 2; ++f3) {
                    const auto want = DFT(in, r - 1, f3);
                    worst = std::max(worst, std::abs(want - std::complex<double>(g.m[r][2 * f3 + 1], g.m[r][2 * f3 + 2])));
                }
                const auto nyquist = DFT(in, r - 1, s[1] / 2);
                worst = std::max(worst, std::abs(nyquist - std::complex<double>(g.speq[2 * r - 1], g.speq[2 * r])));
            }
            // Values up to 255 x rows x cols; float rounding over log2 stages.
            EXPECT_LT(worst, 2e-3 * s[0] * s[1]) << k.name << " " << s[0] << "x" << s[1];
        }
    }
}

TEST(RealFFT2D, InverseReturnsTheArrayScaledByHalfItsSize) {
    for (const auto& k : kKernels) {
        Grid g(64, 32), in(64, 32);
        g.Random(4);
        in.Random(4);
        k.t(g.m, g.speq, 64, 32, 1);
        k.t(g.m, g.speq, 64, 32, -1);
        // Neither direction normalises, so the round trip multiplies by 64 * 32 / 2 = 1024, which
        // this factor undoes.
        const float scale = 2.0f / (64 * 32);
        for (unsigned r = 1; r <= 64; ++r)
            for (unsigned c = 1; c <= 32; ++c) ASSERT_NEAR(g.m[r][c] * scale, in.m[r][c], 2e-3) << k.name;
    }
}

TEST(RealFFT2D, FastKernelAgreesWithTheReference) {
    const unsigned sizes[][2] = {{64, 64}, {256, 128}, {16, 512}};
    for (const auto& s : sizes) {
        // The comparison says something about the fast kernel only for sizes that it accepts.
        ASSERT_TRUE(texture::FastFFTAvailable(s[0], s[1]));
        Grid a(s[0], s[1]), b(s[0], s[1]);
        a.Random(s[0] + s[1]);
        b.Random(s[0] + s[1]);
        RealFFT2D(a.m, a.speq, s[0], s[1], 1);
        texture::RealFFT2DReference(b.m, b.speq, s[0], s[1], 1);
        double worst = 0, peak = 0;
        for (unsigned r = 1; r <= s[0]; ++r) {
            for (unsigned c = 1; c <= s[1]; ++c) {
                worst = std::max(worst, (double)std::fabs(a.m[r][c] - b.m[r][c]));
                peak = std::max(peak, (double)std::fabs(b.m[r][c]));
            }
            worst = std::max(worst, (double)std::fabs(a.speq[2 * r - 1] - b.speq[2 * r - 1]));
        }
        // The bound is relative to the largest value, because the spectrum grows with the size of
        // the array.
        EXPECT_LT(worst, 1e-5 * peak) << s[0] << "x" << s[1];
    }
}

TEST(RealFFT2D, RefusesRowsThatAreNotContiguous) {
    Grid g(8, 8);
    float* detached = (float*)calloc(9, sizeof(float));
    float* saved = g.m[8];
    g.m[8] = detached;
    g.m[3][3] = 1.0f;
    LogCapture log;
    RealFFT2D(g.m, g.speq, 8, 8, 1);
    EXPECT_EQ(log.Text(), "RealFFT2D : Data array size does not match parameters\n");
    // The 1 would not survive a transform: this element would become the real part for f2 = 2, f3
    // = 1, which is cos(2 pi * 0.75) = 0.
    EXPECT_EQ(g.m[3][3], 1.0f);
    g.m[8] = saved;
    free(detached);
}

// -- Low-pass window --

TEST(ApplyLowPassFilter, WindowOrderShapesTheSpectrum) {
    // With each coefficient set to 1, the element read back is the window's weight at row `i` and
    // frequency column `k`, both counted from 1.
    auto filtered = [](int order, unsigned i, unsigned k) {
        Grid g(16, 16);
        for (unsigned r = 1; r <= 16; ++r) {
            for (unsigned c = 1; c <= 16; ++c) g.m[r][c] = 1.0f;
            g.speq[2 * r - 1] = g.speq[2 * r] = 1.0f;
        }
        ApplyLowPassFilter(g.m, g.speq, 16, 0.5f, order);
        return g.m[i][2 * k - 1];
    };
    // The constant term passes; below 2 the order changes nothing.
    for (int order : {2, 8, 14, 20, 40}) EXPECT_FLOAT_EQ(filtered(order, 1, 1), 1.0f) << order;
    for (int order : {0, 1}) EXPECT_FLOAT_EQ(filtered(order, 5, 5), 1.0f) << order;
    // Radial frequency r = sqrt(fx^2 + fy^2), w = 1 - (r / 0.5)^order: at fx = fy = 4/16,
    // r / 0.5 = 0.7071, so w = 0.5 for order 2 and 1 - 0.5^7 for order 14.
    EXPECT_NEAR(filtered(2, 5, 5), 0.5f, 1e-6);
    EXPECT_NEAR(filtered(14, 5, 5), 1.0f - 1.0f / 128, 1e-6);
    // Rows above n/2 + 1 are negative frequencies: row 13 is fy = 4/16 like row 5.
    EXPECT_FLOAT_EQ(filtered(2, 13, 5), filtered(2, 5, 5));
    // Orders above 20 act as 20.
    EXPECT_FLOAT_EQ(filtered(40, 5, 5), filtered(20, 5, 5));
}

TEST(ApplyLowPassFilter, RefusesWrongParameters) {
    Grid g(4, 4);
    g.m[2][2] = 3.0f;
    // The cutoff divides the frequency, so zero and negative values are refused and the array
    // stays as it was.
    for (float cutoff : {0.0f, -1.0f}) {
        LogCapture log;
        ApplyLowPassFilter(g.m, g.speq, 4, cutoff, 2);
        EXPECT_EQ(log.Text(), "ApplyLowPassFilter : Wrong parameters\n");
    }
    LogCapture log;
    ApplyLowPassFilter(nullptr, g.speq, 4, 0.5f, 2);
    EXPECT_EQ(log.Text(), "ApplyLowPassFilter : Wrong parameters\n");
    EXPECT_EQ(g.m[2][2], 3.0f);
}

}  // namespace
