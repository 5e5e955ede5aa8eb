// The survey of the machine: drivers, sorted modes, devices, sorted Z formats, memory figures and
// the table limits, on machines described as profiles.
#include <string>

#include "fixture.h"
#include "machine/machine.h"

namespace {

class EnumerateTest : public ShellTest {
protected:
    // The current machine outlives a test, so the default one is put back for whichever test runs
    // next.
    void TearDown() override { varnel::machine::SetCurrent(varnel::machine::DefaultMachine({})); }
    // Installs the machine of a profile and surveys it.
    int Survey(const std::string& profile) {
        // A profile that does not load is reported through EXPECT, because ASSERT cannot be used
        // in a function that returns a value; the survey then still runs. The desktop's figures
        // are copied into the state first, as the survey counts on them.
        varnel::machine::Machine machine;
        std::string error;
        EXPECT_TRUE(varnel::machine::LoadFromJson(profile, &machine, &error)) << error;
        varnel::machine::SetCurrent(machine);
        D3DFE_STATE& s = D3DFEState;
        s.dwScreenWidth = machine.desktop.width;
        s.dwScreenHeight = machine.desktop.height;
        s.dwGDIBpp = machine.desktop.bpp;
        return D3DFEGetDirectDrawConfig();
    }
    // Joins the table in its stored order, so one string comparison checks the content, the
    // sorting and the count together.
    std::string ModeList(int d) {
        std::string list;
        for (int i = 0; i < D3DFEConfig.nModes[d]; ++i) {
            const D3DFEDisplayMode& m = D3DFEConfig.Mode[d][i];
            list += (list.empty() ? "" : " ") + std::to_string(m.dwWidth) + "x" + std::to_string(m.dwHeight) + "x" +
                    std::to_string(m.dwBpp);
        }
        return list;
    }
};

TEST_F(EnumerateTest, ModesSortedDeepestAndLargestFirstWithoutEightBits) {
    ASSERT_EQ(Survey(R"({"desktop": {"width": 1024, "height": 768, "bpp": 16},
        "drivers": [{"modes": ["640x480x8", "640x480x16", "800x600x16", "1024x768x16",
                               "640x480x32", "800x600x32", "1024x768x32", "800x600x8"]}]})"),
              1);
    // Depth decides before size: 640x480x32 stands ahead of 1024x768x16. The two 8-bit modes are
    // gone, so eight modes become six.
    EXPECT_EQ(ModeList(0), "1024x768x32 800x600x32 640x480x32 1024x768x16 800x600x16 640x480x16");
    // 640x480x16 is the smallest mode of the lowest depth and ends up last. Its index has to be
    // taken after sorting; in the profile it stood second.
    EXPECT_EQ(D3DFEConfig.nDefaultMode[0], 5);
}

TEST_F(EnumerateTest, DefaultModeWithout640x480x16IsTheFirst) {
    ASSERT_EQ(Survey(R"({"desktop": {"width": 1024, "height": 768, "bpp": 16},
        "drivers": [{"modes": ["800x600x16", "1024x768x32"]}]})"),
              1);
    EXPECT_EQ(ModeList(0), "1024x768x32 800x600x16");
    // Index 0 after sorting, which is 1024x768x32 and not the mode the profile lists first.
    EXPECT_EQ(D3DFEConfig.nDefaultMode[0], 0);
}

// The modes are dropped before they are counted, so a card with just 8-bit modes counts as having
// none, and the survey returns 0.
TEST_F(EnumerateTest, OnlyEightBitModesFailTheSurvey) {
    EXPECT_EQ(Survey(R"({"desktop": {"width": 1024, "height": 768, "bpp": 16},
        "drivers": [{"modes": ["640x480x8", "800x600x8"]}]})"),
              0);
    EXPECT_EQ(TakeLog(), "Varnel *ERROR* : No display modes were found for that DirectDraw device\n");
}

