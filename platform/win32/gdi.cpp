// The GDI subset: device contexts of windows, of the screen and in memory, stock pens, brushes and
// fonts, rectangles and text in the built-in font, and the bitmap queries. Drawing on a window
// lands in its client framebuffer and is shown when the DC is released; drawing in a memory DC
// lands in the selected bitmap, in that bitmap's own pixel format.
#include <algorithm>
#include <cstring>

#include "win32/core.h"

namespace varnel::win32 {

namespace {
// Where a DC draws: a window's framebuffer or a bitmap, with the DC's origin in it.
struct Canvas {
    // After CanvasOf succeeds, exactly one of `window` and `dib` is set, and Fill chooses its path
    // by testing `dib`.
    Window* window = nullptr;
    Dib* dib = nullptr;
    int originX = 0, originY = 0;  // where DC coordinate (0, 0) falls
    int width = 0, height = 0;
};

// Returns false when there is nothing to draw on: a screen DC, a window that is gone or has an
// empty framebuffer, or a memory DC without a usable bitmap. Rectangle and TextOutA report that
// case as success.
bool CanvasOf(const Dc& dc, Canvas* c) {
    if (dc.kind == DcKind::Memory) {
        Dib* dib = DibOf(dc.bitmap);
        if (!dib || dib->width <= 0 || dib->height <= 0) return false;
        c->dib = dib;
        c->width = dib->width;
        c->height = dib->height;
        return true;
    }
    if (dc.kind == DcKind::Screen) return false;  // the desktop shows nothing of ours
    Window* w = GetWindow(dc.hwnd);
    if (!w || w->fbWidth <= 0 || w->fbHeight <= 0) return false;
    c->window = w;
    c->width = w->fbWidth;
    c->height = w->fbHeight;
    if (dc.kind == DcKind::WholeWindow) {
        // The framebuffer holds only the client area, while this DC counts from the window's
        // corner. With client.left 4 and client.top 23, DC point (4, 23) lands on pixel (0, 0),
        // and the frame gets negative coordinates that Fill clips away.
        c->originX = -w->client.left;
        c->originY = -w->client.top;
    }
    return true;
}

// Counts the zero bits below the lowest set bit: 0x07E0 gives 5. A zero mask gives 0 rather than
// looping forever.
int Shift(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
}

// Scales 0..255 to the range of the mask's field, rounding to nearest, and moves it into place.
// The mask's bits must be contiguous. For value 128 and mask 0x07E0 the maximum is 63, (128 * 63 +
// 127) / 255 is 32, and the result is 32 << 5 = 0x400.
uint32_t Encode(uint8_t value, uint32_t mask) {
    if (!mask) return 0;
    int s = Shift(mask);
    uint32_t max = mask >> s;
    return ((uint32_t(value) * max + 127) / 255) << s;
}

// Writes a run of pixels of one colour into a bitmap row, in the bitmap's format.
void FillDibRun(Dib& dib, int x0, int x1, int y, COLORREF color) {
    // There are no bounds checks from here on: x0, x1 and y must already be clipped to the bitmap,
    // as Fill does.
    uint8_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    // Rows are stored bottom-up, so y = 0 is the last row in memory: in a bitmap 10 high it is row
    // 9.
    uint8_t* row = &dib.bits[size_t(dib.height - 1 - y) * size_t(dib.stride)];
    if (dib.bpp <= 8) {
        // The nearest colour of the table.
        unsigned best = 0;
        // Larger than the greatest possible distance, 3 * 255 * 255 = 195075, so the first entry
        // is always taken as a start. Of equally near colours the lowest index wins, and an empty
        // table leaves index 0.
        int bestDistance = 1 << 30;
        for (size_t i = 0; i < dib.colors.size(); ++i) {
            const RGBQUAD& q = dib.colors[i];
            int d = (q.rgbRed - r) * (q.rgbRed - r) + (q.rgbGreen - g) * (q.rgbGreen - g) + (q.rgbBlue - b) * (q.rgbBlue - b);
            if (d < bestDistance) bestDistance = d, best = unsigned(i);
        }
        for (int x = x0; x < x1; ++x) {
            if (dib.bpp == 8) {
                row[x] = uint8_t(best);
            } else if (dib.bpp == 4) {
                // Two pixels share a byte, the even x in the high half, so the neighbour's half
                // must be kept. x = 5 is the low half of byte 2.
                uint8_t& v = row[x >> 1];
                v = (x & 1) ? uint8_t((v & 0xF0) | best) : uint8_t((v & 0x0F) | (best << 4));
            } else {
                // The leftmost pixel is the top bit of its byte: x = 10 is bit 0x20 of byte 1. The
                // other seven bits are preserved.
                uint8_t bit = uint8_t(0x80 >> (x & 7));
                row[x >> 3] = best ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
            }
        }
        return;
    }
    if (dib.bpp == 24) {
        for (int x = x0; x < x1; ++x) row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
        return;
    }
    // The remaining depths are described by the channel masks. The value is the same for the whole
    // run, so it is worked out once; a channel with a zero mask contributes nothing.
    uint32_t v = Encode(r, dib.masks[0]) | Encode(g, dib.masks[1]) | Encode(b, dib.masks[2]);
    for (int x = x0; x < x1; ++x) {
        if (dib.bpp == 16) {
            row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8);
        } else {
            std::memcpy(&row[4 * x], &v, 4);
        }
    }
}

// Grows the window's single dirty rectangle to the bounding box of everything drawn since the last
// flush; right and bottom are exclusive. (0, 0, 10, 10) followed by (50, 50, 60, 60) gives (0, 0,
// 60, 60), untouched pixels included.
void MarkDirty(Window& w, int x0, int y0, int x1, int y1) {
    if (w.hasDirty) {
        w.dirty.left = std::min<LONG>(w.dirty.left, x0);
        w.dirty.top = std::min<LONG>(w.dirty.top, y0);
        w.dirty.right = std::max<LONG>(w.dirty.right, x1);
        w.dirty.bottom = std::max<LONG>(w.dirty.bottom, y1);
    } else {
        w.dirty = RECT{x0, y0, x1, y1};
        w.hasDirty = true;
    }
}

// Fills [x0, x1) x [y0, y1) in DC coordinates, clipped to the canvas.
void Fill(Canvas& c, int x0, int y0, int x1, int y1, COLORREF color) {
    // The origin is added before clipping, because the limits are those of the canvas and not of
    // the DC. Rectangle and TextOutA do no clipping themselves and depend on this.
    x0 = std::max(x0 + c.originX, 0);
    y0 = std::max(y0 + c.originY, 0);
    x1 = std::min(x1 + c.originX, c.width);
    y1 = std::min(y1 + c.originY, c.height);
    if (x0 >= x1 || y0 >= y1) return;
    if (c.dib) {
        for (int y = y0; y < y1; ++y) FillDibRun(*c.dib, x0, x1, y, color);
        return;
    }
    // A COLORREF has red in its low byte, the framebuffer has blue there, so the channels swap
    // places: 0x0000FF (red) becomes 0xFF0000.
    uint32_t pixel = (uint32_t(GetRValue(color)) << 16) | (uint32_t(GetGValue(color)) << 8) | GetBValue(color);
    Window& w = *c.window;
    for (int y = y0; y < y1; ++y) std::fill_n(&w.pixels[size_t(y) * size_t(w.fbWidth) + size_t(x0)], x1 - x0, pixel);
    MarkDirty(w, x0, y0, x1, y1);
}

// The dirty rectangle belongs to the window, not to the DC, so flushing one DC also shows what was
// drawn through the window's other DCs.
void FlushDc(Dc& dc) {
    if (dc.kind != DcKind::Client && dc.kind != DcKind::WholeWindow) return;
    Window* w = GetWindow(dc.hwnd);
    if (!w || !w->hasDirty) return;
    RECT d = w->dirty;
    // Cleared before presenting, with the rectangle already copied, so that anything drawn while
    // PresentWindow runs starts a new rectangle and is not forgotten.
    w->hasDirty = false;
    PresentWindow(*w, &d);
}

// Each DC starts with the default stock objects, so attributes set on an earlier DC of the same
// window do not carry over. The DC lives in the state's table until its handle is taken out.
HDC NewDc(DcKind kind, HWND hwnd) {
    State& s = S();
    auto dc = std::make_unique<Dc>();
    dc->kind = kind;
    dc->hwnd = hwnd;
    dc->pen = s.stock[BLACK_PEN];
    dc->brush = s.stock[WHITE_BRUSH];
    dc->font = s.stock[SYSTEM_FONT];
    dc->bitmap = kind == DcKind::Memory ? s.defaultBitmap : nullptr;
    return As<HDC>(s.dcs.Add(std::move(dc)));
}
}  // namespace

