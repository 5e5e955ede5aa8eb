// The texture library: turns a BMP picture (a bitmap resource of the executable or a file found
// along the media search path) into a Direct3D texture of any format the device enumerates, with
// resizing, palettes, dithering, colour-bleeding removal, box-filtered or Fourier mip-maps and the
// move into texture memory.
//
// Typical use, once per device:
//   D3DTTextureListFormats(device);
//   DDPIXELFORMAT* format = D3DTTextureBestOpaqueFormat(1);
//   D3DTTextureLoadBMP(dd, device, "TEX_TEX", 0, 0, 0, D3DTTEXTURE_DITHER | D3DTTEXTURE_MIPMAP_2X2,
//                      format, &texture);
//
// Every function runs on the window's thread. Failures are written as one line to the debugger
// output (OutputDebugStringA), prefixed with the reporting function's name.
#pragma once

#include <cstdint>

#include "d3d.h"

// -- Load options (the options word of D3DTTextureLoadBMP, D3DTTextureReadBMP, D3DTTextureUpload) --
#define D3DTTEXTURE_DITHER 0x0001           // dither to 16-bit RGB(A) channel depths
#define D3DTTEXTURE_MIPMAP_2X2 0x0002       // mip-maps by 2x2 box filter; ignores 0x0004..0x0040
#define D3DTTEXTURE_MIPMAP_4X4 0x0004       // mip-maps by 4x4 filter; ignores 0x0008..0x0040
#define D3DTTEXTURE_MIPMAP_FOURIER 0x0008   // mip-maps by spectral truncation
#define D3DTTEXTURE_FOURIER_ORDER 0x0070    // n = (options >> 4) & 7; low-pass order 2n (0 = none)
#define D3DTTEXTURE_NO_BLEED_FIX 0x0080     // keep the colour of transparent pixels
#define D3DTTEXTURE_FIXED_PALETTE 0x0100    // fixed palette instead of a computed one
#define D3DTTEXTURE_MANAGE 0x0200           // DirectDraw-managed texture; ignores 0x0400
#define D3DTTEXTURE_D3DMANAGE 0x0400        // Direct3D-managed texture
#define D3DTTEXTURE_FORCE_AGP 0x0800        // place the texture in AGP memory when the device can
#define D3DTTEXTURE_KEY_COLOR 0x1000        // the translucency argument is a 0x00RRGGBB key colour

// Result of a media search that found nothing.
#define D3DTTEXTURE_E_NOTFOUND ((HRESULT)0x887600FF)

// -- Texture formats of the current device --
// One enumerated format with the bit counts of its channels (luminance formats report luminance
// as red; bump formats du, dv and bump luminance as red, green and blue; palettised formats 0).
struct TextureFormatEntry {
    DDPIXELFORMAT ddPixelFormat;  // copied from the enumeration
    BYTE nRedBits;
    BYTE nGreenBits;
    BYTE nBlueBits;
    BYTE nAlphaBits;  // 0 unless DDPF_ALPHAPIXELS
};

#define D3DT_MAX_TEXTURE_FORMATS 30

// The library's single list. nCount is -1 until a successful enumeration (and after a failed one).
struct TextureFormatList {
    TextureFormatEntry entries[D3DT_MAX_TEXTURE_FORMATS];
    int nCount;
};

// Rebuilds the list from the device's texture formats. 1 on success, 0 on failure.
int D3DTTextureListFormats(LPDIRECT3DDEVICE7 lpDevice);
// The richest opaque RGB format of the list (optionally of at most 16 bits), or null. The pointer
// stays valid until the next D3DTTextureListFormats.
DDPIXELFORMAT* D3DTTextureBestOpaqueFormat(int bLimitTo16Bits);
// The current list (read only).
const TextureFormatList* D3DTTextureGetFormatList();

// Channel description of a pixel format: bit count, position of the lowest mask bit, and loss
// (8 minus the bit count, as a byte) of red, green, blue and alpha. Any output may be null.
void GetPixelFormatInfo(const DDPIXELFORMAT* lpPixelFormat, BYTE* pRedBits, BYTE* pGreenBits, BYTE* pBlueBits,
                        BYTE* pAlphaBits, BYTE* pRedShift, BYTE* pGreenShift, BYTE* pBlueShift, BYTE* pAlphaShift,
                        BYTE* pRedLoss, BYTE* pGreenLoss, BYTE* pBlueLoss, BYTE* pAlphaLoss);

// -- Loading --
// `translucency` is null (opaque), the name of a picture whose red channel is the alpha, or with
// D3DTTEXTURE_KEY_COLOR a colour 0x00RRGGBB that becomes transparent. Width and height 0 keep the
// picture's size; otherwise each must be a power of two up to 2048. On success *lplpTexture holds
// a texture the caller releases.
int D3DTTextureLoadBMP(LPDIRECTDRAW7 lpDD7, LPDIRECT3DDEVICE7 lpDev, const char* lpName, LONG_PTR translucency,
                       int nWidth, int nHeight, DWORD dwOptions, DDPIXELFORMAT* lpPixelFormat,
                       LPDIRECTDRAWSURFACE7* lplpTexture);
// The same, stopping at the finished system-memory texture (all levels written, palette attached).
int D3DTTextureReadBMP(LPDIRECTDRAW7 lpDD7, LPDIRECT3DDEVICE7 lpDev, const char* lpName, LONG_PTR translucency,
                       int nWidth, int nHeight, DWORD dwOptions, DDPIXELFORMAT* lpPixelFormat,
                       LPDIRECTDRAWSURFACE7* lplpSurface);
// Copies a finished system-memory texture into a new texture placed where the device and the
// options call for (video, AGP, managed, or system memory for a software device).
int D3DTTextureUpload(LPDIRECTDRAW7 lpDD7, LPDIRECT3DDEVICE7 lpDev, LPDIRECTDRAWSURFACE7 lpSource, DWORD dwOptions,
                      LPDIRECTDRAWSURFACE7* lplpTexture);
