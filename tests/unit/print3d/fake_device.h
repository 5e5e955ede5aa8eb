// A recording DirectDraw object and Direct3D device for the text printer's tests: surfaces
// with real memory and reference counts, device states in maps, and every indexed draw kept
// with the states it was drawn with. Faults can be injected by call number.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "d3d.h"

namespace print3d_test {

// Serves as the whole body of an interface method, so a call the fakes do not model comes back as
// a failed HRESULT instead of a silent success. It is undefined again at the end of the header to
// keep the name out of the including tests.
#define FAKE_UNSUPPORTED \
    { return DDERR_UNSUPPORTED; }

// A 16-bit surface in ordinary memory. It starts with the one reference that CreateSurface hands
// to its caller, but its lifetime belongs to FakeDirectDraw, so tests can still read its pixels
// after the code under test has released it.
struct FakeSurface : IDirectDrawSurface7 {
    DDSURFACEDESC2 desc{};      // as created
    LONG pitch = 0;             // bytes a row, as Lock reports it
    std::vector<uint8_t> memory;
    ULONG refs = 1;
    // Set by CreateSurface when this surface's call number matches failLockOf; Lock then refuses.
    bool failLock = false;

    // Joins two bytes, low one first, at y * pitch + 2 * x. With a pitch of 520, pixel (3, 2)
    // starts at byte 1046. The coordinates are not checked and must lie inside the surface.
    uint16_t Pixel(DWORD x, DWORD y) const {
        const uint8_t* p = &memory[size_t(y) * pitch + 2 * x];
        return uint16_t(p[0] | p[1] << 8);
    }

    HRESULT QueryInterface(REFIID, LPVOID*) override FAKE_UNSUPPORTED;
    ULONG AddRef() override { return ++refs; }
    // Reaching zero deletes nothing; it only makes LiveSurfaces stop counting the surface.
    ULONG Release() override { return --refs; }  // kept alive by the fake for inspection
    HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7) override FAKE_UNSUPPORTED;
    HRESULT Blt(LPRECT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD, LPDDBLTFX) override FAKE_UNSUPPORTED;
    HRESULT DeleteAttachedSurface(DWORD, LPDIRECTDRAWSURFACE7) override FAKE_UNSUPPORTED;
    HRESULT EnumAttachedSurfaces(LPVOID, LPDDENUMSURFACESCALLBACK7) override FAKE_UNSUPPORTED;
    HRESULT Flip(LPDIRECTDRAWSURFACE7, DWORD) override FAKE_UNSUPPORTED;
    HRESULT GetAttachedSurface(LPDDSCAPS2, LPDIRECTDRAWSURFACE7*) override FAKE_UNSUPPORTED;
    HRESULT GetBltStatus(DWORD) override FAKE_UNSUPPORTED;
    HRESULT GetCaps(LPDDSCAPS2 caps) override {
        *caps = desc.ddsCaps;
        return DD_OK;
    }
    HRESULT GetClipper(LPDIRECTDRAWCLIPPER*) override FAKE_UNSUPPORTED;
    HRESULT GetColorKey(DWORD, LPDDCOLORKEY) override FAKE_UNSUPPORTED;
    HRESULT GetDC(HDC*) override FAKE_UNSUPPORTED;
    HRESULT GetFlipStatus(DWORD) override FAKE_UNSUPPORTED;
    HRESULT GetPalette(LPDIRECTDRAWPALETTE*) override FAKE_UNSUPPORTED;
    HRESULT GetPixelFormat(LPDDPIXELFORMAT pf) override {
        *pf = desc.ddpfPixelFormat;
        return DD_OK;
    }
    // Returns the description as the creator passed it. The real pitch is reported by Lock alone.
    HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 d) override {
        *d = desc;
        return DD_OK;
    }
    HRESULT IsLost() override { return DD_OK; }
    HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 d, DWORD, HANDLE) override {
        // Only whole-surface locks are modelled, so a rectangle is rejected. The caller must also
        // have set dwSize, which catches a descriptor passed in without being initialised.
        if (failLock || rect || !d || d->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
        *d = desc;
        // Pitch and pointer must be written after the description is copied, or the copy would
        // overwrite them with the creator's values.
        d->lPitch = pitch;
        d->lpSurface = memory.data();
        return DD_OK;
    }
    HRESULT ReleaseDC(HDC) override FAKE_UNSUPPORTED;
    HRESULT Restore() override { return DD_OK; }
    HRESULT SetClipper(LPDIRECTDRAWCLIPPER) override FAKE_UNSUPPORTED;
    HRESULT SetColorKey(DWORD, LPDDCOLORKEY) override FAKE_UNSUPPORTED;
    HRESULT SetPalette(LPDIRECTDRAWPALETTE) override FAKE_UNSUPPORTED;
    HRESULT Unlock(LPRECT) override { return DD_OK; }
    HRESULT GetDDInterface(LPVOID*) override FAKE_UNSUPPORTED;
};