// The pointer leads into the GDI object itself and must not be kept past that object's deletion.
// Handles of pens, brushes and fonts give null.
Dib* DibOf(HGDIOBJ bitmap) {
    GdiObject* o = GetGdiObject(bitmap);
    return o && o->type == GdiType::Bitmap ? &o->dib : nullptr;
}

// Unlike ReleaseDC, this drops the DCs without presenting what was drawn. Memory DCs belong to no
// window and stay.
void ReleaseWindowDcs(HWND hwnd) {
    for (uintptr_t h : S().dcs.Handles())
        if (Dc* dc = S().dcs.Get(h); dc && dc->hwnd == hwnd && dc->kind != DcKind::Memory) S().dcs.Take(h);
}

}  // namespace varnel::win32

using namespace varnel::win32;

// Every successful call makes a new DC that the caller has to give back with ReleaseDC. A null or
// desktop handle yields a screen DC, on which drawing succeeds without effect.
HDC WINAPI GetDC(HWND hwnd) {
    if (!hwnd || hwnd == GetDesktopWindow()) return NewDc(DcKind::Screen, nullptr);
    Window* w = GetWindow(hwnd);
    if (!w) {
        SetLastError(1400);
        return nullptr;
    }
    return NewDc(DcKind::Client, hwnd);
}

