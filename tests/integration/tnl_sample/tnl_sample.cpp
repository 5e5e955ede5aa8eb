// tnl_sample: a small Direct3D 7 program that leaves transformation and lighting to the device.
// It gives the device untransformed vertices with normals (D3DVERTEX) in an optimized vertex
// buffer, world, view and projection matrices, a material and two lights, and draws a torus knot
// that is lit per vertex, textured with marble in stage 0, and mirrors a sky in stage 1: the
// device generates the camera-space reflection vector for every vertex and a texture matrix maps
// it into the environment picture. The knot turns one step per frame, in a window that the
// frame is blitted into.
//
// Options: -device=tnl|hal|rgb|ref (default tnl, the transform-and-lighting HAL), -frames=N
// (quit after N frames; default: run until the window is closed), -capture=FILE (save the last
// frame as a 24-bit BMP). Exit status 0, or 1 when something could not be set up.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/bmp24.h"
#include "d3d.h"
#include "pixel/pixel.h"
#include "win32.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr float kPi = 3.14159265f;

void Log(const std::string& line) { OutputDebugStringA(("tnl_sample : " + line + "\n").c_str()); }

struct Options {
    std::string device = "tnl", capture;
    int frames = -1;
};

Options ParseOptions(const char* commandLine) {
    Options o;
    std::string line = commandLine ? commandLine : "", word;
    line += ' ';
    for (char c : line) {
        if (c != ' ') {
            word += c;
            continue;
        }
        if (word.rfind("-device=", 0) == 0) o.device = word.substr(8);
        if (word.rfind("-frames=", 0) == 0) o.frames = std::atoi(word.c_str() + 8);
        if (word.rfind("-capture=", 0) == 0) o.capture = word.substr(9);
        word.clear();
    }
    return o;
}

// -- Matrices (row vectors, as Direct3D takes them) --

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

D3DMATRIX RotationX(float a) {
    D3DMATRIX m = Identity();
    m._22 = std::cos(a), m._23 = std::sin(a), m._32 = -std::sin(a), m._33 = std::cos(a);
    return m;
}

D3DMATRIX RotationY(float a) {
    D3DMATRIX m = Identity();
    m._11 = std::cos(a), m._13 = -std::sin(a), m._31 = std::sin(a), m._33 = std::cos(a);
    return m;
}

// A camera 4.5 units back on the -z axis, looking at the origin.
D3DMATRIX View() {
    D3DMATRIX m = Identity();
    m._43 = 4.5f;
    return m;
}

// 45 degrees of view from top to bottom, depth 1..20 to 0..1.
D3DMATRIX Projection() {
    const float h = 1.0f / std::tan(kPi / 8), zn = 1.0f, zf = 20.0f, q = zf / (zf - zn);
    D3DMATRIX m{};
    m._11 = h * kHeight / kWidth, m._22 = h, m._33 = q, m._34 = 1.0f, m._43 = -q * zn;
    return m;
}

// The reflection vector's x and y (-1..1) to the environment picture's u and v (0..1).
D3DMATRIX ReflectionToPicture() {
    D3DMATRIX m = Identity();
    m._11 = 0.5f, m._22 = -0.5f, m._41 = 0.5f, m._42 = 0.5f;
    return m;
}

D3DCOLORVALUE Color(float r, float g, float b, float a = 1.0f) {
    D3DCOLORVALUE c;
    c.r = r, c.g = g, c.b = b, c.a = a;
    return c;
}

// -- The knot: a tube around a (2, 3) torus knot, in model space --

