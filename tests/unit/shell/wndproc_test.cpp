// The window procedure's own handling: commands that change a switch without a re-creation,
// activation, system commands, the sizing messages of a fixed window, a desktop that drops to
// 256 colours, and the status line; and the message loop's wait while nothing is drawn.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "fixture.h"
#include "host/host.h"
#include "win32/services.h"

namespace {

// Messages go to D3DFEWindowProc and the results are read from D3DFEState, the state the shell and
// the tests share. A test that needs a real window calls MakeWindow first; the others send with
// whatever handle the state holds.
class WindowProcTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindowMachine();
    }
    // May run more than once in a test: the window is destroyed only if it still exists, so a
    // round that has already closed it does no harm. The loop over the box answers relies on this.
    void TearDown() override {
        if (D3DFEState.hWnd && IsWindow(D3DFEState.hWnd)) DestroyWindow(D3DFEState.hWnd);
        MSG msg;
        // Empties the thread's queue. A WM_QUIT left behind by one test would otherwise be found
        // by the next test that looks for one, or end its message loop at once.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // A real window of the shell's class, for the handlers that look at it.
    HWND MakeWindow() {
        // A window class stays registered for the whole process, and registering the same name
        // again fails, so this is done for the first window only.
        static bool registered = false;
        if (!registered) {
            WNDCLASSA wc = {};
            // The window's own messages also reach the shell's procedure, so creating and
            // destroying it runs the handlers, not only Send.
            wc.lpfnWndProc = D3DFEWindowProc;
            wc.lpszClassName = "VarnelTestClass";
            RegisterClassA(&wc);
            registered = true;
        }
        // The window starts at 100,100 with a size of 400 by 300. The sizing test depends on this
        // rectangle differing from the one it proposes.
        D3DFEState.hWnd = CreateWindowExA(0, "VarnelTestClass", "test", WS_POPUP | WS_CAPTION | WS_THICKFRAME, 100, 100,
                                          400, 300, nullptr, nullptr, nullptr, nullptr);
        return D3DFEState.hWnd;
    }
    // Calls the procedure directly, past the message queue, so its effects are complete on return
    // and its result can be checked.
    LRESULT Send(UINT msg, WPARAM wParam, LPARAM lParam = 0) { return D3DFEWindowProc(D3DFEState.hWnd, msg, wParam, lParam); }
};

// The vertical sync switch starts at 1, so the first command gives 0 and the second gives 1 again.
TEST_F(WindowProcTest, SwitchesThatNeedNoReCreation) {
    D3DFE_STATE& s = D3DFEState;
    Send(WM_COMMAND, IDM_VSYNC);
    EXPECT_EQ(s.bVSync, 0);
    Send(WM_COMMAND, IDM_VSYNC);
    EXPECT_EQ(s.bVSync, 1);
    // Without this capability the driver cannot flip without waiting, so the third command must
    // leave the switch at 1 instead of turning it to 0.
    D3DFEConfig.Driver[0].ddHALCaps.dwCaps2 &= ~DDCAPS2_FLIPNOVSYNC;
    Send(WM_COMMAND, IDM_VSYNC);
    EXPECT_EQ(s.bVSync, 1) << "a driver that always waits for the blank";

    // Since bClear is set to 0 before each command, toggles is also the value expected afterwards:
    // 1 where the command is obeyed, 0 where one of the flags blocks it.
    struct Case {
        DWORD flags;
        BOOL toggles;
    } cases[] = {{0, 1}, {D3DFE_FORCECLEAR, 0}, {D3DFE_NOCLEAR, 0}, {D3DFE_NOMENU, 0}};
    for (const Case& c : cases) {
        s.dwFlags = c.flags;
        s.bClear = 0;
        Send(WM_COMMAND, IDM_CLEAR);
        EXPECT_EQ(s.bClear, c.toggles) << c.flags;
    }
    // Identifiers that are not the shell's go to the default handling, and nothing changes.
    s.dwFlags = 0;
    s.bClear = 1;
    Send(WM_COMMAND, 39819);
    Send(WM_COMMAND, 40001);
    EXPECT_EQ(s.bClear, 1);
    EXPECT_EQ(TakeLog(), "");
}

