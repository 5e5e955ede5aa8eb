// IDirect3DDevice7: lifetime, capabilities and formats, scenes, render targets, viewport,
// transforms, render and texture-stage states, and texture binding. Drawing and clearing are
// in draw.cpp, Load in load.cpp, ValidateDevice in states.cpp, materials, lights, clip planes
// and the vertex pipeline's state in lighting.cpp.
#include <cmath>
#include <new>

#include "d3d/objects.h"

namespace varnel::d3d {

namespace {

// Gives null for the null device, so Flush, RunOnThreads, BeginScene and EndScene test raster_
// before they use it.
std::unique_ptr<raster::Rasterizer> MakeRasterizer(machine::DeviceKind kind) {
    switch (kind) {
        case machine::DeviceKind::Reference: return raster::CreateReferenceRasterizer();
        case machine::DeviceKind::Rgb:
        case machine::DeviceKind::Hal:
        case machine::DeviceKind::TnLHal: return raster::CreateFastRasterizer(-1);
        case machine::DeviceKind::Null: break;
    }
    return nullptr;
}

// The reference device transforms and lights with the plain pipeline, the others with the fast
// one. The null device draws nothing but processes vertices into buffers like any other.
std::unique_ptr<vertex::Pipeline> MakePipeline(machine::DeviceKind kind) {
    return kind == machine::DeviceKind::Reference ? vertex::CreateReferencePipeline() : vertex::CreateFastPipeline();
}

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// The first range also takes in the view and projection matrices, whose values lie between WORLD
// and WORLD3. Values between the two ranges are refused. Callers use the value as an index into
// transforms_, so this check must come first.
bool ValidTransform(D3DTRANSFORMSTATETYPE t) {
    return (t >= D3DTRANSFORMSTATE_WORLD && t <= D3DTRANSFORMSTATE_WORLD3) ||
           (t >= D3DTRANSFORMSTATE_TEXTURE0 && t <= D3DTRANSFORMSTATE_TEXTURE7);
}

// State 0 is refused together with everything from the table size upwards. The number that passes
// is used directly as an index into state_.
bool ValidRenderState(uint32_t state) { return state > 0 && state < raster::kRenderStateCount; }
bool ValidStageState(uint32_t state) { return state > 0 && state < raster::kStageStateCount; }

}  // namespace

// -- Lifetime --

DeviceObject::DeviceObject(Direct3DObject& d3d, const machine::Device& device, ddraw::Surface& target)
    : d3d_(d3d), device_(device), raster_(MakeRasterizer(device.kind)), pipeline_(MakePipeline(device.kind)) {
    // The parent Direct3D object is kept alive for as long as the device exists; the destructor
    // gives this reference back last.
    d3d_.AddRef();
    // device_ is this object's own copy of the description, so the GUID written here is what
    // GetCaps later reports.
    device_.desc.deviceGUID = machine::DeviceGuid(device.kind);
    // Has to precede the default states and ResetViewport, which read depth_ and target_.
    SetTargetSurfaces(target);
    // Z-buffering is on from the start when the target came with a Z-buffer.
    raster::SetDefaultState(&state_, depth_ != nullptr);
    transforms_.fill(Identity());
    ResetViewport();
    ChangedState();
    InstallSurfaceHooks();
    // The device joins the list only once its members are set up, and the destructor takes it off
    // the list before dismantling anything.
    AddDevice(this);
}

// The order matters: pending drawing is finished while the textures and target surfaces are still
// referenced, then those references go, then the rasterizer, and the parent object last.
DeviceObject::~DeviceObject() {
    RemoveDevice(this);
    Flush();
    for (ddraw::Surface*& t : textures_) {
        if (t) t->Interface()->Release();
        t = nullptr;
    }
    ReleaseTargetSurfaces();
    raster_.reset();
    d3d_.Release();
}

// Takes a reference on the target and on its Z-buffer, if it has one, but does not release the
// surfaces held before. A caller replacing a target must save the old pointers and release them
// itself, as SetRenderTarget does.
void DeviceObject::SetTargetSurfaces(ddraw::Surface& target) {
    target_ = &target;
    target_->Interface()->AddRef();
    depth_ = target.AttachedDepth();
    if (depth_) depth_->Interface()->AddRef();
    targetsSet_ = false;
}

void DeviceObject::ReleaseTargetSurfaces() {
    // Queued drawing may still write to these surfaces, so it is completed before their references
    // are dropped.
    Flush();
    if (depth_) depth_->Interface()->Release();
    if (target_) target_->Interface()->Release();
    depth_ = target_ = nullptr;
    targetsSet_ = false;
}

// Covers the whole target with the full depth range: a 640 x 480 target gives {0, 0, 640, 480, 0,
// 1}. The rectangle is held twice, in viewport_ for GetViewport and in state_ for drawing, and the
// two must change together.
void DeviceObject::ResetViewport() {
    viewport_ = D3DVIEWPORT7{0, 0, target_->Width(), target_->Height(), 0.0f, 1.0f};
    state_.viewport = {viewport_.dwX, viewport_.dwY, viewport_.dwWidth, viewport_.dwHeight, viewport_.dvMinZ,
                       viewport_.dvMaxZ};
    ChangedState();
}

void DeviceObject::Flush() {
    if (raster_) raster_->Flush();
}

void DeviceObject::RunOnThreads(int count, const std::function<void(int)>& job) {
    if (raster_) {
        raster_->RunOnThreads(count, job);
        return;
    }
    // Without a rasterizer the jobs run one after another on the calling thread, in index order.
    for (int i = 0; i < count; ++i) job(i);
}

HRESULT DeviceObject::QueryInterface(REFIID riid, LPVOID* ppvObj) {
    if (!ppvObj) return DDERR_INVALIDPARAMS;
    *ppvObj = nullptr;
    // The output was cleared first, so an unsupported interface leaves the caller with null and
    // not an old pointer.
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice7) {
        AddRef();
        *ppvObj = static_cast<IDirect3DDevice7*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG DeviceObject::AddRef() { return refs_.Add(); }

ULONG DeviceObject::Release() {
    bool gone = false;
    const ULONG n = refs_.Drop(&gone, "Direct3D device");
    if (gone) delete this;
    // n is a local variable, so it can still be returned after the object has deleted itself.
    return n;
}

// -- Description --

HRESULT DeviceObject::GetCaps(LPD3DDEVICEDESC7 lpD3DDevDesc) {
    if (!lpD3DDevDesc) return DDERR_INVALIDPARAMS;
    *lpD3DDevDesc = device_.desc;
    return D3D_OK;
}

HRESULT DeviceObject::EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK lpD3DEnumPixelProc, LPVOID lpArg) {
    if (!lpD3DEnumPixelProc) return DDERR_INVALIDPARAMS;
    for (const DDPIXELFORMAT& f : device_.textureFormats) {
        // The callback gets a copy, so whatever it writes there leaves the device's own list
        // unchanged. Cancelling ends the enumeration early but still counts as success.
        DDPIXELFORMAT copy = f;
        if (lpD3DEnumPixelProc(&copy, lpArg) == D3DENUMRET_CANCEL) break;
    }
    return D3D_OK;
}

HRESULT DeviceObject::GetDirect3D(LPDIRECT3D7* lplpD3D) {
    if (!lplpD3D) return DDERR_INVALIDPARAMS;
    d3d_.AddRef();
    *lplpD3D = &d3d_;
    return D3D_OK;
}

// -- Scenes --

HRESULT DeviceObject::BeginScene() {
    // All the refusals come before inScene_ is set, so a failed BeginScene leaves no scene open
    // and must not be paired with EndScene, which would return D3DERR_SCENE_NOT_IN_SCENE.
    if (inScene_) return D3DERR_SCENE_IN_SCENE;
    if (target_->IsLost() || (depth_ && depth_->IsLost())) return DDERR_SURFACELOST;
    if (target_->IsLocked() || (depth_ && depth_->IsLocked())) return DDERR_SURFACEBUSY;
    inScene_ = true;
    if (raster_) raster_->BeginScene();
    return D3D_OK;
}

HRESULT DeviceObject::EndScene() {
    if (!inScene_) return D3DERR_SCENE_NOT_IN_SCENE;
    inScene_ = false;
    if (raster_) raster_->EndScene();
    // Drawing straight into the front buffer (full screen, one buffer): the scene is the frame.
    if (target_->Caps() & DDSCAPS_PRIMARYSURFACE) {
        // The queued drawing has to reach the surface before it is presented, or the frame would
        // be shown incomplete.
        Flush();
        ddraw::PresentRendered(*target_);
    }
    return D3D_OK;
}

// -- Render target --

HRESULT DeviceObject::SetRenderTarget(LPDIRECTDRAWSURFACE7 lpNewRenderTarget, DWORD dwFlags) {
    // Every check is made before anything changes, so a refused call leaves the old target,
    // Z-buffer and viewport in place. Render states and transforms carry over to the new target.
    ddraw::Surface* target = ddraw::SurfaceOf(lpNewRenderTarget);
    if (!target || dwFlags != 0) return DDERR_INVALIDPARAMS;
    if (&target->Owner().Driver() != &target_->Owner().Driver()) return DDERR_INVALIDPARAMS;
    if (const HRESULT hr = CheckRenderTarget(device_, *target); FAILED(hr)) return hr;
    // Take the new surfaces before letting go of the old ones: they may be the same.
    ddraw::Surface* oldTarget = target_;
    ddraw::Surface* oldDepth = depth_;
    // What is still queued was meant for the old surfaces, so it is drawn before the members are
    // switched.
    Flush();
    SetTargetSurfaces(*target);
    if (oldDepth) oldDepth->Interface()->Release();
    oldTarget->Interface()->Release();
    // The old rectangle might reach outside the new target, so the viewport starts again at its
    // full size.
    ResetViewport();
    return D3D_OK;
}

HRESULT DeviceObject::GetRenderTarget(LPDIRECTDRAWSURFACE7* lplpRenderTarget) {
    if (!lplpRenderTarget) return DDERR_INVALIDPARAMS;
    *lplpRenderTarget = target_->Interface();
    (*lplpRenderTarget)->AddRef();
    return D3D_OK;
}

// -- Viewport and transforms --

HRESULT DeviceObject::SetViewport(LPD3DVIEWPORT7 lpViewport) {
    if (!lpViewport) return DDERR_INVALIDPARAMS;
    const D3DVIEWPORT7& v = *lpViewport;
    // The sums are made in 64 bits because 32 would wrap: dwX = 0xFFFFFFFF with dwWidth = 2 would
    // give 1 and pass on a target 640 wide, whereas here it gives 4294967297 and is refused.
    if (v.dwWidth == 0 || v.dwHeight == 0 || uint64_t{v.dwX} + v.dwWidth > target_->Width() ||
        uint64_t{v.dwY} + v.dwHeight > target_->Height())
        return DDERR_INVALIDPARAMS;
    // Written as a negation so that NaN fails too.
    if (!(v.dvMinZ >= 0.0f && v.dvMinZ <= v.dvMaxZ && v.dvMaxZ <= 1.0f)) return DDERR_INVALIDPARAMS;
    viewport_ = v;
    state_.viewport = {v.dwX, v.dwY, v.dwWidth, v.dwHeight, v.dvMinZ, v.dvMaxZ};
    ChangedState();
    return D3D_OK;
}

HRESULT DeviceObject::GetViewport(LPD3DVIEWPORT7 lpViewport) {
    if (!lpViewport) return DDERR_INVALIDPARAMS;
    *lpViewport = viewport_;
    return D3D_OK;
}

HRESULT DeviceObject::SetTransform(D3DTRANSFORMSTATETYPE dtstTransformStateType, LPD3DMATRIX lpD3DMatrix) {
    if (!lpD3DMatrix || !ValidTransform(dtstTransformStateType)) return DDERR_INVALIDPARAMS;
    transforms_[static_cast<size_t>(dtstTransformStateType)] = *lpD3DMatrix;
    // Matrices are kept in transforms_, outside state_, so the change is announced through
    // VertexStateChanged and not ChangedState.
    VertexStateChanged();
    return D3D_OK;
}

// The given matrix goes first: the new matrix is lpD3DMatrix x the current one.
HRESULT DeviceObject::MultiplyTransform(D3DTRANSFORMSTATETYPE dtstTransformStateType, LPD3DMATRIX lpD3DMatrix) {
    if (!lpD3DMatrix || !ValidTransform(dtstTransformStateType)) return DDERR_INVALIDPARAMS;
    D3DMATRIX& m = transforms_[static_cast<size_t>(dtstTransformStateType)];
    // Direct3D multiplies row vectors from the left, so a point meets the given matrix first. With
    // a current translation of 5 along x and a given scale of 2, x = 1 becomes 2 and then 7.
    m = vertex::Multiply(*lpD3DMatrix, m);
    VertexStateChanged();
    return D3D_OK;
}

HRESULT DeviceObject::GetTransform(D3DTRANSFORMSTATETYPE dtstTransformStateType, LPD3DMATRIX lpD3DMatrix) {
    if (!lpD3DMatrix || !ValidTransform(dtstTransformStateType)) return DDERR_INVALIDPARAMS;
    *lpD3DMatrix = transforms_[static_cast<size_t>(dtstTransformStateType)];
    return D3D_OK;
}

// -- States --

HRESULT DeviceObject::SetRenderState(D3DRENDERSTATETYPE dwRenderStateType, DWORD dwRenderState) {
    const uint32_t state = static_cast<uint32_t>(dwRenderStateType);
    if (!ValidRenderState(state) || !ValidRenderStateValue(state, dwRenderState)) return DDERR_INVALIDPARAMS;
    // Setting a state to the value it already has is accepted but does not signal a change.
    if (state_.renderState[state] != dwRenderState) {
        state_.renderState[state] = dwRenderState;
        ChangedState();
    }
    return D3D_OK;
}

HRESULT DeviceObject::GetRenderState(D3DRENDERSTATETYPE dwRenderStateType, LPDWORD lpdwRenderState) {
    const uint32_t state = static_cast<uint32_t>(dwRenderStateType);
    if (!lpdwRenderState || !ValidRenderState(state)) return DDERR_INVALIDPARAMS;
    *lpdwRenderState = state_.renderState[state];
    return D3D_OK;
}

HRESULT DeviceObject::SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE dwState, DWORD dwValue) {
    const uint32_t state = static_cast<uint32_t>(dwState);
    if (dwStage >= raster::kMaxStages || !ValidStageState(state) || !ValidStageStateValue(state, dwValue))
        return DDERR_INVALIDPARAMS;
    uint32_t* ts = state_.stage[dwStage];
    // The combined address mode is stored under its own index too, so reading D3DTSS_ADDRESS
    // returns the last combined value even after D3DTSS_ADDRESSU or D3DTSS_ADDRESSV has changed
    // one direction.
    ts[state] = dwValue;
    // The combined address mode sets both directions.
    if (state == D3DTSS_ADDRESS) ts[D3DTSS_ADDRESSU] = ts[D3DTSS_ADDRESSV] = dwValue;
    ChangedState();
    return D3D_OK;
}

