// A tour of the DirectDraw layer on the machine of the run, printed on stdout:
//  1. the enumeration: every driver with its capabilities, video memory, display modes (sorted
//     as the shell sorts them) and Direct3D devices;
//  2. on every driver that has 800x600x16: full screen in that mode, triple-buffered, 10 frames
//     flipped, each back buffer filled with its frame's colour, the window checked after each;
//  3. back to a window on the primary driver: an off-screen back buffer blitted into the window
//     through a clipper;
//  4. everything released, with every reference count printed: they must reach zero.
// The exit code is 0 when every step went as it should, 1 otherwise.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "d3d.h"
#include "win32.h"
#include "win32/services.h"

namespace {

// Starts true and is only ever cleared, by Check, so one failure anywhere decides both the last
// printed line and the exit code.
bool g_ok = true;

// Reports a failed step and carries on, so that later steps still run and print. It returns void,
// which lets a void function leave with "return Check(false, ...)".
void Check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        g_ok = false;
    }
}

// Takes the value that Release returned, so the call itself sits in the argument. Any count but
// zero means that a reference is still held somewhere and fails the run under the object's name.
void Released(const char* what, ULONG count) {
    std::printf("  released %s: %lu\n", what, static_cast<unsigned long>(count));
    Check(count == 0, what);
}

// hasGuid keeps the driver enumerated with a null GUID apart from the others. Its guid field is
// all zeros and is not passed on: callers give DirectDrawCreateEx a null pointer instead.
struct Driver {
    bool hasGuid;
    GUID guid;
    std::string description, name;
};

// The context must be the std::vector<Driver> given to the enumeration. The GUID and both strings
// are copied, so the list holds no pointer into the enumerator's memory.
BOOL WINAPI CollectDriver(GUID* guid, LPSTR description, LPSTR name, LPVOID context, HMONITOR) {
    static_cast<std::vector<Driver>*>(context)->push_back({guid != nullptr, guid ? *guid : GUID{}, description, name});
    return DDENUMRET_OK;
}

struct Mode {
    DWORD width, height, bpp;
};

HRESULT WINAPI CollectMode(LPDDSURFACEDESC2 d, LPVOID context) {
    static_cast<std::vector<Mode>*>(context)->push_back({d->dwWidth, d->dwHeight, d->ddpfPixelFormat.dwRGBBitCount});
    return DDENUMRET_OK;
}

// Keeps the second string, the device's name, and ignores the description before it. Returning
// D3DENUMRET_OK asks for the next device.
HRESULT CALLBACK CollectDevice(LPSTR, LPSTR name, LPD3DDEVICEDESC7, LPVOID context) {
    static_cast<std::vector<std::string>*>(context)->push_back(name);
    return D3DENUMRET_OK;
}

