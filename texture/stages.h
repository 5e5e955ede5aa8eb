// Internal stages of the texture library: bitmap reading and resizing, the surface writers, the
// mip-map filters, the Fourier transform, dithering, colour bleeding and the colour quantizer.
// Each stage lives in its own file; the loading pipeline (load.cpp) strings them together.
// Not part of the public interface (texture/include/texture.h).
#pragma once

#include <cstdint>

#include "bitmap.h"
#include "texture.h"

// -- Debug output --
namespace texture {
// Formats one line (printf style) and writes it with OutputDebugStringA.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace texture

// -- Bitmap reading --
int GetRGBBitmapFromBMP(const char* lpName, BITMAP* lpBitmap, PALETTEENTRY* lpPalette, int* lpPaletteCount);
int PaletteFromBitmap(HBITMAP hBitmap, PALETTEENTRY* lpPalette);
int CopyPALBitmapToRGBBitmap(const BITMAP* lpSource, const PALETTEENTRY* lpPalette, BITMAP* lpDestination);
int FileExists(const char* lpPath);
// `lpPath` is a buffer of D3DT_MEDIA_PATH_SIZE bytes. 0 when a file was found, D3DTTEXTURE_E_NOTFOUND
// otherwise.
#define D3DT_MEDIA_PATH_SIZE 256
HRESULT FindMediaFile(const char* lpName, const char* lpFolder, char* lpPath);

// -- Resizing --
int ResizeBitmap(const BITMAP* lpSource, BITMAP* lpDestination);

// -- Surface writers --
int CopyBitmapToRGBASurface(LPDIRECTDRAWSURFACE7 lpSurface, const BITMAP* lpBitmap, const BITMAP* lpAlpha);
int CopyBitmapToPALSurface(LPDIRECTDRAWSURFACE7 lpSurface, const BITMAP* lpBitmap, const PALETTEENTRY* lpPalette,
                           int nPaletteEntries);
int CopyBitmapToLuminanceSurface(LPDIRECTDRAWSURFACE7 lpSurface, const BITMAP* lpBitmap, const BITMAP* lpAlpha);
int CopyBitmapToYUVSurface(LPDIRECTDRAWSURFACE7 lpSurface, const BITMAP* lpBitmap);
int CopyBitmapToDXTSurface(LPDIRECTDRAW7 lpDD7, LPDIRECTDRAWSURFACE7 lpSurface, const BITMAP* lpBitmap,
                           const BITMAP* lpAlpha);
int CopyBitmapToBumpMapSurface(LPDIRECTDRAWSURFACE7 lpSurface, const BITMAP* lpBitmap);

namespace texture {

// Packs 8-bit channels into one texel of an RGB(A) format: each channel c becomes
// (c >> loss) << position. Shared by the RGBA writer and the Fourier read-out.
struct PixelPacker {
    int packing = 0;  // dwRGBBitCount, plus 1 with an alpha source: 8, 9, 16, 17, 32, 33; 0 otherwise
    BYTE shift[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    BYTE loss[4] = {0, 0, 0, 0};
    BYTE bits[4] = {0, 0, 0, 0};

    // False when the format's bit count and alpha give no known packing.
    bool Init(const DDPIXELFORMAT* format, bool withAlpha);
    int BytesPerTexel() const { return packing <= 9 ? 1 : packing <= 17 ? 2 : 4; }
    uint32_t Channel(int i, uint32_t c) const {
        if (bits[i] == 0) return 0;  // a channel the format does not have
        uint32_t v = bits[i] > 8 ? c << (bits[i] - 8) : (loss[i] >= 8 ? 0u : c >> loss[i]);
        return shift[i] < 32 ? v << shift[i] : 0u;
    }
    uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) const {
        uint32_t v = Channel(0, r) | Channel(1, g) | Channel(2, b);
        if (packing & 1) v |= Channel(3, a);
        return v;
    }
    void Store(BYTE* dst, uint32_t v) const {
        switch (BytesPerTexel()) {
            case 1: dst[0] = (BYTE)v; break;
            case 2: { uint16_t w = (uint16_t)v; __builtin_memcpy(dst, &w, 2); break; }
            default: __builtin_memcpy(dst, &v, 4); break;
        }
    }
};

// The writers' pixel loops over a locked destination (`dst`, rows `pitch` bytes apart, top row
// first). Each turns the picture upright (surface row r from bitmap row height - 1 - r).
// RGB(A): 0 when the format has no known packing.
int WriteRGBATexels(const BITMAP* bitmap, const BITMAP* alpha, const DDPIXELFORMAT* format, BYTE* dst, LONG pitch);
// Palette indices: `fourBit` packs two a byte (left pixel in the low nibble). A 24-bit bitmap is
// mapped through `palette`; a 4- or 8-bit bitmap already holds indices. 0 when out of memory.
int WritePALTexels(const BITMAP* bitmap, const PALETTEENTRY* palette, int entries, bool fourBit, BYTE* dst,
                   LONG pitch);
// Luminance packing: 40 (L4), 44 (A4L4), 80 (L8), 88 (A8L8); other packings write nothing.
// `grey` selects the equal weights.
void WriteLuminanceTexels(const BITMAP* bitmap, const BITMAP* alpha, int packing, bool grey, BYTE* dst, LONG pitch);
bool IsGreyBitmap(const BITMAP* bitmap);
// YUV 4:2:2 for 'YUY2' or 'UYVY'; any other code writes nothing.
void WriteYUVTexels(const BITMAP* bitmap, DWORD fourCC, BYTE* dst, LONG pitch);
// Bump map of the picture's blue channel into a surface of width x height texels; packing 16, 116,
// 124 or 132 (bump bit count, plus 100 with luminance). 0 for any other packing.
int WriteBumpTexels(const BITMAP* bitmap, int packing, BYTE* dst, LONG pitch, LONG width, LONG height);

}  // namespace texture

// -- Box-filter mip-maps --
int CreateNextMipmapLevel2x2(const BITMAP* lpSource, const BITMAP* lpSourceAlpha, BITMAP* lpDestination,
                             BITMAP* lpDestinationAlpha);
int CreateNextMipmapLevel4x4(const BITMAP* lpSource, const BITMAP* lpSourceAlpha, BITMAP* lpDestination,
                             BITMAP* lpDestinationAlpha);

// -- Fourier mip-maps --
// Matrices are square arrays of floats used 1-based: n + 1 row pointers (entry 0 unused) into one
// contiguous block; vectors are n + 1 floats used 1-based.
float** AllocMatrix(unsigned n);
void FreeMatrix(float** m);
float* AllocVector(unsigned n);
void FreeVector(float* v);
// isign 1: real rows x columns array to packed spectrum (Nyquist column in speq, 2 x rows floats);
// isign -1: back again, scaled by rows x columns / 2.
void RealFFT2D(float** data, float* speq, unsigned rows, unsigned columns, int isign);
void ApplyLowPassFilter(float** data, float* speq, unsigned n, float cutoff, int order);
int CreateFourierMipmapLevels(LPDIRECTDRAW7 lpDD7, LPDIRECT3DDEVICE7 lpDev, const BITMAP* lpBitmap,
                              const BITMAP* lpAlpha, LPDIRECTDRAWSURFACE7 lpSurface, int order);

namespace texture {
// The transform as written, one butterfly at a time with recurrence twiddles: the reference the
// fast kernel is checked against. RealFFT2D uses the fast kernel unless VARNEL_TEXTURE_SCALAR is set.
void RealFFT2DReference(float** data, float* speq, unsigned rows, unsigned columns, int isign);
bool FastFFTAvailable(unsigned rows, unsigned columns);
}  // namespace texture

// -- Dithering and colour bleeding --
int DitherBitmap(int width, int height, const DDPIXELFORMAT* lpFormat, BYTE* lpPixels, BYTE* lpAlphaPixels);
void ComputeTransparentPixels(BITMAP* lpBitmap, const BITMAP* lpAlpha);

// -- Colour quantizer and palette mapping --
int ColourQuantizer(const BITMAP* lpBitmap, int nColours, PALETTEENTRY* lpPalette);
void MapBitmapToPalette(const BITMAP* lpBitmap, const PALETTEENTRY* lpPalette, int nEntries, BYTE* lpIndices);

namespace texture {
// The quantizer as written: one record per pixel, a full sort per split. The reference the
// histogram-based ColourQuantizer is checked against.
int ColourQuantizerReference(const BITMAP* bitmap, int colours, PALETTEENTRY* palette);
}  // namespace texture