HRESULT DeviceObject::GetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE dwState, LPDWORD lpdwValue) {
    const uint32_t state = static_cast<uint32_t>(dwState);
    if (!lpdwValue || dwStage >= raster::kMaxStages || !ValidStageState(state)) return DDERR_INVALIDPARAMS;
    *lpdwValue = state_.stage[dwStage][state];
    return D3D_OK;
}

// Counts the stages before the first disabled one; later stages are ignored even if enabled.
// Operations of modulate, disable, add give 1, and a disabled stage 0 gives 0.
uint32_t DeviceObject::ActiveStages() const {
    uint32_t n = 0;
    while (n < raster::kMaxStages && state_.stage[n][D3DTSS_COLOROP] != D3DTOP_DISABLE) ++n;
    return n;
}

// -- Textures --

HRESULT DeviceObject::SetTexture(DWORD dwStage, LPDIRECTDRAWSURFACE7 lpTexture) {
    if (dwStage >= raster::kMaxStages) return DDERR_INVALIDPARAMS;
    ddraw::Surface* texture = nullptr;
    if (lpTexture) {
        texture = ddraw::SurfaceOf(lpTexture);
        if (!texture || !(texture->Caps() & DDSCAPS_TEXTURE)) return DDERR_INVALIDPARAMS;
        if (&texture->Owner().Driver() != &target_->Owner().Driver()) return DDERR_INVALIDPARAMS;
        // The new reference is taken before the old one is released, so binding the texture that
        // is already bound cannot destroy it in between. A null texture skips this and simply
        // empties the stage.
        texture->Interface()->AddRef();
    }
    // The device keeps its own reference, so a texture released by the program while it is
    // bound lives on until it is unbound.
    if (ddraw::Surface* old = textures_[dwStage]) old->Interface()->Release();
    textures_[dwStage] = texture;
    ChangedState();
    return D3D_OK;
}

