// Two-dimensional real FFT in a packed layout, and a radial low-pass window over its spectrum.
//
// For isign = 1 a real R x K array (1-based rows of contiguous floats) becomes its spectrum
// H(f2, f3) = sum a[r][q] exp(2 pi i (f2 (r - 1) / R + f3 (q - 1) / K)) (positive exponent): row r
// holds the coefficients f3 = 0 .. K/2 - 1 as (real, imaginary) pairs, and the Nyquist column
// f3 = K/2 lives in `speq` (2R floats, 1-based). isign = -1 inverts without normalisation.
//
// The work is a complex transform of the R x K/2 array of (real, imaginary) pairs followed (or,
// inverting, preceded) by the split step that separates the spectra of the even and odd samples.
// Two kernels compute the complex transform:
//  - the reference: radix-2, one butterfly at a time, bit reversal in place, twiddles by the
//    double-precision recurrence, as written in RealFFT2DReference;
//  - the fast kernel: the same radix-2 decimation in time, but run on batches of 8 rows or 8
//    columns at once. A batch is gathered in bit-reversed order into a small buffer where each
//    element holds 8 complex values (8 real parts, then 8 imaginary parts), so every butterfly is
//    plain vector arithmetic with one twiddle broadcast to all 8 lanes; twiddles come from a table
//    computed in double precision. Columns are thereby read as contiguous 64-byte pieces rather
//    than one float at a power-of-two stride. The vector code is compiled for AVX2 and for the
//    baseline, and the loader picks one for the processor.
// Both give the same transform within float rounding; VARNEL_TEXTURE_SCALAR=1 forces the reference.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "stages.h"

// -- Matrices and vectors (1-based) --

float** AllocMatrix(unsigned n) {
    float** m = (float**)malloc(((size_t)n + 1) * sizeof(float*));
    if (!m) return nullptr;
    float* block = (float*)malloc(((size_t)n * n + 1) * sizeof(float));
    if (!block) {
        free(m);
        return nullptr;
    }
    m[0] = block;  // kept for FreeMatrix; never read as a row
    for (unsigned i = 1; i <= n; ++i) m[i] = block + (size_t)(i - 1) * n;
    return m;
}

void FreeMatrix(float** m) {
    if (!m) return;
    free(m[0]);
    free(m);
}

float* AllocVector(unsigned n) { return (float*)malloc(((size_t)n + 1) * sizeof(float)); }
void FreeVector(float* v) { free(v); }

