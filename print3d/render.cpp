// Drawing of text windows: nine-slice panels for the title bar and the body, then the titles
// and the body's lines as glyph quads from the font texture, clipped to the window, with the
// caller's device states saved before and restored after.
//
// A scale > 0 draws the large font at that size; any other scale draws the small font at its
// fixed size, in measuring as in drawing.
#include "printer.h"

namespace print3d {
namespace {

// Large font: 27 virtual pixels high per unit of scale, cells 29/255 of the texture high.
// Small font: 12 virtual pixels high, cells 12/255 high.
constexpr float kLargeHeight = 27.0f;
constexpr float kLargeCell = 29.0f / 255.0f;
constexpr float kLargeTopInset = 1.0f / 230.0f;
constexpr float kSmallHeight = 12.0f;
constexpr float kSmallCell = 12.0f / 255.0f;
constexpr float kSmallTopInset = 0.0001f;
constexpr float kLargeSpace = 10.0f;  // virtual pixels per unit of scale
constexpr float kSmallSpace = 5.0f;

// -- Saved device states --

constexpr D3DRENDERSTATETYPE kSavedRenderStates[] = {
    D3DRENDERSTATE_FOGENABLE,        D3DRENDERSTATE_ZENABLE,  D3DRENDERSTATE_ZFUNC,
    D3DRENDERSTATE_SPECULARENABLE,   D3DRENDERSTATE_ALPHABLENDENABLE, D3DRENDERSTATE_SRCBLEND,
    D3DRENDERSTATE_DESTBLEND,        D3DRENDERSTATE_SHADEMODE,
};
struct StageState {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
};
constexpr StageState kSavedStageStates[] = {
    {0, D3DTSS_TEXCOORDINDEX}, {0, D3DTSS_COLOROP},   {1, D3DTSS_COLOROP},   {0, D3DTSS_ALPHAOP},
    {1, D3DTSS_ALPHAOP},       {0, D3DTSS_COLORARG1}, {0, D3DTSS_COLORARG2}, {0, D3DTSS_ALPHAARG1},
    {0, D3DTSS_ALPHAARG2},     {0, D3DTSS_MAGFILTER}, {0, D3DTSS_MINFILTER},
};
constexpr size_t kRenderStateCount = sizeof kSavedRenderStates / sizeof kSavedRenderStates[0];
constexpr size_t kStageStateCount = sizeof kSavedStageStates / sizeof kSavedStageStates[0];

// Valid only between the two SwapTextRenderStates calls of one D3DTPrint3DDisplayWindow.
struct SavedStates {
    LPDIRECTDRAWSURFACE7 texture = nullptr;  // not referenced: the caller keeps it alive
    DWORD renderStates[kRenderStateCount] = {};
    DWORD stageStates[kStageStateCount] = {};
} saved;

// -- Panels --

// Vertices at (column, row) of the 4 x 4 grid of slice edges.
constexpr int kPanelGrid[16][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1},
                                   {2, 2}, {3, 2}, {2, 3}, {3, 3}, {1, 3}, {1, 2}, {0, 3}, {0, 2}};
// Eighteen triangles: the four 6 x 6 corners keep their texels, edges and centre stretch the
// texels from 6 to 10.
WORD panelIndices[54] = {0, 2, 1,  2,  3,  1,  2,  4,  3,  4,  5,  3,  4,  6,  5,  6,  7,  5,
                        5, 7, 8,  7,  9,  8,  8,  9,  10, 9,  11, 10, 8,  10, 12, 8,  12, 13,
                        13, 12, 14, 13, 14, 15, 13, 15, 3, 1,  3,  15, 3,  5,  13, 5,  8,  13};
constexpr float kPanelTexels[4] = {0.0f, 6.0f, 10.0f, 16.0f};

bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

}  // namespace

float MeasureText(float scale, const char* text) {
    if (!text) return 0.0f;
    const bool large = scale > 0.0f;
    const float* widths = large ? bigGlyphWidth : smallGlyphWidth;
    const float factor = large ? 255.0f * scale : 255.0f;
    float width = 0.0f;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == ' ') width += large ? kLargeSpace * scale : kSmallSpace;
        else if (IsDigit(*p)) width += factor * widths['0'];  // digits advance alike
        else width += factor * widths[*p];
    }
    return width;
}

