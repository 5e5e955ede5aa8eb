// Windows: rectangles, creation and destruction, the default window procedure, activation and
// the sizing messages of a user's resize.
#include "fixture.h"
#include "win32/host_events.h"
#include "win32/services.h"

using namespace win32test;

namespace {
// A client rectangle starts at 0,0, so callers read right and bottom as the client's width and
// height.
RECT ClientOf(HWND h) {
    RECT r;
    EXPECT_TRUE(GetClientRect(h, &r));
    return r;
}
}  // namespace

TEST_F(Win32Test, WindowPlacedFromAdjustWindowRectGetsTheClientSizeAskedFor) {
    struct Case {
        DWORD style;
        bool menu;
        int width, height;
    };
    // The styles cover different frames, with and without a menu. The plain WS_POPUP has neither
    // border nor bar, so its window and client sizes are equal.
    const Case cases[] = {
        {kShellStyle, true, 640, 480},
        {kShellStyle, false, 320, 240},
        {kShellStyle & ~WS_THICKFRAME, true, 512, 384},
        {WS_OVERLAPPEDWINDOW, true, 800, 600},
        {WS_POPUP, false, 1024, 768},
        {WS_POPUP | WS_BORDER, true, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.style << " menu " << c.menu);
        // Created small and elsewhere, so the size and position checked below can come only from
        // SetWindowPos.
        HWND h = MakeWindow(c.style, 10, 10, 50, 50);
        ASSERT_TRUE(h);
        if (c.menu) {
            // The bar has to be attached before the window is placed: it takes its height from the
            // client area, and AdjustWindowRect has to be told of it through its menu argument.
            HMENU bar = CreateMenu();
            AppendMenuA(bar, MF_STRING, 1, "&File");
            ASSERT_TRUE(SetMenu(h, bar));
        }
        // The shell's way: an inclusive rectangle grown by the frame, then placed.
        RECT r{38, 38, 38 + c.width - 1, 38 + c.height - 1};
        ASSERT_TRUE(AdjustWindowRect(&r, c.style, c.menu));
        // The +1 undoes the inclusive edge. For 640 the rectangle runs from 38 to 677, so right -
        // left + 1 is 640 plus whatever the frame added on both sides.
        ASSERT_TRUE(SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1,
                                 SWP_SHOWWINDOW | SWP_NOZORDER));
        RECT client = ClientOf(h);
        EXPECT_EQ(client.right, c.width);
        EXPECT_EQ(client.bottom, c.height);
        // The frame grows outwards from the rectangle asked for, so the client's corner lands on
        // its left and top, 38,38.
        POINT origin{0, 0};
        ClientToScreen(h, &origin);
        EXPECT_EQ(origin.x, 38);
        EXPECT_EQ(origin.y, 38);
        DestroyWindow(h);
    }
}

TEST_F(Win32Test, CreationSendsCreateSizeMoveAndShowActivates) {
    HWND h = MakeWindow();
    ASSERT_TRUE(h);
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
    Log().clear();
    // ShowWindow returns whether the window was visible before, hence false for the first showing.
    EXPECT_FALSE(ShowWindow(h, SW_SHOWDEFAULT));
    EXPECT_EQ(Messages({WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS}),
              (std::vector<UINT>{WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS}));
    EXPECT_EQ(GetForegroundWindow(), h);
    // A shown window is painted once; UpdateWindow sends it at once and DefWindowProcA validates.
    Log().clear();
    UpdateWindow(h);
    // The first call's paint validated the window, so this one finds nothing to update and sends
    // no WM_PAINT.
    UpdateWindow(h);
    EXPECT_EQ(Messages({WM_PAINT}).size(), 1u);
}

TEST_F(Win32Test, DefaultCloseDestroysAndWmCreateFailureGivesNoWindow) {
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    Log().clear();
    // DefWindowProcA turns SC_CLOSE into WM_CLOSE and that into DestroyWindow, all inside this
    // call. The window loses activation before WM_DESTROY reaches it.
    SendMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(Messages({WM_CLOSE, WM_ACTIVATEAPP, WM_DESTROY, WM_NCDESTROY}),
              (std::vector<UINT>{WM_CLOSE, WM_ACTIVATEAPP, WM_DESTROY, WM_NCDESTROY}));
    // Everything about the dead window is refused, and nothing crashes.
    RECT r;
    EXPECT_FALSE(GetWindowRect(h, &r));
    EXPECT_FALSE(PostMessageA(h, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageA(h, WM_USER, 0, 0), 0);
    EXPECT_FALSE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(uintptr_t(0x12345678))));

    // Answering WM_CREATE with -1 makes the creation fail; other messages pass through.
    Hook() = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_CREATE) return false;
        *r = -1;
        return true;
    };
    EXPECT_EQ(MakeWindow(), nullptr);
    // The log was not cleared since the first close, so it holds one WM_DESTROY from that window
    // and one from the window whose creation failed.
    EXPECT_EQ(Messages({WM_DESTROY}).size(), 2u);
}

