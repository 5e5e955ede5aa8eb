// The menu model, accelerators, and a menu item chosen by its path through the modal loop.
#include <cstring>

#include "fixture.h"
#include "varnel_resources.h"
#include "win32/host_events.h"

using namespace win32test;

namespace {
const VarnelMenuItem kOptions[] = {
    {"Toggle &Help Window\tF3", 40001, 0, nullptr, 0},
    {nullptr, 0, MF_SEPARATOR, nullptr, 0},
    {"&Next Page\tF2", 40002, MF_CHECKED, nullptr, 0},
    {"&Previous Page\tF1", 40003, MF_GRAYED, nullptr, 0},
};
const VarnelMenuItem kBar[] = {{"&Options", 0, MF_POPUP, kOptions, 4}};
VARNEL_MENU_RESOURCE("TESTMENU", kBar, 1);

const ACCEL kKeys[] = {{FVIRTKEY, VK_F3, 40001}, {FVIRTKEY | FALT, VK_RETURN, 49809}, {FVIRTKEY, VK_F1, 40003}};
VARNEL_ACCELERATOR_RESOURCE("TESTACCEL", kKeys, 3);
}  // namespace

TEST_F(Win32Test, MenuModelAnswersStateStringsAndCounts) {
    HMENU bar = LoadMenuA(GetModuleHandleA(nullptr), "testmenu");
    ASSERT_TRUE(bar);
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    HMENU options = GetSubMenu(bar, 0);
    ASSERT_TRUE(options);
    EXPECT_EQ(GetMenuItemCount(options), 4);
    // A pop-up's state has its item count in the high byte.
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION), UINT(4 << 8 | MF_POPUP));
    EXPECT_EQ(GetMenuState(bar, 40002, MF_BYCOMMAND), UINT(MF_CHECKED));  // found inside the pop-up
    EXPECT_EQ(GetMenuState(options, 1, MF_BYPOSITION), UINT(MF_SEPARATOR));
    EXPECT_EQ(GetMenuState(options, 40003, MF_BYCOMMAND), UINT(MF_GRAYED));
    EXPECT_EQ(GetMenuState(options, 12345, MF_BYCOMMAND), UINT(-1));

    char text[100];
    EXPECT_EQ(GetMenuStringA(bar, 0, text, 100, MF_BYPOSITION), 8);
    EXPECT_STREQ(text, "&Options");
    EXPECT_EQ(GetMenuStringA(options, 40001, text, 8, MF_BYCOMMAND), 7);  // cut to the buffer
    EXPECT_STREQ(text, "Toggle ");
    EXPECT_EQ(GetMenuStringA(options, 40001, nullptr, 0, MF_BYCOMMAND), int(std::strlen("Toggle &Help Window\tF3")));

    EXPECT_EQ(CheckMenuItem(bar, 40002, MF_BYCOMMAND | MF_UNCHECKED), DWORD(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(bar, 40002, MF_BYCOMMAND | MF_CHECKED), DWORD(MF_UNCHECKED));
    EXPECT_EQ(CheckMenuItem(bar, 999, MF_BYCOMMAND | MF_CHECKED), DWORD(-1));
    EXPECT_EQ(EnableMenuItem(bar, 40003, MF_BYCOMMAND | MF_ENABLED), BOOL(MF_GRAYED));
    EXPECT_EQ(GetMenuState(bar, 40003, MF_BYCOMMAND), UINT(MF_ENABLED));
    // Each load is a menu of its own.
    HMENU again = LoadMenuA(GetModuleHandleA(nullptr), "TESTMENU");
    EXPECT_NE(again, bar);
    EXPECT_NE(GetSubMenu(again, 0), options);
}

