// The demo as the shell's application: launch, per-device set-up and tear-down, the frame, and
// the commands of its Options menu.
//
// Every vertex is transformed, lit and given its environment-map coordinates on the CPU each
// frame (vertex.cpp); the device receives screen-space vertices in a write-only vertex buffer and
// only rasterises them, with the environment map ADDed to the diffuse colour in stage 0 and the
// result MODULATEd by the surface texture in stage 1.

#include <cmath>
#include <cstdlib>

#include "d3dfe.h"
#include "demo.h"
#include "model_mesh.h"
#include "print3d.h"
#include "scene.h"
#include "texture.h"

DemoState demoState = {
    {nullptr, nullptr, nullptr}, nullptr, nullptr, 0, 0, {0, 0}, FALSE, {}, TRUE, 0,
};

namespace {

// -- Scene constants --
const D3DVECTOR eyePosition = {0.0f, 0.0f, -360.0f};
const D3DVECTOR lookTarget = {0.0f, 0.0f, 0.0f};
constexpr float fieldOfView = 0.785398f;  // horizontal, pi / 4
constexpr float nearPlane = 160.0f;      // depth 0
constexpr float farPlane = 560.0f;       // depth 1
const D3DVECTOR lightDirection = {0.0f, -0.4f, -1.0f};  // where the light travels
constexpr D3DCOLOR materialColour = 0x00F7AD4D;

const char kTitle[] = "ZANTO Environment Mapping";
const char kDescription[] =
    "Environment mapping with a flexible vertex format and multi-texturing. The environment map is ADDed to the "
    "diffuse lighting and this is MODULATEd by the texture.";
const char* const kPictureNames[DEMO_TEXTURE_COUNT] = {"TEX_TEX", "TEX_ENV", "TEX_BACKGROUND"};

// Z-buffer, triple buffering, clear every frame.
constexpr UINT_PTR kPreferences = D3DFE_ZBUFFER | D3DFE_TRIPLEBUFFER | D3DFE_CLEAR;

// Releases whatever the set-up made, in reverse order; safe on a partial set-up.
void ReleaseView() {
    if (demoState.vertexBuffer) {
        demoState.vertexBuffer->Release();
        demoState.vertexBuffer = nullptr;
    }
    std::free(demoState.workVertices);
    demoState.workVertices = nullptr;
    for (IDirectDrawSurface7*& texture : demoState.textures) {
        if (texture) {
            texture->Release();
            texture = nullptr;
        }
    }
}

void SetStageTexture(IDirect3DDevice7* device, DWORD stage, IDirectDrawSurface7* texture, DWORD coordinates,
                     DWORD colourOp, DWORD arg1, DWORD arg2) {
    device->SetTexture(stage, texture);
    device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, coordinates);
    device->SetTextureStageState(stage, D3DTSS_COLOROP, colourOp);
    device->SetTextureStageState(stage, D3DTSS_COLORARG1, arg1);
    if (arg2 != DWORD(-1)) device->SetTextureStageState(stage, D3DTSS_COLORARG2, arg2);
    device->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    device->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTFN_LINEAR);
}

}  // namespace

int CanExecuteFromVideoMemory(IDirect3DDevice7* device) {
    D3DDEVICEDESC7 desc = {};
    device->GetCaps(&desc);
    return (desc.dwDevCaps & D3DDEVCAPS_EXECUTEVIDEOMEMORY) ? 1 : 0;
}

// -- Launch and exit --

BOOL SetupApplication(HINSTANCE hInstance, HWND, char*) {
    HICON icon = LoadIconA(hInstance, "ICON");
    HACCEL accelerators = LoadAcceleratorsA(hInstance, "ACCEL");
    HMENU menu = LoadMenuA(hInstance, "MENU");
    return SetShellPreferences(kTitle, menu, accelerators, icon, kPreferences);
}

void CloseApplication(void) {}

// -- Set-up and tear-down, once per Direct3D set-up --

