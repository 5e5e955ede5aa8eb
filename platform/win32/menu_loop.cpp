// The menu loop run from the keyboard: Alt+letter opens the pop-up whose mnemonic the letter is,
// a lone Alt tap or F10 highlights the bar. Like Windows' own, the loop is modal and runs inside
// DefWindowProcA (WM_SYSCOMMAND SC_KEYMENU): it takes the keyboard and mouse messages from the
// queue itself, lets timers, paints and other posted messages through, and returns once a
// command is chosen or the menus are closed. The hosts only show its state, so that a real window
// and an unattended run see the same messages.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "host/host.h"
#include "win32/core.h"
#include "win32/host_events.h"
#include "win32/script.h"

namespace varnel::win32 {

namespace {

KeyboardMenu& K() { return S().keyboardMenu; }

void Changed() {
    if (GetWindow(K().hwnd)) host::Current().KeyboardMenuChanged(K().hwnd);
}

bool Selectable(const MenuItem& item) { return !(item.flags & MF_SEPARATOR); }
bool Enabled(const MenuItem& item) { return !(item.flags & (MF_GRAYED | MF_DISABLED)); }

// The next item from `from` in direction `step` that can be highlighted, wrapping; -1 when none.
int Step(const Menu& m, int from, int step) {
    int n = int(m.items.size());
    if (n == 0) return -1;
    int i = from;
    for (int tries = 0; tries < n; ++tries) {
        i = i < 0 ? (step > 0 ? 0 : n - 1) : ((i + step) % n + n) % n;
        if (Selectable(m.items[size_t(i)])) return i;
    }
    return -1;
}

// The menu whose items the keys act on: the innermost open pop-up, or the bar.
HMENU Current() { return K().open.empty() ? K().bar : K().open.back().menu; }

// Whether the window, its bar and every open pop-up still exist; the application may rebuild
// its menus or go away while the loop runs.
bool StillValid() {
    KeyboardMenu& k = K();
    Window* w = GetWindow(k.hwnd);
    if (!w || w->menu != k.bar) return false;
    Menu* bar = GetMenuObject(k.bar);
    if (!bar || k.title < 0 || k.title >= int(bar->items.size())) return false;
    for (auto& level : k.open) {
        Menu* m = GetMenuObject(level.menu);
        if (!m) return false;
        if (level.item >= int(m->items.size())) level.item = -1;
    }
    return true;
}

void End() { K().ended = true; }

void Choose(UINT id) {
    K().chosen = true;
    K().command = id;
    End();
}

// Opens the pop-up of `item` in `parent` (a title of the bar, or a sub-menu), highlighting its
// first item as keyboard navigation does. WM_INITMENUPOPUP comes first: the application may
// change the items before they show.
void OpenPopup(HMENU parent, int item) {
    KeyboardMenu& k = K();
    Menu* m = GetMenuObject(parent);
    if (!m || item < 0 || item >= int(m->items.size())) return;
    const MenuItem& entry = m->items[size_t(item)];
    if (!(entry.flags & MF_POPUP) || !Enabled(entry) || !GetMenuObject(entry.popup)) return;
    HMENU popup = entry.popup;
    events::MenuPopupOpened(k.hwnd, popup, item);
    if (!StillValid()) return End();
    Menu* opened = GetMenuObject(popup);
    k.open.push_back({popup, opened ? Step(*opened, -1, 1) : -1});
}

void CloseInnermost() {
    if (!K().open.empty()) K().open.pop_back();
}

// Carries out the highlighted item of the innermost pop-up, or the highlighted title.
void Activate() {
    KeyboardMenu& k = K();
    if (k.open.empty()) {
        Menu* bar = GetMenuObject(k.bar);
        const MenuItem& title = bar->items[size_t(k.title)];
        if (title.flags & MF_POPUP)
            OpenPopup(k.bar, k.title);
        else if (Enabled(title))
            Choose(UINT(title.id));
        return;
    }
    auto& level = k.open.back();
    Menu* m = GetMenuObject(level.menu);
    if (!m || level.item < 0) return;
    const MenuItem& item = m->items[size_t(level.item)];
    if (item.flags & MF_POPUP) {
        OpenPopup(level.menu, level.item);
    } else if (Enabled(item) && Selectable(item)) {
        Choose(UINT(item.id));
    }
    // A greyed item does nothing and the menu stays open.
}

void MoveTitle(int step) {
    KeyboardMenu& k = K();
    Menu* bar = GetMenuObject(k.bar);
    int next = Step(*bar, k.title, step);
    if (next < 0 || next == k.title) return;
    bool reopen = !k.open.empty();
    k.open.clear();
    k.title = next;
    if (reopen) OpenPopup(k.bar, next);
}

void MoveItem(int step) {
    auto& level = K().open.back();
    if (Menu* m = GetMenuObject(level.menu)) {
        int next = Step(*m, level.item, step);
        if (next >= 0) level.item = next;
    }
}

// A letter or digit: the item whose mnemonic it is. One such item is carried out, several are
// highlighted in turn, none beeps.
void Mnemonic(char c) {
    KeyboardMenu& k = K();
    HMENU current = Current();
    Menu* m = GetMenuObject(current);
    std::vector<int> matches;
    for (size_t i = 0; i < m->items.size(); ++i)
        if (Selectable(m->items[i]) && MenuMnemonic(m->items[i].text) == c) matches.push_back(int(i));
    if (matches.empty()) {
        MessageBeep(0);
        return;
    }
    int& highlighted = k.open.empty() ? k.title : k.open.back().item;
    if (matches.size() > 1) {
        auto after = std::upper_bound(matches.begin(), matches.end(), highlighted);
        highlighted = after == matches.end() ? matches.front() : *after;
        return;
    }
    if (k.open.empty()) {
        k.title = matches.front();
        Activate();
    } else {
        highlighted = matches.front();
        Activate();
    }
}

void OnKey(UINT vk) {
    KeyboardMenu& k = K();
    switch (vk) {
    case VK_ESCAPE:
        // A sub-menu closes back to the pop-up it came from; otherwise the menus close and the
        // keyboard is the window's again at once, with no title left holding it unseen.
        if (k.open.size() > 1)
            CloseInnermost();
        else
            End();
        break;
    case VK_MENU:
    case VK_F10:
        End();
        break;
    case VK_LEFT:
        if (k.open.size() > 1)
            CloseInnermost();
        else
            MoveTitle(-1);
        break;
    case VK_RIGHT: {
        if (!k.open.empty()) {
            auto& level = k.open.back();
            Menu* m = GetMenuObject(level.menu);
            if (m && level.item >= 0 && (m->items[size_t(level.item)].flags & MF_POPUP)) {
                OpenPopup(level.menu, level.item);
                break;
            }
        }
        MoveTitle(1);
        break;
    }
    case VK_UP:
    case VK_DOWN:
        if (k.open.empty())
            OpenPopup(k.bar, k.title);
        else
            MoveItem(vk == VK_DOWN ? 1 : -1);
        break;
    case VK_RETURN:
        Activate();
        break;
    default:
        if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) Mnemonic(char(std::tolower(int(vk))));
        break;
    }
}

// Takes the input messages waiting in the queue; true when there were any.
bool TakeInput() {
    State& s = S();
    bool took = false;
    for (size_t i = 0; i < s.posted.size() && !K().ended;) {
        if (!IsInputMessage(s.posted[i].message)) {
            ++i;
            continue;
        }
        MSG m = s.posted[i];
        s.posted.erase(s.posted.begin() + long(i));
        took = true;
        UpdateKeyStateFromMessage(m);
        if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
            OnKey(UINT(m.wParam));
            if (!K().ended && !StillValid()) End();
            Changed();
        } else if (m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN || m.message == WM_MBUTTONDOWN) {
            End();  // a click outside the menus closes them
        }
    }
    return took;
}

}  // namespace

