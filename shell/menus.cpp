// The menu bar every application gets (File, Devices, Buffering, Modes, then the application's
// own pop-ups), its check marks and greying, and the combined accelerator table.
#include <cstring>
#include <strings.h>

#include "d3dfe_internal.h"

// Builds the menu bar from the tables in D3DFEConfig and the flags in D3DFEState, then keeps its
// marks and greying in step with the current selection. D3DFEBuildMenus creates the structure, and
// D3DFEUpdateMenus afterwards sets the state of its items, calling GreyForMemory last for hardware
// devices. Item identifiers are a base plus a table index, such as IDM_MODE + i, so an item that
// is left out never renumbers the others. D3DFEBuildAccelerators binds keys to the same
// identifiers, and so a key and its menu item raise the same command.
static bool IsFileMenuText(const char* text) { return strcasecmp(text, "File") == 0 || strcasecmp(text, "&File") == 0; }

// Text of an item by position, cut to the buffer.
static void ItemText(HMENU menu, int pos, char* text, int size) {
    // Set beforehand so that the text is an empty string if GetMenuStringA copies nothing.
    text[0] = '\0';
    GetMenuStringA(menu, static_cast<UINT>(pos), text, size, MF_BYPOSITION);
}

// -- Building --

// Copies the items of the application's File pop-up to the end of the shell's File menu: a
// sub-menu as that same pop-up, any other item with its identifier, text and current state.
static void CopyApplicationFileItems(HMENU appFile) {
    D3DFE_STATE& s = D3DFEState;
    int count = GetMenuItemCount(appFile);
    for (int j = 0; j < count; ++j) {
        char text[100];
        ItemText(appFile, j, text, sizeof(text));
        HMENU sub = GetSubMenu(appFile, j);
        if (sub) {
            AppendMenuA(s.hMenuFile, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text);
        } else {
            UINT state = GetMenuState(appFile, static_cast<UINT>(j), MF_BYPOSITION);
            // GetMenuState reports a missing item as -1, which has every flag set; 0 stands for a
            // plain, enabled, unchecked text item instead.
            if (state == static_cast<UINT>(-1)) state = 0;
            // The state also carries MF_SEPARATOR, so the application's separators come across as
            // separators.
            AppendMenuA(s.hMenuFile, state, GetMenuItemID(appFile, j), text);
        }
    }
    AppendMenuA(s.hMenuFile, MF_SEPARATOR, 0, nullptr);
}

