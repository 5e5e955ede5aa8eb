// A frame drawn the way the demo draws it, through the window-mode path a program takes: a
// 640 x 480 window, a primary surface with a clipper on it, an off-screen 3D back buffer with a
// Z-buffer, a Direct3D device, textures loaded with IDirect3DDevice7::Load, and a blit of the
// back buffer into the window. The frame: a full-screen textured background at depth 1; a knotted
// tube of triangle strips, lit per vertex, with an environment map added in stage 0 and a texture
// modulating in stage 1; an alpha-blended textured panel on top.
//
// The window's pixels are read back through the primary surface and saved as d3d_frame.bmp in
// OUT. Then two checks:
//  - coverage: the tube drawn again, flat, without culling or Z, must cover exactly the pixels
//    whose centres its triangles cover (1/16-pixel snapping, top-left rule): no crack along a
//    strip edge, no pixel drawn twice over an edge, no triangle lost;
//  - the picture, reduced to 160 x 120, against GOLDEN/d3d_frame.bmp (written when missing or
//    with UPDATE; look at it before committing it).
//
// Arguments: OUT=<dir> GOLDEN=<dir> [DEVICE=tnl|hal|rgb|ref] [UPDATE]. Exit code 0 when both
// checks pass, 1 when one fails, 2 when the set-up fails.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bmp24.h"
#include "d3d.h"
#include "pixel/pixel.h"
#include "win32.h"

