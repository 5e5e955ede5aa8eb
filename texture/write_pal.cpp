// Writer for palettised surfaces of 4 and 8 bits. A 24-bit picture is mapped to the palette with
// error diffusion; a picture that already holds indices is copied.
#include <cstdlib>
#include <cstring>

#include "stages.h"

namespace texture {

namespace {

// Index of pixel x in a row of a 4- or 8-bit bitmap (4-bit rows hold the left pixel in the high
// nibble, as DIBs do).
inline BYTE SourceIndex(const BYTE* row, LONG x, int bitsPerPixel) {
    if (bitsPerPixel == 8) return row[x];
    const BYTE b = row[x >> 1];
    return (x & 1) ? (b & 0x0F) : (BYTE)(b >> 4);
}

// One surface row from `width` indices; a 4-bit surface holds the left pixel in the low nibble,
// and an odd width leaves the high nibble of the last byte 0.
template <class IndexAt>
void StoreRow(BYTE* out, LONG width, bool fourBit, IndexAt indexAt) {
    if (!fourBit) {
        for (LONG x = 0; x < width; ++x) out[x] = indexAt(x);
        return;
    }
    for (LONG x = 0; x < width; x += 2) {
        const BYTE left = indexAt(x) & 0x0F;
        const BYTE right = x + 1 < width ? (BYTE)(indexAt(x + 1) & 0x0F) : 0;
        out[x >> 1] = (BYTE)(left | (right << 4));
    }
}

}  // namespace

int WritePALTexels(const BITMAP* bm, const PALETTEENTRY* palette, int entries, bool fourBit, BYTE* dst, LONG pitch) {
    const LONG w = bm->bmWidth, h = bm->bmHeight;
    if (bm->bmBitsPixel == 24) {
        BYTE* indices = (BYTE*)malloc((size_t)w * (size_t)h);
        if (!indices) return 0;
        MapBitmapToPalette(bm, palette, entries, indices);
        for (LONG r = 0; r < h; ++r) {
            const BYTE* row = indices + (size_t)(h - 1 - r) * (size_t)w;
            StoreRow(dst + (ptrdiff_t)pitch * r, w, fourBit, [row](LONG x) { return row[x]; });
        }
        free(indices);
        return 1;
    }
    // 4-bit into 4-bit swaps the nibbles of each byte; other combinations go index by index.
    const int bpp = bm->bmBitsPixel;
    for (LONG r = 0; r < h; ++r) {
        const BYTE* row = RowOf(bm, h - 1 - r);
        StoreRow(dst + (ptrdiff_t)pitch * r, w, fourBit, [row, bpp](LONG x) { return SourceIndex(row, x, bpp); });
    }
    return 1;
}

}  // namespace texture

int CopyBitmapToPALSurface(LPDIRECTDRAWSURFACE7 surface, const BITMAP* bm, const PALETTEENTRY* palette,
                           int entries) {
    const bool known = bm && bm->bmBits && bm->bmWidth > 0 && bm->bmHeight > 0 &&
                       (bm->bmBitsPixel == 4 || bm->bmBitsPixel == 8 || bm->bmBitsPixel == 24) &&
                       (int64_t)bm->bmWidthBytes * 8 >= (int64_t)bm->bmWidth * bm->bmBitsPixel;
    if (!surface || !known) {
        texture::Log("CopyBitmapToPALSurface : Bad parameters\n");
        return 0;
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (FAILED(surface->GetSurfaceDesc(&desc)) || desc.dwWidth != (DWORD)bm->bmWidth ||
        desc.dwHeight != (DWORD)bm->bmHeight) {
        texture::Log("CopyBitmapToPALSurface : Bitmap and surface dimensions do not match. Aborting copy.\n");
        return 0;
    }
    if (bm->bmBitsPixel == 24 && !palette) {
        texture::Log("CopyBitmapToPALSurface : A palette must be specified if the source bitmap is 24 bits\n");
        return 0;
    }
    DDSURFACEDESC2 lock{};
    lock.dwSize = sizeof lock;
    if (FAILED(surface->Lock(nullptr, &lock, 0, nullptr)) || !lock.lpSurface) {
        texture::Log("CopyBitmapToPALSurface : Failed to lock texture surface\n");
        return 0;
    }
    const bool fourBit = (desc.ddpfPixelFormat.dwFlags & DDPF_PALETTEINDEXED4) != 0;
    if (!texture::WritePALTexels(bm, palette, entries, fourBit, (BYTE*)lock.lpSurface, lock.lPitch)) {
        texture::Log("CopyBitmapToPALSurface : Not enough memory\n");
        surface->Unlock(nullptr);
        return 0;
    }
    if (FAILED(surface->Unlock(nullptr))) {
        texture::Log("CopyBitmapToPALSurface : Unlock() failed.\n");
        return 0;
    }
    return 1;
}
