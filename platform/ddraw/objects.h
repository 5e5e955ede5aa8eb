// The DirectDraw layer's own objects, private to platform/ddraw: the card (what every DirectDraw
// object on one driver shares: video memory, the display mode, the exclusive owner, the live
// surfaces) and the COM classes behind IDirectDraw7, IDirectDrawSurface7, IDirectDrawPalette and
// IDirectDrawClipper.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ddraw/blit.h"
#include "ddraw/surface.h"

namespace varnel::ddraw {

class DirectDrawObject;
class SurfaceObject;
class PaletteObject;
class ClipperObject;

struct DisplayMode {
    uint32_t width = 0, height = 0, bpp = 0, refreshHz = 0;
    bool SameSize(const DisplayMode& o) const { return width == o.width && height == o.height && bpp == o.bpp; }
};

// -- The card --

enum class PoolId { Video, ZBuffer, Agp };

class Card {
public:
    Card(int index, const machine::Driver& driver, const machine::Desktop& desktop);

    const int index;
    const machine::Driver driver;  // a copy: the machine may be replaced while objects live
    // The desktop's display: driver 0. Its mode is the desktop's (platform/win32); the other
    // drivers have displays of their own that nothing else shows.
    const bool desktop;

    // Video memory. Every pool counts bytes in use against what it had free at the start; the
    // desktop card also holds the desktop's own surface in its video pool, except while a
    // program has the display in exclusive mode.
    bool HasPool(PoolId pool) const;
    uint64_t Total(PoolId pool) const;  // as GetAvailableVidMem reports it
    uint64_t Free(PoolId pool) const;
    bool Charge(PoolId pool, uint64_t bytes);
    void Uncharge(PoolId pool, uint64_t bytes);
    bool desktopSurfaceHeld = true;

    // The display.
    DisplayMode Mode();
    void ChangeMode(const DisplayMode& mode);  // loses the card's video-memory surfaces
    const machine::DisplayMode* FindMode(uint32_t width, uint32_t height, uint32_t bpp, uint32_t refreshHz) const;
    // Notices a change of the desktop made outside DirectDraw (the real screen): the card's
    // surfaces are lost as if DirectDraw had changed the mode.
    void Sync();
    uint64_t modeSerial = 0;  // counts mode changes; a primary surface belongs to one
    DirectDrawObject* exclusiveOwner = nullptr;
    DirectDrawObject* modeOwner = nullptr;  // the object that changed the mode, if any
    DisplayMode savedMode;                  // the mode before it did

    // Marks lost, and gives back the memory of, every surface in video memory on the card
    // (primary surfaces included); `onlyOf` limits it to one object's surfaces, `exceptOf`
    // spares one object's.
    void LoseSurfaces(const DirectDrawObject* onlyOf = nullptr, const DirectDrawObject* exceptOf = nullptr);
    std::vector<SurfaceObject*> surfaces;  // live surfaces of every object on the card

private:
    struct Pool {
        uint64_t total = 0, free = 0, used = 0;
    };
    Pool& PoolRef(PoolId pool);
    const Pool& PoolRef(PoolId pool) const;
    Pool video_, zbuffer_, agp_;
    bool separateZ_ = false;
    uint64_t desktopBytes_ = 0;
    DisplayMode mode_;      // the mode of a card without a desktop
    DisplayMode lastSeen_;  // the desktop's mode as DirectDraw last knew it
};

// The card of a driver of the current machine, or null for an index it does not have. The cards
// are rebuilt from the machine when it has been replaced and no DirectDraw object is alive.
Card* CardFor(int driverIndex);
// Every card (for fault injection across drivers).
std::vector<Card*> AllCards();

// Fault injection counters of the current machine's Faults, counted from the machine's start.
struct FaultCounters {
    uint32_t surfaceCreations = 0;
    uint32_t directDrawCreations = 0;
    uint32_t cooperativeLevels = 0;
    uint32_t displayModes = 0;
};
FaultCounters& Counters();
// After each presented frame: loses surfaces at the frames the profile names.
void AfterFramePresented();

// Counts live DirectDraw objects (+1 on creation, -1 on destruction).
void CountDirectDraw(int delta);

// A running serial number for surface and palette versions.
uint64_t NextVersion();

// -- COM objects --

// Reference counting shared by the four classes. A count never goes below zero: a Release
// too many is reported and ignored rather than destroying an object twice.
class RefCount {
public:
    ULONG Add() { return ++refs_; }
    void Set(ULONG n) { refs_ = n; }
    // Returns the new count; `gone` is set when it reached zero by this call.
    ULONG Drop(bool* gone, const char* what);
    ULONG Count() const { return refs_; }

private:
    ULONG refs_ = 1;
};

class DirectDrawObject final : public IDirectDraw7, public DirectDraw {
public:
    explicit DirectDrawObject(Card& card);

