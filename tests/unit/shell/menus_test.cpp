// The menu bar: its pop-ups and items, the application's menu merged in, marks and greying; and
// the combined accelerator table.
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// A DWORD, so sums such as 8 * MB - 32768 stay in the type of the driver table's memory sizes.
const DWORD MB = 1u << 20;

// One line per item: its text (or "-" for a separator), then " v" when marked, " g" when greyed.
std::vector<std::string> Items(HMENU menu) {
    std::vector<std::string> items;
    // GetMenuItemCount gives -1 for a handle that is no menu, so the loop is skipped and a null
    // menu reads like an empty one.
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        // Starts empty because a separator has no text to copy; without that its entry could show
        // stale bytes.
        char text[128] = "";
        GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof(text), MF_BYPOSITION);
        // A pop-up's state carries its item count in the high byte: only items have flags to read.
        std::string item = text;
        if (!GetSubMenu(menu, i)) {
            UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
            // The dash replaces the text before the marks are appended, and an item both marked
            // and greyed reads "text v g".
            if (state & MF_SEPARATOR) item = "-";
            if (state & MF_CHECKED) item += " v";
            if (state & MF_GRAYED) item += " g";
        }
        items.push_back(item);
    }
    return items;
}

// An id the menu does not hold gives -1, which has all bits set, so a missing item reads as marked
// and greyed at once.
UINT State(HMENU menu, UINT id) { return GetMenuState(menu, id, MF_BYCOMMAND); }

// Holds the application's menu for the length of one test, while the shell owns the bar it builds
// around that menu's pop-ups.
class MenusTest : public ShellTest {
protected:
    void TearDown() override {
        // The shell lets go first: its release takes the application's pop-ups out of the bar, and
        // DestroyMenu below then destroys them together with appMenu. In the other order the bar
        // would still refer to destroyed pop-ups.
        D3DFEReleaseAll();
        if (appMenu) DestroyMenu(appMenu);
    }
    // An application menu of pop-ups, each given as its title and item texts (ids from 40001).
    HMENU MakeAppMenu(const std::vector<std::pair<std::string, std::vector<std::string>>>& popups) {
        // Meant for one call per test, since a second would overwrite the handle that TearDown
        // destroys.
        appMenu = CreateMenu();
        // Ids run on across the pop-ups: with two items in the first and one in the second, the
        // second pop-up's item is 40003.
        UINT id = 40001;
        for (const auto& [title, texts] : popups) {
            HMENU popup = CreatePopupMenu();
            for (const std::string& t : texts) AppendMenuA(popup, MF_STRING, id++, t.c_str());
            // From here the pop-up belongs to appMenu and is destroyed with it, so it needs no
            // clean-up of its own.
            AppendMenuA(appMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), title.c_str());
        }
        // Has to come after SetUp, which resets the state, and before D3DFEBuildMenus, which
        // merges this menu into the bar.
        D3DFEState.hAppMenu = appMenu;
        return appMenu;
    }
    HMENU appMenu = nullptr;
};

using Texts = std::vector<std::string>;

TEST_F(MenusTest, TheDemoBar) {
    MakeWindowMachine();
    MakeAppMenu({{"&Options", {"Toggle &Help Window\tF3", "&Next Page\tF2", "&Previous Page\tF1"}}});
    // Written straight into the state. Passing the same word to SetShellPreferences would also
    // switch the Z-buffer and clearing on, and both items would then carry a mark below.
    D3DFEState.dwFlags = 0x68;
    ASSERT_EQ(D3DFEBuildMenus(), 1);
    // Building only creates the items. Marks and greying come from this second call, so tests that
    // leave it out compare bare texts.
    D3DFEUpdateMenus();
    const D3DFE_STATE& s = D3DFEState;
    EXPECT_EQ(Items(s.hMenuBar), (Texts{"&File", "&Devices", "&Buffering", "&Modes", "&Options"}));
    EXPECT_EQ(Items(s.hMenuFile), (Texts{"&Screen capture\tF12", "-", "&Exit\tAlt+F4"}));
    // Drivers stand above the separator and the current driver's devices below it, with one mark
    // in each group.
    EXPECT_EQ(Items(s.hMenuDevices), (Texts{"Primary Display Driver v", "-", "RGB Emulation", "Direct3D HAL v"}));
    // A window: the buffering items greyed and unmarked; D24S8 left out without the stencil bit.
    EXPECT_EQ(Items(s.hMenuBuffering), (Texts{"&VSync\tF4 v", "-", "&Z Buffer\tF5", "ZBuffer 16 bits g", "-",
                                              "&Single Buffer g", "&Double Buffer g", "&Triple Buffer g", "-",
                                              "&Clear\tF6"}));
    EXPECT_EQ(Items(s.hMenuModes), (Texts{"&Full Screen\tAlt+Enter", "-", "1024x768x32", "800x600x32", "640x480x32",
                                          "1024x768x16", "800x600x16", "640x480x16"}));
    // Ids count the modes from 0: position 7 less the Full Screen item and the separator is 5, the
    // 640x480x16 mode.
    EXPECT_EQ(GetMenuItemID(s.hMenuModes, 7), static_cast<UINT>(IDM_MODE + 5));
    EXPECT_EQ(GetSubMenu(s.hMenuBar, 4), GetSubMenu(appMenu, 0)) << "the application's own pop-up, not a copy";
}

