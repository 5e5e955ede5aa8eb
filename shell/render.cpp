// One frame: the automatic end, the cursor, the clear, lost surfaces, the application's drawing,
// the present (flip in full screen, a blit into the window otherwise), a scheduled capture and the
// counters. Also the frame-rate measurements and what the window shows while no frames are drawn.
#include <cstring>

#include "d3dfe_internal.h"

static int RestoreLostSurfaces(BOOL* restored);
static int ReloadView(void);

// The client rectangle in screen coordinates.
static RECT ClientRectOnScreen(HWND hWnd) {
    RECT rect = {0, 0, 0, 0};
    GetClientRect(hWnd, &rect);
    POINT origin = {0, 0};
    ClientToScreen(hWnd, &origin);
    rect.left += origin.x;
    rect.right += origin.x;
    rect.top += origin.y;
    rect.bottom += origin.y;
    return rect;
}

HRESULT D3DFEBlitToWindow(BOOL bWaitVSync) {
    D3DFE_STATE& s = D3DFEState;
    RECT source = {0, 0, 0, 0};
    GetClientRect(s.hWnd, &source);
    // The back buffer has the size of dwWindowWidth x dwWindowHeight; a larger client area gets
    // only that part, the rest stays as it was.
    if (source.right > static_cast<LONG>(s.dwWindowWidth)) source.right = static_cast<LONG>(s.dwWindowWidth);
    if (source.bottom > static_cast<LONG>(s.dwWindowHeight)) source.bottom = static_cast<LONG>(s.dwWindowHeight);
    if (source.right - source.left <= 0 || source.bottom - source.top <= 0) return DD_OK;
    POINT origin = {0, 0};
    ClientToScreen(s.hWnd, &origin);
    RECT dest = {source.left + origin.x, source.top + origin.y, source.right + origin.x, source.bottom + origin.y};
    if (bWaitVSync && FAILED(s.lpDD->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr)))
        OutputDebugStringA("Varnel *WARNING* : WaitForVerticalBlank() failed in D3DFERender()\n");
    return s.lpDDSPrimary->Blt(&dest, s.lpDDSBack, &source, DDBLT_WAIT, nullptr);
}

int D3DFERender(void) {
    D3DFE_STATE& s = D3DFEState;

    // 1. The automatic end: with a limit of N the run presents N + 1 frames.
    if (s.bAutoKill && s.dwFrameCount > s.nAutoKillFrames) {
        D3DFELog("Varnel AUTOKILL : %d frames elapsed, quitting application\n", s.dwFrameCount);
        s.bAutoKillFired = 1;
        D3DFEShutdown();
        return 1;
    }

    // 2. Without the timer the rate is that of the last frame interval.
    if (s.dwFlags & D3DFE_NOTIMER) s.dwFPS = D3DFEMeasureFPS();

    // 3. Confine the cursor in full screen; in a window a pending request waits.
    if (s.bClipCursorPending && s.bFullScreen) {
        RECT rect = ClientRectOnScreen(s.hWnd);
        ClipCursor(&rect);
        s.bClipCursorPending = 0;
    }

    // Lost surfaces come back before anything is drawn into them: a clear of a lost target fails,
    // and the frame after a loss would show nothing. What the application kept in video memory
    // (its textures) was lost too: it makes its view again, as after a set-up.
    BOOL restored = 0;
    if (!RestoreLostSurfaces(&restored)) {
        OutputDebugStringA("Varnel *ERROR* : CheckForLostSurfaces() failed in D3DFERender()\n");
        return 0;
    }
    if (restored && !ReloadView()) return 0;

    // 4-6. The clear; the Z-buffer is cleared even when clearing of the target is off.
    DWORD clearFlags = 0;
    if (s.bClear) clearFlags |= D3DCLEAR_TARGET;
    if (s.lpDDSZBuffer && !s.bNoZClear) clearFlags |= D3DCLEAR_ZBUFFER;
    if (s.bClear && !s.bFullScreen) {
        // Do not clear the back buffer while it is still being copied into the window.
        while (s.lpDDSPrimary && s.lpDDSPrimary->GetBltStatus(DDGBS_ISBLTDONE) == DDERR_WASSTILLDRAWING) {
        }
    }
    if (clearFlags && FAILED(s.lpD3DDevice->Clear(0, nullptr, clearFlags, s.dwClearColor, 1.0f, 0)))
        OutputDebugStringA("Varnel *WARNING* : Viewport clear failed in D3DFERender()\n");

    // 8. The application draws.
    if (!RenderScene(s.lpD3DDevice)) {
        if (!(s.dwFlags & D3DFE_QUIET)) OutputDebugStringA("Varnel *ERROR* : RenderScene failed in D3DFERender()\n");
        return 0;
    }

    // 9. Present.
    if (s.bFullScreen) {
        // Single buffering drew straight into the visible surface: nothing to present.
        if (s.nBufferingMode == 2 || s.nBufferingMode == 3) {
            DWORD flags = s.bVSync ? DDFLIP_WAIT : (DDFLIP_WAIT | DDFLIP_NOVSYNC);
            if (FAILED(s.lpDDSPrimary->Flip(nullptr, flags))) {
                OutputDebugStringA("Varnel *ERROR* : Flip() failed in D3DFERender()\n");
                return 0;
            }
        }
    } else if (FAILED(D3DFEBlitToWindow(s.bVSync))) {
        OutputDebugStringA("Varnel *ERROR* : Blt() failed in D3DFERender()\n");
        return 0;
    }

    // 10. A scheduled capture; its result does not affect the frame.
    if (s.nCaptureFrame != -1 && s.nCaptureFrame == s.dwFrameCount) D3DFEScreenCapture(s.szCaptureDir);

    // 11. Count the frame.
    s.dwFrameCount += 1;
    s.dwFramesSinceFPS += 1;
    return 1;
}

