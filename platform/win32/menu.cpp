// The menu model: bars and pop-ups made of items (strings, separators, pop-ups) with their marks
// and greying. The host shows it; every change bumps a generation number the host follows.
#include <algorithm>
#include <cstring>
#include <functional>

#include "host/host.h"
#include "varnel_resources.h"
#include "win32/core.h"

namespace varnel::win32 {

namespace {
// The state bits a caller may set on an item. MakeItem strips the rest, so lookup flags such as
// MF_BYPOSITION are never stored.
constexpr UINT kStateFlags = MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_MENUBARBREAK | MF_MENUBREAK | MF_DEFAULT;

// An item by position or by command (searching pop-ups depth first, as Windows does).
struct Found {
    // `menu` and `index` hold only until that menu is changed or destroyed. After a search by
    // command, `handle` may be a nested pop-up rather than the menu the search began in.
    Menu* menu = nullptr;
    HMENU handle = nullptr;
    size_t index = 0;
};

// By position only `h` itself is looked at; without MF_BYPOSITION, `position` is a command id and
// the pop-ups are searched too. The depth limit ends the recursion if menus contain each other in
// a circle.
bool Locate(HMENU h, UINT position, UINT flags, Found* out, int depth = 0) {
    Menu* m = GetMenuObject(h);
    if (!m || depth > 32) return false;
    if (flags & MF_BYPOSITION) {
        if (position >= m->items.size()) return false;
        *out = Found{m, h, position};
        return true;
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& item = m->items[i];
        if ((item.flags & MF_POPUP) && item.popup) {
            // A pop-up item can be named by its handle value, and it is tested before its
            // contents. The first match in this order wins when ids are duplicated.
            if (UINT(Raw(item.popup)) == position) {
                *out = Found{m, h, i};
                return true;
            }
            if (Locate(item.popup, position, flags, out, depth + 1)) return true;
        } else if (!(item.flags & MF_SEPARATOR) && UINT(item.id) == position) {
            *out = Found{m, h, i};
            return true;
        }
    }
    return false;
}

bool MakeItem(UINT flags, UINT_PTR id, LPCSTR text, MenuItem* item) {
    if (flags & (MF_BITMAP | MF_OWNERDRAW)) {
        // Bitmap and owner-drawn items are not supported: only text items are shown.
        if (flags & MF_BITMAP) return false;
    }
    item->flags = flags & (kStateFlags | MF_SEPARATOR | MF_POPUP);
    if (flags & MF_SEPARATOR) {
        // A separator keeps only its column break flags. It has neither id nor text, and Locate
        // passes over it when searching by command.
        item->flags = MF_SEPARATOR | (flags & (MF_MENUBARBREAK | MF_MENUBREAK));
        item->id = 0;
        item->popup = nullptr;
        item->text.clear();
        return true;
    }
    if (flags & MF_POPUP) {
        // For a pop-up the id carries the menu handle, which must name an existing menu.
        HMENU popup = As<HMENU>(id);
        if (!GetMenuObject(popup)) return false;
        item->popup = popup;
        item->id = id;
    } else {
        item->popup = nullptr;
        item->id = id;
    }
    // The text is copied, so the caller's buffer need not outlive the call; null becomes an empty
    // string.
    item->text = text ? text : "";
    return true;
}

// Tells the host about every top-level window that has a menu, without checking which one the
// change concerns. The generation is raised first, so a host reading it inside MenuChanged already
// sees the new number.
void NotifyWindows() {
    ++S().menuGeneration;
    for (HWND h : TopLevelWindows())
        if (GetWindow(h)->menu) host::Current().MenuChanged(h);
}

HMENU NewMenu(bool popup) {
    auto m = std::make_unique<Menu>();
    m->popupMenu = popup;
    return As<HMENU>(S().menus.Add(std::move(m)));
}

// Builds through AppendMenuA, so resource menus obey the same rules as those made by the program.
// Beyond 16 levels, a pop-up is left empty.
HMENU BuildFromTable(const VarnelMenuItem* items, int count, bool popup, int depth) {
    HMENU h = NewMenu(popup);
    if (depth > 16) return h;
    for (int i = 0; i < count; ++i) {
        const VarnelMenuItem& src = items[i];
        if ((src.flags & MF_SEPARATOR) || !src.text) {
            AppendMenuA(h, MF_SEPARATOR, 0, nullptr);
        } else if (src.flags & MF_POPUP) {
            // The pop-up must exist before it is appended, because MakeItem rejects an unknown
            // handle. A null item list gives an empty pop-up.
            HMENU sub = BuildFromTable(src.items, src.items ? src.itemCount : 0, true, depth + 1);
            AppendMenuA(h, MF_POPUP | (src.flags & kStateFlags), UINT_PTR(Raw(sub)), src.text);
        } else {
            AppendMenuA(h, MF_STRING | (src.flags & kStateFlags), src.id, src.text);
        }
    }
    return h;
}
}  // namespace

void MenuChanged() { NotifyWindows(); }

void DestroyMenuTree(HMENU h) {
    // The menu leaves the table before its pop-ups are visited, so a circle of menus ends here at
    // the second visit instead of recursing forever.
    auto m = S().menus.Take(Raw(h));
    if (!m) return;
    for (auto& item : m->items)
        if ((item.flags & MF_POPUP) && item.popup) DestroyMenuTree(item.popup);
    // Only windows whose bar is this very menu are told. The generation is not raised here;
    // DestroyMenu and DeleteMenu do that through NotifyWindows afterwards.
    for (HWND hw : TopLevelWindows())
        if (Window* w = GetWindow(hw); w && w->menu == h) host::Current().MenuChanged(hw);
}

// The pointer leads into the owning menu's item list and goes stale once items are added or
// removed. `owner` is left untouched when nothing is found.
MenuItem* FindMenuItemByCommand(HMENU h, UINT id, HMENU* owner) {
    Found f;
    if (!Locate(h, id, MF_BYCOMMAND, &f)) return nullptr;
    if (owner) *owner = f.handle;
    return &f.menu->items[f.index];
}

// Internal for the resource loader.
HMENU LoadMenuFromTable(const VarnelMenuItem* items, int count) { return BuildFromTable(items, count, false, 0); }

}  // namespace varnel::win32