std::string GuidText(const GUID& g) {
    // The text takes 38 characters, 32 hex digits with four dashes and two braces, so it fits with
    // its terminator.
    char text[48];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// A query that fails is printed as "none" and leaves g_ok alone, since a driver may have no memory
// of the kind asked for.
void Memory(IDirectDraw7* dd, const char* what, DWORD caps) {
    DDSCAPS2 c{caps, 0, 0, 0};
    DWORD total = 0, free = 0;
    if (dd->GetAvailableVidMem(&c, &total, &free) == DD_OK)
        std::printf("  %s memory: total %lu, free %lu\n", what, static_cast<unsigned long>(total),
                    static_cast<unsigned long>(free));
    else
        std::printf("  %s memory: none\n", what);
}

// The colour a window's framebuffer shows at (x, y).
uint32_t Shown(HWND w, int x, int y) {
    // 0xFFFFFFFF stands for "could not be read". It matches no colour the callers expect: the
    // brightest flipped frame has red 222, too far from 255, and the windowed test compares with
    // 0xFF00FF exactly.
    varnel::win32::Framebuffer fb;
    if (!varnel::win32::BeginFramebufferAccess(w, &fb)) return 0xFFFFFFFF;
    // The pitch is used as a count of pixels, not bytes. Only the upper bounds are tested, so x
    // and y must not be negative.
    const uint32_t v = (x < fb.width && y < fb.height && fb.pixels) ? fb.pixels[size_t(y) * size_t(fb.pitch) + size_t(x)] : 0xFFFFFFFF;
    const RECT nothing{0, 0, 0, 0};
    // Pairs with the successful Begin above. The rectangle is empty because the pixels were only
    // read.
    varnel::win32::EndFramebufferAccess(w, &nothing);
    return v;
}

void Enumerate(const Driver& driver, int index) {
    std::printf("driver %d: \"%s\" (%s), %s\n", index, driver.description.c_str(), driver.name.c_str(),
                driver.hasGuid ? GuidText(driver.guid).c_str() : "no GUID");
    IDirectDraw7* dd = nullptr;
    // DirectDrawCreateEx takes a pointer to a non-const GUID, and the driver is const here, hence
    // the copy.
    GUID guid = driver.guid;
    if (DirectDrawCreateEx(driver.hasGuid ? &guid : nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr) != DD_OK) {
        Check(false, "DirectDrawCreateEx");
        return;
    }
    DDCAPS hal{};
    hal.dwSize = sizeof hal;
    Check(dd->GetCaps(&hal, nullptr) == DD_OK, "GetCaps");
    // The windowed answer needs both the capability bit and a driver without a GUID. A driver with
    // a GUID prints "no" even if it reports the bit.
    std::printf("  renders in a window: %s, flips without vertical sync: %s, 3D: %s\n",
                (hal.dwCaps2 & DDCAPS2_CANRENDERWINDOWED) && !driver.hasGuid ? "yes" : "no",
                (hal.dwCaps2 & DDCAPS2_FLIPNOVSYNC) ? "yes" : "no", (hal.dwCaps & DDCAPS_3D) ? "yes" : "no");
    Memory(dd, "surface", DDSCAPS_PRIMARYSURFACE);
    Memory(dd, "Z-buffer", DDSCAPS_ZBUFFER);
    Memory(dd, "texture", DDSCAPS_TEXTURE);
    Memory(dd, "AGP", DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_NONLOCALVIDMEM);

    std::vector<Mode> modes;
    Check(dd->EnumDisplayModes(0, nullptr, &modes, CollectMode) == DD_OK, "EnumDisplayModes");
    // Largest depth first, then the larger sizes; equal keys keep their order.
    std::stable_sort(modes.begin(), modes.end(), [](const Mode& a, const Mode& b) {
        // A step of 8 bits in depth weighs 8000, more than the usual sizes differ by. So
        // 640x480x32 gives 1120 + 32000 = 33120 and comes before 1600x1200x16 with 2800 + 16000 =
        // 18800.
        return a.width + a.height + 1000 * a.bpp > b.width + b.height + 1000 * b.bpp;
    });
    std::printf("  modes:");
    for (const Mode& m : modes) std::printf(" %lux%lux%lu", (unsigned long)m.width, (unsigned long)m.height, (unsigned long)m.bpp);
    std::printf("\n");

    IDirect3D7* d3d = nullptr;
    // A driver without Direct3D is a valid result, printed but not counted as a failure.
    if (dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d)) == S_OK) {
        std::vector<std::string> devices;
        Check(d3d->EnumDevices(CollectDevice, &devices) == D3D_OK, "EnumDevices");
        std::printf("  devices:");
        for (size_t i = 0; i < devices.size(); ++i) std::printf("%s \"%s\"", i ? "," : "", devices[i].c_str());
        std::printf("\n");
        // The count must be zero while dd is still held, so this expects the Direct3D interface to
        // be counted apart from the DirectDraw object.
        Released("Direct3D", d3d->Release());
    } else {
        std::printf("  devices: no Direct3D\n");
    }
    Released("DirectDraw object", dd->Release());
}

