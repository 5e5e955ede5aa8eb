// The survey of the machine at launch: DirectDraw drivers, their display modes, Direct3D devices
// and Z-buffer formats, and the video-memory figures; plus the lookups into those tables.
#include <cstring>

#include "d3dfe_internal.h"

// D3DFEGetDirectDrawConfig fills this table in two passes: DriverCallback first collects the
// drivers that can be opened, then each one is opened again and handed to SurveyDriver for memory,
// modes, devices and Z formats. The callbacks get no context pointer, so nDriver and nDevice of
// D3DFEState have to be set before each enumeration that uses them. A row's position in the table
// is its identity everywhere else, which is why sorting is finished before an index is stored. The
// lookups check indices against the counts, so they answer null or -1 for anything not surveyed.
D3DFE_CONFIG D3DFEConfig;

// -- Lookups --

const D3DFEDriverInfo* D3DFEGetDriver(int nDriver) {
    // The checks run before the table is indexed, and the other lookups call this one first so
    // that nModes[nDriver] and nDevices[nDriver] are never read out of range.
    if (nDriver < 0 || nDriver >= D3DFEConfig.nDrivers || nDriver >= MAX_DRIVERS) return nullptr;
    return &D3DFEConfig.Driver[nDriver];
}

const D3DFEDisplayMode* D3DFEGetMode(int nDriver, int nMode) {
    if (!D3DFEGetDriver(nDriver)) return nullptr;
    if (nMode < 0 || nMode >= D3DFEConfig.nModes[nDriver]) return nullptr;
    return &D3DFEConfig.Mode[nDriver][nMode];
}

const D3DFEDeviceInfo* D3DFEGetDevice(int nDriver, int nDevice) {
    if (!D3DFEGetDriver(nDriver)) return nullptr;
    if (nDevice < 0 || nDevice >= D3DFEConfig.nDevices[nDriver]) return nullptr;
    return &D3DFEConfig.Device[nDriver][nDevice];
}

const DDPIXELFORMAT* D3DFEGetZFormat(int nDriver, int nDevice, int nZFormat) {
    const D3DFEDeviceInfo* device = D3DFEGetDevice(nDriver, nDevice);
    if (!device || nZFormat < 0 || nZFormat >= device->nZFormats) return nullptr;
    return &device->ddpfZFormats[nZFormat];
}

// Returns 0 when any of the three indices is out of range, so a memory estimate built on it simply
// counts no Z-buffer.
DWORD D3DFEZFormatDepth(int nDriver, int nDevice, int nZFormat) {
    const DDPIXELFORMAT* format = D3DFEGetZFormat(nDriver, nDevice, nZFormat);
    return format ? format->dwZBufferBitDepth : 0;
}

