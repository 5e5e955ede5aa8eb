// The message queue of the window thread: posted messages in order, then WM_QUIT, then WM_PAINT
// for windows with an update region, then WM_TIMER for due timers, as Windows orders them. Sent
// messages call the window procedure at once. Every look at the queue first lets the host deliver
// its events and scripted input fire, without blocking.
#include <algorithm>
#include <cstdio>

#include "host/host.h"
#include "win32/core.h"
#include "win32/script.h"

namespace varnel::win32 {

namespace {
bool MatchesFilter(const MSG& m, HWND hwnd, UINT minMsg, UINT maxMsg) {
    if (minMsg != 0 || maxMsg != 0) {
        if (m.message < minMsg || m.message > maxMsg) return false;
    }
    if (hwnd == nullptr) return true;
    if (hwnd == reinterpret_cast<HWND>(intptr_t(-1))) return m.hwnd == nullptr;
    if (m.hwnd == hwnd) return true;
    // Messages of a child count as the parent's.
    for (Window* w = GetWindow(m.hwnd); w && (w->style & WS_CHILD); w = GetWindow(w->parent))
        if (w->parent == hwnd) return true;
    return false;
}

MSG MakeMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m.time = DWORD(NowMilliseconds());
    m.pt = S().cursorPos;
    return m;
}

bool FindPosted(MSG* out, HWND hwnd, UINT minMsg, UINT maxMsg, bool remove) {
    auto& q = S().posted;
    for (size_t i = 0; i < q.size(); ++i) {
        if (!MatchesFilter(q[i], hwnd, minMsg, maxMsg)) continue;
        *out = q[i];
        if (remove) q.erase(q.begin() + long(i));
        return true;
    }
    return false;
}

bool FindPaint(MSG* out, HWND hwnd, UINT minMsg, UINT maxMsg) {
    for (uintptr_t h : S().windows.Handles()) {
        Window* w = S().windows.Get(h);
        if (!w || w->desktop || !w->invalid || w->minimized || !IsWindowVisible(w->handle)) continue;
        MSG m = MakeMessage(w->handle, WM_PAINT, 0, 0);
        if (!MatchesFilter(m, hwnd, minMsg, maxMsg)) continue;
        *out = m;
        return true;
    }
    return false;
}

bool FindTimer(MSG* out, HWND hwnd, UINT minMsg, UINT maxMsg, bool remove) {
    uint64_t now = NowMilliseconds();
    for (auto& t : S().timers) {
        if (now < t.due) continue;
        MSG m = MakeMessage(t.hwnd, WM_TIMER, t.id, LPARAM(reinterpret_cast<intptr_t>(t.proc)));
        if (!MatchesFilter(m, hwnd, minMsg, maxMsg)) continue;
        *out = m;
        if (remove) t.due = now + t.elapse;
        return true;
    }
    return false;
}

// Milliseconds until the next timer is due; -1 without timers.
int NextTimerDelay() {
    if (S().timers.empty()) return -1;
    uint64_t now = NowMilliseconds(), next = UINT64_MAX;
    for (auto& t : S().timers) next = std::min(next, t.due);
    return next <= now ? 0 : int(std::min<uint64_t>(next - now, 1000000));
}

// `idle`: a look that finds nothing is a pass of the application's loop without a message, which
// moves scripted input on while nothing is presented.
bool Peek(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT remove, bool idle = true) {
    bool take = (remove & PM_REMOVE) != 0;
    PumpOnce();
    for (;;) {
        if (FindPosted(msg, hwnd, minMsg, maxMsg, take)) {
            if (take) UpdateKeyStateFromMessage(*msg);
            return true;
        }
        // Scripted input arrives like real input: when the application looks for messages.
        if (S().posted.empty() && script::FireNext()) continue;
        break;
    }
    State& s = S();
    bool quitInRange = (minMsg == 0 && maxMsg == 0) || (WM_QUIT >= minMsg && WM_QUIT <= maxMsg);
    if (s.quitPosted && quitInRange) {
        *msg = MakeMessage(nullptr, WM_QUIT, WPARAM(s.quitCode), 0);
        if (take) s.quitPosted = false;
        return true;
    }
    if (FindPaint(msg, hwnd, minMsg, maxMsg)) return true;
    if (FindTimer(msg, hwnd, minMsg, maxMsg, take)) return true;
    if (idle) script::IdlePass();
    return false;
}

// Blocks until something may bring a message: the host's events (input, the window manager,
// exposure), or the next timer. Scripted input still to come never waits: idle passes of the
// application's loop are what move it on. False when nothing at all can bring a message (an
// unattended run without a timer of the real clock and without scripted input).
bool WaitForSomething() {
    if (script::Remaining()) return true;
    const int delay = NextTimerDelay();
    if (!host::Current().HasDisplay() && (delay < 0 || SteppedClock())) return false;
    host::Current().Wait(delay);
    return true;
}

bool Dispatchable(const MSG& m) { return m.message != WM_QUIT && !IsInputMessage(m.message); }
}  // namespace

void PostTo(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { S().posted.push_back(MakeMessage(hwnd, msg, wp, lp)); }

void RemoveMessagesFor(HWND hwnd) {
    auto& q = S().posted;
    q.erase(std::remove_if(q.begin(), q.end(), [&](const MSG& m) { return m.hwnd == hwnd; }), q.end());
}

void KillTimersFor(HWND hwnd) {
    auto& t = S().timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hwnd; }), t.end());
}

void PumpOnce() {
    host::Current().Pump();
    RefreshSizeLimits();
}