using namespace varnel::win32;
namespace host = varnel::host;

HMENU WINAPI CreateMenu(void) { return NewMenu(false); }
HMENU WINAPI CreatePopupMenu(void) { return NewMenu(true); }

BOOL WINAPI AppendMenuA(HMENU h, UINT flags, UINT_PTR id, LPCSTR text) {
    Menu* m = GetMenuObject(h);
    if (!m) {
        SetLastError(1401);
        return FALSE;
    }
    MenuItem item;
    // A menu cannot be put directly into itself. Nothing has been changed yet when this fails.
    if (!MakeItem(flags, id, text, &item) || item.popup == h) return FALSE;
    m->items.push_back(item);
    NotifyWindows();
    return TRUE;
}

BOOL WINAPI InsertMenuA(HMENU h, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
    Menu* m = GetMenuObject(h);
    if (!m) {
        SetLastError(1401);
        return FALSE;
    }
    MenuItem item;
    if (!MakeItem(flags & ~MF_BYPOSITION, id, text, &item) || item.popup == h) return FALSE;
    Found f;
    // Position -1 appends; it is handled before Locate, which would find no such index.
    if (position == UINT(-1) && (flags & MF_BYPOSITION)) {
        m->items.push_back(item);
    } else if (Locate(h, position, flags, &f)) {
        // The new item goes in front of the one found: inserting at 2 moves the old item 2 to 3.
        // By command, this may happen inside a nested pop-up.
        f.menu->items.insert(f.menu->items.begin() + long(f.index), item);
    } else if (flags & MF_BYPOSITION) {
        m->items.push_back(item);  // past the end: appended
    } else {
        // An unknown command id gives no place to insert, so the menu stays as it was.
        return FALSE;
    }
    NotifyWindows();
    return TRUE;
}

