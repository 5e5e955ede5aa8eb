// cube: a small application on the Varnel host shell. A tiled cube, lit by one light, turns in the
// window; the Cube menu (and Space, F2) stops and starts it and hides the text window. The shell
// does the rest: window, drivers, devices, display modes, full screen, buffering, Z-buffer, menus,
// screen capture, command line, safe mode.
//
// The six callbacks below are all the shell needs. The cube is transformed, lit and projected on
// the CPU, and the device draws the resulting screen-space vertices (D3DTLVERTEX): one textured
// draw a frame, and the text printer's window over it.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cube.h"
#include "d3dfe.h"
#include "print3d.h"
#include "texture.h"

namespace {

// -- The scene: a cube of side 2 at the origin, seen from 5 units away --
constexpr float kEyeDistance = 5.0f;
constexpr float kNear = 1.0f;                           // depth 0
constexpr float kFar = 10.0f;                           // depth 1
constexpr float kFieldOfView = 0.9f;                    // vertical, radians
const float kLightTravel[3] = {0.37f, -0.56f, 0.74f};   // where the light goes (unit length)
constexpr float kAmbient = 0.25f;                       // light on faces turned away

constexpr int kFaces = 6;
constexpr int kVertices = kFaces * 4;
constexpr int kIndices = kFaces * 6;

// Each face: its outward normal and the direction that is "right" when it is seen from outside.
// Its "up" is right x normal, which makes the corners clockwise on the screen, the winding that
// the device's default culling keeps.
const float kFaceNormal[kFaces][3] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
const float kFaceRight[kFaces][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {1, 0, 0}};

struct Corner {
    float position[3];
    float normal[3];
    float tu, tv;
};

// -- For the whole run (SetupApplication to CloseApplication) --
Corner corners[kVertices];       // the model, built once
WORD indices[kIndices];          // two clockwise triangles a face
float degreesPerSecond = 45.0f;  // -SPEED=N on the command line
bool turning = true;             // Space or Cube/Stop or Start Turning; -STILL starts still
bool textShown = true;           // F2 or Cube/Show or Hide Text
float angle = 0.0f;              // radians turned so far
DWORD textWindow = 0;            // the text printer's window: it outlives the devices

// -- Per device (InitView to DestroyView) --
IDirectDrawSurface7* texture = nullptr;  // null when the picture did not load: the cube is drawn lit only
bool printerReady = false;               // DTPrint3DInit succeeded
float screenWidth = 0, screenHeight = 0;
DWORD lastTicks = 0;                     // tick count of the previous frame

void BuildCube() {
    const float texels[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};  // top-left, top-right, bottom-right, bottom-left
    const float across[4] = {-1, 1, 1, -1};
    const float down[4] = {1, 1, -1, -1};
    for (int f = 0; f < kFaces; ++f) {
        const float* n = kFaceNormal[f];
        const float* r = kFaceRight[f];
        const float up[3] = {r[1] * n[2] - r[2] * n[1], r[2] * n[0] - r[0] * n[2], r[0] * n[1] - r[1] * n[0]};
        for (int c = 0; c < 4; ++c) {
            Corner& corner = corners[f * 4 + c];
            for (int i = 0; i < 3; ++i) {
                corner.position[i] = n[i] + across[c] * r[i] + down[c] * up[i];
                corner.normal[i] = n[i];
            }
            corner.tu = texels[c][0];
            corner.tv = texels[c][1];
        }
        const WORD first = WORD(f * 4);
        const WORD face[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) indices[f * 6 + i] = WORD(first + face[i]);
    }
}

// Turns v about x by a * 0.6, then about y by a: a tumble that shows every face.
void Turn(const float v[3], float a, float out[3]) {
    const float cx = std::cos(a * 0.6f), sx = std::sin(a * 0.6f);
    const float cy = std::cos(a), sy = std::sin(a);
    const float y = v[1] * cx - v[2] * sx;
    const float z = v[1] * sx + v[2] * cx;
    out[0] = v[0] * cy + z * sy;
    out[1] = y;
    out[2] = -v[0] * sy + z * cy;
}

// The cube's screen-space vertices at the current angle: turned, lit by the light and projected
// onto the render target (screen y grows downwards, depth 0 at kNear and 1 at kFar).
void TransformAndLight(D3DTLVERTEX* out) {
    const float scale = 0.5f * screenHeight / std::tan(0.5f * kFieldOfView);
    for (int i = 0; i < kVertices; ++i) {
        float p[3], n[3];
        Turn(corners[i].position, angle, p);
        Turn(corners[i].normal, angle, n);
        const float z = p[2] + kEyeDistance;
        const float lit = -(n[0] * kLightTravel[0] + n[1] * kLightTravel[1] + n[2] * kLightTravel[2]);
        const float light = kAmbient + (1.0f - kAmbient) * (lit > 0 ? lit : 0);
        const BYTE level = BYTE(light * 255.0f);
        D3DTLVERTEX& v = out[i];
        v.sx = 0.5f * screenWidth + p[0] / z * scale;
        v.sy = 0.5f * screenHeight - p[1] / z * scale;
        v.sz = kFar / (kFar - kNear) * (1.0f - kNear / z);
        v.rhw = 1.0f / z;
        v.color = RGB_MAKE(level, level, level);
        v.specular = 0;
        v.tu = corners[i].tu;
        v.tv = corners[i].tv;
    }
}

void ShowState() {
    // The title bar's right-hand text says what the cube does; the body, what the keys do.
    D3DTPrint3DWriteTitle(textWindow, 0xC0303848, 0.6f, 0xFFFFFFFF, "Cube", 0xFFFFD040,
                          turning ? "turning" : "still");
}

}  // namespace