    HRESULT QueryInterface(REFIID riid, LPVOID* ppvObj) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateClipper(DWORD dwFlags, LPDIRECTDRAWCLIPPER* lplpDDClipper, IUnknown* pUnkOuter) override;
    HRESULT CreatePalette(DWORD dwFlags, LPPALETTEENTRY lpDDColorArray, LPDIRECTDRAWPALETTE* lplpDDPalette,
                          IUnknown* pUnkOuter) override;
    HRESULT CreateSurface(LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPDIRECTDRAWSURFACE7* lplpDDSurface,
                          IUnknown* pUnkOuter) override;
    HRESULT EnumDisplayModes(DWORD dwFlags, LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPVOID lpContext,
                             LPDDENUMMODESCALLBACK2 lpEnumModesCallback) override;
    HRESULT FlipToGDISurface() override;
    HRESULT GetCaps(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) override;
    HRESULT GetDisplayMode(LPDDSURFACEDESC2 lpDDSurfaceDesc2) override;
    HRESULT GetMonitorFrequency(LPDWORD lpdwFrequency) override;
    HRESULT GetAvailableVidMem(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) override;
    HRESULT RestoreDisplayMode() override;
    HRESULT SetCooperativeLevel(HWND hWnd, DWORD dwFlags) override;
    HRESULT SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP, DWORD dwRefreshRate, DWORD dwFlags) override;
    HRESULT WaitForVerticalBlank(DWORD dwFlags, HANDLE hEvent) override;
    HRESULT TestCooperativeLevel() override;
    HRESULT RestoreAllSurfaces() override;

    Card& card;
    HWND window = nullptr;     // of the cooperative level
    DWORD cooperation = 0;     // DDSCL_ flags in force, 0 before the first SetCooperativeLevel
    bool exclusive = false;    // holds (or held, until another object took it) exclusive mode
    DisplayMode normalMode;    // the display when the normal level was set
    SurfaceObject* primary = nullptr;  // this object's primary surface, while it lives

    bool HoldsDisplay() const { return exclusive && card.exclusiveOwner == this; }

private:
    ~DirectDrawObject();
    void LeaveExclusive();
    void RestoreModeIfChanged();
    RefCount refs_;
};

class PaletteObject final : public IDirectDrawPalette, public Palette {
public:
    PaletteObject(DirectDrawObject& owner, DWORD caps, uint32_t count, const PALETTEENTRY* entries);

    HRESULT QueryInterface(REFIID riid, LPVOID* ppvObj) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetCaps(LPDWORD lpdwCaps) override;
    HRESULT GetEntries(DWORD dwFlags, DWORD dwBase, DWORD dwNumEntries, LPPALETTEENTRY lpEntries) override;
    HRESULT SetEntries(DWORD dwFlags, DWORD dwStartingEntry, DWORD dwCount, LPPALETTEENTRY lpEntries) override;

    std::set<SurfaceObject*> users;  // surfaces it is set on

private:
    ~PaletteObject();
    void Rebuild();
    DirectDrawObject& owner_;
    RefCount refs_;
};

class ClipperObject final : public IDirectDrawClipper {
public:
    explicit ClipperObject(DirectDrawObject& owner);

