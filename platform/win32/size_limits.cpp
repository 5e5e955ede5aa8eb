// The limits of a resizable window's client area, for the window manager. They come from the
// window procedure itself, from the rule its WM_SIZING applies to a drag: it is asked what it
// makes of the smallest rectangle a drag can propose and of the largest a window can have, both
// dragged by the bottom-right corner from where the window stands. A procedure that limits
// nothing leaves the system's smallest frame and no largest size.
#include <algorithm>

#include "host/host.h"
#include "win32/core.h"

namespace varnel::win32 {

namespace {
constexpr LONG kLargestWindow = 32767;  // the largest window an X server makes

// The client size of a window rectangle of this window.
SIZE ClientOf(const RECT& r, const RECT& frame) {
    return SIZE{std::max<LONG>(r.right - r.left - frame.left - frame.right, 0),
                std::max<LONG>(r.bottom - r.top - frame.top - frame.bottom, 0)};
}

// Sends WM_SIZING for `proposed`; false when the window went away meanwhile.
bool Ask(HWND hwnd, RECT* proposed) {
    SendTo(hwnd, WM_SIZING, WMSZ_BOTTOMRIGHT, LPARAM(proposed));
    return GetWindow(hwnd) != nullptr;
}

void Probe(HWND hwnd) {
    Window* w = GetWindow(hwnd);
    RECT frame;
    ComputeFrame(w->style, HasMenuBar(*w), &frame);
    const LONG left = w->rect.left, top = w->rect.top;
    RECT smallest{left, top, left + kMinTrackWidth, top + kMinTrackHeight};
    RECT largest{left, top, left + kLargestWindow, top + kLargestWindow};
    const SIZE unlimited = ClientOf(largest, frame);
    if (!Ask(hwnd, &smallest) || !Ask(hwnd, &largest)) return;
    w = GetWindow(hwnd);
    // Nothing below the system's smallest frame, whatever the procedure wrote.
    const SIZE floor = ClientOf(RECT{0, 0, kMinTrackWidth, kMinTrackHeight}, frame);
    SIZE low = ClientOf(smallest, frame), high = ClientOf(largest, frame);
    low = SIZE{std::max(low.cx, floor.cx), std::max(low.cy, floor.cy)};
    if (high.cx >= unlimited.cx) high.cx = 0;
    if (high.cy >= unlimited.cy) high.cy = 0;
    if (high.cx) high.cx = std::max(high.cx, low.cx);
    if (high.cy) high.cy = std::max(high.cy, low.cy);
    if (low.cx == w->minClient.cx && low.cy == w->minClient.cy && high.cx == w->maxClient.cx &&
        high.cy == w->maxClient.cy)
        return;
    w->minClient = low;
    w->maxClient = high;
    host::Current().SetSizeLimits(hwnd, low, high);
}
}  // namespace

void UpdateSizeLimits(HWND hwnd) {
    Window* w = GetWindow(hwnd);
    if (!w || (w->style & WS_CHILD) || w->desktop) return;
    w->limitsStale = false;
    if (!w->visible || w->minimized || w->fullScreen || !(w->style & WS_THICKFRAME)) return;
    Probe(hwnd);
}

void RefreshSizeLimits() {
    for (HWND h : TopLevelWindows())
        if (Window* w = GetWindow(h); w && w->limitsStale) UpdateSizeLimits(h);
}

}  // namespace varnel::win32
