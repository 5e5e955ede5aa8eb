// User actions turned into the messages Windows would send or post for them.
#include "win32/host_events.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "host/host.h"
#include "win32/core.h"

namespace varnel::win32::events {

namespace {
// Approximate set-1 scan codes, for the lParam of key messages.
UINT ScanCode(UINT vk) {
    static const char* row1 = "QWERTYUIOP";
    static const char* row2 = "ASDFGHJKL";
    static const char* row3 = "ZXCVBNM";
    // Neighbouring keys have consecutive codes, so the index in the row is the offset: 'E' is at 2
    // and gives 0x12.
    for (int i = 0; row1[i]; ++i) if (UINT(row1[i]) == vk) return 0x10 + UINT(i);
    for (int i = 0; row2[i]; ++i) if (UINT(row2[i]) == vk) return 0x1E + UINT(i);
    for (int i = 0; row3[i]; ++i) if (UINT(row3[i]) == vk) return 0x2C + UINT(i);
    if (vk >= '1' && vk <= '9') return 0x02 + (vk - '1');
    // The 0 key follows 9 on the keyboard, so its code comes after 0x0A and not before that of 1.
    if (vk == '0') return 0x0B;
    if (vk >= VK_F1 && vk <= VK_F10) return 0x3B + (vk - VK_F1);
    switch (vk) {
    case VK_F11: return 0x57;
    case VK_F12: return 0x58;
    case VK_ESCAPE: return 0x01;
    case VK_BACK: return 0x0E;
    case VK_TAB: return 0x0F;
    case VK_RETURN: return 0x1C;
    case VK_CONTROL: return 0x1D;
    case VK_SHIFT: return 0x2A;
    case VK_MENU: return 0x38;
    case VK_SPACE: return 0x39;
    case VK_CAPITAL: return 0x3A;
    case VK_HOME: return 0x47;
    case VK_UP: return 0x48;
    case VK_PRIOR: return 0x49;
    case VK_LEFT: return 0x4B;
    case VK_RIGHT: return 0x4D;
    case VK_END: return 0x4F;
    case VK_DOWN: return 0x50;
    case VK_NEXT: return 0x51;
    case VK_INSERT: return 0x52;
    case VK_DELETE: return 0x53;
    default: return 0;
    }
}

// Reduces a menu text to the form used for comparison: "&Open\tCtrl+O" becomes "open", and "&&"
// stands for one '&'. Path parts and item texts both pass through here, so case, mnemonics and
// outer blanks do not matter in a match.
std::string Normalise(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\t') break;  // the key label
        if (c == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += char(std::tolower(static_cast<unsigned char>(c)));
    }
    size_t a = out.find_first_not_of(' '), b = out.find_last_not_of(' ');
    return a == std::string::npos ? "" : out.substr(a, b - a + 1);
}

// "File/Open" gives {"file", "open"}. There is at least one part even for an empty path, which the
// walk in ChooseMenuPath relies on.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        parts.push_back(Normalise(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start)));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// The first match wins. Greyed items are found too, so that the caller can tell a greyed item from
// a missing one.
int FindItem(const Menu& m, const std::string& name) {
    for (size_t i = 0; i < m.items.size(); ++i)
        if (!(m.items[i].flags & MF_SEPARATOR) && Normalise(m.items[i].text) == name) return int(i);
    return -1;
}

// "#N" names an item by its place among the items that can be chosen at that level of the menu
// as it is now: enabled pop-ups on the way, enabled commands at the end. N counts from 0 and wraps
// around their number, so any N names an item whenever there is one, whatever the menu holds.
bool IsPlace(const std::string& part) {
    return part.size() > 1 && part[0] == '#' &&
           std::all_of(part.begin() + 1, part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int FindPlace(const Menu& m, const std::string& part, bool last) {
    std::vector<int> choices;
    for (size_t i = 0; i < m.items.size(); ++i) {
        const MenuItem& item = m.items[i];
        if (item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) continue;
        // Before the last part this keeps the pop-ups, at the last part the commands.
        if (bool(item.flags & MF_POPUP) == last) continue;
        choices.push_back(int(i));
    }
    if (choices.empty()) return -1;
    uint64_t n = 0;
    // The bound ends the loop before n * 10 plus a digit could overflow; digits beyond it are
    // ignored.
    for (size_t i = 1; i < part.size() && n < UINT64_MAX / 10 - 9; ++i) n = n * 10 + uint64_t(part[i] - '0');
    // With choices {1, 3, 4}, "#4" takes 4 % 3 = 1 and so names item 3 of the menu.
    return choices[size_t(n % choices.size())];
}

int FindPathItem(const Menu& m, const std::string& part, bool last) {
    return IsPlace(part) ? FindPlace(m, part, last) : FindItem(m, part);
}

void SyncAfter(HWND hwnd) {
    // Whatever the window procedure did with the request, the host shows the model's state.
    if (Window* w = GetWindow(hwnd); w && !(w->style & WS_CHILD)) {
        // Copied because ApplyWindowRect takes the rectangle by reference while it works on the
        // same window.
        RECT keep = w->rect;
        ApplyWindowRect(*w, keep, false);
    }
}
}  // namespace

// Updates the asynchronous key state first, then posts the message built from it. The state
// changes even when no window is left to receive the message.
void Key(HWND hwnd, UINT vk, bool down, bool repeat, bool extended) {
    State& s = S();
    if (vk == 0 || vk > 0xFE) return;
    bool wasDown = (s.asyncKeyState[vk] & 0x80) != 0;
    if (down) {
        // The low bit flips only on a change from up to down, so auto-repeat does not toggle Caps
        // Lock back and forth.
        if (!wasDown) s.asyncKeyState[vk] ^= 1;  // toggle state (Caps Lock and friends)
        s.asyncKeyState[vk] |= 0x80;
    } else {
        s.asyncKeyState[vk] &= ~0x80;
    }
    // The release of Alt has just cleared its bit, yet that event still counts as one with Alt
    // held.
    bool alt = (s.asyncKeyState[VK_MENU] & 0x80) != 0 || (vk == VK_MENU && !down);
    bool ctrl = (s.asyncKeyState[VK_CONTROL] & 0x80) != 0;
    // A fresh press of Alt may become a tap; another key going down while it is held rules that
    // out until the next press.
    if (vk == VK_MENU && down && !wasDown) s.altUsed = false;
    if (vk != VK_MENU && down && alt) s.altUsed = true;
    // For Alt+F, F goes down as WM_SYSKEYDOWN and the later release of Alt is WM_KEYUP, because
    // altUsed is set; a lone Alt tap ends in WM_SYSKEYUP. Control held with Alt gives plain
    // messages for other keys, and F10 gives system messages even alone.
    UINT msg;
    if (vk == VK_MENU && !down)
        msg = s.altUsed ? WM_KEYUP : WM_SYSKEYUP;  // releasing Alt after a combination
    else if ((alt && !ctrl) || vk == VK_F10)
        msg = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    else
        msg = down ? WM_KEYDOWN : WM_KEYUP;
    // The low word is a repeat count of 1 and the scan code starts at bit 16. The flags below are
    // bit 24 extended, 29 Alt held, 30 previously down and 31 released. Letting go of A without
    // Alt gives 0xC01E0001.
    LPARAM lp = 1 | LPARAM(ScanCode(vk) << 16);
    if (extended) lp |= LPARAM(1) << 24;
    if (alt && !(vk == VK_MENU && !down && s.altUsed)) lp |= LPARAM(1) << 29;
    if (down ? (wasDown || repeat) : true) lp |= LPARAM(1) << 30;
    if (!down) lp |= LPARAM(1) << 31;
    lp &= 0xFFFFFFFF;
    HWND target = hwnd;
    // Keys go to the focus window while it exists; the window that got the event is the fallback.
    if (GetWindow(s.focusWindow)) target = s.focusWindow;
    if (!GetWindow(target)) return;
    PostTo(target, msg, vk, lp);
}

namespace {
// A key let go without a message: the asynchronous state and the state the application reads.
void LetGo(UINT vk) {
    State& s = S();
    s.asyncKeyState[vk] &= ~0x80;
    s.keyState[vk] &= ~0x80;
    if (vk == VK_MENU) {
        s.altUsed = true;  // whatever comes next is no Alt tap
        s.menuKeyPending = 0;
    }
}
}  // namespace

// Only releases are caught up: a modifier reported as held but not recorded as down is left alone,
// and so is the key given in `except`.
void SyncModifiers(bool shift, bool control, bool alt, UINT except) {
    const struct {
        UINT vk;
        bool held;
    } modifiers[] = {{VK_SHIFT, shift}, {VK_CONTROL, control}, {VK_MENU, alt}};
    for (const auto& m : modifiers)
        if (m.vk != except && !m.held && (S().asyncKeyState[m.vk] & 0x80)) LetGo(m.vk);
}

void ReleaseHeldKeys() {
    // Mouse buttons share this array, so held ones are dropped as well.
    for (UINT vk = 1; vk < 256; ++vk)
        if (S().asyncKeyState[vk] & 0x80) LetGo(vk);
}

void MouseMove(HWND hwnd, int x, int y) {
    if (!GetWindow(hwnd)) return;
    if (Window* w = GetWindow(hwnd)) {
        RECT c = ClientRectInScreen(*w);
        // The event's position is relative to the client area, while cursorPos is in screen
        // coordinates.
        S().cursorPos = POINT{c.left + x, c.top + y};
    }
    WPARAM keys = 0;
    if (S().asyncKeyState[VK_LBUTTON] & 0x80) keys |= 0x0001;
    if (S().asyncKeyState[VK_RBUTTON] & 0x80) keys |= 0x0002;
    if (S().asyncKeyState[VK_SHIFT] & 0x80) keys |= 0x0004;
    if (S().asyncKeyState[VK_CONTROL] & 0x80) keys |= 0x0008;
    if (S().asyncKeyState[VK_MBUTTON] & 0x80) keys |= 0x0010;
    // Consecutive moves collapse into one message, as the real queue does.
    auto& q = S().posted;
    // Only the newest message is looked at, so move, button down, move stays three messages and
    // the click keeps its place between the moves.
    if (!q.empty() && q.back().message == WM_MOUSEMOVE && q.back().hwnd == hwnd) q.pop_back();
    PostTo(hwnd, WM_MOUSEMOVE, keys, MAKELPARAM(x, y));
}

void MouseButton(HWND hwnd, int button, bool down, int x, int y) {
    if (!GetWindow(hwnd) || button < 0 || button > 2) return;
    static const UINT vks[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
    static const UINT downs[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    static const UINT ups[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
    uint8_t& state = S().asyncKeyState[vks[button]];
    state = down ? uint8_t(state | 0x80) : uint8_t(state & ~0x80);
    PostTo(hwnd, down ? downs[button] : ups[button], 0, MAKELPARAM(x, y));
}

bool InMenuLoop() { return S().menuLoop; }

void MenuLoopEnter(HWND hwnd) {
    State& s = S();
    Window* w = GetWindow(hwnd);
    if (s.menuLoop || !w) return;
    // Set before the first message, so a window procedure that leads back here is stopped by the
    // check above.
    s.menuLoop = true;
    HMENU bar = w->menu;
    SendTo(hwnd, WM_ENTERMENULOOP, FALSE, 0);
    // WM_ENTERMENULOOP may have destroyed the window or its menu, so both are looked up again. The
    // handle in `bar` was read earlier because `w` may no longer be valid.
    if (GetWindow(hwnd) && GetMenuObject(bar)) SendTo(hwnd, WM_INITMENU, WPARAM(Raw(bar)), 0);
}

void MenuPopupOpened(HWND hwnd, HMENU popup, int index) {
    if (!S().menuLoop || !GetWindow(hwnd) || !GetMenuObject(popup)) return;
    SendTo(hwnd, WM_INITMENUPOPUP, WPARAM(Raw(popup)), MAKELPARAM(index, FALSE));
}

void MenuLoopExit(HWND hwnd) {
    State& s = S();
    if (!s.menuLoop) return;
    // Cleared before the message is sent, so a nested call finds the loop already over and
    // WM_EXITMENULOOP is not sent twice.
    s.menuLoop = false;
    if (GetWindow(hwnd)) SendTo(hwnd, WM_EXITMENULOOP, FALSE, 0);
}

// True means that the command was posted, not that the window has handled it.
bool MenuCommand(HWND hwnd, UINT id) {
    Window* w = GetWindow(hwnd);
    if (!w || !GetMenuObject(w->menu)) return false;
    MenuItem* item = FindMenuItemByCommand(w->menu, id);
    if (!item || (item->flags & (MF_GRAYED | MF_DISABLED | MF_POPUP | MF_SEPARATOR))) return false;
    PostTo(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    return true;
}

bool ChooseMenuPath(HWND hwnd, const std::string& path, std::string* error) {
    Window* w = GetWindow(hwnd);
    if (!w || !GetMenuObject(w->menu)) {
        *error = "the window has no menu";
        return false;
    }
    if (S().menuLoop) {
        *error = "a menu is already open";
        return false;
    }
    const std::vector<std::string> parts = SplitPath(path);
    // Each level of the path in the menu as it stands: the item's index, or an error.
    auto walk = [&](HMENU bar, bool open, std::string* why) -> bool {
        HMENU menu = bar;
        for (size_t i = 0; i < parts.size(); ++i) {
            Menu* m = GetMenuObject(menu);
            bool last = i + 1 == parts.size();
            // On the opening pass a handler may have destroyed the window or this menu; either
            // case ends as an item not found.
            int index = m && GetWindow(hwnd) ? FindPathItem(*m, parts[i], last) : -1;
            if (index < 0) {
                *why = "no menu item \"" + path + "\"";
                return false;
            }
            const MenuItem& item = m->items[size_t(index)];
            // The last part must be a command and each earlier one a pop-up. If File is a pop-up,
            // the path "File" alone fails here, and so does a path that goes on past a command.
            if (last != !(item.flags & MF_POPUP)) {
                *why = last ? "\"" + path + "\" opens a pop-up menu" : "no menu item \"" + path + "\"";
                return false;
            }
            if (last) {
                if (item.flags & (MF_GRAYED | MF_DISABLED)) {
                    *why = "menu item \"" + path + "\" is greyed";
                    return false;
                }
                // The first pass runs with `open` false and only checks the path: it posts no
                // command and sends no message.
                if (open) PostTo(hwnd, WM_COMMAND, MAKEWPARAM(UINT(item.id), 0), 0);
                return true;
            }
            // The handle is copied before the pop-up is announced, since `item` refers into a
            // vector that the handler may change; `item` is not read after that.
            menu = item.popup;
            // The application may change the items of a pop-up as it opens: the next level is
            // looked for in what it left.
            if (open) MenuPopupOpened(hwnd, menu, index);
        }
        return false;
    };
    // A path that does not exist opens nothing; one that ends on a greyed item opens the menus
    // and closes them again, as a user who finds the item greyed does.
    std::string why;
    if (!walk(w->menu, false, &why) && why.find("is greyed") == std::string::npos) {
        *error = why;
        return false;
    }
    MenuLoopEnter(hwnd);
    // The window's menu is fetched again because the handlers of the loop's first messages may
    // have replaced it.
    bool chosen = GetWindow(hwnd) && walk(GetWindow(hwnd)->menu, true, error);
    // Replaces the walk's message about a missing item, or supplies one when the walk never
    // started.
    if (!chosen && !GetWindow(hwnd)) *error = "the window went away";
    // This message is sent directly while the command waits in the queue, so the window sees the
    // end of the loop before WM_COMMAND.
    MenuLoopExit(hwnd);
    return chosen;
}

// `width` and `height` bring in the client size asked for and take back the one the window ended
// with. They stay unchanged if the window is destroyed on the way, though the result is still
// true.
bool UserResize(HWND hwnd, int* width, int* height, UINT edge) {
    Window* w = GetWindow(hwnd);
    if (!w || (w->style & WS_CHILD) || w->desktop || w->minimized || w->fullScreen || !(w->style & WS_THICKFRAME))
        return false;
    RECT f;
    ComputeFrame(w->style, HasMenuBar(*w), &f);
    // With insets of 4 on both sides, a client width of 640 makes 648 outside; a width of 50 makes
    // 58, which is raised to 112.
    int outerW = std::max(f.left + *width + f.right, LONG(kMinTrackWidth));
    int outerH = std::max(f.top + *height + f.bottom, LONG(kMinTrackHeight));
    RECT proposed = w->rect;
    // The side opposite the dragged edge stays put. With left 100 and right 748, a new outer width
    // of 700 moves left to 48 when the left edge is dragged, or right to 800 otherwise.
    switch (edge) {
    case WMSZ_LEFT: case WMSZ_TOPLEFT: case WMSZ_BOTTOMLEFT: proposed.left = proposed.right - outerW; break;
    default: proposed.right = proposed.left + outerW; break;
    }
    switch (edge) {
    case WMSZ_TOP: case WMSZ_TOPLEFT: case WMSZ_TOPRIGHT: proposed.top = proposed.bottom - outerH; break;
    default: proposed.bottom = proposed.top + outerH; break;
    }
    SendTo(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    // The procedure receives a pointer to `proposed` and may edit it in place, which is why the
    // edges are put in order again before use.
    if (GetWindow(hwnd)) SendTo(hwnd, WM_SIZING, edge, LPARAM(&proposed));
    if ((w = GetWindow(hwnd)) && !w->minimized) {
        if (proposed.right < proposed.left) proposed.right = proposed.left;
        if (proposed.bottom < proposed.top) proposed.bottom = proposed.top;
        ApplyWindowRect(*w, proposed, true);
    }
    if (GetWindow(hwnd)) SendTo(hwnd, WM_EXITSIZEMOVE, 0, 0);
    if ((w = GetWindow(hwnd))) {
        *width = w->client.right - w->client.left;
        *height = w->client.bottom - w->client.top;
        SyncAfter(hwnd);
    }
    return true;
}

void UserMove(HWND hwnd, int x, int y) {
    Window* w = GetWindow(hwnd);
    if (!w || (w->style & WS_CHILD) || w->minimized || w->fullScreen) return;
    RECT client = ClientRectInScreen(*w);
    // The position given is that of the client area's top-left corner, so the offset from its
    // present place is added to all four edges of the window.
    int dx = x - client.left, dy = y - client.top;
    if (dx == 0 && dy == 0) return;
    RECT proposed{w->rect.left + dx, w->rect.top + dy, w->rect.right + dx, w->rect.bottom + dy};
    SendTo(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    if (GetWindow(hwnd)) SendTo(hwnd, WM_MOVING, 0, LPARAM(&proposed));
    // Looked up again after the messages, whose handlers may have destroyed, minimized or switched
    // the window to full screen.
    if ((w = GetWindow(hwnd)) && !w->minimized && !w->fullScreen) {
        // A move keeps the size whatever the procedure wrote.
        RECT r{proposed.left, proposed.top, proposed.left + (w->rect.right - w->rect.left),
               proposed.top + (w->rect.bottom - w->rect.top)};
        ApplyWindowRect(*w, r, true);
    }
    if (GetWindow(hwnd)) SendTo(hwnd, WM_EXITSIZEMOVE, 0, 0);
    SyncAfter(hwnd);
}

void SysCommand(HWND hwnd, UINT command) {
    if (!GetWindow(hwnd)) return;
    SendTo(hwnd, WM_SYSCOMMAND, command, 0);
    // The command may have closed the window; SyncAfter then finds nothing and does nothing.
    SyncAfter(hwnd);
}

void AppActivation(bool active) { ActivateApp(active, nullptr); }

void Exposed(HWND hwnd) {
    if (Window* w = GetWindow(hwnd)) PresentWindow(*w, nullptr);
}

}  // namespace varnel::win32::events
