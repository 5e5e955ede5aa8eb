// DirectDrawEnumerateExA, DirectDrawCreateEx and the IDirectDraw7 object: capabilities, display
// modes, cooperative levels, video memory, palettes and clippers.
#include <cstring>
#include <set>
#include <tuple>
#include <string>

#include "ddraw/objects.h"
#include "win32/services.h"

namespace varnel::ddraw {

namespace {

// While this is null, QueryInterface for IID_IDirect3D7 goes to CreateDirect3D instead.
Direct3DFactory g_direct3D = nullptr;

// SetCooperativeLevel refuses a call with any bit outside this set, which includes the DirectDraw
// flags for separate focus and device windows.
constexpr DWORD kCooperativeFlags = DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_NOWINDOWCHANGES | DDSCL_NORMAL |
                                    DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX | DDSCL_MULTITHREADED | DDSCL_FPUSETUP |
                                    DDSCL_FPUPRESERVE;
constexpr DWORD kSurfaceCapBits =
    DDSCAPS_ALPHA | DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP | DDSCAPS_FRONTBUFFER | DDSCAPS_OFFSCREENPLAIN |
    DDSCAPS_OVERLAY | DDSCAPS_PALETTE | DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE |
    DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_VISIBLE | DDSCAPS_WRITEONLY | DDSCAPS_ZBUFFER | DDSCAPS_OWNDC |
    DDSCAPS_LIVEVIDEO | DDSCAPS_HWCODEC | DDSCAPS_MODEX | DDSCAPS_MIPMAP | DDSCAPS_ALLOCONLOAD | DDSCAPS_VIDEOPORT |
    DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM | DDSCAPS_STANDARDVGAMODE | DDSCAPS_OPTIMIZED;

// The counter goes up on every call, even when no failure is asked for. With failAt 3, the first
// two calls pass, the third fails and later ones pass again; 0 turns the fault off.
bool Fires(uint32_t* counter, uint32_t failAt) { return ++*counter == failAt && failAt != 0; }

DDSURFACEDESC2 ModeDescription(const Card& card, const DisplayMode& m, bool withRefresh) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(DDSURFACEDESC2);
    d.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
    d.dwWidth = m.width;
    d.dwHeight = m.height;
    // The pitch is rounded up to a multiple of 4 bytes. A 1366-pixel row at 24 bits takes 4098
    // bytes, and (4098 + 3) & ~3 gives 4100.
    d.lPitch = static_cast<LONG>(((m.width * m.bpp / 8) + 3) & ~3u);
    // DDSD_REFRESHRATE is set in either case, so a caller that did not ask for rates reads a valid
    // field holding 0.
    d.dwRefreshRate = withRefresh ? m.refreshHz : 0;
    d.ddpfPixelFormat = machine::DisplayFormat(card.driver, m.bpp);
    return d;
}

}  // namespace

void RegisterDirect3D(Direct3DFactory factory) { g_direct3D = factory; }

// The cast relies on every DirectDraw being the base of a DirectDrawObject. No reference is added
// for the caller.
IDirectDraw7* DirectDraw::Interface() { return static_cast<DirectDrawObject*>(this); }

DirectDraw* DirectDrawOf(IDirectDraw7* directDraw) {
    return directDraw ? dynamic_cast<DirectDrawObject*>(directDraw) : nullptr;
}

// -- Entry points --

}  // namespace varnel::ddraw

using namespace varnel::ddraw;

HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags) {
    if (!lpCallback) return DDERR_INVALIDPARAMS;
    if (dwFlags & ~(DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_DETACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES))
        return DDERR_INVALIDPARAMS;
    // A copy: the callback may do anything, even replace the machine.
    const std::vector<varnel::machine::Driver> drivers = varnel::machine::Current().drivers;
    for (const auto& d : drivers) {
        // The primary driver passes both filters whatever the flags are. A secondary display needs
        // the attached flag, and a driver with no display needs the non-display flag.
        if (!d.primary && d.secondaryDisplay && !(dwFlags & DDENUM_ATTACHEDSECONDARYDEVICES)) continue;
        if (!d.primary && !d.secondaryDisplay && !(dwFlags & DDENUM_NONDISPLAYDEVICES)) continue;
        // The callback takes writable pointers, so each driver gets fresh strings and its own
        // GUID, and nothing written there reaches the list being walked.
        std::string description = d.description, name = d.name;
        GUID guid = d.guid;
        // The primary is announced with a null GUID, the same value that makes DirectDrawCreateEx
        // pick the first driver. A callback that returns FALSE ends the listing, which still
        // counts as success.
        if (!lpCallback(d.primary ? nullptr : &guid, description.data(), name.data(), lpContext, nullptr)) break;
    }
    return DD_OK;
}

