// Set-up and release of everything a frame needs: DirectDraw and Direct3D objects, the menu
// bar, cooperative level and display mode, the surfaces (a flip chain in full screen; a primary,
// an off-screen back buffer and a clipper in a window), the Z-buffer, the device and its viewport,
// and the application's view. Also the window rectangle computed from the client size.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "d3dfe_internal.h"

// -- Window rectangle --

void D3DFEComputeWindowRect(void) {
    D3DFE_STATE& s = D3DFEState;
    // Centred on the screen, but not higher than 38 pixels from the top. A client larger than the
    // screen starts at the screen's edge rather than at a wrapped-around position.
    LONG left = s.dwWindowWidth < s.dwScreenWidth ? static_cast<LONG>((s.dwScreenWidth - s.dwWindowWidth) / 2) : 0;
    // A 480-line client on a 1080-line screen gets (1080 - 480) / 2 = 300. On an 800-line screen a
    // 768-line client gets 16, which the next line raises to 38.
    LONG top = s.dwWindowHeight < s.dwScreenHeight ? static_cast<LONG>((s.dwScreenHeight - s.dwWindowHeight) / 2) : 0;
    if (top < 38) top = 38;
    // The frame is measured on an empty client rectangle and added in 64 bits: a client size
    // asked for on the command line may be as large as 32 bits allow, and the outer size is kept
    // in 32 unsigned bits, at most all ones.
    RECT frame = {0, 0, 0, 0};
    // AdjustWindowRect grows the rectangle outwards from the client, so starting at 0,0 leaves
    // frame.left and frame.top at or below zero. Adding them to left and top further down puts the
    // client area, not the outer edge, at the computed position.
    AdjustWindowRect(&frame, s.dwWindowStyle, (s.dwFlags & D3DFE_NOMENU) ? FALSE : TRUE);
    uint64_t frameWidth = static_cast<uint64_t>(frame.right - frame.left);
    uint64_t frameHeight = static_cast<uint64_t>(frame.bottom - frame.top);
    // The 64-bit frame width makes the whole sum 64-bit. A client width of 0xFFFFFFF8 with a 16
    // pixel frame gives 0x100000008, which is cut to 0xFFFFFFFF instead of wrapping to 8.
    uint64_t outerWidth = std::min<uint64_t>(s.dwWindowWidth + frameWidth, 0xFFFFFFFFu);
    uint64_t outerHeight = std::min<uint64_t>(s.dwWindowHeight + frameHeight, 0xFFFFFFFFu);
    s.nWindowX = left + frame.left;
    s.nWindowY = top + frame.top;
    s.dwWindowOuterWidth = static_cast<DWORD>(outerWidth);
    s.dwWindowOuterHeight = static_cast<DWORD>(outerHeight);
    // Taken from the capped outer size and not from the measured frame, so that client plus frame
    // equals outer in every case. In the capped example above the stored frame width is 7, not 16.
    s.dwFrameWidth = s.dwWindowOuterWidth - s.dwWindowWidth;
    s.dwFrameHeight = s.dwWindowOuterHeight - s.dwWindowHeight;
}

// -- Set-up --

static bool IsOutOfMemory(HRESULT hr) { return hr == DDERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY; }

// A failure of set-up: the cursor shown, the line logged, the box shown (when there is a text).
static int Fail(const char* logLine, const char* boxText) {
    D3DFE_STATE& s = D3DFEState;
    // The cursor comes back first because SetUpFullScreen may already have hidden it when a later
    // stage fails. Nothing is released here: what was created so far stays in the state record for
    // ReleaseAll. The result is always 0, so that a caller can return it directly.
    D3DFEShowCursor(1);
    if (logLine) OutputDebugStringA(logLine);
    if (boxText) MessageBoxA(s.hWnd, boxText, s.szTitle, MB_ICONERROR);
    return 0;
}

// The same with the box first, for the surface creations that report that way round.
static int FailBoxFirst(const char* boxText, const char* logLine) {
    // Unlike Fail, this one has no null checks: both texts must be given.
    D3DFE_STATE& s = D3DFEState;
    D3DFEShowCursor(1);
    MessageBoxA(s.hWnd, boxText, s.szTitle, MB_ICONERROR);
    OutputDebugStringA(logLine);
    return 0;
}