// Creates and owns the fake surfaces. The three fault and pitch settings are read during
// CreateSurface, so a test has to set them before the call they are meant to affect.
struct FakeDirectDraw : IDirectDraw7 {
    std::vector<std::unique_ptr<FakeSurface>> surfaces;  // every surface ever created
    DWORD creations = 0;
    DWORD failCreation = 0;  // the Nth CreateSurface fails (1-based); 0 = never
    DWORD failLockOf = 0;    // the Nth created surface refuses to lock
    LONG extraPitch = 0;     // bytes added to each row of system-memory surfaces

    HRESULT QueryInterface(REFIID, LPVOID*) override FAKE_UNSUPPORTED;
    // References to this object are not tracked; the fixed counts merely look plausible, and the
    // test owns the object itself.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateClipper(DWORD, LPDIRECTDRAWCLIPPER*, IUnknown*) override FAKE_UNSUPPORTED;
    HRESULT CreatePalette(DWORD, LPPALETTEENTRY, LPDIRECTDRAWPALETTE*, IUnknown*) override FAKE_UNSUPPORTED;
    HRESULT CreateSurface(LPDDSURFACEDESC2 d, LPDIRECTDRAWSURFACE7* out, IUnknown*) override {
        // Counted before the comparison, which makes the numbers 1-based. A failed call counts
        // too, so after failCreation = 1 the first entry in surfaces is creation number 2 as far
        // as failLockOf is concerned.
        ++creations;
        if (creations == failCreation) return DDERR_OUTOFMEMORY;
        auto s = std::make_unique<FakeSurface>();
        s->desc = *d;
        // Two bytes a pixel are assumed whatever the requested format. With a width of 256 and
        // extraPitch = 8, a system-memory surface gets 520 bytes a row and any other 512, which
        // exposes code that takes the pitch to be twice the width.
        s->pitch = LONG(d->dwWidth * 2) + ((d->ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY) ? extraPitch : 0);
        // The fill makes a pixel nobody wrote read as 0xCDCD, so it cannot be mistaken for one
        // deliberately cleared to zero.
        s->memory.assign(size_t(s->pitch) * d->dwHeight, 0xCD);
        s->failLock = creations == failLockOf;
        *out = s.get();
        // Moving the unique_ptr leaves the surface where it is on the heap, so the pointer already
        // handed out stays valid, also when the vector grows later.
        surfaces.push_back(std::move(s));
        return DD_OK;
    }
    HRESULT EnumDisplayModes(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMMODESCALLBACK2) override FAKE_UNSUPPORTED;
    HRESULT FlipToGDISurface() override FAKE_UNSUPPORTED;
    HRESULT GetCaps(LPDDCAPS, LPDDCAPS) override FAKE_UNSUPPORTED;
    HRESULT GetDisplayMode(LPDDSURFACEDESC2) override FAKE_UNSUPPORTED;
    HRESULT GetMonitorFrequency(LPDWORD) override FAKE_UNSUPPORTED;
    HRESULT GetAvailableVidMem(LPDDSCAPS2, LPDWORD, LPDWORD) override FAKE_UNSUPPORTED;
    HRESULT RestoreDisplayMode() override FAKE_UNSUPPORTED;
    HRESULT SetCooperativeLevel(HWND, DWORD) override FAKE_UNSUPPORTED;
    HRESULT SetDisplayMode(DWORD, DWORD, DWORD, DWORD, DWORD) override FAKE_UNSUPPORTED;
    HRESULT WaitForVerticalBlank(DWORD, HANDLE) override FAKE_UNSUPPORTED;
    HRESULT TestCooperativeLevel() override { return DD_OK; }
    HRESULT RestoreAllSurfaces() override { return DD_OK; }

