// What the user does, as the hosts and scripted input report it to the Win32 core. Each call turns
// into the messages Windows would send or post for the same action, in the same order, so that a
// real window, a scripted run and a test all exercise the same paths of a window procedure.
#pragma once

#include <string>

#include "win32.h"

namespace varnel::win32::events {

// A key went down or up. Modifier keys are keys too (VK_SHIFT, VK_CONTROL, VK_MENU): while Alt
// is down, keys arrive as WM_SYSKEYDOWN / WM_SYSKEYUP. Posted, so that TranslateAcceleratorA
// sees them in the application's loop.
void Key(HWND hwnd, UINT vk, bool down, bool repeat = false, bool extended = false);

// What the real keyboard says is held, told with each key: a modifier whose release never reached
// the window (a window manager took the combination, or the key went up in another window) is let
// go without a message, as Windows' key state would be, so that it does not turn every later key
// into an Alt, Ctrl or Shift combination. `except` is the key being reported (its own state
// comes from Key).
void SyncModifiers(bool shift, bool control, bool alt, UINT except = 0);
// The application lost the keyboard: keys still down are let go without messages.
void ReleaseHeldKeys();

// Mouse, client coordinates.
void MouseMove(HWND hwnd, int x, int y);
void MouseButton(HWND hwnd, int button, bool down, int x, int y);  // 0 left, 1 right, 2 middle

// The modal menu loop: a menu of the window's bar opened (WM_ENTERMENULOOP, WM_INITMENU), a
// pop-up opened (WM_INITMENUPOPUP), the loop ended (WM_EXITMENULOOP). A chosen item posts
// WM_COMMAND when it is enabled; false when the item does not exist or is greyed.
void MenuLoopEnter(HWND hwnd);
void MenuPopupOpened(HWND hwnd, HMENU popup, int index);
void MenuLoopExit(HWND hwnd);
bool MenuCommand(HWND hwnd, UINT id);
bool InMenuLoop();

// The mouse during the menu loop run from the keyboard (win32/core.h, RunKeyboardMenu): it
// highlighted item `item` of the pop-up open at `level`; opened the title `index` of the bar;
// chose a command; closed the menus by a click elsewhere.
void KeyboardMenuHover(int level, int item);
void KeyboardMenuOpenedByMouse(HMENU popup, int index);
void KeyboardMenuChoose(UINT id);
void KeyboardMenuCancel();

// Chooses a menu item by its visible path ("Buffering/Z Buffer": '&' and the text after '\t'
// ignored, case-insensitive), with the whole menu loop around it. A part "#N" is the N-th item
// (from 0, wrapping around) that can be chosen at its level of the menu as it is at that moment:
// "Devices/#2", "#7/#40". Fills `error` and returns false when no such enabled item exists.
bool ChooseMenuPath(HWND hwnd, const std::string& path, std::string* error);

// The user drags the window's frame until the client area is width x height (bottom-right
// corner): WM_ENTERSIZEMOVE, WM_SIZING with a rectangle the window procedure may rewrite, the
// window takes that rectangle (WM_MOVE, WM_SIZE), WM_EXITSIZEMOVE. Returns the client size
// finally taken through `width`/`height`. False (nothing sent) for a window that cannot be resized.
bool UserResize(HWND hwnd, int* width, int* height, UINT edge = WMSZ_BOTTOMRIGHT);
// The user moved the window: the client's top-left corner is now (x, y) on the screen.
void UserMove(HWND hwnd, int x, int y);

// A system command from the frame: the close button (SC_CLOSE), minimise or restore. Sent as
// WM_SYSCOMMAND; DefWindowProcA carries it out.
void SysCommand(HWND hwnd, UINT command);

// The application gains or loses the activation (Alt+Tab, a click elsewhere).
void AppActivation(bool active);

// The host's window was exposed: show the framebuffer again (no message: the framebuffer keeps
// what was drawn).
void Exposed(HWND hwnd);

}  // namespace varnel::win32::events
