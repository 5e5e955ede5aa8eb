// The window procedure of the shell's one window: the application sees every message first, then
// window events become shell actions (pausing, re-creating Direct3D after a resize, a restore or
// a display change, holding the full-screen window and cursor in place, handing the screen to GDI
// while a menu is open) and menu and key commands change the settings.
#include <cstring>

#include "d3dfe_internal.h"

// The seven settings a set-up is made from.
struct Settings {
    int nDriver;
    BOOL bFullScreen;
    int nMode;
    BOOL bZBuffer;
    int nZFormat;
    int nBufferingMode;
    int nDevice;
};

static Settings CurrentSettings(void) {
    const D3DFE_STATE& s = D3DFEState;
    return {s.nDriver, s.bFullScreen, s.nMode, s.bZBuffer, s.nZFormat, s.nBufferingMode, s.nDevice};
}

enum RecreateResult { RECREATE_REFUSED, RECREATE_FAILED, RECREATE_DONE };

// Check, release and set up again with the new settings. zFormatForSetup, when not -1, is the
// Z format given to set-up in place of the one the check saw.
static RecreateResult CheckReleaseAndSetUp(Settings n, int modeToWindow, int zFormatForSetup) {
    D3DFE_STATE& s = D3DFEState;
    int deviceAsked = n.nDevice;
    if (!D3DFECheckRenderingVariables(&n.nDriver, &n.bFullScreen, &n.nMode, &n.bZBuffer, &n.nZFormat,
                                      &n.nBufferingMode, &n.nDevice, modeToWindow))
        return RECREATE_REFUSED;  // the check has told the user why
    int zFormat = zFormatForSetup != -1 ? zFormatForSetup : n.nZFormat;
    // A check that moved to another device (a new driver's preferred one) leaves a Z format index
    // that belongs to the device asked for: take the new device's default instead.
    if (n.nDevice != deviceAsked) zFormat = D3DFEDefaultZFormat(n.nDriver, n.nDevice, s.dwFlags & D3DFE_STENCIL);
    D3DFEReleaseAll();
    if (!D3DFEInitialiseDirect3D(n.nDriver, n.bFullScreen, n.nMode, n.bZBuffer, n.nBufferingMode, n.nDevice, zFormat))
        return RECREATE_FAILED;
    return RECREATE_DONE;
}

// The whole of it is one change: the check's questions included, nothing the user or the host
// does meanwhile starts another one.
static RecreateResult Recreate(Settings n, int modeToWindow, int zFormatForSetup = -1) {
    D3DFEBeginChange();
    RecreateResult result = CheckReleaseAndSetUp(n, modeToWindow, zFormatForSetup);
    D3DFEEndChange();
    return result;
}

// A set-up after a resize or a restore that failed ends the run with its own box.
static void ReportSizeFailure(HWND hWnd) {
    D3DFE_STATE& s = D3DFEState;
    OutputDebugStringA("Varnel *ERROR* : D3DFEInitialiseDirect3D() failed in D3DFEHandleWM_SIZE().\n");
    MessageBoxA(hWnd, "Failed to recreate Direct3D variables\n", s.szTitle, MB_ICONERROR);
    D3DFEShutdown();
}

// -- WM_SIZE and WM_SIZING --