TEST_F(Win32Test, RemovedPopupsSurviveTheBarAndDeletedOnesDoNot) {
    HMENU app = CreatePopupMenu(), kept = CreatePopupMenu(), deleted = CreatePopupMenu();
    AppendMenuA(app, MF_STRING, 1, "&Item");
    HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_POPUP, UINT_PTR(app), "&App");
    AppendMenuA(bar, MF_POPUP, UINT_PTR(kept), "&Kept");
    AppendMenuA(bar, MF_POPUP, UINT_PTR(deleted), "&Gone");
    // RemoveMenu by command with the pop-up's handle, as a shell detaches an application's menus.
    ASSERT_TRUE(RemoveMenu(bar, UINT(UINT_PTR(app)), MF_BYCOMMAND));
    ASSERT_TRUE(RemoveMenu(bar, 0, MF_BYPOSITION));  // "Kept"
    ASSERT_TRUE(DeleteMenu(bar, 0, MF_BYPOSITION));  // "Gone": destroyed with it
    EXPECT_FALSE(IsMenu(deleted));
    EXPECT_EQ(GetMenuItemCount(bar), 0);
    ASSERT_TRUE(DestroyMenu(bar));
    EXPECT_TRUE(IsMenu(app));
    EXPECT_TRUE(IsMenu(kept));
    EXPECT_EQ(GetMenuItemCount(app), 1);
    EXPECT_FALSE(DestroyMenu(bar));  // stale handle
    EXPECT_FALSE(RemoveMenu(bar, 0, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(bar), -1);

    // A bar destroyed with its pop-ups attached takes them along.
    HMENU bar2 = CreateMenu();
    AppendMenuA(bar2, MF_POPUP, UINT_PTR(app), "&App");
    DestroyMenu(bar2);
    EXPECT_FALSE(IsMenu(app));
}

