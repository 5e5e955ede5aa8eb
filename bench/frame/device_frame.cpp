// The frame benchmark's workload through the Direct3D 7 device API: DirectDraw surfaces for the
// target, Z-buffer and textures, a vertex buffer locked every frame for the tube, and the same
// state changes and draw calls as the demo and the text printer make.
#include "device_frame.h"

#include <cstring>
#include <vector>

#include "d3d.h"
#include "frame_scene.h"
#include "frame_states.h"
#include "pixel/pixel.h"

namespace frame {

namespace {

// Draws the shared scene through DirectDraw and Direct3D 7 objects that are created once and
// reused for every frame. The constructor builds them in order of dependency and sets ok_ only
// after the last one, so Render does nothing on a partly built set, while the destructor still
// releases whatever exists. Each Render call animates the scene, copies the new tube vertices into
// the vertex buffer, draws background, tube and help window in that order, and finally locks the
// target to wait for the result.
template <typename T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Must describe TLVertex2 field by field: position with rhw, two colours and two texture
// coordinate pairs, 16 + 4 + 4 + 16 = 40 bytes. XYZRHW marks the vertices as already in screen
// space, so the device neither transforms nor lights them.
constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

}  // namespace

// Every pointer starts as null, which lets the destructor run after a constructor that returned
// early.
struct DeviceFrame::Objects {
    IDirectDraw7* dd = nullptr;
    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirectDrawSurface7* zbuffer = nullptr;
    IDirect3DDevice7* device = nullptr;
    IDirectDrawSurface7* textures[5] = {};
    IDirect3DVertexBuffer7* vb = nullptr;
};

DeviceFrame::DeviceFrame(Scene& scene, int bpp, bool reference) : scene_(scene), o_(new Objects) {
    Objects& o = *o_;
    if (DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&o.dd), IID_IDirectDraw7, nullptr) != DD_OK) return;
    if (o.dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL) != DD_OK) return;
    if (o.dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(&o.d3d)) != DD_OK) return;
    auto surface = [&](DWORD caps, uint32_t w, uint32_t h, varnel::pixel::Format f, IDirectDrawSurface7** out) {
        DDSURFACEDESC2 sd{};
        sd.dwSize = sizeof(sd);
        sd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        sd.dwWidth = w;
        sd.dwHeight = h;
        sd.ddsCaps.dwCaps = caps;
        varnel::pixel::Describe(f, &sd.ddpfPixelFormat);
        return o.dd->CreateSurface(&sd, out, nullptr) == DD_OK;
    };
    const bool sixteen = bpp == 16;
    // The Z-buffer has to be attached to the target before CreateDevice, because the device takes
    // its depth buffer from the target's attachments. Any bpp other than 16 selects the 32-bit
    // formats.
    if (!surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, scene.width, scene.height,
                 sixteen ? varnel::pixel::Format::R5G6B5 : varnel::pixel::Format::X8R8G8B8, &o.target) ||
        !surface(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, scene.width, scene.height,
                 sixteen ? varnel::pixel::Format::D16 : varnel::pixel::Format::D24S8, &o.zbuffer) ||
        o.target->AddAttachedSurface(o.zbuffer) != DD_OK) {
        return;
    }
    if (o.d3d->CreateDevice(reference ? IID_IDirect3DRefDevice : IID_IDirect3DRGBDevice, o.target, &o.device) != D3D_OK) {
        return;
    }
    D3DVIEWPORT7 vp{0, 0, scene.width, scene.height, 0.0f, 1.0f};
    o.device->SetViewport(&vp);
    // Render binds textures by their place in this list: 0 background, 1 and 2 the tube's two
    // stages, 3 font, 4 panel. The first three are opaque and need no alpha bits; the last two
    // keep theirs in A4R4G4B4.
    const Picture* pictures[5] = {&scene.background, &scene.env, &scene.tex, &scene.font, &scene.panel};
    for (int i = 0; i < 5; ++i) {
        const varnel::pixel::Format f = i < 3 ? varnel::pixel::Format::R5G6B5 : varnel::pixel::Format::A4R4G4B4;
        const Picture& p = *pictures[i];
        if (!surface(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, p.width, p.height, f, &o.textures[i])) return;
        DDSURFACEDESC2 sd{};
        sd.dwSize = sizeof(sd);
        if (o.textures[i]->Lock(nullptr, &sd, DDLOCK_WAIT, nullptr) != DD_OK) return;
        for (uint32_t y = 0; y < p.height; ++y) {
            // Rows start lPitch bytes apart, which may be more than the picture's own row length.
            varnel::pixel::EncodeRow(f, &p.argb[size_t{y} * p.width], p.width,
                                     static_cast<uint8_t*>(sd.lpSurface) + sd.lPitch * static_cast<LONG>(y));
        }
        o.textures[i]->Unlock(nullptr);
    }
    D3DVERTEXBUFFERDESC vbd{sizeof(D3DVERTEXBUFFERDESC), D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_WRITEONLY, kFVF,
                            static_cast<DWORD>(scene.tube.size())};
    if (o.d3d->CreateVertexBuffer(&vbd, &o.vb, 0) != D3D_OK) return;
    ok_ = true;
}

