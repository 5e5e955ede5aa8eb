// A colour-filled back buffer blitted into a window, for a screenshot: a 320 x 240 window, an
// off-screen back buffer in the desktop's format filled with four quadrants (red, green, blue,
// white) and a black frame, presented through a clipper every frame until the window closes.
#include "ddraw.h"

namespace {

LRESULT CALLBACK WindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Posts the WM_QUIT that ends the loop in WinMain once the window is closed.
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(h, m, w, l);
}

// Sets every bit of each wanted channel, so the colours are right at any depth. With 5-6-5 masks,
// red alone is 0xF800 and all three are 0xFFFF.
DWORD Pack(const DDPIXELFORMAT& pf, bool r, bool g, bool b) {
    return (r ? pf.dwRBitMask : 0) | (g ? pf.dwGBitMask : 0) | (b ? pf.dwBBitMask : 0);
}

// The right and bottom edges are exclusive, so rectangles that share an edge meet without
// overlapping.
bool Fill(IDirectDrawSurface7* s, RECT r, DWORD colour) {
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = colour;
    return s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx) == DD_OK;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = "DDrawWindow";
    RegisterClassA(&wc);
    RECT r{100, 100, 100 + 320, 100 + 240};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowExA(0, "DDrawWindow", "DirectDraw window", WS_OVERLAPPEDWINDOW, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, nullptr);
    // Each stage returns its own code: 2 for the window, 3 for DirectDraw, 4 for the surfaces and
    // fills, 5 for the present or the release.
    if (!window) return 2;
    ShowWindow(window, show);

    IDirectDraw7* dd = nullptr;
    if (DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr) != DD_OK) return 3;
    IDirectDrawSurface7 *primary = nullptr, *back = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    // The && chains from here on stop at the first failure, so primary, back and clipper are used
    // only after the calls that create them succeeded.
    bool ok = dd->SetCooperativeLevel(window, DDSCL_NORMAL) == DD_OK && dd->CreateSurface(&desc, &primary, nullptr) == DD_OK;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = 320;
    desc.dwHeight = 240;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    ok = ok && dd->CreateSurface(&desc, &back, nullptr) == DD_OK && dd->CreateClipper(0, &clipper, nullptr) == DD_OK &&
         clipper->SetHWnd(0, window) == DD_OK && primary->SetClipper(clipper) == DD_OK;
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    ok = ok && back->GetPixelFormat(&pf) == DD_OK;
    // Black goes over the whole surface first. The quadrants then start and end 4 pixels inside it
    // and meet at 160, 120, which leaves the black frame around them.
    ok = ok && Fill(back, RECT{0, 0, 320, 240}, 0) && Fill(back, RECT{4, 4, 160, 120}, Pack(pf, true, false, false)) &&
         Fill(back, RECT{160, 4, 316, 120}, Pack(pf, false, true, false)) &&
         Fill(back, RECT{4, 120, 160, 236}, Pack(pf, false, false, true)) &&
         Fill(back, RECT{160, 120, 316, 236}, Pack(pf, true, true, true));
    if (!ok) return 4;

    MSG msg{};
    for (;;) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // This leaves only the inner loop. The message stays in msg, and the test after the
            // loop sees it and ends the outer one.
            if (msg.message == WM_QUIT) break;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (msg.message == WM_QUIT || !IsWindow(window)) break;
        // The window-mode present: the back buffer onto the primary at the client's place.
        RECT client;
        GetClientRect(window, &client);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        RECT dst{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
        // A minimized window has an empty client area, so the blit is skipped and the loop keeps
        // waiting.
        if (client.right > 0 && client.bottom > 0 && primary->Blt(&dst, back, &client, DDBLT_WAIT, nullptr) != DD_OK) {
            ok = false;
            break;
        }
        // Gives up the processor between frames, as PeekMessageA does not wait.
        Sleep(10);
    }
    // Drops the primary's reference to the clipper, without which the first Release below would
    // not reach zero and the chain would stop there.
    primary->SetClipper(nullptr);
    const bool released = clipper->Release() == 0 && back->Release() == 0 && primary->Release() == 0 && dd->Release() == 0;
    return ok && released ? 0 : 5;
}
