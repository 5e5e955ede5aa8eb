// ddraw_bench: the DirectDraw layer's blits and its window-mode present path.
//  - Blt between formats at 640x480 (copies, conversions, a stretch, fills), next to a plain
//    memcpy of the same frame;
//  - DXT compression of a 256x256 picture through Blt, next to libsquish's encoders on the same
//    picture (time and PSNR), and decompression;
//  - the window-mode present (a back buffer blitted onto the primary surface through the clipper
//    into the window's framebuffer) at 640x480 and 1600x1200, in frames per second, next to a
//    plain copy of the frame. The null host: the host's own drawing is not included.
// One thread; medians of several runs. Figures are printed; nothing is asserted.
//
//   ddraw_bench [--quick]
#include <squish.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ddraw.h"
#include "ddraw/surface.h"
#include "machine/machine.h"
#include "machine/names.h"
#include "pixel/pixel.h"
#include "win32/core.h"

namespace {

namespace machine = varnel::machine;
namespace ddraw = varnel::ddraw;
namespace pixel = varnel::pixel;
using Clock = std::chrono::steady_clock;

// Timed runs per figure, read by TimeMs. main sets it once from the command line, and Dxt lowers
// it for one slow encoder and puts it back.
int g_runs = 9;

// Calls `f` once untimed, so that first-use costs such as page faults stay out, then g_runs times
// with the clock on. The median is the middle of the sorted times: t[4] of 9, t[1] of 3. `f`
// therefore runs g_runs + 1 times and has to be repeatable.
double TimeMs(const std::function<void()>& f) {
    f();
    std::vector<double> t;
    for (int i = 0; i < g_runs; ++i) {
        const auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Describes a surface by caps and size. With a null `format` the pixel format flag stays clear and
// the choice is left to CreateSurface.
DDSURFACEDESC2 Desc(DWORD caps, uint32_t w, uint32_t h, const char* format) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = caps;
    d.dwWidth = w;
    d.dwHeight = h;
    if (format) {
        d.dwFlags |= DDSD_PIXELFORMAT;
        // The lookup's result is dereferenced directly, so `format` has to be a name it knows.
        d.ddpfPixelFormat = *machine::names::NamedPixelFormat(format);
    }
    return d;
}

// Ends the whole program on failure, so callers use the result without a check. The caller owns
// the reference and releases it.
IDirectDrawSurface7* Make(IDirectDraw7* dd, DDSURFACEDESC2 d) {
    IDirectDrawSurface7* s = nullptr;
    if (dd->CreateSurface(&d, &s, nullptr) != DD_OK) {
        std::fprintf(stderr, "ddraw_bench: CreateSurface failed\n");
        std::exit(1);
    }
    return s;
}

// A picture with gradients, soft shapes and noise, as ARGB.
std::vector<uint32_t> Picture(uint32_t w, uint32_t h, bool alpha) {
    std::vector<uint32_t> p(size_t(w) * h);
    // The fixed seed gives the same picture on every run, so times and PSNR figures can be
    // compared between runs.
    std::mt19937 rng(3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double fx = double(x) / w, fy = double(y) / h;
            // A soft round spot, 1 at its centre (0.4, 0.6) and falling with distance: at 0.25
            // away it is exp(-0.75), about 0.47.
            const double blob = std::exp(-((fx - 0.4) * (fx - 0.4) + (fy - 0.6) * (fy - 0.6)) * 12);
            // From -8 to 8, and shared by the three colours. One draw per pixel, whatever `alpha`
            // says, keeps the colours of both variants the same.
            const int noise = int(rng() % 17) - 8;
            // Red rises from left to right and blends towards 200 inside the spot. The noise can
            // carry a sum past either end, and the clamp keeps it from spilling into the
            // neighbouring channel when packed.
            const int r = std::clamp(int(255 * fx * (1 - blob) + 200 * blob) + noise, 0, 255);
            const int g = std::clamp(int(255 * fy * 0.8 + 40 * std::sin(fx * 20)) + noise, 0, 255);
            const int b = std::clamp(int(128 + 100 * std::sin((fx + fy) * 9)) + noise, 0, 255);
            // A ramp from 0 at the left edge: in a 256-pixel row, x = 128 gives 127.
            const uint32_t a = alpha ? uint32_t(255 * fx) : 255u;
            p[size_t(y) * w + x] = a << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        }
    return p;
}

// Takes the mean squared error over blue, green and red, plus alpha when asked, and turns it into
// decibels against a peak of 255. An error of 1 in each channel gives 48.13 dB, an error of 5
// gives 34.15 dB. `b` must be at least as long as `a`.
double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, bool withAlpha) {
    double sum = 0;
    const int channels = withAlpha ? 4 : 3;
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < channels; ++c) {
            const double d = double((a[i] >> (8 * c)) & 0xFF) - double((b[i] >> (8 * c)) & 0xFF);
            sum += d * d;
        }
    const double mse = sum / (double(channels) * a.size());
    // Identical pictures would divide by zero, so they get a fixed 99 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Encodes straight into the surface's memory instead of going through Blt, so preparing a source
// does not depend on the path being measured. `argb` must have the surface's width and height,
// with no gap between rows.
void Put(IDirectDrawSurface7* s, const std::vector<uint32_t>& argb) {
    ddraw::Surface* r = ddraw::SurfaceOf(s);
    pixel::EncodeImage(r->Format(), argb.data(), r->Width(), r->Width(), r->Height(), r->Bits(), r->Pitch());
}

// The way back from Put: decodes the surface's memory to tightly packed ARGB, whatever its pitch.
std::vector<uint32_t> Get(IDirectDrawSurface7* s) {
    ddraw::Surface* r = ddraw::SurfaceOf(s);
    std::vector<uint32_t> out(size_t(r->Width()) * r->Height());
    pixel::DecodeImage(r->Format(), r->Bits(), r->Pitch(), r->Width(), r->Height(), out.data(), r->Width(), nullptr);
    return out;
}

// -- Blt conversions --

void Conversions(IDirectDraw7* dd) {
    std::printf("Blt at 640x480 (system memory), median ms and megapixels per second:\n");
    const std::vector<uint32_t> picture = Picture(640, 480, true);
    std::vector<uint8_t> a(640 * 480 * 4), b(a.size());
    const double copy = TimeMs([&] { std::memcpy(b.data(), a.data(), a.size()); });
    // 0.3072 is 640 x 480 pixels in millions, so 0.1 ms comes out as 3072 Mpixel/s.
    std::printf("  %-34s %7.3f ms %8.0f Mpixel/s\n", "memcpy of a 32-bit frame", copy, 0.3072 / copy * 1000);
    // The size is the source's; the destination is 640x480 in each case. The last two cases start
    // from 320x240 and so measure the stretch.
    struct Case {
        const char* from;
        const char* to;
        uint32_t srcW, srcH;
    } cases[] = {{"X8R8G8B8", "X8R8G8B8", 640, 480}, {"R5G6B5", "R5G6B5", 640, 480},
                 {"X8R8G8B8", "R5G6B5", 640, 480},   {"R5G6B5", "X8R8G8B8", 640, 480},
                 {"A8R8G8B8", "A4R4G4B4", 640, 480}, {"A8R8G8B8", "A1R5G5B5", 640, 480},
                 {"X8R8G8B8", "R8G8B8", 640, 480},   {"P8", "X8R8G8B8", 640, 480},
                 {"YUY2", "X8R8G8B8", 640, 480},     {"X8R8G8B8", "YUY2", 640, 480},
                 {"X8R8G8B8", "X8R8G8B8", 320, 240}, {"R5G6B5", "X8R8G8B8", 320, 240}};
    PALETTEENTRY entries[256];
    // The cast wraps the blue ramp at 256: entry 37 gets 259 - 256 = 3.
    for (int i = 0; i < 256; ++i) entries[i] = {BYTE(i), BYTE(255 - i), BYTE(i * 7), 0};
    IDirectDrawPalette* palette = nullptr;
    dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr);
    for (const Case& c : cases) {
        IDirectDrawSurface7* src = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, c.srcW, c.srcH, c.from));
        IDirectDrawSurface7* dst = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 640, 480, c.to));
        // A P8 source gets the palette that gives its indices their colours, and no picture: its
        // indices stay as CreateSurface left them.
        if (std::string(c.from) == "P8") src->SetPalette(palette);
        else Put(src, Picture(c.srcW, c.srcH, true));
        // Null rectangles mean the whole of both surfaces, so a smaller source is stretched to
        // fill the destination.
        const double ms = TimeMs([&] { dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr); });
        const std::string what = std::string(c.from) + " -> " + c.to + (c.srcW != 640 ? " (stretch x2)" : "");
        // The rate counts destination pixels, so stretches and plain copies share the same 0.3072.
        std::printf("  %-34s %7.3f ms %8.0f Mpixel/s\n", what.c_str(), ms, 0.3072 / ms * 1000);
        src->Release();
        dst->Release();
    }
    for (const char* f : {"R5G6B5", "X8R8G8B8"}) {
        IDirectDrawSurface7* dst = Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 640, 480, f));
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        // The fill colour is a raw pixel in the destination's format, not ARGB. In R5G6B5 0x1234
        // is red 2, green 17, blue 20; in X8R8G8B8 it is green 0x12, blue 0x34.
        fx.dwFillColor = 0x1234;
        const double ms = TimeMs([&] { dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx); });
        std::printf("  %-34s %7.3f ms %8.0f Mpixel/s\n", (std::string("colour fill ") + f).c_str(), ms, 0.3072 / ms * 1000);
        dst->Release();
    }
    palette->Release();
    (void)picture;
}