// Changing the cooperative level can make Windows send messages to the window before the call
// returns, so the flag is up for exactly that time. It is a plain flag and not a counter: it is 0
// afterwards whatever it was before.
static HRESULT SetCooperativeLevelQuietly(DWORD flags) {
    D3DFE_STATE& s = D3DFEState;
    s.bIgnoreSizeMove = 1;
    HRESULT hr = s.lpDD->SetCooperativeLevel(s.hWnd, flags);
    s.bIgnoreSizeMove = 0;
    return hr;
}

// The order matters: exclusive level first, because a flip chain can only be created under it,
// then the display mode, then the surfaces, since a mode change loses surfaces that exist already.
// The sizes behind width and height are replaced only once the mode is set; the caller uses them
// for the Z-buffer, the viewport and the view.
static int SetUpFullScreen(DWORD* width, DWORD* height) {
    D3DFE_STATE& s = D3DFEState;
    if (FAILED(SetCooperativeLevelQuietly(DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)))
        return Fail("Varnel *ERROR* : SetCooperativeLevel() (EXCLUSIVE | FULLSCREEN) failed.\n",
                    "Failed to set Cooperative Level to FullScreen\nExiting program");

    const D3DFEDisplayMode* mode = D3DFEGetMode(s.nDriver, s.nMode);
    // Starting from an error lets an unknown mode take the same path as a refused one. Past the
    // check below, mode is therefore known to be non-null.
    HRESULT hr = DDERR_INVALIDMODE;
    if (mode) {
        s.bIgnoreSizeMove = 1;
        hr = s.lpDD->SetDisplayMode(mode->dwWidth, mode->dwHeight, mode->dwBpp, 0, 0);
        s.bIgnoreSizeMove = 0;
    }
    if (FAILED(hr)) {
        // Written out instead of calling Fail because the box text is formatted with the mode's
        // numbers; without a mode it shows 0x0x0.
        D3DFEShowCursor(1);
        OutputDebugStringA("Varnel *ERROR* : SetDisplayMode() failed\n");
        D3DFEMessageBox(s.hWnd, MB_ICONERROR, "Unable to set display mode to %ux%ux%u\nExiting program",
                        mode ? mode->dwWidth : 0, mode ? mode->dwHeight : 0, mode ? mode->dwBpp : 0);
        return 0;
    }
    *width = mode->dwWidth;
    *height = mode->dwHeight;

    DDSURFACEDESC2 ddsd;
    memset(&ddsd, 0, sizeof(ddsd));
    ddsd.dwSize = sizeof(ddsd);
    // Single buffering: the device will draw straight into the primary and lpDDSBack stays null.
    // That null is what SetUpZBuffer, the device creation and ReleaseAll go by when they choose
    // between the two surfaces.
    if (s.nBufferingMode == 1) {
        ddsd.dwFlags = DDSD_CAPS;
        ddsd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE;
        hr = s.lpDD->CreateSurface(&ddsd, &s.lpDDSPrimary, nullptr);
        if (FAILED(hr))
            return FailBoxFirst(IsOutOfMemory(hr) ? "Not enough memory to create front buffer\nPlease restart the "
                                                    "program with a lower resolution"
                                                  : "Failed to create primary surface",
                                "Varnel *ERROR* : CreateSurface() failed (Primary surface)\n");
        memset(&ddsd, 0, sizeof(ddsd));
        ddsd.dwSize = sizeof(ddsd);
        if (FAILED(s.lpDDSPrimary->GetSurfaceDesc(&ddsd)))
            return Fail("Varnel *ERROR* : GetSurfaceDesc() failed (Primary surface).\n",
                        "Unable to get front buffer surface description\nExiting program");
    } else {
        ddsd.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        // The mode counts all buffers including the visible one: 2 asks for one back buffer, 3 for
        // two.
        ddsd.dwBackBufferCount = static_cast<DWORD>(s.nBufferingMode - 1);
        ddsd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
        hr = s.lpDD->CreateSurface(&ddsd, &s.lpDDSPrimary, nullptr);
        if (FAILED(hr))
            return FailBoxFirst(IsOutOfMemory(hr) ? "Not enough memory to create surfaces\nPlease restart the "
                                                    "program with a lower resolution or with a lower Buffering mode"
                                                  : "Failed to create surface",
                                "Varnel *ERROR* : CreateSurface() failed (Primary surface).\n");
        // GetAttachedSurface hands out a reference of its own, which is why ReleaseAll releases
        // the back buffer as well as the primary.
        DDSCAPS2 caps = {DDSCAPS_BACKBUFFER, 0, 0, 0};
        if (FAILED(s.lpDDSPrimary->GetAttachedSurface(&caps, &s.lpDDSBack)))
            return Fail("Varnel *ERROR* : GetAttachedSurface() failed (Primary surface) \n",
                        "Unable to retrieve variable to back buffer");
        memset(&ddsd, 0, sizeof(ddsd));
        ddsd.dwSize = sizeof(ddsd);
        if (FAILED(s.lpDDSBack->GetSurfaceDesc(&ddsd)))
            return Fail("Varnel *ERROR* : GetSurfaceDesc() failed (Back buffer).\n",
                        "Unable to get back buffer surface description");
    }
    // Hidden only when all surfaces exist. A failure in a later stage that goes through Fail shows
    // it again.
    D3DFEShowCursor(0);
    return 1;
}

