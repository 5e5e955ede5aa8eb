// Presentation: what reaches the screen through the window's framebuffer. In window mode the
// primary surface is the desktop, and blits into it land in the window's client area, cut to it;
// in full screen the front buffer fills the framebuffer, which has the display mode's size and
// which the host scales to the screen.
#include <algorithm>

#include "ddraw/blit.h"
#include "ddraw/objects.h"
#include "win32/services.h"

namespace varnel::ddraw {

namespace {

RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
RECT Offset(const RECT& r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// The window a primary surface shows in: its clipper's, or the cooperative level's.
HWND TargetWindow(const SurfaceObject& s) {
    if (s.clipper && s.clipper->window && IsWindow(s.clipper->window)) return s.clipper->window;
    return s.DD().window && IsWindow(s.DD().window) ? s.DD().window : nullptr;
}

POINT ClientOrigin(HWND w) {
    POINT p{0, 0};
    ClientToScreen(w, &p);
    return p;
}

ImageView FramebufferView(const win32::Framebuffer& fb) {
    return ImageView{reinterpret_cast<uint8_t*>(fb.pixels), static_cast<ptrdiff_t>(fb.pitch) * 4,
                     static_cast<uint32_t>(fb.width), static_cast<uint32_t>(fb.height), pixel::Format::X8R8G8B8,
                     nullptr};
}

const uint32_t* DisplayPalette(const SurfaceObject& s) {
    const Palette* p = s.AttachedPalette();
    return p ? p->Argb() : DefaultDisplayPalette();
}

ImageView SurfaceView(const SurfaceObject& s, const uint32_t* palette) {
    return ImageView{s.Bits(), s.Pitch(), s.Width(), s.Height(), s.Format(), palette};
}

// BlitRect from the surface `from` (whose pixels a device may have just drawn), in bands of
// kBandRows of its rows run where the device's threads drew them. Small blits, stretched ones
// and those into staged formats go in one piece.
void BlitFromSurface(SurfaceObject& from, const ImageView& dst, const RECT& dstRect, const RECT& clip,
                     const ImageView& src, const RECT& srcRect, const ColourKey& srcKey = {}) {
    constexpr LONG kBandRows = 64;          // the fast rasterizer's tile rows
    constexpr int64_t kWorthPixels = 64 * 1024;  // below this, handing bands out costs more
    const RECT vis = Intersect(dstRect, clip);
    const bool stretch = dstRect.right - dstRect.left != srcRect.right - srcRect.left ||
                         dstRect.bottom - dstRect.top != srcRect.bottom - srcRect.top;
    if (Empty(vis) || stretch || pixel::IsCompressed(dst.format) ||
        int64_t{vis.right - vis.left} * (vis.bottom - vis.top) < kWorthPixels) {
        BlitRect(dst, dstRect, clip, src, srcRect, srcKey);
        return;
    }
    // Source row y lands on destination row y + dy; band i holds source rows [i, i + 1) kBandRows.
    const LONG dy = dstRect.top - srcRect.top;
    const LONG first = (vis.top - dy) / kBandRows, last = (vis.bottom - 1 - dy) / kBandRows;
    from.RunBands(static_cast<int>(last - first + 1), [&](int i) {
        const LONG top = (first + i) * kBandRows + dy;
        const RECT band = Intersect(vis, RECT{vis.left, top, vis.right, top + kBandRows});
        BlitRect(dst, dstRect, band, src, srcRect, srcKey);
    });
}

}  // namespace

const uint32_t* DefaultDisplayPalette() {
    // Red and green in eight steps, blue in four: every index a distinct colour.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i)
            t[i] = 0xFF000000u | ((i >> 5) * 255 / 7) << 16 | (((i >> 2) & 7) * 255 / 7) << 8 | ((i & 3) * 255 / 3);
        return t;
    }();
    return table.data();
}

void PresentSurfaceRect(SurfaceObject& s, const RECT* rect) {
    const RECT whole{0, 0, static_cast<LONG>(s.Width()), static_cast<LONG>(s.Height())};
    const RECT r = rect ? Intersect(*rect, whole) : whole;
    if (Empty(r) || !s.Bits()) return;
    if (s.desktopPrimary) {
        const HWND w = TargetWindow(s);
        win32::Framebuffer fb;
        if (!w || !win32::BeginFramebufferAccess(w, &fb)) return;
        const POINT o = ClientOrigin(w);
        RECT visible = Intersect(r, RECT{o.x, o.y, o.x + fb.width, o.y + fb.height});
        RECT area;
        if (s.clipper && s.clipper->ClipRect(&area)) visible = Intersect(visible, area);
        RECT dirty{0, 0, 0, 0};
        if (!Empty(visible)) {
            dirty = Offset(visible, -o.x, -o.y);
            BlitFromSurface(s, FramebufferView(fb), Offset(r, -o.x, -o.y), dirty, SurfaceView(s, DisplayPalette(s)), r);
        }
        win32::EndFramebufferAccess(w, &dirty);
        return;
    }
    if (!s.VisibleFullScreen()) return;
    const HWND w = s.DD().window;
    win32::Framebuffer fb;
    if (!w || !win32::BeginFramebufferAccess(w, &fb)) return;
    const RECT fbRect{0, 0, fb.width, fb.height};
    const ImageView src = SurfaceView(s, DisplayPalette(s));
    if (fb.width == static_cast<int>(s.Width()) && fb.height == static_cast<int>(s.Height())) {
        BlitFromSurface(s, FramebufferView(fb), r, r, src, r);
        win32::EndFramebufferAccess(w, &r);
    } else {
        // The framebuffer has not taken the mode's size: the whole front buffer is scaled to it.
        BlitRect(FramebufferView(fb), fbRect, fbRect, src, whole);
        win32::EndFramebufferAccess(w, nullptr);
    }
}

void PresentBlitToDesktop(SurfaceObject& primary, const RECT& dst, const RECT& clip, SurfaceObject* src,
                          const RECT& srcRect, const ColourKey& srcKey, DWORD fillColour) {
    const HWND w = TargetWindow(primary);
    win32::Framebuffer fb;
    if (!w || IsIconic(w) || !win32::BeginFramebufferAccess(w, &fb)) return;
    const POINT o = ClientOrigin(w);
    const RECT client{o.x, o.y, o.x + fb.width, o.y + fb.height};
    const RECT visible = Intersect(Intersect(dst, clip), client);
    RECT dirty{0, 0, 0, 0};
    if (!Empty(visible)) {
        dirty = Offset(visible, -o.x, -o.y);
        const ImageView view = FramebufferView(fb);
        if (src) {
            const Palette* p = src->AttachedPalette();
            const uint32_t* palette = p ? p->Argb() : DisplayPalette(primary);
            BlitFromSurface(*src, view, Offset(dst, -o.x, -o.y), dirty, SurfaceView(*src, palette), srcRect, srcKey);
        } else {
            uint32_t argb = 0;
            pixel::DecodeRow(primary.Format(), &fillColour, 1, &argb, DisplayPalette(primary));
            FillRect(view, dirty, argb & 0x00FFFFFFu);
        }
    }
    win32::EndFramebufferAccess(w, &dirty);
}

bool SurfaceObject::EnsureDesktopMemory() {
    if (bits_) return true;
    PixelMemory m = PixelMemory::Allocate(ByteSize());
    if (!m.data) return false;
    SetMemory(std::move(m));
    // The desktop's pixels start as the window shows them; elsewhere they are black.
    const HWND w = TargetWindow(*this);
    win32::Framebuffer fb;
    if (w && win32::BeginFramebufferAccess(w, &fb)) {
        const POINT o = ClientOrigin(w);
        const RECT fbRect{0, 0, fb.width, fb.height};
        const RECT whole{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
        if (SUCCEEDED(CheckBlit(format_, pixel::Format::X8R8G8B8, false, false, false)))
            BlitRect(SurfaceView(*this, nullptr), Offset(fbRect, o.x, o.y), whole, FramebufferView(fb), fbRect);
        const RECT nothing{0, 0, 0, 0};
        win32::EndFramebufferAccess(w, &nothing);
    }
    return true;
}

void PresentRendered(Surface& surface) {
    auto& s = static_cast<SurfaceObject&>(surface);
    if (!s.VisibleFullScreen()) return;
    PresentSurfaceRect(s, nullptr);
    win32::FramePresented();
    AfterFramePresented();
}

}  // namespace varnel::ddraw
