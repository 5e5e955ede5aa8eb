// Window classes and windows: creation and destruction, rectangles, frame metrics, visibility,
// minimised state, activation, update regions and the default window procedure.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/host.h"
#include "win32/core.h"

namespace varnel::win32 {

namespace {
// The rectangle reported for a minimised window: (-32000, -32000) to (-31840, -31969). The
// window's own rect field is left alone, so it still holds the placement to restore.
constexpr int kIconicX = -32000, kIconicY = -32000, kIconicW = 160, kIconicH = 31;

// Compares without regard to case, so "Button" equals "BUTTON". The casts matter because tolower
// is undefined for negative char values. A null name matches nothing.
bool SameName(const std::string& a, const char* b) {
    if (!b) return false;
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The list holds owning pointers, so the returned address stays valid while other classes are
// added. Windows keep it in cls, which is why UnregisterClassA refuses a class in use.
WindowClass* FindClass(const char* name) {
    for (auto& c : S().classes)
        if (SameName(c->name, name)) return c.get();
    return nullptr;
}

// Popups count as top-level even when they have a parent; only WS_CHILD and the desktop are
// excluded.
bool IsTopLevel(const Window& w) { return !w.desktop && !(w.style & WS_CHILD); }

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// Mirrors the model's placement on the host window.
void SyncHost(Window& w) {
    // Children have no host window of their own, since CreateWindowExA creates one just for
    // windows without WS_CHILD.
    if (!IsTopLevel(w)) return;
    host::Placement p;
    p.client = ClientRectInScreen(w);
    p.menuBar = HasMenuBar(w);
    p.resizable = (w.style & WS_THICKFRAME) != 0 && !w.fullScreen;
    p.visible = w.visible;
    p.minimized = w.minimized;
    p.fullScreen = w.fullScreen;
    host::Current().Place(w.handle, p);
}

void ShowInternal(Window& w, bool activate) {
    if (!w.visible) {
        // Sent while visible is still false, so the handler sees the state before the change.
        SendTo(w.handle, WM_SHOWWINDOW, TRUE, 0);
        if (!GetWindow(w.handle)) return;
        w.visible = true;
        Invalidate(w, nullptr, true);
        SyncHost(w);
    }
    // Checked even when the window was already visible, so showing a visible but inactive window
    // still activates it.
    if (activate && IsTopLevel(w) && (!S().appActive || S().activeWindow != w.handle))
        ActivateApp(true, w.handle);
}

void HideInternal(Window& w) {
    if (!w.visible) return;
    SendTo(w.handle, WM_SHOWWINDOW, FALSE, 0);
    if (!GetWindow(w.handle)) return;
    w.visible = false;
    SyncHost(w);
    // Hiding the active window makes the whole application inactive; the activation is not passed
    // to another window here.
    if (S().activeWindow == w.handle) ActivateApp(false, nullptr);
}
}  // namespace

// -- Geometry --

void ComputeFrame(DWORD style, bool menu, RECT* frame) {
    // The results are thicknesses, not coordinates. The tests run from the heaviest frame to the
    // lightest and the first match wins. WS_CAPTION is made of two bits, one of them WS_BORDER, so
    // it is compared against the full mask; a plain bit test would take a bordered window for a
    // captioned one.
    int border = 0;
    if (style & WS_THICKFRAME)
        border = kFrameThick;
    else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME))
        border = kFrameDialog;
    else if (style & WS_BORDER)
        border = kFrameThin;
    frame->left = frame->right = frame->bottom = border;
    frame->top = border + ((style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0) + (menu ? kMenuHeight : 0);
}

// A window is never larger than the desktop plus its own frame, and lies within the coordinate
// range a desktop has (positions beyond it are pulled back), so that no size asked for allocates
// more than can be shown and no edge overflows.
constexpr int64_t kCoordinateLimit = 32767;

// The parameters are 64-bit so that callers can pass differences of LONG edges without overflow.
// With a 640-pixel desktop and side frames of 4, a width of 5000 becomes 648, a negative width
// becomes 0, and x = 40000 becomes 32767. The frame depends on the style and menu, so both must be
// set in the window before this is called.
RECT BoundWindowRect(const Window& w, int64_t x, int64_t y, int64_t width, int64_t height) {
    RECT f;
    // Full-screen mode is ignored on purpose of the result: the rectangle describes the windowed
    // placement, where the menu bar takes up room.
    ComputeFrame(w.style, w.menu && !(w.style & WS_CHILD), &f);
    const int64_t maxWidth = int64_t(S().desktopWidth) + f.left + f.right;
    const int64_t maxHeight = int64_t(S().desktopHeight) + f.top + f.bottom;
    width = std::clamp<int64_t>(width, 0, maxWidth);
    height = std::clamp<int64_t>(height, 0, maxHeight);
    x = std::clamp<int64_t>(x, -kCoordinateLimit, kCoordinateLimit);
    y = std::clamp<int64_t>(y, -kCoordinateLimit, kCoordinateLimit);
    return RECT{LONG(x), LONG(y), LONG(x + width), LONG(y + height)};
}

// A window keeps the room of its bar while it has a menu handle, even one destroyed under it
// (the bar is rebuilt in place): only SetMenu changes the client area.
bool HasMenuBar(const Window& w) { return w.menu && !(w.style & WS_CHILD) && !w.fullScreen; }

// The origin of the coordinates a window's rectangle is given in (a child's parent client area).
static POINT Origin(const Window& w) {
    // Works with ScreenWindowRect and ClientRectInScreen as a recursion up the parent chain,
    // ending at a top-level window, whose origin is (0, 0). A child at (10, 10) in a parent whose
    // client area starts at screen (104, 123) ends up at (114, 133). A child whose parent no
    // longer exists is also measured from (0, 0).
    POINT o{0, 0};
    if ((w.style & WS_CHILD) && w.parent)
        if (Window* p = GetWindow(w.parent)) {
            RECT c = ClientRectInScreen(*p);
            o = POINT{c.left, c.top};
        }
    return o;
}

static RECT ScreenWindowRect(const Window& w) {
    // Tested before the origin is added, so a minimised window gets the fixed rectangle whatever
    // its parent.
    if (w.minimized) return RECT{kIconicX, kIconicY, kIconicX + kIconicW, kIconicY + kIconicH};
    POINT o = Origin(w);
    return RECT{w.rect.left + o.x, w.rect.top + o.y, w.rect.right + o.x, w.rect.bottom + o.y};
}

// The client field is measured from the window's top-left corner, not from the screen, so it is
// offset by the window's screen position. For a minimised window client is empty, which gives an
// empty rectangle at the minimised position.
RECT ClientRectInScreen(const Window& w) {
    RECT r = ScreenWindowRect(w);
    return RECT{r.left + w.client.left, r.top + w.client.top, r.left + w.client.right, r.top + w.client.bottom};
}

// Keeps the overlapping top-left part of the old picture and fills new pixels with zero. Going
// from 100 x 50 to 80 x 60 copies 50 rows of 80 pixels and leaves the last 10 rows zero.
void ResizeFramebuffer(Window& w) {
    int width = w.fullScreen ? w.fullWidth : Width(w.client);
    int height = w.fullScreen ? w.fullHeight : Height(w.client);
    if (w.minimized) return;  // keeps the last picture for the restore
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == w.fbWidth && height == w.fbHeight) return;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0);
    int cw = std::min(width, w.fbWidth), ch = std::min(height, w.fbHeight);
    // Copied row by row because the old and new buffers have different row lengths.
    for (int y = 0; y < ch; ++y)
        std::memcpy(&pixels[size_t(y) * width], &w.pixels[size_t(y) * w.fbWidth], size_t(cw) * 4);
    w.pixels.swap(pixels);
    w.fbWidth = width;
    w.fbHeight = height;
}

