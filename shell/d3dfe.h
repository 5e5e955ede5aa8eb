// The host shell's public header: the contract between the shell and the one application it
// hosts, and the shell's state record.
//
// The shell owns the process entry point (WinMain), the window, the DirectDraw and Direct3D
// objects, the render loop, the menus and the command line. The application defines the six
// callbacks declared below under exactly these names and speaks to the shell only through
// SetShellPreferences, called from its SetupApplication.
#pragma once

#include "d3d.h"

// -- Preference word (D3DFEState.dwFlags) --
// Given by the application through SetShellPreferences and extended by the command line.
#define D3DFE_SECONDARY 0x00000001u          // start on driver 1; from SetShellPreferences also full screen
#define D3DFE_RGBDEVICE 0x00000002u          // start on device 0 (the software RGB device)
#define D3DFE_REFDEVICE 0x00000004u          // start on the reference rasterizer (wins over RGBDEVICE)
#define D3DFE_ZBUFFER 0x00000008u            // Z-buffer on
#define D3DFE_SINGLEBUFFER 0x00000010u       // start single-buffered
#define D3DFE_TRIPLEBUFFER 0x00000020u       // start triple-buffered
#define D3DFE_CLEAR 0x00000040u              // clear the render target every frame
#define D3DFE_FULLSCREEN 0x00000080u         // start in full screen
#define D3DFE_PRIMARYONLY 0x00000100u        // the Devices menu offers driver 0 only
#define D3DFE_SECONDARYONLY 0x00000200u      // driver 1 only, always full screen
#define D3DFE_FORCEZBUFFER 0x00000400u       // Z-buffer always on; no Z Buffer item, F5 does nothing
#define D3DFE_NOZBUFFER 0x00000800u          // Z-buffer keeps its start state; no item, F5 does nothing
#define D3DFE_FORCESINGLEBUFFER 0x00001000u  // single buffering; no buffering items
#define D3DFE_FORCEDOUBLEBUFFER 0x00002000u  // double buffering; no buffering items
#define D3DFE_FORCETRIPLEBUFFER 0x00004000u  // triple buffering; no buffering items
#define D3DFE_FORCECLEAR 0x00008000u         // clear on; no Clear item, F6 does nothing
#define D3DFE_NOCLEAR 0x00010000u            // clear off; no Clear item, F6 does nothing
#define D3DFE_FORCEFULLSCREEN 0x00020000u    // full screen; no Full Screen item (Alt+Enter still toggles)
#define D3DFE_NOSINGLEBUFFER 0x00040000u     // no Single Buffer item
#define D3DFE_NOTRIPLEBUFFER 0x00080000u     // no Triple Buffer item
#define D3DFE_MAXWIDTH1024 0x00100000u       // modes wider than 1024 pixels are not offered
#define D3DFE_FIXEDSIZE 0x00200000u          // no sizing border; the window cannot be resized
#define D3DFE_NOZCLEAR 0x00400000u           // the shell never clears the Z-buffer
#define D3DFE_SMALLWINDOW 0x00800000u        // a 320 x 240 client area (dropped with full screen)
#define D3DFE_NOTIMER 0x01000000u            // no frame-rate timer; the rate is measured every frame
#define D3DFE_STENCIL 0x02000000u            // prefer, and offer, Z-buffer formats with stencil
#define D3DFE_NOVSYNC 0x04000000u            // start without waiting for the vertical blank
#define D3DFE_NOTNL 0x08000000u              // never choose nor list the T&L hardware device
#define D3DFE_QUIET 0x10000000u              // application failures are neither logged nor shown
#define D3DFE_NOMENU 0x20000000u             // no menu bar; full-screen, Z and Clear toggles do nothing
#define D3DFE_NOMEMORYCHECK 0x80000000u      // video-memory figures no longer limit anything

// The command line's BUFFER= clears every buffering preference with this mask.
#define D3DFE_BUFFERINGMASK                                                                        \
    (D3DFE_FORCESINGLEBUFFER | D3DFE_FORCEDOUBLEBUFFER | D3DFE_FORCETRIPLEBUFFER |                 \
     D3DFE_NOSINGLEBUFFER | D3DFE_NOTRIPLEBUFFER)

// -- Sizes of the shell's texts and tables --
#define D3DFE_TITLE_SIZE 128           // szTitle
#define D3DFE_CAPTUREDIR_SIZE 256      // szCaptureDir
#define D3DFE_PAUSEDMESSAGE_SIZE 64    // szPausedMessage
#define D3DFE_PAUSEDMESSAGE_MAXLEN 62  // longest paused message kept
#define D3DFE_MESSAGE_SIZE 512         // szMessage
#define D3DFE_MAX_ACCELERATORS 50      // accel: the application's entries plus the shell's seven
#define D3DFE_SHELL_ACCELERATORS 7

