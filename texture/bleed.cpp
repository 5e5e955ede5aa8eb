// Colour-bleeding removal: every fully transparent pixel takes the average colour of its known
// neighbours, growing outward from the opaque pixels, so that filtering and mip-mapping blend
// towards nearby visible colours instead of whatever the transparent area held.
#include <cstdlib>

#include "stages.h"

using texture::PixelOf;

void ComputeTransparentPixels(BITMAP* bm, const BITMAP* alpha) {
    if (!texture::IsRGBBitmap(bm) || !texture::IsRGBBitmap(alpha)) return;
    if (bm->bmWidth != alpha->bmWidth || bm->bmHeight != alpha->bmHeight) {
        texture::Log("ComputeTransparentPixels : Bitmap do not share same dimensions\n");
        return;
    }
    const LONG w = bm->bmWidth, h = bm->bmHeight;
    BYTE* known = (BYTE*)calloc((size_t)w * (size_t)h, 1);
    if (!known) {
        texture::Log("ComputeTransparentPixels : Not enough memory\n");
        return;
    }
    size_t unknown = 0;
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            known[(size_t)y * w + x] = PixelOf(alpha, x, y)[2] != 0;
            unknown += !known[(size_t)y * w + x];
        }
    if (unknown == (size_t)w * h) {
        texture::Log("ComputeTransparentPixels : Image is completely transparent! Aborting...\n");
        free(known);
        return;
    }

    // Passes run from the top row of the picture (the last stored row) down, each row from right
    // to left. A pixel filled in a pass counts as known at once for the pixels after it.
    while (unknown > 0) {
        for (LONG y = h - 1; y >= 0; --y) {
            for (LONG x = w - 1; x >= 0; --x) {
                if (known[(size_t)y * w + x]) continue;
                int sum[3] = {0, 0, 0}, count = 0;
                for (LONG dy = -1; dy <= 1; ++dy) {
                    const LONG ny = y + dy;
                    if (ny < 0 || ny >= h) continue;
                    for (LONG dx = -1; dx <= 1; ++dx) {
                        const LONG nx = x + dx;
                        if ((dx == 0 && dy == 0) || nx < 0 || nx >= w || !known[(size_t)ny * w + nx]) continue;
                        const BYTE* p = PixelOf(bm, nx, ny);
                        sum[0] += p[0];
                        sum[1] += p[1];
                        sum[2] += p[2];
                        ++count;
                    }
                }
                if (count == 0) continue;
                const float inv = 1.0f / (float)count;
                BYTE* p = PixelOf(bm, x, y);
                for (int c = 0; c < 3; ++c) p[c] = (BYTE)(int)((float)sum[c] * inv);
                known[(size_t)y * w + x] = 1;
                --unknown;
            }
        }
    }
    free(known);
}