DeviceFrame::~DeviceFrame() {
    Objects& o = *o_;
    SafeRelease(o.vb);
    for (auto*& t : o.textures) SafeRelease(t);
    SafeRelease(o.device);
    SafeRelease(o.zbuffer);
    SafeRelease(o.target);
    SafeRelease(o.d3d);
    SafeRelease(o.dd);
}

void DeviceFrame::Render(int n) {
    if (!ok_) return;
    Objects& o = *o_;
    IDirect3DDevice7* dev = o.device;
    // Rewrites scene_.tube in place, so it has to come before the copy into the vertex buffer.
    scene_.Animate(n);
    // Colour needs no clear, since the background quad spans the whole target.
    dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    void* data = nullptr;
    DWORD size = 0;
    if (o.vb->Lock(DDLOCK_WRITEONLY | DDLOCK_WAIT, &data, &size) == D3D_OK) {
        std::memcpy(data, scene_.tube.data(), scene_.tube.size() * sizeof(TLVertex2));
        o.vb->Unlock();
    }
    dev->BeginScene();
    for (const RenderState& rs : kFrameRenderStates) dev->SetRenderState(rs.type, rs.value);
    auto stages = [&](const auto& list) {
        for (const StageState& st : list) dev->SetTextureStageState(st.stage, st.type, st.value);
    };
    auto renderStates = [&](const auto& list) {
        for (const RenderState& rs : list) dev->SetRenderState(rs.type, rs.value);
    };
    // Background.
    dev->SetTexture(0, o.textures[0]);
    dev->SetTexture(1, nullptr);
    stages(kBackgroundStages);
    dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, kFVF, scene_.backgroundQuad.data(), 4, 0);
    // The tube, strip by strip from the vertex buffer.
    dev->SetTexture(0, o.textures[1]);
    dev->SetTexture(1, o.textures[2]);
    stages(kTubeStages);
    for (int s = 0; s < kStrips; ++s) {
        // Indices count from the start of the buffer, so each strip passes the full vertex range
        // and only the index pointer moves on.
        dev->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, o.vb, 0, static_cast<DWORD>(scene_.tube.size()),
                                    scene_.tubeIndices.data() + s * kStripIndices, kStripIndices, 0);
    }
    // The help window with the text printer's states.
    renderStates(kHelpRenderStates);
    stages(kHelpStages);
    // The tube left its second texture bound to stage 1.
    dev->SetTexture(1, nullptr);
    dev->SetTexture(0, o.textures[4]);
    dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kFVF, scene_.panelVertices.data(), 16, scene_.panelIndices.data(), 54, 0);
    dev->SetTexture(0, o.textures[3]);
    for (int s = 0; s < 3; ++s) {
        // Here the vertex pointer moves and the indices stay: the first 120 indices cover vertices
        // 0 to 79, and string 2 applies them from vertex 160 on.
        dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kFVF, scene_.glyphs.data() + s * 80, 80, scene_.glyphIndices.data(),
                                  120, 0);
    }
    renderStates(kRestoredRenderStates);
    dev->EndScene();
    // The frame is done when the target can be locked.
    DDSURFACEDESC2 sd{};
    sd.dwSize = sizeof(sd);
    if (o.target->Lock(nullptr, &sd, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) == DD_OK) o.target->Unlock(nullptr);
}

}  // namespace frame