namespace {

// The size of the window's client area, the back buffer, the Z-buffer and the captured picture
// alike; the checks compare pixel by pixel and rely on it.
constexpr int kWidth = 640, kHeight = 480;
// The last ring and the last vertex of each ring repeat the first, leaving 180 x 14 distinct
// points. The 181 x 15 = 2715 vertices fit the 16-bit indices.
constexpr int kRings = 181, kAround = 15;  // the demo's grid: 180 strips of 28 triangles
constexpr float kPi = 3.14159265f;

// Often used as `return Log(...), false`: the comma drops the void result and returns what follows
// it.
void Log(const std::string& line) { OutputDebugStringA(("d3d_frame : " + line + "\n").c_str()); }

struct Options {
    std::string out = ".", golden = ".", device = "tnl";
    bool update = false;
};

// Splits at spaces only, with no quoting, so a path with a space in it would be cut. Words it does
// not know are ignored.
Options ParseOptions(const char* commandLine) {
    Options o;
    std::string line = commandLine ? commandLine : "", word;
    // The added space ends the last word, which the loop would otherwise never look at.
    line += ' ';
    for (char c : line) {
        if (c != ' ') {
            word += c;
            continue;
        }
        if (word.rfind("OUT=", 0) == 0) o.out = word.substr(4);
        else if (word.rfind("GOLDEN=", 0) == 0) o.golden = word.substr(7);
        else if (word.rfind("DEVICE=", 0) == 0) o.device = word.substr(7);
        else if (word == "UPDATE") o.update = true;
        word.clear();
    }
    return o;
}

// -- Small vector helpers --

struct Vec3 {
    float x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The vector must not have length zero, since its length is a divisor.
Vec3 Normalise(Vec3 a) { return a * (1.0f / std::sqrt(Dot(a, a))); }

// Rotation about x, then y, then z.
Vec3 Rotate(Vec3 p, float ax, float ay, float az) {
    p = {p.x, p.y * std::cos(ax) - p.z * std::sin(ax), p.y * std::sin(ax) + p.z * std::cos(ax)};
    p = {p.x * std::cos(ay) + p.z * std::sin(ay), p.y, -p.x * std::sin(ay) + p.z * std::cos(ay)};
    return {p.x * std::cos(az) - p.y * std::sin(az), p.x * std::sin(az) + p.y * std::cos(az), p.z};
}

// -- The tube: a (2, 3) torus knot --

struct Mesh {
    // Parallel arrays: vertex j of ring i is at i * kAround + j in each of them, and Project keeps
    // that order.
    std::vector<Vec3> positions, normals;
    std::vector<float> u, v;
    std::vector<WORD> strips;  // (kAround * 2) indices per strip
};

// Sweeps a circle of radius `tube` along the knot: each ring lies in the plane across the curve's
// direction, and each strip joins two neighbouring rings.
Mesh MakeKnot() {
    Mesh m;
    const float major = 1.0f, minor = 0.42f, tube = 0.2f;
    auto curve = [&](float t) {
        const float phi = 2 * t, theta = 3 * t;
        return Vec3{(major + minor * std::cos(theta)) * std::cos(phi), (major + minor * std::cos(theta)) * std::sin(phi),
                    minor * std::sin(theta)};
    };
    for (int i = 0; i < kRings; ++i) {
        // The last ring closes the knot on the first: the same positions, other coordinates.
        const float t = 2 * kPi * float(i % (kRings - 1)) / float(kRings - 1);
        const Vec3 c = curve(t);
        // The direction of the curve, from the difference between two points just before and just
        // after t.
        const Vec3 tangent = Normalise(curve(t + 1e-3f) - curve(t - 1e-3f));
        // The normal of the torus the knot lies on gives a frame that closes on itself.
        const float phi = 2 * t, theta = 3 * t;
        const Vec3 out{std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), std::sin(theta)};
        // Taking out the part along the tangent leaves n square to it. Then n and b are
        // perpendicular unit vectors, and every normal built from them below has length 1 without
        // another square root.
        const Vec3 n = Normalise(out - tangent * Dot(tangent, out));
        const Vec3 b = Cross(tangent, n);
        for (int j = 0; j < kAround; ++j) {
            // As with the rings, vertex 14 repeats the position of vertex 0, while its v of 14 / 7
            // = 2 is again a whole repeat.
            const float a = 2 * kPi * float(j % (kAround - 1)) / float(kAround - 1);
            const Vec3 normal = n * std::cos(a) + b * std::sin(a);
            m.positions.push_back(c + normal * tube);
            m.normals.push_back(normal);
            m.u.push_back(float(i) / 6.0f);
            m.v.push_back(float(j) / 7.0f);
        }
    }
    // Zigzags between ring i and ring i + 1: the first strip reads 0, 15, 1, 16 and so on to 14,
    // 29. That makes 30 indices per strip, the stride by which DrawTube and ExpectedCoverage find
    // a strip's start.
    for (int i = 0; i + 1 < kRings; ++i)
        for (int j = 0; j < kAround; ++j) {
            m.strips.push_back(static_cast<WORD>(i * kAround + j));
            m.strips.push_back(static_cast<WORD>((i + 1) * kAround + j));
        }
    return m;
}

// The vertex of the vertex buffer, as the demo's: position, diffuse, two coordinate pairs.
struct TubeVertex {
    // The field order is the one kTubeFvf describes to Direct3D; change the two together. There is
    // no specular colour, unlike in the D3DTLVERTEX quads.
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u0, v0, u1, v1;
};
constexpr DWORD kTubeFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

// Transforms, projects and lights the mesh on the CPU; the environment coordinates come from
// the normals seen from the camera.
std::vector<TubeVertex> Project(const Mesh& m) {
    const float ax = 0.9f, ay = 0.35f, az = 0.5f, scale = 62.0f, eye = 360.0f;
    const float nearZ = 160.0f, farZ = 560.0f;
    // The distance at which half the window's width spans 22.5 degrees, a horizontal field of view
    // of 45 degrees: 320 / tan(22.5) is about 772.
    const float focal = (kWidth / 2.0f) / std::tan(kPi / 8);
    const Vec3 light = Normalise({0.3f, -0.4f, -1.0f});
    std::vector<TubeVertex> out;
    for (size_t i = 0; i < m.positions.size(); ++i) {
        const Vec3 p = Rotate(m.positions[i] * scale, ax, ay, az);
        const Vec3 n = Rotate(m.normals[i], ax, ay, az);
        // Depth in front of the eye. The knot reaches at most (1 + 0.42 + 0.2) * 62, about 100,
        // from its centre, so w stays between 259 and 461: never zero and well inside the near and
        // far planes.
        const float w = p.z + eye;
        TubeVertex v;
        v.x = kWidth / 2.0f + focal * p.x / w;
        // Subtracted because y grows downwards on the screen.
        v.y = kHeight / 2.0f - focal * p.y / w;
        // Maps w = 160 to depth 0 and w = 560 to depth 1. The knot's centre, w = 360, lands at 1.4
        // * (1 - 160 / 360), about 0.78, in front of the background at 1.
        v.z = (farZ / (farZ - nearZ)) * (1.0f - nearZ / w);
        v.rhw = 1.0f / w;
        const float lit = 0.25f + 0.75f * std::max(0.0f, -Dot(n, light));
        const auto channel = [&](float base) { return static_cast<uint32_t>(std::min(255.0f, base * lit)); };
        v.diffuse = 0xFF000000u | channel(247) << 16 | channel(173) << 8 | channel(77);
        // Maps the normal's x and y from -1..1 to 0..1, with v turned over so that an upward
        // normal reads the top row. A normal pointing straight at the eye reads the middle.
        // Environment uses the same mapping in reverse.
        v.u0 = 0.5f + 0.5f * n.x;
        v.v0 = 0.5f - 0.5f * n.y;
        v.u1 = m.u[i];
        v.v1 = m.v[i];
        out.push_back(v);
    }
    return out;
}

// -- Pictures --

uint32_t Argb(float r, float g, float b, float a = 1.0f) {
    // Clamps before scaling, so sums above 1 saturate instead of spilling into the next channel;
    // the added half rounds to nearest, so 0.5 becomes 128.
    auto c = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

// A dusk sky over hills.
uint32_t Background(int x, int y, int size) {
    // Samples at the texel's centre as a fraction of the size, so each mip level shows the same
    // scene at its own resolution.
    const float fx = (x + 0.5f) / size, fy = (y + 0.5f) / size;
    const float hill = 0.72f + 0.06f * std::sin(fx * 9.0f) + 0.03f * std::sin(fx * 23.0f + 1.0f);
    // The hill line stays between 0.63 and 0.81 of the height, y counting downwards, so the
    // division by `hill` below is never by zero and k runs from 0 at the top to 1 at the horizon.
    if (fy > hill) {
        const float d = (fy - hill) * 3.0f;
        return Argb(0.10f + 0.05f * d, 0.16f + 0.10f * std::sin(fx * 40.0f) * 0.2f, 0.12f);
    }
    const float k = fy / hill;
    // The last factor fades the clouds out towards the horizon.
    const float cloud = 0.06f * std::sin(fx * 14.0f + std::sin(fy * 30.0f) * 2.0f) * (1 - k);
    return Argb(0.10f + 0.85f * k * k + cloud, 0.12f + 0.45f * k * k + cloud, 0.35f + 0.10f * k + cloud);
}

// A reflection of a bright sky above dark ground, with a highlight up and to the left.
uint32_t Environment(int x, int y, int size) {
    const float nx = 2.0f * (x + 0.5f) / size - 1.0f, ny = 1.0f - 2.0f * (y + 0.5f) / size;
    const float hx = nx + 0.35f, hy = ny - 0.45f;
    // The spot reaches zero at a distance of 1 / 2.2, about 0.45, from its centre. Without the
    // max, squaring the negative values beyond that would make the rest of the picture bright
    // again.
    const float highlight = std::pow(std::max(0.0f, 1.0f - std::sqrt(hx * hx + hy * hy) * 2.2f), 2.0f);
    const float sky = std::clamp(0.5f + 0.5f * ny, 0.0f, 1.0f);
    const float base = 0.05f + 0.30f * sky * sky;
    return Argb(base + highlight, base + highlight, base * 1.2f + highlight);
}

// Marbled stripes.
uint32_t Surface(int x, int y, int size) {
    const float fx = (x + 0.5f) / size, fy = (y + 0.5f) / size;
    // The stripes go through whole periods in both directions, four across and two down, so the
    // texture repeats without a visible join when the tube's coordinates run past 1.
    const float vein = 0.5f + 0.5f * std::sin((fx * 4.0f + 0.6f * std::sin(fy * 2 * kPi * 2)) * 2 * kPi);
    const float light = 0.55f + 0.45f * vein;
    return Argb(light, light * 0.92f, light * 0.85f);
}

// A rounded panel: a light frame round a translucent blue body.
uint32_t Panel(int x, int y, int size) {
    const float fx = (x + 0.5f) / size, fy = (y + 0.5f) / size;
    // How far the point lies outside an inner square of half side 0.38. Both parts together give a
    // distance that rounds the corners.
    const float dx = std::max(0.0f, std::abs(fx - 0.5f) - 0.38f), dy = std::max(0.0f, std::abs(fy - 0.5f) - 0.38f);
    const float d = std::sqrt(dx * dx + dy * dy);
    // Alpha 0 as well as black: these texels vanish when the panel is blended.
    if (d > 0.11f) return 0;
    if (d > 0.07f || std::abs(fx - 0.5f) > 0.45f || std::abs(fy - 0.5f) > 0.45f) return Argb(1, 1, 1, 1);
    // Every second band of six rows is a line, ending in turn at 0.85, 0.65 and 0.45 of the width.
    // The bands are counted in texels, not fractions, so smaller mip levels hold fewer of them.
    const bool line = (y / 6) % 2 == 1 && fx > 0.15f && fx < 0.85f - 0.2f * float((y / 12) % 3);
    return line ? Argb(1, 1, 0.8f, 0.9f) : Argb(0.25f, 0.35f, 0.7f, 0.55f);
}

// -- DirectDraw and Direct3D --

template <class T>
void Release(T*& p) {
    // Clears the pointer too, so releasing a member twice, or one that was never created, does
    // nothing.
    if (p) p->Release();
    p = nullptr;
}

// Holds one reference to each object, taken in SetUp and given back by ReleaseAll. The window is
// not part of that: WinMain destroys it. `hardware` decides whether textures and the Z-buffer go
// to video or system memory.
struct Frame {
    HWND window = nullptr;
    LPDIRECTDRAW7 dd = nullptr;
    LPDIRECT3D7 d3d = nullptr;
    LPDIRECTDRAWSURFACE7 primary = nullptr, back = nullptr, zbuffer = nullptr;
    LPDIRECTDRAWCLIPPER clipper = nullptr;
    LPDIRECT3DDEVICE7 device = nullptr;
    LPDIRECT3DVERTEXBUFFER7 vb = nullptr;
    LPDIRECTDRAWSURFACE7 background = nullptr, environment = nullptr, surface = nullptr, panel = nullptr;
    bool hardware = false;

    // Releases everything; the DirectDraw object must go with its last reference.
    bool ReleaseAll() {
        // The device holds a reference to each texture set on it, so the stages are emptied before
        // the textures are released.
        if (device) {
            for (DWORD s = 0; s < 2; ++s) device->SetTexture(s, nullptr);
        }
        Release(panel);
        Release(surface);
        Release(environment);
        Release(background);
        Release(vb);
        Release(device);
        // The attachment holds a reference of its own on the Z-buffer, and the surface's keeps the
        // clipper alive in the same way below; both are undone before our references go.
        if (zbuffer && back) back->DeleteAttachedSurface(0, zbuffer);
        Release(zbuffer);
        if (primary) primary->SetClipper(nullptr);
        Release(clipper);
        Release(back);
        Release(primary);
        Release(d3d);
        // Release returns the references still held. Anything above 0 means an object was left
        // behind, and WinMain turns that into a failed run. With no DirectDraw object there is
        // nothing to count.
        const ULONG left = dd ? dd->Release() : 0;
        dd = nullptr;
        if (left) Log("the DirectDraw object still has " + std::to_string(left) + " references");
        return left == 0;
    }
};

// Passed through EnumDevices as its context: `wanted` goes in, `desc` and `ok` come back from
// FindDevice.
struct DeviceChoice {
    GUID wanted;
    GUID found{};
    D3DDEVICEDESC7 desc{};
    bool ok = false;
};

// Stops the enumeration at the first match; `ok` stays false when the machine offers no such
// device.
HRESULT CALLBACK FindDevice(LPSTR, LPSTR, LPD3DDEVICEDESC7 desc, LPVOID context) {
    auto* c = static_cast<DeviceChoice*>(context);
    if (desc->deviceGUID == c->wanted) {
        c->desc = *desc;
        c->ok = true;
        return D3DENUMRET_CANCEL;
    }
    return D3DENUMRET_OK;
}

// Takes the first format with 16 bits of depth. If there is none, the caller's structure stays
// zeroed, which SetUp recognises by its dwSize of 0.
HRESULT CALLBACK FirstSixteenBitZ(LPDDPIXELFORMAT pf, LPVOID context) {
    if (pf->dwZBufferBitDepth == 16) {
        *static_cast<DDPIXELFORMAT*>(context) = *pf;
        return D3DENUMRET_CANCEL;
    }
    return D3DENUMRET_OK;
}

// A texture of `size` in `format` with a full mip chain, drawn by `picture` into a system-memory
// copy and loaded into the memory the device takes textures from.
LPDIRECTDRAWSURFACE7 MakeTexture(Frame& f, DWORD size, varnel::pixel::Format format, uint32_t (*picture)(int, int, int)) {
    // The format and size in this description serve both surfaces, and only the caps change in
    // between, so that the two mip chains match level for level as Load needs.
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = d.dwHeight = size;
    varnel::pixel::Describe(format, &d.ddpfPixelFormat);
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    LPDIRECTDRAWSURFACE7 source = nullptr, texture = nullptr;
    // Returning null is how a failure reaches SetUp, which gives up if one of its four textures is
    // missing.
    if (f.dd->CreateSurface(&d, &source, nullptr) != DD_OK) return Log("CreateSurface (system memory) failed"), nullptr;
    // Every level gets the picture at its own size.
    LPDIRECTDRAWSURFACE7 level = source;
    // The loop releases each level after use, the top one included; this extra reference keeps
    // `source` alive for the Load after it.
    level->AddRef();
    for (DWORD s = size; level; s /= 2) {
        DDSURFACEDESC2 l{};
        l.dwSize = sizeof l;
        if (level->Lock(nullptr, &l, DDLOCK_WRITEONLY | DDLOCK_WAIT, nullptr) == DD_OK) {
            std::vector<uint32_t> px(size_t{s} * s);
            for (DWORD y = 0; y < s; ++y)
                for (DWORD x = 0; x < s; ++x) px[y * s + x] = picture(int(x), int(y), int(s));
            // The picture functions produce 32-bit ARGB; this converts to the texture's format and
            // honours the surface's pitch, which may be wider than a row.
            varnel::pixel::EncodeImage(format, px.data(), s, s, s, l.lpSurface, l.lPitch);
            level->Unlock(nullptr);
        }
        DDSCAPS2 caps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
        // Stays null when there is no smaller level, which ends the loop. A level that is found
        // comes with a reference, given back on the next pass.
        LPDIRECTDRAWSURFACE7 next = nullptr;
        level->GetAttachedSurface(&caps, &next);
        level->Release();
        level = next;
    }
    // Software devices take textures from system memory, hardware ones from video memory.
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX |
                       (f.hardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
    if (f.dd->CreateSurface(&d, &texture, nullptr) != DD_OK) {
        Log("CreateSurface (texture) failed");
    } else if (f.device->Load(texture, nullptr, source, nullptr, 0) != D3D_OK) {
        Log("Load failed");
        // Also sets `texture` to null, so a texture that was never filled is not handed out.
        Release(texture);
    }
    source->Release();
    return texture;
}

// Builds things in the order they depend on each other and stops at the first failure with a line
// in the log. What was made by then stays in `f` for ReleaseAll.
bool SetUp(Frame& f, const Options& o) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "D3DFrame";
    RegisterClassA(&wc);
    RECT r{0, 0, kWidth, kHeight};
    // Widens the rectangle by the frame and caption, so that the client area, not the whole
    // window, is 640 x 480. Its left and top turn negative, hence the differences below.
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    f.window = CreateWindowExA(0, "D3DFrame", "Direct3D frame", WS_OVERLAPPEDWINDOW, 40, 40, r.right - r.left,
                               r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (!f.window) return Log("CreateWindowExA failed"), false;
    ShowWindow(f.window, SW_SHOWNORMAL);
    RECT client{};
    GetClientRect(f.window, &client);
    // With another client size the blit would stretch the picture and the capture would read
    // outside it.
    if (client.right != kWidth || client.bottom != kHeight) return Log("the client area is not 640 x 480"), false;

    if (DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&f.dd), IID_IDirectDraw7, nullptr) != DD_OK)
        return Log("DirectDrawCreateEx failed"), false;
    if (f.dd->SetCooperativeLevel(f.window, DDSCL_NORMAL) != DD_OK) return Log("SetCooperativeLevel failed"), false;
    if (f.dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(&f.d3d)) != DD_OK)
        return Log("no IDirect3D7"), false;