BOOL InitView(IDirectDraw7* dd, IDirect3D7* d3d, IDirect3DDevice7* device, DWORD width, DWORD height) {
    const ModelMesh& mesh = modelMesh;

    // The demo transforms, lights and projects every vertex itself.
    device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
    device->SetRenderState(D3DRENDERSTATE_CLIPPING, FALSE);
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    device->SetRenderState(D3DRENDERSTATE_EXTENTS, FALSE);

    demoState.screenWidth = int(width);
    demoState.screenHeight = int(height);
    const float w = float(width), h = float(height);
    const float corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    const float texels[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        D3DTLVERTEX& v = demoState.background[i];
        v.sx = corners[i][0];
        v.sy = corners[i][1];
        v.sz = 1.0f;
        v.rhw = 0.5f;
        v.color = 0x00FFFFFF;
        v.specular = 0;
        v.tu = texels[i][0];
        v.tv = texels[i][1];
    }

    // A picture that fails to load leaves its texture null; the frame then draws that stage
    // without a texture.
    D3DTTextureListFormats(device);
    for (int i = 0; i < DEMO_TEXTURE_COUNT; ++i) {
        DDPIXELFORMAT* format = D3DTTextureBestOpaqueFormat(1);
        D3DTTextureLoadBMP(dd, device, kPictureNames[i], 0, 0, 0, D3DTTEXTURE_DITHER | D3DTTEXTURE_MIPMAP_2X2, format,
                           &demoState.textures[i]);
    }

    // Without a vertex buffer, a work array or a first lock the frame has nothing to draw from:
    // the set-up fails here (the shell reports it) rather than later in a frame.
    D3DVERTEXBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwCaps = D3DVBCAPS_WRITEONLY;
    if (!CanExecuteFromVideoMemory(device)) desc.dwCaps |= D3DVBCAPS_SYSTEMMEMORY;
    desc.dwFVF = ENVMAPVERTEX_FVF;
    desc.dwNumVertices = mesh.vertexCount;
    if (FAILED(d3d->CreateVertexBuffer(&desc, &demoState.vertexBuffer, 0)) || !demoState.vertexBuffer) {
        demoState.vertexBuffer = nullptr;
        ReleaseView();
        return FALSE;
    }
    demoState.workVertices = static_cast<D3DTLVERTEX*>(std::malloc(sizeof(D3DTLVERTEX) * mesh.vertexCount));
    if (!demoState.workVertices) {
        ReleaseView();
        return FALSE;
    }

    // The surface texture's coordinates never change: written once here.
    void* data = nullptr;
    if (FAILED(demoState.vertexBuffer->Lock(DDLOCK_WRITEONLY, &data, nullptr)) || !data) {
        ReleaseView();
        return FALSE;
    }
    EnvMapVertex* vertices = static_cast<EnvMapVertex*>(data);
    for (uint32_t i = 0; i < mesh.vertexCount; ++i) {
        vertices[i].tu1 = mesh.texCoords[2 * i];
        vertices[i].tv1 = mesh.texCoords[2 * i + 1];
    }
    demoState.vertexBuffer->Unlock();

    demoState.printerReady = DTPrint3DInit(device, dd, width, height) ? TRUE : FALSE;

    // Both windows sit in the top-left corner; the frame shows one of them (helpPage).
    demoState.helpWindows[0] = D3DTPrint3DCreateTitledWindow(1.0f, 1.333f, 40, kTitle, nullptr);
    demoState.helpWindows[1] = D3DTPrint3DCreateTitledWindow(1.0f, 1.333f, 40, kTitle, kDescription);
    return TRUE;
}

void DestroyView(void) {
    ReleaseView();
    D3DTPrint3DRemoveAllWindows();
    D3DTPrint3DFreeResources();
    demoState.printerReady = FALSE;
}

// -- The frame --