TEST_F(Win32Test, MinimiseAndRestoreThroughSystemCommands) {
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    RECT before = ClientOf(h);
    Log().clear();
    SendMessageA(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(h));
    // A minimised window has an empty client area.
    EXPECT_EQ(ClientOf(h).right, 0);
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Messages({WM_ACTIVATEAPP, WM_SIZE}), (std::vector<UINT>{WM_ACTIVATEAPP, WM_SIZE}));
    // Deactivation comes first and WM_SIZE is the last message, so the procedure already knows it
    // is inactive when it learns of the new size.
    EXPECT_EQ(Log().back().msg, WM_SIZE);
    EXPECT_EQ(Log().back().wp, WPARAM(SIZE_MINIMIZED));
    Log().clear();
    SendMessageA(h, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(h));
    EXPECT_EQ(Log().back().msg, WM_SIZE);
    EXPECT_EQ(Log().back().wp, WPARAM(SIZE_RESTORED));
    // WM_SIZE carries the client size in lParam, width in the low word and height in the high one;
    // both must return to what they were before minimising.
    EXPECT_EQ(LOWORD(Log().back().lp), before.right);
    EXPECT_EQ(HIWORD(Log().back().lp), before.bottom);
    EXPECT_EQ(Messages({WM_ACTIVATEAPP}).size(), 1u);
}

TEST_F(Win32Test, UserResizeTakesTheRectangleRewrittenInWmSizing) {
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    // Adjusting an empty rectangle leaves the frame alone: right - left is the width of both side
    // borders together, bottom - top that of caption and borders.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRect(&frame, kShellStyle, FALSE);
    // The procedure limits the client area to 256 x 256, keeping the left and top edges.
    Hook() = [&](HWND hw, UINT m, WPARAM, LPARAM l, LRESULT* r) {
        if (m != WM_SIZING) return false;
        RECT* p = reinterpret_cast<RECT*>(l);
        // WM_SIZING passes the outer window rectangle, so a client limit of 256 becomes 256 plus
        // the frame.
        int fw = frame.right - frame.left, fh = frame.bottom - frame.top;
        p->right = p->left + std::min<LONG>(p->right - p->left, 256 + fw);
        p->bottom = p->top + std::min<LONG>(p->bottom - p->top, 256 + fh);
        *r = TRUE;
        return true;
    };
    RECT windowBefore;
    GetWindowRect(h, &windowBefore);
    Log().clear();
    int width = 400, height = 150;
    // Width and height are client sizes, passed in as asked and returned as granted: 400 x 150
    // comes back as 256 x 150, since only the width exceeds the limit.
    ASSERT_TRUE(varnel::win32::events::UserResize(h, &width, &height));
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 150);
    EXPECT_EQ(Messages({WM_ENTERSIZEMOVE, WM_SIZING, WM_SIZE, WM_EXITSIZEMOVE}),
              (std::vector<UINT>{WM_ENTERSIZEMOVE, WM_SIZING, WM_SIZE, WM_EXITSIZEMOVE}));
    RECT windowAfter;
    GetWindowRect(h, &windowAfter);
    EXPECT_EQ(windowAfter.left, windowBefore.left);
    EXPECT_EQ(windowAfter.top, windowBefore.top);
    EXPECT_EQ(ClientOf(h).right, 256);

    // A window without a sizing border cannot be resized by the user.
    HWND fixed = MakeWindow(kShellStyle & ~WS_THICKFRAME);
    EXPECT_FALSE(varnel::win32::events::UserResize(fixed, &width, &height));
}

TEST_F(Win32Test, SetMenuKeepsTheWindowRectangleAndResizesTheClient) {
    HWND h = MakeWindow(kShellStyle, 0, 0, 400, 300);
    RECT client = ClientOf(h);
    HMENU bar = CreateMenu();
    Log().clear();
    SetMenu(h, bar);
    // The outer rectangle stays, so the bar's row comes off the client height, and the window
    // hears of it in one WM_SIZE.
    EXPECT_EQ(ClientOf(h).bottom, client.bottom - GetSystemMetrics(SM_CYMENU));
    EXPECT_EQ(Messages({WM_SIZE}).size(), 1u);
    // Destroying the bar under the window keeps its room until the next SetMenu.
    DestroyMenu(bar);
    EXPECT_EQ(ClientOf(h).bottom, client.bottom - GetSystemMetrics(SM_CYMENU));
    SetMenu(h, nullptr);
    EXPECT_EQ(ClientOf(h).bottom, client.bottom);
}

