// The next smaller mip-map level of a 24-bit picture by a 2x2 box or a 4x4 separable kernel.
// With an alpha bitmap each source colour is weighted by its alpha, so that transparent texels do
// not tint their opaque neighbours. Work is in storage order; both kernels are symmetric.
#include <algorithm>

#include "stages.h"

using texture::PixelOf;

namespace {

// Source indices are clamped to the picture, so a side of 1 reads its one pixel twice.
inline LONG Clamp(LONG i, LONG n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

// 1/36 as a 32-bit float, a little above 1/36: a uniform 255 stays 255.
constexpr float kInv36 = 0.027777778f;
constexpr int kWeights[4] = {1, 2, 2, 1};

}  // namespace

int CreateNextMipmapLevel2x2(const BITMAP* src, const BITMAP* srcAlpha, BITMAP* dst, BITMAP* dstAlpha) {
    const LONG sw = src->bmWidth, sh = src->bmHeight;
    const bool alpha = srcAlpha && dstAlpha;
    for (LONG y = 0; y < dst->bmHeight; ++y) {
        const LONG y0 = Clamp(2 * y, sh), y1 = Clamp(2 * y + 1, sh);
        for (LONG x = 0; x < dst->bmWidth; ++x) {
            const LONG x0 = Clamp(2 * x, sw), x1 = Clamp(2 * x + 1, sw);
            const BYTE* p[4] = {PixelOf(src, x0, y0), PixelOf(src, x1, y0), PixelOf(src, x0, y1),
                                PixelOf(src, x1, y1)};
            BYTE* out = PixelOf(dst, x, y);
            int sum[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < 3; ++c) sum[c] += p[k][c];
            if (!alpha) {
                for (int c = 0; c < 3; ++c) out[c] = (BYTE)(sum[c] >> 2);
                continue;
            }
            const BYTE a[4] = {PixelOf(srcAlpha, x0, y0)[2], PixelOf(srcAlpha, x1, y0)[2],
                               PixelOf(srcAlpha, x0, y1)[2], PixelOf(srcAlpha, x1, y1)[2]};
            const int A = a[0] + a[1] + a[2] + a[3];
            PixelOf(dstAlpha, x, y)[2] = (BYTE)(A >> 2);
            if (A == 0) {
                for (int c = 0; c < 3; ++c) out[c] = (BYTE)(sum[c] >> 2);
                continue;
            }
            const float inv = 1.0f / (float)A;
            for (int c = 0; c < 3; ++c) {
                int weighted = 0;
                for (int k = 0; k < 4; ++k) weighted += p[k][c] * a[k];
                out[c] = (BYTE)(int)((float)weighted * inv);
            }
        }
    }
    return 1;
}

int CreateNextMipmapLevel4x4(const BITMAP* src, const BITMAP* srcAlpha, BITMAP* dst, BITMAP* dstAlpha) {
    const LONG sw = src->bmWidth, sh = src->bmHeight;
    const bool alpha = srcAlpha && dstAlpha;
    for (LONG y = 0; y < dst->bmHeight; ++y) {
        LONG rows[4];
        for (int j = 0; j < 4; ++j) rows[j] = Clamp(2 * y - 1 + j, sh);
        for (LONG x = 0; x < dst->bmWidth; ++x) {
            LONG cols[4];
            for (int i = 0; i < 4; ++i) cols[i] = Clamp(2 * x - 1 + i, sw);
            int sum[3] = {0, 0, 0}, weighted[3] = {0, 0, 0}, A = 0;
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    const int w = kWeights[i] * kWeights[j];
                    const BYTE* p = PixelOf(src, cols[i], rows[j]);
                    for (int c = 0; c < 3; ++c) sum[c] += w * p[c];
                    if (alpha) {
                        const int wa = w * PixelOf(srcAlpha, cols[i], rows[j])[2];
                        A += wa;
                        for (int c = 0; c < 3; ++c) weighted[c] += wa * p[c];
                    }
                }
            }
            BYTE* out = PixelOf(dst, x, y);
            if (alpha) PixelOf(dstAlpha, x, y)[2] = (BYTE)(int)((float)A * kInv36);
            if (!alpha || A == 0) {
                for (int c = 0; c < 3; ++c) out[c] = (BYTE)std::min(255, (int)((float)sum[c] * kInv36));
            } else {
                const float inv = 1.0f / (float)A;
                for (int c = 0; c < 3; ++c) out[c] = (BYTE)std::min(255, (int)((float)weighted[c] * inv));
            }
        }
    }
    return 1;
}