// Derives client from the rectangle, style and mode, then brings the framebuffer, update region
// and host into line with it. Call it after changing any of those inputs. The callers here pass
// false for sendSize and send WM_SIZE themselves once their other state is settled.
void RecomputeClient(Window& w, bool sendSize) {
    RECT old = w.client;
    if (w.minimized) {
        w.client = RECT{0, 0, 0, 0};
    } else if (w.fullScreen) {
        w.client = RECT{0, 0, w.fullWidth, w.fullHeight};
    } else {
        RECT f;
        ComputeFrame(w.style, HasMenuBar(w), &f);
        int width = Width(w.rect), height = Height(w.rect);
        // Keeps the client area from turning inside out when the window is smaller than its frame.
        // With side frames of 4 and a width of 6, left is 4 and right is max(4, 2) = 4, so the
        // client width is 0.
        w.client.left = std::min<LONG>(f.left, width);
        w.client.top = std::min<LONG>(f.top, height);
        w.client.right = std::max<LONG>(w.client.left, width - f.right);
        w.client.bottom = std::max<LONG>(w.client.top, height - f.bottom);
    }
    // Only the size is compared, so a plain move neither reallocates the picture nor causes a
    // repaint.
    bool sized = Width(old) != Width(w.client) || Height(old) != Height(w.client);
    if (sized && !w.minimized) {
        ResizeFramebuffer(w);
        Invalidate(w, nullptr, true);
    }
    SyncHost(w);
    if (sized && sendSize && !w.minimized)
        SendTo(w.handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(w.client), Height(w.client)));
}

// Updates all geometry first and sends messages afterwards, so handlers see the final placement.
// The old rectangles are captured up front because RecomputeClient overwrites client.
void ApplyWindowRect(Window& w, const RECT& rect, bool sendMessages) {
    RECT oldClient = ClientRectInScreen(w);
    RECT oldSize = w.client;
    // Widened before subtracting, since the difference of two LONG edges can overflow.
    w.rect = BoundWindowRect(w, rect.left, rect.top, int64_t(rect.right) - rect.left, int64_t(rect.bottom) - rect.top);
    RecomputeClient(w, false);
    HWND h = w.handle;
    RECT newClient = ClientRectInScreen(w);
    if (!sendMessages) return;
    if (newClient.left != oldClient.left || newClient.top != oldClient.top) {
        POINT o = Origin(w);
        // WM_MOVE carries the client area's corner, not the window's: in screen coordinates for a
        // top-level window, in the parent's client coordinates for a child.
        SendTo(h, WM_MOVE, 0, MAKELPARAM(newClient.left - o.x, newClient.top - o.y));
    }
    // The WM_MOVE handler may have destroyed or resized the window. It is looked up again by
    // handle, and WM_SIZE is decided by, and reports, the size it has now.
    Window* again = GetWindow(h);
    if (again && (Width(oldSize) != Width(again->client) || Height(oldSize) != Height(again->client)))
        SendTo(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(again->client), Height(again->client)));
}