// -- DXT --

void Dxt(IDirectDraw7* dd) {
    std::printf("\nDXT of a 256x256 picture: compression time, PSNR of the colour (and of alpha where stored):\n");
    // The opaque picture goes through DXT1 and DXT5, the one with the alpha ramp through DXT3 and
    // DXT5, which store graded alpha.
    for (bool alpha : {false, true}) {
        const std::vector<uint32_t> picture = Picture(256, 256, alpha);
        IDirectDrawSurface7* src = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 256, 256, "A8R8G8B8"));
        Put(src, picture);
        for (const char* f : alpha ? std::vector<const char*>{"DXT3", "DXT5"} : std::vector<const char*>{"DXT1", "DXT5"}) {
            IDirectDrawSurface7* dxt = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 256, 256, f));
            const double ms = TimeMs([&] { dxt->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr); });
            IDirectDrawSurface7* back = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 256, 256, "A8R8G8B8"));
            // Decompression is timed on the blocks the previous Blt left in `dxt`, and its result
            // is what Psnr then compares with the original.
            const double decodeMs = TimeMs([&] { back->Blt(nullptr, dxt, nullptr, DDBLT_WAIT, nullptr); });
            const std::vector<uint32_t> got = Get(back);
            // With `true`, Psnr averages over the three colours and alpha together. substr keeps
            // five characters, so 38.123456 prints as 38.12.
            std::printf("  %s%s through Blt: %6.2f ms, PSNR %5.2f dB%s; decompression %5.2f ms\n", f,
                        alpha ? " (alpha)" : "", ms, Psnr(picture, got, false),
                        alpha ? (" / alpha " + std::to_string(Psnr(picture, got, true)).substr(0, 5) + " dB").c_str() : "",
                        decodeMs);
            dxt->Release();
            back->Release();
        }
        // libsquish's encoders on the same picture, for comparison.
        std::vector<squish::u8> rgba(256 * 256 * 4), decoded(rgba.size());
        // libsquish takes bytes in the order red, green, blue, alpha, so the ARGB words are taken
        // apart here and put together again after decoding.
        for (size_t i = 0; i < picture.size(); ++i) {
            rgba[4 * i] = squish::u8(picture[i] >> 16);
            rgba[4 * i + 1] = squish::u8(picture[i] >> 8);
            rgba[4 * i + 2] = squish::u8(picture[i]);
            rgba[4 * i + 3] = squish::u8(picture[i] >> 24);
        }
        // Sized for DXT5: 64 x 64 blocks of 16 bytes are 65,536 bytes. DXT1 uses 8 bytes per block
        // and fills only half.
        std::vector<squish::u8> blocks(256 * 256);
        const struct {
            const char* name;
            int flags;
        } fits[] = {{"range fit", squish::kColourRangeFit},
                    {"cluster fit", squish::kColourClusterFit},
                    {"iterative cluster fit", squish::kColourIterativeClusterFit}};
        const int format = alpha ? squish::kDxt5 : squish::kDxt1;
        for (const auto& fit : fits) {
            const int runs = g_runs;
            // The iterative fit is far slower than the others, so it is timed once, after TimeMs's
            // untimed call. The saved count is restored straight afterwards, since the later
            // measurements read the same global.
            if (fit.flags == squish::kColourIterativeClusterFit) g_runs = 1;
            const double ms = TimeMs([&] { squish::CompressImage(rgba.data(), 256, 256, blocks.data(), format | fit.flags); });
            g_runs = runs;
            // Decoding needs only the block format; the fit flags matter to the encoder alone.
            squish::DecompressImage(decoded.data(), 256, 256, blocks.data(), format);
            std::vector<uint32_t> got(picture.size());
            for (size_t i = 0; i < got.size(); ++i)
                got[i] = uint32_t(decoded[4 * i + 3]) << 24 | uint32_t(decoded[4 * i]) << 16 |
                         uint32_t(decoded[4 * i + 1]) << 8 | decoded[4 * i + 2];
            std::printf("  libsquish %s %s: %7.2f ms, PSNR %5.2f dB\n", alpha ? "DXT5" : "DXT1", fit.name, ms,
                        Psnr(picture, got, false));
        }
        src->Release();
    }
    // A keyed texture: every block has transparent pixels, which DXT1 stores with its
    // three-colour mode.
    std::vector<uint32_t> keyed = Picture(256, 256, false);
    // The transparent pixels form diagonals: x = 0, 3, 6 in row 0, x = 1, 4, 7 in row 1, x = 2, 5,
    // 8 in row 2. Only alpha is cleared; the colour underneath stays.
    for (size_t i = 0; i < keyed.size(); ++i)
        if ((i + i / 256) % 3 == 0) keyed[i] &= 0x00FFFFFFu;
    IDirectDrawSurface7* src = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 256, 256, "A8R8G8B8"));
    Put(src, keyed);
    IDirectDrawSurface7* dxt = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 256, 256, "DXT1"));
    const double ms = TimeMs([&] { dxt->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr); });
    IDirectDrawSurface7* back = Make(dd, Desc(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 256, 256, "A8R8G8B8"));
    // Untimed, as decompression was measured above; this run only supplies the pixels to check.
    back->Blt(nullptr, dxt, nullptr, DDBLT_WAIT, nullptr);
    std::vector<uint32_t> got = Get(back), opaque = keyed;
    int wrongAlpha = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // Counts pixels that are transparent on one side only. It has to come before the next
        // line, which may clear got[i].
        wrongAlpha += (got[i] >> 24 == 0) != (keyed[i] >> 24 == 0);
        // Colour under a transparent pixel does not show, so both sides are set to 0 and add no
        // error. The test uses the source's alpha, so an opaque pixel that came back transparent
        // still has its colour compared.
        if (keyed[i] >> 24 == 0) got[i] = opaque[i] = 0;
    }
    std::printf("  DXT1 keyed (a third of the pixels transparent) through Blt: %6.2f ms, PSNR %5.2f dB of the opaque "
                "pixels, %d pixels with the wrong transparency\n",
                ms, Psnr(opaque, got, false), wrongAlpha);
    for (IDirectDrawSurface7* s : {src, dxt, back}) s->Release();
}

