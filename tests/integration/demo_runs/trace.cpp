// envmap_traced: the demo with its set-up callbacks watched. The demo's scene.cpp is compiled
// for this program with its InitView, DestroyView and RenderScene renamed (DemoInitView, ...);
// the shell calls the watchers below instead, which log each call on the debug output and what
// went wrong with the order:
//
//   DemoTrace : InitView 640x480 RGB -> 1
//   DemoTrace : DestroyView after 12 frames
//   DemoTrace : *ERROR* <what>
//
// It also checks, before each DestroyView, that nothing but the demo holds its vertex buffer and
// that its textures are held by the demo and the texture stages they are bound to, nothing else.

#include <cstdarg>
#include <cstdio>

#include "d3dfe.h"
#include "scene.h"

BOOL DemoInitView(IDirectDraw7* dd, IDirect3D7* d3d, IDirect3DDevice7* device, DWORD width, DWORD height);
void DemoDestroyView(void);
BOOL DemoRenderScene(IDirect3DDevice7* device);

namespace {

bool viewSetUp = false;
int frames = 0;
IDirect3DDevice7* viewDevice = nullptr;  // the device of the current view

// References to `object`, learnt by taking one and giving it back.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    OutputDebugStringA(line);
}

const char* DeviceKind(IDirect3DDevice7* device) {
    D3DDEVICEDESC7 desc = {};
    if (!device || FAILED(device->GetCaps(&desc))) return "?";
    if (desc.deviceGUID == IID_IDirect3DRGBDevice) return "RGB";
    if (desc.deviceGUID == IID_IDirect3DRefDevice) return "REF";
    if (desc.deviceGUID == IID_IDirect3DHALDevice) return "HAL";
    if (desc.deviceGUID == IID_IDirect3DTnLHalDevice) return "TNLHAL";
    return "other";
}

}  // namespace

BOOL InitView(IDirectDraw7* dd, IDirect3D7* d3d, IDirect3DDevice7* device, DWORD width, DWORD height) {
    if (viewSetUp) Log("DemoTrace : *ERROR* InitView while the previous view is still set up\n");
    const BOOL ok = DemoInitView(dd, d3d, device, width, height);
    Log("DemoTrace : InitView %ux%u %s -> %d\n", width, height, DeviceKind(device), ok);
    viewSetUp = ok != FALSE;
    viewDevice = device;
    frames = 0;
    return ok;
}

void DestroyView(void) {
    if (!viewSetUp) Log("DemoTrace : *ERROR* DestroyView without a view\n");
    if (IDirect3DVertexBuffer7* buffer = demoState.vertexBuffer) {
        const ULONG references = References(buffer);
        if (references != 1) Log("DemoTrace : *ERROR* the vertex buffer has %u references\n", unsigned(references));
    }
    for (IDirectDrawSurface7* texture : demoState.textures) {
        if (!texture) continue;
        ULONG expected = 1;
        for (DWORD stage = 0; viewDevice && stage < 2; ++stage) {
            IDirectDrawSurface7* bound = nullptr;
            if (SUCCEEDED(viewDevice->GetTexture(stage, &bound)) && bound) {
                expected += bound == texture;
                bound->Release();
            }
        }
        const ULONG references = References(texture);
        if (references != expected)
            Log("DemoTrace : *ERROR* a texture has %u references, %u expected\n", unsigned(references), unsigned(expected));
    }
    DemoDestroyView();
    if (demoState.vertexBuffer || demoState.workVertices) Log("DemoTrace : *ERROR* DestroyView left its buffers\n");
    Log("DemoTrace : DestroyView after %d frames\n", frames);
    viewSetUp = false;
}

BOOL RenderScene(IDirect3DDevice7* device) {
    if (!viewSetUp) Log("DemoTrace : *ERROR* RenderScene without a view\n");
    ++frames;
    return DemoRenderScene(device);
}