// The update region is a single bounding rectangle. Adding (50, 50, 60, 60) to (0, 0, 10, 10)
// gives (0, 0, 60, 60), so the area between is repainted too. A null rect means the whole client
// area, and a given one is clipped to it.
void Invalidate(Window& w, const RECT* rect, bool erase) {
    RECT all{0, 0, w.fullScreen ? w.fullWidth : Width(w.client), w.fullScreen ? w.fullHeight : Height(w.client)};
    RECT r = all;
    if (rect) {
        r.left = std::max(rect->left, all.left);
        r.top = std::max(rect->top, all.top);
        r.right = std::min(rect->right, all.right);
        r.bottom = std::min(rect->bottom, all.bottom);
    }
    if (r.right <= r.left || r.bottom <= r.top) {
        // An empty client area still gets one WM_PAINT after a show or a resize.
        if (rect) return;
        r = RECT{0, 0, 0, 0};
    }
    // Merged only while an update is pending. Validation clears the flag but leaves the old
    // numbers in invalidRect, and those must not leak into a new region.
    if (w.invalid) {
        w.invalidRect.left = std::min(w.invalidRect.left, r.left);
        w.invalidRect.top = std::min(w.invalidRect.top, r.top);
        w.invalidRect.right = std::max(w.invalidRect.right, r.right);
        w.invalidRect.bottom = std::max(w.invalidRect.bottom, r.bottom);
    } else {
        w.invalidRect = r;
    }
    w.invalid = true;
    // An erase request sticks: a later call without erase does not cancel it.
    w.eraseNeeded = w.eraseNeeded || erase;
}

// Sends the framebuffer to the host, limited to the dirty part if one is given. With a
// 100-pixel-wide buffer, a dirty span of -5 to 40 becomes 0 to 40, while 120 to 130 collapses to
// 100 to 100 and nothing is sent.
void PresentWindow(Window& w, const RECT* dirty) {
    if (!IsTopLevel(w) || w.fbWidth <= 0 || w.fbHeight <= 0) return;
    RECT d{0, 0, w.fbWidth, w.fbHeight};
    if (dirty) {
        d.left = std::clamp<LONG>(dirty->left, 0, w.fbWidth);
        d.top = std::clamp<LONG>(dirty->top, 0, w.fbHeight);
        // Using d.left as the lower bound turns an inverted rectangle into an empty one, which the
        // next test rejects.
        d.right = std::clamp<LONG>(dirty->right, d.left, w.fbWidth);
        d.bottom = std::clamp<LONG>(dirty->bottom, d.top, w.fbHeight);
        if (d.right <= d.left || d.bottom <= d.top) return;
    }
    host::Current().Present(w.handle, w.pixels.data(), w.fbWidth, w.fbHeight, w.fbWidth, d);
}

// Calls the window procedure directly and returns its result, with no queue involved. The handler
// can destroy any window, so callers must look up their handles again afterwards. A missing window
// or the desktop answers 0, which a caller cannot tell from a handler's own 0.
LRESULT SendTo(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = GetWindow(hwnd);
    if (!w || w->desktop) return 0;
    WNDPROC proc = w->proc ? w->proc : DefWindowProcA;
    return proc(hwnd, msg, wp, lp);
}

// Returns a copy of the handles, so callers can send messages while looping. An entry may die
// during such a loop; SendTo then does nothing for it. Windows being destroyed are left out.
std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> out;
    for (uintptr_t h : S().windows.Handles()) {
        Window* w = S().windows.Get(h);
        if (w && IsTopLevel(*w) && !w->destroying) out.push_back(w->handle);
    }
    return out;
}

// -- Activation --
// Windows' order: gaining, WM_ACTIVATEAPP(TRUE) to the application's windows, then
// WM_ACTIVATE(WA_ACTIVE) and WM_SETFOCUS to the window; losing, WM_ACTIVATE(WA_INACTIVE), then
// WM_ACTIVATEAPP(FALSE), then WM_KILLFOCUS.
void ActivateApp(bool active, HWND window) {
    State& s = S();
    // Remembers which window to activate again when a later activation names no window or one that
    // has gone.
    static HWND lastActive = nullptr;
    if (active) {
        HWND target = window;
        // The target is chosen in order: the window asked for, the last active one, then the first
        // visible top-level window. If none is found, the application still becomes active, but
        // without an active window.
        if (!GetWindow(target)) target = GetWindow(lastActive) ? lastActive : nullptr;
        if (!target)
            for (HWND h : TopLevelWindows())
                if (GetWindow(h)->visible) {
                    target = h;
                    break;
                }
        if (!s.appActive) {
            // Set before the broadcast, so a handler that activates a window does not start a
            // second WM_ACTIVATEAPP round.
            s.appActive = true;
            for (HWND h : TopLevelWindows()) SendTo(h, WM_ACTIVATEAPP, TRUE, 0);
        }
        // The handlers above may have destroyed the target or already activated it, so both are
        // checked again.
        if (target && GetWindow(target) && s.activeWindow != target) {
            HWND old = s.activeWindow;
            if (GetWindow(old)) SendTo(old, WM_ACTIVATE, WA_INACTIVE, LPARAM(Raw(target)));
            s.activeWindow = target;
            lastActive = target;
            Window* t = GetWindow(target);
            // The high word tells the handler that the window is minimised; DefWindowProcA then
            // leaves the focus alone.
            if (t) SendTo(target, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, t->minimized ? 1 : 0), LPARAM(Raw(old)));
            // If the WM_ACTIVATE handler has already focused the target, SetFocus returns early
            // and WM_SETFOCUS is not repeated.
            if (GetWindow(target)) SetFocus(target);
        }
    } else {
        if (!s.appActive) return;
        HWND old = s.activeWindow;
        Window* w = GetWindow(old);
        if (w) SendTo(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, w->minimized ? 1 : 0), 0);
        // Cleared after WM_ACTIVATE, so during that message GetForegroundWindow still reports the
        // window losing activation.
        s.appActive = false;
        s.activeWindow = nullptr;
        if (old) lastActive = old;
        for (HWND h : TopLevelWindows()) SendTo(h, WM_ACTIVATEAPP, FALSE, 0);
        HWND focus = s.focusWindow;
        // Cleared before WM_KILLFOCUS is sent, so the handler no longer finds itself recorded as
        // the focus window.
        s.focusWindow = nullptr;
        if (GetWindow(focus)) SendTo(focus, WM_KILLFOCUS, 0, 0);
    }
}