HDC WINAPI GetWindowDC(HWND hwnd) {
    if (!hwnd || hwnd == GetDesktopWindow()) return NewDc(DcKind::Screen, nullptr);
    if (!GetWindow(hwnd)) {
        SetLastError(1400);
        return nullptr;
    }
    return NewDc(DcKind::WholeWindow, hwnd);
}

// The window argument is ignored, since the DC knows its window. Memory DCs are refused here and
// go through DeleteDC.
int WINAPI ReleaseDC(HWND, HDC hdc) {
    Dc* dc = GetDcObject(hdc);
    if (!dc || dc->kind == DcKind::Memory) return 0;
    // The flush has to come before Take, which removes the DC that it reads.
    FlushDc(*dc);
    S().dcs.Take(Raw(hdc));
    return 1;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    Window* w = GetWindow(hwnd);
    if (!w || !ps) return nullptr;
    HDC hdc = NewDc(DcKind::Client, hwnd);
    // This mark lets EndPaint refuse a DC that came from GetDC.
    GetDcObject(hdc)->paint = true;
    *ps = PAINTSTRUCT{};
    ps->hdc = hdc;
    ps->rcPaint = w->invalid ? w->invalidRect : RECT{0, 0, 0, 0};
    bool erase = w->eraseNeeded;
    // Both marks are cleared before WM_ERASEBKGND is sent, so an invalidation made by the window
    // procedure during that message survives for the next paint.
    w->invalid = false;
    w->eraseNeeded = false;
    ps->fErase = erase ? TRUE : FALSE;
    // A nonzero answer means the background was erased, so fErase becomes FALSE; on zero it stays
    // TRUE and the erasing is left to the caller.
    if (erase) ps->fErase = SendMessageA(hwnd, WM_ERASEBKGND, WPARAM(Raw(hdc)), 0) ? FALSE : TRUE;
    return hdc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    Dc* dc = GetDcObject(ps->hdc);
    if (!dc || !dc->paint) return FALSE;
    FlushDc(*dc);
    S().dcs.Take(Raw(ps->hdc));
    return TRUE;
}

// The DC is only checked for existence: window and memory DCs also get the desktop's figures.
int WINAPI GetDeviceCaps(HDC hdc, int index) {
    if (!GetDcObject(hdc)) return 0;
    State& s = S();
    switch (index) {
    case HORZRES: return int(s.desktopWidth);
    case VERTRES: return int(s.desktopHeight);
    // Multiplying by 254 and dividing by 960 is 25.4 / 96 in integers: 1920 pixels give 508 mm.
    case HORZSIZE: return int(s.desktopWidth * 254 / 960);  // millimetres at 96 dots per inch
    case VERTSIZE: return int(s.desktopHeight * 254 / 960);
    case BITSPIXEL: return int(s.desktopBpp);
    case PLANES: return 1;
    case NUMCOLORS: return s.desktopBpp <= 8 ? 20 : -1;
    case RASTERCAPS: return 0x0001 | 0x0008 | 0x0800;  // bit blits, bitmaps, stretch blits
    case VREFRESH: return int(s.desktopRefresh);
    default: return 0;
    }
}