    DeviceChoice choice;
    // A name other than ref, rgb or hal gets the transform-and-lighting device.
    choice.wanted = o.device == "ref"   ? IID_IDirect3DRefDevice
                    : o.device == "rgb" ? IID_IDirect3DRGBDevice
                    : o.device == "hal" ? IID_IDirect3DHALDevice
                                        : IID_IDirect3DTnLHalDevice;
    f.d3d->EnumDevices(FindDevice, &choice);
    if (!choice.ok) return Log("the machine has no such device: " + o.device), false;
    f.hardware = choice.wanted == IID_IDirect3DHALDevice || choice.wanted == IID_IDirect3DTnLHalDevice;

    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (f.dd->CreateSurface(&d, &f.primary, nullptr) != DD_OK) return Log("CreateSurface (primary) failed"), false;
    // No pixel format is given, so the back buffer takes that of the display.
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = kWidth;
    d.dwHeight = kHeight;
    // Without the 3D capability the surface could not be a render target.
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    if (f.dd->CreateSurface(&d, &f.back, nullptr) != DD_OK) return Log("CreateSurface (back buffer) failed"), false;
    if (f.dd->CreateClipper(0, &f.clipper, nullptr) != DD_OK || f.clipper->SetHWnd(0, f.window) != DD_OK ||
        f.primary->SetClipper(f.clipper) != DD_OK)
        return Log("clipper set-up failed"), false;

