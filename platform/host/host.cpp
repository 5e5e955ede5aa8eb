// Choosing, starting and reaching the host of the run; where a framebuffer goes in an area of
// another size.
#include "host/host.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace varnel::host {

namespace {
std::unique_ptr<Host>& Installed() {
    static std::unique_ptr<Host> host;
    return host;
}

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}
}  // namespace

Host& Current() {
    auto& host = Installed();
    if (!host) host = CreateNullHost();
    return *host;
}

void Install(std::unique_ptr<Host> host) { Installed() = host ? std::move(host) : CreateNullHost(); }

bool ChooseHost(HostKind* kind, std::string* error) {
    const char* chosen = std::getenv("VARNEL_HOST");
    bool display = Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
    if (chosen && *chosen) {
        if (std::strcmp(chosen, "null") == 0) {
            *kind = HostKind::Null;
            return true;
        }
        if (std::strcmp(chosen, "qt") == 0) {
            // Without a display Qt's xcb platform aborts the process: refuse first.
            if (!display) {
                if (error) *error = "VARNEL_HOST=qt needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)";
                return false;
            }
            *kind = HostKind::Qt;
            return true;
        }
        if (error) *error = std::string("VARNEL_HOST=") + chosen + " is not a host (null or qt)";
        return false;
    }
    // A run without a window is asked for, never fallen into: a program started over ssh without
    // a display says so instead of running unseen.
    if (!display) {
        if (error)
            *error = "no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset); "
                     "set VARNEL_HOST=null to run without a window";
        return false;
    }
    *kind = HostKind::Qt;
    return true;
}

bool StartHost(HostKind kind, int& argc, char** argv, std::string* error) {
    if (kind == HostKind::Null) {
        Install(CreateNullHost());
        return true;
    }
    auto host = CreateQtHost(argc, argv, error);
    if (!host) return false;
    Install(std::move(host));
    return true;
}

void StopHost() { Installed().reset(); }

RECT PictureRect(int width, int height, int areaWidth, int areaHeight, bool keepAspect) {
    if (!keepAspect || width <= 0 || height <= 0 || areaWidth <= 0 || areaHeight <= 0)
        return RECT{0, 0, std::max(areaWidth, 0), std::max(areaHeight, 0)};
    // The side that limits the scale is filled; the other is scaled alike, rounded to nearest.
    int64_t w = areaWidth, h = areaHeight;
    if (int64_t(areaWidth) * height <= int64_t(areaHeight) * width)
        h = (int64_t(areaWidth) * height + width / 2) / width;
    else
        w = (int64_t(areaHeight) * width + height / 2) / height;
    const LONG left = LONG((areaWidth - w) / 2), top = LONG((areaHeight - h) / 2);
    return RECT{left, top, left + LONG(w), top + LONG(h)};
}

bool AreaToPicture(const RECT& picture, int width, int height, int x, int y, POINT* pixel) {
    const int64_t pw = picture.right - picture.left, ph = picture.bottom - picture.top;
    if (pw <= 0 || ph <= 0 || width <= 0 || height <= 0) {
        *pixel = POINT{0, 0};
        return false;
    }
    const bool inside = x >= picture.left && x < picture.right && y >= picture.top && y < picture.bottom;
    const int64_t cx = std::clamp<int64_t>(x, picture.left, picture.right - 1) - picture.left;
    const int64_t cy = std::clamp<int64_t>(y, picture.top, picture.bottom - 1) - picture.top;
    *pixel = POINT{LONG(cx * width / pw), LONG(cy * height / ph)};
    return inside;
}

}  // namespace varnel::host