HGDIOBJ WINAPI GetStockObject(int i) {
    if (i < 0 || i >= int(std::size(S().stock))) return nullptr;
    return S().stock[i];
}

// Returns the object that was selected before, so that the caller can put it back, or null when
// nothing was changed.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    Dc* dc = GetDcObject(hdc);
    GdiObject* o = GetGdiObject(h);
    if (!dc || !o) return nullptr;
    HGDIOBJ old = nullptr;
    switch (o->type) {
    case GdiType::Bitmap: {
        if (dc->kind != DcKind::Memory) return nullptr;
        if (!o->stock && o->selectedInto && o->selectedInto != hdc) return nullptr;  // one DC at a time
        old = dc->bitmap;
        // The old bitmap is unmarked before the new one is marked. If the same bitmap is selected
        // again, the reverse order would erase the mark just set.
        if (GdiObject* prev = GetGdiObject(old)) prev->selectedInto = nullptr;
        dc->bitmap = h;
        if (!o->stock) o->selectedInto = hdc;
        break;
    }
    // Brushes, pens and fonts get no selectedInto mark here, so several DCs may hold the same one.
    case GdiType::Brush: old = dc->brush, dc->brush = h; break;
    case GdiType::Pen: old = dc->pen, dc->pen = h; break;
    case GdiType::Font: old = dc->font, dc->font = h; break;
    }
    return old;
}

int WINAPI SetBkMode(HDC hdc, int mode) {
    Dc* dc = GetDcObject(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
    Dc* dc = GetDcObject(hdc);
    if (!dc) return 0xFFFFFFFF;  // CLR_INVALID
    COLORREF old = dc->textColor;
    // Only the three channel bytes are kept; the top byte is dropped.
    dc->textColor = color & 0xFFFFFF;
    return old;
}

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
    Dc* dc = GetDcObject(hdc);
    if (!dc) return 0xFFFFFFFF;
    COLORREF old = dc->bkColor;
    dc->bkColor = color & 0xFFFFFF;
    return old;
}

// The outline is drawn with the pen on the inside of [left, right) x [top, bottom) and the inside
// filled with the brush. Without a pen the filled area is one pixel smaller on the right and at
// the bottom, as on Windows: callers add one to cover a whole rectangle.
BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    Dc* dc = GetDcObject(hdc);
    if (!dc) return FALSE;
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    Canvas c;
    if (!CanvasOf(*dc, &c)) return TRUE;
    GdiObject* pen = GetGdiObject(dc->pen);
    GdiObject* brush = GetGdiObject(dc->brush);
    bool outline = pen && !pen->hollow;
    // For (0, 0, 10, 10) with a pen, the brush covers 1..8 and the outline lies on 0 and 9;
    // without a pen, the brush covers 0..8.
    if (brush && !brush->hollow) {
        if (outline)
            Fill(c, left + 1, top + 1, right - 1, bottom - 1, brush->color);
        else
            Fill(c, left, top, right - 1, bottom - 1, brush->color);
    }
    // An empty rectangle must be skipped: with left = right = 5 the two vertical lines would
    // otherwise fill columns 5 and 4.
    if (outline && right > left && bottom > top) {
        Fill(c, left, top, right, top + 1, pen->color);
        Fill(c, left, bottom - 1, right, bottom, pen->color);
        Fill(c, left, top, left + 1, bottom, pen->color);
        Fill(c, right - 1, top, right, bottom, pen->color);
    }
    return TRUE;
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR text, int count) {
    Dc* dc = GetDcObject(hdc);
    if (!dc || count < 0 || (!text && count > 0)) return FALSE;
    Canvas c;
    if (!CanvasOf(*dc, &c)) return TRUE;
    for (int i = 0; i < count; ++i) {
        int cx = x + i * kFontCellWidth;
        // The whole cell is painted before its dots, gaps between letters included; in TRANSPARENT
        // mode only the dots are touched.
        if (dc->bkMode == OPAQUE) Fill(c, cx, y, cx + kFontCellWidth, y + kFontCellHeight, dc->bkColor);
        // The cast keeps characters above 127 from becoming negative. In each glyph row, bit 0x10
        // is the leftmost dot; the last dot (gx 4, gy 6) covers pixels 9..10 by 13..14 of the
        // cell.
        const uint8_t* glyph = Glyph5x7(static_cast<unsigned char>(text[i]));
        // Each dot of the 5 x 7 glyph is 2 x 2 pixels, one pixel in from the cell's corner.
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                if (glyph[gy] & (0x10 >> gx))
                    Fill(c, cx + 1 + 2 * gx, y + 1 + 2 * gy, cx + 3 + 2 * gx, y + 3 + 2 * gy, dc->textColor);
    }
    return TRUE;
}