int D3DFEHandleWM_SIZE(LRESULT* lResult, HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    D3DFE_STATE& s = D3DFEState;
    if (wParam == SIZE_MINIMIZED) {
        s.bMinimized = 1;
        *lResult = DefWindowProcA(hWnd, uMsg, wParam, lParam);
        return 1;
    }
    if (s.bMinimized) {
        *lResult = DefWindowProcA(hWnd, uMsg, wParam, lParam);
        s.bMinimized = 0;
        // The surfaces of full screen, and all of them after a display change, are gone.
        if ((s.bDisplayChanged || s.bFullScreen || s.dwGDIBpp == 8) && Recreate(CurrentSettings(), 0) == RECREATE_FAILED)
            ReportSizeFailure(hWnd);
        return 1;
    }
    if (s.bFullScreen) return 1;

    s.dwWindowWidth = LOWORD(lParam);
    s.dwWindowHeight = HIWORD(lParam);
    RECT rect;
    if (GetWindowRect(hWnd, &rect)) {
        s.nWindowX = rect.left;
        s.nWindowY = rect.top;
        s.dwWindowOuterWidth = static_cast<DWORD>(rect.right - rect.left);
        s.dwWindowOuterHeight = static_cast<DWORD>(rect.bottom - rect.top);
    }
    s.bReady = 0;
    D3DFEBeginChange();
    D3DFEReleaseAll();
    int ok = D3DFEInitialiseDirect3D(s.nDriver, s.bFullScreen, s.nMode, s.bZBuffer, s.nBufferingMode, s.nDevice,
                                     s.nZFormat);
    D3DFEEndChange();
    if (!ok) ReportSizeFailure(hWnd);
    return 1;
}

// Largest size along the larger dimension of w x h whose bytes at `bits` per pixel fit in
// `memory`; ties shrink the height.
static void ShrinkToFit(DWORD* w, DWORD* h, uint64_t bits, uint64_t memory) {
    if (bits == 0) return;
    if (*w > *h) {
        if (*h) *w = static_cast<DWORD>(memory * 8 / (bits * *h));
    } else {
        if (*w) *h = static_cast<DWORD>(memory * 8 / (bits * *w));
    }
}

static void ClampToLimits(DWORD* w, DWORD* h) {
    const D3DFE_STATE& s = D3DFEState;
    if (*w < s.dwMinWindowWidth) *w = s.dwMinWindowWidth;
    if (*w > s.dwMaxWindowWidth) *w = s.dwMaxWindowWidth;
    if (*h < s.dwMinWindowHeight) *h = s.dwMinWindowHeight;
    if (*h > s.dwMaxWindowHeight) *h = s.dwMaxWindowHeight;
}

// Byte count of a w x h surface at `bits` per pixel.
static uint64_t Bytes(uint64_t bits, DWORD w, DWORD h) { return bits * h * w / 8; }

void D3DFEClampClientSize(DWORD* w, DWORD* h) {
    const D3DFE_STATE& s = D3DFEState;
    ClampToLimits(w, h);
    const D3DFEDriverInfo* driver = D3DFEGetDriver(s.nDriver);
    if (driver) {
        uint64_t b = s.dwGDIBpp;
        uint64_t z = s.bZBuffer ? D3DFEZFormatDepth(s.nDriver, s.nDevice, s.nZFormat) : 0;
        if (driver->bSharedVideoMemory) {
            uint64_t m = driver->dwFreeVideoMemory;
            if (Bytes(z, *w, *h) + Bytes(b, *w, *h) > m) ShrinkToFit(w, h, z + b, m);
        } else {
            if (s.bZBuffer && Bytes(z, *w, *h) > driver->dwFreeZBufferMemory)
                ShrinkToFit(w, h, z, driver->dwFreeZBufferMemory);
            if (Bytes(b, *w, *h) > driver->dwFreeVideoMemory) ShrinkToFit(w, h, b, driver->dwFreeVideoMemory);
        }
    }
    ClampToLimits(w, h);
}

int D3DFEHandleWM_SIZING(LRESULT* lResult, HWND hWnd, UINT uMsg, WPARAM wParam, RECT* lpRect) {
    const D3DFE_STATE& s = D3DFEState;
    if (!lpRect) return 1;
    // The proposed left and top edges stay, whichever edge is dragged. Right and bottom are
    // exclusive edges, so the outer size is right - left.
    LONG outerW = lpRect->right - lpRect->left;
    LONG outerH = lpRect->bottom - lpRect->top;
    // A rectangle smaller than the frame gives the smallest client rather than a wrapped size.
    DWORD w = outerW > static_cast<LONG>(s.dwFrameWidth) ? static_cast<DWORD>(outerW) - s.dwFrameWidth : 0;
    DWORD h = outerH > static_cast<LONG>(s.dwFrameHeight) ? static_cast<DWORD>(outerH) - s.dwFrameHeight : 0;
    D3DFEClampClientSize(&w, &h);
    lpRect->right = lpRect->left + static_cast<LONG>(s.dwFrameWidth + w);
    lpRect->bottom = lpRect->top + static_cast<LONG>(s.dwFrameHeight + h);
    return 1;
}

