// Resampling of a 24-bit picture to another size, each axis on its own: an axis that shrinks (or
// keeps its size) is reduced by box averages over whole source pixels; an axis that grows is
// enlarged by linear interpolation, corner-aligned (first and last source pixels land on the
// first and last destination pixels). Both axes growing give bilinear blocks.
#include <vector>

#include "stages.h"

using texture::PixelOf;

namespace {

// A run of source pixels averaged into one destination pixel.
struct Span {
    LONG begin;
    LONG length;
};

// Reduction spans for ratio r = s / t: destination d covers trunc(d r) for
// trunc(S(d + 1)) - trunc(S(d)) pixels, S being a running single-precision sum of r. The span is
// kept inside the source and at least one pixel long whatever the rounding did.
std::vector<Span> ReductionSpans(LONG s, LONG t) {
    std::vector<Span> spans((size_t)t);
    float r = (float)s / (float)t;
    float sum = 0.0f;
    for (LONG d = 0; d < t; ++d) {
        float next = sum + r;
        LONG begin = (LONG)((float)d * r);
        LONG length = (LONG)next - (LONG)sum;
        if (begin > s - 1) begin = s - 1;
        if (length < 1) length = 1;
        if (begin + length > s) length = s - begin;
        spans[(size_t)d] = {begin, length};
        sum = next;
    }
    return spans;
}

// A pair of neighbouring source pixels (i, i + 1) interpolated over destination first .. first + n - 1.
struct Block {
    LONG i0, i1;
    LONG first;
    LONG n;
};

// Enlargement blocks for source size s, destination size t > s. Neighbouring blocks share their
// boundary pixel. A source of one pixel has no pair: its one block spreads the pixel over the
// whole axis.
std::vector<Block> EnlargementBlocks(LONG s, LONG t) {
    std::vector<Block> blocks;
    if (s == 1) {
        blocks.push_back({0, 0, 0, t});
        return blocks;
    }
    float e = (float)(t - 1) / (float)(s - 1);
    for (LONG i = 0; i + 1 < s; ++i) {
        LONG first = (LONG)((float)i * e);
        LONG last = (LONG)(((int64_t)(i + 1) * (t - 1)) / (s - 1));
        if (first > last) first = last;
        blocks.push_back({i, i + 1, first, last - first + 1});
    }
    return blocks;
}

inline BYTE ToByte(float v) { return v <= 0.0f ? 0 : v >= 255.0f ? 255 : (BYTE)v; }

// Mean of a box of source pixels; the integer sums are scaled by 1 / count and truncated.
void BoxAverage(const BITMAP* bm, LONG x, LONG y, LONG width, LONG height, LONG count, int* red, int* green,
                int* blue) {
    uint32_t sb = 0, sg = 0, sr = 0;
    for (LONG j = 0; j < height; ++j) {
        const BYTE* p = PixelOf(bm, x, y + j);
        for (LONG i = 0; i < width; ++i, p += 3) {
            sb += p[0];
            sg += p[1];
            sr += p[2];
        }
    }
    float inv = 1.0f / (float)count;
    *blue = (int)((float)sb * inv);
    *green = (int)((float)sg * inv);
    *red = (int)((float)sr * inv);
}

// Writes n pixels from colour 0 to colour 1 of (reds, greens, blues), stepping by (dx, dy) from
// (x, y). The step is added to a running single-precision value; each sample is truncated.
void Lerp(BITMAP* dst, const float reds[2], const float greens[2], const float blues[2], LONG x, LONG y, LONG dx,
          LONG dy, LONG n) {
    float r = reds[0], g = greens[0], b = blues[0];
    float sr = 0, sg = 0, sb = 0;
    if (n > 1) {
        sr = (reds[1] - reds[0]) / (float)(n - 1);
        sg = (greens[1] - greens[0]) / (float)(n - 1);
        sb = (blues[1] - blues[0]) / (float)(n - 1);
    }
    for (LONG k = 0; k < n; ++k, x += dx, y += dy) {
        BYTE* p = PixelOf(dst, x, y);
        p[0] = ToByte(b);
        p[1] = ToByte(g);
        p[2] = ToByte(r);
        r += sr;
        g += sg;
        b += sb;
    }
}

void LerpColumn(BITMAP* dst, const float reds[2], const float greens[2], const float blues[2], LONG x, LONG y0,
                LONG n) {
    Lerp(dst, reds, greens, blues, x, y0, 0, 1, n);
}

void LerpRow(BITMAP* dst, const float reds[2], const float greens[2], const float blues[2], LONG x0, LONG y,
             LONG n) {
    Lerp(dst, reds, greens, blues, x0, y, 1, 0, n);
}

// Fills a block bilinearly from four corners given in the order (x, y), (x + 1, y), (x, y + 1),
// (x + 1, y + 1): each row runs from its left edge colour (interpolated down the left pair) to its
// right edge colour (down the right pair).
void LerpBlock(BITMAP* dst, const float reds[4], const float greens[4], const float blues[4], LONG x0, LONG y0,
               LONG columns, LONG rows) {
    float lr = reds[0], lg = greens[0], lb = blues[0];
    float rr = reds[1], rg = greens[1], rb = blues[1];
    float dlr = 0, dlg = 0, dlb = 0, drr = 0, drg = 0, drb = 0;
    if (rows > 1) {
        float inv = (float)(rows - 1);
        dlr = (reds[2] - reds[0]) / inv;
        dlg = (greens[2] - greens[0]) / inv;
        dlb = (blues[2] - blues[0]) / inv;
        drr = (reds[3] - reds[1]) / inv;
        drg = (greens[3] - greens[1]) / inv;
        drb = (blues[3] - blues[1]) / inv;
    }
    for (LONG row = 0; row < rows; ++row) {
        float rs[2] = {lr, rr}, gs[2] = {lg, rg}, bs[2] = {lb, rb};
        LerpRow(dst, rs, gs, bs, x0, y0 + row, columns);
        lr += dlr, lg += dlg, lb += dlb;
        rr += drr, rg += drg, rb += drb;
    }
}

void Corner(const BITMAP* bm, LONG x, LONG y, float* r, float* g, float* b) {
    const BYTE* p = PixelOf(bm, x, y);
    *b = p[0];
    *g = p[1];
    *r = p[2];
}

}  // namespace