HRESULT WINAPI DirectDrawCreateEx(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter) {
    if (!lplpDD) return DDERR_INVALIDPARAMS;
    *lplpDD = nullptr;
    if (iid != IID_IDirectDraw7 || pUnkOuter) return DDERR_INVALIDPARAMS;
    const auto& drivers = varnel::machine::Current().drivers;
    int index = -1;
    if (!lpGuid || *lpGuid == GUID{}) {
        index = drivers.empty() ? -1 : 0;
        if (index < 0) return DDERR_NODIRECTDRAWSUPPORT;
    } else {
        // Primary drivers are left out of the search, so passing a primary's own GUID ends in
        // DDERR_INVALIDDIRECTDRAWGUID.
        for (size_t i = 0; i < drivers.size(); ++i)
            if (!drivers[i].primary && drivers[i].guid == *lpGuid) index = static_cast<int>(i);
        if (index < 0) return DDERR_INVALIDDIRECTDRAWGUID;
    }
    // The index comes from the current machine, but the cards may still describe an earlier one
    // while other DirectDraw objects live. If that one had fewer drivers, there is no card for
    // this index.
    Card* card = CardFor(index);
    if (!card) return DDERR_NODIRECTDRAWSUPPORT;
    // Tested after the argument checks, so malformed calls do not use up a count towards the
    // chosen failure.
    if (Fires(&Counters().directDrawCreations, varnel::machine::Current().faults.failDirectDrawCreation))
        return DDERR_NODIRECTDRAWHW;
    *lplpDD = static_cast<IDirectDraw7*>(new DirectDrawObject(*card));
    return DD_OK;
}

namespace varnel::ddraw {

// -- IDirectDraw7 --

DirectDrawObject::DirectDrawObject(Card& c) : card(c) {
    driverIndex_ = c.index;
    driver_ = &c.driver;
    // The mode at creation is the baseline for TestCooperativeLevel until SetCooperativeLevel sets
    // the normal level and takes a new one.
    normalMode = card.Mode();
    CountDirectDraw(+1);
}

// LeaveExclusive puts the mode back just for a desktop card, so the second call covers a card
// without one. The count drops last: once it reaches 0 the next lookup may destroy the cards, and
// the steps before it still use this object's card.
DirectDrawObject::~DirectDrawObject() {
    LeaveExclusive();
    RestoreModeIfChanged();
    CountDirectDraw(-1);
}

HRESULT DirectDrawObject::QueryInterface(REFIID riid, LPVOID* ppvObj) {
    if (!ppvObj) return DDERR_INVALIDPARAMS;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectDraw7) {
        AddRef();
        *ppvObj = static_cast<IDirectDraw7*>(this);
        return S_OK;
    }
    if (riid == IID_IDirect3D7) return g_direct3D ? g_direct3D(*this, ppvObj) : CreateDirect3D(*this, ppvObj);
    return E_NOINTERFACE;
}

ULONG DirectDrawObject::AddRef() { return refs_.Add(); }

ULONG DirectDrawObject::Release() {
    bool gone = false;
    // The count is kept in a local because refs_ is gone once the object is deleted.
    const ULONG n = refs_.Drop(&gone, "DirectDraw object");
    if (gone) delete this;
    return n;
}

HRESULT DirectDrawObject::CreateClipper(DWORD dwFlags, LPDIRECTDRAWCLIPPER* lplpDDClipper, IUnknown* pUnkOuter) {
    if (!lplpDDClipper) return DDERR_INVALIDPARAMS;
    *lplpDDClipper = nullptr;
    if (dwFlags != 0 || pUnkOuter) return DDERR_INVALIDPARAMS;
    *lplpDDClipper = new ClipperObject(*this);
    return DD_OK;
}

