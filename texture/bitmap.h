// The library's in-memory picture: a BITMAP record describing a 24-bit picture, 3 bytes a pixel
// (blue, green, red), rows padded to 4 bytes and stored bottom-up as in a DIB, pixels from the C
// heap. An alpha bitmap has the same form; its alpha is the red (third) byte of each pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "win32.h"

namespace texture {

// Row length of a 24-bit picture: 3 bytes a pixel rounded up to a multiple of 4.
inline LONG RGBPitch(LONG width) { return (3 * width + 3) & ~3; }

// Fills the record for a width x height 24-bit picture and allocates its pixels (uninitialised,
// or zeroed with `zero`). Returns false, with bmBits null, when the size is not positive or the
// memory cannot be had.
inline bool AllocRGBBitmap(BITMAP* bm, LONG width, LONG height, bool zero = false) {
    bm->bmType = 0;
    bm->bmWidth = width;
    bm->bmHeight = height;
    bm->bmWidthBytes = width > 0 ? RGBPitch(width) : 0;
    bm->bmPlanes = 1;
    bm->bmBitsPixel = 24;
    bm->bmBits = nullptr;
    if (width <= 0 || height <= 0) return false;
    size_t bytes = (size_t)bm->bmWidthBytes * (size_t)height;
    bm->bmBits = zero ? calloc(bytes, 1) : malloc(bytes);
    return bm->bmBits != nullptr;
}

inline void FreeRGBBitmap(BITMAP* bm) {
    if (bm) {
        free(bm->bmBits);
        bm->bmBits = nullptr;
    }
}

inline BYTE* RowOf(const BITMAP* bm, LONG y) {
    return (BYTE*)bm->bmBits + (ptrdiff_t)bm->bmWidthBytes * y;
}
inline BYTE* PixelOf(const BITMAP* bm, LONG x, LONG y) { return RowOf(bm, y) + 3 * (ptrdiff_t)x; }

// True when the record describes a usable 24-bit picture: positive size, pixels present and rows
// long enough for their pixels.
inline bool IsRGBBitmap(const BITMAP* bm) {
    return bm && bm->bmBits && bm->bmWidth > 0 && bm->bmHeight > 0 && bm->bmBitsPixel == 24 &&
           bm->bmWidthBytes >= 3 * bm->bmWidth;
}

}  // namespace texture
