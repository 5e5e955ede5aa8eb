// IDirectDrawPalette and IDirectDrawClipper.
#include <cstring>

#include "ddraw/objects.h"

namespace varnel::ddraw {

// -- Palette --

IDirectDrawPalette* Palette::Interface() { return static_cast<PaletteObject*>(this); }

// A null pointer, or an interface pointer whose object is not a PaletteObject, gives null, so
// callers test one result for both cases.
Palette* PaletteOf(IDirectDrawPalette* palette) { return palette ? dynamic_cast<PaletteObject*>(palette) : nullptr; }

// The count is not checked here: the caller must pass a count that fits entries_ and an array
// holding at least that many entries.
PaletteObject::PaletteObject(DirectDrawObject& owner, DWORD caps, uint32_t count, const PALETTEENTRY* entries)
    : owner_(owner) {
    // This reference keeps the DirectDraw object alive as long as the palette; the destructor
    // gives it back.
    owner_.AddRef();
    caps_ = caps;
    count_ = count;
    std::memcpy(entries_, entries, sizeof(PALETTEENTRY) * count);
    Rebuild();
}

PaletteObject::~PaletteObject() { owner_.Release(); }

// Derives the ARGB table that drawing reads through Argb() from entries_, with the alpha flag
// taken from the capabilities. It must follow every write to entries_, or the table would still
// hold the old colours; the new version number marks the change.
void PaletteObject::Rebuild() {
    pixel::PaletteToARGB(entries_, count_, (caps_ & DDPCAPS_ALPHA) != 0, argb_);
    version_ = NextVersion();
}

HRESULT PaletteObject::QueryInterface(REFIID riid, LPVOID* ppvObj) {
    if (!ppvObj) return DDERR_INVALIDPARAMS;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectDrawPalette) {
        AddRef();
        *ppvObj = static_cast<IDirectDrawPalette*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG PaletteObject::AddRef() { return refs_.Add(); }

ULONG PaletteObject::Release() {
    bool gone = false;
    // The count is kept in a local because refs_ is a member and is gone once the object deletes
    // itself.
    const ULONG n = refs_.Drop(&gone, "palette");
    if (gone) delete this;
    return n;
}

HRESULT PaletteObject::GetCaps(LPDWORD lpdwCaps) {
    if (!lpdwCaps) return DDERR_INVALIDPARAMS;
    *lpdwCaps = caps_;
    return DD_OK;
}

HRESULT PaletteObject::GetEntries(DWORD dwFlags, DWORD dwBase, DWORD dwNumEntries, LPPALETTEENTRY lpEntries) {
    // Subtracting from count_ avoids the wraparound that dwBase + dwNumEntries could suffer. With
    // 256 entries and base 250, a count of 6 passes and 7 is refused.
    if (dwFlags != 0 || !lpEntries || dwBase >= count_ || dwNumEntries > count_ - dwBase) return DDERR_INVALIDPARAMS;
    std::memcpy(lpEntries, entries_ + dwBase, sizeof(PALETTEENTRY) * dwNumEntries);
    return DD_OK;
}

HRESULT PaletteObject::SetEntries(DWORD dwFlags, DWORD dwStartingEntry, DWORD dwCount, LPPALETTEENTRY lpEntries) {
    if (dwFlags != 0 || !lpEntries || dwStartingEntry >= count_ || dwCount > count_ - dwStartingEntry)
        return DDERR_INVALIDPARAMS;
    std::memcpy(entries_ + dwStartingEntry, lpEntries, sizeof(PALETTEENTRY) * dwCount);
    // The table has to be rebuilt before the loop below, because presenting a surface reads the
    // converted colours.
    Rebuild();
    // The surfaces that show through this palette change with it; a visible one is shown again.
    for (SurfaceObject* s : users) {
        for (SurfaceObject* member : s->Family()) member->Touch();
        if (s->VisibleFullScreen() || (s->desktopPrimary && s->Bits())) PresentSurfaceRect(*s, nullptr);
    }
    return DD_OK;
}

// -- Clipper --

ClipperObject::ClipperObject(DirectDrawObject& owner) : owner_(owner) { owner_.AddRef(); }

ClipperObject::~ClipperObject() { owner_.Release(); }

HRESULT ClipperObject::QueryInterface(REFIID riid, LPVOID* ppvObj) {
    if (!ppvObj) return DDERR_INVALIDPARAMS;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectDrawClipper) {
        AddRef();
        *ppvObj = static_cast<IDirectDrawClipper*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG ClipperObject::AddRef() { return refs_.Add(); }

ULONG ClipperObject::Release() {
    bool gone = false;
    const ULONG n = refs_.Drop(&gone, "clipper");
    if (gone) delete this;
    return n;
}

HRESULT ClipperObject::GetHWnd(HWND* lphWnd) {
    if (!lphWnd) return DDERR_INVALIDPARAMS;
    *lphWnd = window;
    return DD_OK;
}

HRESULT ClipperObject::SetHWnd(DWORD dwFlags, HWND hWnd) {
    // A null window is accepted and leaves the clipper without one, after which ClipRect returns
    // false.
    if (dwFlags != 0 || (hWnd && !IsWindow(hWnd))) return DDERR_INVALIDPARAMS;
    window = hWnd;
    return DD_OK;
}

HRESULT ClipperObject::IsClipListChanged(BOOL* lpbChanged) {
    if (!lpbChanged) return DDERR_INVALIDPARAMS;
    // When ClipRect fails it leaves this rectangle untouched, so a clipper with no usable window
    // compares as an empty area at the origin.
    RECT now{0, 0, 0, 0};
    ClipRect(&now);
    *lpbChanged = now.left != lastReported_.left || now.top != lastReported_.top || now.right != lastReported_.right ||
                  now.bottom != lastReported_.bottom;
    // Remembering the area makes each call answer for the time since the call before: a second
    // call with the window unmoved reports no change.
    lastReported_ = now;
    return DD_OK;
}

// False means there is no window to clip to, which Blt turns into DDERR_NOCLIPLIST. True with an
// empty rectangle means the window is minimized or hidden, so everything is clipped away and the
// blit still succeeds.
bool ClipperObject::ClipRect(RECT* screen) const {
    if (!window || !IsWindow(window)) return false;
    *screen = RECT{0, 0, 0, 0};
    if (IsIconic(window) || !IsWindowVisible(window)) return true;
    RECT client;
    GetClientRect(window, &client);
    // GetClientRect measures from the client area's own corner, so the corner's screen position is
    // added. A 640 by 480 client at (100, 50) gives {100, 50, 740, 530}.
    POINT o{0, 0};
    ClientToScreen(window, &o);
    *screen = RECT{o.x + client.left, o.y + client.top, o.x + client.right, o.y + client.bottom};
    return true;
}

}  // namespace varnel::ddraw
