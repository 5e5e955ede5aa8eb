// Private state of the Win32 layer: the handle tables and the records behind windows, menus,
// accelerator tables, device contexts and GDI objects. Portable code: no host toolkit here.
// Only platform/win32 and the hosts include this header.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32.h"

namespace varnel::win32 {

// -- Handles --
// A handle is (kind << 28) | serial. Serials grow and are not reused while they last, so a
// stale handle finds nothing in its table. Values fit in 32 bits because applications pass
// handles through UINT and LONG (RemoveMenu by command with a pop-up's handle, for one).
enum class Kind : uint32_t { Window = 1, Menu, Accel, Dc, Gdi, Icon, Key };

inline uint32_t HandleKind(uintptr_t h) { return uint32_t(h >> 28) & 0xF; }

template <typename T>
class HandleTable {
public:
    explicit HandleTable(Kind kind) : kind_(kind) {}
    uintptr_t Add(std::unique_ptr<T> object) {
        uintptr_t h;
        do {
            serial_ = (serial_ + 1) & 0x0FFFFFFF;
            if (serial_ == 0) serial_ = 1;
            h = (uintptr_t(kind_) << 28) | serial_;
        } while (map_.count(h));
        map_[h] = std::move(object);
        return h;
    }
    T* Get(uintptr_t h) const {
        if (h == 0 || HandleKind(h) != uint32_t(kind_) || (h >> 32) != 0) return nullptr;
        auto it = map_.find(h);
        return it == map_.end() ? nullptr : it->second.get();
    }
    std::unique_ptr<T> Take(uintptr_t h) {
        auto it = map_.find(h);
        if (it == map_.end()) return nullptr;
        auto object = std::move(it->second);
        map_.erase(it);
        return object;
    }
    std::vector<uintptr_t> Handles() const {
        std::vector<uintptr_t> out;
        out.reserve(map_.size());
        for (auto& [h, _] : map_) out.push_back(h);
        return out;
    }
    size_t Size() const { return map_.size(); }
    void Clear() { map_.clear(); }

private:
    Kind kind_;
    uint32_t serial_ = 0;
    std::map<uintptr_t, std::unique_ptr<T>> map_;  // ordered: enumeration follows creation
};

template <typename H>
inline uintptr_t Raw(H h) { return reinterpret_cast<uintptr_t>(h); }
template <typename H>
inline H As(uintptr_t v) { return reinterpret_cast<H>(v); }

// -- Frame metrics (our own, the same under every host) --
// The host makes its real menu bar exactly kMenuHeight pixels high, so that a window placed
// from AdjustWindowRect gets the client size asked for.
constexpr int kFrameThick = 4;    // WS_THICKFRAME border
constexpr int kFrameDialog = 3;   // caption without a sizing border
constexpr int kFrameThin = 1;     // WS_BORDER only
constexpr int kCaptionHeight = 19;
constexpr int kMenuHeight = 20;
constexpr int kMinTrackWidth = 112;
constexpr int kMinTrackHeight = 27;

// -- Windows --
struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::string menuName;
};

struct Window {
    HWND handle = nullptr;
    WindowClass* cls = nullptr;
    WNDPROC proc = nullptr;
    std::string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;
    HMENU menu = nullptr;
    LONG userData = 0;
    RECT rect{};          // window rectangle, screen coordinates (parent's client for children)
    RECT client{};        // client rectangle relative to the window's top-left corner
    bool visible = false;
    bool minimized = false;
    bool destroying = false;
    bool desktop = false;  // the desktop window: the whole screen, never destroyed
    // Update region, kept as one rectangle (client coordinates).
    bool invalid = false;
    bool eraseNeeded = false;
    RECT invalidRect{};
    // Full-screen presentation: the window covers the emulated screen without frame or menu.
    bool fullScreen = false;
    int fullWidth = 0, fullHeight = 0;
    RECT savedRect{};
    // Client framebuffer, 0x00RRGGBB.
    std::vector<uint32_t> pixels;
    int fbWidth = 0, fbHeight = 0;
    RECT dirty{};
    bool hasDirty = false;
};

