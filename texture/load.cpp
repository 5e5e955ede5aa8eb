// The loading pipeline: from a BMP picture to a texture of the caller's pixel format. Reading,
// alpha source, palette, dithering, colour-bleeding removal, surface creation, the top level and
// the mip-map levels are the stages of D3DTTextureReadBMP; D3DTTextureLoadBMP adds the upload
// into texture memory for hardware devices.
#include <cstdio>
#include <cstring>

#include "stages.h"

namespace {

// The kind selects the writer in Writer and decides which steps of D3DTTextureReadBMP apply, such
// as palettes, dithering and Fourier levels.
enum TextureKind { KIND_RGBA = 1, KIND_PAL4 = 2, KIND_PAL8 = 3, KIND_LUMINANCE = 4, KIND_BUMPMAP = 5, KIND_YUV = 6, KIND_DXT = 7 };

// Mip-map modes: 0 none, 1 2x2 box, 2 4x4, 3..10 Fourier with window order 2 (mode - 3).
enum { MIPMAP_NONE = 0, MIPMAP_2X2 = 1, MIPMAP_4X4 = 2, MIPMAP_FOURIER = 3 };

// Fills caps for the caller and tells whether the device is one of the two hardware types. The
// structure is zeroed first, so if GetCaps fills nothing the device counts as software with size
// limits of 0.
bool IsHardware(LPDIRECT3DDEVICE7 device, D3DDEVICEDESC7* caps) {
    *caps = D3DDEVICEDESC7{};
    device->GetCaps(caps);
    return caps->deviceGUID == IID_IDirect3DTnLHalDevice || caps->deviceGUID == IID_IDirect3DHALDevice;
}

bool IsDXT(DWORD code) {
    return code == FOURCC_DXT1 || code == FOURCC_DXT2 || code == FOURCC_DXT3 || code == FOURCC_DXT4 ||
           code == FOURCC_DXT5;
}

const char* FourCCName(DWORD code, const char* unknown) {
    switch (code) {
        case FOURCC_DXT1: return "DXT1";
        case FOURCC_DXT2: return "DXT2";
        case FOURCC_DXT3: return "DXT3";
        case FOURCC_DXT4: return "DXT4";
        case FOURCC_DXT5: return "DXT5";
        case FOURCC_YUY2: return "YUY2";
        case FOURCC_UYVY: return "UYVY";
        default: return unknown;
    }
}

// The fixed palettes: 16 entries of 2 x 4 x 2 levels, 256 entries of 8 x 8 x 4 levels.
void FixedPalette(bool fourBit, PALETTEENTRY* palette, int* count) {
    // In the 16-entry palette bit 0 of the index is red, bits 1 and 2 are green and bit 3 is blue.
    // Index 13 (binary 1101) gives red 255, green 2 * 255 / 4 = 127 and blue 255.
    if (fourBit) {
        for (int i = 0; i < 16; ++i)
            palette[i] = {(BYTE)((i & 1) ? 255 : 0), (BYTE)(((i >> 1) & 3) * 255 / 4), (BYTE)((i & 8) ? 255 : 0), 0};
        *count = 16;
    } else {
        // Here the low three bits are red, the next three green and the top two blue. Index 200
        // gives red 0, green 1 * 255 / 8 = 31 and blue 3 * 255 / 4 = 191.
        for (int i = 0; i < 256; ++i)
            palette[i] = {(BYTE)((i & 7) * 255 / 8), (BYTE)(((i >> 3) & 7) * 255 / 8), (BYTE)((i >> 6) * 255 / 4), 0};
        *count = 256;
    }
}

// Pixel memory of one call, freed on every path.
struct Bitmaps {
    // Both bitmaps start zeroed because the destructor hands them to FreeRGBBitmap even when the
    // call returns before they are filled.
    BITMAP picture{};
    BITMAP alpha{};
    bool hasAlpha = false;
    ~Bitmaps() {
        texture::FreeRGBBitmap(&picture);
        texture::FreeRGBBitmap(&alpha);
    }
};

// Bundles what the surface writers need beyond the pixels, so that the top level and the
// box-filtered levels go through the same choice of writer.
struct Writer {
    int kind;
    LPDIRECTDRAW7 dd;
    // Points at the caller's array and does not copy it, so the palette must outlive the Writer.
    const PALETTEENTRY* palette;
    int paletteCount;
    // Writes one level with the writer of the texture's kind.
    int operator()(LPDIRECTDRAWSURFACE7 surface, const BITMAP* bm, const BITMAP* alpha) const {
        switch (kind) {
            case KIND_RGBA: return CopyBitmapToRGBASurface(surface, bm, alpha);
            case KIND_PAL4:
            case KIND_PAL8: return CopyBitmapToPALSurface(surface, bm, palette, paletteCount);
            case KIND_LUMINANCE: return CopyBitmapToLuminanceSurface(surface, bm, alpha);
            case KIND_BUMPMAP: return CopyBitmapToBumpMapSurface(surface, bm);
            case KIND_YUV: return CopyBitmapToYUVSurface(surface, bm);
            // The DXT writer is the one that takes the DirectDraw object.
            case KIND_DXT: return CopyBitmapToDXTSurface(dd, surface, bm, alpha);
            default: texture::Log("D3DTTextureReadBMP : Unknown type\n"); return 0;
        }
    }
};

// Box-filtered levels below the top, each made from the one above and written with `write`.
bool BoxFilterLevels(int mode, const Writer& write, LPDIRECTDRAWSURFACE7 top, Bitmaps& bitmaps) {
    // The smaller side sets the number of levels. A 64 x 16 picture has a smaller side of 16 and
    // gets four: 32 x 8, 16 x 4, 8 x 2 and 4 x 1.
    const LONG smaller = bitmaps.picture.bmWidth < bitmaps.picture.bmHeight ? bitmaps.picture.bmWidth
                                                                            : bitmaps.picture.bmHeight;
    if (smaller == 1) {
        texture::Log("D3DTTextureReadBMP : No MIPMap level needed for a texture size of 1\n");
        return true;
    }
    // Levels while the smaller side stays at 1 or more: log2 of the smaller side, rounded down.
    int count = 0;
    while ((smaller >> (count + 1)) >= 1) ++count;

    const BITMAP* src = &bitmaps.picture;
    const BITMAP* srcAlpha = bitmaps.hasAlpha ? &bitmaps.alpha : nullptr;
    // Two buffers are enough, since each level needs just the one above it. They take turns as
    // source and destination, and the caller's picture is the source of the first level.
    BITMAP level[2]{}, levelAlpha[2]{};
    int cur = -1;  // index of the level bitmaps holding `src`, -1 while it is the picture
    LPDIRECTDRAWSURFACE7 surface = top;
    // This extra reference lets the loop release whichever surface it stands on without giving up
    // the caller's reference to the top level.
    surface->AddRef();
    bool ok = true;
    for (int L = 1; L <= count && ok; ++L) {
        // With cur at -1 or 1 the destination is 0, with cur at 0 it is 1, so the level being read
        // is never overwritten.
        const int dst = cur == 0 ? 1 : 0;
        const LONG w = src->bmWidth / 2 > 1 ? src->bmWidth / 2 : 1, h = src->bmHeight / 2 > 1 ? src->bmHeight / 2 : 1;
        if (!texture::AllocRGBBitmap(&level[dst], w, h) ||
            (srcAlpha && !texture::AllocRGBBitmap(&levelAlpha[dst], w, h, true))) {
            texture::Log("D3DTTextureReadBMP : Not enough memory to allocate bitmap\n");
            ok = false;
            break;
        }
        BITMAP* dstAlpha = srcAlpha ? &levelAlpha[dst] : nullptr;
        if (mode == MIPMAP_2X2 ? !CreateNextMipmapLevel2x2(src, srcAlpha, &level[dst], dstAlpha)
                               : !CreateNextMipmapLevel4x4(src, srcAlpha, &level[dst], dstAlpha)) {
            texture::Log(mode == MIPMAP_2X2 ? "D3DTTextureReadBMP : CreateNextMipmapLevel2x2() failed.\n"
                                            : "D3DTTextureReadBMP : CreateNextMipmapLevel4x4() failed.\n");
            ok = false;
            break;
        }
        DDSCAPS2 caps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
        LPDIRECTDRAWSURFACE7 next = nullptr;
        // Each surface of the chain has the next smaller one attached, so the walk goes down one
        // step per pass. On failure `surface` is still the upper level, and the release after the
        // loop gives it back.
        if (FAILED(surface->GetAttachedSurface(&caps, &next)) || !next) {
            texture::Log("D3DTTextureReadBMP : Failed to get mipmap level %d.\n", L);
            ok = false;
            break;
        }
        // GetAttachedSurface has added a reference to the new level, so the old one can be let go
        // and the loop goes on holding exactly one.
        surface->Release();
        surface = next;
        const int written = write(surface, &level[dst], dstAlpha);
        // The old source has served its purpose once the new level is filtered. The test keeps the
        // picture out of this, as it belongs to Bitmaps and is freed there.
        if (cur >= 0) {
            texture::FreeRGBBitmap(&level[cur]);
            texture::FreeRGBBitmap(&levelAlpha[cur]);
        }
        if (!written) {
            texture::Log("D3DTTextureReadBMP : Failed to copy bitmap onto mipmap level %d\n", L);
            ok = false;
            break;
        }
        // The level just written becomes the source of the next one, with its alpha alongside.
        cur = dst;
        src = &level[dst];
        srcAlpha = dstAlpha;
    }
    surface->Release();
    // This covers the last level and the early exits. Buffers already released inside the loop
    // come through here again, so FreeRGBBitmap must accept a bitmap it has freed before.
    for (int i = 0; i < 2; ++i) {
        texture::FreeRGBBitmap(&level[i]);
        texture::FreeRGBBitmap(&levelAlpha[i]);
    }
    return ok;
}

}  // namespace