// Deactivates first, while the window still has its normal size, then marks it minimised. The rect
// field and the framebuffer are kept for RestoreWindow.
void MinimizeWindow(Window& w) {
    if (w.minimized) return;
    HWND h = w.handle;
    if (S().appActive && S().activeWindow == h) ActivateApp(false, nullptr);
    Window* again = GetWindow(h);
    // The deactivation handlers may have destroyed the window or minimised it themselves, in which
    // case WM_SIZE must not be sent here.
    if (!again || again->minimized) return;
    again->minimized = true;
    RecomputeClient(*again, false);
    SendTo(h, WM_SIZE, SIZE_MINIMIZED, 0);
}

void RestoreWindow(Window& w) {
    if (!w.minimized) return;
    HWND h = w.handle;
    // Must be cleared first, because RecomputeClient, ResizeFramebuffer and ScreenWindowRect all
    // branch on it.
    w.minimized = false;
    RecomputeClient(w, false);
    // RecomputeClient invalidates only on a size change. A window whose restored client area is
    // empty goes from 0 x 0 to 0 x 0, so it gets its WM_PAINT from this call.
    Invalidate(w, nullptr, true);
    SyncHost(w);
    ActivateApp(true, h);
    // Activation runs handlers, so the size is reported only if the window still exists and was
    // not minimised again.
    Window* again = GetWindow(h);
    if (again && !again->minimized)
        SendTo(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(again->client), Height(again->client)));
}

}  // namespace varnel::win32

using namespace varnel::win32;
namespace host = varnel::host;

// -- Classes --

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    // A class needs a non-empty name and a window procedure; otherwise the call fails with error
    // 87, ERROR_INVALID_PARAMETER.
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(87);
        return 0;
    }
    // The lookup ignores case, so a name differing only in case counts as already registered.
    if (FindClass(wc->lpszClassName)) {
        SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
        return 0;
    }
    auto c = std::make_unique<WindowClass>();
    c->name = wc->lpszClassName;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    // A menu name may be an integer resource id packed into the pointer. Such a value must not be
    // read as a string, so menuName is left unset for it.
    if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) c->menuName = wc->lpszMenuName;
    S().classes.push_back(std::move(c));
    return ATOM(0xC000 + S().classes.size());
}

// Windows hold a plain pointer to their class, so erasing one in use would leave that pointer
// dangling. The class is removed only after every window has been checked.
BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
    auto& classes = S().classes;
    for (size_t i = 0; i < classes.size(); ++i) {
        if (!SameName(classes[i]->name, name)) continue;
        for (uintptr_t h : S().windows.Handles())
            if (S().windows.Get(h)->cls == classes[i].get()) {
                SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
                return FALSE;
            }
        classes.erase(classes.begin() + long(i));
        return TRUE;
    }
    SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
    return FALSE;
}

