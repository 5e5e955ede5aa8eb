// The process entry point: platform checks, the window, the survey of the machine, the
// application's preferences and the command line, the start-up settings, the first set-up, then
// the message loop that draws a frame whenever the shell is neither paused nor minimised; and
// D3DFEShutdown, through which every run ends.
#include <cstring>

#include "d3dfe_internal.h"

// The application's share of the command line; it stays valid until the program ends.
static char appCommandLine[D3DFE_APPCOMMANDLINE_SIZE];

void D3DFEShowCursor(int show) {
    D3DFE_STATE& s = D3DFEState;
    if (show && !s.bCursorVisible) {
        ShowCursor(TRUE);
        s.bCursorVisible = 1;
    } else if (!show && s.bCursorVisible) {
        ShowCursor(FALSE);
        s.bCursorVisible = 0;
    }
}

void D3DFEShutdown(void) {
    D3DFE_STATE& s = D3DFEState;
    s.bPaused = 1;
    s.bReady = 0;
    KillTimer(s.hWnd, D3DFE_TIMER_ID);
    D3DFEReleaseAll();
    // A nested call (from a message the release or the destruction sends) finds no window left.
    if (s.hWnd && IsWindow(s.hWnd)) DestroyWindow(s.hWnd);
}

int D3DFEDefaultZFormat(int nDriver, int nDevice, DWORD wantStencil) {
    const D3DFEDeviceInfo* device = D3DFEGetDevice(nDriver, nDevice);
    if (!device) return 0;
    for (int i = 0; i < device->nZFormats; ++i) {
        bool stencil = (device->ddpfZFormats[i].dwFlags & DDPF_STENCILBUFFER) != 0;
        if (stencil == (wantStencil != 0)) return i;
    }
    return 0;
}

void D3DFEApplyRequestedZFormat(void) {
    D3DFE_STATE& s = D3DFEState;
    if (s.dwRequestedDepth == 0) return;
    const D3DFEDeviceInfo* device = D3DFEGetDevice(s.nDriver, s.nDevice);
    if (!device) return;
    for (int i = 0; i < device->nZFormats; ++i) {
        const DDPIXELFORMAT& f = device->ddpfZFormats[i];
        bool match;
        if (s.dwRequestedStencil)
            match = (f.dwFlags & DDPF_STENCILBUFFER) && CountBits(f.dwZBitMask) == s.dwRequestedDepth &&
                    CountBits(f.dwStencilBitMask) == s.dwRequestedStencil;
        else
            match = CountBits(f.dwZBitMask) == s.dwRequestedDepth;
        if (match) s.nZFormat = i;  // the last match wins
    }
}

void D3DFEMessageLoop(void) {
    D3DFE_STATE& s = D3DFEState;
    for (;;) {
        bool quit = false;
        while (PeekMessageA(&s.msg, nullptr, 0, 0, PM_REMOVE)) {
            if (s.msg.message == WM_QUIT) {
                quit = true;
                break;
            }
            if (!TranslateAcceleratorA(s.hWnd, s.hAccel, &s.msg)) {
                TranslateMessage(&s.msg);
                DispatchMessageA(&s.msg);
            }
        }
        // No frame after WM_QUIT: the window may already be gone.
        if (quit) return;
        if (!s.bMinimized && !s.bPaused && s.bReady && !D3DFERender()) {
            s.bReady = 0;
            s.bPaused = 1;
            D3DFEShowCursor(1);
            if (!(s.dwFlags & D3DFE_QUIET)) {
                OutputDebugStringA("Varnel : D3DFERender() has failed! Aborting program\n");
                MessageBoxA(s.hWnd, "Rendering has failed\nAborting program", s.szTitle, MB_ICONERROR);
            }
            D3DFEShutdown();
        }
    }
}