TEST_F(EnumerateTest, ZFormatsSortedByDepthThenStencil) {
    ASSERT_EQ(Survey(R"({"desktop": {"width": 1024, "height": 768, "bpp": 16},
        "drivers": [{"devices": [{"kind": "hal", "zbufferFormats": ["D24S8", "D16", "D32"]}]}]})"),
              1);
    ASSERT_EQ(D3DFEConfig.nDevices[0], 1);
    const D3DFEDeviceInfo& hal = D3DFEConfig.Device[0][0];
    ASSERT_EQ(hal.nZFormats, 3);
    EXPECT_EQ(hal.ddpfZFormats[0].dwZBufferBitDepth, 16u);
    // D24S8 counts as 32 bits because the depth field includes the stencil bits. It ties with D32,
    // and the smaller stencil goes first.
    EXPECT_EQ(hal.ddpfZFormats[1].dwZBufferBitDepth, 32u);
    EXPECT_EQ(hal.ddpfZFormats[1].dwStencilBitDepth, 0u);
    EXPECT_EQ(hal.ddpfZFormats[2].dwStencilBitDepth, 8u);
    EXPECT_EQ(hal.bHardware, 1);
}

TEST_F(EnumerateTest, DevicesNamesAndTheNullDevice) {
    ASSERT_EQ(Survey(R"({"desktop": {"width": 1024, "height": 768, "bpp": 16},
        "drivers": [{"devices": ["rgb", "null", "reference", "hal", "tnlhal"]}]})"),
              1);
    // The rest keep the profile's order and close the gap: RGB 0, reference 1, HAL 2, TnL HAL 3.
    ASSERT_EQ(D3DFEConfig.nDevices[0], 4) << "the null device is left out";
    EXPECT_STREQ(D3DFEConfig.Device[0][0].szName, "RGB Emulation");
    EXPECT_EQ(D3DFEConfig.Device[0][0].bHardware, 0);
    EXPECT_STREQ(D3DFEConfig.Device[0][3].szName, "Direct3D TnL HAL");
    EXPECT_EQ(D3DFEConfig.Device[0][3].bHardware, 1);
    EXPECT_EQ(D3DFEPreferredDevice(0), 3);
    // Drops what the survey and the first choice logged, so that the empty log below speaks for
    // the second choice alone.
    TakeLog();
    D3DFEState.dwFlags = D3DFE_NOTNL;  // still listed, never chosen
    EXPECT_EQ(D3DFEPreferredDevice(0), 2);
    EXPECT_EQ(TakeLog(), "");
    D3DFEState.dwFlags = 0;
    // Looking the device up by its GUID is what writes the line about T&L.
    D3DFEFindDevice(0, &IID_IDirect3DTnLHalDevice);
    EXPECT_EQ(TakeLog(), "Varnel : 3D Device has T&L capabilities\n");
}

TEST_F(EnumerateTest, SecondCardNeverRendersInAWindow) {
    ASSERT_EQ(Survey(R"({"desktop": {"width": 1024, "height": 768, "bpp": 16},
        "drivers": [{}, {"type": "nonDisplay", "description": "3D Accelerator",
                         "guid": "{3D0C4A7E-5E11-4C3A-8D20-0000C0FFEE01}",
                         "hardwareCaps": {"caps2": ["DDCAPS2_CANRENDERWINDOWED", "DDCAPS2_FLIPNOVSYNC"]}}]})"),
              1);
    ASSERT_EQ(D3DFEConfig.nDrivers, 2);
    EXPECT_EQ(D3DFEConfig.Driver[0].bCanRenderWindowed, 1);
    // The profile claims the windowed capability for this card too, yet the survey clears it for a
    // driver that is not the display's.
    EXPECT_EQ(D3DFEConfig.Driver[1].bCanRenderWindowed, 0);
    EXPECT_STREQ(D3DFEConfig.Driver[1].szDescription, "3D Accelerator");
    // The primary driver is told apart by its all-zero GUID; a further card must have one of its
    // own.
    static const GUID zero = {};
    EXPECT_TRUE(D3DFEConfig.Driver[0].guid == zero);
    EXPECT_FALSE(D3DFEConfig.Driver[1].guid == zero);
}