// -- The shell's state: one global record --
// Zero-filled at program load, given its defaults by the first step of WinMain. Switches (b...)
// hold 0 or 1; indices (n...) are signed, -1 meaning none; sizes and counts (dw...) unsigned.
// The shell owns every object and handle in it.
struct D3DFE_STATE {
    // -- DirectX objects: created by D3DFEInitialiseDirect3D, released by D3DFEReleaseAll --
    IDirectDraw7* lpDD;               // DirectDraw object of the current driver
    IDirectDrawSurface7* lpDDSPrimary;  // primary (front) surface
    IDirectDrawSurface7* lpDDSBack;   // back buffer, the device's render target; null full screen single-buffered
    IDirectDrawSurface7* lpDDSZBuffer;  // Z-buffer; null while the Z-buffer is off
    IDirectDrawClipper* lpDDClipper;  // clipper on the window, set on the primary in window mode
    IDirect3D7* lpD3D;                // Direct3D object of the current driver
    IDirect3DDevice7* lpD3DDevice;    // the device; the argument of RenderScene

    // -- Window and screen --
    MSG msg;                          // the message loop's current message; its wParam is the exit code
    HWND hWnd;                        // the shell's one window, never re-created during a run
    WNDCLASSA wndClass;               // the registered window class "VarnelClass"
    HICON hIcon;                      // the application's icon, set as class icon after SetupApplication
    DWORD dwScreenWidth;              // GDI screen width in pixels (start-up, then WM_DISPLAYCHANGE)
    DWORD dwScreenHeight;             // GDI screen height in pixels
    DWORD dwGDIBpp;                   // GDI colour depth in bits per pixel
    DWORD dwWindowStyle;              // window style; loses WS_THICKFRAME with D3DFE_FIXEDSIZE
    DWORD dwWindowWidth;              // client width: the render width in window mode
    DWORD dwWindowHeight;             // client height: the render height in window mode
    int nWindowX;                     // screen x of the window's outer top-left corner
    int nWindowY;                     // screen y of the window's outer top-left corner
    DWORD dwWindowOuterWidth;         // outer width: client plus borders
    DWORD dwWindowOuterHeight;        // outer height: client plus caption, menu bar and borders
    DWORD dwFrameWidth;               // outer width minus client width (D3DFEComputeWindowRect)
    DWORD dwFrameHeight;              // outer height minus client height (D3DFEComputeWindowRect)
    DWORD dwMaxWindowWidth;           // largest client width; lowered to the screen width at start
    DWORD dwMaxWindowHeight;          // largest client height; lowered to the screen height at start
    DWORD dwMinWindowWidth;           // smallest client width
    DWORD dwMinWindowHeight;          // smallest client height

    // -- Menus and keys: rebuilt by every set-up (bar) or once at launch (accelerators) --
    HMENU hMenuBar;                   // the shell's menu bar; null between a release and the next set-up
    HMENU hMenuFile;                  // File pop-up (with the application's File items merged in)
    HMENU hMenuDevices;               // Devices pop-up: drivers, then devices of the current driver
    HMENU hMenuBuffering;             // Buffering pop-up; null when every item is forced away
    HMENU hMenuModes;                 // Modes pop-up: Full Screen, then the current driver's modes
    HMENU hAppMenu;                   // the application's own menu, merged into the bar, never destroyed by the shell
    ACCEL accel[D3DFE_MAX_ACCELERATORS];  // combined table: the application's entries, then the shell's seven
    HACCEL hAccel;                    // the application's table, then (from launch on) the combined one

    // -- Run state: frames are drawn only while bReady is 1, bPaused 0 and bMinimized 0 --
    BOOL bPaused;                     // rendering suspended (start-up, inactive, re-creating, ending)
    BOOL bMinimized;                  // the window is minimised
    BOOL bReady;                      // Direct3D is fully set up
    BOOL bIgnoreSizeMove;             // the shell is moving or restyling the window itself: WM_SIZE/WM_MOVE ignored
    BOOL bWindowSizeSet;              // the client size was given explicitly: start-up re-places the window
    BOOL bDisplayChanged;             // the desktop's mode changed since the last set-up
    BOOL bViewInitialised;            // InitView succeeded; DestroyView is owed
    BOOL bAutoKill;                   // the run ends by itself after nAutoKillFrames frames
    BOOL bAutoKillFired;              // the frame limit ended the run: exit code 555
    BOOL bClipCursorPending;          // full screen: confine the cursor before the next frame
    BOOL bInactive;                   // the last WM_ACTIVATEAPP took the activation away: frames wait for it
    int nChanging;                    // releases and set-ups under way (nesting depth); nothing they cause re-creates
    BOOL bSizeChangedMeanwhile;       // a WM_SIZE arrived during a change: the window is read again after it

