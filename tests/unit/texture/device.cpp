/*
 * Sets up DirectDraw 7 and Direct3D 7 objects for the texture tests and reads surfaces back as
 * plain pixel data. Device3D creates its objects in order of dependence, and its DirectDraw object
 * then makes the textures. Pixels come back either converted to 32-bit ARGB or as the raw bytes of
 * the surface. Failures are reported by null pointers or empty vectors, so callers must check
 * them.
 */
#include "device.h"

#include <cstring>

#include "machine/names.h"

namespace texture_test {

using varnel::machine::DeviceKind;

// Each step needs the object from the one before, so the first failure ends the construction
// without an error. A caller learns of it by looking at device, which is set last.
Device3D::Device3D(DeviceKind kind, LONG width, LONG height) {
    if (FAILED(DirectDrawCreateEx(nullptr, (LPVOID*)&dd, IID_IDirectDraw7, nullptr)) || !dd) return;
    if (FAILED(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) return;
    if (FAILED(dd->QueryInterface(IID_IDirect3D7, (LPVOID*)&d3d)) || !d3d) return;
    // A hardware device needs its render target in video memory; the other kinds get one in system
    // memory.
    const bool hardware = kind == DeviceKind::Hal || kind == DeviceKind::TnLHal;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = (DWORD)width;
    desc.dwHeight = (DWORD)height;
    desc.ddsCaps.dwCaps =
        DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | (hardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
    if (FAILED(dd->CreateSurface(&desc, &target, nullptr)) || !target) return;
    if (FAILED(d3d->CreateDevice(varnel::machine::DeviceGuid(kind), target, &device))) device = nullptr;
}

// Releases in the reverse order of creation and skips whatever a failed construction never
// reached.
Device3D::~Device3D() {
    if (device) device->Release();
    if (target) target->Release();
    if (d3d) d3d->Release();
    if (dd) dd->Release();
}

IDirectDrawSurface7* Device3D::Texture(const DDPIXELFORMAT& pf, LONG w, LONG h, bool mipmaps) const {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = (DWORD)w;
    desc.dwHeight = (DWORD)h;
    desc.ddpfPixelFormat = pf;
    // DDSCAPS_COMPLEX has the smaller levels created together with the top one and attached to it,
    // where Level can find them. The caller releases the surface returned.
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | (mipmaps ? DDSCAPS_MIPMAP | DDSCAPS_COMPLEX : 0);
    IDirectDrawSurface7* s = nullptr;
    if (FAILED(dd->CreateSurface(&desc, &s, nullptr))) return nullptr;
    return s;
}

DDPIXELFORMAT Named(const char* name) {
    auto pf = varnel::machine::names::NamedPixelFormat(name);
    // An unknown name gives a format of all zeros, not an error.
    return pf ? *pf : DDPIXELFORMAT{};
}

DDSURFACEDESC2 DescOf(IDirectDrawSurface7* s) {
    DDSURFACEDESC2 d{};
    // DirectDraw checks dwSize to know the structure's version, so it must be set before the call.
    d.dwSize = sizeof d;
    s->GetSurfaceDesc(&d);
    return d;
}

IDirectDrawSurface7* Level(IDirectDrawSurface7* top, int level) {
    // Level 0 is top itself. The extra reference means the caller releases the result in the same
    // way for every level.
    top->AddRef();
    IDirectDrawSurface7* s = top;
    for (int i = 0; i < level; ++i) {
        DDSCAPS2 caps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
        IDirectDrawSurface7* next = nullptr;
        const HRESULT hr = s->GetAttachedSurface(&caps, &next);
        // Released before the result is checked, so a chain that ends too early returns null
        // without keeping a reference.
        s->Release();
        if (FAILED(hr)) return nullptr;
        s = next;
    }
    return s;
}

std::vector<uint32_t> ReadARGB(IDirectDraw7* dd, IDirectDrawSurface7* s) {
    const DDSURFACEDESC2 d = DescOf(s);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = d.dwWidth;
    desc.dwHeight = d.dwHeight;
    desc.ddpfPixelFormat = Named("A8R8G8B8");
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    IDirectDrawSurface7* argb = nullptr;
    std::vector<uint32_t> out;
    if (FAILED(dd->CreateSurface(&desc, &argb, nullptr))) return out;
    // The blit converts the surface's own format to A8R8G8B8, so one reading loop serves every
    // format it accepts.
    if (SUCCEEDED(argb->Blt(nullptr, s, nullptr, DDBLT_WAIT, nullptr))) {
        DDSURFACEDESC2 lock{};
        lock.dwSize = sizeof lock;
        if (SUCCEEDED(argb->Lock(nullptr, &lock, DDLOCK_WAIT, nullptr))) {
            for (DWORD y = 0; y < d.dwHeight; ++y) {
                // The pitch is in bytes and may exceed four times the width, so each row is found
                // by the pitch and only its visible pixels are copied.
                const uint32_t* row = (const uint32_t*)((const BYTE*)lock.lpSurface + (ptrdiff_t)lock.lPitch * y);
                out.insert(out.end(), row, row + d.dwWidth);
            }
            argb->Unlock(nullptr);
        }
    }
    argb->Release();
    return out;
}

// No conversion here: the caller gives the bytes in a row for the format, no more than the pitch,
// and any padding after them is left out.
std::vector<uint8_t> ReadBytes(IDirectDrawSurface7* s, int bytesPerRow) {
    std::vector<uint8_t> out;
    DDSURFACEDESC2 lock{};
    lock.dwSize = sizeof lock;
    if (FAILED(s->Lock(nullptr, &lock, DDLOCK_WAIT, nullptr))) return out;
    for (DWORD y = 0; y < lock.dwHeight; ++y) {
        const BYTE* row = (const BYTE*)lock.lpSurface + (ptrdiff_t)lock.lPitch * y;
        out.insert(out.end(), row, row + bytesPerRow);
    }
    s->Unlock(nullptr);
    return out;
}

}  // namespace texture_test