struct Vec3 {
    float x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Normalise(Vec3 a) { return a * (1.0f / std::sqrt(Dot(a, a))); }

constexpr int kRings = 160, kAround = 16;

void MakeKnot(std::vector<D3DVERTEX>* vertices, std::vector<WORD>* indices) {
    auto curve = [](float t) {
        const float r = 1.0f + 0.45f * std::cos(3 * t);
        return Vec3{r * std::cos(2 * t), r * std::sin(2 * t), 0.45f * std::sin(3 * t)};
    };
    for (int i = 0; i <= kRings; ++i) {
        const float t = 2 * kPi * float(i % kRings) / kRings;
        const Vec3 c = curve(t), tangent = Normalise(curve(t + 1e-3f) - curve(t - 1e-3f));
        const Vec3 out{std::cos(3 * t) * std::cos(2 * t), std::cos(3 * t) * std::sin(2 * t), std::sin(3 * t)};
        const Vec3 n = Normalise(out - tangent * Dot(tangent, out)), b = Cross(tangent, n);
        for (int j = 0; j <= kAround; ++j) {
            const float a = 2 * kPi * float(j % kAround) / kAround;
            const Vec3 normal = n * std::cos(a) + b * std::sin(a), p = c + normal * 0.28f;
            vertices->push_back({p.x, p.y, p.z, normal.x, normal.y, normal.z, float(i) / 16.0f, float(j) / kAround});
        }
    }
    for (int i = 0; i < kRings; ++i)
        for (int j = 0; j < kAround; ++j) {
            const WORD a = WORD(i * (kAround + 1) + j), b = WORD(a + kAround + 1);
            for (WORD k : {a, WORD(a + 1), b, WORD(a + 1), WORD(b + 1), b}) indices->push_back(k);  // clockwise outside
        }
}

// -- Pictures --

uint32_t Argb(float r, float g, float b) {
    auto c = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

// Veins of white and warm grey.
uint32_t Marble(int x, int y, int size) {
    const float fx = (x + 0.5f) / size, fy = (y + 0.5f) / size;
    const float vein = 0.5f + 0.5f * std::sin((fx * 3.0f + 0.5f * std::sin(fy * 2 * kPi * 2)) * 2 * kPi);
    const float light = 0.25f + 0.75f * vein * vein;
    return Argb(light, light * 0.85f, light * 0.7f);
}

// A sky that darkens towards the ground, with a sun up and to the left, as a mirror sees it.
uint32_t Sky(int x, int y, int size) {
    const float nx = 2.0f * (x + 0.5f) / size - 1.0f, ny = 1.0f - 2.0f * (y + 0.5f) / size;
    const float sx = nx + 0.4f, sy = ny - 0.5f;
    const float sun = std::pow(std::max(0.0f, 1.0f - std::sqrt(sx * sx + sy * sy) * 2.5f), 2.0f);
    if (ny < -0.1f) return Argb(0.06f + sun, 0.07f + sun, 0.04f + sun);
    const float k = std::clamp(ny, 0.0f, 1.0f);
    return Argb(0.15f - 0.1f * k + sun, 0.2f - 0.05f * k + sun, 0.4f + sun);
}

// -- DirectDraw and Direct3D --

template <class T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

struct App {
    HWND window = nullptr;
    LPDIRECTDRAW7 dd = nullptr;
    LPDIRECT3D7 d3d = nullptr;
    LPDIRECTDRAWSURFACE7 primary = nullptr, back = nullptr, zbuffer = nullptr;
    LPDIRECTDRAWCLIPPER clipper = nullptr;
    LPDIRECT3DDEVICE7 device = nullptr;
    LPDIRECT3DVERTEXBUFFER7 knot = nullptr;
    std::vector<WORD> indices;
    LPDIRECTDRAWSURFACE7 marble = nullptr, sky = nullptr;
    bool hardware = false;
    bool quit = false;

    void ReleaseAll() {
        if (device) device->SetTexture(0, nullptr), device->SetTexture(1, nullptr);
        Release(sky);
        Release(marble);
        Release(knot);
        Release(device);
        Release(zbuffer);
        if (primary) primary->SetClipper(nullptr);
        Release(clipper);
        Release(back);
        Release(primary);
        Release(d3d);
        Release(dd);
    }
};

App* app = nullptr;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        app->quit = true;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

HRESULT CALLBACK FirstZ16(LPDDPIXELFORMAT pf, LPVOID context) {
    if (pf->dwZBufferBitDepth != 16) return D3DENUMRET_OK;
    *static_cast<DDPIXELFORMAT*>(context) = *pf;
    return D3DENUMRET_CANCEL;
}

// A 128 x 128 texture of `picture`, made in system memory and loaded where the device wants it.
LPDIRECTDRAWSURFACE7 MakeTexture(App& a, uint32_t (*picture)(int, int, int)) {
    constexpr DWORD kSize = 128;
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = d.dwHeight = kSize;
    varnel::pixel::Describe(varnel::pixel::Format::R5G6B5, &d.ddpfPixelFormat);
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    LPDIRECTDRAWSURFACE7 source = nullptr, texture = nullptr;
    if (a.dd->CreateSurface(&d, &source, nullptr) != DD_OK) return nullptr;
    DDSURFACEDESC2 l{};
    l.dwSize = sizeof l;
    if (source->Lock(nullptr, &l, DDLOCK_WRITEONLY | DDLOCK_WAIT, nullptr) == DD_OK) {
        std::vector<uint32_t> px(kSize * kSize);
        for (DWORD y = 0; y < kSize; ++y)
            for (DWORD x = 0; x < kSize; ++x) px[y * kSize + x] = picture(int(x), int(y), int(kSize));
        varnel::pixel::EncodeImage(varnel::pixel::Format::R5G6B5, px.data(), kSize, kSize, kSize, l.lpSurface, l.lPitch);
        source->Unlock(nullptr);
    }
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | (a.hardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
    if (a.dd->CreateSurface(&d, &texture, nullptr) == DD_OK && a.device->Load(texture, nullptr, source, nullptr, 0) != D3D_OK)
        Release(texture);
    source->Release();
    return texture;
}

bool SetUp(App& a, const Options& o) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TnLSample";
    RegisterClassA(&wc);
    RECT r{0, 0, kWidth, kHeight};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    a.window = CreateWindowExA(0, "TnLSample", "Transform and lighting", WS_OVERLAPPEDWINDOW, 40, 40, r.right - r.left,
                               r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (!a.window) return Log("CreateWindowExA failed"), false;
    ShowWindow(a.window, SW_SHOWNORMAL);

    if (DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&a.dd), IID_IDirectDraw7, nullptr) != DD_OK ||
        a.dd->SetCooperativeLevel(a.window, DDSCL_NORMAL) != DD_OK ||
        a.dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(&a.d3d)) != DD_OK)
        return Log("DirectDraw set-up failed"), false;
    const GUID& guid = o.device == "ref"   ? IID_IDirect3DRefDevice
                       : o.device == "rgb" ? IID_IDirect3DRGBDevice
                       : o.device == "hal" ? IID_IDirect3DHALDevice
                                           : IID_IDirect3DTnLHalDevice;
    a.hardware = guid == IID_IDirect3DHALDevice || guid == IID_IDirect3DTnLHalDevice;