HRESULT DirectDrawObject::CreatePalette(DWORD dwFlags, LPPALETTEENTRY lpDDColorArray,
                                        LPDIRECTDRAWPALETTE* lplpDDPalette, IUnknown* pUnkOuter) {
    if (!lplpDDPalette) return DDERR_INVALIDPARAMS;
    *lplpDDPalette = nullptr;
    if (!lpDDColorArray || pUnkOuter) return DDERR_INVALIDPARAMS;
    constexpr DWORD kKnown = DDPCAPS_1BIT | DDPCAPS_2BIT | DDPCAPS_4BIT | DDPCAPS_8BIT | DDPCAPS_8BITENTRIES |
                             DDPCAPS_ALLOW256 | DDPCAPS_PRIMARYSURFACE | DDPCAPS_ALPHA;
    if (dwFlags & ~kKnown) return DDERR_INVALIDPARAMS;
    // Exactly one size flag must be given. DDPCAPS_8BIT alone yields 256 entries; together with
    // DDPCAPS_4BIT it brings `sizes` to 2 and the call is refused, as it is with no size flag at
    // all.
    uint32_t count = 0;
    int sizes = 0;
    if (dwFlags & DDPCAPS_1BIT) count = 2, ++sizes;
    if (dwFlags & DDPCAPS_2BIT) count = 4, ++sizes;
    if (dwFlags & DDPCAPS_4BIT) count = 16, ++sizes;
    if (dwFlags & DDPCAPS_8BIT) count = 256, ++sizes;
    if (sizes != 1) return DDERR_INVALIDPARAMS;
    if ((dwFlags & DDPCAPS_ALLOW256) && count != 256) return DDERR_INVALIDPARAMS;
    // Entries that index another palette are not supported.
    if (dwFlags & DDPCAPS_8BITENTRIES) return DDERR_UNSUPPORTED;
    *lplpDDPalette = new PaletteObject(*this, dwFlags, count, lpDDColorArray);
    return DD_OK;
}

