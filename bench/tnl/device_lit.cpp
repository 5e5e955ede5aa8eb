// The lit frame through the device API: see device_lit.h.
#include "device_lit.h"

#include <cstring>

#include "d3d.h"
#include "lit_scene.h"
#include "pixel/pixel.h"

namespace lit {

namespace {

// A null pointer is skipped, so objects that were never created can be passed in, and the pointer
// is cleared so that a second call does nothing.
template <typename T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

// Every pointer starts null, so the destructor can release exactly what a constructor that
// returned early had reached.
struct DeviceLit::Objects {
    IDirectDraw7* dd = nullptr;
    IDirect3D7* d3d = nullptr;
    IDirectDrawSurface7* target = nullptr;
    IDirectDrawSurface7* zbuffer = nullptr;
    IDirect3DDevice7* device = nullptr;
    // Background, environment map, model texture, font and panel, in the order the constructor
    // uploads them; Render picks them by index.
    IDirectDrawSurface7* textures[5] = {};
    IDirect3DVertexBuffer7* model = nullptr;
};

// Each failed step returns with ok_ still false, which makes Render do nothing and Pixels return
// an empty vector. The scene is held by reference and read on every frame, so it must outlive this
// object.
DeviceLit::DeviceLit(const Scene& scene, bool reference) : scene_(scene), o_(new Objects) {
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
    // The Z-buffer has the target's size and is attached before CreateDevice, because a Direct3D 7
    // device enables depth testing by default only when its target already has one.
    if (!surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, scene.width, scene.height,
                 varnel::pixel::Format::X8R8G8B8, &o.target) ||
        !surface(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, scene.width, scene.height, varnel::pixel::Format::D24S8,
                 &o.zbuffer) ||
        o.target->AddAttachedSurface(o.zbuffer) != DD_OK)
        return;
    if (o.d3d->CreateDevice(reference ? IID_IDirect3DRefDevice : IID_IDirect3DRGBDevice, o.target, &o.device) != D3D_OK)
        return;
    const Picture* pictures[5] = {&scene.background, &scene.env, &scene.tex, &scene.font, &scene.panel};
    for (int i = 0; i < 5; ++i) {
        // The first three pictures are opaque and take 565; font and panel carry alpha for the
        // blended help window and take 4444.
        const varnel::pixel::Format f = i < 3 ? varnel::pixel::Format::R5G6B5 : varnel::pixel::Format::A4R4G4B4;
        const Picture& p = *pictures[i];
        if (!surface(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, p.width, p.height, f, &o.textures[i])) return;
        DDSURFACEDESC2 sd{};
        sd.dwSize = sizeof(sd);
        if (o.textures[i]->Lock(nullptr, &sd, DDLOCK_WAIT, nullptr) != DD_OK) return;
        // Rows are placed by lPitch, which may exceed the row's own bytes: 256 pixels of 16 bits
        // fill 512 bytes, but the next row starts where the pitch says.
        for (uint32_t y = 0; y < p.height; ++y)
            varnel::pixel::EncodeRow(f, &p.argb[size_t{y} * p.width], p.width,
                                     static_cast<uint8_t*>(sd.lpSurface) + sd.lPitch * static_cast<LONG>(y));
        o.textures[i]->Unlock(nullptr);
    }
    // The model never changes: an optimized buffer.
    D3DVERTEXBUFFERDESC vbd{sizeof(D3DVERTEXBUFFERDESC), D3DVBCAPS_SYSTEMMEMORY, kModelFVF,
                            static_cast<DWORD>(scene.model.size())};
    if (o.d3d->CreateVertexBuffer(&vbd, &o.model, 0) != D3D_OK) return;
    void* data = nullptr;
    if (o.model->Lock(DDLOCK_WRITEONLY | DDLOCK_WAIT, &data, nullptr) != D3D_OK) return;
    // This is a raw copy, so ModelVertex must have exactly the layout that kModelFVF describes.
    std::memcpy(data, scene.model.data(), scene.model.size() * sizeof(ModelVertex));
    o.model->Unlock();
    // Optimize comes after the fill, since an optimized vertex buffer can no longer be locked.
    if (o.model->Optimize(o.device, 0) != D3D_OK) return;

    // The state set from here on holds for every frame. Render adds the world matrix and the
    // textures, stages, depth function and blending that change between its three parts.
    IDirect3DDevice7* d = o.device;
    D3DMATRIX view = scene.view, projection = scene.projection, env = scene.envMatrix;
    d->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
    d->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &projection);
    d->SetTransform(D3DTRANSFORMSTATE_TEXTURE0, &env);
    for (DWORD i = 0; i < 3; ++i) {
        D3DLIGHT7 l = scene.lights[i];
        d->SetLight(i, &l);
        d->LightEnable(i, TRUE);
    }
    D3DMATERIAL7 m = scene.material;
    d->SetMaterial(&m);
    d->SetRenderState(D3DRENDERSTATE_AMBIENT, scene.ambient);
    d->SetRenderState(D3DRENDERSTATE_NORMALIZENORMALS, TRUE);
    ok_ = true;
}

