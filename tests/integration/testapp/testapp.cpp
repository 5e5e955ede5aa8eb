// The shell's test application: six callbacks drawing a small textured, Z-buffered scene, and a
// command line (the application's share of it) that lets a test choose the preference word, the
// named defaults, the application's menu and accelerators, and failures of its own callbacks.
//
// Options (written with or without a leading hyphen, in any case):
//   FLAGS=n          preference word, decimal or 0x hexadecimal (default 0x48: Z-buffer and clear)
//   NOAPPMENU        no application menu nor accelerators
//   ACCEL=n          an accelerator table of n entries instead of the usual one
//   FAILINIT=n       the n-th InitView fails (FAILINIT alone: the first)
//   FAILRENDER=n     the n-th RenderScene fails
//   TRACE            log every callback as "TestApp : ..."
//   LEAKCHECK        at the end, compare what the platform holds with what it held when
//                    SetupApplication ran (Win32 handles, DirectDraw surfaces, video memory,
//                    exclusive owners): log both counts, then "TestApp : nothing left behind" or
//                    the differences
//   WINDOWWIDTH=n WINDOWHEIGHT=n SCREENWIDTH=n SCREENHEIGHT=n SCREENBPP=n CLEARCOLOR=n PAUSED=text
//                    the shell's named defaults
//
// The scene: a background quad far away, a checkered textured quad at depth 0.3 and a red quad
// at depth 0.6 drawn after it, overlapping its lower right part. With a Z-buffer the overlap
// shows the texture; without one, red.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3dfe.h"
#include "ddraw/objects.h"
#include "varnel_resources.h"
#include "win32/core.h"

namespace {

// -- The application's resources --
const VarnelMenuItem kFileItems[] = {
    {"&Open\tCtrl+O", 40010, 0, nullptr, 0},
    {"&Reload", 40011, MF_GRAYED, nullptr, 0},
};
const VarnelMenuItem kOptionsItems[] = {
    {"&Spin\tF2", 40001, 0, nullptr, 0},
};
const VarnelMenuItem kMenuBar[] = {
    {"&File", 0, MF_POPUP, kFileItems, 2},
    {"&Options", 0, MF_POPUP, kOptionsItems, 1},
};
VARNEL_MENU_RESOURCE("TESTMENU", kMenuBar, 2);
const ACCEL kAccel[] = {{FVIRTKEY, VK_F2, 40001}, {FVIRTKEY | FCONTROL, 'O', 40010}};
VARNEL_ACCELERATOR_RESOURCE("TESTACCEL", kAccel, 2);

struct Options {
    DWORD flags = D3DFE_ZBUFFER | D3DFE_CLEAR;
    bool appMenu = true;
    int accelEntries = -1;
    int failInit = 0;
    int failRender = 0;
    bool trace = false;
    bool leakCheck = false;
};
Options options;

// -- What lives from InitView to DestroyView --
IDirectDrawSurface7* texture = nullptr;
DWORD viewWidth = 0, viewHeight = 0;
int initViews = 0, renders = 0;
bool spinning = true;
HACCEL appAccel = nullptr;

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
    if (!options.trace) return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    OutputDebugStringA(text);
}

bool ReadNumber(const std::string& text, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 0);
    if (*end) return false;
    *out = v;
    return true;
}

void ParseOptions(const char* commandLine) {
    std::string line = commandLine ? commandLine : "";
    size_t pos = 0;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        std::string token = line.substr(pos, end - pos);
        pos = end + 1;
        while (!token.empty() && token[0] == '-') token.erase(0, 1);
        if (token.empty()) continue;
        size_t eq = token.find('=');
        std::string name = token.substr(0, eq == std::string::npos ? token.size() : eq + 1);
        std::string value = eq == std::string::npos ? "" : token.substr(eq + 1);
        long long n = 0;
        bool number = ReadNumber(value, &n);
        if (name == "FLAGS=" && number) options.flags = static_cast<DWORD>(n);
        else if (name == "NOAPPMENU") options.appMenu = false;
        else if (name == "ACCEL=" && number) options.accelEntries = static_cast<int>(n);
        else if (name == "FAILINIT") options.failInit = 1;
        else if (name == "FAILINIT=" && number) options.failInit = static_cast<int>(n);
        else if (name == "FAILRENDER=" && number) options.failRender = static_cast<int>(n);
        else if (name == "TRACE") options.trace = true;
        else if (name == "LEAKCHECK") options.leakCheck = true;
    }
}

