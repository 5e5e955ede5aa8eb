// Writer for bump-map surfaces: du and dv are the differences of the picture's blue channel to
// the texel on the right and the texel below; luminance is 255 on low ground (blue 120 or less),
// 128 elsewhere. Packings: du dv (16 bits), 5:5:6 du dv luminance (16 bits), du dv luminance
// (24 bits), and du dv luminance with an unused fourth byte (32 bits, X8L8V8U8).
#include "stages.h"

namespace texture {

int WriteBumpTexels(const BITMAP* bm, int packing, BYTE* dst, LONG pitch, LONG width, LONG height) {
    if (packing != 16 && packing != 116 && packing != 124 && packing != 132) return 0;
    // Texels beyond the surface are not written; texels beyond the picture keep their contents.
    const LONG w = bm->bmWidth < width ? bm->bmWidth : width;
    const LONG h = bm->bmHeight < height ? bm->bmHeight : height;
    const LONG bh = bm->bmHeight;
    for (LONG r = 0; r < h; ++r) {
        // Surface row r shows picture row bh - 1 - r; the row below it is bh - 2 - r, and the
        // picture's bottom row is its own neighbour.
        const BYTE* row = RowOf(bm, bh - 1 - r);
        const BYTE* below = r + 1 < bh ? RowOf(bm, bh - 2 - r) : row;
        BYTE* out = dst + (ptrdiff_t)pitch * r;
        for (LONG x = 0; x < w; ++x) {
            const int hgt = row[3 * x];
            // The last column is its own right neighbour.
            const int right = x + 1 < bm->bmWidth ? row[3 * (x + 1)] : hgt;
            const int du = hgt - right, dv = hgt - below[3 * x];
            const int lum = hgt <= 120 ? 255 : 128;
            switch (packing) {
                case 16:
                    *out++ = (BYTE)du;
                    *out++ = (BYTE)dv;
                    break;
                case 116: {
                    const uint16_t v = (uint16_t)(((du >> 3) & 0x1F) | (((dv >> 3) & 0x1F) << 5) | ((lum >> 2) << 10));
                    *out++ = (BYTE)v;
                    *out++ = (BYTE)(v >> 8);
                    break;
                }
                default:
                    *out++ = (BYTE)du;
                    *out++ = (BYTE)dv;
                    *out++ = (BYTE)lum;
                    if (packing == 132) *out++ = 0;
                    break;
            }
        }
    }
    return 1;
}

}  // namespace texture

int CopyBitmapToBumpMapSurface(LPDIRECTDRAWSURFACE7 surface, const BITMAP* bm) {
    if (!surface || !texture::IsRGBBitmap(bm)) {
        texture::Log("CopyBitmapToBumpMapSurface : Bad parameters\n");
        return 0;
    }
    DDSURFACEDESC2 lock{};
    lock.dwSize = sizeof lock;
    if (FAILED(surface->Lock(nullptr, &lock, 0, nullptr)) || !lock.lpSurface) {
        texture::Log("CopyBitmapToBumpMapSurface : Failed to lock texture surface\n");
        return 0;
    }
    const DDPIXELFORMAT& pf = lock.ddpfPixelFormat;
    const int packing = (int)pf.dwBumpBitCount + ((pf.dwFlags & DDPF_BUMPLUMINANCE) ? 100 : 0);
    if (!texture::WriteBumpTexels(bm, packing, (BYTE*)lock.lpSurface, lock.lPitch, (LONG)lock.dwWidth,
                                  (LONG)lock.dwHeight)) {
        texture::Log("CopyBitmapToBumpMapSurface : Unknown bump map format\n");
        surface->Unlock(nullptr);
        return 0;
    }
    if (FAILED(surface->Unlock(nullptr))) {
        texture::Log("CopyBitmapToBumpMapSurface  : Unlock() failed\n");
        return 0;
    }
    return 1;
}