TEST_F(Win32Test, AcceleratorsTranslateKeysWithTheirModifiers) {
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    HMENU bar = LoadMenuA(GetModuleHandleA(nullptr), "TESTMENU");
    SetMenu(h, bar);
    HACCEL loaded = LoadAcceleratorsA(GetModuleHandleA(nullptr), "TestAccel");
    ASSERT_TRUE(loaded);
    ACCEL copy[10];
    ASSERT_EQ(CopyAcceleratorTableA(loaded, nullptr, 0), 3);
    ASSERT_EQ(CopyAcceleratorTableA(loaded, copy, 10), 3);
    HACCEL table = CreateAcceleratorTableA(copy, 3);
    namespace ev = varnel::win32::events;
    auto press = [&](std::vector<UINT> keys) {
        for (UINT k : keys) ev::Key(h, k, true);
        for (size_t i = keys.size(); i-- > 0;) ev::Key(h, keys[i], false);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            if (!TranslateAcceleratorA(h, table, &m)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
    };
    auto commands = [&] {
        std::vector<WORD> out;
        for (auto& l : Log())
            if (l.msg == WM_COMMAND) out.push_back(LOWORD(l.wp));
        return out;
    };
    Log().clear();
    press({VK_F3});
    press({VK_RETURN});            // without Alt: no accelerator
    press({VK_MENU, VK_RETURN});   // Alt+Enter
    press({VK_SHIFT, VK_F3});      // an extra modifier: no match
    press({VK_F1});                // its menu item is greyed: not carried out
    EXPECT_EQ(commands(), (std::vector<WORD>{40001, 49809}));
    for (auto& l : Log())
        if (l.msg == WM_COMMAND) {
            EXPECT_EQ(HIWORD(l.wp), 1);  // from an accelerator
        }
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    EXPECT_FALSE(DestroyAcceleratorTable(table));
    MSG m{};
    m.message = WM_KEYDOWN;
    m.wParam = VK_F3;
    EXPECT_EQ(TranslateAcceleratorA(h, table, &m), 0);  // stale table
}

TEST_F(Win32Test, MenuPlacesNameItemsOfTheMenuAsItIsWhenChosen) {
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    HMENU bar = CreateMenu(), options = CreatePopupMenu(), empty = CreatePopupMenu(), devices = CreatePopupMenu();
    AppendMenuA(options, MF_STRING, 40001, "Toggle &Help Window\tF3");
    AppendMenuA(options, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(options, MF_STRING, 40002, "&Next Page\tF2");
    AppendMenuA(options, MF_STRING | MF_GRAYED, 40003, "&Previous Page\tF1");
    AppendMenuA(empty, MF_STRING | MF_GRAYED, 601, "&Nothing");
    AppendMenuA(devices, MF_STRING, 501, "&RGB");
    AppendMenuA(devices, MF_STRING, 502, "&HAL");
    AppendMenuA(bar, MF_POPUP, UINT_PTR(options), "&Options");
    AppendMenuA(bar, MF_POPUP, UINT_PTR(empty), "&Empty");
    AppendMenuA(bar, MF_STRING, 700, "&Go");  // a command on the bar is no pop-up to open
    AppendMenuA(bar, MF_POPUP, UINT_PTR(devices), "&Devices");
    SetMenu(h, bar);
    namespace ev = varnel::win32::events;
    // The command a path chooses, 0 when none; nothing opens when the path leads nowhere.
    auto chosen = [&](const char* path) -> WORD {
        std::string why;
        Log().clear();
        bool ok = ev::ChooseMenuPath(h, path, &why);
        Drain();
        std::vector<UINT> loop = Messages({WM_ENTERMENULOOP, WM_EXITMENULOOP});
        if (!ok) return loop.empty() ? 0 : 1;
        EXPECT_EQ(loop.size(), 2u) << path;
        for (auto& l : Log())
            if (l.msg == WM_COMMAND) return LOWORD(l.wp);
        return 0xFFFF;
    };
    struct Case {
        const char* path;
        WORD command;  // 0: nothing opened; 1: opened and closed without a command
    } cases[] = {
        {"Options/#0", 40001},
        {"Options/#1", 40002},   // the separator and the greyed item are not counted
        {"Options/#2", 40001},   // around again
        {"Options/#9999999999999999999999", 40002},
        {"#0/#0", 40001},        // the pop-ups of the bar: Options, Empty, Devices
        {"#2/#1", 502},
        {"#5/#0", 501},
        {"Empty/#0", 0},         // no item can be chosen there
        {"#1/#3", 0},
        {"Options/#", 0},        // not a place: a name that is not there
        {"Devices/#0/#0", 0},    // a command is no pop-up
        {"Options/Previous Page", 1},  // greyed, named: the menus open and close
    };
    for (const auto& c : cases) EXPECT_EQ(chosen(c.path), c.command) << c.path;

    // An item enabled since is counted; one the application adds as its pop-up opens is too.
    EnableMenuItem(bar, 40003, MF_BYCOMMAND | MF_ENABLED);
    EXPECT_EQ(chosen("Options/#2"), 40003);
    Hook() = [&](HWND, UINT m, WPARAM w, LPARAM, LRESULT*) {
        if (m == WM_INITMENUPOPUP && HMENU(w) == devices && GetMenuItemCount(devices) == 2)
            AppendMenuA(devices, MF_STRING, 503, "&Reference");
        return false;
    };
    EXPECT_EQ(chosen("Devices/#2"), 503);
}

TEST_F(Win32Test, MenuPathRunsTheModalLoopAndPostsTheCommand) {
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    SetMenu(h, LoadMenuA(GetModuleHandleA(nullptr), "TESTMENU"));
    namespace ev = varnel::win32::events;
    std::string why;
    Log().clear();
    ASSERT_TRUE(ev::ChooseMenuPath(h, "options/next page", &why)) << why;
    Drain();
    EXPECT_EQ(Messages({WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_EXITMENULOOP, WM_COMMAND}),
              (std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_EXITMENULOOP, WM_COMMAND}));
    for (auto& l : Log())
        if (l.msg == WM_COMMAND) {
            EXPECT_EQ(l.wp, MAKEWPARAM(40002, 0));
        }

    Log().clear();
    EXPECT_FALSE(ev::ChooseMenuPath(h, "Options/Nothing", &why));
    EXPECT_TRUE(Log().empty());  // a path that does not exist opens nothing
    EXPECT_FALSE(ev::ChooseMenuPath(h, "Options/Previous Page", &why));  // greyed: loop, no command
    Drain();
    EXPECT_EQ(Messages({WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_COMMAND}),
              (std::vector<UINT>{WM_ENTERMENULOOP, WM_EXITMENULOOP}));
}