BOOL RenderScene(IDirect3DDevice7* device) {
    const ModelMesh& mesh = modelMesh;
    if (!demoState.vertexBuffer || !demoState.workVertices) return TRUE;  // not set up: nothing to draw

    // The model's orientation follows the absolute tick count: it spins about x and z at one
    // radian a second and rocks about y by up to half a radian.
    D3DMATRIX world;
    Mat4Identity(&world);
    const float t1 = float(GetTickCount());
    const float t2 = float(GetTickCount());
    const float t3 = float(GetTickCount());
    Mat4RotateXYZ(&world, t3 * 0.001f, 0.5f * std::sin(t2 * 0.001f), t1 * 0.001f);

    const int count = int(mesh.vertexCount);
    D3DTLVERTEX* work = demoState.workVertices;
    TransformAndProject(&world, count, mesh.positions, work, demoState.screenWidth, demoState.screenHeight,
                        &eyePosition, &lookTarget, 0.0f, nearPlane, farPlane, fieldOfView, 0.0f);
    ComputeDiffuseLight(&world, count, mesh.normals, work, &lightDirection, materialColour);
    ComputeEnvMapUV(&world, count, mesh.normals, work, &eyePosition, &lookTarget, 0.0f);

    // A buffer that cannot be locked this frame keeps the previous frame's vertices.
    void* data = nullptr;
    if (SUCCEEDED(demoState.vertexBuffer->Lock(DDLOCK_WRITEONLY, &data, nullptr)) && data) {
        EnvMapVertex* vertices = static_cast<EnvMapVertex*>(data);
        for (int i = 0; i < count; ++i) {
            vertices[i].sx = work[i].sx;
            vertices[i].sy = work[i].sy;
            vertices[i].sz = work[i].sz;
            vertices[i].rhw = work[i].rhw;
            vertices[i].diffuse = work[i].color;
            vertices[i].tu0 = work[i].tu;
            vertices[i].tv0 = work[i].tv;
        }
        demoState.vertexBuffer->Unlock();
    }

    device->BeginScene();

    // The background picture over the whole target, at the far end of the depth range.
    SetStageTexture(device, 0, demoState.textures[DEMO_TEXTURE_BACKGROUND], 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                    DWORD(-1));
    device->SetTexture(1, nullptr);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, demoState.background, 4, 0);

    // The model: (environment + diffuse) x texture.
    SetStageTexture(device, 0, demoState.textures[DEMO_TEXTURE_ENVIRONMENT], 0, D3DTOP_ADD, D3DTA_TEXTURE,
                    D3DTA_CURRENT);
    SetStageTexture(device, 1, demoState.textures[DEMO_TEXTURE_SURFACE], 1, D3DTOP_MODULATE, D3DTA_TEXTURE,
                    D3DTA_CURRENT);
    size_t offset = 0;
    for (uint32_t s = 0; s < mesh.stripCount; ++s) {
        const DWORD indexCount = DWORD(mesh.stripLengths[s]) + 2;
        device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, demoState.vertexBuffer, 0, mesh.vertexCount,
                                       const_cast<LPWORD>(mesh.stripIndices + offset), indexCount, 0);
        offset += indexCount;
    }

    if (demoState.helpVisible && demoState.printerReady)
        D3DTPrint3DDisplayWindow(demoState.helpWindows[demoState.helpPage]);

    device->EndScene();
    return TRUE;
}

// -- The Options menu: F3 shows or hides the help, F2 and F1 turn its pages --

LRESULT AppWindowProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_COMMAND) return 0;
    switch (LOWORD(wParam)) {
    case IDM_TOGGLEHELP:
        demoState.helpVisible ^= 1;
        break;
    case IDM_NEXTPAGE:
        if (++demoState.helpPage > 1) demoState.helpPage = 0;
        break;
    case IDM_PREVPAGE:
        if (--demoState.helpPage < 0) demoState.helpPage = 1;
        break;
    }
    return 0;
}
