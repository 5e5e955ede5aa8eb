// The shell's own routines, for the shell's sources and its tests. Applications include d3dfe.h
// only.
#pragma once

#include <cstddef>
#include <cstdio>

#include "d3dfe.h"
#include "d3dfe_commands.h"
#include "d3dfe_config.h"

// -- Start, loop and end (winmain.cpp) --
#define D3DFE_TIMER_ID 99
#define D3DFE_TIMER_PERIOD 2000
#define D3DFE_APPCOMMANDLINE_SIZE 508  // the application's share of the command line
#define D3DFE_AUTOKILL_EXITCODE 555

// Gives D3DFEState its start values (the first step of WinMain).
void D3DFESetDefaults(void);
// Ends the run from anywhere: releases everything and destroys the window, whose WM_DESTROY
// posts the WM_QUIT that ends the message loop.
void D3DFEShutdown(void);
// Shows or hides the cursor without letting the system's display counter drift.
void D3DFEShowCursor(int show);
// First Z format of the device with (wantStencil) or without a stencil part; 0 when none.
int D3DFEDefaultZFormat(int nDriver, int nDevice, DWORD wantStencil);
// Applies DEPTH= and STENCIL= to nZFormat: the last matching format of the current device wins.
void D3DFEApplyRequestedZFormat(void);
// The message loop; returns when WM_QUIT arrives.
void D3DFEMessageLoop(void);

// -- Debug output and boxes (log.cpp) --
// Formats into szMessage (bounded) and writes it to the debugger output.
void D3DFELog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into szMessage (bounded) and shows it in a message box captioned with szTitle.
int D3DFEMessageBox(HWND owner, UINT type, const char* format, ...) __attribute__((format(printf, 3, 4)));

// -- Command line (cmdline.cpp) --
#define D3DFE_CMDLINE_MAXLEN 299     // longer command lines are cut at the last whole option
#define D3DFE_VALUE_MAXLEN 31        // longer numeric values cannot be numbers of 32 bits anyway
#define D3DFE_CAPTUREDIR_MAXLEN 246  // longer capture directories are refused

void D3DFEMakeAppCommandLine(const char* commandLine, char* appCommandLine, size_t appCommandLineSize);
void D3DFERemoveOption(char* appCommandLine, const char* option);
void D3DFEParseCommandLine(char* commandLine);

// -- Frames (render.cpp) --
int D3DFERender(void);
int CheckForLostSurfaces(void);
DWORD D3DFEMeasureFPS(void);
void CALLBACK D3DFETimerProc(HWND hWnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);
void D3DFEPauseDisplay(void);
void D3DFEPaintPaused(HWND hWnd);
// The window-mode present: a blit of the back buffer into the client area, at most
// dwWindowWidth x dwWindowHeight of it.
HRESULT D3DFEBlitToWindow(BOOL bWaitVSync);

// -- Window procedure (wndproc.cpp) --
LRESULT CALLBACK D3DFEWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
int D3DFEHandleWM_SIZE(LRESULT* lResult, HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
int D3DFEHandleWM_SIZING(LRESULT* lResult, HWND hWnd, UINT uMsg, WPARAM wParam, RECT* lpRect);
// The client size a proposed outer rectangle may have: the size limits, then what the free video
// memory can hold, then the limits again.
void D3DFEClampClientSize(DWORD* w, DWORD* h);

// -- Set-up and release (setup.cpp) --
int D3DFEInitialiseDirect3D(int nDriver, BOOL bFullScreen, int nMode, BOOL bZBuffer, int nBufferingMode,
                            int nDevice, int nZFormat);
void D3DFEReleaseAll(void);
void D3DFEComputeWindowRect(void);
// A size of the state record as the int that window calls take, at most the largest int.
inline int D3DFEIntSize(DWORD size) { return size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size); }
// A change (check, release, set-up) is under way between these two calls; they nest. Release and
// set-up change the cooperative level, the display mode and the window, and a host may answer
// with WM_SIZE, WM_DISPLAYCHANGE or an activation at once, inside them: the window procedure
// never starts another re-creation meanwhile. When the outermost change ends, a size the window
// received meanwhile that differs from the render size comes back as a posted WM_SIZE.
void D3DFEBeginChange(void);
void D3DFEEndChange(void);

// -- Menus and accelerators (menus.cpp) --
int D3DFEBuildMenus(void);
void D3DFEUpdateMenus(void);
void D3DFEBuildAccelerators(void);

// -- Screen capture (capture.cpp) --
int D3DFEScreenCapture(const char* prefix);
int D3DFEFileExists(const char* path);
// Writes a 24-bit bottom-up BMP of a copied surface to an open file: 1 on success; *stage tells
// which part failed (0 file header, 1 information header, 2 rows).
int D3DFEWriteCaptureBMP(FILE* file, const BYTE* pixels, LONG pitch, DWORD width, DWORD height,
                         const DDPIXELFORMAT* format, int* stage);

// -- Checks and safe mode (checks.cpp) --
int D3DFECheckRenderingVariables(int* nDriver, BOOL* bFullScreen, int* nMode, BOOL* bZBuffer, int* nZFormat,
                                 int* nBufferingMode, int* nDevice, int modeToWindow);
int D3DFECheckWindowMemory(int nDriver, DWORD w, DWORD h, BOOL bZBuffer, DWORD zDepth);
int D3DFECheckFullScreenMemory(int nDriver, DWORD w, DWORD h, DWORD bpp, BOOL bZBuffer, DWORD zDepth,
                               DWORD buffers, DWORD totalMemory, DWORD freeZBufferMemory);