TEST_F(Win32Test, DestroyingAWindowDestroysItsMenuTimersAndQueuedMessages) {
    HWND h = MakeWindow();
    HMENU bar = CreateMenu();
    HMENU popup = CreatePopupMenu();
    AppendMenuA(bar, MF_POPUP, UINT_PTR(popup), "&File");
    SetMenu(h, bar);
    SetTimer(h, 1, 10, nullptr);
    PostMessageA(h, WM_USER, 0, 0);
    DestroyWindow(h);
    // The window owns its bar, and the bar owns the popup attached to it, so both handles die with
    // the window.
    EXPECT_FALSE(IsMenu(bar));
    EXPECT_FALSE(IsMenu(popup));
    EXPECT_FALSE(KillTimer(h, 1));
    Log().clear();
    // The WM_USER posted before the destruction must be gone from the queue, and the timer must
    // not add a message either.
    EXPECT_EQ(Drain(), 0);
}

TEST_F(Win32Test, StyleChangeTakesEffectAtTheNextSetWindowPos) {
    HWND h = MakeWindow(kShellStyle, 0, 0, 400, 300);
    RECT client = ClientOf(h);
    // The shell style contains WS_THICKFRAME, so the exclusive or removes it.
    DWORD fixed = kShellStyle ^ WS_THICKFRAME;
    // The return value is the previous style; WS_VISIBLE is masked out because it reflects the
    // window's state, not the style asked for.
    EXPECT_EQ(DWORD(SetWindowLongA(h, GWL_STYLE, LONG(fixed))) & ~WS_VISIBLE, kShellStyle);
    EXPECT_EQ(ClientOf(h).right, client.right);
    // Position and outer size are unchanged, so a different client width can come only from the
    // new frame: 400 less one fixed border on each side.
    SetWindowPos(h, nullptr, 0, 0, 400, 300, SWP_NOZORDER);
    EXPECT_EQ(ClientOf(h).right, 400 - 2 * GetSystemMetrics(SM_CXDLGFRAME));
}

// A window is never larger than the desktop plus its frame, whatever size is asked for, and no
// position or size overflows an edge: the client framebuffer never holds more than can be shown.
TEST_F(Win32Test, WindowsAreBoundedByTheDesktopPlusTheirFrame) {
    uint32_t dw = 0, dh = 0;
    varnel::win32::GetDesktopMode(&dw, &dh, nullptr);
    RECT frame{0, 0, 0, 0};
    AdjustWindowRect(&frame, kShellStyle, FALSE);
    // The frame's left and top are negative, so subtracting them adds the borders on those sides.
    const int maxW = int(dw) + frame.right - frame.left, maxH = int(dh) + frame.bottom - frame.top;
    struct Case {
        int x, y, w, h;
        int outerW, outerH;  // what the window gets
    } cases[] = {
        {0, 0, maxW, maxH, maxW, maxH},          // exactly the desktop plus the frame
        {0, 0, maxW + 1, maxH + 1, maxW, maxH},  // one more
        {10, 10, 65535, 65535, maxW, maxH},
        {0, 0, 2147483647, 2147483647, maxW, maxH},
        {2147483647, 2147483647, 2147483647, 2147483647, maxW, maxH},
        {-2147483647 - 1, -2147483647 - 1, 300, 200, 300, 200},
        {5, 5, -20, -20, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        // Both ways to set a size are held to the bound: creating the window with it, and moving a
        // window made with default values.
        for (bool created : {true, false}) {
            HWND h = created ? MakeWindow(kShellStyle, c.x, c.y, c.w, c.h) : MakeWindow();
            ASSERT_TRUE(h);
            if (!created) ASSERT_TRUE(SetWindowPos(h, nullptr, c.x, c.y, c.w, c.h, SWP_NOZORDER));
            RECT r;
            ASSERT_TRUE(GetWindowRect(h, &r));
            // Widened before subtracting, so edges near the ends of the 32-bit range cannot
            // overflow in the check itself. A negative size such as -20 ends as 0.
            EXPECT_EQ(int64_t(r.right) - r.left, c.outerW);
            EXPECT_EQ(int64_t(r.bottom) - r.top, c.outerH);
            const varnel::win32::Window* w = varnel::win32::GetWindow(h);
            // The client framebuffer may hold at most as many pixels as the desktop; the product
            // is taken in 64 bits.
            EXPECT_LE(int64_t(w->fbWidth) * w->fbHeight, int64_t(dw) * dh);
            DestroyWindow(h);
        }
    }
    // A resize by the user (or a window manager) is held to the same bound.
    HWND h = MakeWindow();
    int w = 100000, hh = 100000;
    // The sizes are client sizes, so the bound here is the desktop itself, without the frame.
    varnel::win32::events::UserResize(h, &w, &hh);
    RECT client = ClientOf(h);
    EXPECT_EQ(client.right, int(dw));
    EXPECT_EQ(client.bottom, int(dh));
}