// -- Launch and exit --

BOOL SetupApplication(HINSTANCE hInstance, HWND, char* appCommandLine) {
    // The shell has removed its own options and put the rest in capitals.
    if (const char* speed = std::strstr(appCommandLine, "-SPEED=")) degreesPerSecond = float(std::atof(speed + 7));
    if (std::strstr(appCommandLine, "-STILL")) turning = false;

    BuildCube();
    textWindow = D3DTPrint3DCreateWindow(34, 3);
    D3DTPrint3DPlaceWindow(textWindow, 0xA0203040, 0xFFFFFFFF, 0.5f, 2.0f, 80.0f, 30.0f, 15.0f);
    D3DTPrint3DWriteText(textWindow, "Space: stop or start turning\nF2: hide this window\n%g degrees a second",
                         double(degreesPerSecond));
    D3DTPrint3DChangeWindowOptions(textWindow, TEXTWIN_FIT);
    ShowState();

    // Named defaults first, then the title, the menu, the keys, the icon and the preference word.
    SetShellPreferences("_DefaultClearColor", nullptr, nullptr, nullptr, 0x00304050);
    SetShellPreferences("_DefaultPausedMessage", nullptr, nullptr, nullptr, UINT_PTR("Building the cube"));
    return SetShellPreferences("Cube", LoadMenuA(hInstance, "MENU"), LoadAcceleratorsA(hInstance, "ACCEL"),
                               LoadIconA(hInstance, "ICON"), D3DFE_ZBUFFER | D3DFE_CLEAR);
}

void CloseApplication(void) {
    D3DTPrint3DRemoveWindow(textWindow);
}

// -- Set-up and release, once per device: at start and after every change the user makes --

BOOL InitView(IDirectDraw7* dd, IDirect3D7*, IDirect3DDevice7* device, DWORD width, DWORD height) {
    screenWidth = float(width);
    screenHeight = float(height);
    lastTicks = GetTickCount();  // the time spent re-creating does not turn the cube

    D3DTTextureListFormats(device);
    const DWORD options = D3DTTEXTURE_DITHER | D3DTTEXTURE_MIPMAP_2X2;
    D3DTTextureLoadBMP(dd, device, "CUBE_TEXTURE", 0, 0, 0, options, D3DTTextureBestOpaqueFormat(1), &texture);

    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, texture ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);

    // Without the text printer the cube still turns; the window is simply not drawn.
    printerReady = DTPrint3DInit(device, dd, width, height) != 0;
    return TRUE;
}

void DestroyView(void) {
    D3DTPrint3DFreeResources();
    printerReady = false;
    if (texture) {
        texture->Release();
        texture = nullptr;
    }
}

// -- The frame --

BOOL RenderScene(IDirect3DDevice7* device) {
    const DWORD now = GetTickCount();
    if (turning) angle += float(now - lastTicks) * 0.001f * degreesPerSecond * 0.0174533f;
    lastTicks = now;

    D3DTLVERTEX vertices[kVertices];
    TransformAndLight(vertices);

    if (FAILED(device->BeginScene())) return FALSE;
    device->SetTexture(0, texture);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, vertices, kVertices, indices, kIndices, 0);
    if (textShown && printerReady) D3DTPrint3DDisplayWindow(textWindow);
    device->EndScene();
    return TRUE;
}

// -- The application's commands: its menu items and keys arrive as WM_COMMAND --

LRESULT AppWindowProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_COMMAND) return 0;
    switch (LOWORD(wParam)) {
    case IDM_CUBE_TURN:
        turning = !turning;
        OutputDebugStringA(turning ? "Cube : turning\n" : "Cube : still\n");
        ShowState();
        break;
    case IDM_CUBE_TEXT:
        textShown = !textShown;
        break;
    }
    return 0;
}
