// The checks before a set-up: memory estimates, and the questions of safe mode.
#include "fixture.h"

namespace {

// Unsigned, so 256 * MB, which is 2^28, still fits a DWORD.
const DWORD MB = 1u << 20;

class ChecksTest : public ShellTest {
protected:
    // The seven settings the check works on, starting from the current ones.
    int d, m, zf, b, v;
    BOOL f, z;
    // Call this before each Check, then overwrite just the settings the test wants changed. The
    // locals are copies, so editing them leaves D3DFEState as it was.
    void TakeCurrent() {
        const D3DFE_STATE& s = D3DFEState;
        d = s.nDriver, f = s.bFullScreen, m = s.nMode, z = s.bZBuffer, zf = s.nZFormat, b = s.nBufferingMode,
        v = s.nDevice;
    }
    // The check gets the address of each local and answers through them, so a test reads the
    // corrected settings from the same members afterwards. Passing 1 stands for a mode picked
    // while running in a window; the default 0 covers the other ways to change a setting.
    int Check(int modeToWindow = 0) { return D3DFECheckRenderingVariables(&d, &f, &m, &z, &zf, &b, &v, modeToWindow); }
    // Looks in driver 0's table only; a mode of an added second card cannot be found this way.
    int Mode(DWORD w, DWORD h, DWORD bpp) { return D3DFEFindMode(0, w, h, bpp); }
};

// With a shared pool the frames and the Z-buffer are added up: at 16 bits, 3 x 1572864 + 2359296 =
// 7077888 bytes fit in 8388608. A sum equal to the pool still fits, as 4 x 2097152 = 8388608
// shows. With separate pools each part is compared alone, so a 32-bit Z-buffer of 3145728 bytes
// fails against 2 MB however much room the frames have.
TEST_F(ChecksTest, FullScreenMemory) {
    struct Case {
        const char* what;
        DWORD w, h, bpp;
        BOOL z;
        DWORD zDepth, buffers, total, freeZ;
        BOOL shared;
        int ok;
        const char* line;
    } cases[] = {
        // 3 x 3145728 + 2359296 = 11796480 bytes against 8 MB.
        {"1024x768x32 triple with Z24 on 8 MB", 1024, 768, 32, 1, 24, 3, 8 * MB, 8 * MB, 1, 0, "Z-Buffer"},
        {"16 bits with Z24 fits", 1024, 768, 16, 1, 24, 3, 8 * MB, 8 * MB, 1, 1, nullptr},
        {"no Z, frames too large", 1024, 768, 32, 0, 24, 3, 8 * MB, 8 * MB, 1, 0, "frame buffer"},
        {"exactly full", 1024, 512, 32, 0, 0, 4, 8 * MB, 8 * MB, 1, 1, nullptr},
        // Separate pools: the Z-buffer against its own pool, the frames at the mode's depth against the total.
        {"separate, Z pool too small", 1024, 768, 16, 1, 32, 2, 32 * MB, 2 * MB, 0, 0, "Z-Buffer"},
        {"separate, frames too large", 1024, 768, 32, 1, 16, 3, 8 * MB, 8 * MB, 0, 0, "frame buffer"},
        {"separate, fits", 1024, 768, 32, 1, 32, 2, 8 * MB, 4 * MB, 0, 1, nullptr},
        // 8192 x 8192 x 32 bits x 3 is 2^31 x 3 bits: counted in 32 bits it would wrap to exactly 256 MB.
        {"huge mode does not wrap", 8192, 8192, 32, 0, 0, 3, 256 * MB, 256 * MB, 1, 0, "frame buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the driver table again, so that the card added next is driver 0 in each round.
        SetUp();
        AddDriver("card", TRUE, c.total, c.total, c.shared ? c.total : c.freeZ);
        // AddDriver takes equal figures for one shared pool. The row with two separate pools of 8
        // MB each needs the flag set by hand.
        D3DFEConfig.Driver[0].bSharedVideoMemory = c.shared;
        EXPECT_EQ(D3DFECheckFullScreenMemory(0, c.w, c.h, c.bpp, c.z, c.zDepth, c.buffers, c.total, c.freeZ), c.ok);
        std::string log = TakeLog();
        if (c.line)
            EXPECT_NE(log.find(std::string("Varnel *WARNING* : Not enough memory for ") + c.line + ".\n"), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");
        // No memory check: always room.
        D3DFEState.dwFlags = D3DFE_NOMEMORYCHECK;
        // Asked last, because the flag would have turned the estimate above into a plain yes. The
        // SetUp of the next round restores the defaults.
        EXPECT_EQ(D3DFECheckFullScreenMemory(0, c.w, c.h, c.bpp, c.z, c.zDepth, c.buffers, c.total, c.freeZ), 1);
    }
}

TEST_F(ChecksTest, WindowMemory) {
    MakeWindowMachine(8 * MB, 2 * MB);
    // 800 x 600 at 16 bits is 960000 bytes; with a 16-bit Z-buffer twice that.
    EXPECT_EQ(D3DFECheckWindowMemory(0, 800, 600, FALSE, 16), 1);
    EXPECT_EQ(D3DFECheckWindowMemory(0, 800, 600, TRUE, 16), 1);
    // The surface alone, 1572864 bytes, fits in the free 2097152; with a Z-buffer of the same size
    // it comes to 3145728. The warning therefore names the Z-buffer and not the surface.
    EXPECT_EQ(D3DFECheckWindowMemory(0, 1024, 768, TRUE, 16), 0);
    EXPECT_EQ(TakeLog(), "Varnel *WARNING* : Not enough memory for Z-Buffer.\n");
    // Now the pools are separate and the Z pool still has its 2 MB, so the Z-buffer's 960000 bytes
    // fit. The surface needs the same 960000 against 500000, and the warning changes to the window
    // surface.
    D3DFEConfig.Driver[0].dwFreeVideoMemory = 500000;
    D3DFEConfig.Driver[0].bSharedVideoMemory = 0;
    EXPECT_EQ(D3DFECheckWindowMemory(0, 800, 600, TRUE, 16), 0);
    EXPECT_EQ(TakeLog(), "Varnel *WARNING* : Not enough memory for window surface.\n");

    // Beyond the largest window: refused even without memory checks.
    D3DFEState.dwFlags = D3DFE_NOMEMORYCHECK;
    // One pixel wider than the 1024 x 768 desktop of this machine.
    EXPECT_EQ(D3DFECheckWindowMemory(0, 1025, 600, FALSE, 0), 0);
    EXPECT_EQ(TakeLog(), "Varnel *WARNING* : Window dimensions exceeds maximums.\n");
    // The largest size is itself allowed. Only 500000 bytes are free, so this answer comes from
    // the flag and not from the estimate.
    EXPECT_EQ(D3DFECheckWindowMemory(0, 1024, 768, TRUE, 32), 1);
}

TEST_F(ChecksTest, ModePickedInAWindowAsksAboutTheDesktopDepth) {
    // Built once for both rounds: Cancel is expected to leave the state as it found it, so the OK
    // round starts from the same window.
    MakeWindowMachine();
    for (int answer : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(answer == IDOK ? "OK" : "Cancel");
        BoxScript boxes({answer});
        TakeCurrent();
        // The mode exists on the card, but its 32 bits differ from the desktop's 16, and a window
        // has to live with the desktop's depth.
        int mode = Mode(800, 600, 32);
        m = mode;
        int result = Check(1);
        // ASSERT rather than EXPECT, since the lines below index the first box and must not run
        // without one.
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text,
                  "Your current GDI colour depth is 16 bpp\nand does not correspond to the selected resolution.\n"
                  "Therefore you can not set this resolution in Window Mode.\nSelect OK to set this resolution in "
                  "FullScreen mode.");
        EXPECT_EQ(boxes.boxes()[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONWARNING));
        EXPECT_EQ(boxes.boxes()[0].caption, "Varnel");
        if (answer == IDOK) {
            EXPECT_EQ(result, 1);
            // OK turns the request into a full-screen one and keeps the picked mode.
            EXPECT_EQ(f, 1);
            EXPECT_EQ(m, mode);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(f, 0) << "nothing written back";
            EXPECT_EQ(D3DFEState.bPaused, 0);
            EXPECT_EQ(D3DFEState.bReady, 1);
        }
    }
}

TEST_F(ChecksTest, ModePickedInAWindowResizesIt) {
    MakeWindowMachine();
    BoxScript boxes;
    TakeCurrent();
    // Same depth as the desktop, so the size can be applied to the window without a question.
    m = Mode(800, 600, 16);
    EXPECT_EQ(Check(1), 1);
    EXPECT_EQ(f, 0);
    // The new size is written straight to D3DFEState, unlike the seven settings, which come back
    // through the pointers.
    EXPECT_EQ(D3DFEState.dwWindowWidth, 800u);
    EXPECT_EQ(D3DFEState.dwWindowHeight, 600u);
    EXPECT_EQ(D3DFEState.dwWindowOuterWidth, 800 + D3DFEState.dwFrameWidth) << "the window rectangle follows";
    EXPECT_TRUE(boxes.boxes().empty());

    // Too large for the free memory: offered full screen instead.
    SetUp();
    MakeWindowMachine(8 * MB, MB);
    // The first script is still alive here; the newer one answers and records until the test ends.
    BoxScript refuse({IDCANCEL});
    TakeCurrent();
    // Needs 1024 x 768 x 2 = 1572864 bytes, while only 1048576 are free.
    m = Mode(1024, 768, 16);
    EXPECT_EQ(Check(1), 0);
    ASSERT_EQ(refuse.boxes().size(), 1u);
    EXPECT_EQ(refuse.boxes()[0].text,
              "Your current GDI memory is not enough to set this window size.\nSelect OK to enter FullScreen mode.");
    // After Cancel the window keeps the width it had before the request.
    EXPECT_EQ(D3DFEState.dwWindowWidth, 640u);
}

TEST_F(ChecksTest, AltEnterFromAWindowTakesTheMatchingMode) {
    MakeWindowMachine();
    BoxScript boxes;
    TakeCurrent();
    // Asking for full screen without picking a mode: the check has to find one from the size of
    // the window and the depth of the desktop.
    f = 1;
    EXPECT_EQ(Check(), 1);
    EXPECT_EQ(m, Mode(640, 480, 16));
    D3DFEState.dwWindowWidth = 700;  // no such mode: the driver's default
    TakeCurrent();
    f = 1;
    // Mode 0 is 1024x768x32, which differs from the default at index 5, so the result shows that
    // the check replaced it.
    m = 0;
    EXPECT_EQ(Check(), 1);
    EXPECT_EQ(m, D3DFEConfig.nDefaultMode[0]);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(ChecksTest, SafeModeWhenTheCardIsTooSmall) {
    for (int answer : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(answer == IDOK ? "OK" : "Cancel");
        // MakeWindowMachine appends a driver, so the second round needs an empty table to get
        // driver 0 again.
        SetUp();
        MakeWindowMachine(8 * MB, 4 * MB);
        D3DFEState.bFullScreen = 1;
        BoxScript boxes({answer});
        TakeCurrent();
        m = Mode(1024, 768, 32);
        // Three frames of 3145728 bytes plus a 32-bit Z-buffer of the same size make 12582912
        // bytes, more than the card's 8388608.
        b = 3;
        z = 1;
        zf = 1;  // 24 bits of Z and 8 of stencil
        int result = Check();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text,
                  "Not enough memory to set this display mode with this 3D device.\nPress OK to use safe mode (640*480*16)");
        EXPECT_EQ(boxes.boxes()[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONWARNING));
        if (answer == IDOK) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(m, D3DFEConfig.nDefaultMode[0]);
            // Safe mode also drops triple buffering to double, besides changing the mode.
            EXPECT_EQ(b, 2);
        } else {
            EXPECT_EQ(result, 0);
            // Cancel hands the request back unchanged. The caller must go by the result 0, since
            // its variables still hold the refused settings.
            EXPECT_EQ(m, Mode(1024, 768, 32));
            EXPECT_EQ(b, 3);
        }
    }
}

TEST_F(ChecksTest, SafeModeWhenTheDeviceCannotRenderTheDepth) {
    // Ample memory, so that the colour depth is the only thing left to object to.
    MakeWindowMachine(64 * MB, 32 * MB);
    AddMode(0, 800, 600, 24);
    D3DFEState.bFullScreen = 1;
    BoxScript boxes({IDOK});
    TakeCurrent();
    // The HAL device lists 16 and 32 bits as render depths but not 24.
    m = Mode(800, 600, 24);
    EXPECT_EQ(Check(), 1);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              "This 3D device does not support this color depth.\nPress OK to use safe mode (640*480*16)");
    EXPECT_EQ(m, D3DFEConfig.nDefaultMode[0]);