// -- Windows --

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    // The class, parent and menu are checked before anything is allocated, so those failures need
    // no cleanup. After that the record is added, the host window is made, and WM_NCCREATE,
    // WM_CREATE, WM_SIZE and WM_MOVE are sent in that order. Any of their handlers may destroy the
    // window, hence the repeated lookups.
    State& s = S();
    WindowClass* cls = FindClass(className);
    if (!cls) {
        SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
        return nullptr;
    }
    if (parent && !GetWindow(parent)) {
        SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
        return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
        SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
        return nullptr;
    }
    bool child = (style & WS_CHILD) != 0;
    // For a child window the menu parameter is a control id, so it is not checked as a menu
    // handle. The record stores no menu for a child, but the CREATESTRUCT still carries the value.
    if (!child && menu && !GetMenuObject(menu)) {
        SetLastError(1401);  // ERROR_INVALID_MENU_HANDLE
        return nullptr;
    }
    // An overlapped window always has a caption.
    if (!(style & (WS_POPUP | WS_CHILD))) style |= WS_CAPTION;
    // A default x replaces y as well, whatever y was; a default width likewise replaces the
    // height. On a 640 x 480 desktop the default size is 480 x 360.
    if (x == CW_USEDEFAULT) {
        x = 32;
        y = 32;
    }
    if (width == CW_USEDEFAULT) {
        width = int(s.desktopWidth * 3 / 4);
        height = int(s.desktopHeight * 3 / 4);
    }
    auto record = std::make_unique<Window>();
    record->cls = cls;
    record->proc = cls->proc;
    record->title = windowName ? windowName : "";
    // WS_VISIBLE is held back until the creation messages have been handled, then set just before
    // ShowInternal.
    record->style = style & ~WS_VISIBLE;
    record->exStyle = exStyle;
    record->parent = parent;
    record->menu = child ? nullptr : menu;
    // Comes after style and menu are filled in, because the size limit includes the frame they
    // imply.
    record->rect = BoundWindowRect(*record, x, y, width, height);
    uintptr_t raw = s.windows.Add(std::move(record));
    HWND h = As<HWND>(raw);
    Window* w = GetWindow(h);
    // RecomputeClient passes this handle on to the host, so it must be stored first.
    w->handle = h;
    RecomputeClient(*w, false);
    if (!child) {
        host::Current().CreateNativeWindow(h);
        host::Current().SetTitle(h, w->title);
        if (Icon* icon = s.icons.Get(Raw(cls->icon)); icon && !icon->argb.empty())
            host::Current().SetIcon(h, icon->width, icon->height, icon->argb.data());
        // The placement is sent again now that the host window exists; RecomputeClient sent it
        // before that.
        SyncHost(*w);
        if (w->menu) host::Current().MenuChanged(h);
    }

    // The members go in CREATESTRUCT order, with height before width and y before x. They hold the
    // position and size after defaults are resolved but before bounding, and the style with any
    // added caption.
    CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, LONG(style), windowName, className, exStyle};
    // A zero answer cancels creation. DefWindowProcA answers TRUE, so a procedure that handles
    // this message itself must do the same. The window is destroyed here only if the handler has
    // not done so.
    if (!SendTo(h, WM_NCCREATE, 0, LPARAM(&cs))) {
        if (GetWindow(h)) DestroyWindow(h);
        return nullptr;
    }
    // For WM_CREATE, -1 is the refusal; other results let creation continue.
    if (!GetWindow(h) || SendTo(h, WM_CREATE, 0, LPARAM(&cs)) == -1) {
        if (GetWindow(h)) DestroyWindow(h);
        return nullptr;
    }
    if (!(w = GetWindow(h))) return nullptr;
    SendTo(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(w->client), Height(w->client)));
    if (!(w = GetWindow(h))) return nullptr;
    RECT c = ClientRectInScreen(*w);
    POINT o = Origin(*w);
    SendTo(h, WM_MOVE, 0, MAKELPARAM(c.left - o.x, c.top - o.y));
    if ((style & WS_VISIBLE) && (w = GetWindow(h))) {
        w->style |= WS_VISIBLE;
        ShowInternal(*w, !child);
    }
    return GetWindow(h) ? h : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
    State& s = S();
    Window* w = GetWindow(hwnd);
    if (!w || w->desktop) {
        SetLastError(1400);
        return FALSE;
    }
    // Lets a handler call DestroyWindow again on the same window, for example from WM_DESTROY,
    // without running the teardown twice.
    if (w->destroying) return TRUE;
    w->destroying = true;
    w->visible = false;
    if (s.activeWindow == hwnd) {
        // The activation moves to another visible window of the application, or the application
        // loses it; the window being destroyed still hears of it.
        HWND other = nullptr;
        // There is no break, so the last visible window in the list is chosen. The one being
        // destroyed is already excluded by its destroying flag.
        for (HWND h : TopLevelWindows())
            if (GetWindow(h)->visible) other = h;
        if (other) {
            ActivateApp(true, other);
        } else {
            // TopLevelWindows skips windows being destroyed, so the flag is lifted to let this one
            // receive WM_ACTIVATEAPP. While it is lifted, a handler can complete a nested
            // destruction, so the window is looked up again afterwards.
            w->destroying = false;
            ActivateApp(false, nullptr);
            if (!(w = GetWindow(hwnd))) return TRUE;
            w->destroying = true;
        }
    }
    if (s.focusWindow == hwnd) s.focusWindow = nullptr;
    SendTo(hwnd, WM_DESTROY, 0, 0);
    // Children go after their parent has seen WM_DESTROY.
    for (uintptr_t h : s.windows.Handles()) {
        Window* c = s.windows.Get(h);
        // Matches on parent alone, so popups created with this parent are destroyed along with its
        // children. Each call does the same for its own descendants.
        if (c && c->parent == hwnd) DestroyWindow(c->handle);
    }
    if (!(w = GetWindow(hwnd))) return TRUE;
    KillTimersFor(hwnd);
    RemoveMessagesFor(hwnd);
    ReleaseWindowDcs(hwnd);
    if (!(w->style & WS_CHILD)) {
        // A top-level window's menu is destroyed with it. The lookup skips a menu that was
        // destroyed earlier while the window still held its handle.
        if (w->menu && GetMenuObject(w->menu)) DestroyMenuTree(w->menu);
        w->menu = nullptr;
        host::Current().DestroyNativeWindow(hwnd);
    }
    // The record must still be in the table here, because SendTo finds the window procedure
    // through it. It is taken out only after this last message.
    SendTo(hwnd, WM_NCDESTROY, 0, 0);
    if (s.activeWindow == hwnd) s.activeWindow = nullptr;
    s.windows.Take(Raw(hwnd));
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) { return GetWindow(hwnd) != nullptr; }

