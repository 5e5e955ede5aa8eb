// Set-up and release of the text printer: screen scale, device test, vertex memory, the quad
// index table and the five textures (the font and the four panel images) in ARGB 4444.
#include <cstdlib>
#include <cstring>

#include "printer.h"

namespace print3d {

PrinterState printer;

namespace {

constexpr size_t kVertexBytes = size_t{kMaxQuads} * 4 * sizeof(D3DTLVERTEX);  // 640000

DDPIXELFORMAT Argb4444() {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof(DDPIXELFORMAT);
    pf.dwFlags = DDPF_RGB | DDPF_ALPHAPIXELS;
    pf.dwRGBBitCount = 16;
    pf.dwRBitMask = 0x0F00;
    pf.dwGBitMask = 0x00F0;
    pf.dwBBitMask = 0x000F;
    pf.dwRGBAlphaBitMask = 0xF000;
    return pf;
}

void ReleaseSurface(LPDIRECTDRAWSURFACE7& surface) {
    if (surface) {
        surface->Release();
        surface = nullptr;
    }
}

// Quad q's vertices are stored top-left, top-right, bottom-left, bottom-right; its triangles
// are (top-left, top-right, bottom-right) and (bottom-right, bottom-left, top-left).
void FillQuadIndices() {
    for (DWORD q = 0; q < kMaxQuads; ++q) {
        WORD* index = &printer.quadIndices[q * 6];
        const WORD first = static_cast<WORD>(q * 4);
        index[0] = first;
        index[1] = first + 1;
        index[2] = first + 3;
        index[3] = first + 3;
        index[4] = first + 2;
        index[5] = first;
    }
}

// Writes the source picture into locked texture memory, `pitch` bytes a row.
void ConvertPicture(uint8_t* dst, LONG pitch, const uint8_t* src, DWORD size, DWORD mode) {
    for (DWORD row = 0; row < size; ++row) {
        uint8_t* out = dst + size_t(row) * pitch;
        for (DWORD col = 0; col < size; ++col) {
            uint16_t pixel;
            if (mode == 0) {
                // Panel image: 16-bit little-endian after the header, alpha stored inverted.
                const uint8_t* in = src + font::kPanelHeaderBytes + 2 * (size_t(row) * size + col);
                pixel = static_cast<uint16_t>((in[0] | in[1] << 8) ^ 0xF000);
            } else {
                // Alpha image: the byte's top four bits are the alpha of a white texel.
                pixel = static_cast<uint16_t>(src[size_t(row) * size + col] << 8 | 0x0FFF);
            }
            out[2 * col] = static_cast<uint8_t>(pixel & 0xFF);
            out[2 * col + 1] = static_cast<uint8_t>(pixel >> 8);
        }
    }
}

}  // namespace

int UpLoad4444(DWORD slot, const void* data, DWORD size, DWORD mode) {
    if (printer.firstUpload) {
        for (DWORD i = 0; i < kTextureSlots; ++i) {
            printer.systemSurfaces[i] = nullptr;
            printer.textureSurfaces[i] = nullptr;
        }
        printer.firstUpload = 0;
    }
    if (slot >= kTextureSlots || !data || !printer.printerDirectDraw || !printer.printerDevice) return 0;
    LPDIRECTDRAWSURFACE7& system = printer.systemSurfaces[slot];
    LPDIRECTDRAWSURFACE7& texture = printer.textureSurfaces[slot];
    // A slot is filled once per set-up; whatever it still holds is let go rather than leaked.
    ReleaseSurface(texture);
    ReleaseSurface(system);

    DDSURFACEDESC2 ddsd{};
    ddsd.dwSize = sizeof(DDSURFACEDESC2);
    ddsd.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    ddsd.dwWidth = size;
    ddsd.dwHeight = size;
    ddsd.ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE;
    ddsd.ddsCaps.dwCaps2 = 0;
    ddsd.ddpfPixelFormat = Argb4444();
    const DDSURFACEDESC2 createDesc = ddsd;
    if (printer.printerDirectDraw->CreateSurface(&ddsd, &system, nullptr) != DD_OK || !system) {
        system = nullptr;
        OutputDebugStringA("UpLoad4444 : Unable to create surface\n");
        return 0;
    }

    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof(DDSURFACEDESC2);
    if (system->Lock(nullptr, &locked, 0, nullptr) != DD_OK) {
        OutputDebugStringA("UpLoad4444 : Lock failed\n");
        ReleaseSurface(system);
        return 0;
    }
    // Rows are written at the pitch the lock reports, which may be wider than the picture.
    if ((mode == 0 || mode == 1) && locked.lpSurface && locked.lPitch >= LONG(2 * size)) {
        ConvertPicture(static_cast<uint8_t*>(locked.lpSurface), locked.lPitch, static_cast<const uint8_t*>(data),
                       size, mode);
    }
    if (system->Unlock(nullptr) != DD_OK) {
        ReleaseSurface(system);
        return 0;
    }

    // Hardware devices get a texture that Direct3D manages; software devices sample system memory.
    ddsd = createDesc;
    ddsd.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD;
    if (!printer.hardwareDevice) ddsd.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
    ddsd.ddsCaps.dwCaps2 = printer.hardwareDevice ? DDSCAPS2_TEXTUREMANAGE : 0;
    if (printer.printerDirectDraw->CreateSurface(&ddsd, &texture, nullptr) != DD_OK || !texture) {
        texture = nullptr;
        OutputDebugStringA("UpLoad4444 : CreateSurface failed\n");
        ReleaseSurface(system);
        return 0;
    }
    if (printer.printerDevice->Load(texture, nullptr, system, nullptr, 0) != D3D_OK) {
        OutputDebugStringA("UpLoad4444 : Load failed\n");
        ReleaseSurface(texture);
        ReleaseSurface(system);
        return 0;
    }
    return 1;
}

}  // namespace print3d