// The reserve is 32768 bytes: 40000 free bytes are recorded as 7232. A figure below the reserve is
// kept whole, as with 20000, instead of going under zero. A profile without a Z-buffer pool yields
// one shared pool, and both figures are then the same.
TEST_F(EnumerateTest, MemoryFiguresKeepAReserveAndCountTheDesktop) {
    struct Case {
        const char* memory;
        DWORD freeVideo, freeZ;
        BOOL shared;
    } cases[] = {
        {R"({"video": {"total": "1MB", "free": 20000}})", 20000, 20000, 1},
        {R"({"video": {"total": "1MB", "free": 40000}})", 7232, 7232, 1},
        {R"({"video": {"total": "16MB", "free": "8MB"}, "zbuffer": {"total": "4MB", "free": "2MB"}})",
         8 * 1048576 - 32768, 2 * 1048576 - 32768, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory);
        SetUp();
        ASSERT_EQ(Survey(std::string(R"({"desktop": {"width": 800, "height": 600, "bpp": 16}, "drivers": [{"memory": )") +
                         c.memory + "}]}"),
                  1);
        const D3DFEDriverInfo& d = D3DFEConfig.Driver[0];
        EXPECT_EQ(d.dwFreeVideoMemory, c.freeVideo);
        EXPECT_EQ(d.dwFreeZBufferMemory, c.freeZ);
        EXPECT_EQ(d.bSharedVideoMemory, c.shared);
    }
    // DirectDraw's total leaves the desktop's surface out (800 x 600 x 2 bytes); driver 0 counts it
    // back, which gives the card's whole memory.
    EXPECT_EQ(D3DFEConfig.Driver[0].dwTotalVideoMemory, 16u * 1048576);
}

