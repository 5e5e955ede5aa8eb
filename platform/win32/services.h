// What the rest of the platform (DirectDraw, Direct3D) needs from the Win32 layer beyond the
// public API: the window's client framebuffer, full-screen presentation, the desktop's display
// mode, the frame counter that drives the deterministic clock and scripted input, and the
// vertical blank. Implemented in platform/win32; never included by application code.
#pragma once

#include <cstdint>

#include "win32.h"

namespace varnel::win32 {

// -- Presentation --
// A window's client framebuffer: 32-bit pixels 0x00RRGGBB, `pitch` pixels a row. In window mode
// it has the client size; in full-screen presentation it has the emulated display mode's size and
// the host scales it to the whole screen. GDI drawing on the window lands in it as well.
struct Framebuffer {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
};
// Access to the framebuffer; false for a window that does not exist. The pointer stays valid
// until EndFramebufferAccess.
bool BeginFramebufferAccess(HWND hWnd, Framebuffer* fb);
// Ends the access; `dirty` (client coordinates, null = everything) is shown by the host.
void EndFramebufferAccess(HWND hWnd, const RECT* dirty);

// Full-screen presentation of `hWnd` in an emulated mode of width x height: the window covers
// the screen without frame or menu bar and its framebuffer takes the mode's size. Off returns
// the window to its former place and style. Sends the sizing messages Windows would send.
void SetFullScreenPresentation(HWND hWnd, bool on, int width, int height);

// -- Desktop display mode --
// The GDI screen as GetSystemMetrics and GetDeviceCaps(BITSPIXEL) report it.
void GetDesktopMode(uint32_t* width, uint32_t* height, uint32_t* bpp);
// Changes it (a DirectDraw display-mode change or its restoration) and sends WM_DISPLAYCHANGE
// (wParam = bits per pixel, lParam = MAKELPARAM(width, height)) to every top-level window, as
// Windows does. Nothing is sent when the mode is unchanged.
void SetDesktopMode(uint32_t width, uint32_t height, uint32_t bpp);

// -- Frames --
// Called by DirectDraw once for each presented frame (a flip, a blit into a primary surface, or
// the end of a scene drawn straight into the visible primary surface). Advances the
// deterministic clock (VARNEL_CLOCK) and lets scripted input (VARNEL_INPUT) fire.
void FramePresented();
// Frames presented since the program started.
uint64_t PresentedFrameCount();
// True when the run is unattended (no display: the null host).
bool IsUnattended();

// Blocks until the next vertical blank of the real display; returns at once in unattended runs
// and under VARNEL_CLOCK.
void WaitForVerticalBlank();

}  // namespace varnel::win32