void DispatchForModalLoop() {
    State& s = S();
    // Posted messages other than input and WM_QUIT, in order, then due timers and paints.
    for (size_t guard = 0; guard < 1000; ++guard) {
        auto it = std::find_if(s.posted.begin(), s.posted.end(), Dispatchable);
        if (it == s.posted.end()) break;
        MSG m = *it;
        s.posted.erase(it);
        DispatchMessageA(&m);
    }
    MSG m;
    for (size_t guard = 0; guard < 100 && FindTimer(&m, nullptr, WM_TIMER, WM_TIMER, true); ++guard) DispatchMessageA(&m);
    if (FindPaint(&m, nullptr, WM_PAINT, WM_PAINT)) DispatchMessageA(&m);
}

}  // namespace varnel::win32

using namespace varnel::win32;

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT remove) {
    MSG local;
    return Peek(msg ? msg : &local, hwnd, minMsg, maxMsg, remove) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT minMsg, UINT maxMsg) {
    MSG local;
    if (!msg) msg = &local;
    for (;;) {
        if (Peek(msg, hwnd, minMsg, maxMsg, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
        if (!WaitForSomething()) {
            std::fprintf(stderr, "varnel: GetMessageA would wait forever (no message can arrive in an "
                                 "unattended run); returning WM_QUIT\n");
            *msg = MSG{};
            msg->message = WM_QUIT;
            return FALSE;
        }
    }
}

BOOL WINAPI WaitMessage(void) {
    // A message already waiting ends the wait at once; this look is not a pass of the loop.
    if (!script::Remaining()) {
        MSG m;
        if (Peek(&m, nullptr, 0, 0, PM_NOREMOVE, false)) return TRUE;
    }
    // Unattended with nothing that can ever come, the caller goes on as it would have.
    WaitForSomething();
    return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
    if (!msg) return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) {
        return msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP;
    }
    UINT vk = UINT(msg->wParam);
    State& s = S();
    bool shift = (s.keyState[VK_SHIFT] & 0x80) != 0;
    bool caps = (s.keyState[VK_CAPITAL] & 1) != 0;
    bool ctrl = (s.keyState[VK_CONTROL] & 0x80) != 0;
    int ch = -1;
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl)
            ch = int(vk - 'A' + 1);
        else
            ch = (shift != caps) ? int(vk) : int(vk - 'A' + 'a');
    } else if (vk >= '0' && vk <= '9' && !shift) {
        ch = int(vk);
    } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
        ch = int('0' + vk - VK_NUMPAD0);
    } else {
        switch (vk) {
        case VK_SPACE: ch = ' '; break;
        case VK_RETURN: ch = '\r'; break;
        case VK_ESCAPE: ch = 27; break;
        case VK_BACK: ch = 8; break;
        case VK_TAB: ch = '\t'; break;
        case VK_ADD: ch = '+'; break;
        case VK_SUBTRACT: ch = '-'; break;
        case VK_MULTIPLY: ch = '*'; break;
        case VK_DIVIDE: ch = '/'; break;
        default: break;
        }
    }
    if (ch < 0) return TRUE;
    MSG c = *msg;
    c.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    c.wParam = WPARAM(ch);
    // The character message comes next, before anything posted later.
    s.posted.insert(s.posted.begin(), c);
    return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a live timer's own procedure is called: a posted WM_TIMER cannot name any code.
        for (auto& t : S().timers) {
            if (t.hwnd == msg->hwnd && t.id == msg->wParam &&
                LPARAM(reinterpret_cast<intptr_t>(t.proc)) == msg->lParam) {
                TIMERPROC proc = t.proc;
                proc(msg->hwnd, WM_TIMER, t.id, DWORD(NowMilliseconds()));
                return 0;
            }
        }
        return 0;
    }
    if (!msg->hwnd || !GetWindow(msg->hwnd)) return 0;
    return SendTo(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (hwnd && !GetWindow(hwnd)) {
        SetLastError(1400);
        return FALSE;
    }
    // A posted WM_QUIT is an ordinary posted message: only PostQuitMessage sets the quit flag.
    PostTo(hwnd, msg, wp, lp);
    return TRUE;
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = GetWindow(hwnd);
    if (!w || w->desktop) {
        SetLastError(1400);
        return 0;
    }
    return SendTo(hwnd, msg, wp, lp);
}

void WINAPI PostQuitMessage(int code) {
    S().quitPosted = true;
    S().quitCode = code;
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    State& s = S();
    if (hwnd && !GetWindow(hwnd)) {
        SetLastError(1400);
        return 0;
    }
    elapse = std::max<UINT>(elapse, 10);  // the shortest period Windows allows
    uint64_t due = NowMilliseconds() + elapse;
    if (hwnd) {
        for (auto& t : s.timers)
            if (t.hwnd == hwnd && t.id == id) {
                t.elapse = elapse;
                t.proc = proc;
                t.due = due;
                return id ? id : 1;
            }
        s.timers.push_back(Timer{hwnd, id, elapse, proc, due});
        return id ? id : 1;
    }
    // A timer without a window gets an identifier of its own (or keeps the one it has).
    for (auto& t : s.timers)
        if (!t.hwnd && t.id == id && id) {
            t.elapse = elapse;
            t.proc = proc;
            t.due = due;
            return id;
        }
    UINT_PTR newId = ++s.nextThreadTimerId;
    s.timers.push_back(Timer{nullptr, newId, elapse, proc, due});
    return newId;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    auto& timers = S().timers;
    for (size_t i = 0; i < timers.size(); ++i)
        if (timers[i].hwnd == hwnd && timers[i].id == id) {
            timers.erase(timers.begin() + long(i));
            return TRUE;
        }
    SetLastError(87);  // no such timer
    return FALSE;
}
