// The 3D text printer: windows of text drawn by the Direct3D device itself, as alpha-blended
// screen-space quads from an embedded font, so that text shows in full-screen modes and over 3D
// scenes without GDI.
//
// Positions and sizes are given in a virtual screen of 640 x 480 units and scaled to the render
// target that DTPrint3DInit was given. Windows (a title bar with a left and a right title, and a
// body of fixed-width lines filled printf-style, with word wrap and scrolling) live in a table of
// 500 slots; a handle is the slot's index, 1 to 499. Windows do not depend on the device: they
// survive D3DTPrint3DFreeResources and a new DTPrint3DInit.
//
// Single-threaded, like the device it draws with. A handle outside the table is ignored by every
// call.
#pragma once

#include "d3d.h"

// -- Set-up and release --
// Uploads the font and panel textures and prepares the vertex memory for `lpDev` and a render
// target of dwWidth x dwHeight pixels. Call again after every change of device or target size;
// a second call releases what the first one made. Returns 1 on success, 0 on failure.
int DTPrint3DInit(LPDIRECT3DDEVICE7 lpDev, LPDIRECTDRAW7 lpDD, DWORD dwWidth, DWORD dwHeight);
// Releases the textures and the vertex memory; the windows stay.
void D3DTPrint3DFreeResources();

// -- Window options (D3DTPrint3DChangeWindowOptions) --
// Applied in this order, so an ON and an OFF given together end OFF. The last four can only be
// set, never cleared.
#define TEXTWIN_BODY_ON 0x01
#define TEXTWIN_BODY_OFF 0x02
#define TEXTWIN_TITLE_ON 0x04
#define TEXTWIN_TITLE_OFF 0x08
#define TEXTWIN_OPAQUE 0x10    // panels drawn without blending
#define TEXTWIN_NO_PANEL 0x20  // text only
#define TEXTWIN_FIT 0x40       // fit the size to the text now and after each output
#define TEXTWIN_FLAT 0x80      // panels without the bevel

// -- Windows --
// A window whose body holds `dwColumns` characters a line and `dwLines` lines. Returns its
// handle, or 0 when memory runs out. The 500th creation wraps to handle 1 (the oldest window is
// reused) with a warning on the debug output.
DWORD D3DTPrint3DCreateWindow(DWORD dwColumns, DWORD dwLines);
void D3DTPrint3DRemoveWindow(DWORD dwWin);
// Removes every window; handles go on counting from where they were.
void D3DTPrint3DRemoveAllWindows();
void D3DTPrint3DChangeWindowOptions(DWORD dwWin, DWORD dwOptions);
// Colours of the body and its text, the body's font scale (> 0 the large font at that size, < 0
// the small font), and the place and size in percent of the screen.
void D3DTPrint3DPlaceWindow(DWORD dwWin, D3DCOLOR dwBodyColour, D3DCOLOR dwTextColour, float fTextScale,
                            float fPosX, float fPosY, float fSizeX, float fSizeY);
// Colours and scale of the title bar; a non-null text replaces that title (at most 999
// characters are kept).
void D3DTPrint3DWriteTitle(DWORD dwWin, D3DCOLOR dwBarColour, float fTitleScale, D3DCOLOR dwLeftColour,
                           const char* pszLeft, D3DCOLOR dwRightColour, const char* pszRight);
// Appends printf-style text to the body, wrapping words at spaces and scrolling when the body is
// full. The formatted text is bounded by the size of the body.
void D3DTPrint3DWriteText(DWORD dwWin, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
// Fits the window to its text: 0 width and height, 1 width only, 2 height only.
void D3DTPrint3DFitWindow(DWORD dwWin, DWORD dwWhat);
// A fitted window at (fPosX, fPosY) percent of the screen with a title bar (a title and the key
// legend F1, F2, F3, Esc at its right) and a body holding `pszText`, either of which may be null.
// Returns the handle, 0 when creation failed, and (DWORD)-1 when both texts are null.
DWORD D3DTPrint3DCreateTitledWindow(float fPosX, float fPosY, DWORD dwColumns, const char* pszTitle,
                                    const char* pszText);

// -- Drawing --
// Draws the window with the device given to DTPrint3DInit, inside the caller's BeginScene and
// EndScene. The device states it changes are restored before it returns.
void D3DTPrint3DDisplayWindow(DWORD dwWin);
