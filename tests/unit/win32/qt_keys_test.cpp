// The Qt host's key translation: the keys the application's accelerators need arrive as the
// virtual keys Windows would give them.
#include <gtest/gtest.h>

#include "host/qt/qt_host.h"

using varnel::host::qt::VirtualKeyFromQt;

TEST(QtKeys, MapToVirtualKeys) {
    struct Case {
        int key;
        bool keypad;
        UINT vk;
        bool extended;
    };
    // The keypad flag separates rows that share a Qt key: Key_7 gives '7' from the main block but
    // VK_NUMPAD7 from the keypad. Left keeps VK_LEFT in both places, so there the extended flag
    // tells them apart: set off the keypad, clear on it.
    const Case cases[] = {
        {Qt::Key_F1, false, VK_F1, false},        {Qt::Key_F12, false, VK_F12, false},
        {Qt::Key_Escape, false, VK_ESCAPE, false}, {Qt::Key_Tab, false, VK_TAB, false},
        {Qt::Key_Backtab, false, VK_TAB, false},  // Shift+Tab arrives as Backtab
        {Qt::Key_Return, false, VK_RETURN, false}, {Qt::Key_Enter, true, VK_RETURN, true},
        {Qt::Key_Alt, false, VK_MENU, false},     {Qt::Key_Control, false, VK_CONTROL, false},
        {Qt::Key_Shift, false, VK_SHIFT, false},  {Qt::Key_A, false, 'A', false},
        {Qt::Key_7, false, '7', false},           {Qt::Key_7, true, VK_NUMPAD7, false},
        {Qt::Key_Left, false, VK_LEFT, true},     {Qt::Key_Left, true, VK_LEFT, false},
        {Qt::Key_Plus, true, VK_ADD, false},      {Qt::Key_Exclam, false, '1', false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails the second check.
        bool extended = !c.extended;
        EXPECT_EQ(VirtualKeyFromQt(c.key, c.keypad, &extended), c.vk) << std::hex << c.key;
        EXPECT_EQ(extended, c.extended) << std::hex << c.key;
    }
    bool extended;
    // A key without a translation gives 0; the flag is not checked here.
    EXPECT_EQ(VirtualKeyFromQt(Qt::Key_unknown, false, &extended), 0u);
}
