// Scripted input: the grammar, and a whole script driving a window through its message loop.
#include "fixture.h"
#include "win32/script.h"
#include "win32/services.h"

using namespace win32test;
namespace script = varnel::win32::script;

TEST(Script, ParsesEventsAndReportsBadEntries) {
    std::vector<std::string> errors;
    // Of the entries, six are good (frames 5, 9, 12, 15, 3 and 12 again) and six are bad: a frame
    // that is no number, an unknown verb, a resize without a height, an unknown modifier, an
    // argument to close, and a click with one coordinate.
    auto events = script::Parse(
        " 5:key F3; 9:key Alt+Return;12:menu Buffering/Z Buffer; 15:resize 800x600; 3:minimise; "
        "x:key F1; 7:jump; 8:resize 800; 9:key Hyper+Q; 10:close now;; 11:click 5; 12:click -3,40",
        &errors);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].frame, 3u);  // in frame order
    // The spelling "minimise" is accepted and stored as "minimize", so code acting on events has
    // one verb to compare with.
    EXPECT_EQ(events[0].verb, "minimize");
    EXPECT_EQ(events[1].verb, "key");
    EXPECT_EQ(events[3].argument, "Buffering/Z Buffer");
    EXPECT_EQ(events[4].verb, "click");  // after the menu item of the same frame
    EXPECT_EQ(events[4].argument, "-3,40");
    EXPECT_EQ(events[5].argument, "800x600");
    // The blank entry between the two semicolons is skipped, neither an event nor an error.
    EXPECT_EQ(errors.size(), 6u);

    std::vector<UINT> keys;
    // Key names match without regard to case, and the keys come out in the order written,
    // modifiers before the key they modify.
    ASSERT_TRUE(script::ParseKeyCombo("ctrl+shift+F12", &keys));
    EXPECT_EQ(keys, (std::vector<UINT>{VK_CONTROL, VK_SHIFT, VK_F12}));
    ASSERT_TRUE(script::ParseKeyCombo("Alt+Enter", &keys));
    EXPECT_EQ(keys, (std::vector<UINT>{VK_MENU, VK_RETURN}));
    ASSERT_TRUE(script::ParseKeyCombo("Escape", &keys));
    EXPECT_EQ(keys, (std::vector<UINT>{VK_ESCAPE}));
    // Virtual keys for function keys end at VK_F24, so a higher number is refused.
    EXPECT_FALSE(script::ParseKeyCombo("F25", &keys));
    EXPECT_FALSE(script::ParseKeyCombo("", &keys));
}

TEST_F(Win32Test, ScriptDrivesTheWindowLikeAUser) {
    HWND h = MakeWindow();
    HMENU bar = CreateMenu(), popup = CreatePopupMenu();
    // The script names this item "Z Buffer": the ampersand and the shortcut text after the tab are
    // not part of the name it matches.
    AppendMenuA(popup, MF_STRING, 501, "&Z Buffer\tF5");
    AppendMenuA(bar, MF_POPUP, UINT_PTR(popup), "&Buffering");
    SetMenu(h, bar);
    ShowWindow(h, SW_SHOW);
    // The application stops presenting while minimised or inactive, like the shell: idle passes
    // of its loop still move the script on.
    bool running = true;
    // Follows activation through wParam, which is nonzero when the application becomes active.
    // Returning false leaves the message to its usual handling.
    Hook() = [&](HWND, UINT m, WPARAM w, LPARAM, LRESULT*) {
        if (m == WM_ACTIVATEAPP) running = w != 0;
        return false;
    };
    // Two entries are meant to come to nothing: the item "Nothing", which the popup lacks, and the
    // menu choice at frame 5, while the window is minimised. The expected list therefore holds a
    // single WM_COMMAND.
    script::Load("1:key F3; 2:menu Buffering/Z Buffer; 2:menu Buffering/Nothing; 3:click 10,20; 3:resize 200x100; 4:minimize; 5:menu Buffering/Z Buffer; "
                 "6:restore; 7:deactivate; 9:activate; 10:close");
    Log().clear();
    MSG m;
    // The limit of 200 passes turns a script that stalls before its close entry into a failed
    // check instead of an endless loop.
    for (int pass = 0; pass < 200 && IsWindow(h); ++pass) {
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        // No frame is presented between minimize and restore, or between deactivate and activate.
        // If frames alone advanced the script, it would stop at frame 4 and never reach the
        // restore at 6.
        if (running && !IsIconic(h)) varnel::win32::FramePresented();
    }
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(script::Remaining());
    const std::vector<UINT> interesting{WM_KEYDOWN, WM_COMMAND, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_SIZING, WM_SIZE, WM_SYSCOMMAND,
                                        WM_ACTIVATEAPP, WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_CLOSE, WM_DESTROY};
    EXPECT_EQ(Messages(interesting),
              (std::vector<UINT>{WM_KEYDOWN,                                    // F3
                                 WM_ENTERMENULOOP, WM_EXITMENULOOP, WM_COMMAND,  // the menu item
                                 WM_LBUTTONDOWN, WM_LBUTTONUP,                   // click
                                 WM_SIZING, WM_SIZE,                             // resize
                                 WM_SIZING, WM_SIZING,                           // its limits again
                                 WM_SYSCOMMAND, WM_ACTIVATEAPP, WM_SIZE,         // minimise
                                 WM_SYSCOMMAND, WM_ACTIVATEAPP, WM_SIZE,         // restore
                                 WM_SIZING, WM_SIZING,                           // its limits again
                                 WM_ACTIVATEAPP, WM_ACTIVATEAPP,                 // deactivate, activate
                                 WM_SYSCOMMAND, WM_CLOSE, WM_ACTIVATEAPP, WM_DESTROY}));
    for (auto& l : Log())
        if (l.msg == WM_LBUTTONDOWN) {
            EXPECT_EQ(l.lp, MAKELPARAM(10, 20));
        }
    script::Load("");
}