// The named defaults, after the main form so that they can find the driver's modes.
void ApplyNamedDefaults(const char* commandLine) {
    static const char* const kNames[][2] = {
        {"WINDOWWIDTH=", "_DefaultWindowWidth"},   {"WINDOWHEIGHT=", "_DefaultWindowHeight"},
        {"SCREENWIDTH=", "_DefaultScreenWidth"},   {"SCREENHEIGHT=", "_DefaultScreenHeight"},
        {"SCREENBPP=", "_DefaultScreenBPP"},       {"CLEARCOLOR=", "_DefaultClearColor"},
    };
    static std::string paused;  // the shell copies the text; keep it alive anyway
    std::string line = commandLine ? commandLine : "";
    size_t pos = 0;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        std::string token = line.substr(pos, end - pos);
        pos = end + 1;
        while (!token.empty() && token[0] == '-') token.erase(0, 1);
        for (const auto& entry : kNames) {
            size_t len = strlen(entry[0]);
            long long n = 0;
            if (token.compare(0, len, entry[0]) == 0 && ReadNumber(token.substr(len), &n))
                SetShellPreferences(entry[1], nullptr, nullptr, nullptr, static_cast<UINT_PTR>(n));
        }
        if (token.compare(0, 7, "PAUSED=") == 0) {
            paused = token.substr(7);
            SetShellPreferences("_DefaultPausedMessage", nullptr, nullptr, nullptr,
                                reinterpret_cast<UINT_PTR>(paused.c_str()));
        }
    }
}

// -- What the platform holds: handles of every kind, and per card its surfaces, free memory and
// exclusive owner --

struct Census {
    std::vector<std::pair<std::string, uint64_t>> items;
};

Census TakeCensus() {
    using varnel::win32::S;
    Census c;
    c.items = {{"menus", S().menus.Size()},  {"accelerator tables", S().accels.Size()},
               {"DCs", S().dcs.Size()},      {"GDI objects", S().gdi.Size()},
               {"icons", S().icons.Size()},  {"timers", S().timers.size()}};
    for (varnel::ddraw::Card* card : varnel::ddraw::AllCards()) {
        std::string name = "card " + std::to_string(card->index) + " ";
        c.items.push_back({name + "surfaces", card->surfaces.size()});
        c.items.push_back({name + "exclusive owner", card->exclusiveOwner ? 1u : 0u});
        for (auto pool : {varnel::ddraw::PoolId::Video, varnel::ddraw::PoolId::ZBuffer, varnel::ddraw::PoolId::Agp})
            if (card->HasPool(pool)) c.items.push_back({name + "free memory " + std::to_string(int(pool)), card->Free(pool)});
    }
    return c;
}

Census startCensus;

// -- The texture --

struct FormatSearch {
    DDPIXELFORMAT format;
    bool found;
};

HRESULT CALLBACK FindTextureFormat(LPDDPIXELFORMAT f, LPVOID context) {
    FormatSearch* search = static_cast<FormatSearch*>(context);
    if ((f->dwFlags & DDPF_RGB) && !(f->dwFlags & DDPF_ALPHAPIXELS) && f->dwRGBBitCount == 16 &&
        f->dwRBitMask == 0xF800 && f->dwGBitMask == 0x07E0 && f->dwBBitMask == 0x001F) {
        search->format = *f;
        search->found = true;
        return D3DENUMRET_CANCEL;
    }
    return D3DENUMRET_OK;
}

