// Draws the demo's two help windows (the title bar alone, and the title with the 40-column
// description) over a background through the reference device at 640 x 480 and 1024 x 768, plus
// a scene of edge cases (text cut at a window's edges, a window crossing the screen's right and
// bottom edges, a panel colour with alpha 0, flat and opaque panels), and compares each capture
// with its golden picture.
//
// Command line (the application's share): OUT=dir (captures and, on a mismatch, the expected and
// difference pictures), GOLDEN=dir, UPDATE (write the captures as the new golden pictures),
// PREFIX=name (prefix of the picture names, "help" by default), SMALLONLY (640 x 480 only).
// Exit code 0 when every capture matches, 1 on a mismatch, 2 when set-up fails; lines on the
// debug output say which.
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3d.h"
#include "print3d.h"

namespace {

const char kTitle[] = "ZANTO Environment Mapping";
// The literals join into one string with no line break in it, so any wrapping to the 40 columns
// asked for in DrawHelpPages is left to the window code. A change to this text or to the title
// changes the page pictures and needs new golden ones.
const char kDescription[] =
    "Environment mapping with a flexible vertex format and multi-texturing. The environment map is ADDed "
    "to the diffuse lighting and this is MODULATEd by the texture.";

// What the command line chose, with the values that hold when a word is absent. The scenes only
// read it.
struct Options {
    std::string out = ".";
    std::string golden;
    std::string prefix = "help";
    bool update = false;
    bool smallOnly = false;
};

// Splits the line at spaces and matches each word by its prefix: "OUT=/tmp/a UPDATE" gives out
// "/tmp/a" and update true. There is no quoting, so a path cannot hold a space. Unknown words are
// ignored, a repeated one overrides the earlier, and a null line leaves the defaults.
Options ParseOptions(const char* line) {
    Options o;
    std::string s = line ? line : "";
    size_t at = 0;
    while (at < s.size()) {
        while (at < s.size() && s[at] == ' ') ++at;
        // After trailing spaces, at and end both equal the length. The word is then empty, matches
        // nothing, and the outer loop ends.
        size_t end = at;
        while (end < s.size() && s[end] != ' ') ++end;
        const std::string word = s.substr(at, end - at);
        if (word.rfind("OUT=", 0) == 0) o.out = word.substr(4);
        else if (word.rfind("GOLDEN=", 0) == 0) o.golden = word.substr(7);
        else if (word.rfind("PREFIX=", 0) == 0) o.prefix = word.substr(7);
        else if (word == "UPDATE") o.update = true;
        else if (word == "SMALLONLY") o.smallOnly = true;
        at = end;
    }
    return o;
}

// Returns nothing, so the failure paths can write "return Log(...), false": the comma operator
// logs first and then yields the value on its right.
void Log(const std::string& line) { OutputDebugStringA(("print3d_help : " + line + "\n").c_str()); }

// -- Device set-up --

struct Target {
    LPDIRECTDRAWSURFACE7 surface = nullptr;
    LPDIRECTDRAWSURFACE7 zbuffer = nullptr;
    LPDIRECT3DDEVICE7 device = nullptr;

    // Works on a partly built target too, since each pointer is checked, and the reset to null
    // makes a second call harmless. The device goes first because it draws into the two surfaces.
    void Release() {
        if (device) device->Release();
        if (zbuffer) zbuffer->Release();
        if (surface) surface->Release();
        *this = Target{};
    }
};

// Prefers a 16-bit depth format and falls back to the first one offered. Offered 32, 24 and 16
// bits it ends with 16; offered only 32 and 24 it keeps 32.
HRESULT CALLBACK FirstZFormat(LPDDPIXELFORMAT format, LPVOID context) {
    auto* chosen = static_cast<DDPIXELFORMAT*>(context);
    if (format->dwZBufferBitDepth == 16) {
        *chosen = *format;
        // Stops the enumeration, so that no later format is looked at once the preferred one is
        // found.
        return D3DENUMRET_CANCEL;
    }
    // A dwSize of 0 means nothing is chosen yet, which relies on the caller passing a zeroed
    // structure.
    if (chosen->dwSize == 0) *chosen = *format;
    return D3DENUMRET_OK;
}

// Builds the surface, its Z-buffer and the device, in that order. On failure it logs the step and
// returns false, leaving what was already made in t: the caller must call Release either way.
bool MakeTarget(LPDIRECTDRAW7 dd, LPDIRECT3D7 d3d, DWORD width, DWORD height, Target* t) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = width;
    desc.dwHeight = height;
    // System memory and no window: the pictures are drawn and read back without anything appearing
    // on a screen.
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    // 32 bits with red, green and blue from the high byte down is the layout Capture assumes when
    // it reads each pixel as one uint32_t. Another format here would need a conversion there.
    desc.ddpfPixelFormat.dwRGBBitCount = 32;
    desc.ddpfPixelFormat.dwRBitMask = 0x00FF0000;
    desc.ddpfPixelFormat.dwGBitMask = 0x0000FF00;
    desc.ddpfPixelFormat.dwBBitMask = 0x000000FF;
    if (dd->CreateSurface(&desc, &t->surface, nullptr) != DD_OK) return Log("render target"), false;