    DDPIXELFORMAT z{};
    // Asks for the formats of the chosen device, since each device may support others.
    f.d3d->EnumZBufferFormats(choice.wanted, FirstSixteenBitZ, &z);
    if (!z.dwSize) return Log("no 16-bit Z-buffer format"), false;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.ddpfPixelFormat = z;
    d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | (f.hardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
    if (f.dd->CreateSurface(&d, &f.zbuffer, nullptr) != DD_OK) return Log("CreateSurface (Z-buffer) failed"), false;
    // Attached before the device is created: the device then starts with depth testing on, which
    // RenderFrame relies on without setting it.
    if (f.back->AddAttachedSurface(f.zbuffer) != DD_OK) return Log("AddAttachedSurface failed"), false;
    if (f.d3d->CreateDevice(choice.wanted, f.back, &f.device) != D3D_OK) return Log("CreateDevice failed"), false;
    D3DVIEWPORT7 vp{0, 0, kWidth, kHeight, 0.0f, 1.0f};
    if (f.device->SetViewport(&vp) != D3D_OK) return Log("SetViewport failed"), false;

    using varnel::pixel::Format;
    // Needs the device, which does the loading, and `hardware`, which picks the memory. Only the
    // panel has transparency and so needs a format with alpha.
    f.background = MakeTexture(f, 256, Format::R5G6B5, Background);
    f.environment = MakeTexture(f, 128, Format::R5G6B5, Environment);
    f.surface = MakeTexture(f, 128, Format::R5G6B5, Surface);
    f.panel = MakeTexture(f, 64, Format::A4R4G4B4, Panel);
    if (!f.background || !f.environment || !f.surface || !f.panel) return false;

    D3DVERTEXBUFFERDESC vbd{sizeof vbd, D3DVBCAPS_WRITEONLY, kTubeFvf, kRings * kAround};
    // A device that cannot read vertices from video memory gets its buffer in system memory.
    if (!(choice.desc.dwDevCaps & D3DDEVCAPS_EXECUTEVIDEOMEMORY)) vbd.dwCaps |= D3DVBCAPS_SYSTEMMEMORY;
    if (f.d3d->CreateVertexBuffer(&vbd, &f.vb, 0) != D3D_OK) return Log("CreateVertexBuffer failed"), false;
    return true;
}

// Each strip is its own call, 180 in all, with 30 indices starting at s * 30. The const_cast is
// there because the interface takes a plain pointer; the indices are only read.
void DrawTube(Frame& f, const Mesh& m) {
    for (int s = 0; s + 1 < kRings; ++s)
        f.device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, f.vb, 0, kRings * kAround,
                                         const_cast<WORD*>(&m.strips[size_t(s) * 2 * kAround]), 2 * kAround, 0);
}