const KeyboardMenu& CurrentKeyboardMenu() { return K(); }

char MenuMnemonic(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        if (text[i + 1] == '\t') return 0;
        return char(std::tolower(static_cast<unsigned char>(text[i + 1])));
    }
    return 0;
}

void RunKeyboardMenu(HWND hwnd, UINT character) {
    State& s = S();
    Window* w = GetWindow(hwnd);
    if (!w || (w->style & WS_CHILD) || s.menuLoop || K().active) return;
    Menu* bar = GetMenuObject(w->menu);
    int title = -1;
    if (character == 0) {
        if (bar) title = Step(*bar, -1, 1);
    } else {
        char c = char(std::tolower(int(character & 0xFF)));
        if (bar)
            for (size_t i = 0; i < bar->items.size() && title < 0; ++i)
                if (Selectable(bar->items[i]) && MenuMnemonic(bar->items[i].text) == c) title = int(i);
        if (title < 0) {
            MessageBeep(0);  // no title has that letter
            return;
        }
    }
    if (title < 0) return;

    KeyboardMenu& k = K();
    k = KeyboardMenu{};
    k.active = true;
    k.hwnd = hwnd;
    k.bar = w->menu;
    k.title = title;
    events::MenuLoopEnter(hwnd);
    if (!StillValid())
        End();
    else if (character != 0)
        Activate();
    Changed();

    bool warned = false;
    while (!k.ended) {
        PumpOnce();
        if (!StillValid()) break;
        bool acted = TakeInput();
        if (k.ended) break;
        DispatchForModalLoop();
        if (!StillValid()) break;
        if (acted) continue;
        // Scripted input reaches the menus like real keys do.
        if (script::FireNext()) continue;
        script::IdlePass();
        if (!host::Current().HasDisplay()) {
            if (!script::Remaining()) {
                // Unattended, nothing can close the menus any more: they close as with Escape.
                if (!warned) std::fprintf(stderr, "varnel: a menu opened from the keyboard is left open at the end of the scripted input; closed\n");
                warned = true;
                break;
            }
        } else {
            host::Current().Wait(10);
        }
    }

    HWND window = k.hwnd;
    bool chosen = k.chosen;
    UINT command = k.command;
    k = KeyboardMenu{};
    if (GetWindow(window)) host::Current().KeyboardMenuChanged(window);
    events::MenuLoopExit(window);
    if (chosen) events::MenuCommand(window, command);
}

}  // namespace varnel::win32

namespace varnel::win32::events {

void KeyboardMenuHover(int level, int item) {
    KeyboardMenu& k = K();
    if (!k.active || k.ended || level < 0 || level >= int(k.open.size())) return;
    Menu* m = GetMenuObject(k.open[size_t(level)].menu);
    if (!m || item < -1 || item >= int(m->items.size())) return;
    // Hovering leaves the pop-ups opened beyond that level to the mouse.
    k.open.resize(size_t(level) + 1);
    k.open.back().item = item;
}

void KeyboardMenuOpenedByMouse(HMENU popup, int index) {
    KeyboardMenu& k = K();
    if (!k.active || k.ended) return;
    Menu* bar = GetMenuObject(k.bar);
    if (!bar || index < 0 || index >= int(bar->items.size()) || bar->items[size_t(index)].popup != popup) return;
    if (!k.open.empty() && k.open.front().menu == popup) return;
    k.open.clear();
    k.title = index;
    MenuPopupOpened(k.hwnd, popup, index);
    if (StillValid()) k.open.push_back({popup, -1});
}

void KeyboardMenuChoose(UINT id) {
    if (K().active && !K().ended) Choose(id);
}

void KeyboardMenuCancel() {
    if (K().active) End();
}

}  // namespace varnel::win32::events