// Here the primary is the whole desktop and is not drawn into directly: the device renders into a
// separate off-screen surface, which D3DFEBlitToWindow copies into the client area. The
// cooperative level comes first because DirectDraw creates no surfaces before one is set.
static int SetUpWindow(void) {
    D3DFE_STATE& s = D3DFEState;
    if (FAILED(SetCooperativeLevelQuietly(DDSCL_NORMAL)))
        return Fail("Varnel *ERROR* : SetCooperativeLevel() (NORMAL) failed.\n",
                    "Unable to set Cooperative Level to Normal for Window mode\nExiting program");
    s.bIgnoreSizeMove = 1;
    // Position and outer size are those stored by D3DFEComputeWindowRect, which must have run for
    // the current client size. The outer size can fill 32 unsigned bits while SetWindowPos takes
    // int, hence D3DFEIntSize.
    SetWindowPos(s.hWnd, nullptr, s.nWindowX, s.nWindowY, D3DFEIntSize(s.dwWindowOuterWidth),
                 D3DFEIntSize(s.dwWindowOuterHeight), SWP_SHOWWINDOW | SWP_NOZORDER);
    s.bIgnoreSizeMove = 0;

    DDSURFACEDESC2 ddsd;
    memset(&ddsd, 0, sizeof(ddsd));
    ddsd.dwSize = sizeof(ddsd);
    ddsd.dwFlags = DDSD_CAPS;
    ddsd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    HRESULT hr = s.lpDD->CreateSurface(&ddsd, &s.lpDDSPrimary, nullptr);
    if (FAILED(hr))
        return FailBoxFirst(IsOutOfMemory(hr) ? "Not enough memory to create primary surface\nPlease restart the "
                                                "program with a lower window size"
                                              : "Failed to create primary surface for Window mode\nExiting program",
                            "Varnel *ERROR* : CreateSurface() failed (Primary surface).\n");

    memset(&ddsd, 0, sizeof(ddsd));
    ddsd.dwSize = sizeof(ddsd);
    // No pixel format is given, so DirectDraw uses that of the display. The size is that of the
    // client area, which D3DFEBlitToWindow relies on when it limits its source rectangle.
    ddsd.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    ddsd.dwWidth = s.dwWindowWidth;
    ddsd.dwHeight = s.dwWindowHeight;
    ddsd.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    hr = s.lpDD->CreateSurface(&ddsd, &s.lpDDSBack, nullptr);
    if (FAILED(hr))
        return FailBoxFirst(IsOutOfMemory(hr) ? "Not enough memory to create back buffer\nPlease restart the "
                                                "program with a lower window size"
                                              : "Failed to create back buffer in Window mode\nExiting program",
                            "Varnel *ERROR* : CreateSurface() failed (Back buffer).\n");

    if (FAILED(s.lpDD->CreateClipper(0, &s.lpDDClipper, nullptr)))
        return Fail("Varnel *ERROR* : CreateClipper() failed.\n", "Failed to create Clipper\nExiting program");
    // Tied to the window, the clipper follows its visible region, so a blit to the desktop surface
    // does not paint over windows lying in front.
    if (FAILED(s.lpDDClipper->SetHWnd(0, s.hWnd)))
        return Fail("Varnel *ERROR* : SetHWnd() failed.\n", "Failed to set window handle for clipping\nExiting program");
    s.lpDDSPrimary->SetClipper(s.lpDDClipper);
    D3DFEShowCursor(1);
    return 1;
}