BOOL WINAPI IsIconic(HWND hwnd) {
    Window* w = GetWindow(hwnd);
    return w && w->minimized;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
    Window* w = GetWindow(hwnd);
    if (!w) return FALSE;
    // Climbs through the parents of child windows and stops at the first top-level one. A child
    // under a hidden parent is therefore not visible, while a popup does not depend on its parent.
    for (Window* p = w; p; p = (p->style & WS_CHILD) ? GetWindow(p->parent) : nullptr)
        if (!p->visible) return FALSE;
    return TRUE;
}

BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
    Window* w = GetWindow(hwnd);
    if (!w || w->desktop) return FALSE;
    // Read before the change, because the result is the previous visibility, not success or
    // failure.
    BOOL was = w->visible;
    bool child = (w->style & WS_CHILD) != 0;
    switch (cmd) {
    case SW_HIDE:
        HideInternal(*w);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
        // A hidden window is first made visible without activation, then minimised. A child is
        // shown but not minimised.
        ShowInternal(*w, false);
        if ((w = GetWindow(hwnd)) && !child) MinimizeWindow(*w);
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
        // For a minimised window activation is left to RestoreWindow, which clears the minimised
        // state first so that WM_ACTIVATE reports a normal window.
        ShowInternal(*w, !child && !w->minimized);
        if ((w = GetWindow(hwnd)) && w->minimized) RestoreWindow(*w);
        break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        ShowInternal(*w, false);
        break;
    default:  // SW_SHOW, SW_MAXIMIZE (windows here have no maximised state)
        ShowInternal(*w, !child);
        break;
    }
    // The style bits are copied from the flags only after all handlers have run, so they match the
    // final state even if a handler changed it.
    if ((w = GetWindow(hwnd))) {
        if (w->visible)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
        if (w->minimized)
            w->style |= WS_MINIMIZE;
        else
            w->style &= ~WS_MINIMIZE;
    }
    return was;
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
    Window* w = GetWindow(hwnd);
    if (!w) return FALSE;
    // Paints at once instead of waiting for the queue. A hidden window is not painted and keeps
    // its pending update.
    if (w->invalid && w->visible) SendTo(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (!GetWindow(hwnd)) {
        SetLastError(1400);
        return FALSE;
    }
    // Goes through the window procedure, so a window can intercept the change. The title is stored
    // when DefWindowProcA handles the message. A null text counts as empty.
    return SendTo(hwnd, WM_SETTEXT, 0, LPARAM(text ? text : "")) ? TRUE : FALSE;
}

// Reads the stored title without sending a message. One byte is reserved for the terminator: with
// max = 4, "Hello" is copied as "Hel" and the result is 3.
int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int max) {
    Window* w = GetWindow(hwnd);
    if (!w || !buffer || max <= 0) return 0;
    int n = int(std::min<size_t>(w->title.size(), size_t(max - 1)));
    std::memcpy(buffer, w->title.data(), size_t(n));
    buffer[n] = '\0';
    return n;
}

DWORD WINAPI SetClassLongA(HWND hwnd, int index, LONG_PTR value) {
    Window* w = GetWindow(hwnd);
    if (!w || !w->cls) {
        SetLastError(1400);
        return 0;
    }
    WindowClass* c = w->cls;
    LONG_PTR old = 0;
    switch (index) {
    // The icon belongs to the class, so the host icon of every top-level window of that class is
    // updated. A value that names no icon with pixels clears it.
    case GCL_HICON: {
        old = LONG_PTR(Raw(c->icon));
        c->icon = As<HICON>(uintptr_t(value));
        Icon* icon = S().icons.Get(uintptr_t(value));
        for (HWND h : TopLevelWindows()) {
            if (GetWindow(h)->cls != c) continue;
            if (icon && !icon->argb.empty())
                host::Current().SetIcon(h, icon->width, icon->height, icon->argb.data());
            else
                host::Current().SetIcon(h, 0, 0, nullptr);
        }
        break;
    }
    // Nothing is redrawn here; DefWindowProcA picks up the new cursor at the next WM_SETCURSOR.
    case GCL_HCURSOR:
        old = LONG_PTR(Raw(c->cursor));
        c->cursor = As<HCURSOR>(uintptr_t(value));
        break;
    default:
        SetLastError(1413);  // ERROR_INVALID_INDEX
        return 0;
    }
    return DWORD(old);
}

LONG_PTR WINAPI GetClassLongA(HWND hwnd, int index) {
    Window* w = GetWindow(hwnd);
    if (!w || !w->cls) return 0;
    if (index == GCL_HICON) return LONG_PTR(Raw(w->cls->icon));
    if (index == GCL_HCURSOR) return LONG_PTR(Raw(w->cls->cursor));
    SetLastError(1413);
    return 0;
}

LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value) {
    Window* w = GetWindow(hwnd);
    if (!w || w->desktop) {
        SetLastError(1400);
        return 0;
    }
    LONG old = 0;
    switch (index) {
    case GWL_STYLE:
        // The frame keeps its size until the next SetWindowPos, as on Windows.
        old = LONG(w->style);
        w->style = DWORD(value);
        // Setting WS_VISIBLE this way makes the window visible without WM_SHOWWINDOW or
        // activation. Clearing the bit does not hide a visible window.
        w->visible = (w->style & WS_VISIBLE) != 0 || w->visible;
        SyncHost(*w);
        break;
    case GWL_EXSTYLE:
        old = LONG(w->exStyle);
        w->exStyle = DWORD(value);
        break;
    case GWL_USERDATA:
        old = w->userData;
        w->userData = value;
        break;
    default:
        SetLastError(1413);
        return 0;
    }
    return old;
}

