// The services of services.h: client framebuffers, full-screen presentation and the desktop mode.
#include "win32/services.h"

#include "win32/core.h"

namespace varnel::win32 {

// Gives drawing code direct access to a window's client pixels, switches windows in and out of
// full-screen presentation, and holds the desktop mode. Drawing is bracketed: the first call hands
// out the window's own buffer, the second presents the changed part. Both setters store the new
// geometry before sending messages, so a window procedure that asks for it gets the new values.
bool BeginFramebufferAccess(HWND hWnd, Framebuffer* fb) {
    Window* w = GetWindow(hWnd);
    if (!w || w->desktop || !fb) return false;
    fb->pixels = w->pixels.empty() ? nullptr : w->pixels.data();
    fb->width = w->fbWidth;
    fb->height = w->fbHeight;
    fb->pitch = w->fbWidth;
    return true;
}

void EndFramebufferAccess(HWND hWnd, const RECT* dirty) {
    if (Window* w = GetWindow(hWnd)) PresentWindow(*w, dirty);
}

void SetFullScreenPresentation(HWND hWnd, bool on, int width, int height) {
    Window* w = GetWindow(hWnd);
    if (!w || w->desktop || (w->style & WS_CHILD)) return;
    if (on && (width <= 0 || height <= 0)) return;
    if (!on && !w->fullScreen) return;
    RECT oldClient = ClientRectInScreen(*w);
    int oldWidth = oldClient.right - oldClient.left, oldHeight = oldClient.bottom - oldClient.top;
    if (on) {
        // Saved only on entry: a mode change while already full screen would otherwise overwrite
        // the window's former place.
        if (!w->fullScreen) w->savedRect = w->rect;
        w->fullScreen = true;
        w->fullWidth = width;
        w->fullHeight = height;
        w->rect = RECT{0, 0, width, height};
    } else {
        w->fullScreen = false;
        w->rect = w->savedRect;
    }
    RecomputeClient(*w, false);
    ResizeFramebuffer(*w);
    Invalidate(*w, nullptr, true);
    // A minimised window takes on the new geometry but gets no messages.
    if (w->minimized) return;
    RECT c = ClientRectInScreen(*w);
    if (c.left != oldClient.left || c.top != oldClient.top) SendTo(hWnd, WM_MOVE, 0, MAKELPARAM(c.left, c.top));
    // The WM_MOVE handler may have destroyed the window, so it is looked up again before WM_SIZE.
    if ((w = GetWindow(hWnd)) && (c.right - c.left != oldWidth || c.bottom - c.top != oldHeight))
        SendTo(hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
}

void GetDesktopMode(uint32_t* width, uint32_t* height, uint32_t* bpp) {
    State& s = S();
    if (width) *width = s.desktopWidth;
    if (height) *height = s.desktopHeight;
    if (bpp) *bpp = s.desktopBpp;
}

void SetDesktopMode(uint32_t width, uint32_t height, uint32_t bpp) {
    State& s = S();
    if (s.desktopWidth == width && s.desktopHeight == height && s.desktopBpp == bpp) return;
    s.desktopWidth = width;
    s.desktopHeight = height;
    s.desktopBpp = bpp;
    if (Window* d = GetWindow(s.desktopWindow)) d->rect = d->client = RECT{0, 0, LONG(width), LONG(height)};
    for (HWND h : TopLevelWindows()) SendTo(h, WM_DISPLAYCHANGE, bpp, MAKELPARAM(width, height));
}

}  // namespace varnel::win32
