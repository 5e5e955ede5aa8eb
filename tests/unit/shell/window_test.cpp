// The window's geometry: its rectangle from the client size, and the limits a drag is held to.
#include "fixture.h"

namespace {

class WindowTest : public ShellTest {};

// Where AdjustWindowRect puts the outer edges relative to the client for this style and bar.
RECT Borders(DWORD style, BOOL menu) {
    RECT r = {0, 0, 0, 0};
    AdjustWindowRect(&r, style, menu);
    return r;
}

TEST_F(WindowTest, WindowRectIsCentredButNotAbove38) {
    D3DFE_STATE& s = D3DFEState;
    s.dwWindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
    RECT b = Borders(s.dwWindowStyle, TRUE);
    struct Case {
        DWORD screenW, screenH, w, h;
        LONG left, top;  // client corner before the borders are added
    } cases[] = {
        {1024, 768, 640, 480, 192, 144},
        {640, 480, 640, 480, 0, 38},      // centred top 0 is raised to 38
        {1024, 768, 1024, 700, 0, 38},    // centred top 34 too
        {800, 600, 5000, 4000, 0, 38},    // larger than the screen: at the edge, not wrapped around
        {800, 600, 2147483647, 2147483647, 0, 38},  // the largest a command line gives: no overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " on " << c.screenW << "x" << c.screenH);
        s.dwScreenWidth = c.screenW;
        s.dwScreenHeight = c.screenH;
        s.dwWindowWidth = c.w;
        s.dwWindowHeight = c.h;
        D3DFEComputeWindowRect();
        EXPECT_EQ(s.nWindowX, c.left + b.left);
        EXPECT_EQ(s.nWindowY, c.top + b.top);
        EXPECT_EQ(s.dwFrameWidth, static_cast<DWORD>(b.right - b.left));
        EXPECT_EQ(s.dwFrameHeight, static_cast<DWORD>(b.bottom - b.top));
        EXPECT_EQ(s.dwWindowOuterWidth, c.w + s.dwFrameWidth);
        EXPECT_EQ(s.dwWindowOuterHeight, c.h + s.dwFrameHeight);
    }
    // Without a menu bar the frame is lower by the bar's height.
    DWORD withMenu = s.dwFrameHeight;
    s.dwFlags |= D3DFE_NOMENU;
    D3DFEComputeWindowRect();
    EXPECT_LT(s.dwFrameHeight, withMenu);
    EXPECT_EQ(s.dwFrameHeight, static_cast<DWORD>(Borders(s.dwWindowStyle, FALSE).bottom - Borders(s.dwWindowStyle, FALSE).top));
}

struct SizingCase {
    const char* what;
    RECT proposed;
    BOOL shared, zBuffer;
    DWORD freeVideo, freeZ;
    int zFormat;  // index in the HAL device's formats: 0 is 16 bits, 1 is 24+8
    LONG clientW, clientH;
};

TEST_F(WindowTest, SizingHoldsLimitsAndShrinksToFreeMemory) {
    const DWORD MB = 1u << 20;
    const LONG fw = 8, fh = 46;  // the non-client part of the test's window
    const SizingCase cases[] = {
        {"ordinary drag", {100, 100, 100 + fw + 500, 100 + fh + 400}, 1, 0, 64 * MB, 64 * MB, 0, 500, 400},
        {"below the minimum", {100, 100, 100 + fw + 50, 100 + fh + 60}, 1, 0, 64 * MB, 64 * MB, 0, 128, 128},
        {"left edge dragged past the minimum", {300, 100, 200 + fw + 100, 100 + fh + 300}, 1, 0, 64 * MB, 64 * MB, 0, 128, 300},
        {"smaller than the frame", {100, 100, 102, 103}, 1, 0, 64 * MB, 64 * MB, 0, 128, 128},
        {"above the maximum", {0, 0, fw + 2000, fh + 2000}, 1, 0, 64 * MB, 64 * MB, 0, 1024, 768},
        // 1000 x 700 x 16 bits = 1400000 bytes > 1 MB: the wider side shrinks.
        {"one pool, no Z", {0, 0, fw + 1000, fh + 700}, 1, 0, MB, MB, 0, 8 * MB / (16 * 700), 700},
        {"one pool with Z", {0, 0, fw + 1000, fh + 700}, 1, 1, MB, MB, 0, 8 * MB / (32 * 700), 700},
        {"ties shrink the height", {0, 0, fw + 700, fh + 700}, 1, 0, MB / 2, MB / 2, 0, 700, 4 * MB / (16 * 700)},
        {"taller than wide", {0, 0, fw + 300, fh + 700}, 1, 0, MB / 4, MB / 4, 0, 300, 2 * MB / (16 * 300)},
        // Two pools: the 32-bit Z-buffer first against the Z pool, then the surface against the other.
        {"two pools, Z too large", {0, 0, fw + 800, fh + 600}, 0, 1, 4 * MB, MB / 2, 1, 4 * MB / (32 * 600), 600},
        {"two pools, surface too large", {0, 0, fw + 800, fh + 600}, 0, 1, MB / 2, 4 * MB, 1, 4 * MB / (16 * 600), 600},
        {"shrinking stops at the minimum", {0, 0, fw + 800, fh + 600}, 1, 0, 4096, 4096, 0, 128, 600},
    };
    for (const SizingCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        MakeWindowMachine(64 * MB, c.freeVideo);
        D3DFEDriverInfo& driver = D3DFEConfig.Driver[0];
        driver.dwFreeZBufferMemory = c.freeZ;
        driver.bSharedVideoMemory = c.shared;
        D3DFE_STATE& s = D3DFEState;
        s.dwFrameWidth = fw;
        s.dwFrameHeight = fh;
        s.bZBuffer = c.zBuffer;
        s.nZFormat = c.zFormat;
        RECT r = c.proposed;
        D3DFEHandleWM_SIZING(nullptr, nullptr, WM_SIZING, WMSZ_BOTTOMRIGHT, &r);
        EXPECT_EQ(r.left, c.proposed.left);
        EXPECT_EQ(r.top, c.proposed.top);
        EXPECT_EQ(r.right - r.left - fw, c.clientW);
        EXPECT_EQ(r.bottom - r.top - fh, c.clientH);
    }
}

}  // namespace