    // A Z-buffer, as the demo has one: text must show over anything drawn before it.
    DDPIXELFORMAT zformat{};
    d3d->EnumZBufferFormats(IID_IDirect3DRefDevice, FirstZFormat, &zformat);
    // Still 0 when the callback was given no format at all.
    if (zformat.dwSize == 0) return Log("no Z-buffer format"), false;
    DDSURFACEDESC2 zdesc{};
    zdesc.dwSize = sizeof zdesc;
    zdesc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    // The same size as the render target, which a depth buffer attached to it has to cover.
    zdesc.dwWidth = width;
    zdesc.dwHeight = height;
    zdesc.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY;
    zdesc.ddpfPixelFormat = zformat;
    if (dd->CreateSurface(&zdesc, &t->zbuffer, nullptr) != DD_OK) return Log("Z-buffer"), false;
    // The attachment must come before CreateDevice, because the device takes up the depth buffer
    // it finds on its render target at creation.
    if (t->surface->AddAttachedSurface(t->zbuffer) != DD_OK) return Log("attaching the Z-buffer"), false;
    if (d3d->CreateDevice(IID_IDirect3DRefDevice, t->surface, &t->device) != D3D_OK) return Log("device"), false;
    return true;
}

// -- The scene under the text --

D3DTLVERTEX Vertex(float x, float y, float z, D3DCOLOR colour) { return D3DTLVERTEX{x, y, z, 1.0f / (1.0f + z), colour, 0, 0, 0}; }

// A background with light and dark parts, so that translucency and text contrast both show: a
// vertical gradient, diagonal bright bars, and a quad near the viewer (depth 0.1) under the
// windows' place, which text and panels must still cover.
void DrawBackground(LPDIRECT3DDEVICE7 device, float w, float h) {
    // Every state the background depends on is set here, because the previous page's drawing came
    // before it on the same device. With no texture, stage 0 passes the vertex colour and alpha
    // through.
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    // The layers are drawn from far to near (0.9, 0.5, 0.1), so each passes the test over the one
    // before, and the depth of the nearest stays in the Z-buffer for the windows to contend with.
    device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);

    D3DTLVERTEX sky[4] = {Vertex(0, 0, 0.9f, 0xFF203060), Vertex(w, 0, 0.9f, 0xFF305080),
                          Vertex(0, h, 0.9f, 0xFF806040), Vertex(w, h, 0.9f, 0xFFA08060)};
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, sky, 4, 0);
    for (int i = 0; i < 6; ++i) {
        // At width 640 the first bar starts at x 32 and is 32 wide, and the last starts at 576.
        // The bottom edge is shifted left by 128, so the first bar's lower end runs off the left
        // side.
        const float x = w * (0.05f + 0.17f * i), bar = w * 0.05f;
        D3DTLVERTEX stripe[4] = {Vertex(x, 0, 0.5f, 0xFFF0E0A0), Vertex(x + bar, 0, 0.5f, 0xFFF0E0A0),
                                 Vertex(x - w * 0.2f, h, 0.5f, 0xFF60A0F0), Vertex(x + bar - w * 0.2f, h, 0.5f, 0xFF60A0F0)};
        device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, stripe, 4, 0);
    }
    // At 640 x 480 this covers x 192 to 288 and y 24 to 96.
    D3DTLVERTEX front[4] = {Vertex(w * 0.3f, h * 0.05f, 0.1f, 0xFF20C040), Vertex(w * 0.45f, h * 0.05f, 0.1f, 0xFF20C040),
                           Vertex(w * 0.3f, h * 0.2f, 0.1f, 0xFF108020), Vertex(w * 0.45f, h * 0.2f, 0.1f, 0xFF108020)};
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, front, 4, 0);
}

