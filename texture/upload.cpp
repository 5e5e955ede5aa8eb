// Moves a finished system-memory texture into the memory the device renders from: local video or
// AGP memory, DirectDraw or Direct3D texture management, or system memory for a software device.
#include "stages.h"

namespace {

// The four-character code is compared only when DDPF_FOURCC is set, as dwFourCC has no meaning in
// other formats. D3DTTextureUpload uses the answer to keep YUV textures out of automatic
// management.
bool IsYUV(const DDPIXELFORMAT& pf) {
    return (pf.dwFlags & DDPF_FOURCC) && (pf.dwFourCC == FOURCC_YUY2 || pf.dwFourCC == FOURCC_UYVY);
}

// Asks for texture memory of any kind, local or AGP, since the caps name only DDSCAPS_TEXTURE. The
// total is required by the call but dropped. On false the caller must not rely on *freeBytes.
bool FreeTextureMemory(LPDIRECTDRAW7 dd, DWORD* freeBytes) {
    DDSCAPS2 caps{DDSCAPS_TEXTURE, 0, 0, 0};
    DWORD total = 0;
    return SUCCEEDED(dd->GetAvailableVidMem(&caps, &total, freeBytes));
}

}  // namespace

// Builds an empty texture with the source's size and format, chooses its memory from the device
// and the options, then lets Direct3D copy the texels with Load(). On 1 the caller owns the
// reference in *result; on 0 after a non-null result, *result is null and any half-built texture
// has been released. The source is never released here.
int D3DTTextureUpload(LPDIRECTDRAW7 dd, LPDIRECT3DDEVICE7 device, LPDIRECTDRAWSURFACE7 source, DWORD options,
                      LPDIRECTDRAWSURFACE7* result) {
    if (!result) {
        texture::Log("D3DTTextureUpload : Bad parameters\n");
        return 0;
    }
    *result = nullptr;
    if (!dd || !device || !source) {
        texture::Log("D3DTTextureUpload : Bad parameters\n");
        return 0;
    }
    // With both management flags given, DirectDraw management wins, so at most one of the two is
    // left for the choice of caps further down.
    if (options & D3DTTEXTURE_MANAGE) options &= ~D3DTTEXTURE_D3DMANAGE;
    const bool managed = (options & (D3DTTEXTURE_MANAGE | D3DTTEXTURE_D3DMANAGE)) != 0;
    // A managed texture has no fixed memory pool, so the AGP request is dropped with a log line
    // and the upload goes on.
    if (managed && (options & D3DTTEXTURE_FORCE_AGP)) {
        texture::Log("D3DTTextureUpload : Cannot force AGP texturing when texture management is used\n");
        options &= ~D3DTTEXTURE_FORCE_AGP;
    }

    D3DDEVICEDESC7 caps{};
    device->GetCaps(&caps);
    // Any other device, such as a software rasterizer, counts as non-hardware: its texture goes to
    // system memory and the management options have no effect.
    const bool hardware = caps.deviceGUID == IID_IDirect3DTnLHalDevice || caps.deviceGUID == IID_IDirect3DHALDevice;
    if (hardware && !(caps.dwDevCaps & (D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY))) {
        texture::Log("D3D device does not support texturing\n");
        return 0;
    }

    DDSURFACEDESC2 src{};
    src.dwSize = sizeof src;
    if (FAILED(source->GetSurfaceDesc(&src))) {
        texture::Log("D3DTTextureUpload : GetSurfaceDesc() failed\n");
        return 0;
    }
    const bool mipmapped = (src.ddsCaps.dwCaps & DDSCAPS_MIPMAP) != 0;
    const bool palettised = (src.ddpfPixelFormat.dwFlags & (DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED8)) != 0;

    // Size estimate from the bit count (0 for FOURCC formats), every level of a mip-mapped source.
    const uint64_t bits = src.ddpfPixelFormat.dwRGBBitCount;
    // Summed in 64 bits so that large textures do not wrap. A 4 x 4 source with 16 bits a texel
    // and mip-maps gives 32 + 8 + 2 = 42 bytes; the loop ends once either side halves to 0.
    uint64_t estimate = 0;
    if (mipmapped) {
        for (uint64_t w = src.dwWidth, h = src.dwHeight; w && h; w /= 2, h /= 2) estimate += bits * h * w / 8;
    } else {
        estimate = bits * src.dwHeight * src.dwWidth / 8;
    }
    const DWORD estimate32 = (DWORD)estimate;

    // A failed query counts as no free memory.
    DWORD freeBefore = 0;
    if (!FreeTextureMemory(dd, &freeBefore)) {
        texture::Log("D3DTTextureUpload : GetAvailableVidMem() failed\n");
        freeBefore = 0;
    }
    // A shortage is only logged. CreateSurface() below decides whether the texture really fits.
    if (freeBefore < estimate32)
        texture::Log("D3DTTextureUpload : Not enough memory to store texture.\nFree texture memory=%d  Texture=%d\n",
                     (int)freeBefore, (int)estimate32);

    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = src.dwWidth;
    desc.dwHeight = src.dwHeight;
    desc.ddpfPixelFormat = src.ddpfPixelFormat;
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD;
    DWORD faces = 0;

    if (src.ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP) {
        // The source's own description tells only about the surface in hand, so the other five
        // faces are looked up among its attached surfaces.
        faces = src.ddsCaps.dwCaps2 & DDSCAPS2_CUBEMAP_POSITIVEX;
        const DWORD others[5] = {DDSCAPS2_CUBEMAP_NEGATIVEX, DDSCAPS2_CUBEMAP_POSITIVEY, DDSCAPS2_CUBEMAP_NEGATIVEY,
                                 DDSCAPS2_CUBEMAP_POSITIVEZ, DDSCAPS2_CUBEMAP_NEGATIVEZ};
        for (DWORD face : others) {
            DDSCAPS2 fc{DDSCAPS_TEXTURE, (DWORD)(DDSCAPS2_CUBEMAP | face), 0, 0};
            LPDIRECTDRAWSURFACE7 attached = nullptr;
            // GetAttachedSurface() adds a reference to the face it returns. Only its existence
            // matters here, so the reference is given back at once.
            if (SUCCEEDED(source->GetAttachedSurface(&fc, &attached)) && attached) {
                faces |= face;
                attached->Release();
            }
        }
        // The same mask is used twice: as the caps of the new cube map and as the face flags of
        // Load(). For a plain texture it stays 0.
        faces |= DDSCAPS2_CUBEMAP;
        desc.ddsCaps.dwCaps |= DDSCAPS_COMPLEX;
        // This is an assignment, so it has to come before the management flag is OR-ed into
        // dwCaps2; the other way round would wipe that flag.
        desc.ddsCaps.dwCaps2 = faces;
    }

    bool useManagement = hardware && managed;
    if (useManagement && IsYUV(src.ddpfPixelFormat)) {
        texture::Log("D3DTTextureUpload : Can't set automatic texture management for a YUV texture.\n");
        // The YUV texture now takes the explicit video memory branch. A FORCE_AGP request made
        // together with management was already cleared above, so it does not come back here.
        useManagement = false;
    }
    if (useManagement) {
        // No memory pool is named for a managed texture: DirectDraw does not accept the management
        // caps together with an explicit video or system memory cap.
        desc.ddsCaps.dwCaps2 |= (options & D3DTTEXTURE_D3DMANAGE) ? DDSCAPS2_D3DTEXTUREMANAGE : DDSCAPS2_TEXTUREMANAGE;
    } else if (hardware) {
        desc.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
        // AGP memory is requested only if the device can texture from it; otherwise the request is
        // ignored and the plain video memory cap stands.
        if ((options & D3DTTEXTURE_FORCE_AGP) && (caps.dwDevCaps & D3DDEVCAPS_TEXTURENONLOCALVIDMEM))
            desc.ddsCaps.dwCaps |= DDSCAPS_NONLOCALVIDMEM;
    } else {
        desc.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
    }
    if (mipmapped) desc.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;

    LPDIRECTDRAWSURFACE7 texture = nullptr;
    if (FAILED(dd->CreateSurface(&desc, &texture, nullptr)) || !texture) {
        texture::Log("D3DTTextureUpload : CreateSurface() failed\n");
        return 0;
    }
    // The copied pixel format says that texels are indices but carries no colours, so the source's
    // palette object is attached to the new texture as well.
    if (palettised) {
        LPDIRECTDRAWPALETTE palette = nullptr;
        if (FAILED(source->GetPalette(&palette)) || !palette) {
            texture::Log("D3DTTextureUpload : GetPalette() failed\n");
            texture->Release();
            return 0;
        }
        const HRESULT hr = texture->SetPalette(palette);
        palette->Release();  // the source and the new texture hold it
        if (FAILED(hr)) {
            texture::Log("D3DTTextureUpload : SetPalette() failed\n");
            texture->Release();
            return 0;
        }
    }
    // The null point and null rectangle select the whole texture. *result is set only after this
    // succeeds, so a failure leaves the caller with null.
    if (FAILED(device->Load(texture, nullptr, source, nullptr, faces))) {
        texture::Log("D3DTTextureUpload : Load() failed\n");
        texture->Release();
        return 0;
    }
    *result = texture;
    // The upload is complete at this point; what follows only gathers figures for the log line.
    if (!hardware) return 1;

    DDSURFACEDESC2 placed{};
    placed.dwSize = sizeof placed;
    texture->GetSurfaceDesc(&placed);
    DWORD freeAfter = 0;
    FreeTextureMemory(dd, &freeAfter);
    // A free figure stops at 4 GB - 1, the largest a 32-bit answer holds: with more memory free the
    // difference says nothing, and the texture's own size (in 64 bits) stands in for it.
    const bool saturated = freeBefore == 0xFFFFFFFFu || freeAfter == 0xFFFFFFFFu;
    // The drop in free memory is taken as the texture's real cost. From 8388608 to 8257536 bytes
    // free is 131072 bytes, logged as 128.0K.
    const double used = (saturated ? (double)estimate : (double)(DWORD)(freeBefore - freeAfter)) / 1024.0;
    // Above 4 MB the remainder is shown in megabytes: 5242880 bytes print as 5.0Megs, while
    // exactly 4194304 print as 4096.0K.
    const bool megs = freeAfter > 4194304;
    texture::Log("D3DTTextureUpload : Texture loaded in %s memory (%.1fK, %.1f%s remaining)\n",
                 (placed.ddsCaps.dwCaps & DDSCAPS_NONLOCALVIDMEM) ? "AGP" : "LOCAL VIDEO", used,
                 megs ? freeAfter / 1048576.0 : freeAfter / 1024.0, megs ? "Megs" : "K");
    return 1;
}
