// Frame-rate figures and the start-up choice of a Z-buffer format.
#include "fixture.h"

namespace {

class FramesTest : public ShellTest {};

TEST_F(FramesTest, TimerHalvesTheFramesOfTwoSecondsOrReportsZero) {
    D3DFE_STATE& s = D3DFEState;
    struct Case {
        BOOL ready, paused, minimized;
        DWORD frames, fps;
    } cases[] = {
        {1, 0, 0, 121, 60}, {1, 0, 0, 1, 0}, {1, 1, 0, 121, 0}, {0, 0, 0, 121, 0}, {1, 0, 1, 121, 0},
    };
    for (const Case& c : cases) {
        s.bReady = c.ready;
        s.bPaused = c.paused;
        s.bMinimized = c.minimized;
        s.dwFramesSinceFPS = c.frames;
        s.dwFPS = 999;
        D3DFETimerProc(nullptr, WM_TIMER, D3DFE_TIMER_ID, 0);
        EXPECT_EQ(s.dwFPS, c.fps);
        EXPECT_EQ(s.dwFramesSinceFPS, 0u);
    }
}

TEST_F(FramesTest, MeasuredRateIsTheCounterFrequencyOverOneInterval) {
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    D3DFEMeasureFPS();  // the first call queries the frequency
    EXPECT_EQ(D3DFEState.dwCounterFrequency, frequency.LowPart);
    // At least one tick passes between two calls, so the rate is at most the frequency itself.
    EXPECT_LE(D3DFEMeasureFPS(), frequency.LowPart);
}

TEST_F(FramesTest, DefaultAndRequestedZFormats) {
    int d = AddDriver("Primary", TRUE, 64u << 20, 32u << 20, 32u << 20);
    int dev = AddDevice(d, IID_IDirect3DHALDevice, "HAL", DDBD_16);
    AddZFormat(d, dev, 16, 0);   // 0
    AddZFormat(d, dev, 15, 1);   // 1
    AddZFormat(d, dev, 24, 0);   // 2
    AddZFormat(d, dev, 24, 8);   // 3
    int none = AddDevice(d, IID_IDirect3DRGBDevice, "RGB", DDBD_16);
    AddZFormat(d, none, 16, 0);

    EXPECT_EQ(D3DFEDefaultZFormat(d, dev, 0), 0);
    EXPECT_EQ(D3DFEDefaultZFormat(d, dev, D3DFE_STENCIL), 1);
    EXPECT_EQ(D3DFEDefaultZFormat(d, none, D3DFE_STENCIL), 0) << "no format with stencil";
    EXPECT_EQ(D3DFEDefaultZFormat(d, 7, 0), 0) << "no such device";

    struct Case {
        DWORD depth, stencil;
        int start, chosen;
    } cases[] = {
        {0, 0, 0, 0},    // nothing asked
        {24, 0, 0, 3},   // the last 24-bit format, with or without stencil
        {24, 8, 0, 3},
        {16, 8, 0, 0},   // no 16-bit format with 8 stencil bits: the default stays
        {16, 0, 1, 0},
        {15, 1, 0, 1},
        {32, 0, 2, 2},   // no 32-bit Z part
    };
    D3DFE_STATE& s = D3DFEState;
    s.nDriver = d;
    s.nDevice = dev;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << "/" << c.stencil);
        s.dwRequestedDepth = c.depth;
        s.dwRequestedStencil = c.stencil;
        s.nZFormat = c.start;
        D3DFEApplyRequestedZFormat();
        EXPECT_EQ(s.nZFormat, c.chosen);
    }
}

TEST_F(FramesTest, LookupsAndBitCounts) {
    EXPECT_EQ(D3DFEBppToDDBD(1), static_cast<DWORD>(0x4000));
    EXPECT_EQ(D3DFEBppToDDBD(8), static_cast<DWORD>(0x800));
    EXPECT_EQ(D3DFEBppToDDBD(16), static_cast<DWORD>(0x400));
    EXPECT_EQ(D3DFEBppToDDBD(24), static_cast<DWORD>(0x200));
    EXPECT_EQ(D3DFEBppToDDBD(32), static_cast<DWORD>(0x100));
    EXPECT_EQ(D3DFEBppToDDBD(15), 0u);
    EXPECT_EQ(CountBits(0), 0u);
    EXPECT_EQ(CountBits(0xFFFFFF00u), 24u);
    EXPECT_EQ(CountBits(0xFFFFFFFFu), 32u);
    // Lookups outside the tables find nothing rather than reading past them.
    EXPECT_EQ(D3DFEFindMode(-1, 640, 480, 16), -1);
    EXPECT_EQ(D3DFEFindMode(MAX_DRIVERS, 640, 480, 16), -1);
    EXPECT_EQ(D3DFEFindDevice(0, nullptr), -1);
    EXPECT_EQ(D3DFEGetZFormat(0, 0, 0), nullptr);
}

}  // namespace