LONG WINAPI GetWindowLongA(HWND hwnd, int index) {
    Window* w = GetWindow(hwnd);
    if (!w) return 0;
    switch (index) {
    // The flags are merged in because they can change, as in MinimizeWindow, without the stored
    // style being updated.
    case GWL_STYLE: return LONG(w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimized ? WS_MINIMIZE : 0));
    case GWL_EXSTYLE: return LONG(w->exStyle);
    case GWL_USERDATA: return w->userData;
    default: SetLastError(1413); return 0;
    }
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    Window* w = GetWindow(hwnd);
    if (!w || w->desktop) {
        SetLastError(1400);
        return FALSE;
    }
    // In full-screen mode the windowed placement lives in savedRect, so that is what gets read and
    // changed. Parts excluded by SWP_NOMOVE or SWP_NOSIZE keep their value from it.
    RECT& base = w->fullScreen ? w->savedRect : w->rect;
    int64_t left = base.left, top = base.top, width = Width(base), height = Height(base);
    if (!(flags & SWP_NOMOVE)) {
        left = x;
        top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        width = cx;
        height = cy;
    }
    // Bounded here because the full-screen and minimised branch stores the result directly. For
    // the other branch, ApplyWindowRect bounds it again with no further effect.
    RECT r = BoundWindowRect(*w, left, top, width, height);
    if (w->fullScreen || w->minimized) {
        // The placement the window returns to; the window itself stays where it is.
        base = r;
    } else {
        ApplyWindowRect(*w, r, true);
    }
    if (!(w = GetWindow(hwnd))) return TRUE;
    // If both flags are given, showing wins.
    if (flags & SWP_SHOWWINDOW)
        ShowInternal(*w, !(flags & SWP_NOACTIVATE) && !(w->style & WS_CHILD));
    else if (flags & SWP_HIDEWINDOW)
        HideInternal(*w);
    if ((w = GetWindow(hwnd))) {
        if (w->visible) w->style |= WS_VISIBLE; else w->style &= ~WS_VISIBLE;
    }
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    // SWP_NOACTIVATE has no effect without SWP_SHOWWINDOW here. The repaint argument is ignored; a
    // change of client size invalidates the window by itself.
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
    Window* w = GetWindow(hwnd);
    if (!w || !rect) {
        SetLastError(1400);
        return FALSE;
    }
    *rect = ScreenWindowRect(*w);
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
    Window* w = GetWindow(hwnd);
    if (!w || !rect) {
        SetLastError(1400);
        return FALSE;
    }
    *rect = RECT{0, 0, Width(w->client), Height(w->client)};
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point) {
    Window* w = GetWindow(hwnd);
    if (!w || !point) return FALSE;
    // With a client area starting at screen (104, 123), the client point (5, 5) becomes (109,
    // 128). ScreenToClient subtracts the same corner.
    RECT c = ClientRectInScreen(*w);
    point->x += c.left;
    point->y += c.top;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) {
    Window* w = GetWindow(hwnd);
    if (!w || !point) return FALSE;
    RECT c = ClientRectInScreen(*w);
    point->x -= c.left;
    point->y -= c.top;
    return TRUE;
}

// The inverse of the frame calculation in RecomputeClient. Both use ComputeFrame, so a window
// created with the adjusted size gets the requested client size, unless BoundWindowRect limits it.
// With side frames of 4, a span of 0 to 320 becomes -4 to 324. The extended style is ignored.
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD) {
    if (!rect) return FALSE;
    RECT f;
    ComputeFrame(style, menu != FALSE, &f);
    rect->left -= f.left;
    rect->top -= f.top;
    rect->right += f.right;
    rect->bottom += f.bottom;
    return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

HWND WINAPI GetForegroundWindow(void) { return S().appActive ? S().activeWindow : nullptr; }

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
    Window* w = GetWindow(hwnd);
    if (!w || w->desktop) return FALSE;
    ActivateApp(true, hwnd);
    return TRUE;
}

HWND WINAPI SetFocus(HWND hwnd) {
    State& s = S();
    HWND old = s.focusWindow;
    if (hwnd && !GetWindow(hwnd)) {
        SetLastError(1400);
        return nullptr;
    }
    if (old == hwnd) return old;
    // Stored before any message goes out, so both handlers see the new focus window.
    s.focusWindow = hwnd;
    if (GetWindow(old)) SendTo(old, WM_KILLFOCUS, WPARAM(Raw(hwnd)), 0);
    // The WM_KILLFOCUS handler may have moved the focus or destroyed the window, so WM_SETFOCUS is
    // sent only if this window still holds it.
    if (hwnd && GetWindow(hwnd) && s.focusWindow == hwnd) SendTo(hwnd, WM_SETFOCUS, WPARAM(Raw(old)), 0);
    return GetWindow(old) ? old : nullptr;
}