    // -- Current settings: indices into D3DFEConfig, and per-frame switches --
    int nDriver;                      // DirectDraw driver; 0 is the primary display driver
    BOOL bFullScreen;                 // exclusive full-screen mode instead of a window
    int nMode;                        // display mode of the current driver (used in full screen)
    BOOL bZBuffer;                    // a Z-buffer is created
    int nBufferingMode;               // 1 single, 2 double, 3 triple (full screen; a window always blits)
    int nDevice;                      // Direct3D device of the current driver
    int nZFormat;                     // Z-buffer format of the current device
    BOOL bVSync;                      // flips and window blits wait for the vertical blank
    BOOL bClear;                      // the render target is cleared before each frame
    BOOL bNoZClear;                   // the shell never clears the Z-buffer (the application does)
    DWORD dwClearColor;               // D3DCOLOR of the render-target clear
    DWORD dwRequestedDepth;           // Z depth asked for by DEPTH= (16, 24, 32; 0 any)
    DWORD dwRequestedStencil;         // stencil depth asked for by STENCIL= (1, 2, 4, 8; 0 any)

    // -- Counters, timing and automation --
    int dwFrameCount;                 // frames presented since the program started; never reset (signed)
    DWORD dwFramesSinceFPS;           // frames presented since the last frame-rate timer tick
    DWORD dwFPS;                      // last measured frame rate, frames per second
    int nAutoKillFrames;              // frame limit of the automatic end
    int nCaptureFrame;                // frame after which one capture is taken; -1 none
    int nSetting;                     // SETTING= value; kept, no further effect
    DWORD dwCounterFrequency;         // low 32 bits of the performance-counter frequency; all ones = not queried yet
    LARGE_INTEGER liLastCounter;      // performance counter at the previous frame
    BOOL bCursorVisible;              // whether the shell has the mouse cursor shown

    // -- Preferences, requests and texts --
    DWORD dwFlags;                    // the preference word (D3DFE_ bits); only ever gains bits from the application
    char szTitle[D3DFE_TITLE_SIZE];   // window title and caption of every message box
    char szCaptureDir[D3DFE_CAPTUREDIR_SIZE];  // directory prefix of captures: empty, or ending in '/'
    char szPausedMessage[D3DFE_PAUSEDMESSAGE_SIZE];  // shown while paused with no frame to show
    DWORD dwDefaultScreenWidth;       // full-screen width asked for by "_DefaultScreenWidth"
    DWORD dwDefaultScreenHeight;      // full-screen height asked for by "_DefaultScreenHeight"
    DWORD dwDefaultScreenBpp;         // full-screen depth asked for by "_DefaultScreenBPP" (0 = the desktop's)
    DWORD dwCmdWidth;                 // WIDTH= from the command line; 0 none
    DWORD dwCmdHeight;                // HEIGHT= from the command line; 0 none
    DWORD dwCmdBpp;                   // BPP= from the command line (16, 24, 32); 0 none
    char szMessage[D3DFE_MESSAGE_SIZE];  // scratch text for log lines and message boxes
};

extern D3DFE_STATE D3DFEState;

// -- The application's side: six callbacks the application defines under these names --
// Called once at start-up, after the window exists and the machine is enumerated, before the
// shell reads its own command-line options. appCommandLine is the command line in capitals
// without the shell's options; it stays valid until the program ends. The result is not used.
BOOL SetupApplication(HINSTANCE hInstance, HWND hWnd, char* appCommandLine);
// After every set-up, as its last step: width and height are the render size. 0 = failure.
BOOL InitView(IDirectDraw7* lpDD, IDirect3D7* lpD3D, IDirect3DDevice7* lpD3DDevice, DWORD dwWidth,
              DWORD dwHeight);
// Once per frame; brackets its drawing with BeginScene and EndScene itself. 0 = failure.
BOOL RenderScene(IDirect3DDevice7* lpD3DDevice);
// Before every release of the device, only after a successful InitView.
void DestroyView(void);
// Sees every message first, before the shell's own handling; the result is ignored.
LRESULT AppWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Once at the end of a run in which SetupApplication was called.
void CloseApplication(void);

// -- The shell's side --
// Main form: title (null keeps the current one), the application's menu, accelerator table and
// icon (null ones keep the previous values), and preference bits ORed into dwFlags.
// Named-default form: when title is one of "_DefaultPausedMessage", "_DefaultClearColor",
// "_DefaultWindowWidth", "_DefaultWindowHeight", "_DefaultScreenWidth", "_DefaultScreenHeight",
// "_DefaultScreenBPP", value carries that default (a text's address, a D3DCOLOR or a number)
// and nothing else changes. Returns TRUE when the call changed something, FALSE otherwise.
BOOL SetShellPreferences(const char* title, HMENU hMenu, HACCEL hAccel, HICON hIcon, UINT_PTR value);