// Starts from a new device's default states for culling and depth. Render states changed for the
// panel are put back, because CheckCoverage draws with the same device afterwards.
bool RenderFrame(Frame& f, const Mesh& m, const std::vector<TubeVertex>& tube) {
    LPDIRECT3DDEVICE7 d = f.device;
    TubeVertex* v = nullptr;
    if (f.vb->Lock(DDLOCK_WRITEONLY | DDLOCK_WAIT, reinterpret_cast<LPVOID*>(&v), nullptr) != D3D_OK)
        return Log("vertex buffer Lock failed"), false;
    // The buffer was created for kRings * kAround vertices, exactly what Project returns for the
    // mesh. The pointer is good only until Unlock.
    std::copy(tube.begin(), tube.end(), v);
    f.vb->Unlock();

    d->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
    if (d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0) != D3D_OK) return Log("Clear failed"), false;
    if (d->BeginScene() != D3D_OK) return Log("BeginScene failed"), false;

    // The background, at depth 1 behind everything.
    d->SetTexture(0, f.background);
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    d->SetTexture(1, nullptr);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // Pixel centres lie on whole coordinates here, so corners at 0 and 640 cover columns 0 to 639.
    // Depth 1 equals the cleared depth and still passes the default less-or-equal test. One rhw
    // for all corners keeps the texture free of perspective.
    D3DTLVERTEX quad[4] = {{0, 0, 1, 0.5f, 0x00FFFFFF, 0, 0, 0},
                           {kWidth, 0, 1, 0.5f, 0x00FFFFFF, 0, 1, 0},
                           {0, kHeight, 1, 0.5f, 0x00FFFFFF, 0, 0, 1},
                           {kWidth, kHeight, 1, 0.5f, 0x00FFFFFF, 0, 1, 1}};
    bool ok = d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad, 4, 0) == D3D_OK;

    // The tube: (environment + diffuse) x texture.
    d->SetTexture(0, f.environment);
    // The first argument is still the texture, set for the background. In stage 0 the current
    // colour is the vertex's diffuse colour.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    d->SetTexture(1, f.surface);
    // Reads the second coordinate pair, u1 and v1, while stage 0 keeps reading the environment
    // pair.
    d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    d->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    DWORD passes = 0;
    // Only logged: the result of the run is left to the picture and coverage checks.
    if (d->ValidateDevice(&passes) != D3D_OK || passes != 1) Log("ValidateDevice refuses the tube's stages");
    DrawTube(f, m);

    // The panel: blended over everything, whatever the depth.
    d->SetTexture(1, nullptr);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTexture(0, f.panel);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // The panel passes wherever it lies, but it still writes its depth of 0 to the Z-buffer, which
    // matters to CheckCoverage.
    d->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    const float x0 = 352, y0 = 356, x1 = 628, y1 = 468;
    // The vertex alpha 0xE0, about 0.88, multiplies the texture's: the body's 0.55 ends near 0.48,
    // so the tube shows through.
    D3DTLVERTEX panel[4] = {{x0, y0, 0, 1, 0xE0FFFFFF, 0, 0, 0},
                            {x1, y0, 0, 1, 0xE0FFFFFF, 0, 1, 0},
                            {x0, y1, 0, 1, 0xE0FFFFFF, 0, 0, 1},
                            {x1, y1, 0, 1, 0xE0FFFFFF, 0, 1, 1}};
    // The draw stands before `&& ok` so that it happens even if the background failed.
    ok = d->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, panel, 4, 0) == D3D_OK && ok;
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    d->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    // The scene is closed before `ok` is looked at, so a failed draw does not leave it open.
    if (d->EndScene() != D3D_OK) return Log("EndScene failed"), false;
    if (!ok) return Log("a draw call failed"), false;

    // Into the window, through the clipper.
    RECT client{};
    GetClientRect(f.window, &client);
    POINT origin{0, 0};
    ClientToScreen(f.window, &origin);
    // The primary surface is the whole screen, so the target is the client area moved to its place
    // on the screen.
    RECT screen{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    if (f.primary->Blt(&screen, f.back, nullptr, DDBLT_WAIT, nullptr) != DD_OK) return Log("Blt failed"), false;
    return true;
}