// Restores a surface when it is lost; *restored becomes 1 when it was.
static HRESULT RestoreIfLost(IDirectDrawSurface7* surface, BOOL* restored) {
    if (!surface || surface->IsLost() != DDERR_SURFACELOST) return DD_OK;
    *restored = 1;
    return surface->Restore();
}

static int RestoreLostSurfaces(BOOL* restored) {
    D3DFE_STATE& s = D3DFEState;
    int result = 1;
    if (FAILED(RestoreIfLost(s.lpDDSZBuffer, restored))) {
        OutputDebugStringA("Varnel *ERROR* : Failed to restore Z-Buffer surface\n");
        result = 0;  // the primary surface is still tried
    }
    // The back buffer belongs to the primary's flip chain in full screen and comes back with it.
    if (FAILED(RestoreIfLost(s.lpDDSPrimary, restored))) {
        OutputDebugStringA("Varnel *ERROR* : Failed to restore primary surface\n");
        return 0;
    }
    // In a window it is a surface of its own, lost with the rest of video memory.
    if (!s.bFullScreen && FAILED(RestoreIfLost(s.lpDDSBack, restored))) {
        OutputDebugStringA("Varnel *ERROR* : Failed to restore back buffer\n");
        return 0;
    }
    return result;
}

int CheckForLostSurfaces(void) {
    BOOL restored = 0;
    return RestoreLostSurfaces(&restored);
}

// After a loss of video memory: the application's DestroyView, then its InitView again with the
// restored objects, as a set-up ends. A view that cannot be made again fails the frame.
static int ReloadView(void) {
    D3DFE_STATE& s = D3DFEState;
    if (!s.bViewInitialised) return 1;
    DWORD width = s.dwWindowWidth, height = s.dwWindowHeight;
    if (s.bFullScreen) {
        const D3DFEDisplayMode* mode = D3DFEGetMode(s.nDriver, s.nMode);
        if (mode) {
            width = mode->dwWidth;
            height = mode->dwHeight;
        }
    }
    if (s.lpD3DDevice) s.lpD3DDevice->SetTexture(0, nullptr);
    DestroyView();
    s.bViewInitialised = 0;
    if (!InitView(s.lpDD, s.lpD3D, s.lpD3DDevice, width, height)) {
        if (!(s.dwFlags & D3DFE_QUIET)) OutputDebugStringA("Varnel *ERROR* : InitView() failed.\n");
        return 0;
    }
    s.bViewInitialised = 1;
    return 1;
}