HRESULT DirectDrawObject::CreateSurface(LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPDIRECTDRAWSURFACE7* lplpDDSurface,
                                        IUnknown* pUnkOuter) {
    if (!lplpDDSurface) return DDERR_INVALIDPARAMS;
    *lplpDDSurface = nullptr;
    if (!lpDDSurfaceDesc2 || pUnkOuter || lpDDSurfaceDesc2->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    const machine::Faults& faults = machine::Current().faults;
    // Both surface faults share this counter, which counts calls with valid arguments whether or
    // not they succeed. It is at least 1 when compared, so a fault number of 0 does not match. If
    // both faults name the same call, DDERR_GENERIC is returned.
    uint32_t& n = Counters().surfaceCreations;
    ++n;
    if (n == faults.failSurfaceCreation) return DDERR_GENERIC;
    if (n == faults.failOutOfVideoMemory) return DDERR_OUTOFVIDEOMEMORY;
    SurfaceObject* surface = nullptr;
    const HRESULT hr = CreateSurfaces(*this, *lpDDSurfaceDesc2, &surface);
    if (FAILED(hr)) return hr;
    *lplpDDSurface = surface;
    return DD_OK;
}

HRESULT DirectDrawObject::EnumDisplayModes(DWORD dwFlags, LPDDSURFACEDESC2 lpDDSurfaceDesc2, LPVOID lpContext,
                                           LPDDENUMMODESCALLBACK2 lpEnumModesCallback) {
    if (!lpEnumModesCallback) return DDERR_INVALIDPARAMS;
    if (dwFlags & ~(DDEDM_REFRESHRATES | DDEDM_STANDARDVGAMODES)) return DDERR_INVALIDPARAMS;
    if (lpDDSurfaceDesc2 && lpDDSurfaceDesc2->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    const bool rates = dwFlags & DDEDM_REFRESHRATES;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> seen;
    // The loop runs over a copy, so whatever the callback does to the machine cannot invalidate
    // the iteration.
    const std::vector<machine::DisplayMode> modes = card.driver.modes;
    for (const auto& m : modes) {
        if (lpDDSurfaceDesc2) {
            const DDSURFACEDESC2& t = *lpDDSurfaceDesc2;
            if ((t.dwFlags & DDSD_WIDTH) && t.dwWidth != m.width) continue;
            if ((t.dwFlags & DDSD_HEIGHT) && t.dwHeight != m.height) continue;
            // Just the bit count of the wanted pixel format is compared; its colour masks play no
            // part.
            if ((t.dwFlags & DDSD_PIXELFORMAT) && t.ddpfPixelFormat.dwRGBBitCount != m.bpp) continue;
            if ((t.dwFlags & DDSD_REFRESHRATE) && t.dwRefreshRate != m.refreshHz) continue;
        }
        // Without refresh rates, each size and depth is listed once.
        if (!rates && !seen.insert({m.width, m.height, m.bpp}).second) continue;
        DDSURFACEDESC2 d = ModeDescription(card, {m.width, m.height, m.bpp, m.refreshHz}, rates);
        if (lpEnumModesCallback(&d, lpContext) == DDENUMRET_CANCEL) break;
    }
    return DD_OK;
}

HRESULT DirectDrawObject::FlipToGDISurface() {
    // The window's framebuffer is what GDI draws into and what the host shows, so the GDI
    // surface is always on screen once the front buffer is the chain's first memory again.
    if (!primary || !HoldsDisplay() || !primary->flipNext) return DD_OK;
    std::vector<SurfaceObject*> chain = primary->FlipChain();
    // Each flip moves the chain's memory round by one step. The chain's length bounds the loop, so
    // it ends even if no flip brings the GDI memory to the front.
    for (size_t i = 0; i < chain.size() && primary->Bits() != primary->gdiMemory; ++i) {
        const HRESULT hr = primary->Flip(nullptr, DDFLIP_WAIT | DDFLIP_NOVSYNC);
        if (FAILED(hr)) return hr;
    }
    return DD_OK;
}

HRESULT DirectDrawObject::GetCaps(LPDDCAPS lpDDDriverCaps, LPDDCAPS lpDDHELCaps) {
    if (!lpDDDriverCaps && !lpDDHELCaps) return DDERR_INVALIDPARAMS;
    // Both sizes are checked before either structure is written, so a bad second argument leaves
    // the first untouched.
    if ((lpDDDriverCaps && lpDDDriverCaps->dwSize != sizeof(DDCAPS)) ||
        (lpDDHELCaps && lpDDHELCaps->dwSize != sizeof(DDCAPS)))
        return DDERR_INVALIDPARAMS;
    // A set, because several devices can list the same code: two devices that both offer DXT1 add
    // one to the count, not two.
    std::set<DWORD> fourCCs;
    for (const auto& dev : card.driver.devices)
        for (const auto& pf : dev.textureFormats)
            if (pf.dwFlags & DDPF_FOURCC) fourCCs.insert(pf.dwFourCC);
    if (lpDDDriverCaps) {
        *lpDDDriverCaps = card.driver.halCaps;
        // Copying the driver's caps overwrote dwSize, so it is set again, and the memory figures
        // are replaced with the card's current ones.
        lpDDDriverCaps->dwSize = sizeof(DDCAPS);
        lpDDDriverCaps->dwVidMemTotal = static_cast<DWORD>(card.Total(PoolId::Video));
        lpDDDriverCaps->dwVidMemFree = static_cast<DWORD>(card.Free(PoolId::Video));
        lpDDDriverCaps->dwNumFourCCCodes = static_cast<DWORD>(fourCCs.size());
    }
    if (lpDDHELCaps) {
        *lpDDHELCaps = card.driver.helCaps;
        lpDDHELCaps->dwSize = sizeof(DDCAPS);
        lpDDHELCaps->dwVidMemTotal = lpDDHELCaps->dwVidMemFree = 0;
        lpDDHELCaps->dwNumFourCCCodes = static_cast<DWORD>(fourCCs.size());
    }
    return DD_OK;
}

HRESULT DirectDrawObject::GetDisplayMode(LPDDSURFACEDESC2 lpDDSurfaceDesc2) {
    if (!lpDDSurfaceDesc2 || lpDDSurfaceDesc2->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    *lpDDSurfaceDesc2 = ModeDescription(card, card.Mode(), true);
    return DD_OK;
}

HRESULT DirectDrawObject::GetMonitorFrequency(LPDWORD lpdwFrequency) {
    if (!lpdwFrequency) return DDERR_INVALIDPARAMS;
    *lpdwFrequency = card.Mode().refreshHz;
    return DD_OK;
}

HRESULT DirectDrawObject::GetAvailableVidMem(LPDDSCAPS2 lpDDSCaps2, LPDWORD lpdwTotal, LPDWORD lpdwFree) {
    if (!lpDDSCaps2 || (!lpdwTotal && !lpdwFree)) return DDERR_INVALIDPARAMS;
    const DWORD caps = lpDDSCaps2->dwCaps;
    // System memory has no pool here, and a request cannot ask for local and non-local memory at
    // once.
    if ((caps & ~kSurfaceCapBits) || (caps & DDSCAPS_SYSTEMMEMORY) ||
        ((caps & DDSCAPS_LOCALVIDMEM) && (caps & DDSCAPS_NONLOCALVIDMEM)))
        return DDERR_INVALIDCAPS;
    uint64_t total = 0, free = 0;
    // The order of the tests decides mixed requests: the Z-buffer bit wins over a memory location,
    // and a texture that names local memory falls through to the video pool alone.
    if (caps & DDSCAPS_ZBUFFER) {
        total = card.Total(PoolId::ZBuffer);
        free = card.Free(PoolId::ZBuffer);
    } else if (caps & DDSCAPS_NONLOCALVIDMEM) {
        total = card.Total(PoolId::Agp);
        free = card.Free(PoolId::Agp);
    } else if ((caps & DDSCAPS_TEXTURE) && !(caps & DDSCAPS_LOCALVIDMEM)) {
        // Textures may go to local or AGP memory.
        total = card.Total(PoolId::Video) + card.Total(PoolId::Agp);
        free = card.Free(PoolId::Video) + card.Free(PoolId::Agp);
    } else {
        total = card.Total(PoolId::Video);
        free = card.Free(PoolId::Video);
    }
    // The sums are 64-bit and the results 32-bit, so larger amounts are capped: 6 GB is reported
    // as 4294967295 instead of wrapping to 2 GB.
    if (lpdwTotal) *lpdwTotal = static_cast<DWORD>(std::min<uint64_t>(total, UINT32_MAX));
    if (lpdwFree) *lpdwFree = static_cast<DWORD>(std::min<uint64_t>(free, UINT32_MAX));
    return DD_OK;
}

void DirectDrawObject::RestoreModeIfChanged() {
    if (card.modeOwner != this) return;
    // Ownership is dropped before the mode changes. The change can call back into DirectDraw
    // through the window procedure, and a nested call then finds nothing left to restore.
    card.modeOwner = nullptr;
    card.ChangeMode(card.savedMode);
}

HRESULT DirectDrawObject::RestoreDisplayMode() {
    if (card.modeOwner != this) return DD_OK;
    RestoreModeIfChanged();
    // The object keeps the exclusive level here, so its full-screen window has to be fitted to the
    // restored size.
    if (HoldsDisplay()) {
        const DisplayMode m = card.Mode();
        win32::SetFullScreenPresentation(window, true, static_cast<int>(m.width), static_cast<int>(m.height));
    }
    return DD_OK;
}

void DirectDrawObject::LeaveExclusive() {
    // Asked before `exclusive` is cleared, so the answer describes the state on entry. An object
    // that did not hold the display changes nothing on the card or the window.
    const bool holding = HoldsDisplay();
    exclusive = false;
    if (!holding) return;
    card.exclusiveOwner = nullptr;
    // The desktop comes back: its mode, its surface in video memory, and the window's place.
    // A card without a desktop keeps its mode and surfaces until its program lets it go.
    if (card.desktop) {
        RestoreModeIfChanged();
        // The mode may not have changed at all, in which case ChangeMode lost nothing. The
        // primaries are therefore marked here in any case.
        for (SurfaceObject* s : card.surfaces)
            if (&s->DD() == this && s->primary) s->MarkLost();
        card.desktopSurfaceHeld = true;
    }
    win32::SetFullScreenPresentation(window, false, 0, 0);
}

HRESULT DirectDrawObject::SetCooperativeLevel(HWND hWnd, DWORD dwFlags) {
    if (dwFlags & ~kCooperativeFlags) return DDERR_INVALIDPARAMS;
    const bool wantExclusive = dwFlags & DDSCL_EXCLUSIVE;
    // DDSCL_EXCLUSIVE and DDSCL_FULLSCREEN must come together, and the next test demands exactly
    // one of exclusive and normal. Flags of 0 pass this line, both sides being false, and fail the
    // next.
    if (wantExclusive != static_cast<bool>(dwFlags & DDSCL_FULLSCREEN)) return DDERR_INVALIDPARAMS;
    if (wantExclusive == static_cast<bool>(dwFlags & DDSCL_NORMAL)) return DDERR_INVALIDPARAMS;
    if ((wantExclusive && !hWnd) || (hWnd && !IsWindow(hWnd))) return DDERR_INVALIDPARAMS;
    if (Fires(&Counters().cooperativeLevels, machine::Current().faults.failCooperativeLevel)) return DDERR_GENERIC;

    if (!wantExclusive) {
        if (exclusive) LeaveExclusive();
        window = hWnd;
        cooperation = dwFlags;
        // Read after LeaveExclusive, so the baseline is the restored desktop mode and not the one
        // the program ran in.
        normalMode = card.Mode();
        return DD_OK;
    }
    card.Sync();
    if (card.exclusiveOwner && card.exclusiveOwner != this) return DDERR_EXCLUSIVEMODEALREADYSET;
    // Repeating the call for the same window just replaces the flags: no surfaces are lost and the
    // mode stays.
    if (HoldsDisplay() && window == hWnd) {
        cooperation = dwFlags;
        return DD_OK;
    }
    // A different window means letting go first, which gives the old window its place back and, on
    // a desktop card, undoes a mode change made by this object.
    if (HoldsDisplay()) LeaveExclusive();
    // Taking the display loses the other programs' surfaces in video memory, and this object's
    // own desktop primary, which belongs to the normal level.
    card.LoseSurfaces(nullptr, this);
    for (SurfaceObject* s : card.surfaces)
        if (&s->DD() == this && s->desktopPrimary) s->MarkLost();
    card.exclusiveOwner = this;
    exclusive = true;
    window = hWnd;
    cooperation = dwFlags;
    if (card.desktop) card.desktopSurfaceHeld = false;  // given up while the program has the display
    const DisplayMode m = card.Mode();
    win32::SetFullScreenPresentation(window, true, static_cast<int>(m.width), static_cast<int>(m.height));
    return DD_OK;
}

HRESULT DirectDrawObject::SetDisplayMode(DWORD dwWidth, DWORD dwHeight, DWORD dwBPP, DWORD dwRefreshRate,
                                         DWORD dwFlags) {
    if (dwFlags & ~DDSDM_STANDARDVGAMODE) return DDERR_INVALIDPARAMS;
    if (!HoldsDisplay()) return card.exclusiveOwner ? DDERR_EXCLUSIVEMODEALREADYSET : DDERR_NOEXCLUSIVEMODE;
    // The driver's entry supplies the final values, so a requested rate of 0 becomes the rate of
    // the first matching mode.
    const machine::DisplayMode* m = card.FindMode(dwWidth, dwHeight, dwBPP, dwRefreshRate);
    if (!m) return DDERR_INVALIDMODE;
    if (Fires(&Counters().displayModes, machine::Current().faults.failDisplayMode)) return DDERR_UNSUPPORTEDMODE;
    // Saved just for the first change. Going from a 1024x768 desktop to 640x480 and then to
    // 800x600 still restores 1024x768.
    if (!card.modeOwner) card.savedMode = card.Mode();
    card.modeOwner = this;
    card.ChangeMode({m->width, m->height, m->bpp, m->refreshHz});
    win32::SetFullScreenPresentation(window, true, static_cast<int>(m->width), static_cast<int>(m->height));
    return DD_OK;
}

HRESULT DirectDrawObject::WaitForVerticalBlank(DWORD dwFlags, HANDLE hEvent) {
    if (dwFlags == DDWAITVB_BLOCKBEGINEVENT) return DDERR_UNSUPPORTED;
    // The flags are compared as whole values, so a combination of them is refused. Both accepted
    // values end in the same wait.
    if (dwFlags != DDWAITVB_BLOCKBEGIN && dwFlags != DDWAITVB_BLOCKEND) return DDERR_INVALIDPARAMS;
    win32::WaitForVerticalBlank();
    return DD_OK;
}

HRESULT DirectDrawObject::TestCooperativeLevel() {
    card.Sync();
    // Without a level set the object is tested as at the normal level: it holds nothing a mode
    // change could take away, and callers that wait for DD_OK are not kept waiting.
    if (exclusive) return HoldsDisplay() ? DD_OK : DDERR_NOEXCLUSIVEMODE;
    if (card.exclusiveOwner) return DDERR_EXCLUSIVEMODEALREADYSET;
    // This result lasts until the desktop returns to the baseline mode or SetCooperativeLevel sets
    // the normal level again and records the current one.
    if (!card.Mode().SameSize(normalMode)) return DDERR_WRONGMODE;
    return DD_OK;
}

HRESULT DirectDrawObject::RestoreAllSurfaces() {
    // A copy is walked, so Restore may change the card's list meanwhile. Surfaces that have a root
    // are passed over, and the first failure ends the loop with the remaining ones not attempted.
    const std::vector<SurfaceObject*> surfaces = card.surfaces;
    for (SurfaceObject* s : surfaces) {
        if (&s->DD() != this || s->root || !s->IsLost()) continue;
        const HRESULT hr = s->Restore();
        if (FAILED(hr)) return hr;
    }
    return DD_OK;
}

}  // namespace varnel::ddraw