    HRESULT QueryInterface(REFIID riid, LPVOID* ppvObj) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetHWnd(HWND* lphWnd) override;
    HRESULT SetHWnd(DWORD dwFlags, HWND hWnd) override;
    HRESULT IsClipListChanged(BOOL* lpbChanged) override;

    // The area blits may reach, in screen coordinates: the window's client area (empty while
    // the window is minimised or hidden). False when the clipper has no window.
    bool ClipRect(RECT* screen) const;
    HWND window = nullptr;

private:
    ~ClipperObject();
    DirectDrawObject& owner_;
    RefCount refs_;
    RECT lastReported_{};
};

// Aligned, zero-filled pixel memory that a Flip can hand from one surface to another.
struct PixelMemory {
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], Free> data;
    size_t bytes = 0;
    static PixelMemory Allocate(size_t bytes);  // data is null when the host is out of memory
};

class SurfaceObject final : public IDirectDrawSurface7, public Surface {
public:
    // A surface of the given geometry; memory and charging are set up by the creator.
    SurfaceObject(DirectDrawObject& owner, uint32_t width, uint32_t height, pixel::Format format,
                  const DDPIXELFORMAT& pf, DWORD caps, DWORD caps2);

    HRESULT QueryInterface(REFIID riid, LPVOID* ppvObj) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) override;
    HRESULT Blt(LPRECT lpDestRect, LPDIRECTDRAWSURFACE7 lpDDSrcSurface, LPRECT lpSrcRect, DWORD dwFlags,
                LPDDBLTFX lpDDBltFx) override;
    HRESULT DeleteAttachedSurface(DWORD dwFlags, LPDIRECTDRAWSURFACE7 lpDDSAttachedSurface) override;
    HRESULT EnumAttachedSurfaces(LPVOID lpContext, LPDDENUMSURFACESCALLBACK7 lpEnumSurfacesCallback) override;
    HRESULT Flip(LPDIRECTDRAWSURFACE7 lpDDSurfaceTargetOverride, DWORD dwFlags) override;
    HRESULT GetAttachedSurface(LPDDSCAPS2 lpDDSCaps, LPDIRECTDRAWSURFACE7* lplpDDAttachedSurface) override;
    HRESULT GetBltStatus(DWORD dwFlags) override;
    HRESULT GetCaps(LPDDSCAPS2 lpDDSCaps) override;
    HRESULT GetClipper(LPDIRECTDRAWCLIPPER* lplpDDClipper) override;
    HRESULT GetColorKey(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) override;
    HRESULT GetDC(HDC* lphDC) override;
    HRESULT GetFlipStatus(DWORD dwFlags) override;
    HRESULT GetPalette(LPDIRECTDRAWPALETTE* lplpDDPalette) override;
    HRESULT GetPixelFormat(LPDDPIXELFORMAT lpDDPixelFormat) override;
    HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 lpDDSurfaceDesc) override;
    HRESULT IsLost() override;
    HRESULT Lock(LPRECT lpDestRect, LPDDSURFACEDESC2 lpDDSurfaceDesc, DWORD dwFlags, HANDLE hEvent) override;
    HRESULT ReleaseDC(HDC hDC) override;
    HRESULT Restore() override;
    HRESULT SetClipper(LPDIRECTDRAWCLIPPER lpDDClipper) override;
    HRESULT SetColorKey(DWORD dwFlags, LPDDCOLORKEY lpDDColorKey) override;
    HRESULT SetPalette(LPDIRECTDRAWPALETTE lpDDPalette) override;
    HRESULT Unlock(LPRECT lpRect) override;
    HRESULT GetDDInterface(LPVOID* lplpDD) override;

    DirectDrawObject& DD() const { return static_cast<DirectDrawObject&>(*owner_); }

    // -- Structure of a complex surface --
    SurfaceObject* root = nullptr;           // the surface the program created; null on it
    std::vector<SurfaceObject*> members;     // on the root: the implicit surfaces it holds
    SurfaceObject* flipNext = nullptr;       // next in a flipping chain (the last points to the front)
    SurfaceObject* mipNext = nullptr;        // next smaller mip level
    std::array<SurfaceObject*, kCubeFaces> faces{};  // on the root of a cube map
    int face = -1;                           // which cube face this is (levels of a face too)
    SurfaceObject* depth = nullptr;          // attached Z-buffer (one reference held)
    SurfaceObject* depthOwner = nullptr;     // on a Z-buffer: the surface it is attached to
    PaletteObject* palette = nullptr;        // one reference held
    ClipperObject* clipper = nullptr;        // one reference held
    bool heldByRoot = false;                 // an implicit member still part of its root
    SurfaceObject& Top() { return root ? *root : *this; }
    std::vector<SurfaceObject*> Family();    // the root and all its members
    std::vector<SurfaceObject*> FlipChain(); // front first

    // -- Memory --
    PixelMemory memory;
    std::optional<PoolId> pool;  // the pool the surface's bytes count against, if any
    bool charged = false;        // they do now (not while the surface is lost)
    uint8_t* gdiMemory = nullptr;  // the front buffer's first memory, which GDI shows
    void SetMemory(PixelMemory m);    // takes the memory and points bits_ at it
    void ExchangeMemory(SurfaceObject& other);
    size_t ByteSize() const;          // pitch x rows
    void MarkLost();                  // gives the pool back its bytes
    void SetRefCount(ULONG n) { refs_.Set(n); }
    void SetMipLevel(uint32_t level) { mipLevel_ = level; }
    void SetPlacement(Placement where, DWORD capsBits) {
        placement_ = where;
        caps_ |= capsBits;
    }
    ULONG RefCountNow() const { return refs_.Count(); }

    // -- Primary surfaces --
    bool primary = false;         // front of the display (created with DDSCAPS_PRIMARYSURFACE)
    bool desktopPrimary = false;  // the desktop itself (normal cooperative level): memory made on demand
    uint64_t modeSerial = 0;      // the card's mode when it was created
    // The visible front buffer of a program in exclusive mode.
    bool VisibleFullScreen() const;
    bool EnsureDesktopMemory();   // a desktop primary's pixels, read from the window, for Lock and GetDC

    // -- Lock and DC --
    RECT lockRect{};
    DWORD lockFlags = 0;
    HDC dc = nullptr;              // from GetDC, until ReleaseDC
    HGDIOBJ dcBitmap = nullptr;    // the bitmap GDI draws into meanwhile

    // -- Colour keys --
    std::optional<DDCOLORKEY> sourceKey, destKey;

    void Touch() { MarkChanged(); }
    void NotifyAccess(Access access);
    // Runs job(i) for i in [0, count), band i of this surface's rows (see SurfaceHooks::runBands).
    void RunBands(int count, const std::function<void(int)>& job);

