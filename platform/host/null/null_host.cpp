// The null host: no display at all. Windows, menus and framebuffers exist only as the core's
// models; nothing is shown and nothing ever arrives from a user. Unit tests and unattended runs.
#include <chrono>
#include <thread>

#include "host/host.h"

namespace varnel::host {

namespace {
class NullHost final : public Host {
public:
    const char* Name() const override { return "null"; }
    bool HasDisplay() const override { return false; }
    std::optional<ScreenInfo> Screen() override { return std::nullopt; }
    void CreateNativeWindow(HWND) override {}
    void DestroyNativeWindow(HWND) override {}
    void SetTitle(HWND, const std::string&) override {}
    void SetIcon(HWND, int, int, const uint32_t*) override {}
    void Place(HWND, const Placement&) override {}
    void MenuChanged(HWND) override {}
    void Present(HWND, const uint32_t*, int, int, int, const RECT&) override {}
    void Pump() override {}
    void Wait(int timeoutMs) override {
        // Only timers can end a wait here; the caller never waits without one.
        if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    }
    int MessageBox(HWND, const std::string&, const std::string&, UINT type) override {
        return (type & MB_TYPEMASK) == MB_YESNO || (type & MB_TYPEMASK) == MB_YESNOCANCEL ? IDYES : IDOK;
    }
    void Beep() override {}
    void SetCursorVisible(bool) override {}
    void ClipCursor(const RECT*) override {}
    bool CursorPos(POINT*) override { return false; }
    void WaitVerticalBlank() override {}
};
}  // namespace

std::unique_ptr<Host> CreateNullHost() { return std::make_unique<NullHost>(); }

}  // namespace varnel::host
