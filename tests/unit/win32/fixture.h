// Shared pieces of the Win32 tests: a fresh Win32 state per test and a window procedure that
// records every message it receives.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "win32.h"
#include "win32/core.h"

namespace win32test {

struct Logged {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};

inline std::vector<Logged>& Log() {
    static std::vector<Logged> log;
    return log;
}

// Optional per-test reaction to a message; its result replaces DefWindowProcA's when set.
inline std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>& Hook() {
    static std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> hook;
    return hook;
}

inline LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    Log().push_back({h, m, w, l});
    LRESULT r = 0;
    if (Hook() && Hook()(h, m, w, l, &r)) return r;
    return DefWindowProcA(h, m, w, l);
}

// The messages of the log, only those in `keep` (all when empty), from index `from` on.
inline std::vector<UINT> Messages(const std::vector<UINT>& keep = {}, size_t from = 0) {
    std::vector<UINT> out;
    for (size_t i = from; i < Log().size(); ++i) {
        UINT m = Log()[i].msg;
        if (keep.empty() || std::find(keep.begin(), keep.end(), m) != keep.end()) out.push_back(m);
    }
    return out;
}

class Win32Test : public ::testing::Test {
protected:
    void SetUp() override {
        varnel::win32::ResetState();
        Log().clear();
        Hook() = nullptr;
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "TestClass";
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    void TearDown() override { Hook() = nullptr; }

    static constexpr DWORD kShellStyle = 0x80CE0000;  // popup, caption, system menu, sizing border, minimise box

    HWND MakeWindow(DWORD style = kShellStyle, int x = 100, int y = 50, int w = 300, int h = 200) {
        return CreateWindowExA(0, "TestClass", "Test", style, x, y, w, h, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    }

    // Drains the queue like an application's loop; returns the number of messages dispatched.
    int Drain() {
        MSG m;
        int n = 0;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) break;
            TranslateMessage(&m);
            DispatchMessageA(&m);
            ++n;
        }
        return n;
    }
};

}  // namespace win32test