DWORD D3DFEMeasureFPS(void) {
    D3DFE_STATE& s = D3DFEState;
    LARGE_INTEGER now;
    if (s.dwCounterFrequency == 0xFFFFFFFFu) {
        LARGE_INTEGER frequency;
        frequency.QuadPart = 0;
        QueryPerformanceFrequency(&frequency);
        if (frequency.QuadPart == 0)
            OutputDebugStringA("Varnel *WARNING* : High resolution performance counter not supported.\n");
        s.dwCounterFrequency = frequency.LowPart;
        now.QuadPart = 0;
        QueryPerformanceCounter(&now);
        s.liLastCounter = now;
    }
    now.QuadPart = 0;
    QueryPerformanceCounter(&now);
    DWORD ticks = now.LowPart - s.liLastCounter.LowPart;  // wraps with the counter's low word
    if (ticks == 0) ticks = 1;
    s.liLastCounter = now;
    return s.dwCounterFrequency / ticks;
}

void CALLBACK D3DFETimerProc(HWND hWnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime) {
    D3DFE_STATE& s = D3DFEState;
    if (s.bReady && !s.bPaused && !s.bMinimized)
        s.dwFPS = static_cast<DWORD>(static_cast<uint64_t>(s.dwFramesSinceFPS) * 1000 / D3DFE_TIMER_PERIOD);
    else
        s.dwFPS = 0;
    s.dwFramesSinceFPS = 0;
}

// The black panel with a white text in its middle, on a DC whose drawing state is restored after.
static void DrawPanel(HDC hdc, const RECT& rect, const char* text) {
    HGDIOBJ oldPen = SelectObject(hdc, GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(hdc, GetStockObject(BLACK_BRUSH));
    int oldMode = SetBkMode(hdc, TRANSPARENT);
    COLORREF oldColor = SetTextColor(hdc, 0xFFFFFF);
    Rectangle(hdc, rect.left, rect.top, rect.right + 1, rect.bottom + 1);
    int length = static_cast<int>(strlen(text));
    SIZE size = {0, 0};
    GetTextExtentPoint32A(hdc, text, length, &size);
    TextOutA(hdc, (rect.right - size.cx) / 2, (rect.bottom - size.cy) / 2, text, length);
    SetTextColor(hdc, oldColor);
    SetBkMode(hdc, oldMode);
    SelectObject(hdc, oldBrush);
    SelectObject(hdc, oldPen);
}

void D3DFEPauseDisplay(void) {
    D3DFE_STATE& s = D3DFEState;
    if (s.lpDDSBack && s.lpDD && FAILED(s.lpDD->FlipToGDISurface()))
        OutputDebugStringA("Varnel *WARNING* : FlipToGDISurface() failed.\n");

    const D3DFEDriverInfo* driver = D3DFEGetDriver(s.nDriver);
    if (s.hWnd && IsWindow(s.hWnd) && driver && !driver->bCanRenderWindowed) {
        HDC hdc = GetWindowDC(s.hWnd);
        if (hdc) {
            RECT rect = ClientRectOnScreen(s.hWnd);
            const D3DFEDisplayMode* mode = D3DFEGetMode(s.nDriver, s.nMode);
            if (s.bFullScreen && s.nDriver != 0 && mode)
                rect = {0, 0, static_cast<LONG>(mode->dwWidth), static_cast<LONG>(mode->dwHeight)};
            DrawPanel(hdc, rect, "Paused");
            ReleaseDC(s.hWnd, hdc);
        }
    }

    s.bIgnoreSizeMove = 1;
    DrawMenuBar(s.hWnd);
    RedrawWindow(s.hWnd, nullptr, nullptr, RDW_FRAME);
    s.bIgnoreSizeMove = 0;
}

void D3DFEPaintPaused(HWND hWnd) {
    D3DFE_STATE& s = D3DFEState;
    if (s.bReady && s.lpDDSBack && s.lpDDSBack->IsLost() == DD_OK) {
        // Show the last frame again, the whole client area, without waiting for the blank.
        HRESULT hr = s.lpDDSPrimary ? D3DFEBlitToWindow(FALSE) : DDERR_SURFACELOST;
        if (hr == DDERR_SURFACELOST) {
            if (!s.lpDDSPrimary || FAILED(s.lpDDSPrimary->Restore()))
                OutputDebugStringA("Varnel *WARNING* : Failed to restore primary surface.\n");
        } else if (FAILED(hr)) {
            OutputDebugStringA("Varnel *WARNING* : Blt() failed during painting operation.\n");
        }
        return;
    }
    HDC hdc = GetDC(hWnd);
    if (!hdc) return;
    RECT rect = {0, 0, 0, 0};
    GetClientRect(hWnd, &rect);
    DrawPanel(hdc, rect, s.szPausedMessage);
    ReleaseDC(hWnd, hdc);
}
