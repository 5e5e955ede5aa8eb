// A small Win32 program on the platform, run unattended (null host) and in a real window (Qt host
// under Xvfb): a window with a menu bar, accelerators, two timers, a message box, a resize limited
// in WM_SIZING, and the exit code from WM_QUIT. Every message it handles is written to the debug
// output, so that two runs can be compared line by line.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "varnel_resources.h"
#include "win32.h"
#include "win32/services.h"

namespace {
constexpr int kClientWidth = 320, kClientHeight = 240;  // asked for at start
constexpr int kMaxWidth = 400, kMaxHeight = 300;        // WM_SIZING keeps the client within this
constexpr DWORD kStyle = 0x80CE0000;                    // popup, caption, system menu, sizing border, minimise box
enum : UINT { IDM_ASK = 100, IDM_EXIT = 101, IDM_TOGGLE = 102, IDM_CHECKED = 200, IDM_GREYED = 201 };

const VarnelMenuItem kFile[] = {
    {"&Ask a question\tF2", IDM_ASK, 0, nullptr, 0},
    {nullptr, 0, MF_SEPARATOR, nullptr, 0},
    {"E&xit\tEsc", IDM_EXIT, 0, nullptr, 0},
};
const VarnelMenuItem kView[] = {
    {"&Checked item", IDM_CHECKED, MF_CHECKED, nullptr, 0},
    {"&Greyed item", IDM_GREYED, MF_GRAYED, nullptr, 0},
};
const VarnelMenuItem kBar[] = {
    {"&File", 0, MF_POPUP, kFile, 3},
    {"&View", 0, MF_POPUP, kView, 2},
};
VARNEL_MENU_RESOURCE("SAMPLEMENU", kBar, 2);
const ACCEL kKeys[] = {
    {FVIRTKEY, VK_F2, IDM_ASK},
    {FVIRTKEY, VK_ESCAPE, IDM_EXIT},
    {FVIRTKEY | FALT, VK_RETURN, IDM_TOGGLE},
};
VARNEL_ACCELERATOR_RESOURCE("SAMPLEACCEL", kKeys, 3);

HWND g_window = nullptr;
bool g_minimized = false;
bool g_active = true;
int g_frame = 0;
int g_toggles = 0;
RECT g_frameInsets{};  // what AdjustWindowRect adds around the client area

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    OutputDebugStringA(line);
}

void CALLBACK TickProc(HWND, UINT, UINT_PTR id, DWORD time) { Log("timer proc %u at %lu\n", unsigned(id), (unsigned long)time); }