// The window's pixels, read through the primary surface.
bool CaptureWindow(Frame& f, std::vector<uint32_t>* px) {
    POINT origin{0, 0};
    ClientToScreen(f.window, &origin);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    RECT area{origin.x, origin.y, origin.x + kWidth, origin.y + kHeight};
    // Locking a rectangle makes lpSurface point at its top-left pixel, so decoding starts at the
    // client area without an offset.
    if (f.primary->Lock(&area, &d, DDLOCK_READONLY | DDLOCK_WAIT, nullptr) != DD_OK) return Log("Lock (primary) failed"), false;
    const varnel::pixel::Format format = varnel::pixel::Identify(d.ddpfPixelFormat);
    px->assign(size_t{kWidth} * kHeight, 0);
    const bool ok = varnel::pixel::DecodeImage(format, d.lpSurface, d.lPitch, kWidth, kHeight, px->data(), kWidth, nullptr);
    // The pixels are decoded before this, since the pointer ends with the lock. Unlock takes the
    // same rectangle as Lock.
    f.primary->Unlock(&area);
    return ok || (Log("the primary's format cannot be read"), false);
}

// -- Checks --

// Which pixel centres the tube's triangles cover, by the rasterizer's rule: positions snapped to
// 1/16 pixel, a centre covered when it lies inside, or on a top or left edge.
std::vector<uint8_t> ExpectedCoverage(const Mesh& m, const std::vector<TubeVertex>& tube) {
    std::vector<uint8_t> covered(size_t{kWidth} * kHeight, 0);
    auto snap = [](float v) { return static_cast<int64_t>(std::lrint(v * 16.0f)); };
    for (int s = 0; s + 1 < kRings; ++s) {
        const WORD* idx = &m.strips[size_t(s) * 2 * kAround];
        for (int t = 0; t + 2 < 2 * kAround; ++t) {
            int64_t X[3], Y[3];
            for (int k = 0; k < 3; ++k) {
                X[k] = snap(tube[idx[t + k]].x);
                Y[k] = snap(tube[idx[t + k]].y);
            }
            // Twice the signed area; its sign is the winding. Triangles in a strip alternate in
            // winding, and the far side of the tube turns it over again, so both signs turn up.
            int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
            // A triangle that snapping has flattened to a line covers no centre.
            if (area == 0) continue;
            if (area < 0) {  // make it clockwise on the screen
                std::swap(X[1], X[2]);
                std::swap(Y[1], Y[2]);
            }
            // The first centre at or after the left end and the last at or before the right: 33
            // sixteenths round up to column 3, 70 round down to column 4. The box is cut to the
            // window and only narrows the search; the edge tests decide.
            const int64_t minX = std::max<int64_t>(0, (std::min({X[0], X[1], X[2]}) + 15) / 16);
            const int64_t maxX = std::min<int64_t>(kWidth - 1, std::max({X[0], X[1], X[2]}) / 16);
            const int64_t minY = std::max<int64_t>(0, (std::min({Y[0], Y[1], Y[2]}) + 15) / 16);
            const int64_t maxY = std::min<int64_t>(kHeight - 1, std::max({Y[0], Y[1], Y[2]}) / 16);
            for (int64_t py = minY; py <= maxY; ++py)
                for (int64_t px = minX; px <= maxX; ++px) {
                    bool inside = true;
                    for (int e = 0; e < 3 && inside; ++e) {
                        const int n = (e + 1) % 3;
                        const int64_t dx = X[n] - X[e], dy = Y[n] - Y[e];
                        // Positive on the inner side of a clockwise edge with y pointing down,
                        // zero exactly on it.
                        const int64_t E = dx * (py * 16 - Y[e]) - dy * (px * 16 - X[e]);
                        // A top edge runs level to the right, a left edge runs upwards.
                        // Neighbouring triangles walk their shared edge in opposite directions, so
                        // a centre exactly on it belongs to just one of them.
                        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
                        inside = E > 0 || (E == 0 && topLeft);
                    }
                    if (inside) covered[size_t(py) * kWidth + size_t(px)] = 1;
                }
        }
    }
    return covered;
}