// Uses the same cell size as TextOutA's advance, so the two must change together. The selected
// font plays no part.
BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, LPSIZE size) {
    if (!GetDcObject(hdc) || !size || count < 0 || (!text && count > 0)) return FALSE;
    size->cx = count * kFontCellWidth;
    size->cy = kFontCellHeight;
    return TRUE;
}

// The given DC is only validated; the new one takes neither its format nor its objects.
HDC WINAPI CreateCompatibleDC(HDC hdc) {
    if (hdc && !GetDcObject(hdc)) return nullptr;
    return NewDc(DcKind::Memory, nullptr);
}

BOOL WINAPI DeleteDC(HDC hdc) {
    Dc* dc = GetDcObject(hdc);
    if (!dc) return FALSE;
    // Frees the bitmap for selection elsewhere and for DeleteObject. The bitmap itself outlives
    // the DC.
    if (GdiObject* bitmap = GetGdiObject(dc->bitmap); bitmap && bitmap->selectedInto == hdc) bitmap->selectedInto = nullptr;
    FlushDc(*dc);
    S().dcs.Take(Raw(hdc));
    return TRUE;
}

int WINAPI GetObjectA(HGDIOBJ h, int size, LPVOID out) {
    GdiObject* o = GetGdiObject(h);
    if (!o || o->type != GdiType::Bitmap) return 0;
    // A null buffer asks only for the size needed.
    if (!out) return int(sizeof(BITMAP));
    if (size < int(sizeof(BITMAP))) return 0;
    const Dib& d = o->dib;
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = d.width;
    bm.bmHeight = d.height;
    // Bitmaps that are not DIB sections report rows rounded up to 16 bits: 5 pixels at 24 bits are
    // 120 bits, which gives 16 bytes.
    bm.bmWidthBytes = d.dibSection ? d.stride : ((d.width * d.bpp + 15) / 16) * 2;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = WORD(d.bpp);
    // A DIB section exposes its own pixels, so the pointer is good only as long as the object;
    // other bitmaps report null.
    bm.bmBits = d.dibSection ? const_cast<uint8_t*>(d.bits.data()) : nullptr;
    std::memcpy(out, &bm, sizeof bm);
    return int(sizeof(BITMAP));
}

BOOL WINAPI DeleteObject(HGDIOBJ h) {
    GdiObject* o = GetGdiObject(h);
    if (!o) return FALSE;
    // Stock objects are shared, so deleting one reports success and leaves it in place.
    if (o->stock) return TRUE;
    if (o->selectedInto && GetDcObject(o->selectedInto)) return FALSE;  // still selected into a DC
    S().gdi.Take(Raw(h));
    return TRUE;
}

UINT WINAPI GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colors) {
    Dc* dc = GetDcObject(hdc);
    if (!dc || dc->kind != DcKind::Memory || !colors) return 0;
    GdiObject* o = GetGdiObject(dc->bitmap);
    if (!o || o->stock || !o->dib.dibSection || o->dib.bpp > 8) return 0;
    const auto& table = o->dib.colors;
    if (start >= table.size()) return 0;
    // Clamped to the end of the table: start 250 and count 10 in a table of 256 copies 6 entries.
    UINT n = UINT(std::min<size_t>(count, table.size() - start));
    std::copy_n(table.begin() + long(start), n, colors);
    return n;
}
