// The Win32 layer's single state record and its initialisation.
#include "win32/core.h"

#include "machine/machine.h"

namespace varnel::win32 {

namespace {
// Null until EnsureInitialised runs. ResetState swaps in a new record, so a reference obtained
// from S() must not be kept across a reset.
State* g_state = nullptr;
bool g_initialised = false;

// Writes through g_state directly, so the record must be allocated before Populate calls this. The
// table takes ownership of the object, and callers keep just the handle.
HGDIOBJ MakeStock(GdiType type, COLORREF color, bool hollow) {
    auto object = std::make_unique<GdiObject>();
    object->type = type;
    object->stock = true;
    object->color = color;
    object->hollow = hollow;
    return As<HGDIOBJ>(g_state->gdi.Add(std::move(object)));
}

// Expects a newly constructed State. The desktop size is copied first because the desktop window's
// rectangle and the cursor position below are derived from it.
void Populate() {
    State& s = *g_state;
    const auto& desktop = machine::Current().desktop;
    s.desktopWidth = desktop.width;
    s.desktopHeight = desktop.height;
    s.desktopBpp = desktop.bpp;
    s.desktopRefresh = desktop.refreshHz;

    s.stock[WHITE_BRUSH] = MakeStock(GdiType::Brush, RGB(255, 255, 255), false);
    s.stock[LTGRAY_BRUSH] = MakeStock(GdiType::Brush, RGB(192, 192, 192), false);
    s.stock[GRAY_BRUSH] = MakeStock(GdiType::Brush, RGB(128, 128, 128), false);
    s.stock[DKGRAY_BRUSH] = MakeStock(GdiType::Brush, RGB(64, 64, 64), false);
    s.stock[BLACK_BRUSH] = MakeStock(GdiType::Brush, RGB(0, 0, 0), false);
    // Colour 0 is also black, so the hollow flag is what tells this brush from BLACK_BRUSH.
    // DefWindowProcA tests it before erasing.
    s.stock[NULL_BRUSH] = MakeStock(GdiType::Brush, 0, true);
    s.stock[WHITE_PEN] = MakeStock(GdiType::Pen, RGB(255, 255, 255), false);
    s.stock[BLACK_PEN] = MakeStock(GdiType::Pen, RGB(0, 0, 0), false);
    s.stock[NULL_PEN] = MakeStock(GdiType::Pen, 0, true);
    s.stock[SYSTEM_FONT] = MakeStock(GdiType::Font, 0, false);
    s.stock[DEFAULT_GUI_FONT] = MakeStock(GdiType::Font, 0, false);
    // Stock font slots that we do not distinguish answer the system font.
    for (int i : {10, 11, 12, 14, 16}) s.stock[i] = s.stock[SYSTEM_FONT];

    // A memory DC starts with a 1 x 1 monochrome bitmap selected, as on Windows.
    auto bitmap = std::make_unique<GdiObject>();
    bitmap->type = GdiType::Bitmap;
    bitmap->stock = true;
    bitmap->dib.width = 1;
    bitmap->dib.height = 1;
    bitmap->dib.bpp = 1;
    // Bitmap rows are padded to 32 bits, so a single one-bit pixel still takes a 4-byte row.
    bitmap->dib.stride = 4;
    bitmap->dib.bits.assign(4, 0);
    bitmap->dib.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    bitmap->dib.dibSection = false;
    s.defaultBitmap = As<HGDIOBJ>(s.gdi.Add(std::move(bitmap)));

    auto icon = std::make_unique<Icon>();
    icon->width = icon->height = 32;
    icon->shared = true;
    // The default application icon: a white window with a blue caption.
    icon->argb.assign(32 * 32, 0);
    // Columns 1 to 30 and rows 2 to 29 are painted; the rest keeps alpha 0. Rows 2 to 7 are
    // caption, and pixel (15, 29) falls on the black bottom edge.
    for (int y = 2; y < 30; ++y)
        for (int x = 1; x < 31; ++x)
            icon->argb[y * 32 + x] = (y < 8) ? 0xFF000080u : (x == 1 || x == 30 || y == 29) ? 0xFF000000u : 0xFFFFFFFFu;
    s.stockIcon = As<HICON>(s.icons.Add(std::move(icon)));
    auto arrow = std::make_unique<Icon>();
    arrow->cursor = true;
    arrow->shared = true;
    s.stockArrow = As<HCURSOR>(s.icons.Add(std::move(arrow)));
    s.cursor = s.stockArrow;

    auto desk = std::make_unique<Window>();
    desk->desktop = true;
    desk->visible = true;
    desk->title = "";
    uintptr_t h = s.windows.Add(std::move(desk));
    // The handle exists only after Add, so the record is fetched again to store its own handle in
    // it.
    Window* w = s.windows.Get(h);
    w->handle = As<HWND>(h);
    w->rect = RECT{0, 0, LONG(s.desktopWidth), LONG(s.desktopHeight)};
    w->client = w->rect;
    s.desktopWindow = w->handle;
    s.cursorPos = POINT{LONG(s.desktopWidth / 2), LONG(s.desktopHeight / 2)};
}
}  // namespace

State& S() {
    EnsureInitialised();
    return *g_state;
}

void EnsureInitialised() {
    if (g_initialised) return;
    // Set before Populate, so a call to S() during population returns the new record instead of
    // starting over.
    g_initialised = true;
    g_state = new State();  // lives for the whole process: windows may outlive main's locals
    Populate();
}

void ResetState() {
    // This sets the flag; without it, the next S() would replace the state built here.
    EnsureInitialised();
    delete g_state;
    g_state = new State();
    Populate();
    ResetClock();
}

// Callers use a null result to detect that a window has gone, often after a message handler has
// run.
Window* GetWindow(HWND h) { return S().windows.Get(Raw(h)); }
Menu* GetMenuObject(HMENU h) { return S().menus.Get(Raw(h)); }
Dc* GetDcObject(HDC h) { return S().dcs.Get(Raw(h)); }
GdiObject* GetGdiObject(HGDIOBJ h) { return S().gdi.Get(Raw(h)); }

}  // namespace varnel::win32