static void BuildFileMenu(void) {
    D3DFE_STATE& s = D3DFEState;
    s.hMenuFile = CreatePopupMenu();
    if (!s.hMenuFile) OutputDebugStringA("Varnel *WARNING* : Failed to create System menu in BuildMenus().\n");
    // The pop-up is attached while still empty; items appended later show up because the bar
    // refers to it by handle.
    AppendMenuA(s.hMenuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(s.hMenuFile), "&File");
    if (s.hAppMenu) {
        int count = GetMenuItemCount(s.hAppMenu);
        for (int i = 0; i < count; ++i) {
            char text[100];
            ItemText(s.hAppMenu, i, text, sizeof(text));
            HMENU popup = GetSubMenu(s.hAppMenu, i);
            // Only a pop-up titled "File" or "&File", in any letter case, is merged here.
            // D3DFEBuildMenus uses the same test the other way round, so each application pop-up
            // ends up in one place only.
            if (popup && IsFileMenuText(text)) CopyApplicationFileItems(popup);
        }
    }
    AppendMenuA(s.hMenuFile, MF_STRING, IDM_SCREENCAPTURE, "&Screen capture\tF12");
    AppendMenuA(s.hMenuFile, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(s.hMenuFile, MF_STRING, IDM_EXIT, "&Exit\tAlt+F4");
}

static void BuildDevicesMenu(void) {
    D3DFE_STATE& s = D3DFEState;
    s.hMenuDevices = CreatePopupMenu();
    if (!s.hMenuDevices) OutputDebugStringA("Varnel *WARNING* : Failed to create Devices menu in D3DFEBuildMenus().\n");
    AppendMenuA(s.hMenuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(s.hMenuDevices), "&Devices");
    for (int i = 0; i < D3DFEConfig.nDrivers; ++i) {
        // D3DFE_PRIMARYONLY is tested first and wins if both flags are set. Driver 0 counts as the
        // primary one, driver 1 as the secondary.
        if ((s.dwFlags & D3DFE_PRIMARYONLY) && i != 0) continue;
        if (!(s.dwFlags & D3DFE_PRIMARYONLY) && (s.dwFlags & D3DFE_SECONDARYONLY) && i != 1) continue;
        AppendMenuA(s.hMenuDevices, MF_STRING, IDM_DRIVER + i, D3DFEConfig.Driver[i].szDescription);
    }
    AppendMenuA(s.hMenuDevices, MF_SEPARATOR, 0, nullptr);
    // Without a valid driver there is no device list to index, and the menu ends after the
    // separator.
    if (!D3DFEGetDriver(s.nDriver)) return;
    for (int i = 0; i < D3DFEConfig.nDevices[s.nDriver]; ++i) {
        const D3DFEDeviceInfo& device = D3DFEConfig.Device[s.nDriver][i];
        // Skipping keeps i unchanged for later devices. If device 1 is left out, device 2 still
        // gets IDM_DEVICE + 2.
        if ((s.dwFlags & D3DFE_NOTNL) && device.desc.deviceGUID == IID_IDirect3DTnLHalDevice) continue;
        AppendMenuA(s.hMenuDevices, MF_STRING, IDM_DEVICE + i, device.szName);
    }
}

static void BuildBufferingMenu(void) {
    D3DFE_STATE& s = D3DFEState;
    DWORD f = s.dwFlags;
    s.hMenuBuffering = CreatePopupMenu();
    if (!s.hMenuBuffering) OutputDebugStringA("Varnel *WARNING* : Failed to create Buffering menu in D3DFEBuildMenus().\n");
    AppendMenuA(s.hMenuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(s.hMenuBuffering), "&Buffering");

    const D3DFEDriverInfo* driver = D3DFEGetDriver(s.nDriver);
    // VSync is offered only if the hardware can flip without waiting for the vertical retrace;
    // otherwise there is nothing to switch.
    if (driver && (driver->ddHALCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC)) {
        AppendMenuA(s.hMenuBuffering, MF_STRING, IDM_VSYNC, "&VSync\tF4");
        AppendMenuA(s.hMenuBuffering, MF_SEPARATOR, 0, nullptr);
    }

    // Each of these is true when a flag has already settled that choice, and its group of items is
    // then left out.
    bool zFlag = f & (D3DFE_FORCEZBUFFER | D3DFE_NOZBUFFER);
    bool bufferingFlag = f & (D3DFE_FORCESINGLEBUFFER | D3DFE_FORCEDOUBLEBUFFER | D3DFE_FORCETRIPLEBUFFER);
    bool clearFlag = f & (D3DFE_FORCECLEAR | D3DFE_NOCLEAR);

    if (!zFlag) {
        AppendMenuA(s.hMenuBuffering, MF_STRING, IDM_ZBUFFER, "&Z Buffer\tF5");
        const D3DFEDeviceInfo* device = D3DFEGetDevice(s.nDriver, s.nDevice);
        // A single format leaves no choice, so the list appears only from two upwards.
        if (device && device->nZFormats > 1) {
            for (int i = 0; i < device->nZFormats; ++i) {
                const DDPIXELFORMAT& z = device->ddpfZFormats[i];
                char text[64];
                if (!(z.dwFlags & DDPF_STENCILBUFFER)) {
                    snprintf(text, sizeof(text), "ZBuffer %d bits", static_cast<int>(z.dwZBufferBitDepth));
                } else if (f & D3DFE_STENCIL) {
                    // The bits are counted from the masks. A Z mask of 0xFFFFFF00 with a stencil
                    // mask of 0xFF gives "ZBuffer Z:24 S:8  (ZS)"; the letters tell which part
                    // lies in the higher bits.
                    snprintf(text, sizeof(text), "ZBuffer Z:%d S:%d  (%s)", static_cast<int>(CountBits(z.dwZBitMask)),
                             static_cast<int>(CountBits(z.dwStencilBitMask)),
                             z.dwZBitMask > z.dwStencilBitMask ? "ZS" : "SZ");
                } else {
                    // Stencil formats are hidden unless D3DFE_STENCIL is set, yet they keep their
                    // index, so the identifiers may have gaps.
                    continue;
                }
                AppendMenuA(s.hMenuBuffering, MF_STRING, IDM_ZFORMAT + i, text);
            }
        }
    }
    if (!bufferingFlag) {
        AppendMenuA(s.hMenuBuffering, MF_SEPARATOR, 0, nullptr);
        if (!(f & D3DFE_NOSINGLEBUFFER)) AppendMenuA(s.hMenuBuffering, MF_STRING, IDM_SINGLEBUFFER, "&Single Buffer");
        AppendMenuA(s.hMenuBuffering, MF_STRING, IDM_DOUBLEBUFFER, "&Double Buffer");
        if (!(f & D3DFE_NOTRIPLEBUFFER)) AppendMenuA(s.hMenuBuffering, MF_STRING, IDM_TRIPLEBUFFER, "&Triple Buffer");
    }
    if (!clearFlag) {
        AppendMenuA(s.hMenuBuffering, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(s.hMenuBuffering, MF_STRING, IDM_CLEAR, "&Clear\tF6");
    }

    // Nothing left to choose: the whole pop-up goes, with a VSync item it may hold.
    if (zFlag && bufferingFlag && clearFlag && s.hMenuBuffering) {
        // Walks backwards so that a deletion does not shift positions still to be visited.
        // DeleteMenu also destroys the pop-up it removes.
        for (int pos = GetMenuItemCount(s.hMenuBar) - 1; pos >= 0; --pos)
            if (GetSubMenu(s.hMenuBar, pos) == s.hMenuBuffering) DeleteMenu(s.hMenuBar, static_cast<UINT>(pos), MF_BYPOSITION);
        if (IsMenu(s.hMenuBuffering)) DestroyMenu(s.hMenuBuffering);  // when the bar itself could not be made
        // D3DFEUpdateMenus skips its whole buffering section on a null handle, so the destroyed
        // menu is not touched again.
        s.hMenuBuffering = nullptr;
    }
}

static void BuildModesMenu(void) {
    D3DFE_STATE& s = D3DFEState;
    s.hMenuModes = CreatePopupMenu();
    if (!s.hMenuModes) OutputDebugStringA("Varnel *WARNING* : Failed to create Modes menu in D3DFEBuildMenus().\n");
    AppendMenuA(s.hMenuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(s.hMenuModes), "&Modes");
    if (!(s.dwFlags & D3DFE_FORCEFULLSCREEN)) {
        AppendMenuA(s.hMenuModes, MF_STRING, IDM_FULLSCREEN, "&Full Screen\tAlt+Enter");
        AppendMenuA(s.hMenuModes, MF_SEPARATOR, 0, nullptr);
    }
    if (!D3DFEGetDriver(s.nDriver)) return;
    for (int i = 0; i < D3DFEConfig.nModes[s.nDriver]; ++i) {
        const D3DFEDisplayMode& mode = D3DFEConfig.Mode[s.nDriver][i];
        // Wider modes are left out of the menu only; they stay in the table, and the remaining
        // items keep their table index.
        if ((s.dwFlags & D3DFE_MAXWIDTH1024) && mode.dwWidth > 1024) continue;
        char text[48];
        snprintf(text, sizeof(text), "%ux%ux%u", mode.dwWidth, mode.dwHeight, mode.dwBpp);
        AppendMenuA(s.hMenuModes, MF_STRING, IDM_MODE + i, text);
    }
}

// Returns 1 on both paths: a menu that cannot be created is logged and the rest goes on. Marks and
// greying are not set here, so D3DFEUpdateMenus has to follow.
int D3DFEBuildMenus(void) {
    D3DFE_STATE& s = D3DFEState;
    if (s.dwFlags & D3DFE_NOMENU) return 1;
    if (s.hMenuBar) DestroyMenu(s.hMenuBar);
    s.hMenuBar = CreateMenu();
    if (!s.hMenuBar) OutputDebugStringA("Varnel *WARNING* : Failed to create main menu in BuildMenus().\n");

    // The order of these calls is the order on the bar, and each one needs hMenuBar to be set
    // already.
    BuildFileMenu();
    BuildDevicesMenu();
    BuildBufferingMenu();
    BuildModesMenu();

    // The application's other pop-ups, in its order, attached as they are.
    if (s.hAppMenu) {
        int count = GetMenuItemCount(s.hAppMenu);
        for (int i = 0; i < count; ++i) {
            char text[100];
            ItemText(s.hAppMenu, i, text, sizeof(text));
            HMENU popup = GetSubMenu(s.hAppMenu, i);
            if (popup && !IsFileMenuText(text)) AppendMenuA(s.hMenuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text);
        }
    }

    // Attaching a menu changes the client area and can send size messages to the window; the flag
    // is up just for these two calls.
    s.bIgnoreSizeMove = 1;
    SetMenu(s.hWnd, s.hMenuBar);
    DrawMenuBar(s.hWnd);
    s.bIgnoreSizeMove = 0;
    return 1;
}

// -- Marks and greying --

static void Mark(HMENU menu, UINT id, bool on) {
    // CheckMenuItem merely returns -1 for an identifier the menu does not hold, so callers may
    // mark items that were left out when building.
    if (menu) CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

static void Enable(HMENU menu, UINT id, bool on) {
    if (menu) EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// Greys what the video memory cannot hold (hardware devices only).
static void GreyForMemory(const D3DFEDriverInfo& driver, const D3DFEDeviceInfo& device) {
    D3DFE_STATE& s = D3DFEState;
    // Sizes are worked out in bits and divided by 8 at the end, in 64 bits so that the products
    // have room. Full screen counts nBufferingMode frames against total memory; a window counts
    // one frame of its own size, at desktop depth, against free memory.
    uint64_t W, H, D, N, mem;
    if (s.bFullScreen) {
        const D3DFEDisplayMode* mode = D3DFEGetMode(s.nDriver, s.nMode);
        if (!mode) return;
        W = mode->dwWidth;
        H = mode->dwHeight;
        D = mode->dwBpp;
        N = static_cast<uint64_t>(s.nBufferingMode > 0 ? s.nBufferingMode : 0);
        mem = driver.dwTotalVideoMemory;
    } else {
        W = s.dwWindowWidth;
        H = s.dwWindowHeight;
        D = s.dwGDIBpp;
        N = 1;
        mem = driver.dwFreeVideoMemory;
    }
    uint64_t frames = N * D * H * W / 8;
    bool shared = driver.bSharedVideoMemory;
    uint64_t freeZ = driver.dwFreeZBufferMemory;
    auto zBytes = [&](int i) -> uint64_t { return static_cast<uint64_t>(device.ddpfZFormats[i].dwZBufferBitDepth) * H * W / 8; };
    // 640x480x16 with two buffers needs 1228800 bytes and a 16-bit Z-buffer 614400. With shared
    // memory the sum, 1843200, must fit in mem; otherwise the Z-buffer alone is held against
    // freeZ.
    auto zFits = [&](uint64_t bytes) { return shared ? frames + bytes <= mem : bytes <= freeZ; };

    if (!s.bZBuffer) {
        // With Z off, only format 0 is tested: the formats are sorted by depth, so if the
        // shallowest does not fit, none will.
        if (device.nZFormats > 0 && !zFits(zBytes(0))) Enable(s.hMenuBuffering, IDM_ZBUFFER, false);
    } else {
        // With Z on, each format is judged by itself. The Z Buffer item stays enabled, so that it
        // can still be switched off.
        for (int i = 0; i < device.nZFormats; ++i) {
            if (device.ddpfZFormats[i].dwStencilBitDepth != 0 && !(s.dwFlags & D3DFE_STENCIL)) continue;
            if (!zFits(zBytes(i))) Enable(s.hMenuBuffering, IDM_ZFORMAT + i, false);
        }
    }

    // Zero while Z is off, which makes the Z share of every mode below zero as well.
    uint64_t currentZDepth = s.bZBuffer ? D3DFEZFormatDepth(s.nDriver, s.nDevice, s.nZFormat) : 0;
    if (s.bFullScreen) {
        uint64_t room = mem;
        if (s.bZBuffer && shared) {
            uint64_t bytes = currentZDepth * H * W / 8;
            // Clamped at 0, because the unsigned difference would wrap round and make everything
            // seem to fit.
            room = bytes > mem ? 0 : mem - bytes;
        }
        if (2 * D * H * W / 8 > room) Enable(s.hMenuBuffering, IDM_DOUBLEBUFFER, false);
        if (3 * D * H * W / 8 > room) Enable(s.hMenuBuffering, IDM_TRIPLEBUFFER, false);
    }

    // Modes are compared with total memory even while windowed. 1024x768x32 with three buffers
    // takes 9437184 bytes and a 32-bit Z-buffer 3145728 more; shared, that is 12582912, which fits
    // in 16 MB but not in 8 MB.
    uint64_t total = driver.dwTotalVideoMemory;
    uint64_t buffers = static_cast<uint64_t>(s.nBufferingMode > 0 ? s.nBufferingMode : 0);
    for (int i = 0; i < D3DFEConfig.nModes[s.nDriver]; ++i) {
        const D3DFEDisplayMode& m = D3DFEConfig.Mode[s.nDriver][i];
        uint64_t modeFrames = static_cast<uint64_t>(m.dwWidth) * m.dwHeight * m.dwBpp * buffers / 8;
        uint64_t modeZ = currentZDepth * m.dwWidth * m.dwHeight / 8;
        bool fits;
        if (s.bZBuffer && shared)
            fits = modeFrames + modeZ <= total;
        else if (s.bZBuffer)
            fits = modeFrames <= total && modeZ <= freeZ;
        else
            fits = modeFrames <= total;
        // This function only ever greys; D3DFEUpdateMenus has to enable the items first, or one
        // greyed earlier would stay so.
        if (!fits) Enable(s.hMenuModes, IDM_MODE + i, false);
    }
}

void D3DFEUpdateMenus(void) {
    D3DFE_STATE& s = D3DFEState;
    if (s.dwFlags & D3DFE_NOMENU) return;
    const D3DFEDriverInfo* driver = D3DFEGetDriver(s.nDriver);
    const D3DFEDeviceInfo* device = D3DFEGetDevice(s.nDriver, s.nDevice);

    // Marks are cleared for the whole group before the current one is set, since the previous
    // selection is not remembered.
    for (int i = 0; i < D3DFEConfig.nDrivers; ++i) Mark(s.hMenuDevices, IDM_DRIVER + i, false);
    Mark(s.hMenuDevices, IDM_DRIVER + s.nDriver, true);
    if (driver)
        for (int i = 0; i < D3DFEConfig.nDevices[s.nDriver]; ++i) Mark(s.hMenuDevices, IDM_DEVICE + i, false);
    Mark(s.hMenuDevices, IDM_DEVICE + s.nDevice, true);

    if (s.hMenuBuffering) {
        Mark(s.hMenuBuffering, IDM_VSYNC, s.bVSync);
        Enable(s.hMenuBuffering, IDM_ZBUFFER, true);
        Mark(s.hMenuBuffering, IDM_ZBUFFER, s.bZBuffer);
        int nZFormats = device ? device->nZFormats : 0;
        for (int i = 0; i < nZFormats; ++i) {
            // A format can be chosen only while the Z-buffer is on.
            Enable(s.hMenuBuffering, IDM_ZFORMAT + i, s.bZBuffer);
            Mark(s.hMenuBuffering, IDM_ZFORMAT + i, false);
        }
        if (s.bZBuffer) Mark(s.hMenuBuffering, IDM_ZFORMAT + s.nZFormat, true);

        // The three identifiers must be consecutive, for this loop and for the mark below: mode 1
        // is single, 2 double, 3 triple. Windowed, all three are greyed.
        for (UINT id = IDM_SINGLEBUFFER; id <= IDM_TRIPLEBUFFER; ++id) {
            Mark(s.hMenuBuffering, id, false);
            Enable(s.hMenuBuffering, id, s.bFullScreen);
        }
        if (s.bFullScreen) {
            if (s.nBufferingMode >= 1 && s.nBufferingMode <= 3)
                Mark(s.hMenuBuffering, IDM_SINGLEBUFFER + s.nBufferingMode - 1, true);
            else
                OutputDebugStringA("Varnel *WARNING* : Incorrect value for Buffering Mode\n");
        }
        Mark(s.hMenuBuffering, IDM_CLEAR, s.bClear);
    }

    if (driver) {
        for (int i = 0; i < D3DFEConfig.nModes[s.nDriver]; ++i) {
            const D3DFEDisplayMode& m = D3DFEConfig.Mode[s.nDriver][i];
            Mark(s.hMenuModes, IDM_MODE + i, false);
            // A mode is available only if the current device can render at its depth. With no
            // device, or a depth D3DFEBppToDDBD does not know, it is greyed.
            Enable(s.hMenuModes, IDM_MODE + i, device && (D3DFEBppToDDBD(m.dwBpp) & device->desc.dwDeviceRenderBitDepth));
        }
    }
    Mark(s.hMenuModes, IDM_FULLSCREEN, s.bFullScreen);
    if (s.bFullScreen) Mark(s.hMenuModes, IDM_MODE + s.nMode, true);

    // Has to come last, as the enabling above would undo its greying.
    if (driver && device && device->bHardware && !(s.dwFlags & D3DFE_NOMEMORYCHECK)) GreyForMemory(*driver, *device);
}

// -- Accelerators --

void D3DFEBuildAccelerators(void) {
    D3DFE_STATE& s = D3DFEState;
    int n = 0;
    if (s.hAccel) {
        // A null destination makes the call return the number of entries without copying any.
        n = CopyAcceleratorTableA(s.hAccel, nullptr, 0);
        if (n < 0) n = 0;
        // Tested before anything is copied, so s.accel is never asked to hold more than
        // D3DFE_MAX_ACCELERATORS. Beyond that the application's keys are dropped and the shell's
        // kept.
        if (n + D3DFE_SHELL_ACCELERATORS > D3DFE_MAX_ACCELERATORS) {
            OutputDebugStringA("Varnel *WARNING* : Number of accelerators is too high : disabling user accelerators\n");
            n = 0;
        } else if (n > 0) {
            n = CopyAcceleratorTableA(s.hAccel, s.accel, n);
            if (n < 0) n = 0;
        }
    }
    // Alt+F4, shown beside Exit, is missing here because Windows itself turns it into a close
    // request; the F4 entry has no FALT and so answers only to the bare key.
    const ACCEL shell[D3DFE_SHELL_ACCELERATORS] = {
        {FVIRTKEY | FALT, VK_RETURN, IDM_FULLSCREEN}, {FVIRTKEY, VK_ESCAPE, IDM_EXIT},
        {FVIRTKEY, VK_TAB, IDM_INFO},                 {FVIRTKEY, VK_F4, IDM_VSYNC},
        {FVIRTKEY, VK_F5, IDM_ZBUFFER},               {FVIRTKEY, VK_F6, IDM_CLEAR},
        {FVIRTKEY, VK_F12, IDM_SCREENCAPTURE},
    };
    // With no application table n is 0 and the shell's entries start at the front.
    for (int i = 0; i < D3DFE_SHELL_ACCELERATORS; ++i) s.accel[n + i] = shell[i];
    s.hAccel = CreateAcceleratorTableA(s.accel, n + D3DFE_SHELL_ACCELERATORS);
}
