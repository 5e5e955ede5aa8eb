// The window model: the table of text windows, their placement, colours, options and titles,
// and the body's text with word wrap and scrolling. Nothing here touches the device.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printer.h"

namespace print3d {

// Static storage starts zeroed: every slot is free with null buffers before the first creation.
Print3DWindow windowTable[kMaxWindows];
DWORD nextWindow = 1;

namespace {

// The largest text buffer a window may ask for. Keeps every byte index, and the bound the
// cursor is checked against, inside 32 bits.
constexpr uint64_t kMaxTextBuffer = 0x7FFFFFFF;

uint64_t TextBufferSize(DWORD columns, DWORD lines) {
    return (uint64_t{columns} + 2) * (uint64_t{lines} + 2);
}

Print3DWindow* UsedWindow(DWORD h) { return WindowInUse(h) ? &windowTable[h] : nullptr; }

// Appends `count` characters to the body of `w`. A space whose following word would not fit
// on the line becomes a line break; a line that is full breaks before the next character; a
// newline ends the line and is not stored; output past the last line scrolls the body up.
void AppendText(Print3DWindow& w, const char* chars, size_t count) {
    const DWORD stride = w.lineStride;
    const DWORD lines = w.lineCount;
    // A body without lines or columns shows nothing; its output is dropped.
    if (lines == 0 || stride < 2) return;
    const uint64_t bufferSize = TextBufferSize(stride - 1, lines);
    const uint64_t cursorBound = (uint64_t{lines} + 1) * (uint64_t{stride} + 1);

    DWORD line = w.cursor / stride;
    DWORD column = w.cursor % stride;
    for (size_t i = 0; i < count; ++i) {
        const char c = chars[i];
        // Every store is checked against the buffer, though the wrap rules keep the cursor
        // inside the lines.
        auto put = [&](char value) {
            if (w.cursor < bufferSize) w.text[w.cursor] = value;
        };
        if (c == ' ') {
            // k: the next word's length plus the space and the line's terminator.
            size_t end = i + 1;
            while (end < count && chars[end] != ' ' && chars[end] != '\n') ++end;
            const uint64_t k = (end - (i + 1)) + 2;
            if (k < stride && column + k > stride) {
                put(0);
                ++line;
                w.cursor = line * stride;
                column = 0;
                continue;  // the space is dropped at the break
            }
        }
        if (column == stride - 1) {  // the line holds its maximum of columns characters
            put(0);
            ++w.cursor;
            ++line;
            column = 0;
        }
        while (line >= lines) {
            // Scroll: lines 1 .. lines-1 move up one line and the last line starts empty, so
            // that no remains of what it held show behind shorter output.
            std::memmove(w.text, w.text + stride, size_t{stride} * (lines - 1));
            std::memset(w.text + size_t{stride} * (lines - 1), 0, stride);
            w.cursor -= stride;
            --line;
            column = 0;
        }
        if (c == '\n') {
            put(0);
            ++line;
            w.cursor = line * stride;
            column = 0;
            continue;
        }
        if (w.cursor < cursorBound) {
            put(c);
            ++w.cursor;
        }
        ++column;
    }
}

void CopyTitle(char* dst, const char* src) {
    // A title longer than its buffer is cut to fit rather than written past it.
    size_t n = std::strlen(src);
    if (n > kTitleBufferSize - 1) n = kTitleBufferSize - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace
}  // namespace print3d

using namespace print3d;

DWORD D3DTPrint3DCreateWindow(DWORD dwColumns, DWORD dwLines) {
    DWORD h = nextWindow;
    if (h >= kMaxWindows) {
        // Handles wrap to 1 and the oldest windows are reused.
        h = 1;
        D3DTPrint3DRemoveWindow(h);
        OutputDebugStringA("\nD3DTPrint3DCreateWindow WARNING: MAX_WINDOWS overflow.\n");
    } else if (windowTable[h].flags & kWindowInUse) {
        D3DTPrint3DRemoveWindow(h);
    }

    Print3DWindow& w = windowTable[h];
    w.flags = kWindowInUse | kWindowBody | kWindowTitle;
    w.lineStride = dwColumns + 1;
    w.lineCount = dwLines;
    const uint64_t textSize = TextBufferSize(dwColumns, dwLines);
    if (textSize <= kMaxTextBuffer) {
        w.text = static_cast<char*>(std::calloc(textSize, 1));
    }
    w.leftTitle = static_cast<char*>(std::malloc(kTitleBufferSize));
    w.rightTitle = static_cast<char*>(std::malloc(kTitleBufferSize));
    if (!w.text || !w.leftTitle || !w.rightTitle) {
        // Nothing half made is left in the table: the slot is freed, and the next creation
        // takes it again since the count did not move on.
        OutputDebugStringA("\nD3DTPrint3DCreateWindow : No memory enough for Text Buffer.\n");
        D3DTPrint3DRemoveWindow(h);
        return 0;
    }

    w.cursor = 0;
    w.leftTitle[0] = 0;
    w.rightTitle[0] = 0;
    w.titleScale = 1.0f;
    w.titleWidth = 0.0f;
    w.leftTitleColour = 0xFFFFFF00;
    w.rightTitleColour = 0xFFFFFF00;
    w.titleBarColour = 0xFF3030FF;
    w.textScale = 0.5f;
    w.textColour = 0xFFFFFFFF;
    w.bodyColour = 0xFF8080FF;
    w.x = 0.0f;
    w.y = 0.0f;
    w.width = 20.0f;
    w.height = 20.0f;

    nextWindow = h + 1;
    return h;
}

void D3DTPrint3DRemoveWindow(DWORD dwWin) {
    if (dwWin >= kMaxWindows) return;
    Print3DWindow& w = windowTable[dwWin];
    if (w.flags & kWindowInUse) {
        std::free(w.text);
        std::free(w.leftTitle);
        std::free(w.rightTitle);
        w.text = nullptr;
        w.leftTitle = nullptr;
        w.rightTitle = nullptr;
    }
    w.flags = 0;
}

void D3DTPrint3DRemoveAllWindows() {
    for (DWORD h = 0; h < kMaxWindows; ++h) D3DTPrint3DRemoveWindow(h);
}

void D3DTPrint3DChangeWindowOptions(DWORD dwWin, DWORD dwOptions) {
    Print3DWindow* w = UsedWindow(dwWin);
    if (!w) return;
    if (dwOptions & TEXTWIN_BODY_ON) w->flags |= kWindowBody;
    if (dwOptions & TEXTWIN_BODY_OFF) w->flags &= ~kWindowBody;
    if (dwOptions & TEXTWIN_TITLE_ON) w->flags |= kWindowTitle;
    if (dwOptions & TEXTWIN_TITLE_OFF) w->flags &= ~kWindowTitle;
    if (dwOptions & TEXTWIN_OPAQUE) w->flags |= kWindowOpaque;
    if (dwOptions & TEXTWIN_NO_PANEL) w->flags |= kWindowNoPanel;
    if (dwOptions & TEXTWIN_FIT) {
        w->flags |= kWindowFit;
        D3DTPrint3DFitWindow(dwWin, 0);
    }
    if (dwOptions & TEXTWIN_FLAT) w->flags |= kWindowFlat;
}

void D3DTPrint3DPlaceWindow(DWORD dwWin, D3DCOLOR dwBodyColour, D3DCOLOR dwTextColour, float fTextScale,
                            float fPosX, float fPosY, float fSizeX, float fSizeY) {
    Print3DWindow* w = UsedWindow(dwWin);
    if (!w) return;
    w->bodyColour = dwBodyColour;
    w->textColour = dwTextColour;
    w->textScale = fTextScale;
    // Percent of the 640 x 480 virtual screen.
    w->x = fPosX * 6.4f;
    w->y = fPosY * 4.8f;
    w->width = fSizeX * 6.4f;
    w->height = fSizeY * 4.8f;
}

void D3DTPrint3DWriteTitle(DWORD dwWin, D3DCOLOR dwBarColour, float fTitleScale, D3DCOLOR dwLeftColour,
                           const char* pszLeft, D3DCOLOR dwRightColour, const char* pszRight) {
    Print3DWindow* w = UsedWindow(dwWin);
    if (!w) return;
    w->titleBarColour = dwBarColour;
    w->titleScale = fTitleScale;
    w->leftTitleColour = dwLeftColour;
    w->rightTitleColour = dwRightColour;
    if (pszLeft) CopyTitle(w->leftTitle, pszLeft);
    if (pszRight) CopyTitle(w->rightTitle, pszRight);
    w->titleWidth = MeasureText(w->titleScale, w->leftTitle) + 10.0f;
}

void D3DTPrint3DWriteText(DWORD dwWin, const char* pszFormat, ...) {
    Print3DWindow* w = UsedWindow(dwWin);
    if (!w || !pszFormat) return;
    // The formatted text is bounded by a buffer of about the body's size: text beyond it would
    // scroll away anyway.
    const size_t size = (size_t{w->lineCount} + 1) * (size_t{w->lineStride} + 1);
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer) return;  // the output is dropped
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(buffer, size, pszFormat, args);
    va_end(args);
    AppendText(*w, buffer, strnlen(buffer, size));
    std::free(buffer);
    if (w->flags & kWindowFit) D3DTPrint3DFitWindow(dwWin, 0);
}

void D3DTPrint3DFitWindow(DWORD dwWin, DWORD dwWhat) {
    Print3DWindow* w = UsedWindow(dwWin);
    if (!w) return;
    if (dwWhat == 0 || dwWhat == 1) {
        float width = 0.0f;
        if (w->flags & kWindowTitle) {
            // The right title (the key legend, say) always has its place beside the left one.
            width = MeasureText(w->titleScale, w->leftTitle) + MeasureText(w->titleScale, w->rightTitle) + 12.0f;
        }
        for (DWORD i = 0; i < w->lineCount; ++i) {
            const float lineWidth = MeasureText(w->textScale, w->text + size_t{i} * w->lineStride);
            if (lineWidth > width) width = lineWidth;
        }
        w->width = width - 2.0f + 16.0f;
    }
    if (dwWhat == 0 || dwWhat == 2) {
        DWORD lines = 1;
        if (w->cursor != 0 && w->lineCount >= 2) {
            for (DWORD i = w->lineCount; i-- > 0;) {
                if (w->text[size_t{i} * w->lineStride] != 0) {
                    lines = i + 1;
                    break;
                }
            }
        }
        w->height = w->textScale > 0.0f ? lines * w->textScale * 29.0f + 16.0f : lines * 12.0f + 16.0f;
    }
}

DWORD D3DTPrint3DCreateTitledWindow(float fPosX, float fPosY, DWORD dwColumns, const char* pszTitle,
                                    const char* pszText) {
    if (!pszTitle && !pszText) return static_cast<DWORD>(-1);

    const D3DCOLOR textColour = pszTitle ? 0xFFFFFFFF : 0xFFFFFF30;
    const D3DCOLOR bodyColour = pszTitle ? 0xE02030FF : 0xE02020B0;
    DWORD options = TEXTWIN_FIT;
    if (!pszText) options |= TEXTWIN_BODY_OFF;
    if (!pszTitle) options |= TEXTWIN_TITLE_OFF;

    const DWORD h = D3DTPrint3DCreateWindow(dwColumns, pszTitle ? 50 : 1);
    if (h == 0) return 0;
    D3DTPrint3DPlaceWindow(h, bodyColour, textColour, 0.5f, fPosX, fPosY, 20.0f, 20.0f);
    if (pszTitle) {
        // Codes 1 to 4 are the key legend glyphs: F1, F2, F3 and Esc.
        static const char kKeyLegend[] = {1, 2, 3, 4, 0};
        D3DTPrint3DWriteTitle(h, 0xE02020B0, 0.6f, 0xFFFFFF30, pszTitle, 0xFFFFFF30, kKeyLegend);
    }
    if (pszText) AppendText(windowTable[h], pszText, std::strlen(pszText));  // not a format
    D3DTPrint3DChangeWindowOptions(h, options);
    return h;
}