// -- Menus --
struct MenuItem {
    UINT flags = 0;       // MF_SEPARATOR, MF_POPUP, MF_CHECKED, MF_GRAYED, MF_DISABLED, breaks
    UINT_PTR id = 0;      // command identifier, or the pop-up's handle value
    HMENU popup = nullptr;
    std::string text;
};
struct Menu {
    bool popupMenu = false;  // made by CreatePopupMenu
    std::vector<MenuItem> items;
};

// -- Accelerators --
struct AccelTable {
    std::vector<ACCEL> entries;
};

// -- GDI --
// A device-independent bitmap: rows bottom-up in memory, each padded to 4 bytes, as GetObjectA
// reports it. Palette-based pictures keep 2^bpp colours (missing entries are black) so that
// no pixel index can point past the table.
struct Dib {
    int width = 0;
    int height = 0;
    int bpp = 0;        // 1, 4, 8, 16, 24 or 32
    int stride = 0;     // bytes per row
    std::vector<uint8_t> bits;
    std::vector<RGBQUAD> colors;  // bpp <= 8
    uint32_t masks[3] = {0, 0, 0};  // 16 and 32 bits: red, green, blue
    bool dibSection = true;         // false: a device-dependent bitmap (bmBits is null)
};

enum class GdiType { Bitmap, Brush, Pen, Font };
struct GdiObject {
    GdiType type = GdiType::Brush;
    bool stock = false;
    COLORREF color = 0;
    bool hollow = false;  // NULL_BRUSH, NULL_PEN
    Dib dib;              // bitmaps
    HDC selectedInto = nullptr;
};

enum class DcKind { Screen, Client, WholeWindow, Memory };
struct Dc {
    DcKind kind = DcKind::Screen;
    HWND hwnd = nullptr;
    HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr, bitmap = nullptr;
    int bkMode = OPAQUE;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    bool paint = false;  // from BeginPaint
};

struct Icon {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;  // top-down 0xAARRGGBB
    bool cursor = false;
    bool shared = false;  // system icons and cursors are never destroyed
};

// -- The menu loop run from the keyboard --
// Alt+letter, a lone Alt tap or F10 start it (WM_SYSCOMMAND SC_KEYMENU reaching DefWindowProcA).
// It holds the window's bar: the highlighted title, the pop-ups opened from it (the title's
// pop-up first, then sub-menus) and the item each one highlights. The hosts only show it.
struct KeyboardMenu {
    struct Level {
        HMENU menu = nullptr;
        int item = -1;  // highlighted item, -1 for none
    };
    bool active = false;
    HWND hwnd = nullptr;
    HMENU bar = nullptr;
    int title = -1;  // highlighted title of the bar
    std::vector<Level> open;
    bool ended = false;
    bool chosen = false;
    UINT command = 0;
};

// -- Timers --
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    uint64_t due;  // in clock milliseconds
};

// -- The whole state --
struct State {
    HandleTable<Window> windows{Kind::Window};
    HandleTable<Menu> menus{Kind::Menu};
    HandleTable<AccelTable> accels{Kind::Accel};
    HandleTable<Dc> dcs{Kind::Dc};
    HandleTable<GdiObject> gdi{Kind::Gdi};
    HandleTable<Icon> icons{Kind::Icon};
    HandleTable<std::string> keys{Kind::Key};  // open registry keys: their full path
    std::vector<std::unique_ptr<WindowClass>> classes;

    std::vector<MSG> posted;
    bool quitPosted = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    UINT_PTR nextThreadTimerId = 0x7F00;

    HWND desktopWindow = nullptr;
    HWND activeWindow = nullptr;
    HWND focusWindow = nullptr;
    bool appActive = false;
    bool menuLoop = false;  // a menu is open: the application's loop is held
    KeyboardMenu keyboardMenu;
    // DefWindowProcA saw Alt (or F10) go down with no other key since: its release opens the bar.
    UINT menuKeyPending = 0;
    bool altUsed = false;  // a key went down while Alt was held: the release of Alt is no tap

    uint8_t keyState[256] = {};       // as of the last key message retrieved
    uint8_t asyncKeyState[256] = {};  // as the keyboard is now