BOOL WINAPI ModifyMenuA(HMENU h, UINT position, UINT flags, UINT_PTR id, LPCSTR text) {
    Found f;
    if (!Locate(h, position, flags, &f)) return FALSE;
    MenuItem item;
    // The item is replaced as a whole, so a check mark or greying that is not passed in `flags` is
    // lost. It is built before the old one is touched, and a failure here leaves the menu intact.
    if (!MakeItem(flags & ~MF_BYPOSITION, id, text, &item) || item.popup == f.handle) return FALSE;
    MenuItem& old = f.menu->items[f.index];
    // A pop-up that is replaced by something else is destroyed, as Windows does.
    if ((old.flags & MF_POPUP) && old.popup && old.popup != item.popup) DestroyMenuTree(old.popup);
    // Destroying the old pop-up can take this menu with it if the pop-up contained it; `f.menu`
    // would then point at freed memory.
    if (!GetMenuObject(f.handle)) return FALSE;
    f.menu->items[f.index] = item;
    NotifyWindows();
    return TRUE;
}

// Only detaches the item: a pop-up it carried stays alive, and the caller can reuse it or must
// destroy it. DeleteMenu destroys it as well.
BOOL WINAPI RemoveMenu(HMENU h, UINT position, UINT flags) {
    Found f;
    if (!Locate(h, position, flags, &f)) return FALSE;
    f.menu->items.erase(f.menu->items.begin() + long(f.index));
    NotifyWindows();
    return TRUE;
}

BOOL WINAPI DeleteMenu(HMENU h, UINT position, UINT flags) {
    Found f;
    if (!Locate(h, position, flags, &f)) return FALSE;
    // Copied because the erase ends the original, whose pop-up handle is still needed. Detaching
    // first means the menu no longer refers to the pop-up while it is destroyed.
    MenuItem item = f.menu->items[f.index];
    f.menu->items.erase(f.menu->items.begin() + long(f.index));
    if ((item.flags & MF_POPUP) && item.popup) DestroyMenuTree(item.popup);
    NotifyWindows();
    return TRUE;
}

BOOL WINAPI DestroyMenu(HMENU h) {
    if (!GetMenuObject(h)) {
        SetLastError(1401);
        return FALSE;
    }
    DestroyMenuTree(h);
    NotifyWindows();
    return TRUE;
}

BOOL WINAPI IsMenu(HMENU h) { return GetMenuObject(h) != nullptr; }

// An unknown menu gives -1, which keeps it apart from an empty one, which gives 0.
int WINAPI GetMenuItemCount(HMENU h) {
    Menu* m = GetMenuObject(h);
    if (!m) {
        SetLastError(1401);
        return -1;
    }
    return int(m->items.size());
}

// Pop-ups and bad positions both give UINT(-1), while a separator gives 0.
UINT WINAPI GetMenuItemID(HMENU h, int position) {
    Menu* m = GetMenuObject(h);
    if (!m || position < 0 || size_t(position) >= m->items.size()) return UINT(-1);
    const MenuItem& item = m->items[size_t(position)];
    if (item.flags & MF_POPUP) return UINT(-1);
    return UINT(item.id);
}

int WINAPI GetMenuStringA(HMENU h, UINT id, LPSTR buffer, int max, UINT flags) {
    Found f;
    if (!Locate(h, id, flags, &f)) return 0;
    const std::string& text = f.menu->items[f.index].text;
    // Without a buffer the answer is the text's length, not counting the terminator, so a caller
    // must allocate one byte more.
    if (!buffer || max <= 0) return int(text.size());
    // One byte is reserved for the terminator: \"Options\" with max 5 is stored as \"Opti\" and 4
    // is returned.
    int n = int(std::min<size_t>(text.size(), size_t(max - 1)));
    std::memcpy(buffer, text.data(), size_t(n));
    buffer[n] = '\0';
    return n;
}

