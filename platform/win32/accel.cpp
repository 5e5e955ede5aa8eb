// Accelerator tables, their translation into WM_COMMAND, and the keyboard state.
#include <algorithm>

#include "win32/core.h"

namespace varnel::win32 {

// Tracks key state from key messages, answers state queries, and turns key messages that match an
// accelerator entry into WM_COMMAND. Tables are held in S().accels and reached through their
// handles. TranslateAcceleratorA takes Shift and Ctrl from the keyState array that
// UpdateKeyStateFromMessage writes, so a modifier's key-down must be applied there before the key
// it modifies is translated.
bool IsKeyMessage(UINT msg) { return msg >= WM_KEYDOWN && msg <= WM_SYSCHAR + 1; }

bool IsInputMessage(UINT msg) {
    return IsKeyMessage(msg) || (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEWHEEL);
}

// The state GetKeyState reports follows the key messages the application has taken from the queue.
void UpdateKeyStateFromMessage(const MSG& m) {
    if (m.wParam > 0xFF) return;
    uint8_t& k = S().keyState[m.wParam];
    switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Bit 7 means down, bit 0 is the toggle. The toggle flips only if the key was up, so
        // auto-repeat leaves it alone: 0x00 becomes 0x81, stays 0x81 on repeats, and is 0x01 after
        // release.
        if (!(k & 0x80)) k ^= 1;
        k |= 0x80;
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        k &= ~0x80;
        break;
    default:
        return;
    }
}

}  // namespace varnel::win32

using namespace varnel::win32;

HACCEL WINAPI CreateAcceleratorTableA(LPACCEL entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(87);
        return nullptr;
    }
    auto table = std::make_unique<AccelTable>();
    table->entries.assign(entries, entries + count);
    return As<HACCEL>(S().accels.Add(std::move(table)));
}

int WINAPI CopyAcceleratorTableA(HACCEL h, LPACCEL out, int count) {
    AccelTable* t = S().accels.Get(Raw(h));
    if (!t) return 0;
    // A null buffer asks for the number of entries; otherwise at most `count` are copied.
    if (!out) return int(t->entries.size());
    int n = std::min<int>(count, int(t->entries.size()));
    if (n <= 0) return 0;
    std::copy(t->entries.begin(), t->entries.begin() + n, out);
    return n;
}

BOOL WINAPI DestroyAcceleratorTable(HACCEL h) { return S().accels.Take(Raw(h)) ? TRUE : FALSE; }

int WINAPI TranslateAcceleratorA(HWND hwnd, HACCEL h, LPMSG msg) {
    AccelTable* t = S().accels.Get(Raw(h));
    Window* w = GetWindow(hwnd);
    if (!t || !w || !msg) return 0;
    bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    bool character = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!keyDown && !character) return 0;
    State& s = S();
    bool shift = (s.keyState[VK_SHIFT] & 0x80) != 0;
    bool ctrl = (s.keyState[VK_CONTROL] & 0x80) != 0;
    // Alt comes from the message's own context bit (29), not from keyState.
    bool alt = (msg->lParam & (LPARAM(1) << 29)) != 0;
    for (const ACCEL& a : t->entries) {
        bool match;
        if (a.fVirt & FVIRTKEY) {
            // Modifiers must match exactly: Ctrl+Shift+S does not trigger an entry for Ctrl+S.
            match = keyDown && a.key == WORD(msg->wParam) && shift == ((a.fVirt & FSHIFT) != 0) &&
                    ctrl == ((a.fVirt & FCONTROL) != 0) && alt == ((a.fVirt & FALT) != 0);
        } else {
            // A character entry: the character as typed; FALT still has to match.
            match = character && a.key == WORD(msg->wParam) && alt == ((a.fVirt & FALT) != 0);
        }
        if (!match) continue;
        // A command whose menu item is greyed is not carried out.
        if (w->menu && GetMenuObject(w->menu)) {
            MenuItem* item = FindMenuItemByCommand(w->menu, a.cmd);
            if (item && (item->flags & (MF_GRAYED | MF_DISABLED))) return 0;
        }
        // The 1 in the high word tells the window that an accelerator, not a menu, sent the
        // command.
        SendTo(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}

short WINAPI GetKeyState(int vk) {
    if (vk < 0 || vk > 0xFF) return 0;
    uint8_t k = S().keyState[vk];
    // Down sets the sign bit, so callers can test for a negative result.
    return short(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

short WINAPI GetAsyncKeyState(int vk) {
    if (vk < 0 || vk > 0xFF) return 0;
    return (S().asyncKeyState[vk] & 0x80) ? short(0x8000) : short(0);
}
