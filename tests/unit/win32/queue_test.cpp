// The message queue: sent against posted messages, their order, filters, WM_QUIT, timers through
// the queue on the stepped clock, keys through TranslateMessage, and the waits of WaitMessage and
// GetMessageA.
#include <cstdlib>
#include <functional>
#include <memory>

#include "fixture.h"
#include "host/host.h"
#include "win32/host_events.h"
#include "win32/script.h"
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

namespace {
// A host with a display whose waits are recorded; `onWait` stands for what arrives meanwhile.
class WaitingHost : public varnel::host::Host {
public:
    std::vector<int> waits;
    std::function<void()> onWait;
    WaitingHost() : inner_(varnel::host::CreateNullHost()) {}
    const char* Name() const override { return "waiting"; }
    bool HasDisplay() const override { return true; }
    std::optional<varnel::host::ScreenInfo> Screen() override { return std::nullopt; }
    void CreateNativeWindow(HWND) override {}
    void DestroyNativeWindow(HWND) override {}
    void SetTitle(HWND, const std::string&) override {}
    void SetIcon(HWND, int, int, const uint32_t*) override {}
    void Place(HWND, const varnel::host::Placement&) override {}
    void MenuChanged(HWND) override {}
    void Present(HWND, const uint32_t*, int, int, int, const RECT&) override {}
    void Pump() override {}
    void Wait(int ms) override {
        waits.push_back(ms);
        if (onWait) onWait();
    }
    int MessageBox(HWND, const std::string&, const std::string&, UINT) override { return IDOK; }
    void Beep() override {}
    void SetCursorVisible(bool) override {}
    void ClipCursor(const RECT*) override {}
    bool CursorPos(POINT*) override { return false; }
    void WaitVerticalBlank() override {}

private:
    std::unique_ptr<varnel::host::Host> inner_;
};
}  // namespace

TEST_F(Win32Test, WaitMessageBlocksUntilTheHostOrTheNextTimerCanBringOne) {
    auto owned = std::make_unique<WaitingHost>();
    WaitingHost* host = owned.get();
    varnel::host::Install(std::move(owned));
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    Drain();
    MSG m;

    // A message already waiting: no wait at all.
    PostMessageA(h, WM_USER, 0, 0);
    EXPECT_TRUE(WaitMessage());
    EXPECT_TRUE(host->waits.empty());
    Drain();

    // Nothing can come but from the host: a wait without limit, ended by the user's key.
    host->onWait = [h] { varnel::win32::events::Key(h, 'A', true); };
    EXPECT_TRUE(WaitMessage());
    EXPECT_EQ(host->waits, (std::vector<int>{-1}));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_KEYDOWN));
    Drain();

    // A timer: the wait ends when it falls due at the latest (30 ms on the clock).
    host->waits.clear();
    host->onWait = nullptr;
    SetTimer(h, 1, 30, nullptr);
    EXPECT_TRUE(WaitMessage());
    EXPECT_EQ(host->waits, (std::vector<int>{30}));
    KillTimer(h, 1);

    // Scripted input still to come moves on by passes of the loop: never a wait, and the call
    // itself is no pass (the script's clock stands still).
    host->waits.clear();
    varnel::win32::script::Load("1000:key F3");
    const uint64_t position = varnel::win32::script::Position();
    EXPECT_TRUE(WaitMessage());
    EXPECT_TRUE(host->waits.empty());
    EXPECT_EQ(varnel::win32::script::Position(), position);
    varnel::win32::script::Load("");

    // GetMessageA waits the same way.
    host->onWait = [h] { PostMessageA(h, WM_USER + 5, 0, 0); };
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, UINT(WM_USER + 5));
    EXPECT_EQ(host->waits, (std::vector<int>{-1}));
    varnel::host::Install(nullptr);
}