void Draw(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    HDC dc = GetDC(hwnd);
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, GetStockObject(GRAY_BRUSH));
    Rectangle(dc, 0, 0, c.right + 1, c.bottom + 1);
    // A white band that moves with the frames, and a framed box in the corner.
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    int x = (g_frame * 4) % (c.right > 40 ? c.right - 40 : 1);
    Rectangle(dc, x, c.bottom / 2, x + 41, c.bottom / 2 + 21);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
    Rectangle(dc, 8, 8, 120, 60);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 128));
    char text[64];
    int n = std::snprintf(text, sizeof text, "%dx%d", int(c.right), int(c.bottom));
    TextOutA(dc, 14, 14, text, n);
    n = std::snprintf(text, sizeof text, "F%d", g_frame);
    TextOutA(dc, 14, 34, text, n);
    ReleaseDC(hwnd, dc);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE: Log("WM_CREATE\n"); return 0;
    case WM_SIZE:
        Log("WM_SIZE %u %ux%u\n", unsigned(wp), LOWORD(lp), HIWORD(lp));
        g_minimized = wp == SIZE_MINIMIZED;
        return 0;
    case WM_MOVE: Log("WM_MOVE %d,%d\n", short(LOWORD(lp)), short(HIWORD(lp))); return 0;
    case WM_ACTIVATEAPP:
        Log("WM_ACTIVATEAPP %u\n", unsigned(wp));
        g_active = wp != 0;
        return 0;
    case WM_SIZING: {
        // Keep the left and top edges; the client area grows to at most 400 x 300.
        auto* r = reinterpret_cast<RECT*>(lp);
        int fw = g_frameInsets.right - g_frameInsets.left, fh = g_frameInsets.bottom - g_frameInsets.top;
        int w = r->right - r->left - fw, h = r->bottom - r->top - fh;
        Log("WM_SIZING %u %dx%d\n", unsigned(wp), w, h);
        if (w > kMaxWidth) w = kMaxWidth;
        if (h > kMaxHeight) h = kMaxHeight;
        r->right = r->left + w + fw;
        r->bottom = r->top + h + fh;
        return TRUE;
    }
    case WM_ENTERMENULOOP: Log("WM_ENTERMENULOOP\n"); return 0;
    case WM_EXITMENULOOP: Log("WM_EXITMENULOOP\n"); return 0;
    case WM_INITMENUPOPUP: Log("WM_INITMENUPOPUP %d\n", LOWORD(lp)); return 0;
    case WM_KEYDOWN: Log("WM_KEYDOWN %u\n", unsigned(wp)); break;
    case WM_SYSCOMMAND: Log("WM_SYSCOMMAND %04X\n", unsigned(wp & 0xFFF0)); break;
    case WM_TIMER: Log("WM_TIMER %u at %lu\n", unsigned(wp), (unsigned long)GetTickCount()); return 0;
    case WM_COMMAND:
        Log("WM_COMMAND %u from %s\n", LOWORD(wp), HIWORD(wp) ? "accelerator" : "menu");
        switch (LOWORD(wp)) {
        case IDM_ASK: {
            int answer = MessageBoxA(hwnd, "Carry on?\nThe sample asks once.", "Varnel sample", MB_OKCANCEL | MB_ICONQUESTION);
            Log("answer %s\n", answer == IDOK ? "IDOK" : answer == IDCANCEL ? "IDCANCEL" : "other");
            return 0;
        }
        case IDM_EXIT: DestroyWindow(hwnd); return 0;
        case IDM_TOGGLE: {
            // Full screen in an emulated 640 x 480 mode and back, as an exclusive-mode renderer does.
            static uint32_t savedWidth, savedHeight, savedBpp;
            bool on = ++g_toggles % 2 == 1;
            Log("toggle %d\n", g_toggles);
            if (on) {
                varnel::win32::GetDesktopMode(&savedWidth, &savedHeight, &savedBpp);
                varnel::win32::SetDesktopMode(640, 480, 16);
                varnel::win32::SetFullScreenPresentation(hwnd, true, 640, 480);
            } else {
                varnel::win32::SetFullScreenPresentation(hwnd, false, 0, 0);
                varnel::win32::SetDesktopMode(savedWidth, savedHeight, savedBpp);
            }
            RECT c;
            GetClientRect(hwnd, &c);
            Log("client %dx%d\n", int(c.right), int(c.bottom));
            return 0;
        }
        case IDM_CHECKED: {
            HMENU bar = GetMenu(hwnd);
            UINT state = GetMenuState(bar, IDM_CHECKED, MF_BYCOMMAND);
            CheckMenuItem(bar, IDM_CHECKED, MF_BYCOMMAND | ((state & MF_CHECKED) ? MF_UNCHECKED : MF_CHECKED));
            EnableMenuItem(bar, IDM_GREYED, MF_BYCOMMAND | ((state & MF_CHECKED) ? MF_ENABLED : MF_GRAYED));
            Log("checked %d\n", (state & MF_CHECKED) ? 0 : 1);
            return 0;
        }
        case IDM_GREYED: Log("greyed item chosen\n"); return 0;
        }
        break;
    case WM_DISPLAYCHANGE: Log("WM_DISPLAYCHANGE %u bits\n", unsigned(wp)); return 0;
    case WM_CLOSE: Log("WM_CLOSE\n"); break;
    case WM_DESTROY:
        Log("WM_DESTROY\n");
        PostQuitMessage(3);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show) {
    Log("command line [%s]\n", commandLine);
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "VarnelSample";
    RegisterClassA(&wc);

    // The client area asked for, placed from AdjustWindowRect with the menu bar.
    AdjustWindowRect(&g_frameInsets, kStyle, TRUE);
    RECT r{40, 40, 40 + kClientWidth, 40 + kClientHeight};
    AdjustWindowRect(&r, kStyle, TRUE);
    g_window = CreateWindowExA(0, "VarnelSample", "Varnel sample", kStyle, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, nullptr, LoadMenuA(instance, "SAMPLEMENU"), instance, nullptr);
    if (!g_window) return 1;
    HACCEL accel = LoadAcceleratorsA(instance, "SAMPLEACCEL");
    ShowWindow(g_window, show);
    UpdateWindow(g_window);
    RECT client;
    GetClientRect(g_window, &client);
    Log("client %dx%d\n", int(client.right), int(client.bottom));
    SetTimer(g_window, 1, 100, nullptr);
    SetTimer(g_window, 2, 250, TickProc);

    MSG msg{};
    for (;;) {
        bool quit = false;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                break;
            }
            if (!TranslateAcceleratorA(g_window, accel, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        if (quit) break;
        // A frame while visible and active, like a renderer that pauses when it loses the focus.
        if (IsWindow(g_window) && !g_minimized && g_active) {
            Draw(g_window);
            ++g_frame;
            varnel::win32::WaitForVerticalBlank();
            varnel::win32::FramePresented();
        }
    }
    DestroyAcceleratorTable(accel);
    Log("exit %d after %d frames\n", int(msg.wParam), g_frame);
    return int(msg.wParam);
}