// Paints the tube in plain white on black in the back buffer and compares each pixel with
// ExpectedCoverage. The window is not touched, but the frame in the back buffer is lost, so this
// comes after the capture.
bool CheckCoverage(Frame& f, const Mesh& m, const std::vector<TubeVertex>& tube) {
    LPDIRECT3DDEVICE7 d = f.device;
    for (DWORD s = 0; s < 2; ++s) d->SetTexture(s, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0xFFFFFFFF);
    // ExpectedCoverage accepts both windings, so back faces must be drawn too.
    d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    // The Z-buffer still holds the frame's depths, including the panel's 0, which would reject the
    // part of the tube beneath it.
    d->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_FALSE);
    // Dithering could disturb the flat colours, and the test below looks for exact white.
    d->SetRenderState(D3DRENDERSTATE_DITHERENABLE, FALSE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    d->BeginScene();
    DrawTube(f, m);
    d->EndScene();
    d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
    d->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_TRUE);

    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (f.back->Lock(nullptr, &desc, DDLOCK_READONLY | DDLOCK_WAIT, nullptr) != DD_OK) return Log("Lock (back buffer) failed"), false;
    std::vector<uint32_t> px(size_t{kWidth} * kHeight);
    varnel::pixel::DecodeImage(varnel::pixel::Identify(desc.ddpfPixelFormat), desc.lpSurface, desc.lPitch, kWidth, kHeight,
                               px.data(), kWidth, nullptr);
    f.back->Unlock(nullptr);
    const std::vector<uint8_t> expected = ExpectedCoverage(m, tube);
    size_t missing = 0, extra = 0, covered = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        const bool drawn = (px[i] & 0xFFFFFF) == 0xFFFFFF;
        covered += expected[i];
        if (expected[i] && !drawn) {
            // Logs the first five places only, while the count goes on. Index 1290 is column 10 of
            // row 2.
            if (missing++ < 5) Log("not drawn: " + std::to_string(i % kWidth) + "," + std::to_string(i / kWidth));
        }
        if (!expected[i] && drawn) {
            if (extra++ < 5) Log("drawn outside: " + std::to_string(i % kWidth) + "," + std::to_string(i / kWidth));
        }
    }
    Log("coverage: " + std::to_string(covered) + " pixels expected, " + std::to_string(missing) + " missing, " +
        std::to_string(extra) + " extra");
    // The minimum stops an almost empty expectation, matched by an almost empty picture, from
    // passing.
    return missing == 0 && extra == 0 && covered > 20000;
}