namespace {

constexpr double kTwoPi = 6.28318530717959;

// -- Reference complex transform --

// In-place radix-2 transform of n complex values spaced `stride` floats apart (data[0] is the
// first real part), sign +1 or -1 in the exponent.
void ReferenceFFT1D(float* data, size_t n, size_t stride, int sign) {
    // Bit-reversal reordering.
    for (size_t i = 0, j = 0; i < n; ++i) {
        if (j > i) {
            float* a = data + i * stride;
            float* b = data + j * stride;
            std::swap(a[0], b[0]);
            std::swap(a[1], b[1]);
        }
        size_t bit = n >> 1;
        while (bit >= 1 && (j & bit)) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
    // Butterfly passes of span m = 2, 4, .., n.
    for (size_t m = 2; m <= n; m <<= 1) {
        const double theta = sign * kTwoPi / (double)m;
        const double wtemp = sin(0.5 * theta);
        const double wpr = -2.0 * wtemp * wtemp, wpi = sin(theta);
        double wr = 1.0, wi = 0.0;
        const size_t half = m >> 1;
        for (size_t j = 0; j < half; ++j) {
            for (size_t k = j; k < n; k += m) {
                float* a = data + k * stride;
                float* b = data + (k + half) * stride;
                const float tr = (float)(wr * b[0] - wi * b[1]);
                const float ti = (float)(wr * b[1] + wi * b[0]);
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
            const double w = wr;
            wr = w * wpr - wi * wpi + w;
            wi = wi * wpr + w * wpi + wi;
        }
    }
}

// Complex transform of the rows x cols complex array at `base` (rows of 2 cols floats): along the
// rows first, then across them.
void ReferenceFFT2D(float* base, size_t rows, size_t cols, int sign) {
    for (size_t r = 0; r < rows; ++r) ReferenceFFT1D(base + r * 2 * cols, cols, 2, sign);
    for (size_t c = 0; c < cols; ++c) ReferenceFFT1D(base + 2 * c, rows, 2 * cols, sign);
}

// -- Fast complex transform --

constexpr size_t kLanes = 8;                  // complex values per element
constexpr size_t kElement = 2 * kLanes;       // floats per element: 8 real parts, 8 imaginary parts

// Twiddles exp(sign 2 pi i k / n), k < n/2, computed in double precision.
struct Twiddles {
    std::vector<float> re, im;
};

const Twiddles& TwiddleTable(size_t n, int sign) {
    static std::mutex lock;
    static std::map<std::pair<size_t, int>, Twiddles> tables;
    std::lock_guard<std::mutex> guard(lock);
    Twiddles& t = tables[{n, sign}];
    if (t.re.empty()) {
        t.re.resize(n / 2 > 0 ? n / 2 : 1);
        t.im.resize(t.re.size());
        for (size_t k = 0; k < n / 2; ++k) {
            const double a = sign * kTwoPi * (double)k / (double)n;
            t.re[k] = (float)cos(a);
            t.im[k] = (float)sin(a);
        }
        if (n / 2 == 0) t.re[0] = 1.0f, t.im[0] = 0.0f;
    }
    return t;
}

std::vector<uint32_t> BitReversal(size_t n) {
    std::vector<uint32_t> rev(n);
    unsigned bits = 0;
    while (((size_t)1 << bits) < n) ++bits;
    for (size_t i = 0; i < n; ++i) {
        uint32_t r = 0;
        for (unsigned b = 0; b < bits; ++b)
            if (i & ((size_t)1 << b)) r |= 1u << (bits - 1 - b);
        rev[i] = r;
    }
    return rev;
}

typedef float v8 __attribute__((vector_size(32)));

// Butterfly passes over n elements already in bit-reversed order.
__attribute__((target_clones("avx2", "default"))) void BatchButterflies(float* buf, size_t n, const float* twRe,
                                                                        const float* twIm) {
    for (size_t half = 1; half < n; half <<= 1) {
        const size_t m = half << 1, step = n / m;
        for (size_t k = 0; k < n; k += m) {
            for (size_t j = 0; j < half; ++j) {
                float* a = buf + (k + j) * kElement;
                float* b = buf + (k + j + half) * kElement;
                const float wr = twRe[j * step], wi = twIm[j * step];
                v8 ar, ai, br, bi;
                memcpy(&ar, a, 32);
                memcpy(&ai, a + 8, 32);
                memcpy(&br, b, 32);
                memcpy(&bi, b + 8, 32);
                const v8 tr = wr * br - wi * bi;
                const v8 ti = wr * bi + wi * br;
                const v8 nbr = ar - tr, nbi = ai - ti;
                ar += tr;
                ai += ti;
                memcpy(a, &ar, 32);
                memcpy(a + 8, &ai, 32);
                memcpy(b, &nbr, 32);
                memcpy(b + 8, &nbi, 32);
            }
        }
    }
}

void FastFFT2D(float* base, size_t rows, size_t cols, int sign) {
    const size_t longest = rows > cols ? rows : cols;
    float* buf = (float*)aligned_alloc(64, longest * kElement * sizeof(float));
    if (!buf) {
        ReferenceFFT2D(base, rows, cols, sign);
        return;
    }
    const size_t rowFloats = 2 * cols;

    // Along the rows, 8 rows at a time: element c holds column c of the 8 rows.
    {
        const Twiddles& tw = TwiddleTable(cols, sign);
        const std::vector<uint32_t> rev = BitReversal(cols);
        for (size_t r0 = 0; r0 < rows; r0 += kLanes) {
            for (size_t c = 0; c < cols; ++c) {
                float* e = buf + (size_t)rev[c] * kElement;
                for (size_t l = 0; l < kLanes; ++l) {
                    const float* src = base + (r0 + l) * rowFloats + 2 * c;
                    e[l] = src[0];
                    e[kLanes + l] = src[1];
                }
            }
            BatchButterflies(buf, cols, tw.re.data(), tw.im.data());
            for (size_t c = 0; c < cols; ++c) {
                const float* e = buf + c * kElement;
                for (size_t l = 0; l < kLanes; ++l) {
                    float* dst = base + (r0 + l) * rowFloats + 2 * c;
                    dst[0] = e[l];
                    dst[1] = e[kLanes + l];
                }
            }
        }
    }
    // Across the rows, 8 columns at a time: element r holds the 8 columns of row r.
    {
        const Twiddles& tw = TwiddleTable(rows, sign);
        const std::vector<uint32_t> rev = BitReversal(rows);
        for (size_t c0 = 0; c0 < cols; c0 += kLanes) {
            for (size_t r = 0; r < rows; ++r) {
                float* e = buf + (size_t)rev[r] * kElement;
                const float* src = base + r * rowFloats + 2 * c0;
                for (size_t l = 0; l < kLanes; ++l) {
                    e[l] = src[2 * l];
                    e[kLanes + l] = src[2 * l + 1];
                }
            }
            BatchButterflies(buf, rows, tw.re.data(), tw.im.data());
            for (size_t r = 0; r < rows; ++r) {
                const float* e = buf + r * kElement;
                float* dst = base + r * rowFloats + 2 * c0;
                for (size_t l = 0; l < kLanes; ++l) {
                    dst[2 * l] = e[l];
                    dst[2 * l + 1] = e[kLanes + l];
                }
            }
        }
    }
    free(buf);
}

bool ScalarForced() {
    static const bool forced = [] {
        const char* v = getenv("VARNEL_TEXTURE_SCALAR");
        return v && *v && strcmp(v, "0") != 0;
    }();
    return forced;
}

// -- Split step --

// Separates (isign 1) or recombines (isign -1) the spectra of the even and odd samples of each
// row, pairing column i3 of row r with column K/2 + 2 - i3 of the mirror row. `twiddle(i3)` gives
// (wr, wi) for column i3. The reference runs i3 outside and rows inside with the recurrence; the
// fast path runs rows outside with a table. Every pair but the middle column (i3 = K/4 + 1) is
// touched by exactly one (row, i3), so only that column needs the reference's row order.
struct SplitParams {
    double c1, c2;
};

inline void SplitPair(float* a, float* b, float* s, float* t, double wr, double wi, SplitParams p) {
    const double h1r = p.c1 * (*a + *s), h1i = p.c1 * (*b - *t);
    const double h2i = p.c2 * (*a - *s), h2r = -p.c2 * (*b + *t);
    *a = (float)(h1r + wr * h2r - wi * h2i);
    *b = (float)(h1i + wr * h2i + wi * h2r);
    *s = (float)(h1r - wr * h2r + wi * h2i);
    *t = (float)(-h1i + wr * h2i + wi * h2r);
}

inline void SplitFirst(float** data, float* speq, unsigned r, unsigned rm, SplitParams p) {
    const double a = data[r][1], b = data[r][2], s = speq[2 * rm - 1], t = speq[2 * rm];
    const double h1r = p.c1 * (a + s), h1i = p.c1 * (b - t);
    const double h2i = p.c2 * (a - s), h2r = -p.c2 * (b + t);
    data[r][1] = (float)(h1r + h2r);
    data[r][2] = (float)(h1i + h2i);
    speq[2 * rm - 1] = (float)(h1r - h2r);
    speq[2 * rm] = (float)(h2i - h1i);
}

inline unsigned Mirror(unsigned r, unsigned rows) { return r == 1 ? 1 : rows - r + 2; }

void SplitReference(float** data, float* speq, unsigned rows, unsigned cols, int isign) {
    const double theta = isign * kTwoPi / (double)cols;
    const double wtemp = sin(0.5 * theta);
    const double wpr = -2.0 * wtemp * wtemp, wpi = sin(theta);
    const SplitParams p{0.5, -0.5 * isign};
    double wr = 1.0, wi = 0.0;
    for (unsigned i3 = 1; i3 <= (cols >> 2) + 1; ++i3) {
        for (unsigned r = 1; r <= rows; ++r) {
            const unsigned rm = Mirror(r, rows);
            if (i3 == 1) {
                SplitFirst(data, speq, r, rm, p);
            } else {
                const unsigned j3 = cols + 3 - 2 * i3;
                SplitPair(&data[r][2 * i3 - 1], &data[r][2 * i3], &data[rm][j3], &data[rm][j3 + 1], wr, wi, p);
            }
        }
        const double w = wr;
        wr = w * wpr - wi * wpi + w;
        wi = wi * wpr + w * wpi + wi;
    }
}

void SplitFast(float** data, float* speq, unsigned rows, unsigned cols, int isign) {
    const SplitParams p{0.5, -0.5 * isign};
    const unsigned middle = (cols >> 2) + 1;
    std::vector<double> wr(middle + 1), wi(middle + 1);
    for (unsigned i3 = 1; i3 <= middle; ++i3) {
        const double a = isign * kTwoPi * (double)(i3 - 1) / (double)cols;
        wr[i3] = cos(a);
        wi[i3] = sin(a);
    }
    for (unsigned r = 1; r <= rows; ++r) SplitFirst(data, speq, r, Mirror(r, rows), p);
    for (unsigned r = 1; r <= rows; ++r) {
        const unsigned rm = Mirror(r, rows);
        float* row = data[r];
        float* mirror = data[rm];
        for (unsigned i3 = 2; i3 < middle; ++i3) {
            const unsigned j3 = cols + 3 - 2 * i3;
            SplitPair(&row[2 * i3 - 1], &row[2 * i3], &mirror[j3], &mirror[j3 + 1], wr[i3], wi[i3], p);
        }
    }
    if (middle >= 2) {
        const unsigned j3 = cols + 3 - 2 * middle;
        for (unsigned r = 1; r <= rows; ++r) {
            const unsigned rm = Mirror(r, rows);
            SplitPair(&data[r][2 * middle - 1], &data[r][2 * middle], &data[rm][j3], &data[rm][j3 + 1], wr[middle],
                      wi[middle], p);
        }
    }
}

bool RowsContiguous(float** data, unsigned rows, unsigned cols) {
    return data && data[1] && data[rows] && (&data[rows][cols] - &data[1][1]) + 1 == (ptrdiff_t)rows * cols;
}

bool IsPowerOfTwo(unsigned v) { return v && !(v & (v - 1)); }

void RealFFT2DWith(float** data, float* speq, unsigned rows, unsigned cols, int isign, bool fast) {
    if (!data || !speq || rows < 1 || cols < 2 || !IsPowerOfTwo(rows) || !IsPowerOfTwo(cols) ||
        !RowsContiguous(data, rows, cols)) {
        texture::Log("RealFFT2D : Data array size does not match parameters\n");
        return;
    }
    float* base = &data[1][1];
    const size_t complexCols = cols / 2;
    const int sign = isign >= 0 ? 1 : -1;
    auto complexFFT = [&](int s) {
        if (fast)
            FastFFT2D(base, rows, complexCols, s);
        else
            ReferenceFFT2D(base, rows, complexCols, s);
    };
    if (sign == 1) {
        complexFFT(1);
        for (unsigned r = 1; r <= rows; ++r) {
            speq[2 * r - 1] = data[r][1];
            speq[2 * r] = data[r][2];
        }
    }
    if (fast)
        SplitFast(data, speq, rows, cols, sign);
    else
        SplitReference(data, speq, rows, cols, sign);
    if (sign == -1) complexFFT(-1);
}

}  // namespace

namespace texture {

bool FastFFTAvailable(unsigned rows, unsigned cols) { return rows % 8 == 0 && (cols / 2) % 8 == 0; }

void RealFFT2DReference(float** data, float* speq, unsigned rows, unsigned cols, int isign) {
    RealFFT2DWith(data, speq, rows, cols, isign, false);
}

}  // namespace texture

void RealFFT2D(float** data, float* speq, unsigned rows, unsigned cols, int isign) {
    RealFFT2DWith(data, speq, rows, cols, isign, !ScalarForced() && texture::FastFFTAvailable(rows, cols));
}

// -- Low-pass window --

void ApplyLowPassFilter(float** data, float* speq, unsigned n, float cutoff, int order) {
    if (cutoff <= 0.0f || !data || !speq) {
        texture::Log("ApplyLowPassFilter : Wrong parameters\n");
        return;
    }
    if (order < 2) return;
    if (order > 20) order = 20;
    const float p = (float)(1.0 / pow((double)cutoff, (double)order));
    const int h = order / 2;
    for (unsigned i = 1; i <= n; ++i) {
        const float fy = i <= n / 2 + 1 ? (float)(i - 1) / (float)n : (float)(n - i + 1) / (float)n;
        float w = 1.0f;
        for (unsigned k = 1; k <= n / 2; ++k) {
            const float fx = (float)(k - 1) / (float)n;
            w = 1.0f - p * powf(fx * fx + fy * fy, (float)h);
            if (w < 0.0f) w = 0.0f;
            data[i][2 * k - 1] *= w;
            data[i][2 * k] *= w;
        }
        speq[2 * i - 1] *= w;
        speq[2 * i] *= w;
    }
}