// The wParam of WM_ACTIVATEAPP is nonzero when the application becomes active. Until bReady is
// set, bPaused stays as it was; after that it is the opposite of the activation.
TEST_F(WindowProcTest, ActivationPausesOnceReady) {
    D3DFE_STATE& s = D3DFEState;
    s.bReady = 0;
    s.bPaused = 1;
    Send(WM_ACTIVATEAPP, 1);
    EXPECT_EQ(s.bPaused, 1) << "not set up yet";
    s.bReady = 1;
    Send(WM_ACTIVATEAPP, 1);
    EXPECT_EQ(s.bPaused, 0);
    Send(WM_ACTIVATEAPP, 0);
    EXPECT_EQ(s.bPaused, 1);
}

TEST_F(WindowProcTest, SystemCommands) {
    MakeWindow();
    // A result of 0 means the command was swallowed, which keeps the screen saver from starting.
    EXPECT_EQ(Send(WM_SYSCOMMAND, SC_SCREENSAVE), 0);
    // The low four bits of a WM_SYSCOMMAND wParam belong to the system, so 0xF172 still has to
    // count as SC_MONITORPOWER, which is 0xF170.
    EXPECT_EQ(Send(WM_SYSCOMMAND, SC_MONITORPOWER | 2), 0);
    EXPECT_TRUE(IsWindow(D3DFEState.hWnd));
    Send(WM_SYSCOMMAND, SC_CLOSE);
    EXPECT_FALSE(IsWindow(D3DFEState.hWnd)) << "the close button ends the run";
    EXPECT_EQ(D3DFEState.bPaused, 1);
    MSG msg;
    // The filter picks out WM_QUIT alone, whatever else is queued. Its wParam is the exit code, 0
    // for a normal close.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(WindowProcTest, QuitCodeAfterTheFrameLimit) {
    MakeWindow();
    // With this flag set, the same way out posts exit code 555 instead of 0, so a caller can tell
    // a run ended by the frame limit from one the user closed.
    D3DFEState.bAutoKillFired = 1;
    Send(WM_COMMAND, IDM_EXIT);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 555u);
}