// -- States the printer must leave as it found them --

struct StateSnapshot {
    std::vector<DWORD> render;
    std::vector<DWORD> stage;
    LPDIRECTDRAWSURFACE7 textures[2] = {};
    // Textures are compared by address only. The snapshot holds no reference to them, so these
    // pointers must not be used to reach the textures.
    bool operator==(const StateSnapshot& o) const {
        return render == o.render && stage == o.stage && textures[0] == o.textures[0] && textures[1] == o.textures[1];
    }
};

// Reads render states 1 to 152, then the stage states and textures of stages 0 and 1, in a fixed
// order so that two snapshots compare element by element. A state changed outside these ranges
// goes unnoticed.
StateSnapshot Snapshot(LPDIRECT3DDEVICE7 device) {
    StateSnapshot s;
    for (int r = 1; r < 153; ++r) {
        // Starting from 0 gives a state that the device does not fill in the same value in both
        // snapshots.
        DWORD v = 0;
        device->GetRenderState(D3DRENDERSTATETYPE(r), &v);
        s.render.push_back(v);
    }
    for (DWORD stage = 0; stage < 2; ++stage)
        for (int t = D3DTSS_COLOROP; t <= D3DTSS_TEXTURETRANSFORMFLAGS; ++t) {
            DWORD v = 0;
            device->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(t), &v);
            s.stage.push_back(v);
        }
    for (DWORD stage = 0; stage < 2; ++stage) {
        device->GetTexture(stage, &s.textures[stage]);
        // GetTexture adds a reference. Without this release each snapshot would keep the texture
        // alive after the printer frees it.
        if (s.textures[stage]) s.textures[stage]->Release();
    }
    return s;
}

// -- Captures --

QImage Capture(LPDIRECTDRAWSURFACE7 surface, DWORD width, DWORD height) {
    QImage image(int(width), int(height), QImage::Format_RGB32);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) != DD_OK) return QImage();
    for (DWORD y = 0; y < height; ++y) {
        // Rows are stepped by the pitch in bytes, which may be larger than width * 4.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(desc.lpSurface) + y * desc.lPitch);
        auto* out = reinterpret_cast<uint32_t*>(image.scanLine(int(y)));
        // Format_RGB32 expects 0xFF in the top byte, while the surface leaves that byte undefined,
        // so it is forced.
        for (DWORD x = 0; x < width; ++x) out[x] = 0xFF000000u | (row[x] & 0x00FFFFFFu);
    }
    surface->Unlock(nullptr);
    return image;
}

// Compares with the golden picture: each channel within 2 levels (filtering and blending may
// round differently between builds). Writes the expected picture and the difference next to the
// capture when they differ.
bool MatchesGolden(const QImage& actual, const Options& o, const std::string& name) {
    const std::string goldenPath = o.golden + "/" + name + ".png";
    // In update mode the capture becomes the golden picture and nothing is compared, so the result
    // tells only whether the file was written.
    if (o.update) {
        if (!actual.save(QString::fromStdString(goldenPath), "PNG")) return Log("cannot write " + goldenPath), false;
        return true;
    }
    QImage expected(QString::fromStdString(goldenPath));
    if (expected.isNull()) return Log("no golden picture " + goldenPath), false;
    // The loops below read both pictures as rows of QRgb, and a loaded PNG may have another pixel
    // format.
    expected = expected.convertToFormat(QImage::Format_RGB32);
    // The loops index the golden picture by the capture's size, so unequal sizes must stop here.
    if (expected.size() != actual.size()) return Log(name + ": size differs from the golden picture"), false;
    QImage diff(actual.size(), QImage::Format_RGB32);
    int bad = 0, worst = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            // The largest difference among the three channels. (100, 50, 20) against (103, 50, 20)
            // gives 3 and counts as bad; a difference of 2 passes.
            const int delta = std::max({std::abs(qRed(a[x]) - qRed(e[x])), std::abs(qGreen(a[x]) - qGreen(e[x])),
                                        std::abs(qBlue(a[x]) - qBlue(e[x]))});
            worst = std::max(worst, delta);
            bad += delta > 2;
            // Bad pixels become magenta. The rest show the expected picture in grey at a third of
            // its brightness, so that the place of a difference can be recognised.
            d[x] = delta > 2 ? qRgb(255, 0, 255) : qRgb(qGray(e[x]) / 3, qGray(e[x]) / 3, qGray(e[x]) / 3);
        }
    }
    if (bad == 0) return true;
    expected.save(QString::fromStdString(o.out + "/" + name + "_expected.png"), "PNG");
    diff.save(QString::fromStdString(o.out + "/" + name + "_diff.png"), "PNG");
    Log(name + ": " + std::to_string(bad) + " pixels differ from the golden picture (worst by " + std::to_string(worst) + ")");
    return false;
}