int ResizeBitmap(const BITMAP* src, BITMAP* dst) {
    if (!src || !dst) {
        texture::Log("ResizeBitmap : NULL parameters\n");
        return 0;
    }
    // A picture without pixels, or rows too short for their pixels, cannot be read or written.
    if (src->bmWidth <= 0 || src->bmHeight <= 0 || src->bmBitsPixel == 0 || dst->bmWidth <= 0 ||
        dst->bmHeight <= 0 || dst->bmBitsPixel == 0 || !src->bmBits || !dst->bmBits) {
        texture::Log("ResizeBitmap : Bad parameters\n");
        return 0;
    }
    if (src->bmType != dst->bmType || src->bmPlanes != dst->bmPlanes || src->bmBitsPixel != dst->bmBitsPixel) {
        texture::Log("ResizeBitmap : Different types for Source and Destination Bitmap\n");
        return 0;
    }
    if (src->bmBitsPixel != 24) {
        texture::Log("ResizeBitmap : Bitmap color depth must be 24 bpp\n");
        return 0;
    }
    if (src->bmWidthBytes < 3 * src->bmWidth || dst->bmWidthBytes < 3 * dst->bmWidth) {
        texture::Log("ResizeBitmap : Bad parameters\n");
        return 0;
    }

    const LONG sw = src->bmWidth, sh = src->bmHeight, dw = dst->bmWidth, dh = dst->bmHeight;
    const bool growX = sw < dw, growY = sh < dh;

    if (growX && growY) {
        auto bx = EnlargementBlocks(sw, dw);
        auto by = EnlargementBlocks(sh, dh);
        for (const Block& yb : by) {
            for (const Block& xb : bx) {
                float r[4], g[4], b[4];
                Corner(src, xb.i0, yb.i0, &r[0], &g[0], &b[0]);
                Corner(src, xb.i1, yb.i0, &r[1], &g[1], &b[1]);
                Corner(src, xb.i0, yb.i1, &r[2], &g[2], &b[2]);
                Corner(src, xb.i1, yb.i1, &r[3], &g[3], &b[3]);
                LerpBlock(dst, r, g, b, xb.first, yb.first, xb.n, yb.n);
            }
        }
    } else if (!growX && !growY) {
        auto sx = ReductionSpans(sw, dw);
        auto sy = ReductionSpans(sh, dh);
        for (LONG yd = 0; yd < dh; ++yd) {
            const Span& ys = sy[(size_t)yd];
            BYTE* out = PixelOf(dst, 0, yd);
            for (LONG xd = 0; xd < dw; ++xd, out += 3) {
                const Span& xs = sx[(size_t)xd];
                int r, g, b;
                BoxAverage(src, xs.begin, ys.begin, xs.length, ys.length, xs.length * ys.length, &r, &g, &b);
                out[0] = (BYTE)b;
                out[1] = (BYTE)g;
                out[2] = (BYTE)r;
            }
        }
    } else if (!growX) {
        // x shrinks, y grows: each reduced column is interpolated down the grown height.
        auto sx = ReductionSpans(sw, dw);
        auto by = EnlargementBlocks(sh, dh);
        for (LONG xd = 0; xd < dw; ++xd) {
            const Span& xs = sx[(size_t)xd];
            for (const Block& yb : by) {
                int r0, g0, b0, r1, g1, b1;
                BoxAverage(src, xs.begin, yb.i0, xs.length, 1, xs.length, &r0, &g0, &b0);
                BoxAverage(src, xs.begin, yb.i1, xs.length, 1, xs.length, &r1, &g1, &b1);
                float rs[2] = {(float)r0, (float)r1}, gs[2] = {(float)g0, (float)g1}, bs[2] = {(float)b0, (float)b1};
                LerpColumn(dst, rs, gs, bs, xd, yb.first, yb.n);
            }
        }
    } else {
        // x grows, y shrinks: each reduced row is interpolated along the grown width.
        auto bx = EnlargementBlocks(sw, dw);
        auto sy = ReductionSpans(sh, dh);
        for (LONG yd = 0; yd < dh; ++yd) {
            const Span& ys = sy[(size_t)yd];
            for (const Block& xb : bx) {
                int r0, g0, b0, r1, g1, b1;
                BoxAverage(src, xb.i0, ys.begin, 1, ys.length, ys.length, &r0, &g0, &b0);
                BoxAverage(src, xb.i1, ys.begin, 1, ys.length, ys.length, &r1, &g1, &b1);
                float rs[2] = {(float)r0, (float)r1}, gs[2] = {(float)g0, (float)g1}, bs[2] = {(float)b0, (float)b1};
                LerpRow(dst, rs, gs, bs, xb.first, yd, xb.n);
            }
        }
    }
    return 1;
}