using testbmp::ReadBmp;
using testbmp::WriteBmp;

// The picture averaged over 4 x 4 blocks.
std::vector<uint32_t> Reduce(const std::vector<uint32_t>& px) {
    std::vector<uint32_t> out(size_t{kWidth / 4} * (kHeight / 4));
    for (int y = 0; y < kHeight / 4; ++y)
        for (int x = 0; x < kWidth / 4; ++x) {
            uint32_t sum[3] = {};
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx)
                    for (int c = 0; c < 3; ++c) sum[c] += (px[size_t(y * 4 + dy) * kWidth + size_t(x * 4 + dx)] >> (8 * c)) & 255;
            // Adding 8 rounds the average of 16 values to nearest; the largest sum, 4080, still
            // gives 255, so no channel overflows into the next.
            out[size_t(y) * (kWidth / 4) + size_t(x)] = 0xFF000000u | (sum[2] + 8) / 16 << 16 | (sum[1] + 8) / 16 << 8 | (sum[0] + 8) / 16;
        }
    return out;
}

// Compares averages rather than pixels, so small differences in filtering do not matter. A golden
// file that cannot be read counts as missing: it is written anew, and the check passes if the
// writing works.
bool CheckGolden(const std::vector<uint32_t>& px, const Options& o) {
    const std::vector<uint32_t> small = Reduce(px);
    const std::string path = o.golden + "/d3d_frame.bmp";
    std::vector<uint32_t> expected;
    uint32_t w = 0, h = 0;
    if (o.update || !ReadBmp(path, &expected, &w, &h)) {
        Log("golden picture written: " + path + " (look at it before committing)");
        return WriteBmp(path, small, kWidth / 4, kHeight / 4);
    }
    // The loop below walks both pictures with one index, so their sizes must agree first.
    if (w != uint32_t(kWidth / 4) || h != uint32_t(kHeight / 4)) return Log("the golden picture has another size"), false;
    // Averages of 16 pixels: a few steps of difference are filtering and dithering; a missing
    // or misplaced part of the picture is far more.
    constexpr int kTolerance = 6;
    size_t bad = 0;
    int worst = 0;
    for (size_t i = 0; i < small.size(); ++i)
        for (int c = 0; c < 24; c += 8) {
            // Converted to int before subtracting, as unsigned values would wrap below zero.
            // Against an expected 100, a value of 106 passes and 107 counts as bad.
            const int d = std::abs(int((small[i] >> c) & 255) - int((expected[i] >> c) & 255));
            worst = std::max(worst, d);
            if (d > kTolerance) ++bad;
        }
    Log("golden: " + std::to_string(bad) + " channels beyond the tolerance, worst " + std::to_string(worst));
    // Saved in OUT at the golden picture's size, so the two can be laid side by side.
    if (bad) WriteBmp(o.out + "/d3d_frame.reduced.bmp", small, kWidth / 4, kHeight / 4);
    return bad == 0;
}

}  // namespace

// Draws and captures once, then runs both checks even if the first fails, so one run reports
// everything.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
    const Options o = ParseOptions(lpCmdLine);
    Frame f;
    if (!SetUp(f, o)) {
        // Works on a half-finished set-up too, since members not yet created are null.
        f.ReleaseAll();
        return 2;
    }
    const Mesh mesh = MakeKnot();
    const std::vector<TubeVertex> tube = Project(mesh);
    std::vector<uint32_t> picture;
    bool ok = RenderFrame(f, mesh, tube) && CaptureWindow(f, &picture);
    if (ok) {
        const std::string path = o.out + "/d3d_frame.bmp";
        if (!WriteBmp(path, picture, kWidth, kHeight)) Log("cannot write " + path), ok = false;
        ok = CheckGolden(picture, o) && ok;
        // Last of the checks, as it draws over the back buffer and changes the device's states.
        ok = CheckCoverage(f, mesh, tube) && ok;
    }
    // Comes before the window is destroyed, since the clipper and the cooperative level refer to
    // it. References left over fail the run even when both checks pass.
    ok = f.ReleaseAll() && ok;
    DestroyWindow(f.window);
    Log(ok ? "passed" : "failed");
    return ok ? 0 : 1;
}