// Returns the row of the device with this GUID, or -1. Under D3DFE_NOTNL the T&L device is
// reported as absent even if it was enumerated, which makes D3DFEPreferredDevice fall through to
// the plain HAL device.
int D3DFEFindDevice(int nDriver, const GUID* guid) {
    if (!guid) return -1;
    if ((D3DFEState.dwFlags & D3DFE_NOTNL) && *guid == IID_IDirect3DTnLHalDevice) return -1;
    if (!D3DFEGetDriver(nDriver)) return -1;
    for (int i = 0; i < D3DFEConfig.nDevices[nDriver]; ++i) {
        const D3DFEDeviceInfo& device = D3DFEConfig.Device[nDriver][i];
        if (device.desc.deviceGUID == *guid) {
            if (device.desc.dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
                OutputDebugStringA("Varnel : 3D Device has T&L capabilities\n");
            return i;
        }
    }
    return -1;
}

// Tries T&L first, then HAL, then settles for row 0. The 0 is a fallback and not a finding: it is
// also returned for an invalid driver, so D3DFEGetDevice must still confirm the row.
int D3DFEPreferredDevice(int nDriver) {
    int device = D3DFEFindDevice(nDriver, &IID_IDirect3DTnLHalDevice);
    if (device == -1) device = D3DFEFindDevice(nDriver, &IID_IDirect3DHALDevice);
    if (device == -1) device = 0;
    return device;
}

// All three values must match exactly; there is no nearest match. Depths below 16 bits give -1
// because ModeCallback never stores them.
int D3DFEFindMode(int nDriver, DWORD dwWidth, DWORD dwHeight, DWORD dwBpp) {
    if (!D3DFEGetDriver(nDriver)) return -1;
    for (int i = 0; i < D3DFEConfig.nModes[nDriver]; ++i) {
        const D3DFEDisplayMode& mode = D3DFEConfig.Mode[nDriver][i];
        if (mode.dwWidth == dwWidth && mode.dwHeight == dwHeight && mode.dwBpp == dwBpp) return i;
    }
    return -1;
}

// Turns a depth into the DDBD_ flag that can be tested against dwDeviceRenderBitDepth. An unlisted
// depth such as 15 gives 0, which matches no device.
DWORD D3DFEBppToDDBD(DWORD dwBpp) {
    switch (dwBpp) {
    case 1: return DDBD_1;
    case 2: return DDBD_2;
    case 4: return DDBD_4;
    case 8: return DDBD_8;
    case 16: return DDBD_16;
    case 24: return DDBD_24;
    case 32: return DDBD_32;
    default: return 0;
    }
}

DWORD CountBits(DWORD dwMask) {
    DWORD count = 0;
    // Each pass clears the lowest set bit, so the loop runs once per set bit: 0xFF00 takes 8
    // passes, and a zero mask none.
    for (; dwMask; dwMask &= dwMask - 1) ++count;
    return count;
}

// -- Video memory --

static DWORD QueryVideoMemory(IDirectDraw7* lpDD, DWORD dwCaps, bool total) {
    // With memory checks switched off the driver is not asked at all, so this path works even with
    // a null lpDD.
    if (D3DFEState.dwFlags & D3DFE_NOMEMORYCHECK) return D3DFE_UNCHECKED_MEMORY;
    DDSCAPS2 caps = {dwCaps, 0, 0, 0};
    DWORD dwTotal = 0, dwFree = 0;
    if (!lpDD || FAILED(lpDD->GetAvailableVidMem(&caps, &dwTotal, &dwFree))) {
        OutputDebugStringA(total ? "Varnel *WARNING* : GetAvailableVidMem() failed in D3DFETotalVideoMemoryInfo()\n"
                                 : "Varnel *WARNING* : GetAvailableVidMem() failed in D3DFEFreeVideoMemoryInfo()\n");
        // Zero stands for "no answer"; the callers take it as the cue to ask again with another
        // surface type.
        return 0;
    }
    return total ? dwTotal : dwFree;
}

DWORD D3DFEFreeVideoMemoryInfo(IDirectDraw7* lpDD, DWORD dwCaps) { return QueryVideoMemory(lpDD, dwCaps, false); }

DWORD D3DFETotalVideoMemoryInfo(IDirectDraw7* lpDD, DWORD dwCaps) { return QueryVideoMemory(lpDD, dwCaps, true); }

// Some queries may yield 0, so video memory falls back from primary to offscreen surfaces, and Z
// memory falls back to the video figure.
void D3DFEMeasureFreeVideoMemory(IDirectDraw7* lpDD, D3DFEDriverInfo* driver) {
    DWORD freeVideo = D3DFEFreeVideoMemoryInfo(lpDD, DDSCAPS_PRIMARYSURFACE);
    if (freeVideo == 0) freeVideo = D3DFEFreeVideoMemoryInfo(lpDD, DDSCAPS_OFFSCREENPLAIN);
    DWORD freeZ = D3DFEFreeVideoMemoryInfo(lpDD, DDSCAPS_ZBUFFER);
    if (freeZ == 0) freeZ = freeVideo;
    // The reserve is taken off only when the figure exceeds it, since an unsigned subtraction
    // would otherwise wrap to a huge amount.
    if (freeVideo > D3DFE_MEMORY_RESERVE) freeVideo -= D3DFE_MEMORY_RESERVE;
    if (freeZ > D3DFE_MEMORY_RESERVE) freeZ -= D3DFE_MEMORY_RESERVE;
    driver->dwFreeVideoMemory = freeVideo;
    driver->dwFreeZBufferMemory = freeZ;
    // Sharing is inferred from equal figures. The Z fallback above makes them equal too, so a
    // driver with no separate Z answer counts as shared and frames and Z-buffer are then added
    // together.
    driver->bSharedVideoMemory = freeVideo == freeZ;
}

// -- Enumeration callbacks; nDriver and nDevice of D3DFEState tell them which row to fill --

static void CopyName(char* dst, size_t dstSize, const char* src) {
    if (!src) src = "";
    size_t n = strnlen(src, dstSize - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Run once per DirectDraw driver. The slot is filled first and nDrivers raised last, so a driver
// that fails to open or to report its capabilities leaves no half-filled row.
static BOOL WINAPI DriverCallback(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName, LPVOID lpContext,
                                  HMONITOR hm) {
    if (D3DFEConfig.nDrivers >= MAX_DRIVERS) {
        OutputDebugStringA("Varnel *WARNING* : Reached maximum number of DirectDraw drivers.\n\n");
        return DDENUMRET_CANCEL;
    }
    IDirectDraw7* lpDD = nullptr;
    if (FAILED(DirectDrawCreateEx(lpGUID, reinterpret_cast<LPVOID*>(&lpDD), IID_IDirectDraw7, nullptr)) || !lpDD)
        return DDENUMRET_OK;  // a driver that cannot be opened is skipped
    DDCAPS hal, hel;
    memset(&hal, 0, sizeof(hal));
    memset(&hel, 0, sizeof(hel));
    // DirectDraw reads dwSize to learn which structure it was given, so both must be set before
    // GetCaps.
    hal.dwSize = sizeof(DDCAPS);
    hel.dwSize = sizeof(DDCAPS);
    if (FAILED(lpDD->GetCaps(&hal, &hel))) {
        lpDD->Release();
        return DDENUMRET_OK;
    }
    D3DFEDriverInfo& driver = D3DFEConfig.Driver[D3DFEConfig.nDrivers];
    memset(&driver, 0, sizeof(driver));
    // The primary display driver arrives with a null lpGUID, so its stored GUID stays all zero
    // from the memset.
    if (lpGUID) driver.guid = *lpGUID;
    CopyName(driver.szDescription, sizeof(driver.szDescription), lpDriverDescription);
    driver.ddHALCaps = hal;
    // A card with its own GUID is never the desktop's: it can only render full screen.
    driver.bCanRenderWindowed = (hal.dwCaps2 & DDCAPS2_CANRENDERWINDOWED) && lpGUID == nullptr;
    D3DFEConfig.nDrivers++;
    lpDD->Release();
    return DDENUMRET_OK;
}

static HRESULT WINAPI ModeCallback(LPDDSURFACEDESC2 desc, LPVOID lpContext) {
    int d = D3DFEState.nDriver;
    if (D3DFEConfig.nModes[d] >= MAX_DISPLAY_MODES) {
        OutputDebugStringA("Varnel *WARNING* : Reached maximum number of display modes.\n\n");
        return DDENUMRET_CANCEL;
    }
    // Modes under 16 bits per pixel are passed over without using a slot, and enumeration goes on.
    if (!desc || desc->ddpfPixelFormat.dwRGBBitCount < 16) return DDENUMRET_OK;
    D3DFEDisplayMode& mode = D3DFEConfig.Mode[d][D3DFEConfig.nModes[d]++];
    mode.dwWidth = desc->dwWidth;
    mode.dwHeight = desc->dwHeight;
    mode.dwBpp = desc->ddpfPixelFormat.dwRGBBitCount;
    return DDENUMRET_OK;
}

static HRESULT CALLBACK DeviceCallback(LPSTR lpDeviceDescription, LPSTR lpDeviceName, LPD3DDEVICEDESC7 desc,
                                       LPVOID lpContext) {
    int d = D3DFEState.nDriver;
    if (D3DFEConfig.nDevices[d] >= MAX_DEVICES) {
        OutputDebugStringA("Varnel *WARNING* : Reached maximum number of D3D drivers.\n\n");
        return D3DENUMRET_CANCEL;
    }
    // The null device draws nothing, so it is kept out of the table and can never be offered or
    // preferred.
    if (!desc || desc->deviceGUID == IID_IDirect3DNullDevice) return D3DENUMRET_OK;
    D3DFEDeviceInfo& device = D3DFEConfig.Device[d][D3DFEConfig.nDevices[d]];
    // Clearing the row also sets nZFormats to 0, the value ZFormatCallback counts up from.
    memset(&device, 0, sizeof(device));
    CopyName(device.szName, sizeof(device.szName), lpDeviceName);
    device.desc = *desc;
    device.bHardware = desc->deviceGUID == IID_IDirect3DHALDevice || desc->deviceGUID == IID_IDirect3DTnLHalDevice;
    // A menu would take the '&' of "T&L" for a mnemonic marker.
    if (desc->deviceGUID == IID_IDirect3DTnLHalDevice) {
        char* amp = strchr(device.szName, '&');
        if (amp) *amp = 'n';
    }
    D3DFEConfig.nDevices[d]++;
    return D3DENUMRET_OK;
}

static HRESULT CALLBACK ZFormatCallback(LPDDPIXELFORMAT format, LPVOID lpContext) {
    D3DFEDeviceInfo& device = D3DFEConfig.Device[D3DFEState.nDriver][D3DFEState.nDevice];
    if (device.nZFormats >= MAX_ZBUFFER_FORMATS) {
        OutputDebugStringA("Varnel *WARNING* : Reached maximum number of ZBuffer formats.\n\n");
        return D3DENUMRET_CANCEL;
    }
    if (!format) return D3DENUMRET_CANCEL;
    // Formats without DDPF_ZBUFFER are ignored and take no slot; the kept ones are copied, since
    // the pointer belongs to the enumeration.
    if (format->dwFlags & DDPF_ZBUFFER) device.ddpfZFormats[device.nZFormats++] = *format;
    return D3DENUMRET_OK;
}

// -- Sorting: bubble sorts that swap only on a strict inequality, so equal keys keep their
// enumeration order --

static DWORD ModeKey(const D3DFEDisplayMode& m) { return m.dwWidth + m.dwHeight + 1000 * m.dwBpp; }

// Descending order. 640x480x16 has key 640 + 480 + 16000 = 17120 and 1024x768x32 has 1024 + 768 +
// 32000 = 33792, so depth outweighs size and the second comes first.
static void SortModes(int d) {
    D3DFEDisplayMode* modes = D3DFEConfig.Mode[d];
    int n = D3DFEConfig.nModes[d];
    for (int pass = 0; pass < n - 1; ++pass)
        for (int i = 0; i < n - 1 - pass; ++i)
            if (ModeKey(modes[i]) < ModeKey(modes[i + 1])) {
                D3DFEDisplayMode t = modes[i];
                modes[i] = modes[i + 1];
                modes[i + 1] = t;
            }
}

// Depth counts first, stencil breaks ties: 16 bits gives 1600, 24 bits 2400, and 24 with 8 stencil
// bits 2408. SortZFormats puts them in ascending order, which leaves the shallowest at index 0.
static DWORD ZFormatKey(const DDPIXELFORMAT& f) { return 100 * f.dwZBufferBitDepth + f.dwStencilBitDepth; }

static void SortZFormats(D3DFEDeviceInfo* device) {
    int n = device->nZFormats;
    for (int pass = 0; pass < n - 1; ++pass)
        for (int i = 0; i < n - 1 - pass; ++i)
            if (ZFormatKey(device->ddpfZFormats[i]) > ZFormatKey(device->ddpfZFormats[i + 1])) {
                DDPIXELFORMAT t = device->ddpfZFormats[i];
                device->ddpfZFormats[i] = device->ddpfZFormats[i + 1];
                device->ddpfZFormats[i + 1] = t;
            }
}

// -- The survey --

// Everything about one driver once it is open; releases nothing. 0 after its log line.
static int SurveyDriver(int d, IDirectDraw7* lpDD, IDirect3D7** lpD3D) {
    D3DFE_STATE& s = D3DFEState;
    D3DFEDriverInfo& driver = D3DFEConfig.Driver[d];
    D3DFEMeasureFreeVideoMemory(lpDD, &driver);

    // ModeCallback picks its row by this field, and DeviceCallback relies on it further down.
    s.nDriver = d;
    if (FAILED(lpDD->EnumDisplayModes(0, nullptr, nullptr, ModeCallback))) {
        OutputDebugStringA("Varnel *ERROR* : EnumDisplayModes() failed.\n");
        return 0;
    }
    if (D3DFEConfig.nModes[d] == 0) {
        OutputDebugStringA("Varnel *ERROR* : No display modes were found for that DirectDraw device\n");
        return 0;
    }
    // Must come before the default mode is searched for, because nDefaultMode holds an index into
    // the sorted list.
    SortModes(d);

    DWORD total = D3DFETotalVideoMemoryInfo(lpDD, DDSCAPS_PRIMARYSURFACE);
    if (total == 0) total = D3DFETotalVideoMemoryInfo(lpDD, DDSCAPS_OFFSCREENPLAIN);
    // The figure leaves out the desktop's own surface, which full screen gets back.
    if (d == 0) total += s.dwScreenWidth * s.dwScreenHeight * s.dwGDIBpp / 8;
    // For driver 0 with a 1024x768 desktop at 16 bits, the sum above added 1024 * 768 * 16 / 8 =
    // 1572864 bytes.
    driver.dwTotalVideoMemory = total;

    // 640x480x16, the last match should there be several; else the deepest, largest mode.
    D3DFEConfig.nDefaultMode[d] = 0;
    for (int i = 0; i < D3DFEConfig.nModes[d]; ++i) {
        const D3DFEDisplayMode& m = D3DFEConfig.Mode[d][i];
        if (m.dwWidth == 640 && m.dwHeight == 480 && m.dwBpp == 16) D3DFEConfig.nDefaultMode[d] = i;
    }

    // The interface goes out through lpD3D so that the caller can release it whether the rest
    // succeeds or fails.
    if (FAILED(lpDD->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(lpD3D))) || !*lpD3D) {
        *lpD3D = nullptr;
        OutputDebugStringA("Varnel *ERROR* : QueryInterface() failed (for IDirect3D7).\n");
        return 0;
    }
    if (FAILED((*lpD3D)->EnumDevices(DeviceCallback, nullptr))) {
        OutputDebugStringA("Varnel *ERROR* : EnumDevices() failed.\n");
        return 0;
    }
    if (D3DFEConfig.nDevices[d] == 0) {
        OutputDebugStringA("Varnel *ERROR* : No Direct3D driver was found\n");
        return 0;
    }
    for (int j = 0; j < D3DFEConfig.nDevices[d]; ++j) {
        D3DFEDeviceInfo& device = D3DFEConfig.Device[d][j];
        device.nZFormats = 0;
        s.nDriver = d;
        // ZFormatCallback writes to the row named by nDriver and nDevice, so both are set before
        // each call. They still point at the last row when the survey ends; the real selection has
        // to be made afterwards.
        s.nDevice = j;
        if (FAILED((*lpD3D)->EnumZBufferFormats(device.desc.deviceGUID, ZFormatCallback, nullptr))) {
            OutputDebugStringA("Varnel *ERROR* : No ZBuffer format was found\n");
            return 0;
        }
        SortZFormats(&device);
    }
    return 1;
}

// Returns 1 only if every listed driver was surveyed completely. On 0 the table may be partly
// filled and should not be used.
int D3DFEGetDirectDrawConfig(void) {
    D3DFE_STATE& s = D3DFEState;
    memset(&D3DFEConfig, 0, sizeof(D3DFEConfig));
    if (FAILED(DirectDrawEnumerateExA(DriverCallback, nullptr,
                                      DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES))) {
        OutputDebugStringA("Varnel *ERROR* : DirectDrawEnumerateEx() failed.\n");
        return 0;
    }
    // Every driver may have been skipped: with none at all there is nothing to run on.
    if (D3DFEConfig.nDrivers == 0) {
        OutputDebugStringA("Varnel *ERROR* : No DirectDraw driver was found\n");
        return 0;
    }
    for (int d = 0; d < MAX_DRIVERS; ++d) {
        D3DFEConfig.nModes[d] = 0;
        // -1 means no default mode yet; SurveyDriver replaces it with a valid index once the
        // driver has at least one mode.
        D3DFEConfig.nDefaultMode[d] = -1;
        D3DFEConfig.nDevices[d] = 0;
    }

    for (int d = 0; d < D3DFEConfig.nDrivers; ++d) {
        D3DFEDriverInfo& driver = D3DFEConfig.Driver[d];
        // The primary display driver's stored GUID is all zero, which DirectDraw takes as "none".
        IDirectDraw7* lpDD = nullptr;
        // Unlike in DriverCallback, a failure here ends the survey: this driver was opened once
        // already and has a row in the table.
        if (FAILED(DirectDrawCreateEx(&driver.guid, reinterpret_cast<LPVOID*>(&lpDD), IID_IDirectDraw7, nullptr)) || !lpDD) {
            D3DFEShowCursor(1);
            OutputDebugStringA("Varnel *ERROR* : DirectDrawCreateEx() failed.\n");
            MessageBoxA(s.hWnd, "DirectX 7.0 is not installed\nExiting program", s.szTitle, MB_ICONERROR);
            return 0;
        }
        IDirect3D7* lpD3D = nullptr;
        int ok = SurveyDriver(d, lpDD, &lpD3D);
        // Both interfaces are released before ok is looked at, so the failure path gives them back
        // as well.
        if (lpD3D) lpD3D->Release();
        lpDD->Release();
        if (!ok) return 0;
    }
    return 1;
}
