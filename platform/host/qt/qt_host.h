// The Qt 6 host: real top-level windows, menus, message boxes, full screen and the cursor.
#pragma once

#include <QApplication>
#include <QKeyEvent>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "host/host.h"

namespace varnel::host::qt {

class TopWindow;

class QtHost final : public Host {
public:
    QtHost(int& argc, char** argv);
    ~QtHost() override;

    const char* Name() const override { return "qt"; }
    bool HasDisplay() const override { return true; }
    std::optional<ScreenInfo> Screen() override;
    void CreateNativeWindow(HWND hwnd) override;
    void DestroyNativeWindow(HWND hwnd) override;
    void SetTitle(HWND hwnd, const std::string& title) override;
    void SetIcon(HWND hwnd, int width, int height, const uint32_t* argb) override;
    void Place(HWND hwnd, const Placement& placement) override;
    void SetSizeLimits(HWND hwnd, SIZE minClient, SIZE maxClient) override;
    void MenuChanged(HWND hwnd) override;
    void KeyboardMenuChanged(HWND hwnd) override;
    void Present(HWND hwnd, const uint32_t* pixels, int width, int height, int pitch, const RECT& dirty) override;
    void Pump() override;
    void Wait(int timeoutMs) override;
    int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
    void Beep() override;
    void SetCursorVisible(bool visible) override;
    void ClipCursor(const RECT* rect) override;
    bool CursorPos(POINT* pos) override;
    void WaitVerticalBlank() override;

    // -- For the widgets --
    // A menu of a window's bar opened or closed (Qt has no modal menu loop: the host makes one).
    void MenuShown(HWND hwnd, HMENU popup, int index);
    void MenuHidden(HWND hwnd);
    // An item was chosen: its WM_COMMAND is posted once the menu loop has ended, as on Windows.
    void MenuChosen(HWND hwnd, UINT id);
    bool CursorVisible() const { return cursorVisible_; }
    const std::optional<RECT>& CursorClip() const { return clip_; }
    // Real activation changes are followed unless scripted input drives the run.
    bool FollowActivation() const { return followActivation_; }
    TopWindow* Find(HWND hwnd) const;

private:
    void ModalMenuLoop();
    void CheckMenuClosed();

    std::unique_ptr<QApplication> app_;
    std::map<HWND, TopWindow*> windows_;
    bool cursorVisible_ = true;
    std::optional<RECT> clip_;
    bool followActivation_ = true;
    bool menuOpen_ = false;      // a menu of a bar is open: the application's loop is held
    HWND menuWindow_ = nullptr;
    std::optional<std::pair<HWND, UINT>> chosen_;
    int pumpDepth_ = 0;
    bool inMenuLoop_ = false;
    std::chrono::steady_clock::time_point vblankStart_ = std::chrono::steady_clock::now();
};

// Windows virtual-key code of a Qt key (0 when none), and whether it is an extended key.
UINT VirtualKeyFromQt(int key, bool keypad, bool* extended);
// Reports a Qt key event to the Win32 core as the key of `hwnd`, with the modifiers the event
// says are held.
void ForwardKey(HWND hwnd, QKeyEvent* event, bool down);

}  // namespace varnel::host::qt