static int EndOfProgram(void) {
    OutputDebugStringA("Varnel : End of program\n");
    return 0;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    D3DFE_STATE& s = D3DFEState;

    // 1. Defaults.
    D3DFESetDefaults();

    // 2. Windows 4.0 or later.
    OSVERSIONINFOA version;
    memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(&version) || version.dwMajorVersion < 4) {
        snprintf(s.szMessage, sizeof(s.szMessage), "Windows 98 minimum is required to run Varnel for DirectX 7.");
        OutputDebugStringA("Varnel *ERROR* : Windows 98 minimum is required to run Varnel for DirectX 7.\n");
        MessageBoxA(nullptr, s.szMessage, s.szTitle, MB_ICONERROR);
        return EndOfProgram();
    }

    // 3. The window class.
    if (!hPrevInstance) {
        s.wndClass.style = CS_HREDRAW | CS_VREDRAW;
        s.wndClass.lpfnWndProc = D3DFEWindowProc;
        s.wndClass.cbClsExtra = 0;
        s.wndClass.cbWndExtra = 0;
        s.wndClass.hInstance = hInstance;
        s.wndClass.hIcon = nullptr;
        s.wndClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        s.wndClass.hbrBackground = nullptr;
        s.wndClass.lpszMenuName = nullptr;
        s.wndClass.lpszClassName = "VarnelClass";
        RegisterClassA(&s.wndClass);
    }

    // 4. Window style, screen size and depth.
    s.dwWindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
    s.dwScreenWidth = static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN));
    s.dwScreenHeight = static_cast<DWORD>(GetSystemMetrics(SM_CYSCREEN));
    HDC hdc = GetDC(nullptr);
    s.dwGDIBpp = static_cast<DWORD>(GetDeviceCaps(hdc, BITSPIXEL));
    ReleaseDC(nullptr, hdc);

    // 5. At least 16 bits per pixel on the desktop.
    if (s.dwGDIBpp < 16) {
        snprintf(s.szMessage, sizeof(s.szMessage),
                 "Can not run program with a color depth of %u\nColor depth must be at least 16 bpp", s.dwGDIBpp);
        OutputDebugStringA("Varnel *ERROR* : Color depth is lower than 16 bpp.\n");
        MessageBoxA(nullptr, s.szMessage, s.szTitle, MB_ICONERROR);
        return EndOfProgram();
    }

    // 6. Window size limits; the screen's width alone picks a smaller first client size.
    if (s.dwMaxWindowWidth > s.dwScreenWidth) s.dwMaxWindowWidth = s.dwScreenWidth;
    if (s.dwMaxWindowHeight > s.dwScreenHeight) s.dwMaxWindowHeight = s.dwScreenHeight;
    if (s.dwScreenWidth < 800) {
        s.dwWindowWidth = 512;
        s.dwWindowHeight = 384;
    }
    if (s.dwScreenWidth < 640) {
        s.dwWindowWidth = 320;
        s.dwWindowHeight = 240;
    }
    if (s.dwWindowWidth > s.dwMaxWindowWidth) s.dwWindowWidth = s.dwMaxWindowWidth;
    if (s.dwWindowHeight > s.dwMaxWindowHeight) s.dwWindowHeight = s.dwMaxWindowHeight;

    // 7-8. The window; bIgnoreSizeMove is still 1, so the sizing messages of creation are ignored.
    D3DFEComputeWindowRect();
    s.hWnd = CreateWindowExA(0, "VarnelClass", s.szTitle, s.dwWindowStyle, s.nWindowX, s.nWindowY,
                             D3DFEIntSize(s.dwWindowOuterWidth), D3DFEIntSize(s.dwWindowOuterHeight),
                             nullptr, nullptr, hInstance, nullptr);
    if (!s.hWnd) {
        OutputDebugStringA("Varnel *ERROR* : Window could not be created\n");
        MessageBoxA(nullptr, "Unable to create Window", s.szTitle, MB_ICONERROR);
        return EndOfProgram();
    }

    // 9. The survey of drivers, modes, devices and Z-buffer formats.
    if (!D3DFEGetDirectDrawConfig()) {
        OutputDebugStringA("Varnel *ERROR* : D3DFEGetDirectDrawConfig() failed.\n");
        MessageBoxA(nullptr, "DirectDraw configuration does not match minimal requirements", s.szTitle, MB_ICONERROR);
        return EndOfProgram();
    }

    // 10-11. First settings: the primary driver, its default mode and preferred device.
    s.nDriver = 0;
    s.bFullScreen = 0;
    s.nMode = D3DFEConfig.nDefaultMode[0];
    s.bVSync = 1;
    s.bZBuffer = 0;
    s.nZFormat = 0;
    s.nBufferingMode = 2;
    s.nDevice = D3DFEPreferredDevice(0);

    // 12-14. The application's share of the command line, the application, then the shell's options.
    D3DFEMakeAppCommandLine(lpCmdLine, appCommandLine, sizeof(appCommandLine));
    SetupApplication(hInstance, s.hWnd, appCommandLine);
    D3DFEParseCommandLine(lpCmdLine);

    // 15. Start-up settings from the preference word, in this order.
    if (s.dwFlags & (D3DFE_SECONDARY | D3DFE_SECONDARYONLY)) {
        if (D3DFEConfig.nDrivers < 2) {
            OutputDebugStringA("Varnel *ERROR* : No secondary device exists so it can't be forced On!\n");
            MessageBoxA(nullptr,
                        "Secondary device has been selected in the User Preferences\nbut no secondary device is "
                        "available. Exiting program",
                        s.szTitle, MB_ICONWARNING);
            CloseApplication();
            return EndOfProgram();
        }
        s.nDriver = 1;
        s.nMode = D3DFEConfig.nDefaultMode[1];
        s.nDevice = D3DFEPreferredDevice(1);
    }
    if (s.dwFlags & (D3DFE_FULLSCREEN | D3DFE_FORCEFULLSCREEN)) s.bFullScreen = 1;
    if (s.dwFlags & D3DFE_NOVSYNC) s.bVSync = 0;
    if (s.dwFlags & (D3DFE_ZBUFFER | D3DFE_FORCEZBUFFER)) s.bZBuffer = 1;
    // Later tests override earlier ones, and all of them override BUFFER=.
    if (s.dwFlags & (D3DFE_SINGLEBUFFER | D3DFE_FORCESINGLEBUFFER)) s.nBufferingMode = 1;
    if (s.dwFlags & D3DFE_FORCEDOUBLEBUFFER) s.nBufferingMode = 2;
    if (s.dwFlags & (D3DFE_TRIPLEBUFFER | D3DFE_FORCETRIPLEBUFFER)) s.nBufferingMode = 3;
    if (s.dwFlags & D3DFE_RGBDEVICE) s.nDevice = 0;
    if (s.dwFlags & D3DFE_REFDEVICE) {
        s.nDevice = D3DFEFindDevice(s.nDriver, &IID_IDirect3DRefDevice);
        if (s.nDevice == -1) {
            OutputDebugStringA(
                "Varnel *WARNING* : Reference driver not available.\nUse the registry file enablerefrast.reg in "
                "the DirectX 7 SDK to enable it.\nUsing RGB driver.\n");
            s.nDevice = 0;
        }
    }

    // 16-17. Z-buffer format: the default one, then DEPTH= and STENCIL=.
    s.nZFormat = D3DFEDefaultZFormat(s.nDriver, s.nDevice, s.dwFlags & D3DFE_STENCIL);
    D3DFEApplyRequestedZFormat();

    // 18-19. Title, icon and the fixed-size style.
    SetWindowTextA(s.hWnd, s.szTitle);
    SetClassLongA(s.hWnd, GCL_HICON, reinterpret_cast<LONG_PTR>(s.hIcon));
    if (s.dwFlags & D3DFE_FIXEDSIZE) {
        s.dwWindowStyle ^= WS_THICKFRAME;
        SetWindowLongA(s.hWnd, GWL_STYLE, static_cast<LONG>(s.dwWindowStyle));
    }

    // 20. Re-place the window for an explicit client size or the absence of a menu bar.
    if (s.bWindowSizeSet || (s.dwFlags & D3DFE_NOMENU)) {
        D3DFEComputeWindowRect();
        s.bIgnoreSizeMove = 1;
        SetWindowPos(s.hWnd, nullptr, s.nWindowX, s.nWindowY, D3DFEIntSize(s.dwWindowOuterWidth),
                     D3DFEIntSize(s.dwWindowOuterHeight), SWP_SHOWWINDOW | SWP_NOZORDER);
        s.bIgnoreSizeMove = 0;
    }

    // 21-23. Cursor, keys, and the window on screen.
    SetCursor(s.wndClass.hCursor);
    D3DFEShowCursor(1);
    D3DFEBuildAccelerators();
    ShowWindow(s.hWnd, nCmdShow);
    UpdateWindow(s.hWnd);

    // 24-25. Check the settings, then the first set-up: one change, so that a size the window gets
    // during the check's questions does not set up a second time before the first.
    D3DFEBeginChange();
    int checked = D3DFECheckRenderingVariables(&s.nDriver, &s.bFullScreen, &s.nMode, &s.bZBuffer, &s.nZFormat,
                                               &s.nBufferingMode, &s.nDevice, 0);
    int setUp = checked && D3DFEInitialiseDirect3D(s.nDriver, s.bFullScreen, s.nMode, s.bZBuffer, s.nBufferingMode,
                                                   s.nDevice, s.nZFormat);
    D3DFEEndChange();
    if (!checked) {
        OutputDebugStringA("Varnel *ERROR* : D3DFECheckRenderingVariables failed in Winmain().\n");
        MessageBoxA(s.hWnd, "Default variables are not supported", s.szTitle, MB_ICONERROR);
        CloseApplication();
        return EndOfProgram();
    }
    if (!setUp) {
        OutputDebugStringA("Varnel *ERROR* : D3DFEInitialiseDirect3D() failed in Winmain().\n");
        MessageBoxA(s.hWnd, "Failed to initialise Direct3D\n", s.szTitle, MB_ICONERROR);
        CloseApplication();
        D3DFEReleaseAll();
        return EndOfProgram();
    }

    // 26-27. The frame-rate timer and the message loop.
    if (!(s.dwFlags & D3DFE_NOTIMER)) SetTimer(s.hWnd, D3DFE_TIMER_ID, D3DFE_TIMER_PERIOD, D3DFETimerProc);
    D3DFEMessageLoop();

    // The end sequence.
    Sleep(100);
    ClipCursor(nullptr);
    DestroyAcceleratorTable(s.hAccel);
    s.hAccel = nullptr;
    // A window closed by the default handling of WM_CLOSE went without D3DFEShutdown: release
    // what is still set up, so that DestroyView still comes before CloseApplication.
    if (s.lpDD || s.lpD3DDevice || s.bViewInitialised) D3DFEReleaseAll();
    CloseApplication();
    D3DFEShowCursor(1);
    OutputDebugStringA("Varnel : End of program\n");
    return static_cast<int>(s.msg.wParam);
}
