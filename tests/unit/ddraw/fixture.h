// Shared pieces of the DirectDraw tests: a machine and a fresh Win32 state per test, a window,
// surface descriptions, and reading pixels back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ddraw.h"
#include "ddraw/objects.h"
#include "machine/machine.h"
#include "machine/names.h"
#include "win32/core.h"
#include "win32/services.h"

namespace ddtest {

namespace machine = varnel::machine;
namespace ddraw = varnel::ddraw;

// One list serves every file that includes this header, because the static sits inside an inline
// function. It grows until UseMachine clears it, so a test sees the messages of its own windows
// alone.
inline std::vector<UINT>& Received() {
    static std::vector<UINT> messages;
    return messages;
}

// Logs the message before handling it, so messages that DefWindowProcA sends in turn come later in
// the list than the one that caused them.
inline LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    Received().push_back(m);
    return DefWindowProcA(h, m, w, l);
}

// An unknown name fails the test without stopping it and gives back an all-zero format, so the
// caller still gets a value.
inline DDPIXELFORMAT Format(const char* name) {
    auto pf = machine::names::NamedPixelFormat(name);
    EXPECT_TRUE(pf) << name;
    return pf.value_or(DDPIXELFORMAT{});
}

// A zero width or height, or a null format, leaves both the field and its flag unset: Desc(caps,
// 8) describes a width and no height. Tests that need further fields set them, with their flags,
// on the result.
inline DDSURFACEDESC2 Desc(DWORD caps, uint32_t width = 0, uint32_t height = 0, const char* format = nullptr) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(DDSURFACEDESC2);
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = caps;
    if (width) d.dwFlags |= DDSD_WIDTH, d.dwWidth = width;
    if (height) d.dwFlags |= DDSD_HEIGHT, d.dwHeight = height;
    if (format) d.dwFlags |= DDSD_PIXELFORMAT, d.ddpfPixelFormat = Format(format);
    return d;
}

class DDrawTest : public ::testing::Test {
protected:
    void SetUp() override { UseMachine(machine::DefaultMachine({1024, 768, 32, 60})); }
    // Puts a default machine back so that a profile loaded by one test does not stay current. The
    // Win32 state is left as it is, since the next SetUp resets it.
    void TearDown() override { machine::SetCurrent(machine::DefaultMachine({})); }

    // A machine and a Win32 state started from its desktop, with a window class registered.
    void UseMachine(const machine::Machine& m) {
        // The machine has to be current before the reset, because the new Win32 state takes its
        // desktop from it.
        machine::SetCurrent(m);
        varnel::win32::ResetState();
        Received().clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "DDrawTest";
        // UseProfile runs this a second time after SetUp, so the registration succeeds only if the
        // reset has dropped the class of the same name.
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
    // Call this before making windows or DirectDraw objects, since it resets the Win32 state. If
    // the JSON does not load, the assertion leaves this helper early and the machine from SetUp
    // stays in use.
    void UseProfile(const std::string& json) {
        machine::Machine m;
        std::string error;
        ASSERT_TRUE(machine::LoadFromJson(json, machine::Desktop{1024, 768, 32, 60}, &m, &error)) << error;
        UseMachine(m);
    }

    // A visible window whose client area is width x height at (100, 100) on the screen.
    HWND MakeWindow(int width = 320, int height = 240) {
        RECT r{100, 100, 100 + width, 100 + height};
        // Grows the client rectangle by the frame and caption, so the window itself starts above
        // and to the left of (100, 100).
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        HWND h = CreateWindowExA(0, "DDrawTest", "Test", WS_OVERLAPPEDWINDOW, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        EXPECT_TRUE(h);
        ShowWindow(h, SW_SHOWNORMAL);
        return h;
    }

    IDirectDraw7* Create(GUID* guid = nullptr) {
        IDirectDraw7* dd = nullptr;
        EXPECT_EQ(DirectDrawCreateEx(guid, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
        return dd;
    }
    // A DirectDraw object at the normal cooperative level of `window`.
    IDirectDraw7* CreateNormal(HWND window) {
        IDirectDraw7* dd = Create();
        EXPECT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
        return dd;
    }

    // The description is taken by value, so a caller can pass a temporary or use the same one
    // again. When an error is expected the result is null and can be ignored; otherwise the caller
    // owns one reference.
    static IDirectDrawSurface7* Make(IDirectDraw7* dd, DDSURFACEDESC2 desc, HRESULT expected = DD_OK) {
        IDirectDrawSurface7* s = nullptr;
        EXPECT_EQ(dd->CreateSurface(&desc, &s, nullptr), expected);
        return s;
    }

    // The caps choose which pool is measured, so compare only results asked for with the same
    // caps.
    static DWORD Free(IDirectDraw7* dd, DWORD caps) {
        DDSCAPS2 c{caps, 0, 0, 0};
        DWORD total = 0, free = 0;
        EXPECT_EQ(dd->GetAvailableVidMem(&c, &total, &free), DD_OK);
        return free;
    }

    static DDSURFACEDESC2 Describe(IDirectDrawSurface7* s) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        EXPECT_EQ(s->GetSurfaceDesc(&d), DD_OK);
        return d;
    }

    // Reads the raw value of pixel (x, y) of a surface with whole-byte pixels.
    static uint32_t Pixel(IDirectDrawSurface7* s, int x, int y) {
        ddraw::Surface* r = ddraw::SurfaceOf(s);
        const uint32_t bytes = varnel::pixel::Info(r->Format()).bitsPerPixel / 8;
        uint32_t v = 0;
        // Copies just the pixel's own bytes into a zeroed value: a 16-bit pixel at x = 3 is read
        // from byte 6 of its row and leaves the upper half of v zero. It reads the memory
        // directly, without taking a lock.
        std::memcpy(&v, r->Bits() + r->Pitch() * y + size_t(x) * bytes, bytes);
        return v;
    }
    static void SetPixel(IDirectDrawSurface7* s, int x, int y, uint32_t v) {
        ddraw::Surface* r = ddraw::SurfaceOf(s);
        const uint32_t bytes = varnel::pixel::Info(r->Format()).bitsPerPixel / 8;
        std::memcpy(r->Bits() + r->Pitch() * y + size_t(x) * bytes, &v, bytes);
    }

    // Pixel (x, y) of a window's client framebuffer, 0x00RRGGBB.
    static uint32_t Shown(HWND w, int x, int y) {
        varnel::win32::Framebuffer fb;
        EXPECT_TRUE(varnel::win32::BeginFramebufferAccess(w, &fb));
        // The pitch counts pixels here, not bytes. The fallback has a non-zero top byte, so it
        // cannot be mistaken for a 0x00RRGGBB colour.
        const uint32_t v = (x < fb.width && y < fb.height && fb.pixels) ? fb.pixels[size_t(y) * fb.pitch + x] : 0xDEADBEEF;
        RECT none{0, 0, 0, 0};
        varnel::win32::EndFramebufferAccess(w, &none);
        return v;
    }
};

}  // namespace ddtest