    int cursorCount = 0;  // ShowCursor's display counter
    HCURSOR cursor = nullptr;
    std::optional<RECT> cursorClip;
    POINT cursorPos{0, 0};

    uint32_t desktopWidth = 1024, desktopHeight = 768, desktopBpp = 32, desktopRefresh = 60;
    DWORD lastError = 0;
    uint64_t menuGeneration = 0;  // bumped on every change of any menu (the host follows it)

    HGDIOBJ stock[18] = {};
    HGDIOBJ defaultBitmap = nullptr;
    HICON stockIcon = nullptr;
    HCURSOR stockArrow = nullptr;
};

State& S();
// Empties every table and queue and starts again from the machine's desktop (tests).
void ResetState();
void EnsureInitialised();

// -- Shared helpers --
Window* GetWindow(HWND h);
Menu* GetMenuObject(HMENU h);
Dc* GetDcObject(HDC h);
GdiObject* GetGdiObject(HGDIOBJ h);

// Window geometry
RECT ClientRectInScreen(const Window& w);
void ComputeFrame(DWORD style, bool menu, RECT* frame);  // insets: left, top, right, bottom
// The rectangle a window may have: at most the desktop plus its frame, within the desktop's
// coordinate range.
RECT BoundWindowRect(const Window& w, int64_t x, int64_t y, int64_t width, int64_t height);
bool HasMenuBar(const Window& w);
// Moves and sizes a window in the model and on the host; sends WM_MOVE and WM_SIZE for what
// changed. `rect` is in screen (parent's client) coordinates.
void ApplyWindowRect(Window& w, const RECT& rect, bool sendMessages);
void RecomputeClient(Window& w, bool sendSize);
void ResizeFramebuffer(Window& w);
void Invalidate(Window& w, const RECT* rect, bool erase);
void PresentWindow(Window& w, const RECT* dirty);
LRESULT SendTo(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void ActivateApp(bool active, HWND window);
void MinimizeWindow(Window& w);
void RestoreWindow(Window& w);
std::vector<HWND> TopLevelWindows();

// Queue
void PostTo(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void RemoveMessagesFor(HWND hwnd);
void KillTimersFor(HWND hwnd);
// Dispatches what the modal loops of menus and message boxes let through: posted messages other
// than input and WM_QUIT, and due timers.
void DispatchForModalLoop();
// One pass of the host and of scripted input, without blocking.
void PumpOnce();

// Menus
void MenuChanged();
// The modal menu loop of WM_SYSCOMMAND SC_KEYMENU: `character` opens the title whose mnemonic
// it is (an item straight on the bar is chosen), 0 highlights the first title with no pop-up
// open. Returns when the loop ends; a chosen command is posted as WM_COMMAND after
// WM_EXITMENULOOP.
void RunKeyboardMenu(HWND hwnd, UINT character);
const KeyboardMenu& CurrentKeyboardMenu();
// The character after the single '&' of a menu text, in lower case; 0 when there is none.
char MenuMnemonic(const std::string& text);
void DestroyMenuTree(HMENU h);
// Finds a command's item in a menu tree; null when absent.
MenuItem* FindMenuItemByCommand(HMENU h, UINT id, HMENU* owner = nullptr);

// Key state
void UpdateKeyStateFromMessage(const MSG& m);
bool IsKeyMessage(UINT msg);
bool IsInputMessage(UINT msg);

// GDI
void ReleaseWindowDcs(HWND hwnd);
Dib* DibOf(HGDIOBJ bitmap);
// Text in the built-in bitmap font: each dot of a 5 x 7 glyph is 2 x 2 pixels in a 12 x 16 cell.
constexpr int kFontCellWidth = 12;
constexpr int kFontCellHeight = 16;
// The 5 x 7 glyph of an ASCII character: 7 rows, bit 4 leftmost.
const uint8_t* Glyph5x7(unsigned char c);

// Clock
uint64_t NowMilliseconds();  // the tick clock: real time, or the stepped clock
bool SteppedClock();
void ResetClock();

// Message boxes
int AnswerFromEnvironment(UINT type, bool* answered);

}  // namespace varnel::win32