    // Adds 1 for each surface that still has a reference. Zero after cleanup means that both the
    // creator's reference and those taken by SetTexture were given back.
    DWORD LiveSurfaces() const {
        DWORD live = 0;
        for (const auto& s : surfaces) live += s->refs > 0;
        return live;
    }
};

// One DrawIndexedPrimitive: its vertices in index order and what was set when it ran.
struct Draw {
    DWORD fvf = 0;
    std::vector<D3DTLVERTEX> vertices;
    std::vector<WORD> indices;
    // Kept without a reference, so recording a draw does not disturb the counts. It can be used as
    // long as the FakeDirectDraw that created the surface exists.
    LPDIRECTDRAWSURFACE7 texture = nullptr;
    // A full copy of the device's map at the time of the draw, so states restored afterwards do
    // not alter the record.
    std::map<int, DWORD> renderStates;
    // Keyed by stage first, then by state type.
    std::map<std::pair<DWORD, int>, DWORD> stageStates;
};

// Keeps states in maps and textures in eight slots, and copies them into a Draw on each accepted
// DrawIndexedPrimitive. The members are public so that a test can preset states or caps and
// inspect what is left afterwards.
struct FakeDevice : IDirect3DDevice7 {
    D3DDEVICEDESC7 caps{};
    std::map<int, DWORD> renderStates;
    std::map<std::pair<DWORD, int>, DWORD> stageStates;
    LPDIRECTDRAWSURFACE7 textures[8] = {};
    std::vector<Draw> draws;
    bool failLoad = false;

    FakeDevice() {
        caps.deviceGUID = IID_IDirect3DRGBDevice;
        // Claims support for all eight depth comparison functions. A test that needs a weaker
        // device can change caps after construction.
        caps.dpcTriCaps.dwZCmpCaps = 0xFF;
    }

