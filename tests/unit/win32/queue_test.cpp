// The message queue: sent against posted messages, their order, filters, WM_QUIT, timers through
// the queue on the stepped clock, and keys through TranslateMessage.
#include <cstdlib>

#include "fixture.h"
#include "win32/host_events.h"
#include "win32/services.h"

using namespace win32test;

namespace {
// The stepped clock makes timers fire by frames: 10 ms a frame. Set before the clock is first read.
const int kClockSet = (setenv("VARNEL_CLOCK", "step:10", 1), 0);

std::vector<UINT_PTR>& TimerCalls() {
    static std::vector<UINT_PTR> calls;
    return calls;
}
void CALLBACK TimerProc(HWND, UINT msg, UINT_PTR id, DWORD) {
    EXPECT_EQ(msg, UINT(WM_TIMER));
    TimerCalls().push_back(id);
}
}  // namespace

TEST_F(Win32Test, SentMessagesRunAtOncePostedOnesInOrderWhenDispatched) {
    HWND h = MakeWindow();
    Log().clear();
    PostMessageA(h, WM_USER + 1, 0, 0);
    EXPECT_EQ(SendMessageA(h, WM_USER + 2, 0, 0), 0);
    PostMessageA(h, WM_USER + 3, 0, 0);
    PostMessageA(nullptr, WM_USER + 4, 0, 0);  // a thread message: no window gets it
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_USER + 2}));
    EXPECT_EQ(Drain(), 3);
    EXPECT_EQ(Messages(), (std::vector<UINT>{WM_USER + 2, WM_USER + 1, WM_USER + 3}));
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // empty: returns at once
}

TEST_F(Win32Test, PeekFiltersAndQuitComesAfterPostedMessages) {
    HWND a = MakeWindow(), b = MakeWindow();
    PostQuitMessage(7);
    PostMessageA(a, WM_USER + 1, 0, 0);
    PostMessageA(b, WM_USER + 2, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 2));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(m.hwnd, b);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 1));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, WPARAM(7));
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    // GetMessageA returns FALSE on WM_QUIT with its code.
    PostQuitMessage(3);
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.wParam, WPARAM(3));
}

TEST_F(Win32Test, TimersArriveThroughTheQueueAndFollowTheSteppedClock) {
    ASSERT_EQ(kClockSet, 0);
    HWND h = MakeWindow();
    TimerCalls().clear();
    ASSERT_EQ(SetTimer(h, 99, 30, TimerProc), UINT_PTR(99));
    ASSERT_EQ(SetTimer(h, 5, 50, nullptr), UINT_PTR(5));
    DWORD start = GetTickCount();
    Log().clear();
    for (int frame = 1; frame <= 10; ++frame) {
        varnel::win32::FramePresented();
        Drain();
    }
    EXPECT_EQ(GetTickCount() - start, 100u);
    // The procedure timer is called by DispatchMessageA, the other goes to the window.
    EXPECT_EQ(TimerCalls(), (std::vector<UINT_PTR>{99, 99, 99}));
    EXPECT_EQ(Messages({WM_TIMER}).size(), 2u);
    EXPECT_TRUE(KillTimer(h, 99));
    EXPECT_FALSE(KillTimer(h, 99));

    // A posted WM_TIMER naming code that is no live timer's procedure calls nothing.
    TimerCalls().clear();
    PostMessageA(h, WM_TIMER, 42, LPARAM(reinterpret_cast<intptr_t>(&TimerProc)));
    Drain();
    EXPECT_TRUE(TimerCalls().empty());

    LARGE_INTEGER f, c1, c2;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c1);
    varnel::win32::FramePresented();
    QueryPerformanceCounter(&c2);
    EXPECT_EQ(c2.QuadPart - c1.QuadPart, f.QuadPart / 100);
}

TEST_F(Win32Test, KeysFromTheUserGetCharactersAndAltMakesSystemKeys) {
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    namespace ev = varnel::win32::events;
    Log().clear();
    ev::Key(h, 'A', true);
    ev::Key(h, 'A', false);
    ev::Key(h, VK_MENU, true);
    ev::Key(h, VK_RETURN, true);
    ev::Key(h, VK_RETURN, false);
    ev::Key(h, VK_MENU, false);
    Drain();
    EXPECT_EQ(Messages({WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SYSCHAR}),
              (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSCHAR,
                                 WM_SYSKEYUP, WM_KEYUP}));
    for (auto& l : Log()) {
        if (l.msg == WM_CHAR) {
            EXPECT_EQ(l.wp, WPARAM('a'));
        }
    }
    EXPECT_EQ(GetKeyState(VK_MENU) & 0x8000, 0);
}

TEST_F(Win32Test, AltF4ClosesTheWindowThroughDefWindowProc) {
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    namespace ev = varnel::win32::events;
    ev::Key(h, VK_MENU, true);
    ev::Key(h, VK_F4, true);
    Drain();
    EXPECT_FALSE(IsWindow(h));
}