// -- Scenes --

// The demo's help pages: the window of page 0 has the title bar only, page 1 the description.
bool DrawHelpPages(LPDIRECTDRAW7 dd, const Target& t, DWORD width, DWORD height, const Options& o) {
    if (!DTPrint3DInit(t.device, dd, width, height)) return Log("DTPrint3DInit failed"), false;
    const DWORD pages[2] = {D3DTPrint3DCreateTitledWindow(1.0f, 1.333f, 40, kTitle, nullptr),
                            D3DTPrint3DCreateTitledWindow(1.0f, 1.333f, 40, kTitle, kDescription)};
    bool ok = true;
    for (int page = 0; page < 2; ++page) {
        t.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        t.device->BeginScene();
        DrawBackground(t.device, float(width), float(height));
        // Taken after the background, which sets states itself, so that a difference can come only
        // from the window's drawing.
        const StateSnapshot before = Snapshot(t.device);
        D3DTPrint3DDisplayWindow(pages[page]);
        if (!(Snapshot(t.device) == before)) {
            Log("the device states differ after D3DTPrint3DDisplayWindow");
            ok = false;
        }
        t.device->EndScene();
        const std::string name = o.prefix + "_page" + std::to_string(page) + "_" + std::to_string(width) + "x" +
                                 std::to_string(height);
        const QImage capture = Capture(t.surface, width, height);
        if (capture.isNull()) return Log("cannot lock the render target"), false;
        // Saved before the comparison, so the capture is there to look at when it does not match.
        capture.save(QString::fromStdString(o.out + "/" + name + ".png"), "PNG");
        // The comparison stands on the left of && so that it runs even after an earlier failure;
        // swapped, a bad page 0 would keep page 1 from being checked or updated.
        ok = MatchesGolden(capture, o, name) && ok;
    }
    D3DTPrint3DRemoveAllWindows();
    D3DTPrint3DFreeResources();
    return ok;
}

