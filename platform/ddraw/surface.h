// What the rest of the platform (the Direct3D layer and its rasterizers) sees of DirectDraw's
// objects, under the COM interfaces: the surface record (memory, pitch, size, pixel format,
// placement, lost state, attachments, content version), the palette and DirectDraw records,
// the hooks by which a device finishes pending rendering before DirectDraw touches a surface,
// and the point where the Direct3D layer plugs IDirect3D7 into IDirectDraw7::QueryInterface.
//
// Everything here runs on the window's thread, like the API itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ddraw.h"
#include "machine/machine.h"
#include "pixel/pixel.h"

namespace varnel::ddraw {

class DirectDraw;
class Palette;

// Where a surface's pixels live, and which pool of the machine they are counted against.
enum class Placement : uint8_t {
    System,         // host memory, not counted
    LocalVideo,     // the driver's video memory (or its Z-buffer memory for Z-buffers)
    NonLocalVideo,  // AGP memory
    Managed,        // a managed texture: kept by the runtime, never lost, not counted
};

// Cube faces in the order of their DDSCAPS2_CUBEMAP_ bits: +X, -X, +Y, -Y, +Z, -Z.
constexpr int kCubeFaces = 6;

class Surface {
public:
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    pixel::Format Format() const { return format_; }
    const DDPIXELFORMAT& PixelFormat() const { return pixelFormat_; }
    // The pixels: rows of pixel::RowBytes(Format(), Width()) bytes, Pitch() apart, rows of 4x4
    // blocks for compressed formats. A Flip exchanges the memory of the surfaces of a chain, so
    // read Bits() again after a flip instead of keeping it.
    uint8_t* Bits() const { return bits_; }
    ptrdiff_t Pitch() const { return pitch_; }
    DWORD Caps() const { return caps_; }    // DDSCAPS_ bits as GetSurfaceDesc reports them
    DWORD Caps2() const { return caps2_; }  // DDSCAPS2_ bits
    Placement Where() const { return placement_; }
    bool InVideoMemory() const {
        return placement_ == Placement::LocalVideo || placement_ == Placement::NonLocalVideo;
    }
    // A lost surface's memory holds nothing meaningful until Restore.
    bool IsLost() const { return lost_; }
    bool IsLocked() const { return locked_; }

    // The Z-buffer attached with AddAttachedSurface, or null.
    Surface* AttachedDepth() const;
    // The palette of a palettised surface: its own, or for a mip level or cube face without one,
    // that of the top level. Null when there is none.
    Palette* AttachedPalette() const;
    // The next smaller mip level, or null at the last one. Level 0 is the surface created.
    Surface* NextMipLevel() const;
    uint32_t MipLevel() const { return mipLevel_; }
    // A cube map's face (0..5 in the order of kCubeFaces), or null when the map lacks it. Asked of
    // any face or level of the map.
    Surface* CubeFace(int face) const;

    // Changes whenever the pixels may have changed: Unlock (unless read-only), Blt into it, Flip,
    // Restore, ReleaseDC, SetPalette and a palette's SetEntries. The numbers come from one
    // counter, so a (surface, version) pair never repeats, even for a new surface at the
    // address of a destroyed one. A device that writes into a surface (rendering, Load) calls
    // MarkChanged.
    uint64_t Version() const { return version_; }
    void MarkChanged();

    IDirectDrawSurface7* Interface();
    DirectDraw& Owner() const { return *owner_; }

protected:
    Surface() = default;
    ~Surface() = default;