    HRESULT QueryInterface(REFIID, LPVOID*) override FAKE_UNSUPPORTED;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetCaps(LPD3DDEVICEDESC7 d) override {
        *d = caps;
        return D3D_OK;
    }
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK, LPVOID) override FAKE_UNSUPPORTED;
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT GetDirect3D(LPDIRECT3D7*) override FAKE_UNSUPPORTED;
    HRESULT SetRenderTarget(LPDIRECTDRAWSURFACE7, DWORD) override FAKE_UNSUPPORTED;
    HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7*) override FAKE_UNSUPPORTED;
    HRESULT Clear(DWORD, LPD3DRECT, DWORD, D3DCOLOR, D3DVALUE, DWORD) override FAKE_UNSUPPORTED;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override FAKE_UNSUPPORTED;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override FAKE_UNSUPPORTED;
    HRESULT SetViewport(LPD3DVIEWPORT7) override FAKE_UNSUPPORTED;
    HRESULT GetViewport(LPD3DVIEWPORT7) override FAKE_UNSUPPORTED;
    HRESULT SetRenderState(D3DRENDERSTATETYPE type, DWORD value) override {
        renderStates[type] = value;
        return D3D_OK;
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE type, LPDWORD value) override {
        *value = renderStates.count(type) ? renderStates[type] : 0;
        return D3D_OK;
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE, DWORD, LPVOID, DWORD, DWORD) override FAKE_UNSUPPORTED;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertexCount, LPWORD indices,
                                 DWORD indexCount, DWORD) override {
        if (type != D3DPT_TRIANGLELIST) return DDERR_INVALIDPARAMS;
        Draw d;
        d.fvf = fvf;
        // The vertices are read as D3DTLVERTEX whatever fvf says, so the caller must pass that
        // layout. fvf is recorded for the test to check.
        const D3DTLVERTEX* v = static_cast<const D3DTLVERTEX*>(vertices);
        d.vertices.assign(v, v + vertexCount);
        d.indices.assign(indices, indices + indexCount);
        // An index beyond the vertex array fails the call before anything is stored, so draws
        // holds accepted calls only.
        for (WORD i : d.indices)
            if (i >= vertexCount) return DDERR_INVALIDPARAMS;
        // Only the texture of stage 0 is recorded; the stage states below are copied for all
        // stages.
        d.texture = textures[0];
        d.renderStates = renderStates;
        d.stageStates = stageStates;
        draws.push_back(std::move(d));
        return D3D_OK;
    }
    HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE, LPDIRECT3DVERTEXBUFFER7, DWORD, DWORD, DWORD) override FAKE_UNSUPPORTED;
    HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE, LPDIRECT3DVERTEXBUFFER7, DWORD, DWORD, LPWORD, DWORD,
                                   DWORD) override FAKE_UNSUPPORTED;
    HRESULT GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* texture) override {
        *texture = textures[stage];
        // Follows the COM rule that a returned interface carries its own reference. A caller that
        // saves the texture and forgets to release it will show up in LiveSurfaces.
        if (*texture) (*texture)->AddRef();
        return D3D_OK;
    }
    HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) override {
        // The new texture gains its reference before the old one loses its own, so setting the
        // same texture again cannot take its count through zero. Setting null just gives back the
        // slot's reference.
        if (texture) texture->AddRef();
        if (textures[stage]) textures[stage]->Release();
        textures[stage] = texture;
        return D3D_OK;
    }
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, LPDWORD value) override {
        const auto key = std::make_pair(stage, int(type));
        *value = stageStates.count(key) ? stageStates[key] : 0;
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
        // Stages are not limited here, unlike textures, which has eight slots.
        stageStates[std::make_pair(stage, int(type))] = value;
        return D3D_OK;
    }
    HRESULT ValidateDevice(LPDWORD) override FAKE_UNSUPPORTED;
    // Copies the whole source to the top left of the destination and ignores the point, rectangle
    // and flags. Both arguments must be FakeSurface objects, and the destination must be at least
    // as large as the source.
    HRESULT Load(LPDIRECTDRAWSURFACE7 dst, LPPOINT, LPDIRECTDRAWSURFACE7 src, LPRECT, DWORD) override {
        if (failLoad) return DDERR_GENERIC;
        auto* d = static_cast<FakeSurface*>(dst);
        auto* s = static_cast<FakeSurface*>(src);
        // Goes row by row with a separate pitch for each side, since extraPitch pads system-memory
        // surfaces only. Copying the block in one piece would shift each row after the first.
        for (DWORD y = 0; y < s->desc.dwHeight; ++y)
            for (DWORD x = 0; x < 2 * s->desc.dwWidth; ++x) d->memory[y * d->pitch + x] = s->memory[y * s->pitch + x];
        return D3D_OK;
    }
    HRESULT PreLoad(LPDIRECTDRAWSURFACE7) override FAKE_UNSUPPORTED;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override FAKE_UNSUPPORTED;
    HRESULT SetMaterial(LPD3DMATERIAL7) override FAKE_UNSUPPORTED;
    HRESULT GetMaterial(LPD3DMATERIAL7) override FAKE_UNSUPPORTED;
    HRESULT SetLight(DWORD, LPD3DLIGHT7) override FAKE_UNSUPPORTED;
    HRESULT GetLight(DWORD, LPD3DLIGHT7) override FAKE_UNSUPPORTED;
    HRESULT LightEnable(DWORD, BOOL) override FAKE_UNSUPPORTED;
    HRESULT GetLightEnable(DWORD, BOOL*) override FAKE_UNSUPPORTED;
    HRESULT SetClipPlane(DWORD, D3DVALUE*) override FAKE_UNSUPPORTED;
    HRESULT GetClipPlane(DWORD, D3DVALUE*) override FAKE_UNSUPPORTED;
    HRESULT DrawPrimitiveStrided(D3DPRIMITIVETYPE, DWORD, LPD3DDRAWPRIMITIVESTRIDEDDATA, DWORD, DWORD) override FAKE_UNSUPPORTED;
    HRESULT DrawIndexedPrimitiveStrided(D3DPRIMITIVETYPE, DWORD, LPD3DDRAWPRIMITIVESTRIDEDDATA, DWORD, LPWORD, DWORD,
                                        DWORD) override FAKE_UNSUPPORTED;
    HRESULT ComputeSphereVisibility(LPD3DVECTOR, LPD3DVALUE, DWORD, DWORD, LPDWORD) override FAKE_UNSUPPORTED;
};

#undef FAKE_UNSUPPORTED

}  // namespace print3d_test