void FullScreen(const Driver& driver, int index, HWND window) {
    IDirectDraw7* dd = nullptr;
    GUID guid = driver.guid;
    DirectDrawCreateEx(driver.hasGuid ? &guid : nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr);
    if (!dd) return Check(false, "DirectDrawCreateEx");
    // The test is inverted: changing the mode before taking exclusive mode has to be refused, so
    // success is the failure here.
    if (dd->SetDisplayMode(800, 600, 16, 0, 0) == DD_OK) Check(false, "a display mode without exclusive mode");
    Check(dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) == DD_OK, "SetCooperativeLevel exclusive");
    const HRESULT mode = dd->SetDisplayMode(800, 600, 16, 0, 0);
    // A driver that lacks the mode is skipped without failing the run. The window goes back to the
    // normal level before the object is released, ready for the next driver.
    if (mode == DDERR_INVALIDMODE) {
        std::printf("full screen on driver %d: no 800x600x16 mode\n", index);
        Check(dd->SetCooperativeLevel(window, DDSCL_NORMAL) == DD_OK, "SetCooperativeLevel normal");
        Released("DirectDraw object", dd->Release());
        return;
    }
    Check(mode == DD_OK, "SetDisplayMode 800x600x16");
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    // Two back buffers and the front one make the triple buffering. The count is read only because
    // DDSD_BACKBUFFERCOUNT is set in dwFlags.
    desc.dwBackBufferCount = 2;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    IDirectDrawSurface7* front = nullptr;
    if (dd->CreateSurface(&desc, &front, nullptr) != DD_OK) {
        Check(false, "CreateSurface of the flipping chain");
        Released("DirectDraw object", dd->Release());
        return;
    }
    DDSCAPS2 backCaps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface7* back = nullptr;
    // GetAttachedSurface adds a reference, which is why back is released on its own below. The
    // pointer stays good for all frames: Flip exchanges the memory behind the surfaces, so back is
    // again the one to draw next.
    Check(front->GetAttachedSurface(&backCaps, &back) == DD_OK, "GetAttachedSurface back buffer");
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    front->GetSurfaceDesc(&d);
    // The string returned by the lambda lives until the end of the whole printf call, so its
    // c_str() is still valid when it is printed.
    std::printf("full screen on driver %d: %lux%lux%lu, %lu back buffers, window client %s\n", index,
                (unsigned long)d.dwWidth, (unsigned long)d.dwHeight, (unsigned long)d.ddpfPixelFormat.dwRGBBitCount,
                (unsigned long)d.dwBackBufferCount, [&] {
                    RECT c;
                    GetClientRect(window, &c);
                    return std::to_string(c.right) + "x" + std::to_string(c.bottom);
                }().c_str());
    // The counter is not reset, so the frames of this run are the difference between two readings.
    const uint64_t before = varnel::win32::PresentedFrameCount();
    int shownRight = 0;
    for (int frame = 0; frame < 10; ++frame) {
        // Frame n is red 3n, green 6n, blue 3n in 5-6-5 steps.
        const DWORD colour = DWORD(3 * frame) << 11 | DWORD(6 * frame) << 5 | DWORD(3 * frame);
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        // The fill value is a raw pixel in the surface's format, not an RGB colour. Frame 9 has
        // red 27, green 54, blue 27, which packs to 0xDEDB.
        fx.dwFillColor = colour;
        Check(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx) == DD_OK, "colour fill");
        Check(front->Flip(nullptr, DDFLIP_WAIT) == DD_OK, "Flip");
        // Scales the 5- and 6-bit steps to 8 bits: for frame 9, 27 * 255 / 31 = 222 and 54 * 255 /
        // 63 = 218.
        const uint32_t r = (3 * frame) * 255 / 31, g = (6 * frame) * 255 / 63, b = r;
        const uint32_t expected = (r << 16) | (g << 8) | b;
        // The bottom right pixel of the mode also shows that the framebuffer covers all of
        // 800x600. A smaller one gives the unreadable value, which counts as a wrong colour.
        const uint32_t shown = Shown(window, 799, 599);
        // Widening replicates the top bits; compare within one step.
        auto near = [](uint32_t a, uint32_t e) {
            // Compares blue, green and red in turn and ignores the top byte. Neighbouring frames
            // lie about 24 apart in each channel, so a tolerance of 8 still catches a frame shown
            // late.
            for (int s : {0, 8, 16})
                if (std::abs(int((a >> s) & 0xFF) - int((e >> s) & 0xFF)) > 8) return false;
            return true;
        };
        shownRight += near(shown, expected);
    }
    const uint64_t frames = varnel::win32::PresentedFrameCount() - before;
    std::printf("  %d flips presented %llu frames; the window showed each frame's colour: %s\n", 10,
                static_cast<unsigned long long>(frames), shownRight == 10 ? "yes" : "no");
    // Exactly one presented frame per flip is required, so an extra present fails as a lost one
    // does.
    Check(frames == 10 && shownRight == 10, "10 frames shown");
    Released("back buffer", back->Release());
    Released("flipping chain", front->Release());
    Check(dd->SetCooperativeLevel(window, DDSCL_NORMAL) == DD_OK, "SetCooperativeLevel normal");
    RECT c;
    GetClientRect(window, &c);
    std::printf("  back to the normal level: window client %dx%d\n", int(c.right), int(c.bottom));
    Released("DirectDraw object", dd->Release());
}