// The Z-buffer must have the size of the surface it is attached to, so width and height are those
// of the mode in full screen and of the client area in a window. device may be null here; it then
// counts as a software one, and the caller rejects it afterwards.
static int SetUpZBuffer(const D3DFEDeviceInfo* device, DWORD width, DWORD height) {
    D3DFE_STATE& s = D3DFEState;
    const DDPIXELFORMAT* format = D3DFEGetZFormat(s.nDriver, s.nDevice, s.nZFormat);
    // When no format is found, this start value leads to the general failure below without a
    // surface being asked for.
    HRESULT hr = DDERR_INVALIDPIXELFORMAT;
    if (format) {
        DDSURFACEDESC2 ddsd;
        memset(&ddsd, 0, sizeof(ddsd));
        ddsd.dwSize = sizeof(ddsd);
        ddsd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        ddsd.dwWidth = width;
        ddsd.dwHeight = height;
        ddsd.ddpfPixelFormat = *format;
        // Hardware devices read the Z-buffer from video memory, software ones from system memory.
        ddsd.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | (device && device->bHardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
        hr = s.lpDD->CreateSurface(&ddsd, &s.lpDDSZBuffer, nullptr);
    }
    // Tested before the general check, because the out-of-memory codes are failures too and would
    // get the less helpful text.
    if (IsOutOfMemory(hr))
        return Fail("Varnel *ERROR* : Not enough memory to create Z-Buffer.\n",
                    "Not enough memory to create Z-Buffer surface\nExiting program");
    if (FAILED(hr))
        return Fail("Varnel *ERROR* : CreateSurface() failed (Z-Buffer).\n", "Failed to create Z-Buffer\nExiting program");

    // The same choice as the render target in InitialiseDirect3D: the back buffer if there is one,
    // else the primary. The two must agree, or the device would draw into a surface without depth.
    if (s.lpDDSBack) {
        if (FAILED(s.lpDDSBack->AddAttachedSurface(s.lpDDSZBuffer)))
            return Fail("Varnel *ERROR* : AddAttachedSurface() failed (Z-Buffer to Back buffer).\n",
                        "Failed to attach Z-Buffer to back buffer\nExiting program");
    } else if (FAILED(s.lpDDSPrimary->AddAttachedSurface(s.lpDDSZBuffer))) {
        return Fail("Varnel *ERROR* : AddAttachedSurface() failed (Z-Buffer to Primary surface).\n",
                    "Failed to attach Z-Buffer to primary buffer\nExiting program");
    }
    return 1;
}

// -- Changes --

void D3DFEBeginChange(void) { D3DFEState.nChanging += 1; }

// Changes nest, and only the outermost end acts: with nChanging at 2 the first call leaves 1 and
// returns, the second reaches 0 and goes on. The noted size change is cleared before the tests
// that follow, so it is dropped, not kept, when the shell is not ready, in full screen or
// minimised.
void D3DFEEndChange(void) {
    D3DFE_STATE& s = D3DFEState;
    if (s.nChanging > 0) s.nChanging -= 1;
    if (s.nChanging > 0 || !s.bSizeChangedMeanwhile) return;
    s.bSizeChangedMeanwhile = 0;
    // The shell did not follow a size change while it was changing things itself: when the
    // window's client area is not the render size now, the window procedure hears of it again.
    if (!s.bReady || s.bFullScreen || !s.hWnd || IsIconic(s.hWnd)) return;
    RECT client = {0, 0, 0, 0};
    GetClientRect(s.hWnd, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    DWORD w = static_cast<DWORD>(client.right), h = static_cast<DWORD>(client.bottom);
    if (w && h && (w != s.dwWindowWidth || h != s.dwWindowHeight))
        PostMessageA(s.hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w, h));
}

// Builds everything in order of dependence and stops at the first failure with 0, leaving bReady
// at 0, bPaused at 1 and the objects made so far in the state record. It expects the previous set
// to have been released: the pointers are overwritten without a Release, and a left-over lpDDSBack
// would be taken for the target in single buffering.
static int InitialiseDirect3D(int nDriver, BOOL bFullScreen, int nMode, BOOL bZBuffer, int nBufferingMode,
                              int nDevice, int nZFormat) {
    D3DFE_STATE& s = D3DFEState;
    OutputDebugStringA("*******************************\n");
    OutputDebugStringA("** Varnel Initialising D3D **\n");
    OutputDebugStringA("*******************************\n");

    // Stored before any work, because the helpers below read driver, mode, buffering and formats
    // from the state record and not from parameters.
    s.nDriver = nDriver;
    s.bFullScreen = bFullScreen;
    s.nMode = nMode;
    s.bZBuffer = bZBuffer;
    s.nBufferingMode = nBufferingMode;
    s.nDevice = nDevice;
    s.nZFormat = nZFormat;
    s.bPaused = 1;
    // Until this is 1 again at the very end, D3DFETimerProc reports a rate of 0 and
    // D3DFEPaintPaused draws its text panel instead of the last frame.
    s.bReady = 0;

    const D3DFEDriverInfo* driver = D3DFEGetDriver(nDriver);
    if (!driver || FAILED(DirectDrawCreateEx(const_cast<GUID*>(&driver->guid), reinterpret_cast<LPVOID*>(&s.lpDD),
                                             IID_IDirectDraw7, nullptr)) || !s.lpDD) {
        // Null after a failure, so that ReleaseAll passes over it.
        s.lpDD = nullptr;
        return Fail("Varnel *ERROR* : DirectDrawCreateEx() failed\n", "Failed to create DirectDraw object");
    }
    // The interface carries its own reference on the DirectDraw object, so both pointers are
    // released separately.
    if (FAILED(s.lpDD->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(&s.lpD3D))) || !s.lpD3D) {
        s.lpD3D = nullptr;
        return Fail("Varnel *ERROR* : QueryInterface() for IDirect3D7 failed\n",
                    "Unable to get D3D7 interface from DirectDraw7\n");
    }

    // The free figures change once the program holds surfaces: measure them again.
    D3DFEMeasureFreeVideoMemory(s.lpDD, &D3DFEConfig.Driver[nDriver]);

    if (!D3DFEBuildMenus()) return Fail("Varnel *ERROR* : D3DFEBuildMenus() failed in D3DFEInitialiseDirect3D\n", nullptr);

    // The client size serves as it is in a window; SetUpFullScreen puts the mode's size in its
    // place. With a 640 x 480 window setting and a 1024 x 768 mode, Z-buffer, viewport and view
    // all get 1024 x 768.
    DWORD width = s.dwWindowWidth, height = s.dwWindowHeight;
    if (bFullScreen ? !SetUpFullScreen(&width, &height) : !SetUpWindow()) return 0;

    const D3DFEDeviceInfo* device = D3DFEGetDevice(nDriver, nDevice);
    // This has to come before CreateDevice: a Direct3D 7 device takes up the depth surface
    // attached to its target when it is created. Without a Z-buffer the pointer stays null, and
    // D3DFERender leaves out the depth clear.
    if (bZBuffer && !SetUpZBuffer(device, width, height)) return 0;

    IDirectDrawSurface7* target = s.lpDDSBack ? s.lpDDSBack : s.lpDDSPrimary;
    if (!device || FAILED(s.lpD3D->CreateDevice(device->desc.deviceGUID, target, &s.lpD3DDevice)) || !s.lpD3DDevice) {
        s.lpD3DDevice = nullptr;
        return Fail(s.lpDDSBack ? "Varnel *ERROR* : CreateDevice() failed (D3D Device to Back buffer).\n"
                                : "Varnel *ERROR* : CreateDevice() failed (D3D Device to primary surface) .\n",
                    "Unable to create D3D device 3\nExiting program");
    }

    // The depth range 0 to 1 matches the clear in D3DFERender, which fills the Z-buffer with 1.0,
    // the far end.
    D3DVIEWPORT7 viewport = {0, 0, width, height, 0.0f, 1.0f};
    if (FAILED(s.lpD3DDevice->SetViewport(&viewport)))
        return Fail("Varnel *ERROR* : SetViewport() failed.\n", "Failed to set viewport\nExiting program");

    // On failure bViewInitialised stays 0, so ReleaseAll does not call DestroyView for a view that
    // was not completed. The quiet flag suppresses both the log line and the box.
    if (!InitView(s.lpDD, s.lpD3D, s.lpD3DDevice, width, height)) {
        if (s.dwFlags & D3DFE_QUIET) return 0;
        return Fail("Varnel *ERROR* : InitView() failed.\n", "The InitView() function has failed\nExiting program");
    }

    // ClipCursor takes screen coordinates, hence the shift by the client origin. In a window, null
    // lifts the confinement that an earlier full-screen set-up may have left.
    if (bFullScreen) {
        RECT rect;
        GetClientRect(s.hWnd, &rect);
        POINT origin = {0, 0};
        ClientToScreen(s.hWnd, &origin);
        rect.left += origin.x;
        rect.right += origin.x;
        rect.top += origin.y;
        rect.bottom += origin.y;
        ClipCursor(&rect);
    } else {
        ClipCursor(nullptr);
    }
    s.bViewInitialised = 1;
    D3DFEUpdateMenus();
    // The set-up is made for the window as it is now: a host may have restored or minimised it,
    // or taken the activation, while the shell was changing it.
    s.bMinimized = IsIconic(s.hWnd) ? 1 : 0;
    // Ends the pause set at the start, unless the window is inactive.
    s.bPaused = s.bInactive;
    s.bDisplayChanged = 0;
    s.bReady = 1;
    return 1;
}