// WM_SIZING and WM_MOVING pass a pointer to the proposed rectangle, which the handler may
// overwrite. Holding the window means writing its present rectangle back, so the test compares all
// four edges with GetWindowRect.
TEST_F(WindowProcTest, FixedOrFullScreenWindowKeepsItsRectangle) {
    MakeWindow();
    RECT window;
    GetWindowRect(D3DFEState.hWnd, &window);
    struct Case {
        DWORD flags;
        BOOL fullScreen;
        UINT message;
        bool held;
    } cases[] = {
        {D3DFE_FIXEDSIZE, 0, WM_SIZING, true},
        {0, 1, WM_SIZING, true},
        {0, 1, WM_MOVING, true},
        {0, 0, WM_MOVING, false},
    };
    for (const Case& c : cases) {
        D3DFEState.dwFlags = c.flags;
        D3DFEState.bFullScreen = c.fullScreen;
        // Differs from the window, 100,100 to 500,400, in every edge, so the two can match only if
        // the handler wrote to it. It is set afresh for each case because a handler may have
        // changed it.
        RECT proposed = {10, 20, 700, 600};
        Send(c.message, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
        EXPECT_EQ(proposed.left == window.left && proposed.top == window.top && proposed.right == window.right &&
                      proposed.bottom == window.bottom,
                  c.held)
            << c.flags << " " << c.fullScreen << " " << c.message;
    }
}

TEST_F(WindowProcTest, DesktopDroppingTo256ColoursAsksToEnd) {
    // Both answers leave the shell paused, not ready and with the new depth recorded. They differ
    // only in the window: Cancel keeps it, OK destroys it.
    for (int answer : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(answer == IDOK ? "OK" : "Cancel");
        MakeWindow();
        D3DFEState.bReady = 1;
        D3DFEState.bPaused = 0;
        BoxScript boxes({answer});
        // For WM_DISPLAYCHANGE wParam is the new depth in bits per pixel, and lParam packs the
        // width in the low word and the height in the high word.
        Send(WM_DISPLAYCHANGE, 8, MAKELPARAM(800, 600));
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, "This color depth (8 bpp) is not supported by any 3D device. Exiting program.\n");
        EXPECT_EQ(boxes.boxes()[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONERROR));
        EXPECT_EQ(D3DFEState.dwGDIBpp, 8u);
        EXPECT_EQ(D3DFEState.dwScreenWidth, 800u);
        EXPECT_EQ(D3DFEState.bDisplayChanged, 1);
        EXPECT_EQ(D3DFEState.bPaused, 1);
        EXPECT_EQ(D3DFEState.bReady, 0);
        EXPECT_EQ(IsWindow(D3DFEState.hWnd) != 0, answer == IDCANCEL) << "OK ends the run";
        // Removes the window that Cancel leaves alive and the messages still queued, so the next
        // round starts with its own window.
        TearDown();
    }
    // In full screen a change of the desktop is not the shell's business.
    D3DFEState.bFullScreen = 1;
    // A depth other than the 8 sent below, so that a handler that recorded the change would be
    // noticed.
    D3DFEState.dwGDIBpp = 16;
    BoxScript none;
    Send(WM_DISPLAYCHANGE, 8, MAKELPARAM(800, 600));
    EXPECT_EQ(D3DFEState.dwGDIBpp, 16u);
    EXPECT_TRUE(none.boxes().empty());
}

// In full screen the size comes from the mode in nMode, in a window it is 640x480x16. The
// buffering text shows only in full screen: nBufferingMode stays 3, yet TB is gone from the second
// line. A missing Z leaves one blank in its place, a missing TB leaves nothing.
TEST_F(WindowProcTest, StatusLine) {
    D3DFE_STATE& s = D3DFEState;
    s.bFullScreen = 1;
    s.nMode = D3DFEFindMode(0, 800, 600, 32);
    s.nBufferingMode = 3;
    s.bZBuffer = 0;
    s.dwFPS = 42;
    Send(WM_COMMAND, IDM_INFO);
    s.bFullScreen = 0;
    s.bZBuffer = 1;
    Send(WM_COMMAND, IDM_INFO);
    EXPECT_EQ(TakeLog(), "800x600x32     TB   42 fps\n640x480x16  Z     42 fps\n");
}

TEST_F(WindowProcTest, PausedWindowShowsItsMessageCentredOnBlack) {
    MakeWindow();
    D3DFE_STATE& s = D3DFEState;
    // Two lengths of text, so a fixed starting column could not pass as centred for both.
    for (const char* message : {"Loading", "Wait"}) {
        SCOPED_TRACE(message);
        // The preference takes the text as an integer holding its address. String literals live as
        // long as the program, so the address stays valid.
        SetShellPreferences("_DefaultPausedMessage", nullptr, nullptr, nullptr, reinterpret_cast<UINT_PTR>(message));
        s.bReady = 0;  // nothing set up: no frame to show again
        D3DFEPaintPaused(s.hWnd);
        varnel::win32::Framebuffer fb;
        ASSERT_TRUE(varnel::win32::BeginFramebufferAccess(s.hWnd, &fb));
        // White text in the middle third, black everywhere near the edges.
        int white = 0, other = 0;
        // The extremes start reversed, so the first white pixel replaces both.
        int minX = fb.width, maxX = 0;
        for (int y = 0; y < fb.height; ++y)
            for (int x = 0; x < fb.width; ++x) {
                // The pitch is counted in pixels here, not bytes. The mask drops the top byte,
                // which carries no colour.
                uint32_t p = fb.pixels[y * fb.pitch + x] & 0xFFFFFF;
                if (p == 0xFFFFFF) {
                    ++white;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    EXPECT_TRUE(y > fb.height / 3 && y < 2 * fb.height / 3) << x << "," << y;
                } else if (p != 0) {
                    ++other;
                }
            }
        varnel::win32::EndFramebufferAccess(s.hWnd, nullptr);
        // Must stand beside the centring check: with no white pixel minX is the width and maxX is
        // 0, whose mean is exactly the middle, so an empty panel would count as centred.
        EXPECT_GT(white, 10);
        EXPECT_EQ(other, 0) << "black panel, white text, and no other colour";
        EXPECT_NEAR((minX + maxX) / 2.0, fb.width / 2.0, 4.0) << "centred";
    }
}

}  // namespace