void Windowed(HWND window) {
    IDirectDraw7* dd = nullptr;
    DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr);
    if (!dd) return Check(false, "DirectDrawCreateEx");
    Check(dd->SetCooperativeLevel(window, DDSCL_NORMAL) == DD_OK, "SetCooperativeLevel normal");
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7 *primary = nullptr, *back = nullptr;
    Check(dd->CreateSurface(&desc, &primary, nullptr) == DD_OK, "CreateSurface primary");
    RECT client;
    // A client rectangle starts at 0, 0, so right and bottom serve as width and height below.
    GetClientRect(window, &client);
    // The description is used again for the second surface: dwSize stays, while the flags now
    // announce the width and height as well.
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = DWORD(client.right);
    desc.dwHeight = DWORD(client.bottom);
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    Check(dd->CreateSurface(&desc, &back, nullptr) == DD_OK, "CreateSurface back buffer");
    IDirectDrawClipper* clipper = nullptr;
    Check(dd->CreateClipper(0, &clipper, nullptr) == DD_OK, "CreateClipper");
    // The null tests here and below turn a failed creation into a reported failure instead of a
    // call through a null pointer.
    Check(clipper && clipper->SetHWnd(0, window) == DD_OK, "SetHWnd");
    Check(primary && primary->SetClipper(clipper) == DD_OK, "SetClipper");
    if (!primary || !back || !clipper) return;
    // Magenta in the back buffer's format (the desktop's).
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    back->GetPixelFormat(&pf);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    // All red and blue bits set give magenta at any depth, for example 0xF81F in a 5-6-5 format.
    fx.dwFillColor = pf.dwRBitMask | pf.dwBBitMask;
    Check(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx) == DD_OK, "colour fill");
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    // The primary surface is addressed in screen coordinates, so the client rectangle is moved to
    // where the window stands. The source rectangle stays relative to the back buffer.
    RECT dst{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    Check(primary->Blt(&dst, back, &client, DDBLT_WAIT, nullptr) == DD_OK, "Blt into the window");
    const uint32_t shown = Shown(window, client.right / 2, client.bottom / 2);
    std::printf("window on driver 0: client %dx%d, the back buffer blitted into it shows %06X\n", int(client.right),
                int(client.bottom), shown);
    Check(shown == 0xFF00FF, "the window shows the back buffer");
    // The primary surface holds a reference to its clipper. Without detaching it first, the
    // clipper's Release below would not return zero.
    Check(primary->SetClipper(nullptr) == DD_OK, "SetClipper null");
    Released("clipper", clipper->Release());
    Released("back buffer", back->Release());
    Released("primary surface", primary->Release());
    Released("DirectDraw object", dd->Release());
}

LRESULT CALLBACK WindowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    std::vector<Driver> drivers;
    Check(DirectDrawEnumerateExA(CollectDriver, &drivers, DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES) ==
              DD_OK,
          "DirectDrawEnumerateExA");
    uint32_t w = 0, h = 0, bpp = 0;
    varnel::win32::GetDesktopMode(&w, &h, &bpp);
    std::printf("desktop %ux%ux%u, %zu drivers\n", w, h, bpp, drivers.size());
    for (size_t i = 0; i < drivers.size(); ++i) Enumerate(drivers[i], int(i));

    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = "DDrawTour";
    RegisterClassA(&wc);
    RECT r{40, 40, 40 + 320, 40 + 240};
    // Grows the rectangle by the frame and caption so that the client area, not the whole window,
    // is 320x240.
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowExA(0, "DDrawTour", "DirectDraw tour", WS_OVERLAPPEDWINDOW, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    ShowWindow(window, show);
    // One window serves all drivers in turn, so each call has to hand it back at the normal
    // cooperative level, which Windowed also relies on.
    for (size_t i = 0; i < drivers.size(); ++i) FullScreen(drivers[i], int(i), window);
    Windowed(window);
    // Printed for comparison with the first desktop line. A difference does not change the exit
    // code.
    varnel::win32::GetDesktopMode(&w, &h, &bpp);
    std::printf("desktop at the end %ux%ux%u\n", w, h, bpp);
    DestroyWindow(window);
    std::printf("%s\n", g_ok ? "all steps done, every reference count at zero" : "some steps failed");
    return g_ok ? 0 : 1;
}