// -- Window-mode present --

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Measures one window size. The window is shared between calls, while the primary surface and the
// clipper are made and released here, so the next call starts afresh.
void Present(IDirectDraw7* dd, HWND window, int width, int height) {
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
    RECT client;
    GetClientRect(window, &client);
    // The window's frame takes a little: grow it until the client area has the size asked for.
    RECT outer;
    GetWindowRect(window, &outer);
    // The difference between the wanted and the actual client size is added to the outer size. If
    // an outer 640x480 left a client area of 632x453, the window would grow to 648x507.
    SetWindowPos(window, nullptr, 0, 0, (outer.right - outer.left) + (width - client.right),
                 (outer.bottom - outer.top) + (height - client.bottom), SWP_NOZORDER | SWP_NOMOVE);
    // Read again because everything below, the back buffer and the plain copy included, is sized
    // by the client area actually obtained.
    GetClientRect(window, &client);
    DDSURFACEDESC2 pd{};
    pd.dwSize = sizeof pd;
    // A primary surface is asked for by caps alone, since its size and format come from the
    // display mode.
    pd.dwFlags = DDSD_CAPS;
    pd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* primary = Make(dd, pd);
    IDirectDrawClipper* clipper = nullptr;
    dd->CreateClipper(0, &clipper, nullptr);
    // Tied to the window, the clipper confines blits on the primary surface to the window's
    // visible part.
    clipper->SetHWnd(0, window);
    primary->SetClipper(clipper);
    POINT o{0, 0};
    // The primary surface covers the desktop, so the target rectangle needs the client area's
    // origin in screen coordinates.
    ClientToScreen(window, &o);
    RECT dst{o.x, o.y, o.x + client.right, o.y + client.bottom};
    // Four bytes per pixel for both back buffer formats, so the R5G6B5 ratio is also measured
    // against a 32-bit copy.
    const size_t frameBytes = size_t(client.right) * size_t(client.bottom) * 4;
    std::vector<uint8_t> a(frameBytes), b(frameBytes);
    const double copy = TimeMs([&] { std::memcpy(b.data(), a.data(), a.size()); });
    std::printf("  %ldx%ld  plain copy of the 32-bit frame %7.3f ms (%6.0f frames/s)\n", long(client.right),
                long(client.bottom), copy, 1000 / copy);
    for (const char* f : {"X8R8G8B8", "R5G6B5"}) {
        IDirectDrawSurface7* back =
            Make(dd, Desc(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, uint32_t(client.right), uint32_t(client.bottom), f));
        Put(back, Picture(uint32_t(client.right), uint32_t(client.bottom), false));
        // `client` starts at 0,0 and has the same size as `dst`, so nothing is stretched: the time
        // covers clipping, any format conversion and the copy.
        const double ms = TimeMs([&] { primary->Blt(&dst, back, &client, DDBLT_WAIT, nullptr); });
        std::printf("  %ldx%ld  present from %-8s        %7.3f ms (%6.0f frames/s, %.2fx the plain copy)\n",
                    long(client.right), long(client.bottom), f, ms, 1000 / ms, ms / copy);
        back->Release();
    }
    // The surface holds its own reference to the clipper. Detaching drops it, so the Release below
    // gives up the last one held here.
    primary->SetClipper(nullptr);
    clipper->Release();
    primary->Release();
}

}  // namespace