HWND WINAPI GetDesktopWindow(void) { return S().desktopWindow; }

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    if (!hwnd) {
        // A null handle invalidates the whole client area of the top-level windows; the rectangle
        // is not used.
        for (HWND h : TopLevelWindows()) Invalidate(*GetWindow(h), nullptr, erase != FALSE);
        return TRUE;
    }
    Window* w = GetWindow(hwnd);
    if (!w || w->desktop) return FALSE;
    Invalidate(*w, rect, erase != FALSE);
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
    Window* w = GetWindow(hwnd);
    if (!w) return FALSE;
    // The update region is one rectangle: validating part of it validates it when it covers it.
    if (!rect || (rect->left <= w->invalidRect.left && rect->top <= w->invalidRect.top &&
                  rect->right >= w->invalidRect.right && rect->bottom >= w->invalidRect.bottom)) {
        // With (10, 10, 50, 50) pending, validating (0, 0, 40, 40) changes nothing, while (0, 0,
        // 60, 60) clears the update and its erase request.
        w->invalid = false;
        w->eraseNeeded = false;
    }
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* update, HRGN, UINT flags) {
    // A null handle stands for the desktop, for which the call succeeds without doing anything.
    if (!hwnd) hwnd = GetDesktopWindow();
    Window* w = GetWindow(hwnd);
    if (!w) return FALSE;
    if (w->desktop) return TRUE;
    if (flags & RDW_INVALIDATE) Invalidate(*w, update, (flags & RDW_ERASE) != 0);
    // Runs after the invalidation, so when both flags are given with the same rectangle, that area
    // can end up validated.
    if (flags & RDW_VALIDATE) ValidateRect(hwnd, update);
    if ((flags & RDW_FRAME) && !(w->style & WS_CHILD)) host::Current().MenuChanged(hwnd);
    if ((flags & RDW_UPDATENOW) && w->invalid && w->visible) SendTo(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = GetWindow(hwnd);
    if (!w) return 0;
    switch (msg) {
    case WM_NCCREATE:
        // CreateWindowExA gives up on a zero answer, so this default lets creation go on.
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SETTEXT:
        w->title = lp ? reinterpret_cast<const char*>(lp) : "";
        if (!(w->style & WS_CHILD)) host::Current().SetTitle(hwnd, w->title);
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        GdiObject* brush = w->cls ? GetGdiObject(w->cls->background) : nullptr;
        // Returning 0 reports that the background was not erased, as happens when the class has no
        // brush or a hollow one.
        if (!brush || brush->type != GdiType::Brush || brush->hollow) return 0;
        HDC dc = reinterpret_cast<HDC>(wp);
        if (!GetDcObject(dc)) return 0;
        RECT c{0, 0, Width(w->client), Height(w->client)};
        HGDIOBJ oldBrush = SelectObject(dc, w->cls->background);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        // With a null pen, Rectangle fills one pixel less on the right and bottom, so both edges
        // are extended. A 100 x 50 client area is filled with (0, 0, 101, 51).
        Rectangle(dc, c.left, c.top, c.right + 1, c.bottom + 1);
        // The DC belongs to the sender, so its previous pen and brush are put back.
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        return 1;
    }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command internally, so they are masked off: 0xF061
        // is still SC_CLOSE, 0xF060.
        switch (wp & 0xFFF0) {
        case SC_CLOSE:
            SendTo(hwnd, WM_CLOSE, 0, 0);
            return 0;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            return 0;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            return 0;
        case SC_KEYMENU:
            // The menu bar from the keyboard: the modal menu loop runs here, as on Windows.
            RunKeyboardMenu(hwnd, UINT(lp));
            return 0;
        default:
            return 0;
        }
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the window through its system menu.
        if (wp == VK_F4 && (HIWORD(lp) & KF_ALTDOWN)) SendTo(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        // Alt or F10 alone, released with no other key between, opens the menu bar.
        if (wp == VK_MENU || wp == VK_F10) {
            // Bit 30 is set when the key was already down, so auto-repeat of a held key does not
            // arm the menu again.
            if (!(lp & (LPARAM(1) << 30))) S().menuKeyPending = UINT(wp);
        } else {
            S().menuKeyPending = 0;
        }
        return 0;
    case WM_KEYDOWN:
        S().menuKeyPending = 0;
        return 0;
    case WM_SYSKEYUP:
        // The released key must be the one that was recorded, so pressing Alt and releasing F10
        // does not open the menu.
        if ((wp == VK_MENU || wp == VK_F10) && S().menuKeyPending == UINT(wp)) {
            S().menuKeyPending = 0;
            SendTo(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
        }
        return 0;
    case WM_SYSCHAR:
        // Alt+letter that no accelerator took: the menu whose mnemonic the letter is. Alt with
        // Enter, Escape, Tab, Backspace or the space bar opens nothing.
        S().menuKeyPending = 0;
        // The character travels in lp to RunKeyboardMenu; the plain Alt or F10 path above passes 0
        // instead.
        if (wp > ' ' && wp < 0x7F) SendTo(hwnd, WM_SYSCOMMAND, SC_KEYMENU, LPARAM(wp));
        return 0;
    case WM_ACTIVATE:
        // A minimised window is activated without being given the focus here.
        if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) SetFocus(hwnd);
        return 0;
    case WM_SETCURSOR:
        if (w->cls && w->cls->cursor) SetCursor(w->cls->cursor);
        return TRUE;
    default:
        return 0;
    }
}
