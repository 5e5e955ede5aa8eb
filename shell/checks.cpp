// The checks between a requested combination of settings and its set-up: a window-to-full-screen
// switch gets a display mode that matches the window, a mode picked in a window resizes it,
// full-screen-only drivers are handled, and the user is offered safe mode (the driver's default
// mode) when the device cannot render at the requested depth or the video memory looks too small.
//
// Memory estimates are byte counts, each term width x height x bits / 8 on its own; they are
// computed in 64 bits so that large modes and large cards cannot wrap around.
#include "d3dfe_internal.h"

static uint64_t Bytes(uint64_t bits, DWORD w, DWORD h) { return bits * w * h / 8; }

int D3DFECheckWindowMemory(int nDriver, DWORD w, DWORD h, BOOL bZBuffer, DWORD zDepth) {
    const D3DFE_STATE& s = D3DFEState;
    if (w > s.dwMaxWindowWidth || h > s.dwMaxWindowHeight) {
        OutputDebugStringA("Varnel *WARNING* : Window dimensions exceeds maximums.\n");
        return 0;
    }
    if (s.dwFlags & D3DFE_NOMEMORYCHECK) return 1;
    const D3DFEDriverInfo* driver = D3DFEGetDriver(nDriver);
    if (!driver) return 0;
    uint64_t surface = Bytes(s.dwGDIBpp, w, h);
    uint64_t zbuf = Bytes(zDepth, w, h);
    if (driver->bSharedVideoMemory) {
        if (bZBuffer) {
            if (surface + zbuf > driver->dwFreeVideoMemory) {
                OutputDebugStringA("Varnel *WARNING* : Not enough memory for Z-Buffer.\n");
                return 0;
            }
        } else if (surface > driver->dwFreeVideoMemory) {
            OutputDebugStringA("Varnel *WARNING* : Not enough memory for window surface.\n");
            return 0;
        }
    } else {
        if (bZBuffer && zbuf > driver->dwFreeZBufferMemory) {
            OutputDebugStringA("Varnel *WARNING* : Not enough memory for Z-Buffer.\n");
            return 0;
        }
        if (surface > driver->dwFreeVideoMemory) {
            OutputDebugStringA("Varnel *WARNING* : Not enough memory for window surface.\n");
            return 0;
        }
    }
    return 1;
}

int D3DFECheckFullScreenMemory(int nDriver, DWORD w, DWORD h, DWORD bpp, BOOL bZBuffer, DWORD zDepth,
                               DWORD buffers, DWORD totalMemory, DWORD freeZBufferMemory) {
    const D3DFE_STATE& s = D3DFEState;
    if (s.dwFlags & D3DFE_NOMEMORYCHECK) return 1;
    const D3DFEDriverInfo* driver = D3DFEGetDriver(nDriver);
    if (!driver) return 0;
    // Full screen gives the desktop's surface up, so the total is what counts.
    uint64_t frames = static_cast<uint64_t>(bpp) * w * h * buffers / 8;
    uint64_t zbuf = Bytes(zDepth, w, h);
    if (driver->bSharedVideoMemory) {
        if (bZBuffer) {
            if (frames + zbuf > totalMemory) {
                OutputDebugStringA("Varnel *WARNING* : Not enough memory for Z-Buffer.\n");
                return 0;
            }
        } else if (frames > totalMemory) {
            OutputDebugStringA("Varnel *WARNING* : Not enough memory for frame buffer.\n");
            return 0;
        }
    } else {
        if (bZBuffer && zbuf > freeZBufferMemory) {
            OutputDebugStringA("Varnel *WARNING* : Not enough memory for Z-Buffer.\n");
            return 0;
        }
        if (frames > totalMemory) {
            OutputDebugStringA("Varnel *WARNING* : Not enough memory for frame buffer.\n");
            return 0;
        }
    }
    return 1;
}

// A question on the window; true for OK.
static bool Ask(UINT icon, const char* text) {
    D3DFE_STATE& s = D3DFEState;
    return MessageBoxA(s.hWnd, text, s.szTitle, MB_OKCANCEL | icon) == IDOK;
}

// The safe-mode question, with the driver's default mode in its text; true for OK.
static bool AskSafeMode(int nDriver, const char* format) {
    D3DFE_STATE& s = D3DFEState;
    const D3DFEDisplayMode* safe = D3DFEGetMode(nDriver, D3DFEConfig.nDefaultMode[nDriver]);
    D3DFEShowCursor(1);
    int answer = D3DFEMessageBox(s.hWnd, MB_OKCANCEL | MB_ICONWARNING, format, safe ? safe->dwWidth : 0,
                                 safe ? safe->dwHeight : 0, safe ? safe->dwBpp : 0);
    D3DFEShowCursor(0);
    return answer == IDOK;
}

// Nothing changes and rendering goes on as before.
static int Refuse(void) {
    D3DFE_STATE& s = D3DFEState;
    s.bReady = 1;
    s.bPaused = s.bInactive;
    return 0;
}