    // A software device asks nothing at all.
    BoxScript none;
    TakeCurrent();
    // Device 0 is the RGB emulation, which AddDevice does not mark as hardware.
    v = 0;
    m = Mode(800, 600, 24);
    b = 3;
    EXPECT_EQ(Check(), 1);
    EXPECT_EQ(m, Mode(800, 600, 24));
    EXPECT_TRUE(none.boxes().empty());
}

TEST_F(ChecksTest, DesktopDepthTheDeviceCannotRenderIsRefused) {
    MakeWindowMachine();
    for (DWORD bpp : {8u, 24u}) {
        SCOPED_TRACE(bpp);
        // The desktop's depth is not one of the seven settings; the check reads it from the state.
        // In a window the device must render at this depth, and the HAL lists just 16 and 32 bits.
        D3DFEState.dwGDIBpp = bpp;
        BoxScript boxes;
        TakeCurrent();
        EXPECT_EQ(Check(), 0);
        std::string text = "GDI color depth (" + std::to_string(bpp) + " bpp) is not supported by this D3D device.\n";
        EXPECT_EQ(TakeLog(), text);
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, text);
        // No button flag means a plain OK box: this is a notice, and the result is 0 whatever the
        // user presses.
        EXPECT_EQ(boxes.boxes()[0].type, static_cast<UINT>(MB_ICONWARNING));
    }
}