using namespace print3d;

int DTPrint3DInit(LPDIRECT3DDEVICE7 lpDev, LPDIRECTDRAW7 lpDD, DWORD dwWidth, DWORD dwHeight) {
    printer.printerDirectDraw = lpDD;
    // Virtual 640 x 480 units to pixels, with the single-precision reciprocals of 640 and 480.
    printer.scaleX = float(dwWidth) * 0.0015625f;
    printer.scaleY = float(dwHeight) * 0.0020833334f;
    printer.initialised = 0;
    printer.printerDevice = lpDev;
    if (!lpDev || !lpDD) return 0;

    D3DDEVICEDESC7 desc{};
    lpDev->GetCaps(&desc);
    printer.hardwareDevice =
        (desc.deviceGUID == IID_IDirect3DTnLHalDevice || desc.deviceGUID == IID_IDirect3DHALDevice) ? 1 : 0;

    if (!printer.resourcesReleased) D3DTPrint3DFreeResources();
    printer.resourcesReleased = 0;

    printer.textVertices = static_cast<D3DTLVERTEX*>(std::malloc(kVertexBytes));
    if (!printer.textVertices) {
        OutputDebugStringA("\nDTPrint3DInit: Memory allocation error.");
        return 0;
    }

    for (DWORD panel = 0; panel < 4; ++panel) {
        if (!UpLoad4444(panel + 1, font::panelImages[panel].data(), font::kPanelSize, 0)) return 0;
    }
    if (!UpLoad4444(kFontSlot, font::fontImage, font::kFontImageSize, 1)) return 0;

    FillQuadIndices();
    printer.zAlwaysCapable = (desc.dpcTriCaps.dwZCmpCaps & D3DPCMPCAPS_ALWAYS) ? 1 : 0;
    printer.initialised = 1;
    return 1;
}

void D3DTPrint3DFreeResources() {
    for (DWORD i = 0; i < kTextureSlots; ++i) ReleaseSurface(printer.textureSurfaces[i]);
    for (DWORD i = 0; i < kTextureSlots; ++i) ReleaseSurface(printer.systemSurfaces[i]);
    std::free(printer.textVertices);
    printer.textVertices = nullptr;
    // Nothing is left to draw with until the next set-up.
    printer.initialised = 0;
    printer.resourcesReleased = 1;
}