UINT WINAPI GetMenuState(HMENU h, UINT id, UINT flags) {
    Found f;
    if (!Locate(h, id, flags, &f)) return UINT(-1);
    const MenuItem& item = f.menu->items[f.index];
    if ((item.flags & MF_POPUP) && item.popup) {
        // A pop-up: its flags in the low byte, its number of items in the high byte.
        Menu* sub = GetMenuObject(item.popup);
        // The count is capped at 255 to fit its byte. A checked pop-up (0x10 | 0x08) with 3 items
        // gives 0x318.
        UINT count = sub ? UINT(std::min<size_t>(sub->items.size(), 255)) : 0;
        return (count << 8) | (item.flags & 0xFF);
    }
    return item.flags;
}

// Null also answers for an ordinary item and for a pop-up that has since been destroyed.
HMENU WINAPI GetSubMenu(HMENU h, int position) {
    Menu* m = GetMenuObject(h);
    if (!m || position < 0 || size_t(position) >= m->items.size()) return nullptr;
    const MenuItem& item = m->items[size_t(position)];
    return (item.flags & MF_POPUP) && GetMenuObject(item.popup) ? item.popup : nullptr;
}

DWORD WINAPI CheckMenuItem(HMENU h, UINT id, UINT check) {
    Found f;
    // `check` serves twice: its MF_BYPOSITION bit steers the lookup and its MF_CHECKED bit is the
    // new state.
    if (!Locate(h, id, check, &f)) return DWORD(-1);
    MenuItem& item = f.menu->items[f.index];
    DWORD old = item.flags & MF_CHECKED;
    item.flags = (item.flags & ~MF_CHECKED) | (check & MF_CHECKED);
    // The host hears only of real changes, so a program may set the same mark again and again at
    // no cost there.
    if (old != (item.flags & MF_CHECKED)) NotifyWindows();
    return old;
}

BOOL WINAPI EnableMenuItem(HMENU h, UINT id, UINT enable) {
    Found f;
    if (!Locate(h, id, enable, &f)) return -1;
    MenuItem& item = f.menu->items[f.index];
    // Greyed and disabled are separate bits that are replaced together; the old pair is returned,
    // so 0 means the item was enabled and -1 that it was not found.
    BOOL old = BOOL(item.flags & (MF_GRAYED | MF_DISABLED));
    item.flags = (item.flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    if (UINT(old) != (item.flags & (MF_GRAYED | MF_DISABLED))) NotifyWindows();
    return old;
}

BOOL WINAPI SetMenu(HWND hwnd, HMENU h) {
    Window* w = GetWindow(hwnd);
    if (!w || (w->style & WS_CHILD) || w->desktop) {
        SetLastError(1400);
        return FALSE;
    }
    if (h && !GetMenuObject(h)) {
        SetLastError(1401);
        return FALSE;
    }
    // The previous menu is not destroyed and remains the caller's to deal with. A null handle
    // takes the bar away.
    w->menu = h;
    host::Current().MenuChanged(hwnd);
    // The window keeps its rectangle; the client area gives or takes the bar's height.
    RecomputeClient(*w, true);
    return TRUE;
}

HMENU WINAPI GetMenu(HWND hwnd) {
    Window* w = GetWindow(hwnd);
    if (!w || (w->style & WS_CHILD)) return nullptr;
    return w->menu;
}

// Informs the host about this one window only and leaves the generation number alone.
BOOL WINAPI DrawMenuBar(HWND hwnd) {
    Window* w = GetWindow(hwnd);
    if (!w || w->desktop) {
        SetLastError(1400);
        return FALSE;
    }
    host::Current().MenuChanged(hwnd);
    return TRUE;
}