TEST_F(MenusTest, ApplicationFileItemsGoOnTopOfTheShellsFileMenu) {
    MakeWindowMachine();
    // The title "file" has neither the ampersand nor the capital of the shell's "&File", yet the
    // two must be taken as the same menu: its items are merged and no second pop-up appears in the
    // bar.
    MakeAppMenu({{"file", {"&Open", "&Save"}}, {"&Help", {"&About"}}});
    D3DFEBuildMenus();
    EXPECT_EQ(Items(D3DFEState.hMenuBar), (Texts{"&File", "&Devices", "&Buffering", "&Modes", "&Help"}));
    EXPECT_EQ(Items(D3DFEState.hMenuFile), (Texts{"&Open", "&Save", "-", "&Screen capture\tF12", "-", "&Exit\tAlt+F4"}));
    // Merged items keep the application's ids, so its command handler still recognises them:
    // position 1 is "&Save", the second id given out.
    EXPECT_EQ(GetMenuItemID(D3DFEState.hMenuFile, 1), 40002u);

    // Release takes the application's pop-ups back out of the bar before destroying it.
    HMENU help = GetSubMenu(appMenu, 1);
    D3DFEReleaseAll();
    EXPECT_EQ(D3DFEState.hMenuBar, nullptr);
    // DestroyMenu also destroys the pop-ups still attached to a bar, so a live handle here shows
    // that this one was detached in time.
    EXPECT_TRUE(IsMenu(help));
    EXPECT_EQ(Items(help), (Texts{"&About"}));
    // The File pop-up still has both its items after the merge and the release, which is what lets
    // the next build merge them again.
    EXPECT_EQ(Items(GetSubMenu(appMenu, 0)), (Texts{"&Open", "&Save"}));
    // And the next set-up merges them again.
    D3DFEBuildMenus();
    EXPECT_EQ(Items(D3DFEState.hMenuBar).back(), "&Help");
}

