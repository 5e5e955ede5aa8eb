// Writer for luminance surfaces: L4 (two pixels a byte), A4L4, L8 and A8L8.
#include "stages.h"

namespace texture {

// Stops at the first pixel whose three channels differ. One coloured pixel is therefore enough to
// give the whole picture the unequal weights.
bool IsGreyBitmap(const BITMAP* bm) {
    for (LONG y = 0; y < bm->bmHeight; ++y) {
        const BYTE* p = RowOf(bm, y);
        for (LONG x = 0; x < bm->bmWidth; ++x, p += 3)
            if (p[0] != p[1] || p[1] != p[2]) return false;
    }
    return true;
}

// Loops over the picture's size without clipping, so the destination must be at least that large
// and `alpha`, when given, must have the same dimensions. CopyBitmapToLuminanceSurface checks both
// before calling.
void WriteLuminanceTexels(const BITMAP* bm, const BITMAP* alpha, int packing, bool grey, BYTE* dst, LONG pitch) {
    // 32-bit float weights; a grey picture uses equal thirds.
    const float wr = grey ? 0.333f : 0.299f, wg = grey ? 0.333f : 0.587f, wb = grey ? 0.333f : 0.114f;
    for (LONG r = 0; r < bm->bmHeight; ++r) {
        const LONG y = bm->bmHeight - 1 - r;
        const BYTE* p = RowOf(bm, y);
        const BYTE* a = alpha ? RowOf(alpha, y) + 2 : nullptr;
        BYTE* out = dst + (ptrdiff_t)pitch * r;
        // L4 holds the first pixel of each pair in the low nibble. Each row starts a new pair; an
        // odd row ends with its last pixel alone in a low nibble.
        int held = -1;
        for (LONG x = 0; x < bm->bmWidth; ++x, p += 3) {
            // Pixels are stored blue, green, red. The added 0.5 rounds to nearest and also makes
            // up for the grey weights summing to 0.999: grey 200 gives 199.8 + 0.5, truncated to
            // 200. Pure red 255 in a coloured picture gives 76.245 + 0.5, truncated to 76.
            float f = (float)p[0] * wb + (float)p[1] * wg + (float)p[2] * wr + 0.5f;
            const int Y = f >= 255.0f ? 255 : (int)f;
            switch (packing) {
                case 40:
                    // A negative `held` means no pixel is waiting, which cannot be confused with a
                    // nibble of 0 to 15. Luminances 200 and 100 become nibbles 12 and 6 and are
                    // stored as one byte, 6 * 16 + 12 = 108.
                    if (held < 0) {
                        held = Y >> 4;
                    } else {
                        *out++ = (BYTE)(((Y >> 4) << 4) + held);
                        held = -1;
                    }
                    break;
                // Alpha goes in the high nibble, taken from the alpha picture's red byte, or 15
                // (opaque) without one. Luminance 200 with alpha 128 gives 12 + 8 * 16 = 140.
                case 44: *out++ = (BYTE)((Y >> 4) | ((a ? (a[3 * x] >> 4) : 0x0F) << 4)); break;
                case 80: *out++ = (BYTE)Y; break;
                case 88:
                    *out++ = (BYTE)Y;
                    *out++ = a ? a[3 * x] : 255;
                    break;
                default: break;  // nothing written; the destination does not advance
            }
        }
        if (held >= 0) *out = (BYTE)held;
    }
}

}  // namespace texture

int CopyBitmapToLuminanceSurface(LPDIRECTDRAWSURFACE7 surface, const BITMAP* bm, const BITMAP* alpha) {
    if (!surface || !texture::IsRGBBitmap(bm) ||
        (alpha && (!texture::IsRGBBitmap(alpha) || alpha->bmWidth != bm->bmWidth || alpha->bmHeight != bm->bmHeight))) {
        texture::Log("CopyBitmapToLuminanceSurface : Bad parameters\n");
        return 0;
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // The writer takes its loop bounds from the picture alone, so a smaller surface would be
    // overrun.
    if (FAILED(surface->GetSurfaceDesc(&desc)) || desc.dwWidth != (DWORD)bm->bmWidth ||
        desc.dwHeight != (DWORD)bm->bmHeight) {
        texture::Log("CopyBitmapToLuminanceSurface : Bitmap and surface dimensions do not match. Aborting copy.\n");
        return 0;
    }
    const bool grey = texture::IsGreyBitmap(bm);
    if (grey) texture::Log("CopyBitmapToLuminanceSurface : black & white image used\n");
    BYTE lBits, aBits;
    GetPixelFormatInfo(&desc.ddpfPixelFormat, &lBits, nullptr, nullptr, &aBits, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    if (lBits != 4 && lBits != 8 && aBits != 0 && aBits != 4 && aBits != 8) {
        texture::Log("CopyBitmapToLuminanceSurface : Invalid Luminance format\n");
        return 0;
    }
    DDSURFACEDESC2 lock{};
    lock.dwSize = sizeof lock;
    if (FAILED(surface->Lock(nullptr, &lock, 0, nullptr)) || !lock.lpSurface) return 0;
    // The bit counts form the packing number as decimal digits: 8 luminance and 8 alpha bits give
    // 88, 4 and 0 give 40. The alpha picture is read only for 44 and 88.
    texture::WriteLuminanceTexels(bm, alpha, 10 * lBits + aBits, grey, (BYTE*)lock.lpSurface, lock.lPitch);
    if (FAILED(surface->Unlock(nullptr))) {
        texture::Log("CopyBitmapToLuminanceSurface : Unlock() failed\n");
        return 0;
    }
    return 1;
}