// Runs the numbered steps in order and returns 1 with one reference to the surface in *out, or 0
// with *out null once the arguments have passed. Several steps rely on earlier ones having
// corrected the kind, the mip-map mode or the palette count, so their order matters.
int D3DTTextureReadBMP(LPDIRECTDRAW7 dd, LPDIRECT3DDEVICE7 device, const char* name, LONG_PTR translucency,
                       int width, int height, DWORD options, DDPIXELFORMAT* format, LPDIRECTDRAWSURFACE7* out) {
    // 1. Arguments.
    if (!dd || !device || !name || !format || !out) {
        texture::Log("D3DTTextureReadBMP : Bad parameters\n");
        return 0;
    }
    *out = nullptr;

    // 2. Options.
    if (options & D3DTTEXTURE_MIPMAP_2X2) options &= ~0x007Cu;
    // Clearing the bits of the weaker modes also clears the window order, so a box filter never
    // carries one. For example 0x0034 becomes 0x0004 and means plain 4x4.
    if (options & D3DTTEXTURE_MIPMAP_4X4) options &= ~0x0078u;
    // Leaves at most one of the two management flags set, which step 17 and the later tests build
    // on.
    if (options & D3DTTEXTURE_MANAGE) options &= ~(DWORD)D3DTTEXTURE_D3DMANAGE;
    const bool dither = options & D3DTTEXTURE_DITHER;
    // The order is added to the mode below and taken out again in step 20. Options 0x0028 give 2,
    // so the mode is 3 + 2 = 5 and the window order passed on is 2 * (5 - 3) = 4. Order bits
    // without 0x0008 select Fourier as well.
    const int fourierOrder = (int)((options >> 4) & 7);
    int mipmap = MIPMAP_NONE;
    if (options & D3DTTEXTURE_MIPMAP_2X2)
        mipmap = MIPMAP_2X2;
    else if (options & D3DTTEXTURE_MIPMAP_4X4)
        mipmap = MIPMAP_4X4;
    else if (options & 0x0078)
        mipmap = MIPMAP_FOURIER + fourierOrder;
    const bool bleedFix = !(options & D3DTTEXTURE_NO_BLEED_FIX);
    const bool computePalette = !(options & D3DTTEXTURE_FIXED_PALETTE);
    const bool ddManage = options & D3DTTEXTURE_MANAGE;
    const bool d3dManage = options & D3DTTEXTURE_D3DMANAGE;
    bool keyColour = options & D3DTTEXTURE_KEY_COLOR;

    // 3. FOURCC formats.
    int kind = KIND_RGBA;
    // This first answer comes from the flags; the DXT and 0888 branches below replace it with
    // their own.
    bool hasAlpha = (format->dwFlags & DDPF_ALPHAPIXELS) != 0;
    bool private888 = false;
    if (format->dwFlags & DDPF_FOURCC) {
        const DWORD code = format->dwFourCC;
        if (IsDXT(code)) {
            kind = KIND_DXT;
            // DXT formats count as translucent whatever their flags say.
            hasAlpha = true;
        } else if (code == FOURCC_YUY2 || code == FOURCC_UYVY) {
            kind = KIND_YUV;
        } else if (code == FOURCC_0888) {
            texture::Log("\nD3DTTextureReadBMP : Using custom 888 FOURCC format\n");
            // The kind stays KIND_RGBA, so this format is written through its channel masks like
            // an ordinary RGB one. The flag changes the surface placement in step 17 and the
            // logged name.
            private888 = true;
            hasAlpha = format->dwRGBAlphaBitMask != 0;
        } else {
            texture::Log("D3DTTextureReadBMP : Unknown FOURCC code\n");
            return 0;
        }
    }

    // 4. A key colour needs somewhere to put its transparency.
    if (keyColour && !hasAlpha) {
        texture::Log("D3DTTextureReadBMP : You must use a translucent format if a key color is specified\n");
        keyColour = false;
    }

    // 5. Kind by flags, each test overriding the one before.
    if (format->dwFlags & (DDPF_BUMPDUDV | DDPF_BUMPLUMINANCE)) kind = KIND_BUMPMAP;
    if (format->dwFlags & DDPF_LUMINANCE) kind = KIND_LUMINANCE;
    if (format->dwFlags & DDPF_PALETTEINDEXED4) kind = KIND_PAL4;
    if (format->dwFlags & DDPF_PALETTEINDEXED8) kind = KIND_PAL8;
    const bool palettised = kind == KIND_PAL4 || kind == KIND_PAL8;

    // 6. Fourier mip-maps are for RGB(A) only.
    if (mipmap >= MIPMAP_FOURIER && kind != KIND_RGBA) {
        // The fallback is chosen here, before the size estimate and the surface, so that the later
        // steps see the final mode.
        texture::Log(
            "D3DTTextureReadBMP : Can't use Fourier MIPMapping with non-RGBA format.\n"
            "D3DTTextureReadBMP : Using 2 by 2 box filter instead\n");
        mipmap = MIPMAP_2X2;
    }

    // 7. Translucency needs an alpha channel and no palette.
    if (translucency && !hasAlpha) {
        texture::Log("D3DTTextureReadBMP : Select a translucent format for a translucent texture!\n");
        return 0;
    }
    if (palettised && translucency) {
        texture::Log("D3DTTextureReadBMP : Can't use a translucent bitmap with a palettised format\n");
        return 0;
    }
    // The flag has to be tested as well as the value, because a black key colour is 0x00000000 and
    // looks the same as no translucency.
    const bool alphaSource = translucency != 0 || keyColour;

    // 8. Channel bit counts.
    BYTE rBits = 0, gBits = 0, bBits = 0, aBits = 0;
    // For the other kinds the counts stay 0; their bits per pixel are fixed in step 11.
    if (kind == KIND_RGBA || kind == KIND_LUMINANCE || kind == KIND_BUMPMAP)
        GetPixelFormatInfo(format, &rBits, &gBits, &bBits, &aBits, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr);

    // 9. The picture.
    Bitmaps bitmaps;
    PALETTEENTRY palette[256];
    // Entries beyond those the picture or the quantizer supplies stay black, as the whole array
    // goes to CreatePalette.
    memset(palette, 0, sizeof palette);
    int paletteCount = 0;
    BITMAP& picture = bitmaps.picture;
    // The header is filled in as a request: the wanted size, 24 bits and no pixel memory yet. The
    // actual size is read back from it afterwards, since a width and height of 0 ask for the
    // picture's own.
    picture.bmType = 0;
    picture.bmWidth = width;
    picture.bmHeight = height;
    picture.bmWidthBytes = texture::RGBPitch(width);
    picture.bmPlanes = 1;
    picture.bmBitsPixel = 24;
    picture.bmBits = nullptr;
    if (!GetRGBBitmapFromBMP(name, &picture, palette, &paletteCount)) {
        texture::Log("D3DTTextureReadBMP : GetRGBBitmapFromBMP() failed\n");
        return 0;
    }
    // A 256-colour palette can't serve 4-bit indices, so it is dropped and step 12 supplies one of
    // 16 entries.
    if (paletteCount == 256 && kind == KIND_PAL4) paletteCount = 0;
    const LONG w = picture.bmWidth, h = picture.bmHeight;

    // 10. The alpha source: transparency where the key colour is, or a second picture's red.
    if (alphaSource) {
        BITMAP& alpha = bitmaps.alpha;
        if (keyColour) {
            if (!texture::AllocRGBBitmap(&alpha, w, h, true)) {
                texture::Log("D3DTTextureReadBMP : Not enough memory\n");
                return 0;
            }
            // Only the low 24 bits take part, so a value in the top byte of the argument can't
            // prevent a match.
            const DWORD key = (DWORD)translucency & 0x00FFFFFF;
            for (LONG y = 0; y < h; ++y) {
                const BYTE* p = texture::RowOf(&picture, y);
                BYTE* a = texture::RowOf(&alpha, y);
                for (LONG x = 0; x < w; ++x, p += 3, a += 3) {
                    // Pixels are stored blue, green, red; they are put together as 0x00RRGGBB to
                    // compare with the key. The match is exact, so a colour one step away from the
                    // key stays opaque.
                    const DWORD rgb = (DWORD)p[2] << 16 | (DWORD)p[1] << 8 | p[0];
                    // Alpha is kept in the red byte, the same place an alpha picture has it, so
                    // the later steps treat both sources alike. Matching pixels are left as
                    // allocated.
                    if (rgb != key) a[2] = 255;
                }
            }
        } else {
            // The alpha picture is requested at the size the colour picture ended up with, because
            // the later steps read both at the same coordinates.
            alpha.bmType = 0;
            alpha.bmWidth = w;
            alpha.bmHeight = h;
            alpha.bmWidthBytes = texture::RGBPitch(w);
            alpha.bmPlanes = 1;
            alpha.bmBitsPixel = 24;
            alpha.bmBits = nullptr;
            // The argument is a name here: step 7 has already returned for a nonzero value whose
            // key colour step 4 had dropped.
            if (!GetRGBBitmapFromBMP((const char*)translucency, &alpha, nullptr, nullptr)) {
                texture::Log("D3DTTextureReadBMP : GetRGBBitmapFromBMP() failed\n");
                return 0;
            }
        }
        // Set only when the alpha pixels are complete; from here on its presence decides whether
        // an alpha bitmap is handed to the writers and filters.
        bitmaps.hasAlpha = true;
    }
    const BITMAP* alphaBitmap = bitmaps.hasAlpha ? &bitmaps.alpha : nullptr;

    // 11. What is being loaded.
    int bpp;
    // The bits per pixel serve the size in the log line and nothing else. Channel sums are rounded
    // up to a whole texel size, so 565 and 555 both count as 16.
    switch (kind) {
        case KIND_PAL4: bpp = 4; break;
        case KIND_PAL8: bpp = 8; break;
        case KIND_YUV: bpp = 16; break;
        case KIND_DXT: bpp = 4; break;
        default: {
            const int s = rBits + gBits + bBits + aBits;
            bpp = s <= 8 ? 8 : s <= 16 ? 16 : s <= 24 ? 24 : 32;
        }
    }
    // 64 bits keep the product of width, height and depth from overflowing. A 64 x 64 picture at
    // 16 bits with mip-maps adds 8192 + 2048 + 512 + 128 + 32 + 8 + 2 = 10922 bytes, logged as
    // 10.7K.
    uint64_t bytes = 0;
    if (mipmap != MIPMAP_NONE) {
        for (uint64_t lw = (uint64_t)w, lh = (uint64_t)h; lw && lh; lw >>= 1, lh >>= 1) bytes += (lw * lh * bpp) >> 3;
    } else {
        bytes = ((uint64_t)w * (uint64_t)h * bpp) >> 3;
    }
    char formatText[64];
    if (private888) {
        snprintf(formatText, sizeof formatText, "FOURCC 0888\n");
    } else {
        switch (kind) {
            case KIND_RGBA: snprintf(formatText, sizeof formatText, "%d%d%d%d", aBits, rBits, gBits, bBits); break;
            case KIND_PAL4: snprintf(formatText, sizeof formatText, "PAL4"); break;
            case KIND_PAL8: snprintf(formatText, sizeof formatText, "PAL8"); break;
            case KIND_LUMINANCE: snprintf(formatText, sizeof formatText, "LUMA %d%d", rBits, aBits); break;
            case KIND_BUMPMAP: snprintf(formatText, sizeof formatText, "BUMP %d%d%d", rBits, gBits, bBits); break;
            case KIND_YUV: snprintf(formatText, sizeof formatText, "%s", FourCCName(format->dwFourCC, "Unknown YUV")); break;
            case KIND_DXT: snprintf(formatText, sizeof formatText, "%s", FourCCName(format->dwFourCC, "Unknown DXT")); break;
            default: snprintf(formatText, sizeof formatText, "UNKNOWN\n"); break;
        }
    }
    texture::Log("\nD3DTTextureReadBMP : Loading %s%s(%u*%u%s %s %.1fK\n", name, hasAlpha ? "(T) " : " ", (unsigned)w,
                 (unsigned)h, mipmap != MIPMAP_NONE ? " M)" : ")", formatText, (double)bytes / 1024.0);

    // 12. A palette for palettised formats whose picture brought none.
    if (palettised && paletteCount == 0) {
        // Reached only when the picture had no palette or step 682's test discarded it, so a
        // usable palette in the file takes priority over both choices.
        if (computePalette) {
            texture::Log("D3DTTextureReadBMP : Computing palette...\n");
            paletteCount = ColourQuantizer(&picture, kind == KIND_PAL4 ? 16 : 256, palette);
        } else {
            FixedPalette(kind == KIND_PAL4, palette, &paletteCount);
        }
    }

    // 13. What the device can do.
    D3DDEVICEDESC7 caps;
    const bool hardware = IsHardware(device, &caps);
    const bool squareOnly = (caps.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
    // Without mip-map filtering on the device the lower levels would go unused, so neither the
    // chain nor its contents are made.
    if (mipmap != MIPMAP_NONE && !(caps.dpcTriCaps.dwTextureFilterCaps & D3DPTFILTERCAPS_MIPNEAREST)) {
        texture::Log("D3DTTextureReadBMP : 3D Device does not support MIPMapping : MIPMapping turned OFF\n");
        mipmap = MIPMAP_NONE;
    }

    // 14. Shape and size.
    if (w != h) {
        if (squareOnly) {
            texture::Log("D3DTTextureReadBMP : Device does not support rectangular textures\n");
            return 0;
        }
        // CreateFourierMipmapLevels refuses surfaces that are not square, whereas the box filter
        // halves each side on its own.
        if (mipmap >= MIPMAP_FOURIER) {
            texture::Log("D3DTTextureReadBMP : Fourier MIPMapping requires SQUARE textures.\n");
            texture::Log("D3DTTextureReadBMP : Using 2x2 MIPMapping instead.\n");
            mipmap = MIPMAP_2X2;
        }
    }
    // If the device reported no capabilities, the zeroed maximum sizes make the load end here.
    if ((DWORD)w < caps.dwMinTextureWidth || (DWORD)w > caps.dwMaxTextureWidth ||
        (DWORD)h < caps.dwMinTextureHeight || (DWORD)h > caps.dwMaxTextureHeight) {
        texture::Log("D3DTTextureReadBMP : This device does not support this texture size.\n");
        return 0;
    }

    // 15. Dithering.
    if (dither && kind == KIND_RGBA) {
        // Above 16 bits there is no loss of channel depth worth dithering for.
        if (format->dwRGBBitCount > 16) {
            texture::Log("D3DTTextureReadBMP : No need to dither 24 or 32 bits textures\n");
        } else {
            texture::Log("D3DTTextureReadBMP : Dithering texture\n");
            // This works on the picture's own pixels, so the top level in step 19 and the mip-map
            // levels derived from it start from the dithered result.
            DitherBitmap(w, h, format, (BYTE*)picture.bmBits, alphaBitmap ? (BYTE*)alphaBitmap->bmBits : nullptr);
        }
    }

    // 16. Colour bleeding.
    if (alphaBitmap && bleedFix) {
        texture::Log("D3DTTextureReadBMP : Eliminating 'Color Bleeding'...\n");
        // This has to come before the levels are made, because the filters mix neighbouring pixels
        // and would carry the colour of transparent ones into visible edges.
        ComputeTransparentPixels(&picture, alphaBitmap);
    }

    // 17. The surface, with its full chain of levels when mip-mapped.
    DDSURFACEDESC2 desc{};
    // DirectDraw requires dwSize to be set before it accepts the structure.
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = (DWORD)w;
    desc.dwHeight = (DWORD)h;
    desc.ddpfPixelFormat = *format;
    desc.ddsCaps.dwCaps = private888 ? DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY : DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    // The default placement above is replaced for hardware devices. YUV is tested first and stays
    // in system memory even when management was asked for; D3DTTextureLoadBMP depends on this and
    // uploads it. A software device ignores the management options.
    if (hardware) {
        if (kind == KIND_YUV) {
            desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
        } else if (d3dManage) {
            desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
            desc.ddsCaps.dwCaps2 = DDSCAPS2_D3DTEXTUREMANAGE;
        } else if (ddManage) {
            desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
            desc.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
        }
    }
    // The bits are added after the placement is settled, since the branches above assign dwCaps as
    // a whole.
    if (mipmap != MIPMAP_NONE) desc.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    LPDIRECTDRAWSURFACE7 surface = nullptr;
    if (FAILED(dd->CreateSurface(&desc, &surface, nullptr)) || !surface) {
        texture::Log("D3DTTextureReadBMP : Failed to create system memory surface\n");
        return 0;
    }

    // 18. The palette object.
    if (palettised) {
        LPDIRECTDRAWPALETTE pal = nullptr;
        // DDPCAPS_ALLOW256 makes all 256 entries definable; without it DirectDraw reserves the
        // first and last.
        const DWORD palCaps = kind == KIND_PAL4 ? DDPCAPS_4BIT : DDPCAPS_8BIT | DDPCAPS_ALLOW256;
        if (FAILED(dd->CreatePalette(palCaps, palette, &pal, nullptr)) || !pal) {
            texture::Log("D3DTTextureReadBMP : CreatePalette() failed\n");
            surface->Release();
            return 0;
        }
        const HRESULT hr = surface->SetPalette(pal);
        pal->Release();  // the surface holds it from here on
        if (FAILED(hr)) {
            texture::Log("D3DTTextureReadBMP : SetPalette() failed\n");
            // From step 17 on, a failing path must release the surface itself, while Bitmaps frees
            // the pixel memory.
            surface->Release();
            return 0;
        }
    }

    // 19. The top level.
    const Writer write{kind, dd, palette, paletteCount};
    // Palettised surfaces already have their palette attached here, and the writer matches pixels
    // against the same array.
    if (!write(surface, &picture, alphaBitmap)) {
        texture::Log("D3DTTextureReadBMP : Failed to convert bitmap to texture surface\n");
        surface->Release();
        return 0;
    }

    // 20. The levels below.
    if (mipmap >= MIPMAP_FOURIER) {
        // The whole picture is passed, not the level above, because the Fourier levels all come
        // from one transform of the top level.
        if (!CreateFourierMipmapLevels(dd, device, &picture, alphaBitmap, surface, 2 * (mipmap - MIPMAP_FOURIER))) {
            texture::Log("D3DTTextureReadBMP : CreateFourierMipmapLevels() failed.\n");
            surface->Release();
            return 0;
        }
    } else if (mipmap != MIPMAP_NONE) {
        // The levels are written by the same Writer as the top one, so a palettised or compressed
        // texture keeps its format all the way down.
        if (!BoxFilterLevels(mipmap, write, surface, bitmaps)) {
            surface->Release();
            return 0;
        }
    }
    *out = surface;
    return 1;
}

// Builds the texture with D3DTTextureReadBMP, then either hands that surface over or copies it
// with D3DTTextureUpload and drops it. In both cases the caller ends up owning one reference.
int D3DTTextureLoadBMP(LPDIRECTDRAW7 dd, LPDIRECT3DDEVICE7 device, const char* name, LONG_PTR translucency, int width,
                       int height, DWORD options, DDPIXELFORMAT* format, LPDIRECTDRAWSURFACE7* out) {
    // Cleared first so that a failure while reading leaves the caller with null and not an old
    // pointer.
    if (out) *out = nullptr;
    LPDIRECTDRAWSURFACE7 surface = nullptr;
    if (!D3DTTextureReadBMP(dd, device, name, translucency, width, height, options, format, &surface)) {
        texture::Log("D3DTTextureLoadBMP : Failed in D3DTTextureReadBMP()\n");
        if (surface) surface->Release();
        return 0;
    }
    // With nowhere to store the result, the finished surface is released and the call reports
    // failure.
    if (!out) {
        surface->Release();
        return 0;
    }
    D3DDEVICEDESC7 caps;
    const bool hardware = IsHardware(device, &caps);

    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // The format is taken from the created surface, so the YUV test below looks at what was really
    // made.
    surface->GetSurfaceDesc(&desc);
    const DWORD manageBits = D3DTTEXTURE_MANAGE | D3DTTEXTURE_D3DMANAGE;
    const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
    if ((options & manageBits) && (pf.dwFlags & DDPF_FOURCC) &&
        (pf.dwFourCC == FOURCC_UYVY || pf.dwFourCC == FOURCC_YUY2)) {
        texture::Log("D3DTTextureUpload :  Cannot use automatic texture management for a YUV texture.\n");
        // D3DTTextureReadBMP has placed the YUV surface in system memory on hardware, so it isn't
        // managed. Dropping the bits sends it on to the upload and keeps them out of the options
        // passed there.
        options &= ~manageBits;
    }
    // Nothing is left to move: a software device uses the surface where it is, and a managed
    // texture is placed by its manager.
    if (!hardware || (options & manageBits)) {
        *out = surface;
        return 1;
    }
    if (!D3DTTextureUpload(dd, device, surface, options, out)) {
        texture::Log("D3DTTextureLoadBMP : Failed in D3DTTextureUpload()\n");
        surface->Release();
        return 0;
    }
    // The upload made a separate texture, so the system-memory source is no longer needed.
    surface->Release();
    return 1;
}