namespace {
// A host with a display: each wait of the loop is counted and lets the test act as the user
// would; a loop that polls without ever waiting is stopped after many looks at the queue.
class IdleHost : public varnel::host::Host {
public:
    // waits grows only while onWait is set, because the increment is part of that call; the first
    // wait passes 1.
    int waits = 0, pumpsSinceWait = 0;
    bool polled = false;
    std::function<void(int)> onWait;
    const char* Name() const override { return "idle"; }
    bool HasDisplay() const override { return true; }
    std::optional<varnel::host::ScreenInfo> Screen() override { return std::nullopt; }
    void CreateNativeWindow(HWND) override {}
    void DestroyNativeWindow(HWND) override {}
    void SetTitle(HWND, const std::string&) override {}
    void SetIcon(HWND, int, int, const uint32_t*) override {}
    void Place(HWND, const varnel::host::Placement&) override {}
    void MenuChanged(HWND) override {}
    void Present(HWND, const uint32_t*, int, int, int, const RECT&) override {}
    void Pump() override {
        // A loop that spins instead of waiting would hang the test. After 10000 pumps without a
        // wait it is told to quit, once, and polled records the failure.
        if (++pumpsSinceWait > 10000 && !polled) {
            polled = true;
            PostQuitMessage(0);
        }
    }
    void Wait(int) override {
        pumpsSinceWait = 0;
        if (onWait) onWait(++waits);
    }
    int MessageBox(HWND, const std::string&, const std::string&, UINT) override { return IDOK; }
    void Beep() override {}
    void SetCursorVisible(bool) override {}
    void ClipCursor(const RECT*) override {}
    bool CursorPos(POINT*) override { return false; }
    void WaitVerticalBlank() override {}
};
}  // namespace

TEST_F(WindowProcTest, TheLoopWaitsForAMessageWhileNothingIsDrawn) {
    auto owned = std::make_unique<IdleHost>();
    // Install takes the ownership, so this plain pointer is the way to read the counters. It may
    // be used only until another host is installed.
    IdleHost* host = owned.get();
    varnel::host::Install(std::move(owned));
    MakeWindow();
    D3DFE_STATE& s = D3DFEState;
    struct Case {
        BOOL minimized, paused, ready;
    } cases[] = {{1, 0, 1}, {0, 1, 1}, {0, 1, 0}};
    for (const Case& c : cases) {
        s.bMinimized = c.minimized;
        s.bPaused = c.paused;
        s.bReady = c.ready;
        host->waits = 0;
        host->polled = false;
        // The first wait ends with a message that changes nothing, the second with the end.
        host->onWait = [](int n) {
            if (n == 1) PostMessageA(D3DFEState.hWnd, WM_USER, 0, 0);
            else PostQuitMessage(0);
        };
        D3DFEMessageLoop();
        EXPECT_EQ(host->waits, 2) << c.minimized << c.paused << c.ready;
        EXPECT_FALSE(host->polled) << c.minimized << c.paused << c.ready;
        EXPECT_EQ(gApp.renderCalls, 0);
    }
    varnel::host::Install(nullptr);
}