// A 64 x 64 checkerboard of white and blue squares of 8 pixels, in 565.
bool CreateTexture(IDirectDraw7* lpDD, IDirect3DDevice7* device) {
    FormatSearch search = {};
    if (FAILED(device->EnumTextureFormats(FindTextureFormat, &search)) || !search.found) {
        OutputDebugStringA("TestApp : no 565 texture format\n");
        return false;
    }
    D3DDEVICEDESC7 caps = {};
    device->GetCaps(&caps);
    bool hardware = (caps.dwDevCaps & D3DDEVCAPS_HWRASTERIZATION) != 0;

    DDSURFACEDESC2 ddsd = {};
    ddsd.dwSize = sizeof(ddsd);
    ddsd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    ddsd.dwWidth = 64;
    ddsd.dwHeight = 64;
    ddsd.ddpfPixelFormat = search.format;
    ddsd.ddsCaps.dwCaps = DDSCAPS_TEXTURE | (hardware ? 0 : DDSCAPS_SYSTEMMEMORY);
    ddsd.ddsCaps.dwCaps2 = hardware ? DDSCAPS2_TEXTUREMANAGE : 0;
    if (FAILED(lpDD->CreateSurface(&ddsd, &texture, nullptr))) {
        OutputDebugStringA("TestApp : CreateSurface() failed for the texture\n");
        texture = nullptr;
        return false;
    }
    DDSURFACEDESC2 lock = {};
    lock.dwSize = sizeof(lock);
    if (FAILED(texture->Lock(nullptr, &lock, DDLOCK_WAIT, nullptr))) return false;
    for (DWORD y = 0; y < 64; ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(static_cast<BYTE*>(lock.lpSurface) + y * lock.lPitch);
        for (DWORD x = 0; x < 64; ++x) row[x] = ((x / 8 + y / 8) & 1) ? 0x001F : 0xFFFF;
    }
    texture->Unlock(nullptr);
    return true;
}

// -- Drawing --

D3DTLVERTEX Vertex(float x, float y, float z, D3DCOLOR color, float u, float v) {
    D3DTLVERTEX t;
    t.sx = x;
    t.sy = y;
    t.sz = z;
    t.rhw = 1.0f / (1.0f + z);
    t.color = color;
    t.specular = 0;
    t.tu = u;
    t.tv = v;
    return t;
}

void DrawQuad(IDirect3DDevice7* device, float x0, float y0, float x1, float y1, float z, D3DCOLOR c0, D3DCOLOR c1,
              float shift) {
    D3DTLVERTEX quad[4] = {
        Vertex(x0, y0, z, c0, shift, 0), Vertex(x1, y0, z, c0, shift + 1, 0),
        Vertex(x0, y1, z, c1, shift, 1), Vertex(x1, y1, z, c1, shift + 1, 1),
    };
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad, 4, 0);
}

}  // namespace

BOOL SetupApplication(HINSTANCE hInstance, HWND hWnd, char* appCommandLine) {
    ParseOptions(appCommandLine);
    Trace("TestApp : SetupApplication \"%s\"\n", appCommandLine ? appCommandLine : "");
    HMENU menu = options.appMenu ? LoadMenuA(hInstance, "TESTMENU") : nullptr;
    if (options.appMenu && options.accelEntries < 0) appAccel = LoadAcceleratorsA(hInstance, "TESTACCEL");
    if (options.accelEntries > 0) {
        std::vector<ACCEL> entries(static_cast<size_t>(options.accelEntries));
        for (int i = 0; i < options.accelEntries; ++i)
            entries[static_cast<size_t>(i)] = {FVIRTKEY | FCONTROL, static_cast<WORD>('A' + i % 26), static_cast<WORD>(41000 + i)};
        appAccel = CreateAcceleratorTableA(entries.data(), options.accelEntries);
    }
    SetShellPreferences("Varnel Test Application", menu, appAccel, LoadIconA(hInstance, "ICON"), options.flags);
    if (options.leakCheck) startCensus = TakeCensus();
    ApplyNamedDefaults(appCommandLine);
    return TRUE;
}