HRESULT DeviceObject::GetTexture(DWORD dwStage, LPDIRECTDRAWSURFACE7* lplpTexture) {
    if (!lplpTexture) return DDERR_INVALIDPARAMS;
    *lplpTexture = nullptr;
    // A stage out of range fails with the output already null; a valid stage with nothing bound
    // succeeds and also gives null.
    if (dwStage >= raster::kMaxStages) return DDERR_INVALIDPARAMS;
    if (ddraw::Surface* t = textures_[dwStage]) {
        *lplpTexture = t->Interface();
        (*lplpTexture)->AddRef();
    }
    return D3D_OK;
}

// Textures are sampled where they are; there is nothing to bring in ahead of time.
HRESULT DeviceObject::PreLoad(LPDIRECTDRAWSURFACE7 lpddsTexture) {
    ddraw::Surface* texture = ddraw::SurfaceOf(lpddsTexture);
    if (!texture || !(texture->Caps() & DDSCAPS_TEXTURE)) return DDERR_INVALIDPARAMS;
    return D3D_OK;
}

HRESULT DeviceObject::Load(LPDIRECTDRAWSURFACE7 lpDestTex, LPPOINT lpDestPoint, LPDIRECTDRAWSURFACE7 lpSrcTex,
                           LPRECT lprcSrcRect, DWORD dwFlags) {
    ddraw::Surface* dest = ddraw::SurfaceOf(lpDestTex);
    ddraw::Surface* source = ddraw::SurfaceOf(lpSrcTex);
    if (!dest || !source || dest == source) return DDERR_INVALIDPARAMS;
    // Whatever a device still has to draw into the destination comes first.
    FlushDevicesUsing(*dest);
    // The source may itself have been rendered to, and the copy needs its finished pixels.
    FlushDevicesUsing(*source);
    return LoadTexture(*dest, lpDestPoint, *source, lprcSrcRect, dwFlags);
}

}  // namespace varnel::d3d