    uint32_t width_ = 0, height_ = 0;
    pixel::Format format_ = pixel::Format::Unknown;
    DDPIXELFORMAT pixelFormat_{};
    uint8_t* bits_ = nullptr;
    ptrdiff_t pitch_ = 0;
    DWORD caps_ = 0, caps2_ = 0;
    Placement placement_ = Placement::System;
    bool lost_ = false;
    bool locked_ = false;
    uint32_t mipLevel_ = 0;
    uint64_t version_ = 0;
    DirectDraw* owner_ = nullptr;
};

// The record of a surface made by this layer, or null for anything else (a null pointer, an
// object of another kind).
Surface* SurfaceOf(IDirectDrawSurface7* surface);

class Palette {
public:
    DWORD Caps() const { return caps_; }          // DDPCAPS_ bits of CreatePalette
    uint32_t EntryCount() const { return count_; }  // 2, 4, 16 or 256
    const PALETTEENTRY* Entries() const { return entries_; }
    // The entries as 0xAARRGGBB, 256 of them (opaque black past EntryCount); alpha from
    // peFlags with DDPCAPS_ALPHA, else 255.
    const uint32_t* Argb() const { return argb_; }
    uint64_t Version() const { return version_; }
    IDirectDrawPalette* Interface();

protected:
    Palette() = default;
    ~Palette() = default;

    DWORD caps_ = 0;
    uint32_t count_ = 0;
    PALETTEENTRY entries_[256]{};
    uint32_t argb_[256]{};
    uint64_t version_ = 0;
};

Palette* PaletteOf(IDirectDrawPalette* palette);

class DirectDraw {
public:
    // The driver of the machine this object was created on, and its index in the machine.
    int DriverIndex() const { return driverIndex_; }
    const machine::Driver& Driver() const { return *driver_; }
    IDirectDraw7* Interface();

protected:
    DirectDraw() = default;
    ~DirectDraw() = default;

    int driverIndex_ = 0;
    const machine::Driver* driver_ = nullptr;
};

DirectDraw* DirectDrawOf(IDirectDraw7* directDraw);

// -- Hooks for devices --

enum class Access { Read, Write };

struct SurfaceHooks {
    // Called before DirectDraw reads or writes a surface's memory: Lock (Read for
    // DDLOCK_READONLY), Blt (Read for the source, Write for the destination), Flip (Write, for
    // every surface of the chain), GetDC, Restore and presentation of the visible surface. A
    // device with drawing pending into the surface, or pending reads of it as a texture before
    // a write, finishes them first.
    void (*beforeAccess)(Surface& surface, Access access) = nullptr;
    // Called when a surface is about to be destroyed, so that caches keyed on it can let go.
    void (*destroyed)(Surface& surface) = nullptr;
    // Asked before a Lock or GetDC: a device in the middle of a scene that renders into the
    // surface answers DDERR_SURFACEBUSY, which the call then returns. DD_OK lets it go ahead.
    HRESULT (*mayLock)(Surface& surface) = nullptr;
    // Runs job(i) for i in [0, count), band i of the rows of `surface` (whose pixels a device
    // may have just drawn), and returns when all are done: a device runs them on its rendering
    // threads, so that each band is read on the core that drew it. Unset: in order, inline.
    void (*runBands)(Surface& surface, int count, const std::function<void(int)>& job) = nullptr;
};
void SetSurfaceHooks(const SurfaceHooks& hooks);

// A device that drew straight into a surface calls this at the end of its scene: when the
// surface is the visible front buffer (full screen with a single buffer) it is shown, and the
// frame counts as presented.
void PresentRendered(Surface& surface);

// -- Direct3D --

// Makes the IDirect3D7 object of a DirectDraw object, for IDirectDraw7::QueryInterface with
// IID_IDirect3D7. The object holds a reference to the DirectDraw object (AddRef on
// owner.Interface()) for as long as it lives. Returns S_OK and the object in *out, or an error.
using Direct3DFactory = HRESULT (*)(DirectDraw& owner, void** out);
// A registered factory replaces the Direct3D layer's own (tests).
void RegisterDirect3D(Direct3DFactory factory);
// The Direct3D layer's factory (platform/d3d). QueryInterface calls it directly, so that the
// layer is linked into every program that uses DirectDraw.
HRESULT CreateDirect3D(DirectDraw& owner, void** out);

}  // namespace varnel::ddraw