// The work sits in a function of its own so that each of its early returns still reaches
// D3DFEEndChange and the count stays balanced. The end comes after bReady is decided, since
// D3DFEEndChange posts a size message only for a shell that is ready.
int D3DFEInitialiseDirect3D(int nDriver, BOOL bFullScreen, int nMode, BOOL bZBuffer, int nBufferingMode,
                            int nDevice, int nZFormat) {
    D3DFEBeginChange();
    int result = InitialiseDirect3D(nDriver, bFullScreen, nMode, bZBuffer, nBufferingMode, nDevice, nZFormat);
    D3DFEEndChange();
    return result;
}

// -- Release --

static bool IsFileMenuText(const char* text) { return strcasecmp(text, "File") == 0 || strcasecmp(text, "&File") == 0; }

// Takes the application's pop-ups back out of the shell's bar, so that destroying the bar
// leaves them intact for the next set-up.
static void DetachApplicationMenus(void) {
    D3DFE_STATE& s = D3DFEState;
    if (!s.hAppMenu || !s.hMenuBar) return;
    int count = GetMenuItemCount(s.hAppMenu);
    for (int i = 0; i < count; ++i) {
        // Pop-ups are matched by handle, because their positions in the shell's bar need not be
        // those in the application's menu. Items without a sub-menu are skipped.
        HMENU popup = GetSubMenu(s.hAppMenu, i);
        if (!popup) continue;
        char text[100];
        text[0] = '\0';
        GetMenuStringA(s.hAppMenu, static_cast<UINT>(i), text, sizeof(text), MF_BYPOSITION);
        if (!IsFileMenuText(text)) {
            // Runs from the end because removing an item moves the later ones down: after position
            // 2 is removed, the old 3 is the new 2 and a forward loop would skip it. RemoveMenu
            // only detaches a pop-up, where DeleteMenu would destroy it.
            for (int pos = GetMenuItemCount(s.hMenuBar) - 1; pos >= 0; --pos)
                if (GetSubMenu(s.hMenuBar, pos) == popup) RemoveMenu(s.hMenuBar, static_cast<UINT>(pos), MF_BYPOSITION);
        } else if (s.hMenuFile) {
            // The application's File sub-menus were copied in as pop-ups; every one goes.
            for (int pos = GetMenuItemCount(s.hMenuFile) - 1; pos >= 0; --pos)
                if (GetSubMenu(s.hMenuFile, pos)) RemoveMenu(s.hMenuFile, static_cast<UINT>(pos), MF_BYPOSITION);
        }
    }
}

