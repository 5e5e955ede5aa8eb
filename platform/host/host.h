// The host: what the Win32 layer needs from the real desktop. One small interface with two
// backends, host/qt (real windows, menus and dialogs on Qt 6) and host/null (no display: windows
// and menus exist as models only). The Win32 core owns every model; the host only mirrors it and
// reports what the user does through the functions of win32/host_events.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "win32.h"

namespace varnel::host {

struct ScreenInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bpp = 0;
    uint32_t refreshHz = 0;
};

// A window's placement as the host should show it: the client area in screen coordinates and
// whether a menu bar sits above it. In full screen the client covers the whole real screen.
struct Placement {
    RECT client{};
    bool menuBar = false;
    bool resizable = false;
    bool visible = false;
    bool minimized = false;
    bool fullScreen = false;
};

class Host {
public:
    virtual ~Host() = default;
    virtual const char* Name() const = 0;
    // False for the null host: unattended runs.
    virtual bool HasDisplay() const = 0;
    virtual std::optional<ScreenInfo> Screen() = 0;

    // -- Native windows, one per top-level Win32 window --
    virtual void CreateNativeWindow(HWND hwnd) = 0;
    virtual void DestroyNativeWindow(HWND hwnd) = 0;
    virtual void SetTitle(HWND hwnd, const std::string& title) = 0;
    // 0xAARRGGBB pixels, top row first; empty = no icon.
    virtual void SetIcon(HWND hwnd, int width, int height, const uint32_t* argb) = 0;
    virtual void Place(HWND hwnd, const Placement& placement) = 0;
    // The client sizes the window's procedure allows while it can be resized (a dimension of 0:
    // no limit), for the window manager: a maximise ends at the largest, and a drag stays within.
    virtual void SetSizeLimits(HWND, SIZE /*minClient*/, SIZE /*maxClient*/) {}
    // The window's menu model changed (SetMenu, DrawMenuBar, any item change).
    virtual void MenuChanged(HWND hwnd) = 0;
    // The menu loop run from the keyboard opened, moved or closed (win32/core.h,
    // CurrentKeyboardMenu): the host shows the pop-ups it has open and the items it highlights.
    virtual void KeyboardMenuChanged(HWND) {}
    // Shows the client framebuffer (0x00RRGGBB, `pitch` pixels a row); `dirty` in framebuffer
    // coordinates.
    virtual void Present(HWND hwnd, const uint32_t* pixels, int width, int height, int pitch,
                         const RECT& dirty) = 0;

    // -- Events --
    // Delivers pending host events without blocking. While a menu is open, returns only once it
    // has closed, as the modal menu loop does.
    virtual void Pump() = 0;
    // Blocks until a host event arrives or `timeoutMs` passes (negative: no limit).
    virtual void Wait(int timeoutMs) = 0;

    // -- Dialogs --
    // A modal message box; returns IDOK, IDCANCEL, IDYES, ...
    virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                           UINT type) = 0;
    virtual void Beep() = 0;

    // -- Cursor --
    virtual void SetCursorVisible(bool visible) = 0;
    virtual void ClipCursor(const RECT* rect) = 0;
    virtual bool CursorPos(POINT* pos) = 0;

    // Waits for the next vertical blank of the real display.
    virtual void WaitVerticalBlank() = 0;
};

// -- Showing a framebuffer in an area of another size --
// Where a picture of `width` x `height` goes in an area of `areaWidth` x `areaHeight`: with
// `keepAspect` centred at the largest scale that fits, black bars on the two sides that need
// them (full screen: an emulated mode on the real screen); otherwise over the whole area.
RECT PictureRect(int width, int height, int areaWidth, int areaHeight, bool keepAspect);
// The picture's pixel under point (x, y) of the area, through the same transform; false (and
// the nearest pixel of the picture) for a point on a bar.
bool AreaToPicture(const RECT& picture, int width, int height, int x, int y, POINT* pixel);

// The host of this run; the null host until StartHost has installed another.
Host& Current();

enum class HostKind { Null, Qt };
// Decides the host from the environment without touching any toolkit: VARNEL_HOST=null or qt;
// otherwise Qt when DISPLAY or WAYLAND_DISPLAY is set (or QT_QPA_PLATFORM names a platform).
// An unknown VARNEL_HOST value, or no display at all without VARNEL_HOST=null, is an error
// (`error` says what to do, without the program's name).
bool ChooseHost(HostKind* kind, std::string* error);
// Creates and installs the host (the QApplication for Qt). A display that cannot be opened ends
// the process with status 1 and the line "<program>: cannot open display <name>" on stderr: the
// toolkit finds out only inside its own start-up, which it would otherwise abort.
bool StartHost(HostKind kind, int& argc, char** argv, std::string* error);
void StopHost();
// Installs a host (tests); null restores the null host.
void Install(std::unique_ptr<Host> host);

std::unique_ptr<Host> CreateNullHost();
std::unique_ptr<Host> CreateQtHost(int& argc, char** argv, std::string* error);

}  // namespace varnel::host