// -- WM_DISPLAYCHANGE --

static LRESULT HandleDisplayChange(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    D3DFE_STATE& s = D3DFEState;
    if (s.bFullScreen && !s.bMinimized) return DefWindowProcA(hWnd, uMsg, wParam, lParam);

    s.bDisplayChanged = 1;
    s.dwScreenWidth = LOWORD(lParam);
    s.dwScreenHeight = HIWORD(lParam);
    s.dwGDIBpp = static_cast<DWORD>(wParam);

    if (!s.bFullScreen && s.dwGDIBpp < 16 && !s.nChanging) {
        s.bPaused = 1;
        s.bReady = 0;
        if (D3DFEMessageBox(hWnd, MB_OKCANCEL | MB_ICONERROR,
                            "This color depth (%u bpp) is not supported by any 3D device. Exiting program.\n",
                            s.dwGDIBpp) == IDOK)
            D3DFEShutdown();
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    // Minimised, the restore re-creates; during a change, the set-up under way is made for the new
    // desktop already.
    if (s.bMinimized || s.nChanging) return DefWindowProcA(hWnd, uMsg, wParam, lParam);

    if (s.lpDD) {
        for (;;) {
            HRESULT hr = s.lpDD->TestCooperativeLevel();
            if (hr == DD_OK || hr == DDERR_WRONGMODE) break;
            OutputDebugStringA("Varnel : Waiting for cooperative level\n");
            Sleep(2000);
        }
    }
    OutputDebugStringA("Varnel : GDI Resolution has changed, recreating D3D\n");
    if (Recreate(CurrentSettings(), 0) == RECREATE_FAILED) D3DFEShutdown();
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// -- WM_COMMAND --

static void LogInfo(void) {
    const D3DFE_STATE& s = D3DFEState;
    DWORD w = s.dwWindowWidth, h = s.dwWindowHeight, bpp = s.dwGDIBpp;
    const char* buffering = "";
    if (s.bFullScreen) {
        const D3DFEDisplayMode* mode = D3DFEGetMode(s.nDriver, s.nMode);
        w = mode ? mode->dwWidth : 0;
        h = mode ? mode->dwHeight : 0;
        bpp = mode ? mode->dwBpp : 0;
        buffering = s.nBufferingMode == 1 ? "SB" : s.nBufferingMode == 2 ? "DB" : "TB";
    }
    char text[64];
    snprintf(text, sizeof(text), "%ux%ux%u  %s  %s   %d fps\n", w, h, bpp, s.bZBuffer ? "Z" : " ", buffering,
             static_cast<int>(s.dwFPS));
    OutputDebugStringA(text);
}

static bool IsShellCommand(UINT id) {
    return id == IDM_EXIT || id == IDM_SCREENCAPTURE || id == IDM_INFO ||
           (id >= IDM_DRIVER && id < IDM_DRIVER + MAX_DRIVERS) || (id >= IDM_DEVICE && id < IDM_DEVICE + MAX_DEVICES) ||
           id == IDM_VSYNC || id == IDM_ZBUFFER || (id >= IDM_ZFORMAT && id < IDM_ZFORMAT + MAX_ZBUFFER_FORMATS) ||
           (id >= IDM_SINGLEBUFFER && id <= IDM_TRIPLEBUFFER) || id == IDM_CLEAR || id == IDM_FULLSCREEN ||
           (id >= IDM_MODE && id < IDM_MODE + MAX_DISPLAY_MODES);
}

// Returns false for an identifier that is not the shell's.
static bool HandleCommand(UINT id) {
    D3DFE_STATE& s = D3DFEState;
    DWORD stencil = s.dwFlags & D3DFE_STENCIL;
    Settings n = CurrentSettings();
    // A command can only arrive during a change from a nested loop (a question or an error box):
    // the change under way has the last word, and the shell's commands wait for it to end.
    if (s.nChanging) return IsShellCommand(id);

    if (id == IDM_EXIT) {
        s.bPaused = 1;
        D3DFEShutdown();
    } else if (id == IDM_SCREENCAPTURE) {
        OutputDebugStringA("Varnel : Screen capture occuring\n");
        D3DFEScreenCapture(s.szCaptureDir);
    } else if (id == IDM_INFO) {
        LogInfo();
    } else if (id >= IDM_DRIVER && id < IDM_DRIVER + MAX_DRIVERS) {
        int d = static_cast<int>(id - IDM_DRIVER);
        if (d == s.nDriver || !D3DFEGetDriver(d)) return true;
        s.nZFormat = D3DFEDefaultZFormat(d, s.nDevice, stencil);
        n.nZFormat = s.nZFormat;
        n.nDriver = d;
        if (Recreate(n, 0) == RECREATE_FAILED) D3DFEShutdown();
    } else if (id >= IDM_DEVICE && id < IDM_DEVICE + MAX_DEVICES) {
        // Every device the menu can list is acted on.
        int d = static_cast<int>(id - IDM_DEVICE);
        if (d == s.nDevice || !D3DFEGetDevice(s.nDriver, d)) return true;
        s.nZFormat = D3DFEDefaultZFormat(s.nDriver, d, stencil);
        n.nZFormat = s.nZFormat;
        n.nDevice = d;
        if (Recreate(n, 0) == RECREATE_FAILED) D3DFEShutdown();
    } else if (id == IDM_VSYNC) {
        const D3DFEDriverInfo* driver = D3DFEGetDriver(s.nDriver);
        if (driver && (driver->ddHALCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC)) {
            s.bVSync = !s.bVSync;
            D3DFEUpdateMenus();
        }
    } else if (id == IDM_ZBUFFER) {
        if (s.dwFlags & (D3DFE_NOMENU | D3DFE_FORCEZBUFFER | D3DFE_NOZBUFFER)) return true;
        s.nZFormat = D3DFEDefaultZFormat(s.nDriver, s.nDevice, stencil);
        n.nZFormat = s.nZFormat;
        n.bZBuffer = !s.bZBuffer;
        if (Recreate(n, 0) == RECREATE_FAILED) D3DFEShutdown();
    } else if (id >= IDM_ZFORMAT && id < IDM_ZFORMAT + MAX_ZBUFFER_FORMATS) {
        int z = static_cast<int>(id - IDM_ZFORMAT);
        if (z == s.nZFormat || !D3DFEGetZFormat(s.nDriver, s.nDevice, z)) return true;
        // The check sees the current format, set-up gets the new one.
        if (Recreate(n, 0, z) == RECREATE_FAILED) D3DFEShutdown();
    } else if (id >= IDM_SINGLEBUFFER && id <= IDM_TRIPLEBUFFER) {
        int mode = static_cast<int>(id) - (IDM_SINGLEBUFFER - 1);
        if (mode == s.nBufferingMode) return true;
        n.nBufferingMode = mode;
        if (Recreate(n, 0) == RECREATE_FAILED) D3DFEShutdown();
    } else if (id == IDM_CLEAR) {
        if (s.dwFlags & (D3DFE_NOMENU | D3DFE_FORCECLEAR | D3DFE_NOCLEAR)) return true;
        s.bClear = !s.bClear;
        D3DFEUpdateMenus();
    } else if (id == IDM_FULLSCREEN) {
        if (s.dwFlags & D3DFE_NOMENU) return true;
        n.bFullScreen = s.bFullScreen != 1;
        if (Recreate(n, 0) == RECREATE_FAILED) D3DFEShutdown();
    } else if (id >= IDM_MODE && id < IDM_MODE + MAX_DISPLAY_MODES) {
        // Choosing the current mode re-creates too.
        int m = static_cast<int>(id - IDM_MODE);
        if (!D3DFEGetMode(s.nDriver, m)) return true;
        n.nMode = m;
        if (Recreate(n, 1) == RECREATE_FAILED) D3DFEShutdown();
    } else {
        return false;
    }
    return true;
}

// -- The window procedure --

LRESULT CALLBACK D3DFEWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    D3DFE_STATE& s = D3DFEState;
    AppWindowProc(hWnd, uMsg, wParam, lParam);

    switch (uMsg) {
    case WM_DESTROY:
        PostQuitMessage(s.bAutoKillFired ? D3DFE_AUTOKILL_EXITCODE : 0);
        return 0;

    case WM_MOVE:
        if (!s.bFullScreen && !s.bMinimized && !s.bIgnoreSizeMove && !s.bPaused) {
            RECT rect;
            if (GetWindowRect(hWnd, &rect)) {
                s.nWindowX = rect.left;
                s.nWindowY = rect.top;
            }
        }
        return 0;

    case WM_SIZE: {
        if (s.bIgnoreSizeMove) return 0;
        if (s.nChanging) {
            // Set-up takes the minimised state from the window; a new client size comes back
            // when the change is over.
            s.bSizeChangedMeanwhile = 1;
            return 0;
        }
        LRESULT result = 0;
        s.bPaused = 1;
        D3DFEHandleWM_SIZE(&result, hWnd, uMsg, wParam, lParam);
        s.bPaused = s.bReady ? s.bInactive : 1;
        return 0;
    }

    case WM_PAINT:
        if (s.bPaused) D3DFEPaintPaused(hWnd);
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);

    case WM_QUIT:
        OutputDebugStringA("Varnel : Exiting...\n");
        return 0;

    case WM_ACTIVATEAPP:
        s.bInactive = wParam == 0;
        if (s.bReady) s.bPaused = s.bInactive;
        return 0;

    case WM_DISPLAYCHANGE:
        return HandleDisplayChange(hWnd, uMsg, wParam, lParam);

    case WM_COMMAND:
        if (HandleCommand(LOWORD(wParam))) return 0;
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);

    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            s.bMinimized = 1;
            return DefWindowProcA(hWnd, uMsg, wParam, lParam);
        case SC_CLOSE:
            // During a change the close waits: the objects being made are still in use.
            if (s.nChanging) return 0;
            s.bPaused = 1;
            D3DFEShutdown();
            return DefWindowProcA(hWnd, uMsg, wParam, lParam);
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
            return 0;
        default:
            return DefWindowProcA(hWnd, uMsg, wParam, lParam);
        }

    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP: {
        if (!s.bFullScreen || s.nChanging) return 0;
        bool entering = uMsg == WM_ENTERMENULOOP;
        const D3DFEDriverInfo* driver = D3DFEGetDriver(s.nDriver);
        // A full-screen-only card with a single buffer gives the screen back to GDI while the menu is open.
        if (driver && !driver->bCanRenderWindowed && s.nBufferingMode == 1 && s.lpDD) {
            s.bIgnoreSizeMove = 1;
            HRESULT hr = s.lpDD->SetCooperativeLevel(hWnd, entering ? DDSCL_NORMAL : (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN));
            s.bIgnoreSizeMove = 0;
            if (FAILED(hr)) OutputDebugStringA("Varnel *WARNING* : SetCooperativeLevel() failed in D3DFEWindowProc()\n");
        }
        if (entering) {
            D3DFEPauseDisplay();
            ClipCursor(nullptr);
            D3DFEShowCursor(1);
        } else {
            s.bClipCursorPending = 1;
            D3DFEShowCursor(0);
        }
        return 0;
    }

    case WM_SIZING: {
        RECT* rect = reinterpret_cast<RECT*>(lParam);
        if ((s.dwFlags & D3DFE_FIXEDSIZE) || s.bFullScreen) {
            if (rect) GetWindowRect(hWnd, rect);
        } else {
            LRESULT result = 0;
            D3DFEHandleWM_SIZING(&result, hWnd, uMsg, wParam, rect);
        }
        return TRUE;
    }

    case WM_MOVING:
        if (s.bFullScreen && lParam) GetWindowRect(hWnd, reinterpret_cast<RECT*>(lParam));
        return 0;

    default:
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
}