DeviceLit::~DeviceLit() {
    Objects& o = *o_;
    // Resources are released before the device, and the device before the Direct3D and DirectDraw
    // objects that created everything.
    SafeRelease(o.model);
    for (auto*& t : o.textures) SafeRelease(t);
    SafeRelease(o.device);
    SafeRelease(o.zbuffer);
    SafeRelease(o.target);
    SafeRelease(o.d3d);
    SafeRelease(o.dd);
}

void DeviceLit::Render(int n) {
    if (!ok_) return;
    Objects& o = *o_;
    IDirect3DDevice7* d = o.device;
    auto stage = [&](DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v) { d->SetTextureStageState(s, t, v); };
    // Only depth is cleared: the background quad covers the whole target and so replaces the
    // previous frame's colours.
    d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    d->BeginScene();
    // Background: the picture alone.
    d->SetTexture(0, o.textures[0]);
    d->SetTexture(1, nullptr);
    stage(0, D3DTSS_TEXCOORDINDEX, 0);
    stage(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    stage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    stage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Undoes the alpha MODULATE that the help window left on this stage in the previous frame.
    stage(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    stage(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    stage(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // The quad lies at z = 1, equal to the cleared depth, so it passes the LESSEQUAL test and the
    // model still lands in front of it.
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, kScreenFVF, const_cast<ScreenVertex*>(scene_.backgroundQuad.data()), 4, 0);
    // The model: lit, the environment map from the reflection vector added, the texture modulating.
    D3DMATRIX world = scene_.World(n);
    d->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
    d->SetTexture(0, o.textures[1]);
    d->SetTexture(1, o.textures[2]);
    stage(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    stage(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    // On stage 0 CURRENT is the lit vertex colour, and COLORARG1 is still the texture from the
    // background pass. The sum saturates at 1 before stage 1 multiplies it by the model texture.
    stage(0, D3DTSS_COLOROP, D3DTOP_ADD);
    stage(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    stage(1, D3DTSS_TEXCOORDINDEX, 0);
    stage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    stage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    stage(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    stage(1, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    stage(1, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    const DWORD count = static_cast<DWORD>(scene_.model.size());
    // Each strip is a separate call because consecutive strips are not joined by linking
    // triangles. Its indices may refer to any model vertex, so the full vertex range is passed
    // each time.
    for (int s = 0; s < kStrips; ++s)
        d->DrawIndexedPrimitiveVB(D3DPT_TRIANGLESTRIP, o.model, 0, count,
                                  const_cast<uint16_t*>(scene_.modelIndices.data()) + s * kStripIndices, kStripIndices, 0);
    // The help window: texture times diffuse, blended, always in front.
    d->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    stage(0, D3DTSS_TEXCOORDINDEX, 0);
    stage(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    stage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    stage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    stage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    stage(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    stage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetTexture(1, nullptr);
    // The panel goes first: with the depth test always passing, drawing order alone puts the
    // letters on top.
    d->SetTexture(0, o.textures[4]);
    d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kScreenFVF, const_cast<ScreenVertex*>(scene_.panelVertices.data()),
                            DWORD(scene_.panelVertices.size()), const_cast<uint16_t*>(scene_.panelIndices.data()),
                            DWORD(scene_.panelIndices.size()), 0);
    d->SetTexture(0, o.textures[3]);
    // One call per text line of 20 glyphs: 80 vertices and 120 indices. The vertex pointer moves
    // while the indices stay, so indices 0..79 reach vertices 160..239 when s is 2.
    for (int s = 0; s < 3; ++s)
        d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kScreenFVF, const_cast<ScreenVertex*>(scene_.glyphs.data()) + s * 80, 80,
                                const_cast<uint16_t*>(scene_.glyphIndices.data()), 120, 0);
    // The next frame's background and model rely on these two states, and nothing else sets them
    // back.
    d->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    d->EndScene();
    // The frame is done when the target can be locked.
    DDSURFACEDESC2 sd{};
    sd.dwSize = sizeof(sd);
    if (o.target->Lock(nullptr, &sd, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) == DD_OK) o.target->Unlock(nullptr);
}

std::vector<uint32_t> DeviceLit::Pixels() const {
    std::vector<uint32_t> out;
    if (!ok_) return out;
    DDSURFACEDESC2 sd{};
    sd.dwSize = sizeof(sd);
    if (o_->target->Lock(nullptr, &sd, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) != DD_OK) return out;
    // Widening before the multiplication keeps the pixel count from wrapping at 32 bits. The
    // output is packed at dwWidth pixels per row, whatever the surface's pitch in bytes.
    out.resize(size_t{sd.dwWidth} * sd.dwHeight);
    varnel::pixel::DecodeImage(varnel::pixel::Format::X8R8G8B8, sd.lpSurface, sd.lPitch, sd.dwWidth, sd.dwHeight,
                               out.data(), sd.dwWidth, nullptr);
    o_->target->Unlock(nullptr);
    return out;
}

}  // namespace lit