TEST_F(ChecksTest, FullScreenOnlyDriver) {
    MakeWindowMachine();
    int card = AddDriver("3D card", FALSE, 16 * MB, 12 * MB, 12 * MB);
    // Added before 640x480x16 so that the card's default mode is index 1, not the 0 that AddDriver
    // starts with.
    AddMode(card, 800, 600, 16);
    AddMode(card, 640, 480, 16);
    AddDevice(card, IID_IDirect3DRGBDevice, "RGB Emulation", DDBD_16);
    int hal = AddDevice(card, IID_IDirect3DHALDevice, "Direct3D HAL", DDBD_16);
    AddZFormat(card, hal, 16, 0);
    for (int answer : {IDCANCEL, IDOK}) {
        BoxScript boxes({answer});
        TakeCurrent();
        // Only the driver changes. The mode index taken from the primary driver is 5, which means
        // nothing in the card's table of two, so the check must choose a new one.
        d = card;
        int result = Check();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, "This display driver requires a FullScreen mode.\nPress OK to enter FullScreen mode\n");
        EXPECT_EQ(boxes.boxes()[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONINFORMATION));
        EXPECT_EQ(result, answer == IDOK ? 1 : 0);
        if (answer == IDOK) {
            EXPECT_EQ(f, 1);
            EXPECT_EQ(m, D3DFEConfig.nDefaultMode[card]) << "the new driver's default mode";
            EXPECT_EQ(v, hal) << "and its preferred device";
        }
    }

    // Back to a window from that driver: the primary display driver takes over.
    D3DFEState.nDriver = card;
    D3DFEState.bFullScreen = 1;
    D3DFEState.nDevice = hal;
    BoxScript boxes;
    TakeCurrent();
    f = 0;
    EXPECT_EQ(Check(), 1);
    // The card cannot render in a window, so the request for one also changes the driver, and with
    // it the device.
    EXPECT_EQ(d, 0);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(v, D3DFEPreferredDevice(0));
}

}  // namespace
