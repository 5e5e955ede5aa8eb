// Writer for packed RGB(A) surfaces of 8, 16 and 32 bits, and for the private '0888' format
// (three bytes a pixel, blue, green, red, copied row for row).
#include <cstring>

#include "stages.h"

namespace texture {

// Succeeds only for 8, 16 or 32 bits a pixel; on failure packing is left at 0.
bool PixelPacker::Init(const DDPIXELFORMAT* format, bool withAlpha) {
    GetPixelFormatInfo(format, &bits[0], &bits[1], &bits[2], &bits[3], &shift[0], &shift[1], &shift[2], &shift[3],
                       &loss[0], &loss[1], &loss[2], &loss[3]);
    // The low bit records alpha: the accepted bit counts are even, so 16 bits gives 16 without
    // alpha and 17 with it, and no two cases collide. A 24-bit format gives 24 or 25 and is
    // refused.
    packing = (int)format->dwRGBBitCount + (withAlpha ? 1 : 0);
    switch (packing) {
        case 8: case 9: case 16: case 17: case 32: case 33: return true;
        default: packing = 0; return false;
    }
}

// Flips the picture vertically: with a height of 4, surface row 0 takes bitmap row 3. An
// unsupported format returns 0 before anything is written.
int WriteRGBATexels(const BITMAP* bm, const BITMAP* alpha, const DDPIXELFORMAT* format, BYTE* dst, LONG pitch) {
    PixelPacker packer;
    if (!packer.Init(format, alpha != nullptr)) return 0;
    const int bpt = packer.BytesPerTexel();
    for (LONG r = 0; r < bm->bmHeight; ++r) {
        const LONG y = bm->bmHeight - 1 - r;
        const BYTE* p = RowOf(bm, y);
        // Alpha is the third byte of each three-byte pixel, so x = 5 reads byte 17 of the row.
        const BYTE* a = alpha ? RowOf(alpha, y) + 2 : nullptr;
        BYTE* out = dst + (ptrdiff_t)pitch * r;
        for (LONG x = 0; x < bm->bmWidth; ++x, p += 3, out += bpt) {
            packer.Store(out, packer.Pack(p[2], p[1], p[0], a ? a[3 * x] : 0));
        }
    }
    return 1;
}

}  // namespace texture

int CopyBitmapToRGBASurface(LPDIRECTDRAWSURFACE7 surface, const BITMAP* bm, const BITMAP* alpha) {
    // The alpha bitmap is optional, but must match in size because the writer indexes it with the
    // colour bitmap's coordinates.
    if (!surface || !texture::IsRGBBitmap(bm) ||
        (alpha && (!texture::IsRGBBitmap(alpha) || alpha->bmWidth != bm->bmWidth || alpha->bmHeight != bm->bmHeight))) {
        texture::Log("CopyBitmapToRGBASurface : Bad parameters\n");
        return 0;
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // The copy loops run over the bitmap's dimensions alone, so a smaller surface would be
    // overrun.
    if (FAILED(surface->GetSurfaceDesc(&desc)) || desc.dwWidth != (DWORD)bm->bmWidth ||
        desc.dwHeight != (DWORD)bm->bmHeight) {
        texture::Log("CopyBitmapToRGBASurface : Bitmap and surface dimensions do not match. Aborting copy.\n");
        return 0;
    }
    DDSURFACEDESC2 lock{};
    lock.dwSize = sizeof lock;
    if (FAILED(surface->Lock(nullptr, &lock, 0, nullptr)) || !lock.lpSurface) {
        texture::Log("CopyBitmapToRGBASurface : Failed to lock texture surface\n");
        return 0;
    }
    BYTE* dst = (BYTE*)lock.lpSurface;
    int ok = 1;
    // Alpha is not used in this branch. Only pixel bytes are copied, without row padding: a width
    // of 5 copies 15 bytes.
    if ((desc.ddpfPixelFormat.dwFlags & DDPF_FOURCC) && desc.ddpfPixelFormat.dwFourCC == FOURCC_0888) {
        // The private format keeps the bitmap's row order.
        for (LONG y = 0; y < bm->bmHeight; ++y)
            memcpy(dst + (ptrdiff_t)lock.lPitch * y, texture::RowOf(bm, y), 3 * (size_t)bm->bmWidth);
    } else if (!texture::WriteRGBATexels(bm, alpha, &desc.ddpfPixelFormat, dst, lock.lPitch)) {
        ok = 0;
    }
    // The surface is still locked here, so a refused format must unlock it before returning.
    if (!ok) {
        surface->Unlock(nullptr);
        texture::Log("CopyBitmapToRGBASurface : Unknown pixel format\n");
        return 0;
    }
    if (FAILED(surface->Unlock(nullptr))) {
        texture::Log("CopyBitmapToRGBASurface : Unlock() failed\n");
        return 0;
    }
    return 1;
}