int DrawWindowPanel(DWORD h, D3DCOLOR colour, float z, float x, float y, float width, float height) {
    if (!printer.initialised || !WindowInUse(h) || (colour >> 24) == 0) return 0;
    const Print3DWindow& w = windowTable[h];
    const float columns[4] = {x * printer.scaleX, (x + 6.0f) * printer.scaleX, (x + width - 6.0f) * printer.scaleX,
                              (x + width) * printer.scaleX};
    const float rows[4] = {y * printer.scaleY, (y + 6.0f) * printer.scaleY, (y + height - 6.0f) * printer.scaleY,
                           (y + height) * printer.scaleY};
    D3DTLVERTEX vertices[16];
    for (int i = 0; i < 16; ++i) {
        const int col = kPanelGrid[i][0], row = kPanelGrid[i][1];
        vertices[i] = D3DTLVERTEX{columns[col], rows[row], z, 1.0f - z, colour, 0,
                                  kPanelTexels[col] / 16.0f, 1.0f - kPanelTexels[row] / 16.0f};
    }

    // Blending needs a Z test that always passes; without one the panels are drawn opaque.
    const bool opaque = (w.flags & kWindowOpaque) || !printer.zAlwaysCapable;
    LPDIRECT3DDEVICE7 device = printer.printerDevice;
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, opaque ? FALSE : TRUE);
    const DWORD slot = (w.flags & kWindowFlat) ? (opaque ? 4 : 2) : (opaque ? 3 : 1);
    device->SetTexture(0, printer.textureSurfaces[slot]);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, vertices, 16, panelIndices, 54, 0);
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    return 1;
}

void DrawTextQuads(DWORD h, float z, float x, float y, float scale, D3DCOLOR colour, const char* text) {
    if (!printer.initialised || h >= kMaxWindows || !text) return;
    const float scaleX = printer.scaleX, scaleY = printer.scaleY;
    const bool large = scale > 0.0f;
    const float charW = large ? scaleX * scale * 255.0f : scaleX * 255.0f;
    const float charH = large ? scaleY * scale * kLargeHeight : scaleY * kSmallHeight;

    float px = x * scaleX, py = y * scaleY;
    const float lineOrigin = px;
    float pending = 0.0f;  // advance of the previous glyph, applied when the next one is placed

    bool clip = false;
    float clipRight = 0.0f, clipBottom = 0.0f;
    if (h != 0) {
        if (!WindowInUse(h)) return;
        const Print3DWindow& w = windowTable[h];
        clip = true;
        clipRight = (w.x + w.width - 6.0f) * scaleX;
        clipBottom = (w.y + w.height + 9.0f) * scaleY;
        if (w.flags & kWindowTitle) clipBottom += w.titleScale > 0.0f ? scaleY * w.titleScale * 25.0f : scaleY * 8.0f;
    }

    const float* glyphU = large ? bigGlyphU : smallGlyphU;
    const float* glyphV = large ? bigGlyphV : smallGlyphV;
    const float* glyphWidth = large ? bigGlyphWidth : smallGlyphWidth;
    const float topInset = large ? kLargeTopInset : kSmallTopInset;
    const float cell = large ? kLargeCell : kSmallCell;
    const float digitAdvance = charW * glyphWidth['0'];

    D3DTLVERTEX* v = printer.textVertices;
    DWORD quads = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (DWORD read = 0; read < kMaxStringLength && p[read]; ++read) {
        const unsigned c = p[read];
        if (c == ' ') {
            px += large ? charW * kLargeSpace / 255.0f : scaleX * kSmallSpace;
            continue;
        }
        if (c == '\n') {
            px = lineOrigin - pending;  // the next glyph's pending advance brings it back
            py += charH;
            continue;
        }
        px += pending;
        const float uLeft = glyphU[c];
        const float vTop = glyphV[c] - topInset;
        float du = glyphWidth[c];
        float cv = cell;
        float qw = charW * du;
        float qh = charH;
        pending = IsDigit(c) ? digitAdvance : qw;
        if (du <= 0.0f) continue;  // no glyph: nothing to draw, no advance

        if (clip) {
            if (px > clipRight || py > clipBottom) continue;
            if (px < clipRight && clipRight < px + qw) {
                // Cut the glyph at the edge, its texture in proportion.
                du *= (clipRight - px) / qw;
                qw = clipRight - px;
            }
            if (py < clipBottom && clipBottom < py + qh) {
                cv *= (clipBottom - py) / charH;
                qh = clipBottom - py;
            }
        }

        // Top-left, top-right, bottom-left, bottom-right; the larger v is the glyph's top.
        v[0] = D3DTLVERTEX{px, py, z, 1.0f - z, colour, 0, uLeft, vTop};
        v[1] = D3DTLVERTEX{px + qw, py, z, 1.0f - z, colour, 0, uLeft + du, vTop};
        v[2] = D3DTLVERTEX{px, py + qh, z, 1.0f - z, colour, 0, uLeft, vTop - cv};
        v[3] = D3DTLVERTEX{px + qw, py + qh, z, 1.0f - z, colour, 0, uLeft + du, vTop - cv};
        v += 4;
        ++quads;
    }

    LPDIRECT3DDEVICE7 device = printer.printerDevice;
    device->SetTexture(0, printer.textureSurfaces[kFontSlot]);
    if (quads > 0) {
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, printer.textVertices, quads * 4,
                                     printer.quadIndices, quads * 6, 0);
    }
}