// Takes things down roughly in reverse order of set-up. Each pointer is tested and then cleared,
// so this works after a set-up that stopped half-way and does nothing harmful when called twice.
static void ReleaseAll(void) {
    D3DFE_STATE& s = D3DFEState;
    s.bReady = 0;
    // The device holds a reference on a bound texture; unbinding it first lets the application's
    // own release in DestroyView really free it. DestroyView runs while device and surfaces still
    // exist.
    if (s.lpD3DDevice) s.lpD3DDevice->SetTexture(0, nullptr);
    if (s.bViewInitialised) {
        DestroyView();
        s.bViewInitialised = 0;
    }
    // The device goes before the surfaces because it holds references on its render target.
    if (s.lpD3DDevice) {
        s.lpD3DDevice->Release();
        s.lpD3DDevice = nullptr;
    }
    if (s.lpDDSZBuffer) {
        // Detached from the surface SetUpZBuffer attached it to. A failure is only logged, and the
        // shell's own reference is dropped all the same.
        if (s.lpDDSBack) {
            if (FAILED(s.lpDDSBack->DeleteAttachedSurface(0, s.lpDDSZBuffer)))
                OutputDebugStringA(
                    "Varnel *WARNING* : Failed to delete Z-Buffer surface from back buffer in D3DFEReleaseAll()\n");
        } else if (s.lpDDSPrimary) {
            if (FAILED(s.lpDDSPrimary->DeleteAttachedSurface(0, s.lpDDSZBuffer)))
                OutputDebugStringA(
                    "Varnel *WARNING* : Failed to delete Z-Buffer surface from primary surface in D3DFEReleaseAll()\n");
        }
        s.lpDDSZBuffer->Release();
        s.lpDDSZBuffer = nullptr;
    }
    if (s.lpDDClipper) {
        // The primary holds a reference on its clipper, so it is taken off before the shell gives
        // up its own.
        if (s.lpDDSPrimary) s.lpDDSPrimary->SetClipper(nullptr);
        s.lpDDClipper->Release();
        s.lpDDClipper = nullptr;
    }
    // In full screen the back buffer is part of the primary's chain, so its reference is given
    // back before the primary goes.
    if (s.lpDDSBack) {
        s.lpDDSBack->Release();
        s.lpDDSBack = nullptr;
    }
    if (s.lpDDSPrimary) {
        s.lpDDSPrimary->Release();
        s.lpDDSPrimary = nullptr;
    }
    // Gives up exclusive full screen while the DirectDraw object still exists to be asked.
    if (s.lpDD) s.lpDD->SetCooperativeLevel(s.hWnd, DDSCL_NORMAL);
    if (s.lpD3D) {
        s.lpD3D->Release();
        s.lpD3D = nullptr;
    }
    if (s.lpDD) {
        s.lpDD->Release();
        s.lpDD = nullptr;
    }
    // Must come before DestroyMenu, which destroys every sub-menu still hanging in the bar, the
    // application's included.
    DetachApplicationMenus();
    if (s.hMenuBar) {
        DestroyMenu(s.hMenuBar);
        s.hMenuBar = nullptr;
    }
    // The pop-ups went with the bar.
    s.hMenuFile = s.hMenuDevices = s.hMenuBuffering = s.hMenuModes = nullptr;
}

// Leaving full screen can resize the window, so the release counts as a change. On its own it ends
// with bReady at 0, and a noted size is dropped; inside a larger change the note waits for the
// outer end.
void D3DFEReleaseAll(void) {
    D3DFEBeginChange();
    ReleaseAll();
    D3DFEEndChange();
}
