// The machine as the shell surveyed it at launch: DirectDraw drivers, their display modes,
// Direct3D devices and Z-buffer formats, with the video-memory figures the memory checks compare
// against. Filled once by D3DFEGetDirectDrawConfig and never rebuilt; the current settings
// (nDriver, nMode, nDevice, nZFormat of D3DFEState) are indices into these tables.
#pragma once

#include "d3d.h"

#define MAX_DRIVERS 5
#define MAX_DISPLAY_MODES 52
#define MAX_DEVICES 10
#define MAX_ZBUFFER_FORMATS 8

#define D3DFE_DESCRIPTION_SIZE 258  // szDescription of a driver
#define D3DFE_DEVICENAME_SIZE 50    // szName of a device

// The free figures keep this much back for the odd small surface the driver makes itself.
#define D3DFE_MEMORY_RESERVE 32768u
// What the memory queries answer, without asking DirectDraw, while D3DFE_NOMEMORYCHECK is set.
#define D3DFE_UNCHECKED_MEMORY 0x10000000u

struct D3DFEDriverInfo {
    GUID guid;                                   // the driver's GUID; all zero for the primary display driver
    char szDescription[D3DFE_DESCRIPTION_SIZE];  // enumerated description: the Devices menu text
    DDCAPS ddHALCaps;                            // hardware capabilities (dwCaps2: FLIPNOVSYNC, CANRENDERWINDOWED)
    BOOL bCanRenderWindowed;                     // primary driver that can render in a window; 0 = full screen only
    BOOL bSharedVideoMemory;                     // free surface memory equals free Z memory: taken as one pool
    DWORD dwTotalVideoMemory;                    // total bytes; driver 0 also counts the desktop's surface
    DWORD dwFreeZBufferMemory;                   // free bytes for Z-buffers, less the reserve
    DWORD dwFreeVideoMemory;                     // free bytes for surfaces, less the reserve
};

struct D3DFEDisplayMode {
    DWORD dwWidth;   // pixels
    DWORD dwHeight;  // pixels
    DWORD dwBpp;     // bits per pixel, 16 or more
};

struct D3DFEDeviceInfo {
    BOOL bHardware;                                  // HAL or T&L HAL device
    D3DDEVICEDESC7 desc;                             // as enumerated: dwDevCaps, dwDeviceRenderBitDepth, deviceGUID
    int nZFormats;                                   // 0 to MAX_ZBUFFER_FORMATS
    DDPIXELFORMAT ddpfZFormats[MAX_ZBUFFER_FORMATS];  // sorted by 100 x Z depth + stencil depth, smallest first
    char szName[D3DFE_DEVICENAME_SIZE];              // enumerated name: the Devices menu text ('&' of T&L made 'n')
};

struct D3DFE_CONFIG {
    int nDrivers;                                                // 0 to MAX_DRIVERS
    D3DFEDriverInfo Driver[MAX_DRIVERS];                         // enumeration order; 0 is the primary display driver
    int nModes[MAX_DRIVERS];                                     // modes kept per driver
    D3DFEDisplayMode Mode[MAX_DRIVERS][MAX_DISPLAY_MODES];       // deepest first, larger first within a depth
    int nDefaultMode[MAX_DRIVERS];                               // 640x480x16, or 0 when the driver has none
    int nDevices[MAX_DRIVERS];                                   // devices kept per driver
    D3DFEDeviceInfo Device[MAX_DRIVERS][MAX_DEVICES];            // enumeration order, the null device left out
};

extern D3DFE_CONFIG D3DFEConfig;

// Fills D3DFEConfig: 1 on success, 0 (after its log line, and a message box when DirectX itself
// is missing) when the machine cannot run the shell.
int D3DFEGetDirectDrawConfig(void);

// Free and total bytes of the pool that surfaces with these DDSCAPS_ bits draw on; 0 when the
// query fails; D3DFE_UNCHECKED_MEMORY with D3DFE_NOMEMORYCHECK.
DWORD D3DFEFreeVideoMemoryInfo(IDirectDraw7* lpDD, DWORD dwCaps);
DWORD D3DFETotalVideoMemoryInfo(IDirectDraw7* lpDD, DWORD dwCaps);
// Measures a driver's free figures into its row: the two queries with their fall-backs, the
// reserve, and whether the pool is shared.
void D3DFEMeasureFreeVideoMemory(IDirectDraw7* lpDD, D3DFEDriverInfo* driver);

// First device of the driver with this GUID, or -1 (always -1 for a null GUID, and for the T&L
// device while D3DFE_NOTNL is set).
int D3DFEFindDevice(int nDriver, const GUID* guid);
// The T&L device, else the HAL device, else device 0.
int D3DFEPreferredDevice(int nDriver);
// First mode of the driver with exactly these values, or -1.
int D3DFEFindMode(int nDriver, DWORD dwWidth, DWORD dwHeight, DWORD dwBpp);
// The DDBD_ bit of dwDeviceRenderBitDepth for a depth in bits; 0 for an unknown depth.
DWORD D3DFEBppToDDBD(DWORD dwBpp);
// Number of set bits.
DWORD CountBits(DWORD dwMask);

// Checked access to the tables: null for an index outside what was enumerated.
const D3DFEDriverInfo* D3DFEGetDriver(int nDriver);
const D3DFEDisplayMode* D3DFEGetMode(int nDriver, int nMode);
const D3DFEDeviceInfo* D3DFEGetDevice(int nDriver, int nDevice);
const DDPIXELFORMAT* D3DFEGetZFormat(int nDriver, int nDevice, int nZFormat);
// Z depth in bits of a device's format, 0 when the format does not exist.
DWORD D3DFEZFormatDepth(int nDriver, int nDevice, int nZFormat);
