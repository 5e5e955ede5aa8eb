// The menu bar from the keyboard: Alt+letter, a lone Alt tap and F10 reach DefWindowProcA, which
// runs the modal menu loop; keys move through the menus and choose an item, and a modifier whose
// release was lost does not stay held.
#include <string>
#include <vector>

#include "fixture.h"
#include "win32/host_events.h"
#include "win32/script.h"
#include "win32/services.h"

using namespace win32test;
namespace ev = varnel::win32::events;

namespace {

enum : UINT { kOpen = 10, kExit = 11, kGreyed = 12, kChecked = 20, kDeep = 30, kAbout = 40 };

// File: Open, a separator, Exit, a greyed item. View: Checked, a sub-menu holding Deep.
// Help&About: a command straight on the bar.
HMENU MakeBar() {
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, kOpen, "&Open\tCtrl+O");
    AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(file, MF_STRING, kExit, "E&xit");
    AppendMenuA(file, MF_STRING | MF_GRAYED, kGreyed, "&Greyed");
    HMENU sub = CreatePopupMenu();
    AppendMenuA(sub, MF_STRING, kDeep, "&Deep");
    HMENU view = CreatePopupMenu();
    AppendMenuA(view, MF_STRING | MF_CHECKED, kChecked, "&Checked");
    AppendMenuA(view, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "&Sub");
    HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), "&View");
    AppendMenuA(bar, MF_STRING, kAbout, "Help&About");
    return bar;
}

// Presses each combination in turn ("Alt+F": Alt down, F down, F up, Alt up).
void Press(HWND h, const std::vector<std::string>& combos) {
    for (const auto& combo : combos) {
        std::vector<UINT> keys;
        ASSERT_TRUE(varnel::win32::script::ParseKeyCombo(combo, &keys)) << combo;
        for (UINT vk : keys) ev::Key(h, vk, true);
        for (size_t i = keys.size(); i-- > 0;) ev::Key(h, keys[i], false);
    }
}

// What the window procedure saw of the menus and of the keys, in order.
std::string Trace() {
    std::string out;
    for (const auto& l : Log()) {
        std::string item;
        switch (l.msg) {
        case WM_SYSCOMMAND:
            if ((l.wp & 0xFFF0) == SC_KEYMENU) item = "keymenu";
            break;
        case WM_ENTERMENULOOP: item = "enter"; break;
        case WM_INITMENUPOPUP: item = "popup" + std::to_string(LOWORD(l.lp)); break;
        case WM_EXITMENULOOP: item = "exit"; break;
        case WM_COMMAND: item = "command" + std::to_string(LOWORD(l.wp)); break;
        case WM_KEYDOWN: item = "key" + std::to_string(l.wp); break;
        default: break;
        }
        if (!item.empty()) out += (out.empty() ? "" : " ") + item;
    }
    return out;
}

class KeyboardMenuTest : public Win32Test {
protected:
    HWND window = nullptr;
    void SetUp() override {
        Win32Test::SetUp();
        varnel::win32::script::Load("");
        window = CreateWindowExA(0, "TestClass", "Test", kShellStyle, 100, 50, 300, 200, nullptr, MakeBar(),
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOW);
        Drain();
        Log().clear();
    }
};

}  // namespace

TEST_F(KeyboardMenuTest, KeysOpenMoveThroughAndChooseFromTheBar) {
    struct Case {
        std::vector<std::string> keys;
        std::string trace;
    };
    const std::string esc = std::to_string(VK_ESCAPE), tab = std::to_string(VK_TAB);
    const Case cases[] = {
        // The mnemonic opens its pop-up with the first item highlighted.
        {{"Alt+F", "Return"}, "keymenu enter popup0 exit command10"},
        // Down skips the separator; an item's own mnemonic chooses it at once.
        {{"Alt+F", "Down", "Return"}, "keymenu enter popup0 exit command11"},
        {{"Alt+F", "X"}, "keymenu enter popup0 exit command11"},
        // Up wraps to the greyed item, which does nothing; Escape closes the menu and leaves the
        // loop at once: the next Escape is the application's.
        {{"Alt+F", "Up", "Return", "Escape", "Escape"}, "keymenu enter popup0 exit key" + esc},
        // Right moves to the next title and opens it; on an item with a sub-menu it opens that.
        {{"Alt+F", "Right", "Return"}, "keymenu enter popup0 popup1 exit command20"},
        {{"Alt+V", "Down", "Right", "Return"}, "keymenu enter popup1 popup1 exit command30"},
        {{"Alt+V", "S", "Left", "Escape", "Tab"}, "keymenu enter popup1 popup1 exit key" + tab},
        // Escape in a sub-menu goes back to the pop-up it came from, its item still highlighted.
        {{"Alt+V", "S", "Escape", "Up", "Return"}, "keymenu enter popup1 popup1 exit command20"},
        // A lone Alt tap (or F10) highlights the bar without opening anything: Down opens the
        // title, Escape leaves and keys go to the application again.
        {{"Alt", "Escape", "Tab"}, "keymenu enter exit key" + tab},
        {{"F10", "Down", "Return"}, "keymenu enter popup0 exit command10"},
        {{"Alt", "Left", "Return"}, "keymenu enter exit command40"},
        // A command straight on the bar is chosen by its mnemonic.
        {{"Alt+A"}, "keymenu enter exit command40"},
        // No title has the letter: no menu loop. Alt+Enter opens nothing.
        {{"Alt+Q", "Tab"}, "keymenu key" + tab},
        {{"Alt+Return", "Tab"}, "key" + tab},
        // Alt pressed in the loop leaves it; its release does not open the bar again.
        {{"Alt+F", "Alt", "Tab"}, "keymenu enter popup0 exit key" + tab},
    };
    for (const Case& c : cases) {
        std::string keys;
        for (const auto& k : c.keys) keys += k + " ";
        Log().clear();
        Press(window, c.keys);
        Drain();
        EXPECT_EQ(Trace(), c.trace) << keys;
        EXPECT_FALSE(ev::InMenuLoop()) << keys;
        EXPECT_FALSE(varnel::win32::CurrentKeyboardMenu().active) << keys;
    }
}

