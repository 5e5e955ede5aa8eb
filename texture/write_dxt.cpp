// Writer for DXT surfaces: the picture is written into a temporary 32-bit surface and DirectDraw's
// blit compresses it into the DXT surface.
#include "stages.h"

// CopyBitmapToRGBASurface does the texel packing and the flip to upright, so this function only
// has to set up a format it knows and run the blit.
int CopyBitmapToDXTSurface(LPDIRECTDRAW7 dd, LPDIRECTDRAWSURFACE7 surface, const BITMAP* bm, const BITMAP* alpha) {
    if (!dd || !surface || !texture::IsRGBBitmap(bm)) {
        texture::Log("CopyBitmapToDXTSurface : Bad parameters\n");
        return 0;
    }
    DDSURFACEDESC2 target{};
    target.dwSize = sizeof target;
    // The sizes must agree because the blit below passes no rectangles, and would stretch the
    // picture to fill a surface of another size.
    if (FAILED(surface->GetSurfaceDesc(&target)) || target.dwWidth != (DWORD)bm->bmWidth ||
        target.dwHeight != (DWORD)bm->bmHeight) {
        texture::Log("CopyBitmapToDXTSurface : Bitmap and surface dimensions do not match. Aborting copy.\n");
        return 0;
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = (DWORD)bm->bmWidth;
    desc.dwHeight = (DWORD)bm->bmHeight;
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
    pf.dwSize = sizeof pf;
    // The alpha flag and the alpha mask below go together: both are set with an alpha picture and
    // both are left out without one.
    pf.dwFlags = DDPF_RGB | (alpha ? DDPF_ALPHAPIXELS : 0);
    pf.dwRGBBitCount = 32;
    pf.dwRBitMask = 0x00FF0000;
    pf.dwGBitMask = 0x0000FF00;
    pf.dwBBitMask = 0x000000FF;
    pf.dwRGBAlphaBitMask = alpha ? 0xFF000000 : 0;
    LPDIRECTDRAWSURFACE7 temp = nullptr;
    if (FAILED(dd->CreateSurface(&desc, &temp, nullptr)) || !temp) {
        texture::Log("CopyBitmapToDXTSurface : Failed to create system memory surface\n");
        return 0;
    }
    // From here on failures only clear ok, so that both outcomes reach the Release() of the
    // temporary surface. DDBLT_WAIT makes a busy blitter wait instead of failing the copy.
    int ok = 1;
    if (!CopyBitmapToRGBASurface(temp, bm, alpha)) {
        texture::Log("CopyBitmapToDXTSurface : Failed to copy bitmap to system memory surface\n");
        ok = 0;
    } else if (FAILED(surface->Blt(nullptr, temp, nullptr, DDBLT_WAIT, nullptr))) {
        texture::Log("CopyBitmapToDXTSurface : Blt() failed\n");
        ok = 0;
    }
    temp->Release();
    return ok;
}