int main(int argc, char** argv) {
    // Chosen before any call into the layer, so that the null host is in the environment when it
    // is looked up.
    setenv("VARNEL_HOST", "null", 1);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    g_runs = quick ? 3 : 9;
    // A desktop large enough for a 1600x1200 window, with room in video memory.
    machine::Machine m = machine::DefaultMachine({1920, 1440, 32, 60});
    // The second figure is the first less one 32-bit desktop frame: 1920 x 1440 x 4 = 11,059,200
    // bytes, which leaves 257,376,256.
    m.drivers[0].video = {256u << 20, (256u << 20) - 1920u * 1440 * 4};
    // The machine is installed and the Win32 state reset before the first DirectDraw or window
    // call, so that what follows is created on this desktop.
    machine::SetCurrent(m);
    varnel::win32::ResetState();
    std::printf("ddraw_bench: one thread, median of %d runs\n\n", g_runs);

    IDirectDraw7* dd = nullptr;
    DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "DDrawBench";
    RegisterClassA(&wc);
    // The starting size hardly matters, as Present resizes the window before it measures.
    HWND window = CreateWindowExA(0, "DDrawBench", "bench", WS_OVERLAPPEDWINDOW, 0, 0, 700, 560, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    // DirectDraw refuses to create surfaces until a cooperative level is set, so this precedes
    // every benchmark. DDSCL_NORMAL is the windowed mode that Present needs.
    dd->SetCooperativeLevel(window, DDSCL_NORMAL);

    Conversions(dd);
    Dxt(dd);
    std::printf("\nWindow-mode present (Blt onto the primary surface through the clipper), null host:\n");
    Present(dd, window, 640, 480);
    Present(dd, window, 1600, 1200);
    // The surfaces, palette and clippers are released by now, so the DirectDraw object goes after
    // them and the window it was tied to goes last.
    dd->Release();
    DestroyWindow(window);
    return 0;
}