    // A primary surface clipped to the window, and a 3D back buffer with a Z-buffer.
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (a.dd->CreateSurface(&d, &a.primary, nullptr) != DD_OK) return Log("no primary surface"), false;
    if (a.dd->CreateClipper(0, &a.clipper, nullptr) != DD_OK || a.clipper->SetHWnd(0, a.window) != DD_OK ||
        a.primary->SetClipper(a.clipper) != DD_OK)
        return Log("no clipper"), false;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = kWidth;
    d.dwHeight = kHeight;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    if (a.dd->CreateSurface(&d, &a.back, nullptr) != DD_OK) return Log("no back buffer"), false;
    DDPIXELFORMAT z{};
    a.d3d->EnumZBufferFormats(guid, FirstZ16, &z);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.ddpfPixelFormat = z;
    d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | (a.hardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
    if (!z.dwSize || a.dd->CreateSurface(&d, &a.zbuffer, nullptr) != DD_OK || a.back->AddAttachedSurface(a.zbuffer) != DD_OK)
        return Log("no Z-buffer"), false;
    if (a.d3d->CreateDevice(guid, a.back, &a.device) != D3D_OK) return Log("CreateDevice failed"), false;
    D3DDEVICEDESC7 caps{};
    a.device->GetCaps(&caps);
    if (!(caps.dwVertexProcessingCaps & D3DVTXPCAPS_TEXGEN) || caps.dwMaxActiveLights < 2)
        return Log("the device cannot generate coordinates or light with two lights"), false;

    a.marble = MakeTexture(a, Marble);
    a.sky = MakeTexture(a, Sky);
    if (!a.marble || !a.sky) return Log("texture set-up failed"), false;

    // The knot's vertices never change: an optimized buffer in the memory the device prefers.
    std::vector<D3DVERTEX> vertices;
    MakeKnot(&vertices, &a.indices);
    D3DVERTEXBUFFERDESC vbd{sizeof vbd, D3DVBCAPS_WRITEONLY, D3DFVF_VERTEX, DWORD(vertices.size())};
    if (!(caps.dwDevCaps & D3DDEVCAPS_EXECUTEVIDEOMEMORY)) vbd.dwCaps |= D3DVBCAPS_SYSTEMMEMORY;
    void* data = nullptr;
    if (a.d3d->CreateVertexBuffer(&vbd, &a.knot, 0) != D3D_OK || a.knot->Lock(DDLOCK_WRITEONLY | DDLOCK_WAIT, &data, nullptr) != D3D_OK)
        return Log("vertex buffer set-up failed"), false;
    std::memcpy(data, vertices.data(), vertices.size() * sizeof(D3DVERTEX));
    a.knot->Unlock();
    a.knot->Optimize(a.device, 0);

    // What the device does with the vertices: the camera, the lights, the surface.
    LPDIRECT3DDEVICE7 dev = a.device;
    D3DMATRIX view = View(), projection = Projection(), reflection = ReflectionToPicture();
    dev->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    dev->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    D3DMATERIAL7 material{};
    material.diffuse = Color(0.9f, 0.85f, 0.8f);
    material.ambient = Color(0.9f, 0.85f, 0.8f);
    material.specular = Color(0.6f, 0.6f, 0.6f);
    material.power = 30.0f;
    dev->SetMaterial(&material);
    D3DLIGHT7 key{};  // a warm light from the upper left, in front
    key.dltType = D3DLIGHT_DIRECTIONAL;
    key.dcvDiffuse = Color(1.0f, 0.9f, 0.75f);
    key.dcvSpecular = Color(1.0f, 1.0f, 1.0f);
    key.dvDirection = {0.6f, -0.7f, 0.5f};
    D3DLIGHT7 fill{};  // a cool lamp below and to the right, fading with distance
    fill.dltType = D3DLIGHT_POINT;
    fill.dcvDiffuse = Color(0.25f, 0.4f, 0.8f);
    fill.dvPosition = {2.0f, -1.5f, -2.0f};
    fill.dvRange = 8.0f;
    fill.dvAttenuation0 = 0.4f;
    fill.dvAttenuation1 = 0.15f;
    dev->SetLight(0, &key);
    dev->SetLight(1, &fill);
    dev->LightEnable(0, TRUE);
    dev->LightEnable(1, TRUE);
    dev->SetRenderState(D3DRENDERSTATE_AMBIENT, 0x00282828u);
    dev->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, TRUE);
    dev->SetRenderState(D3DRENDERSTATE_NORMALIZENORMALS, TRUE);