BOOL InitView(IDirectDraw7* lpDD, IDirect3D7*, IDirect3DDevice7* device, DWORD width, DWORD height) {
    ++initViews;
    Trace("TestApp : InitView %ux%u\n", width, height);
    if (options.failInit && initViews == options.failInit) return FALSE;
    viewWidth = width;
    viewHeight = height;
    if (options.trace) {
        D3DDEVICEDESC7 desc = {};
        device->GetCaps(&desc);
        const GUID& g = desc.deviceGUID;
        Trace("TestApp : device %s\n", g == IID_IDirect3DRGBDevice    ? "RGB"
                                      : g == IID_IDirect3DRefDevice  ? "reference"
                                      : g == IID_IDirect3DHALDevice  ? "HAL"
                                      : g == IID_IDirect3DTnLHalDevice ? "T&L HAL"
                                                                      : "other");
    }
    if (!CreateTexture(lpDD, device)) {
        if (texture) texture->Release();
        texture = nullptr;
        return FALSE;
    }
    device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
    return TRUE;
}

BOOL RenderScene(IDirect3DDevice7* device) {
    ++renders;
    if (options.failRender && renders == options.failRender) {
        Trace("TestApp : RenderScene fails\n");
        return FALSE;
    }
    float w = static_cast<float>(viewWidth), h = static_cast<float>(viewHeight);
    // The texture slides along with the clock, so that frames differ.
    float shift = spinning ? static_cast<float>(GetTickCount() % 4000) / 4000.0f : 0.0f;
    if (FAILED(device->BeginScene())) return FALSE;
    device->SetTexture(0, nullptr);
    DrawQuad(device, 0, 0, w, h, 0.99f, 0xFF203040, 0xFF608090, 0);
    device->SetTexture(0, texture);
    DrawQuad(device, 0.2f * w, 0.2f * h, 0.6f * w, 0.6f * h, 0.3f, 0xFFFFFFFF, 0xFFFFFFFF, shift);
    device->SetTexture(0, nullptr);
    DrawQuad(device, 0.4f * w, 0.4f * h, 0.8f * w, 0.8f * h, 0.6f, 0xFFFF0000, 0xFFFF0000, 0);
    device->EndScene();
    return TRUE;
}

void DestroyView(void) {
    Trace("TestApp : DestroyView\n");
    if (texture) {
        texture->Release();
        texture = nullptr;
    }
}

LRESULT AppWindowProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case 40001:
            spinning = !spinning;
            Trace("TestApp : Spin %s\n", spinning ? "on" : "off");
            break;
        case 40010: Trace("TestApp : Open\n"); break;
        default: break;
        }
    }
    return 0;
}

void CloseApplication(void) {
    Trace("TestApp : CloseApplication\n");
    if (options.leakCheck) {
        // Everything of the shell's is released by now: the platform holds what it held before.
        Census end = TakeCensus();
        auto counts = [](const Census& c) {
            std::string text;
            for (const auto& [name, n] : c.items) text += (text.empty() ? "" : ", ") + name + " " + std::to_string(n);
            return text;
        };
        OutputDebugStringA(("TestApp : counts at start: " + counts(startCensus) + "\n").c_str());
        OutputDebugStringA(("TestApp : counts at the end: " + counts(end) + "\n").c_str());
        std::string diff;
        for (size_t i = 0; i < startCensus.items.size() && i < end.items.size(); ++i)
            if (startCensus.items[i].second != end.items[i].second)
                diff += " " + end.items[i].first + " " + std::to_string(startCensus.items[i].second) + " -> " +
                        std::to_string(end.items[i].second) + ";";
        if (startCensus.items.size() != end.items.size()) diff += " the cards changed;";
        OutputDebugStringA(diff.empty() ? "TestApp : nothing left behind\n"
                                        : ("TestApp : left behind:" + diff + "\n").c_str());
    }
    if (appAccel) {
        DestroyAcceleratorTable(appAccel);
        appAccel = nullptr;
    }
}
