// IDirect3DDevice7: the state of the vertex pipeline beyond the matrices (material, lights, user
// clip planes), sphere visibility, and the views of the device's state the pipeline and the
// rasterizer receive for untransformed vertices. ProcessVertices itself is the vertex buffer's
// (vertex_buffer.cpp); it asks the device here.
#include <algorithm>
#include <cmath>
#include <new>

#include "d3d/objects.h"

namespace varnel::d3d {

namespace {

// The largest cone angle ValidLight accepts for a spotlight, in radians.
constexpr float kPi = 3.14159265358979f;

// Alpha counts too: a NaN in it alone is enough to refuse a light.
bool Finite(const D3DCOLORVALUE& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

bool Finite(const D3DVECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Checks only the fields a light's type uses, so leftovers in the others don't refuse it: a point
// light's direction is not looked at, and a directional light returns before position, range and
// attenuation.
bool ValidLight(const D3DLIGHT7& l) {
    if (l.dltType != D3DLIGHT_POINT && l.dltType != D3DLIGHT_SPOT && l.dltType != D3DLIGHT_DIRECTIONAL) return false;
    if (!Finite(l.dcvDiffuse) || !Finite(l.dcvSpecular) || !Finite(l.dcvAmbient)) return false;
    if (l.dltType != D3DLIGHT_POINT) {
        const D3DVECTOR& d = l.dvDirection;
        // A zero vector points nowhere and cannot be normalized, so spot and directional lights
        // need at least one nonzero component.
        if (!Finite(d) || (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f)) return false;
    }
    if (l.dltType == D3DLIGHT_DIRECTIONAL) return true;
    // Written as negations so that NaN fails too.
    if (!Finite(l.dvPosition) || !(l.dvRange >= 0.0f && l.dvRange <= D3DLIGHT_RANGE_MAX)) return false;
    const float a0 = l.dvAttenuation0, a1 = l.dvAttenuation1, a2 = l.dvAttenuation2;
    // The sum is tested because it catches an infinite factor and also finite ones that overflow
    // together: 2e38 + 2e38 exceeds the float range and is refused.
    if (!(a0 >= 0.0f && a1 >= 0.0f && a2 >= 0.0f) || !std::isfinite(a0 + a1 + a2)) return false;
    if (a0 == 0.0f && a1 == 0.0f && a2 == 0.0f) return false;  // the light would be infinitely bright
    if (l.dltType == D3DLIGHT_SPOT) {
        // Theta is the inner cone and must fit in the outer one, phi. Equal angles pass; phi 1.0
        // with theta 1.5 does not.
        if (!(l.dvPhi >= 0.0f && l.dvPhi <= kPi && l.dvTheta >= 0.0f && l.dvTheta <= l.dvPhi)) return false;
        if (!std::isfinite(l.dvFalloff)) return false;
    }
    return true;
}

// The light a program gets by enabling an index it never set: white, directional, along +z.
D3DLIGHT7 DefaultLight() {
    // Value initialization leaves specular, ambient and every alpha at 0, so only the diffuse
    // colour contributes light.
    D3DLIGHT7 l{};
    l.dltType = D3DLIGHT_DIRECTIONAL;
    l.dcvDiffuse.r = l.dcvDiffuse.g = l.dcvDiffuse.b = 1.0f;
    l.dvDirection = {0.0f, 0.0f, 1.0f};
    return l;
}

}  // namespace

// -- Material --

HRESULT DeviceObject::SetMaterial(LPD3DMATERIAL7 lpMaterial) {
    if (!lpMaterial) return DDERR_INVALIDPARAMS;
    // Stored whole and unchecked. VertexState() works from its own copy, so the change has to be
    // announced for the next draw to see it.
    material_ = *lpMaterial;
    VertexStateChanged();
    return D3D_OK;
}

HRESULT DeviceObject::GetMaterial(LPD3DMATERIAL7 lpMaterial) {
    if (!lpMaterial) return DDERR_INVALIDPARAMS;
    *lpMaterial = material_;
    return D3D_OK;
}

// -- Lights --

HRESULT DeviceObject::SetLight(DWORD dwLightIndex, LPD3DLIGHT7 lpLight) {
    if (!lpLight || !ValidLight(*lpLight)) return DDERR_INVALIDPARAMS;
    // lights_ is kept sorted by index, so this finds either the slot or the place to insert it.
    // With slots 0, 2 and 5, index 3 lands on slot 5, and inserting before it keeps the order that
    // the other lookups rely on.
    auto it = std::lower_bound(lights_.begin(), lights_.end(), dwLightIndex,
                               [](const LightSlot& s, DWORD i) { return s.index < i; });
    try {
        // A new slot starts disabled: setting a light does not switch it on. If the insertion runs
        // out of memory, the light is not stored.
        if (it == lights_.end() || it->index != dwLightIndex) it = lights_.insert(it, LightSlot{dwLightIndex, {}, false});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    it->light = *lpLight;
    // enabledLights_ holds copies, so an enabled light must be copied again. Changing a disabled
    // one leaves the vertex state as it was.
    if (it->enabled) RebuildEnabledLights();
    return D3D_OK;
}

HRESULT DeviceObject::GetLight(DWORD dwLightIndex, LPD3DLIGHT7 lpLight) {
    if (!lpLight) return DDERR_INVALIDPARAMS;
    auto it = std::lower_bound(lights_.begin(), lights_.end(), dwLightIndex,
                               [](const LightSlot& s, DWORD i) { return s.index < i; });
    // An index that was neither set nor passed to LightEnable has no slot and is refused; one
    // enabled without being set returns the default light.
    if (it == lights_.end() || it->index != dwLightIndex) return DDERR_INVALIDPARAMS;
    *lpLight = it->light;
    return D3D_OK;
}

HRESULT DeviceObject::LightEnable(DWORD dwLightIndex, BOOL bEnable) {
    auto it = std::lower_bound(lights_.begin(), lights_.end(), dwLightIndex,
                               [](const LightSlot& s, DWORD i) { return s.index < i; });
    const bool known = it != lights_.end() && it->index == dwLightIndex;
    const bool enable = bEnable != FALSE;
    // The limit applies only when one more light would go on. With a limit of 8 and 8 lights on, a
    // ninth is refused, while enabling one of the eight again or disabling any succeeds. Testing
    // before the insertion means a refused call leaves no slot behind.
    if (enable && !(known && it->enabled) && enabledLights_.size() >= device_.desc.dwMaxActiveLights)
        return DDERR_INVALIDPARAMS;  // as many lights as the device can light with are on
    try {
        // Disabling an unknown index also creates its slot, so GetLight and GetLightEnable find it
        // afterwards.
        if (!known) it = lights_.insert(it, LightSlot{dwLightIndex, DefaultLight(), false});
        // A call that changes nothing skips the rebuild, so the cached vertex state stays valid.
        if (it->enabled != enable) {
            it->enabled = enable;
            RebuildEnabledLights();
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

HRESULT DeviceObject::GetLightEnable(DWORD dwLightIndex, BOOL* pbEnable) {
    if (!pbEnable) return DDERR_INVALIDPARAMS;
    auto it = std::lower_bound(lights_.begin(), lights_.end(), dwLightIndex,
                               [](const LightSlot& s, DWORD i) { return s.index < i; });
    // An index without a slot is an error, not a light reported as off.
    if (it == lights_.end() || it->index != dwLightIndex) return DDERR_INVALIDPARAMS;
    *pbEnable = it->enabled ? TRUE : FALSE;
    return D3D_OK;
}

// Throws std::bad_alloc only when the list grows; its callers catch it.
void DeviceObject::RebuildEnabledLights() {
    // Clearing keeps the capacity, so a list that does not outgrow it is refilled without
    // allocating.
    enabledLights_.clear();
    for (const LightSlot& s : lights_)
        if (s.enabled) enabledLights_.push_back(s.light);
    // The vertex state holds a pointer to this list and its length. Growth may have moved the
    // elements, so it must be built anew before its next use.
    VertexStateChanged();
}

// -- User clip planes --

HRESULT DeviceObject::SetClipPlane(DWORD dwIndex, D3DVALUE* pPlaneEquation) {
    // The limit is the smaller of the device's plane count and the room in clipPlanes_, so the
    // index stays inside the array whatever the profile claims. A profile with no planes refuses
    // every index.
    if (!pPlaneEquation || dwIndex >= std::min<DWORD>(device_.desc.wMaxUserClipPlanes, vertex::kMaxUserPlanes))
        return DDERR_INVALIDPARAMS;
    // Takes exactly four coefficients, which the caller's array must hold, and stores them without
    // normalizing.
    std::copy(pPlaneEquation, pPlaneEquation + 4, clipPlanes_[dwIndex]);
    VertexStateChanged();
    return D3D_OK;
}

HRESULT DeviceObject::GetClipPlane(DWORD dwIndex, D3DVALUE* pPlaneEquation) {
    if (!pPlaneEquation || dwIndex >= std::min<DWORD>(device_.desc.wMaxUserClipPlanes, vertex::kMaxUserPlanes))
        return DDERR_INVALIDPARAMS;
    std::copy(clipPlanes_[dwIndex], clipPlanes_[dwIndex] + 4, pPlaneEquation);
    return D3D_OK;
}

// -- Spheres --

HRESULT DeviceObject::ComputeSphereVisibility(LPD3DVECTOR lpCenters, LPD3DVALUE lpRadii, DWORD dwNumSpheres,
                                              DWORD dwFlags, LPDWORD lpdwReturnValues) {
    // With no spheres the arrays may be null; otherwise all three are needed.
    if (dwFlags != 0 || (dwNumSpheres && (!lpCenters || !lpRadii || !lpdwReturnValues))) return DDERR_INVALIDPARAMS;
    vertex::SphereVisibility(VertexState(), lpCenters, lpRadii, dwNumSpheres, lpdwReturnValues);
    return D3D_OK;
}

// -- The pipeline's views of the state --

const vertex::State& DeviceObject::VertexState() {
    // The cached state is reused only if nothing was marked changed and the raster state still has
    // the serial it was built from. Either condition alone would miss changes of the other kind.
    if (!vertexDirty_ && vertexFrom_ == state_.serial) return vertexState_;
    vertex::State& v = vertexState_;
    // This pointer and the one to the lights refer to the device's own data, while the matrices,
    // material and planes are copies.
    v.raster = &state_;
    v.world[0] = transforms_[D3DTRANSFORMSTATE_WORLD];
    v.world[1] = transforms_[D3DTRANSFORMSTATE_WORLD1];
    v.world[2] = transforms_[D3DTRANSFORMSTATE_WORLD2];
    v.world[3] = transforms_[D3DTRANSFORMSTATE_WORLD3];
    v.view = transforms_[D3DTRANSFORMSTATE_VIEW];
    v.projection = transforms_[D3DTRANSFORMSTATE_PROJECTION];
    // The texture transform states have consecutive values, so stage 2 reads
    // D3DTRANSFORMSTATE_TEXTURE2.
    for (int i = 0; i < vertex::kMaxStages; ++i) v.texture[i] = transforms_[D3DTRANSFORMSTATE_TEXTURE0 + i];
    v.material = material_;
    v.lights = enabledLights_.data();
    v.lightCount = static_cast<uint32_t>(enabledLights_.size());
    // Copies every plane as one run of floats, which needs both arrays to have rows of four.
    // Planes past userPlaneCount are copied too.
    std::copy(&clipPlanes_[0][0], &clipPlanes_[0][0] + 4 * vertex::kMaxUserPlanes, &v.clipPlanes[0][0]);
    const D3DDEVICEDESC7& caps = device_.desc;
    v.userPlaneCount = std::min<uint32_t>(caps.wMaxUserClipPlanes, vertex::kMaxUserPlanes);
    v.blendMatrices = caps.wMaxVertexBlendMatrices;
    v.guardBand[0] = caps.dvGuardBandLeft;
    v.guardBand[1] = caps.dvGuardBandTop;
    v.guardBand[2] = caps.dvGuardBandRight;
    v.guardBand[3] = caps.dvGuardBandBottom;
    v.rangeFog = (caps.dpcTriCaps.dwRasterCaps & D3DPRASTERCAPS_FOGRANGE) != 0;
    // The counter is shared with PipelineRasterState(), so a number handed out to one is not
    // handed out to the other.
    v.serial = ++serialCounter_;
    vertexDirty_ = false;
    vertexFrom_ = state_.serial;
    return v;
}

// Derives the raster state for untransformed vertices from state_, and only again once state_ has
// a new serial. The result points to a member that the next rebuild overwrites.
const raster::State* DeviceObject::PipelineRasterState() {
    if (pipelineFrom_ != state_.serial) {
        vertex::RasterStateForPipeline(state_, &pipelineState_);
        // Set after the conversion so that this number is the one that stays, whatever the
        // conversion writes to the structure.
        pipelineState_.serial = ++serialCounter_;
        pipelineFrom_ = state_.serial;
    }
    return &pipelineState_;
}

void DeviceObject::ProcessVertices(const vertex::ProcessRequest& request, vertex::ClipSetup* clipSetup) {
    const vertex::State& state = VertexState();
    pipeline_->Process(state, request);
    // Captured from the same state the vertices were just processed with, so a later draw can clip
    // them by the settings of that time even if the device has changed since. Callers that need no
    // clipping pass null.
    if (clipSetup) *clipSetup = vertex::CaptureClipSetup(state);
}

}  // namespace varnel::d3d