    // Stage 0: marble times the lit colour. Stage 1: the sky the surface mirrors, added; its
    // coordinates are the camera-space reflection vector through the texture matrix.
    dev->SetTexture(0, a.marble);
    dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    dev->SetTexture(1, a.sky);
    dev->SetTransform(D3DTRANSFORMSTATE_TEXTURE1, &reflection);
    dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    dev->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    for (DWORD s = 0; s < 2; ++s) {
        dev->SetTextureStageState(s, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
        dev->SetTextureStageState(s, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    }
    DWORD passes = 0;
    if (dev->ValidateDevice(&passes) != D3D_OK || passes != 1) return Log("the device cannot draw the stages"), false;
    return true;
}

bool RenderFrame(App& a, int frame) {
    LPDIRECT3DDEVICE7 d = a.device;
    const float t = float(frame) * 0.04f;
    D3DMATRIX world = RotationY(t);
    D3DMATRIX tilt = RotationX(0.6f + 0.5f * t);
    d->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
    d->MultiplyTransform(D3DTRANSFORMSTATE_WORLD, &tilt);  // tilt first, then turn
    if (d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF182030u, 1.0f, 0) != D3D_OK) return false;
    if (d->BeginScene() != D3D_OK) return false;
    D3DVERTEXBUFFERDESC desc{sizeof desc, 0, 0, 0};
    a.knot->GetVertexBufferDesc(&desc);
    const bool drawn = d->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, a.knot, 0, desc.dwNumVertices, a.indices.data(),
                                                 DWORD(a.indices.size()), 0) == D3D_OK;
    if (d->EndScene() != D3D_OK || !drawn) return false;
    RECT client{};
    GetClientRect(a.window, &client);
    POINT origin{0, 0};
    ClientToScreen(a.window, &origin);
    RECT screen{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    return a.primary->Blt(&screen, a.back, nullptr, DDBLT_WAIT, nullptr) == DD_OK;
}

bool Capture(App& a, const std::string& path) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    if (a.back->Lock(nullptr, &d, DDLOCK_READONLY | DDLOCK_WAIT, nullptr) != DD_OK) return false;
    std::vector<uint32_t> px(size_t{kWidth} * kHeight);
    const bool ok = varnel::pixel::DecodeImage(varnel::pixel::Identify(d.ddpfPixelFormat), d.lpSurface, d.lPitch, kWidth,
                                               kHeight, px.data(), kWidth, nullptr);
    a.back->Unlock(nullptr);
    return ok && testbmp::WriteBmp(path, px, kWidth, kHeight);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
    const Options o = ParseOptions(lpCmdLine);
    App a;
    app = &a;
    if (!SetUp(a, o)) {
        a.ReleaseAll();
        return 1;
    }
    bool ok = true;
    for (int frame = 0; ok && !a.quit && (o.frames < 0 || frame < o.frames); ++frame) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) a.quit = true;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        ok = RenderFrame(a, frame);
    }
    if (!ok) Log("a frame failed");
    if (ok && !o.capture.empty() && !Capture(a, o.capture)) ok = false, Log("cannot save " + o.capture);
    a.ReleaseAll();
    DestroyWindow(a.window);
    return ok ? 0 : 1;
}