TEST_F(KeyboardMenuTest, AcceleratorsComeFirstAndAClickClosesTheMenus) {
    // Alt+Enter as an accelerator: its command, and no menu.
    ACCEL keys[] = {{FVIRTKEY | FALT, VK_RETURN, 77}};
    HACCEL accel = CreateAcceleratorTableA(keys, 1);
    Press(window, {"Alt+Return", "Alt+F"});
    ev::MouseButton(window, 0, true, 10, 10);
    ev::MouseButton(window, 0, false, 10, 10);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (TranslateAcceleratorA(window, accel, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    DestroyAcceleratorTable(accel);
    // The click ends the loop with nothing chosen, and is not the application's.
    EXPECT_EQ(Trace(), "command77 keymenu enter popup0 exit");
    EXPECT_EQ(Messages({WM_LBUTTONDOWN}).size(), 0u);
}

TEST_F(KeyboardMenuTest, TheLoopLetsTimersThroughAndEndsWhenTheMenusGoAway) {
    // A timer that, once inside the loop, replaces the bar, as a program rebuilding its menus
    // does: the loop ends instead of reading menus that no longer exist.
    SetTimer(window, 5, 10, nullptr);
    Hook() = [](HWND h, UINT msg, WPARAM, LPARAM, LRESULT*) {
        // The tests' clock is stepped by frames: the timer falls due while the menus are open.
        if (msg == WM_ENTERMENULOOP) varnel::win32::FramePresented(), varnel::win32::FramePresented();
        if (msg == WM_TIMER && varnel::win32::CurrentKeyboardMenu().active) {
            HMENU old = GetMenu(h);
            SetMenu(h, MakeBar());
            DestroyMenu(old);
        }
        return false;
    };
    // A scripted key still to come keeps the loop open; were the loop to miss the change, it
    // would wait for that key.
    varnel::win32::script::Load("0:key Alt+F; 1000:key Escape");
    Drain();
    EXPECT_EQ(Messages({WM_ENTERMENULOOP, WM_TIMER, WM_EXITMENULOOP}),
              (std::vector<UINT>{WM_ENTERMENULOOP, WM_TIMER, WM_EXITMENULOOP}));
    EXPECT_FALSE(varnel::win32::CurrentKeyboardMenu().active);
    EXPECT_TRUE(varnel::win32::script::Remaining()) << "the loop waited for the Escape";
    varnel::win32::script::Load("");
}

TEST_F(Win32Test, AModifierWhoseReleaseWasLostIsLetGo) {
    HWND h = MakeWindow();
    ShowWindow(h, SW_SHOW);
    Drain();
    // Alt goes down; its release goes elsewhere (a window manager's shortcut took it). The next
    // key says Alt is up: Escape is a plain key again, not Alt+Escape.
    ev::Key(h, VK_MENU, true);
    Drain();
    ev::SyncModifiers(false, false, false, VK_ESCAPE);
    ev::Key(h, VK_ESCAPE, true);
    // Ctrl is held when the application loses the keyboard.
    ev::Key(h, VK_CONTROL, true);
    Drain();
    ev::ReleaseHeldKeys();
    EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
    EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
    ev::Key(h, 'A', true);
    Drain();
    std::vector<Logged> keys;
    for (auto& l : Log())
        if (l.msg == WM_KEYDOWN || l.msg == WM_SYSKEYDOWN) keys.push_back(l);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[1].msg, UINT(WM_KEYDOWN));
    EXPECT_EQ(keys[1].wp, WPARAM(VK_ESCAPE));
    EXPECT_EQ(keys[1].lp & (LPARAM(1) << 29), 0);
    EXPECT_EQ(keys[3].msg, UINT(WM_KEYDOWN));
    EXPECT_EQ(GetKeyState(VK_MENU) & 0x8000, 0);
    // The character of A is a letter, not Ctrl+A.
    bool letter = false;
    for (auto& l : Log())
        if (l.msg == WM_CHAR) letter = l.wp == WPARAM('a');
    EXPECT_TRUE(letter);
    // A modifier the real keyboard still holds stays held.
    ev::Key(h, VK_SHIFT, true);
    ev::SyncModifiers(true, false, false, 'B');
    EXPECT_NE(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
}
