// Private to the text printer: its state, the window table and the steps that set-up, the
// window model and drawing share. Tests include it to look inside; nothing else does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "font_data.h"
#include "print3d.h"

namespace print3d {

// -- Limits --
constexpr DWORD kMaxWindows = 500;         // table slots; handle 0 means "the whole screen"
constexpr DWORD kTitleBufferSize = 1000;   // each title holds at most 999 characters
constexpr DWORD kMaxQuads = 5000;          // glyph quads of one string, one indexed draw
constexpr DWORD kMaxStringLength = 5000;   // characters of one string that drawing reads
constexpr DWORD kTextureSlots = 5;         // 0 the font, 1 to 4 the panel images
constexpr DWORD kFontSlot = 0;

// -- Window flags --
constexpr DWORD kWindowInUse = 0x01;
constexpr DWORD kWindowBody = 0x02;
constexpr DWORD kWindowTitle = 0x04;
constexpr DWORD kWindowOpaque = 0x10;
constexpr DWORD kWindowNoPanel = 0x20;
constexpr DWORD kWindowFit = 0x40;
constexpr DWORD kWindowFlat = 0x80;

// One text window. Positions and sizes are virtual pixels of the 640 x 480 screen.
struct Print3DWindow {
    DWORD flags;                // kWindow* bits; 0 = free slot
    char* text;                 // (columns + 2) x (lines + 2) bytes; line i at i x lineStride
    DWORD lineStride;           // columns + 1: each line ends in a zero byte
    DWORD lineCount;            // lines of the body
    DWORD cursor;               // byte index in `text` where output continues
    float titleScale;           // title font size: > 0 large font at this scale, < 0 small font
    float titleWidth;           // width of the left title + 10
    D3DCOLOR leftTitleColour;
    D3DCOLOR rightTitleColour;
    D3DCOLOR titleBarColour;
    char* leftTitle;            // kTitleBufferSize bytes
    char* rightTitle;           // kTitleBufferSize bytes
    float textScale;            // body font size, as titleScale
    D3DCOLOR textColour;
    D3DCOLOR bodyColour;
    float x, y;                 // top-left corner
    float width, height;        // size; height is the body's, below the title bar
};

// The printer serves one device at a time; module-level, one instance.
struct PrinterState {
    LPDIRECTDRAW7 printerDirectDraw = nullptr;  // as given to DTPrint3DInit (not referenced)
    LPDIRECT3DDEVICE7 printerDevice = nullptr;  // as given to DTPrint3DInit (not referenced)
    float scaleX = 1.0f;                        // render-target pixels per virtual pixel
    float scaleY = 1.0f;
    int hardwareDevice = 0;       // HAL or TnL HAL: textures are managed by Direct3D
    int zAlwaysCapable = 0;       // D3DPCMPCAPS_ALWAYS for triangles: panels can be blended
    int initialised = 0;          // 1 after a complete DTPrint3DInit; drawing checks it
    int resourcesReleased = 1;    // 0 while textures or vertex memory may be held
    int firstUpload = 1;          // the first upload of the run clears the surface slots
    LPDIRECTDRAWSURFACE7 systemSurfaces[kTextureSlots] = {};   // system-memory copies
    LPDIRECTDRAWSURFACE7 textureSurfaces[kTextureSlots] = {};  // what the device samples
    D3DTLVERTEX* textVertices = nullptr;  // kMaxQuads x 4 vertices from the C heap
    WORD quadIndices[kMaxQuads * 6] = {};  // fixed: two triangles per quad
};

extern PrinterState printer;
extern Print3DWindow windowTable[kMaxWindows];
extern DWORD nextWindow;  // handle the next creation uses

// The six glyph tables, indexed by character code. A zero width: no glyph for that code.
inline const float* const bigGlyphU = font::glyphTables[0];       // left u, large font
inline const float* const bigGlyphV = font::glyphTables[1];       // v of the cell's top edge
inline const float* const bigGlyphWidth = font::glyphTables[2];   // width in u units
inline const float* const smallGlyphU = font::glyphTables[3];
inline const float* const smallGlyphV = font::glyphTables[4];
inline const float* const smallGlyphWidth = font::glyphTables[5];

// -- Set-up --
// Uploads one square ARGB 4444 texture into `slot`: mode 0 a panel image (16-bit pixels after a
// 16-byte header, alpha stored inverted), mode 1 an 8-bit alpha image (white pixels). Returns 1
// on success, 0 on failure with a line on the debug output.
int UpLoad4444(DWORD slot, const void* data, DWORD size, DWORD mode);

// -- Window model --
inline bool WindowInUse(DWORD h) { return h < kMaxWindows && (windowTable[h].flags & kWindowInUse); }

// -- Drawing --
// Width in virtual pixels of `text` as DrawTextQuads advances the pen: scale > 0 the large font,
// otherwise the small one. Codes without a glyph, the newline included, measure 0.
float MeasureText(float scale, const char* text);
// Draws the nine-slice panel of window h; 1 when drawn, 0 when not (not initialised, alpha 0).
int DrawWindowPanel(DWORD h, D3DCOLOR colour, float z, float x, float y, float width, float height);
// Draws one string as glyph quads, clipped to window h (0: not clipped).
void DrawTextQuads(DWORD h, float z, float x, float y, float scale, D3DCOLOR colour, const char* text);
// Mode 0 saves the caller's device states and sets the printer's; mode 1 restores them.
void SwapTextRenderStates(int mode);

}  // namespace print3d