TEST_F(MenusTest, BufferingMenuFollowsTheFlags) {
    struct Case {
        const char* what;
        DWORD flags;
        Texts items;  // empty: no Buffering menu at all
    } cases[] = {
        {"everything forced away", D3DFE_FORCEZBUFFER | D3DFE_FORCEDOUBLEBUFFER | D3DFE_NOCLEAR, {}},
        {"stencil formats offered", D3DFE_STENCIL,
         {"&VSync\tF4", "-", "&Z Buffer\tF5", "ZBuffer 16 bits", "ZBuffer Z:24 S:8  (ZS)", "-", "&Single Buffer",
          "&Double Buffer", "&Triple Buffer", "-", "&Clear\tF6"}},
        {"no single, no triple, no clear item", D3DFE_NOSINGLEBUFFER | D3DFE_NOTRIPLEBUFFER | D3DFE_FORCECLEAR,
         {"&VSync\tF4", "-", "&Z Buffer\tF5", "ZBuffer 16 bits", "-", "&Double Buffer"}},
        {"no Z item", D3DFE_NOZBUFFER | D3DFE_FORCETRIPLEBUFFER, {"&VSync\tF4", "-", "-", "&Clear\tF6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The menus of the previous case go before SetUp resets the state that holds their
        // handles.
        D3DFEReleaseAll();
        // The framework runs SetUp once per test, not per case, so it is called by hand; it
        // empties the tables, and the machine has to be made again after it.
        SetUp();
        MakeWindowMachine();
        D3DFEState.dwFlags = c.flags;
        D3DFEBuildMenus();
        // Items would return an empty list for a null handle too, so the absent menu is checked by
        // its handle and by its gap in the bar.
        if (c.items.empty()) {
            EXPECT_EQ(D3DFEState.hMenuBuffering, nullptr);
            EXPECT_EQ(Items(D3DFEState.hMenuBar), (Texts{"&File", "&Devices", "&Modes"}));
        } else {
            // Separators count in the comparison: with neither Z nor buffering items, two of them
            // stand side by side between VSync and Clear.
            EXPECT_EQ(Items(D3DFEState.hMenuBuffering), c.items);
        }
    }
}

TEST_F(MenusTest, ZFormatTextsAndASingleFormat) {
    int d = AddDriver("Primary", TRUE, 64 * MB, 32 * MB, 32 * MB, 0);  // no VSync item without FLIPNOVSYNC
    AddMode(d, 640, 480, 16);
    int one = AddDevice(d, IID_IDirect3DRGBDevice, "RGB Emulation", DDBD_16);
    AddZFormat(d, one, 16, 0);
    int hal = AddDevice(d, IID_IDirect3DHALDevice, "Direct3D HAL", DDBD_16);
    AddZFormat(d, hal, 15, 1, false);  // stencil bit above the Z bits: "SZ" order
    AddZFormat(d, hal, 24, 8);
    D3DFEState.nDriver = d;
    D3DFEState.nDevice = one;
    D3DFEState.dwFlags = D3DFE_STENCIL;
    D3DFEBuildMenus();
    // A device with a single Z format gets no format items, there being nothing to choose. The
    // demo machine's HAL device has two in its table and lists D16 even while D24S8 is left out.
    EXPECT_EQ(Items(D3DFEState.hMenuBuffering), (Texts{"&Z Buffer\tF5", "-", "&Single Buffer", "&Double Buffer",
                                                       "&Triple Buffer", "-", "&Clear\tF6"}));
    // The format items belong to the device that was current at build time, so a change of device
    // needs a release and a new build.
    D3DFEReleaseAll();
    D3DFEState.nDevice = hal;
    D3DFEBuildMenus();
    Texts items = Items(D3DFEState.hMenuBuffering);
    // Guards the indexing below; a shorter menu ends the test here instead of reading past the
    // vector.
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[1], "ZBuffer Z:15 S:1  (SZ)");
    EXPECT_EQ(items[2], "ZBuffer Z:24 S:8  (ZS)");
}

TEST_F(MenusTest, DevicesMenuRestrictions) {
    MakeWindowMachine();
    int card = AddDriver("Second card", FALSE, 16 * MB, 8 * MB, 8 * MB);
    AddMode(card, 640, 480, 16);
    // Becomes the primary driver's third device, after RGB and HAL; the second card is given none.
    AddDevice(0, IID_IDirect3DTnLHalDevice, "Direct3D TnL HAL", DDBD_16 | DDBD_32);
    struct Case {
        DWORD flags;
        Texts items;
    } cases[] = {
        {0, {"Primary Display Driver", "Second card", "-", "RGB Emulation", "Direct3D HAL", "Direct3D TnL HAL"}},
        {D3DFE_PRIMARYONLY | D3DFE_NOTNL, {"Primary Display Driver", "-", "RGB Emulation", "Direct3D HAL"}},
        {D3DFE_SECONDARYONLY, {"Second card", "-", "RGB Emulation", "Direct3D HAL", "Direct3D TnL HAL"}},
    };
    for (const Case& c : cases) {
        D3DFEReleaseAll();
        D3DFEState.dwFlags = c.flags;
        D3DFEBuildMenus();
        // The driver restrictions thin out the driver group only: under D3DFE_SECONDARYONLY the
        // devices shown are still those of the current driver, the primary one.
        EXPECT_EQ(Items(D3DFEState.hMenuDevices), c.items);
    }
    // Looks at the menu left by the last case, so D3DFE_SECONDARYONLY has to stay last: its first
    // item is the second card, entry 1 of the table.
    EXPECT_EQ(GetMenuItemID(D3DFEState.hMenuDevices, 0), static_cast<UINT>(IDM_DRIVER + 1)) << "ids stay tied to the table";
}

TEST_F(MenusTest, MarksInFullScreen) {
    // Enough memory to keep greying out of this test: even 1024x768x32 with three buffers and a
    // 16-bit Z-buffer takes 9 MB + 1.5 MB.
    MakeWindowMachine(64 * MB, 32 * MB);
    D3DFE_STATE& s = D3DFEState;
    s.bFullScreen = 1;
    s.nMode = D3DFEFindMode(0, 800, 600, 32);
    s.nBufferingMode = 3;
    s.bZBuffer = 1;
    s.nZFormat = 0;
    s.bVSync = 0;
    s.bClear = 1;
    D3DFEBuildMenus();
    D3DFEUpdateMenus();
    EXPECT_EQ(Items(s.hMenuBuffering), (Texts{"&VSync\tF4", "-", "&Z Buffer\tF5 v", "ZBuffer 16 bits v", "-",
                                              "&Single Buffer", "&Double Buffer", "&Triple Buffer v", "-",
                                              "&Clear\tF6 v"}));
    EXPECT_EQ(Items(s.hMenuModes), (Texts{"&Full Screen\tAlt+Enter v", "-", "1024x768x32", "800x600x32 v", "640x480x32",
                                          "1024x768x16", "800x600x16", "640x480x16"}));
    // A buffering mode the menu does not know.
    s.nBufferingMode = 4;
    // Empties the log, so that the comparison below sees just what the next update writes.
    TakeLog();
    D3DFEUpdateMenus();
    EXPECT_EQ(TakeLog(), "Varnel *WARNING* : Incorrect value for Buffering Mode\n");
}

TEST_F(MenusTest, DepthsTheDeviceCannotRenderAreGreyed) {
    MakeWindowMachine(64 * MB, 32 * MB);
    // Device 1 of driver 0 is the current HAL device. Modes of a depth it lacks stay in the menu
    // greyed, which leaves the other items' positions and ids unchanged.
    D3DFEConfig.Device[0][1].desc.dwDeviceRenderBitDepth = DDBD_16;
    D3DFEBuildMenus();
    D3DFEUpdateMenus();
    EXPECT_EQ(Items(D3DFEState.hMenuModes), (Texts{"&Full Screen\tAlt+Enter", "-", "1024x768x32 g", "800x600x32 g",
                                                   "640x480x32 g", "1024x768x16", "800x600x16", "640x480x16"}));
}

TEST_F(MenusTest, MemoryGreyingOnAnEightMegabyteCard) {
    // 8 MB shared, 1024x768x16 desktop: full screen 1024x768x32 with a 16-bit Z-buffer.
    MakeWindowMachine(8 * MB, 8 * MB - 32768);
    D3DFE_STATE& s = D3DFEState;
    s.bFullScreen = 1;
    s.nMode = D3DFEFindMode(0, 1024, 768, 32);
    s.nBufferingMode = 2;
    s.bZBuffer = 1;
    s.nZFormat = 0;
    // Without the stencil bit there would be no D24S8 item to check.
    s.dwFlags = D3DFE_STENCIL;
    D3DFEBuildMenus();
    D3DFEUpdateMenus();
    HMENU buffering = s.hMenuBuffering, modes = s.hMenuModes;
    // Frames 2 x 3 MB; D16 adds 1.5 MB (fits in 8 MB), D24S8 adds 3 MB (does not).
    EXPECT_FALSE(State(buffering, IDM_ZFORMAT + 0) & MF_GRAYED);
    EXPECT_TRUE(State(buffering, IDM_ZFORMAT + 1) & MF_GRAYED);
    // Room = 8 MB - 1.5 MB: double buffering (6 MB) fits, triple (9 MB) does not; single never greyed.
    EXPECT_FALSE(State(buffering, IDM_SINGLEBUFFER) & MF_GRAYED);
    EXPECT_FALSE(State(buffering, IDM_DOUBLEBUFFER) & MF_GRAYED);
    EXPECT_TRUE(State(buffering, IDM_TRIPLEBUFFER) & MF_GRAYED);
    // Modes at double buffering with the 16-bit Z-buffer: the largest, 1024x768x32, needs 7.5 MB and fits.
    EXPECT_EQ(Items(modes), (Texts{"&Full Screen\tAlt+Enter v", "-", "1024x768x32 v", "800x600x32", "640x480x32",
                                   "1024x768x16", "800x600x16", "640x480x16"}));
    // Triple buffering greys the 1024x768x32 mode: 9 MB + 1.5 MB.
    s.nBufferingMode = 3;
    D3DFEUpdateMenus();
    EXPECT_TRUE(State(modes, IDM_MODE + 0) & MF_GRAYED);
    // 800x600x32 still fits with three buffers: 5760000 bytes plus 960000 for the Z-buffer,
    // against 8388608.
    EXPECT_FALSE(State(modes, IDM_MODE + 1) & MF_GRAYED);

    // Memory checks off: nothing greyed for memory.
    s.dwFlags |= D3DFE_NOMEMORYCHECK;
    // The same menus are updated without a rebuild, so an update must lift greying as well as set
    // it.
    D3DFEUpdateMenus();
    EXPECT_FALSE(State(modes, IDM_MODE + 0) & MF_GRAYED);
    EXPECT_FALSE(State(buffering, IDM_TRIPLEBUFFER) & MF_GRAYED);

    // A window with the Z-buffer off: the Z Buffer item is greyed when the window's surface and the
    // smallest Z-buffer do not fit the free memory.
    s.dwFlags = 0;
    s.bFullScreen = 0;
    s.bZBuffer = 0;
    s.nBufferingMode = 2;
    // Chosen between one surface and two: 614400 bytes for the window fit into 1000000, but the
    // 1228800 needed with a 16-bit Z-buffer do not.
    D3DFEConfig.Driver[0].dwFreeVideoMemory = D3DFEConfig.Driver[0].dwFreeZBufferMemory = 1000000;
    D3DFEUpdateMenus();
    EXPECT_TRUE(State(buffering, IDM_ZBUFFER) & MF_GRAYED) << "640x480: 614400 + 614400 bytes";
}

TEST_F(MenusTest, NoMenuMeansNoBar) {
    MakeWindowMachine();
    D3DFEState.dwFlags = D3DFE_NOMENU;
    // A bar left out on request counts as success, hence 1 with a null handle.
    EXPECT_EQ(D3DFEBuildMenus(), 1);
    EXPECT_EQ(D3DFEState.hMenuBar, nullptr);
    // Must be harmless without menus: no marks to set and no warning in the log.
    D3DFEUpdateMenus();
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(MenusTest, AcceleratorTableMergeAndItsLimit) {
    // With the shell's 7 entries these make 10, 50 and 51: an ordinary table, the largest that
    // fits the limit of 50, and the first that does not.
    for (int n : {3, 43, 44}) {
        SCOPED_TRACE(n);
        SetUp();
        std::vector<ACCEL> app(static_cast<size_t>(n));
        // Keys repeat after 26 entries, but each command id is different.
        for (int i = 0; i < n; ++i) app[static_cast<size_t>(i)] = {FVIRTKEY, static_cast<WORD>('A' + i % 26), static_cast<WORD>(40001 + i)};
        HACCEL appTable = CreateAcceleratorTableA(app.data(), n);
        D3DFEState.hAccel = appTable;
        D3DFEBuildAccelerators();
        ASSERT_NE(D3DFEState.hAccel, nullptr);
        // The merged table is a new one that takes the old handle's place in the state, so
        // appTable remains the test's to destroy.
        ASSERT_NE(D3DFEState.hAccel, appTable);
        // Over the limit the application's entries are dropped as a whole, not cut to the 43 that
        // would fit.
        int kept = n + 7 <= 50 ? n : 0;
        // Larger than any table expected here, so the count returned is the table's real size and
        // not the buffer's.
        std::vector<ACCEL> combined(64);
        ASSERT_EQ(CopyAcceleratorTableA(D3DFEState.hAccel, combined.data(), 64), kept + 7);
        if (kept) {
            EXPECT_EQ(combined[0].cmd, 40001);
        }
        const ACCEL shell[] = {{FVIRTKEY | FALT, VK_RETURN, IDM_FULLSCREEN}, {FVIRTKEY, VK_ESCAPE, IDM_EXIT},
                               {FVIRTKEY, VK_TAB, IDM_INFO},                 {FVIRTKEY, VK_F4, IDM_VSYNC},
                               {FVIRTKEY, VK_F5, IDM_ZBUFFER},               {FVIRTKEY, VK_F6, IDM_CLEAR},
                               {FVIRTKEY, VK_F12, IDM_SCREENCAPTURE}};
        // The shell's entries follow the application's in this fixed order, starting at 0 when
        // those were dropped.
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(combined[static_cast<size_t>(kept + i)].fVirt, shell[i].fVirt);
            EXPECT_EQ(combined[static_cast<size_t>(kept + i)].key, shell[i].key);
            EXPECT_EQ(combined[static_cast<size_t>(kept + i)].cmd, shell[i].cmd);
        }
        EXPECT_EQ(TakeLog().find("Number of accelerators is too high") != std::string::npos, kept == 0);
        // With a null buffer the call returns the number of entries, which is 0 for a handle
        // already destroyed.
        EXPECT_NE(CopyAcceleratorTableA(appTable, nullptr, 0), 0) << "the application's table stays";
        DestroyAcceleratorTable(D3DFEState.hAccel);
        DestroyAcceleratorTable(appTable);
    }
}

}  // namespace