// Text cut at a window's right and bottom edges, a window running off the screen's right and
// bottom edges, a text-only window (panel colours with alpha 0), flat and opaque panels, the
// small font.
bool DrawEdgeCases(LPDIRECTDRAW7 dd, const Target& t, DWORD width, DWORD height, const Options& o) {
    if (!DTPrint3DInit(t.device, dd, width, height)) return Log("DTPrint3DInit failed"), false;
    std::vector<DWORD> windows;

    DWORD h = D3DTPrint3DCreateWindow(60, 4);
    D3DTPrint3DWriteTitle(h, 0xC0206020, 0.6f, 0xFFFFFFFF, "Cut at the edges", 0xFFFFFF30, "\x03");
    D3DTPrint3DWriteText(h, "A line far longer than the window\nsecond\nthird, below the bottom\nfourth");
    // This window is not passed to D3DTPrint3DFitWindow as the other two placed by hand are: its
    // text has to stay larger than the place given here for the cut to show.
    D3DTPrint3DPlaceWindow(h, 0xC0204060, 0xFFFFFFFF, 0.5f, 2.0f, 3.0f, 28.0f, 9.0f);
    windows.push_back(h);

    h = D3DTPrint3DCreateTitledWindow(72.0f, 88.0f, 30, "Off the screen", "This window runs past the right and bottom edges");
    windows.push_back(h);

    h = D3DTPrint3DCreateWindow(30, 2);
    D3DTPrint3DWriteTitle(h, 0x00FFFFFF, 0.6f, 0xFFFFFF30, "Text only", 0xFFFFFF30, nullptr);
    D3DTPrint3DWriteText(h, "No panel behind these words");
    D3DTPrint3DPlaceWindow(h, 0x00FFFFFF, 0xFFFFFFFF, 0.5f, 2.0f, 30.0f, 40.0f, 10.0f);
    D3DTPrint3DFitWindow(h, 0);
    windows.push_back(h);

    h = D3DTPrint3DCreateTitledWindow(2.0f, 50.0f, 30, "Flat", "Flat panels, translucent");
    // The flat and the opaque option are each passed alone, to separate windows, so the picture
    // shows one without the other.
    D3DTPrint3DChangeWindowOptions(h, TEXTWIN_FLAT);
    windows.push_back(h);

    h = D3DTPrint3DCreateTitledWindow(50.0f, 30.0f, 30, "Opaque", "Bevelled and opaque. Digits 0123456789");
    D3DTPrint3DChangeWindowOptions(h, TEXTWIN_OPAQUE);
    windows.push_back(h);

    h = D3DTPrint3DCreateWindow(60, 3);
    D3DTPrint3DWriteTitle(h, 0xE02020B0, -1.0f, 0xFFFFFF30, "Small font", 0xFFFFFF30, "\x01\x02\x03\x04");
    D3DTPrint3DWriteText(h, "The small font, 12 pixels high: 0123456789\nABCDEFGHIJKLMNOPQRSTUVWXYZ\nabcdefghijklmnopqrstuvwxyz !?%%&*()");
    // The -1.0f, here and in the title call, stands where the other hand-made windows pass 0.5f
    // and 0.6f, and goes with the small font.
    D3DTPrint3DPlaceWindow(h, 0xE02030FF, 0xFFFFFFFF, -1.0f, 50.0f, 55.0f, 10.0f, 10.0f);
    D3DTPrint3DFitWindow(h, 0);
    windows.push_back(h);

    t.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    t.device->BeginScene();
    DrawBackground(t.device, float(width), float(height));
    for (DWORD w : windows) D3DTPrint3DDisplayWindow(w);
    t.device->EndScene();

    const std::string name = o.prefix + "_edges_" + std::to_string(width) + "x" + std::to_string(height);
    const QImage capture = Capture(t.surface, width, height);
    // A failed capture skips the comparison but still reaches the clean-up below.
    bool ok = !capture.isNull();
    if (ok) {
        capture.save(QString::fromStdString(o.out + "/" + name + ".png"), "PNG");
        ok = MatchesGolden(capture, o, name);
    }
    D3DTPrint3DRemoveAllWindows();
    D3DTPrint3DFreeResources();
    return ok;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
    const Options o = ParseOptions(lpCmdLine);
    LPDIRECTDRAW7 dd = nullptr;
    if (DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr) != DD_OK)
        return Log("DirectDrawCreateEx failed"), 2;
    // Normal mode needs no window, which suits a program that draws only to memory.
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    LPDIRECT3D7 d3d = nullptr;
    if (dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(&d3d)) != DD_OK) {
        dd->Release();
        return Log("no Direct3D"), 2;
    }

    // Kept apart because they give different exit codes: ok records mismatches, setUp whether a
    // target could be built.
    bool ok = true, setUp = true;
    for (auto [width, height] : {std::pair<DWORD, DWORD>{640, 480}, {1024, 768}}) {
        if (o.smallOnly && width != 640) continue;
        Target t;
        if (!MakeTarget(dd, d3d, width, height, &t)) {
            setUp = false;
            t.Release();
            // A later size is not tried: the exit code is 2 whatever the pictures drawn so far
            // gave.
            break;
        }
        // The scene is called before "&& ok" is weighed, so a mismatch at one size does not stop
        // the other scenes from running.
        ok = DrawHelpPages(dd, t, width, height, o) && ok;
        // The edge cases have a golden picture at 640 x 480 only.
        if (width == 640) ok = DrawEdgeCases(dd, t, width, height, o) && ok;
        t.Release();
    }
    d3d->Release();
    dd->Release();
    // Tested first, so a set-up failure outranks a mismatch found at an earlier size.
    if (!setUp) return 2;
    return ok ? 0 : 1;
}