int D3DFECheckRenderingVariables(int* nDriver, BOOL* bFullScreen, int* nMode, BOOL* bZBuffer, int* nZFormat,
                                 int* nBufferingMode, int* nDevice, int modeToWindow) {
    D3DFE_STATE& s = D3DFEState;
    int D = *nDriver, M = *nMode, ZF = *nZFormat, B = *nBufferingMode, V = *nDevice;
    BOOL F = *bFullScreen, Z = *bZBuffer;

    // 1. No frame behind the questions.
    s.bPaused = 1;
    if (s.bFullScreen || s.bDisplayChanged) s.bReady = 0;

    // 2. From a window to full screen: the mode that matches the window.
    if (F && !s.bFullScreen && !modeToWindow) {
        M = D3DFEFindMode(D, s.dwWindowWidth, s.dwWindowHeight, s.dwGDIBpp);
        if (M == -1) M = D3DFEConfig.nDefaultMode[D];
    }

    // 3. A display mode picked from the menu while in a window.
    if (!F && modeToWindow) {
        const D3DFEDisplayMode* mode = D3DFEGetMode(D, M);
        if (!mode) return Refuse();
        if (mode->dwBpp != s.dwGDIBpp) {
            char text[D3DFE_MESSAGE_SIZE];
            snprintf(text, sizeof(text),
                     "Your current GDI colour depth is %u bpp\nand does not correspond to the selected "
                     "resolution.\nTherefore you can not set this resolution in Window Mode.\nSelect OK to set "
                     "this resolution in FullScreen mode.",
                     s.dwGDIBpp);
            if (!Ask(MB_ICONWARNING, text)) return Refuse();
            F = 1;
        } else if (D3DFECheckWindowMemory(D, mode->dwWidth, mode->dwHeight, Z, D3DFEZFormatDepth(D, V, ZF))) {
            s.dwWindowWidth = mode->dwWidth;
            s.dwWindowHeight = mode->dwHeight;
            D3DFEComputeWindowRect();
        } else {
            if (!Ask(MB_ICONWARNING,
                     "Your current GDI memory is not enough to set this window size.\nSelect OK to enter FullScreen "
                     "mode."))
                return Refuse();
            F = 1;
        }
    }

    // 4. Leaving a full-screen-only driver for a window: back to the primary display driver.
    const D3DFEDriverInfo* current = D3DFEGetDriver(s.nDriver);
    if (current && !current->bCanRenderWindowed && !F) {
        D3DFEShowCursor(1);
        if (s.lpDD) {
            s.bIgnoreSizeMove = 1;
            s.lpDD->SetCooperativeLevel(s.hWnd, DDSCL_NORMAL);
            s.bIgnoreSizeMove = 0;
        }
        s.bReady = 0;
        D = 0;
    }

    // 5. Another driver brings its default mode and preferred device.
    if (D != s.nDriver) {
        M = D3DFEConfig.nDefaultMode[D];
        V = D3DFEPreferredDevice(D);
    }

    // 6. A driver that can only render full screen.
    const D3DFEDriverInfo* target = D3DFEGetDriver(D);
    if (!target) return Refuse();
    if (!target->bCanRenderWindowed && !s.bFullScreen) {
        if (!Ask(MB_ICONINFORMATION, "This display driver requires a FullScreen mode.\nPress OK to enter FullScreen mode\n"))
            return Refuse();
        F = 1;
    }

    const D3DFEDeviceInfo* device = D3DFEGetDevice(D, V);
    DWORD renderDepths = device ? device->desc.dwDeviceRenderBitDepth : 0;

    // 7. Full screen on a hardware device: depth, then memory. A software device skips both.
    if (F && device && device->bHardware) {
        const D3DFEDisplayMode* mode = D3DFEGetMode(D, M);
        if (!mode || !(D3DFEBppToDDBD(mode->dwBpp) & renderDepths)) {
            if (!AskSafeMode(D, "This 3D device does not support this color depth.\nPress OK to use safe mode (%u*%u*%u)"))
                return Refuse();
            M = D3DFEConfig.nDefaultMode[D];
            mode = D3DFEGetMode(D, M);
        }
        if (mode && !D3DFECheckFullScreenMemory(D, mode->dwWidth, mode->dwHeight, mode->dwBpp, Z,
                                                D3DFEZFormatDepth(D, V, ZF), static_cast<DWORD>(B),
                                                target->dwTotalVideoMemory, target->dwFreeZBufferMemory)) {
            if (!AskSafeMode(D, "Not enough memory to set this display mode with this 3D device.\nPress OK to use "
                                "safe mode (%u*%u*%u)"))
                return Refuse();
            // The safe choice is not tested again.
            M = D3DFEConfig.nDefaultMode[D];
            B = 2;
        }
    }

    // 8. A window: within the screen, on a desktop depth the device can render.
    if (!F) {
        DWORD oldW = s.dwWindowWidth, oldH = s.dwWindowHeight;
        if (s.dwWindowWidth > s.dwScreenWidth) s.dwWindowWidth = s.dwScreenWidth;
        if (s.dwWindowHeight > s.dwScreenHeight) s.dwWindowHeight = s.dwScreenHeight;
        // A window cut to the screen is placed again, so that its frame matches the new client.
        if (s.dwWindowWidth != oldW || s.dwWindowHeight != oldH) D3DFEComputeWindowRect();

        if (!(D3DFEBppToDDBD(s.dwGDIBpp) & renderDepths) || s.dwGDIBpp < 16) {
            D3DFELog("GDI color depth (%d bpp) is not supported by this D3D device.\n", static_cast<int>(s.dwGDIBpp));
            D3DFEShowCursor(1);
            D3DFEPauseDisplay();
            MessageBoxA(s.hWnd, s.szMessage, s.szTitle, MB_ICONWARNING);
            D3DFEShowCursor(0);
            return Refuse();
        }
    }

    // 9. Accept.
    *nDriver = D;
    *bFullScreen = F;
    *nMode = M;
    *bZBuffer = Z;
    *nZFormat = ZF;
    *nBufferingMode = B;
    *nDevice = V;
    if (s.bFullScreen) s.bReady = 1;
    s.bPaused = 0;
    return 1;
}