void SwapTextRenderStates(int mode) {
    LPDIRECT3DDEVICE7 device = printer.printerDevice;
    if (!device) return;
    if (mode == 0) {
        saved.texture = nullptr;
        if (device->GetTexture(0, &saved.texture) == D3D_OK && saved.texture) saved.texture->Release();
        for (size_t i = 0; i < kStageStateCount; ++i)
            device->GetTextureStageState(kSavedStageStates[i].stage, kSavedStageStates[i].type, &saved.stageStates[i]);
        for (size_t i = 0; i < kRenderStateCount; ++i) device->GetRenderState(kSavedRenderStates[i], &saved.renderStates[i]);

        // Text is always drawn, over everything.
        device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
        device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
        device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        // The texture's white and alpha modulated by the vertex colour.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
        device->SetRenderState(D3DRENDERSTATE_FOGENABLE, FALSE);
        device->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, FALSE);
        device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
    } else if (mode == 1) {
        for (size_t i = 0; i < kRenderStateCount; ++i) device->SetRenderState(kSavedRenderStates[i], saved.renderStates[i]);
        device->SetTexture(0, saved.texture);
        for (size_t i = 0; i < kStageStateCount; ++i)
            device->SetTextureStageState(kSavedStageStates[i].stage, kSavedStageStates[i].type, saved.stageStates[i]);
        saved.texture = nullptr;
    }
}

}  // namespace print3d

using namespace print3d;

void D3DTPrint3DDisplayWindow(DWORD dwWin) {
    if (!printer.initialised) {
        OutputDebugStringA(
            "D3DTPrint3DDisplayWindow : You must call D3DTPrint3DSetTextures() at least ONCE\n"
            "before using this function!!!\n");
        return;
    }
    if (!WindowInUse(dwWin)) return;
    const Print3DWindow& w = windowTable[dwWin];

    SwapTextRenderStates(0);
    float barHeight = 0.0f;
    if (w.flags & kWindowTitle) {
        barHeight = w.titleScale > 0.0f ? w.titleScale * 23.5f + 16.0f : 24.0f;
        if (!(w.flags & kWindowNoPanel)) DrawWindowPanel(dwWin, w.titleBarColour, 0.0f, w.x, w.y, w.width, barHeight);
        DrawTextQuads(dwWin, 0.0f, w.x + 6.0f, w.y + 7.0f, w.titleScale, w.leftTitleColour, w.leftTitle);
        // Right-aligned, but never over the left title.
        float rx = w.width - MeasureText(w.titleScale, w.rightTitle) - 6.0f;
        if (rx < w.titleWidth) rx = w.titleWidth;
        DrawTextQuads(dwWin, 0.0f, w.x + rx, w.y + 7.0f, w.titleScale, w.rightTitleColour, w.rightTitle);
    }
    if (w.flags & kWindowBody) {
        if (!(w.flags & kWindowNoPanel)) DrawWindowPanel(dwWin, w.bodyColour, 0.0f, w.x, w.y + barHeight, w.width, w.height);
        for (DWORD i = 0; i < w.lineCount; ++i) {
            const float lineY = w.textScale > 0.0f ? i * w.textScale * 29.0f + barHeight : i * 12.0f + barHeight;
            DrawTextQuads(dwWin, 0.0f, w.x + 6.0f, w.y + lineY + 6.0f, w.textScale, w.textColour,
                          w.text + size_t{i} * w.lineStride);
        }
    }
    SwapTextRenderStates(1);
}