private:
    ~SurfaceObject();
    void Destroy();
    RefCount refs_;
};

// The surface object behind an interface made by this layer, or null.
SurfaceObject* SurfaceObjectOf(IDirectDrawSurface7* surface);

// -- Creation and presentation (surface_create.cpp, present.cpp) --

HRESULT CreateSurfaces(DirectDrawObject& dd, const DDSURFACEDESC2& desc, SurfaceObject** out);

// Shows a visible surface's rectangle (surface coordinates; null = all): the front buffer in
// full screen, or the desktop primary's pixels in the window.
void PresentSurfaceRect(SurfaceObject& surface, const RECT* rect);
// A blit or fill into the desktop primary: shown in the window's client area, cut to it and to
// `clip` (desktop coordinates). Without a source, `fillColour` is a pixel of the desktop's format.
void PresentBlitToDesktop(SurfaceObject& primary, const RECT& dst, const RECT& clip, SurfaceObject* src,
                          const RECT& srcRect, const ColourKey& srcKey, DWORD fillColour);
// The 256 colours an 8-bit display shows while no palette is set on its primary surface.
const uint32_t* DefaultDisplayPalette();
// Fills a DDSURFACEDESC2 from a surface (without lpSurface).
void DescribeSurface(const SurfaceObject& s, DDSURFACEDESC2* desc);

extern SurfaceHooks g_hooks;

}  // namespace varnel::ddraw