// One profile overruns four tables at once, with 60 modes, 9 Z formats, 12 devices and 6 drivers.
// Each list has to stop at its limit, and the survey still succeeds with whatever fitted.
TEST_F(EnumerateTest, LimitsStopTheSurveyWithAWarning) {
    std::string modes;
    for (int w = 640; w < 640 + 60; ++w) modes += (modes.empty() ? "\"" : ", \"") + std::to_string(w) + "x480x16\"";
    std::string formats = R"("D16", "D15S1", "D24X8", "D24S8", "D24X4S4", "D32", "D16", "D32", "D24S8")";
    std::string devices;
    for (int i = 0; i < 11; ++i) devices += std::string(i ? ", " : "") + "\"rgb\"";
    // The HAL comes first with its own list of formats, so the format limit can be read from
    // device 0, which is kept when the later devices are cut off.
    std::string drivers = R"({"modes": [)" + modes + R"(], "devices": [{"kind": "hal", "zbufferFormats": [)" + formats +
                          "]}, " + devices + "]}";
    for (int i = 0; i < 5; ++i)
        drivers += R"(, {"type": "nonDisplay", "guid": "{3D0C4A7E-5E11-4C3A-8D20-0000C0FFEE0)" + std::to_string(i) + R"(}"})";
    ASSERT_EQ(Survey(R"({"desktop": {"width": 1024, "height": 768, "bpp": 16}, "drivers": [)" + drivers + "]}"), 1);
    EXPECT_EQ(D3DFEConfig.nDrivers, MAX_DRIVERS);
    EXPECT_EQ(D3DFEConfig.nModes[0], MAX_DISPLAY_MODES);
    EXPECT_EQ(D3DFEConfig.nDevices[0], MAX_DEVICES);
    EXPECT_EQ(D3DFEConfig.Device[0][0].nZFormats, MAX_ZBUFFER_FORMATS);
    std::string log = TakeLog();
    // Searched for one by one, so neither their order nor other lines in the log matter.
    for (const char* line : {"Varnel *WARNING* : Reached maximum number of DirectDraw drivers.\n\n",
                             "Varnel *WARNING* : Reached maximum number of display modes.\n\n",
                             "Varnel *WARNING* : Reached maximum number of D3D drivers.\n\n",
                             "Varnel *WARNING* : Reached maximum number of ZBuffer formats.\n\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(EnumerateTest, NoMemoryCheckAnswersWithoutAsking) {
    ASSERT_EQ(Survey(R"({"desktop": {"width": 1024, "height": 768, "bpp": 16}})"), 1);
    D3DFEState.dwFlags = D3DFE_NOMEMORYCHECK;
    D3DFEDriverInfo driver = {};
    // A null DirectDraw pointer will do, because with the flag set nothing is asked of it. The
    // fixed answer is 256 MB less the reserve: 268435456 - 32768 = 268402688.
    D3DFEMeasureFreeVideoMemory(nullptr, &driver);
    EXPECT_EQ(driver.dwFreeVideoMemory, 268402688u);
    EXPECT_EQ(driver.dwFreeZBufferMemory, 268402688u);
    EXPECT_EQ(driver.bSharedVideoMemory, 1);
    D3DFEState.dwFlags = 0;
    // With the flag cleared the same null pointer is used in earnest, and the failure comes back
    // as 0 bytes and a warning.
    EXPECT_EQ(D3DFEFreeVideoMemoryInfo(nullptr, DDSCAPS_ZBUFFER), 0u);
    EXPECT_EQ(TakeLog(), "Varnel *WARNING* : GetAvailableVidMem() failed in D3DFEFreeVideoMemoryInfo()\n");
}

}  // namespace

TEST_F(EnumerateTest, TheDefaultMachinesZFormatsReadAsDirectX7CardsReportThem) {
    // Depth in the high bits, stencil in the low ones: the stencil formats read "(ZS)".
    ASSERT_EQ(Survey("{}"), 1);
    D3DFEState.dwFlags = D3DFE_STENCIL;
    struct Case {
        const char* device;
        std::vector<std::string> items;  // the Z-buffer formats of the Buffering menu
    } cases[] = {
        {"Direct3D HAL", {"ZBuffer 16 bits", "ZBuffer 32 bits", "ZBuffer Z:24 S:8  (ZS)"}},
        {"Reference Rasterizer",
         {"ZBuffer 16 bits", "ZBuffer Z:15 S:1  (ZS)", "ZBuffer 32 bits", "ZBuffer 32 bits", "ZBuffer Z:24 S:4  (ZS)",
          "ZBuffer Z:24 S:8  (ZS)"}},
    };
    for (const Case& c : cases) {
        // Devices are found by name and not by position; -1 marks one that is missing and stops
        // the test before it is used as an index.
        int device = -1;
        for (int i = 0; i < D3DFEConfig.nDevices[0]; ++i)
            if (std::string(D3DFEConfig.Device[0][i].szName) == c.device) device = i;
        ASSERT_GE(device, 0) << c.device;
        D3DFEState.nDriver = 0;
        D3DFEState.nDevice = device;
        ASSERT_TRUE(D3DFEBuildMenus());
        std::vector<std::string> items;
        for (int i = 0; i < GetMenuItemCount(D3DFEState.hMenuBuffering); ++i) {
            char text[128] = "";
            GetMenuStringA(D3DFEState.hMenuBuffering, static_cast<UINT>(i), text, sizeof(text), MF_BYPOSITION);
            // Keeps only the items that begin with this text, since the menu holds other entries
            // as well.
            if (std::string(text).rfind("ZBuffer ", 0) == 0) items.push_back(text);
        }
        // Compared as a list, because two formats can read the same, as "ZBuffer 32 bits" does for
        // the reference device.
        EXPECT_EQ(items, c.items) << c.device;
        // Lets the next round build its menus anew for another device.
        D3DFEReleaseAll();
    }
}
