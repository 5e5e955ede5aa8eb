// Drawing and clearing: the draw calls check what they are given, point the rasterizer at the
// targets and bound textures as they are now, and hand it the draw.
//
// Pre-transformed vertices (D3DFVF_XYZRHW) go to the rasterizer as they are (those that
// ProcessVertices left with clip data through the vertex pipeline's clipping); untransformed
// ones (D3DFVF_XYZ, D3DFVF_XYZB1..5) through the vertex pipeline. Any other format is refused
// with D3DERR_INVALIDVERTEXTYPE before anything is drawn. An index beyond the vertices a draw
// names refuses the whole draw. Vertices with NaN or infinite coordinates, rhw of 0 or below, or
// far outside the target are the rasterizer's to clip or skip.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "d3d/objects.h"

namespace varnel::d3d {

namespace {

// The most vertices one draw call takes (and a vertex buffer holds).
constexpr DWORD kMaxDrawVertices = 0xFFFF;
constexpr DWORD kDrawFlags = D3DDP_WAIT | D3DDP_DONOTCLIP | D3DDP_DONOTUPDATEEXTENTS | D3DDP_DONOTLIGHT;

bool ValidPrimitive(D3DPRIMITIVETYPE type) { return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN; }

bool SameColor(const raster::ColorTarget& a, const raster::ColorTarget& b) {
    return a.bits == b.bits && a.pitch == b.pitch && a.width == b.width && a.height == b.height &&
           a.format == b.format && a.id == b.id;
}

bool SameDepth(const raster::DepthTarget& a, const raster::DepthTarget& b) {
    return a.bits == b.bits && a.pitch == b.pitch && a.width == b.width && a.height == b.height &&
           a.format == b.format && a.id == b.id;
}

bool SameView(const raster::Texture& a, const raster::Texture& b) {
    if (a.id != b.id || a.version != b.version || a.format != b.format || a.levelCount != b.levelCount ||
        a.faceCount != b.faceCount || a.palette != b.palette || a.hasColorKey != b.hasColorKey ||
        a.colorKeyLow != b.colorKeyLow || a.colorKeyHigh != b.colorKeyHigh)
        return false;
    for (uint32_t f = 0; f < a.faceCount; ++f)
        for (uint32_t l = 0; l < a.levelCount; ++l) {
            const raster::TextureLevel &x = a.levels[f][l], &y = b.levels[f][l];
            if (x.bits != y.bits || x.pitch != y.pitch || x.width != y.width || x.height != y.height) return false;
        }
    return true;
}

}  // namespace

HRESULT DeviceObject::Prepare() {
    if (target_->IsLost() || (depth_ && depth_->IsLost())) return DDERR_SURFACELOST;
    if (!raster_) return D3D_OK;

    // A flip hands the target other memory, and a restored surface may have new memory: the
    // targets are read afresh for every draw.
    raster::ColorTarget color;
    color.bits = target_->Bits();
    color.pitch = target_->Pitch();
    color.width = target_->Width();
    color.height = target_->Height();
    color.format = target_->Format();
    color.id = SurfaceId(*target_);
    raster::DepthTarget depth;
    if (depth_) {
        depth.bits = depth_->Bits();
        depth.pitch = depth_->Pitch();
        depth.width = depth_->Width();
        depth.height = depth_->Height();
        depth.format = depth_->Format();
        depth.layout = pixel::DepthLayoutOf(depth_->PixelFormat());
        depth.id = SurfaceId(*depth_);
    }
    if (!color.bits || (depth_ && !depth.bits)) return DDERR_SURFACELOST;
    if (!targetsSet_ || !SameColor(color, lastColor_) || !SameDepth(depth, lastDepth_)) {
        raster_->SetTargets(color, depth_ ? &depth : nullptr);
        lastColor_ = color;
        lastDepth_ = depth;
        targetsSet_ = true;
    }

    // Texture views follow the surfaces' memory and content; a changed view is a changed state.
    bool changed = false;
    for (int stage = 0; stage < raster::kMaxStages; ++stage) {
        raster::Texture view;
        const bool usable = textures_[stage] && MakeTextureView(*textures_[stage], &view);
        const raster::Texture* bound = usable ? &views_[stage] : nullptr;
        if (bound != state_.texture[stage] || (usable && !SameView(view, views_[stage]))) changed = true;
        if (usable) views_[stage] = view;
        state_.texture[stage] = bound;
    }
    const raster::Viewport vp{viewport_.dwX, viewport_.dwY, viewport_.dwWidth, viewport_.dwHeight, viewport_.dvMinZ,
                              viewport_.dvMaxZ};
    if (std::memcmp(&vp, &state_.viewport, sizeof vp) != 0) {
        state_.viewport = vp;
        changed = true;
    }
    if (changed) ChangedState();
    return D3D_OK;
}

void DeviceObject::AfterRendering() {
    target_->MarkChanged();
    if (depth_) depth_->MarkChanged();
}

const void* DeviceObject::PackStrided(DWORD fvf, const D3DDRAWPRIMITIVESTRIDEDDATA& s, uint32_t count) {
    raster::VertexLayout layout;
    if (!raster::LayoutFromFVF(fvf, &layout) || !s.position.lpvData) return nullptr;
    try {
        if (packed_.size() < size_t{layout.stride} * count) packed_.resize(size_t{layout.stride} * count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Each part from its stream: x, y, z, rhw; the normal, which pre-transformed vertices may
    // carry but nothing reads, is left out.
    auto copy = [&](const D3DDP_PTRSTRIDE& from, uint32_t offset, uint32_t bytes) {
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(packed_.data() + size_t{layout.stride} * i + offset,
                        static_cast<const uint8_t*>(from.lpvData) + size_t{from.dwStride} * i, bytes);
    };
    copy(s.position, 0, 16);
    if (layout.diffuse != raster::VertexLayout::kAbsent) copy(s.diffuse, layout.diffuse, 4);
    if (layout.specular != raster::VertexLayout::kAbsent) copy(s.specular, layout.specular, 4);
    for (int t = 0; t < layout.texCount; ++t) copy(s.textureCoords[t], layout.tex[t], 4u * layout.texFloats[t]);
    return packed_.data();
}

namespace {

// Every part a pre-transformed format has must have its stream.
bool StreamsPresent(DWORD fvf, const D3DDRAWPRIMITIVESTRIDEDDATA& s) {
    raster::VertexLayout layout;
    if (!raster::LayoutFromFVF(fvf, &layout) || !s.position.lpvData) return false;
    if (layout.diffuse != raster::VertexLayout::kAbsent && !s.diffuse.lpvData) return false;
    if (layout.specular != raster::VertexLayout::kAbsent && !s.specular.lpvData) return false;
    for (int t = 0; t < layout.texCount; ++t)
        if (!s.textureCoords[t].lpvData) return false;
    return true;
}

}  // namespace

HRESULT DeviceObject::Draw(D3DPRIMITIVETYPE type, const Vertices& v, uint32_t count, bool indexed, const WORD* indices,
                           uint32_t indexCount, DWORD flags) {
    if (!inScene_) return D3DERR_SCENE_NOT_IN_SCENE;
    if (!ValidPrimitive(type)) return D3DERR_INVALIDPRIMITIVETYPE;
    if ((flags & ~kDrawFlags) || (indexed && indexCount && !indices)) return DDERR_INVALIDPARAMS;
    const DWORD fvf = v.fvf;
    const bool transformed = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
    raster::VertexLayout layout;
    if (VertexStride(fvf) == 0 || (transformed ? !raster::LayoutFromFVF(fvf, &layout) : !vertex::Untransformed(fvf)))
        return D3DERR_INVALIDVERTEXTYPE;
    if (count > kMaxDrawVertices) return D3DERR_TOOMANYVERTICES;
    if (count == 0 || (indexed && indexCount == 0)) return D3D_OK;
    if (!v.data && !v.strided) return DDERR_INVALIDPARAMS;
    vertex::Source source;
    if (!transformed && !(v.strided ? vertex::SourceFromStrided(fvf, *v.strided, &source)
                                    : vertex::SourceFromFVF(fvf, v.data, &source)))
        return DDERR_INVALIDPARAMS;
    if (transformed && v.strided && !StreamsPresent(fvf, *v.strided)) return DDERR_INVALIDPARAMS;
    if (indexed)
        for (uint32_t i = 0; i < indexCount; ++i)
            if (indices[i] >= count) return DDERR_INVALIDPARAMS;
    if (const HRESULT hr = Prepare(); FAILED(hr)) return hr;
    if (!raster_) return D3D_OK;

    const auto primitive = static_cast<raster::Primitive>(type);
    const bool clipping = state_.renderState[D3DRENDERSTATE_CLIPPING] && !(flags & D3DDP_DONOTCLIP);
    if (!transformed) {
        vertex::Draw d;
        d.primitive = primitive;
        d.source = source;
        d.vertexCount = count;
        d.indices = indexed ? indices : nullptr;
        d.indexCount = indexed ? indexCount : 0;
        d.lighting = state_.renderState[D3DRENDERSTATE_LIGHTING] && !(flags & D3DDP_DONOTLIGHT);
        d.clipping = clipping;
        // A buffer's vertices stay as they are until its next lock: processed ones may be kept.
        if (v.buffer) d.cache = {v.buffer->Id(), v.buffer->Version(), v.first};
        d.rasterState = PipelineRasterState();
        pipeline_->Draw(VertexState(), d, *raster_);
        AfterRendering();
        return D3D_OK;
    }

    const void* data = v.strided ? PackStrided(fvf, *v.strided, count) : v.data;
    if (!data) return E_OUTOFMEMORY;
    if (v.buffer && v.buffer->ClipSetup() && clipping) {
        // Vertices ProcessVertices transformed with D3DVOP_CLIP are clipped as the pipeline
        // would have clipped them.
        vertex::ProcessedDraw d;
        d.primitive = primitive;
        d.vertices = data;
        d.layout = layout;
        d.vertexCount = count;
        d.indices = indexed ? indices : nullptr;
        d.indexCount = indexed ? indexCount : 0;
        d.clip = v.buffer->Clip(v.first);
        d.setup = v.buffer->ClipSetup();
        d.rasterState = &state_;
        pipeline_->DrawProcessed(VertexState(), d, *raster_);
        AfterRendering();
        return D3D_OK;
    }
    raster::DrawCall call;
    call.primitive = primitive;
    call.vertices = data;
    call.layout = layout;
    call.vertexCount = count;
    call.indices = indexed ? indices : nullptr;
    call.indexCount = indexed ? indexCount : 0;
    call.state = &state_;
    raster_->Draw(call);
    AfterRendering();
    return D3D_OK;
}

HRESULT DeviceObject::DrawPrimitive(D3DPRIMITIVETYPE dptPrimitiveType, DWORD dwVertexTypeDesc, LPVOID lpvVertices,
                                    DWORD dwVertexCount, DWORD dwFlags) {
    return Draw(dptPrimitiveType, Vertices{dwVertexTypeDesc, lpvVertices}, dwVertexCount, false, nullptr, 0, dwFlags);
}

HRESULT DeviceObject::DrawIndexedPrimitive(D3DPRIMITIVETYPE d3dptPrimitiveType, DWORD dwVertexTypeDesc,
                                           LPVOID lpvVertices, DWORD dwVertexCount, LPWORD lpwIndices,
                                           DWORD dwIndexCount, DWORD dwFlags) {
    return Draw(d3dptPrimitiveType, Vertices{dwVertexTypeDesc, lpvVertices}, dwVertexCount, true, lpwIndices,
                dwIndexCount, dwFlags);
}

HRESULT DeviceObject::DrawPrimitiveStrided(D3DPRIMITIVETYPE dptPrimitiveType, DWORD dwVertexTypeDesc,
                                           LPD3DDRAWPRIMITIVESTRIDEDDATA lpVertexArray, DWORD dwVertexCount,
                                           DWORD dwFlags) {
    Vertices v;
    v.fvf = dwVertexTypeDesc;
    v.strided = lpVertexArray;
    return Draw(dptPrimitiveType, v, dwVertexCount, false, nullptr, 0, dwFlags);
}

HRESULT DeviceObject::DrawIndexedPrimitiveStrided(D3DPRIMITIVETYPE d3dptPrimitiveType, DWORD dwVertexTypeDesc,
                                                  LPD3DDRAWPRIMITIVESTRIDEDDATA lpVertexArray, DWORD dwVertexCount,
                                                  LPWORD lpwIndices, DWORD dwIndexCount, DWORD dwFlags) {
    Vertices v;
    v.fvf = dwVertexTypeDesc;
    v.strided = lpVertexArray;
    return Draw(d3dptPrimitiveType, v, dwVertexCount, true, lpwIndices, dwIndexCount, dwFlags);
}

HRESULT DeviceObject::DrawPrimitiveVB(D3DPRIMITIVETYPE d3dptPrimitiveType, LPDIRECT3DVERTEXBUFFER7 lpd3dVertexBuffer,
                                      DWORD dwStartVertex, DWORD dwNumVertices, DWORD dwFlags) {
    VertexBufferObject* vb = VertexBufferOf(lpd3dVertexBuffer);
    if (!vb) return DDERR_INVALIDPARAMS;
    if (uint64_t{dwStartVertex} + dwNumVertices > vb->Count()) return DDERR_INVALIDPARAMS;
    if (vb->Locked()) return D3DERR_VERTEXBUFFERLOCKED;
    const uint8_t* first = vb->Data() + size_t{vb->Stride()} * dwStartVertex;
    return Draw(d3dptPrimitiveType, Vertices{vb->Fvf(), first, nullptr, vb, dwStartVertex}, dwNumVertices, false,
                nullptr, 0, dwFlags);
}

// The indices count from dwStartVertex and address dwNumVertices vertices.
HRESULT DeviceObject::DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE d3dptPrimitiveType,
                                             LPDIRECT3DVERTEXBUFFER7 lpd3dVertexBuffer, DWORD dwStartVertex,
                                             DWORD dwNumVertices, LPWORD lpwIndices, DWORD dwIndexCount,
                                             DWORD dwFlags) {
    VertexBufferObject* vb = VertexBufferOf(lpd3dVertexBuffer);
    if (!vb) return DDERR_INVALIDPARAMS;
    if (uint64_t{dwStartVertex} + dwNumVertices > vb->Count()) return DDERR_INVALIDPARAMS;
    if (vb->Locked()) return D3DERR_VERTEXBUFFERLOCKED;
    const uint8_t* first = vb->Data() + size_t{vb->Stride()} * dwStartVertex;
    return Draw(d3dptPrimitiveType, Vertices{vb->Fvf(), first, nullptr, vb, dwStartVertex}, dwNumVertices, true,
                lpwIndices, dwIndexCount, dwFlags);
}

// -- Clear --

HRESULT DeviceObject::Clear(DWORD dwCount, LPD3DRECT lpRects, DWORD dwFlags, D3DCOLOR dwColor, D3DVALUE dvZ,
                            DWORD dwStencil) {
    constexpr DWORD kClearFlags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
    if (dwFlags == 0 || (dwFlags & ~kClearFlags) || (dwCount && !lpRects)) return DDERR_INVALIDPARAMS;
    if ((dwFlags & D3DCLEAR_ZBUFFER) && !(dvZ >= 0.0f && dvZ <= 1.0f)) return DDERR_INVALIDPARAMS;
    if ((dwFlags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth_) return D3DERR_ZBUFFER_NOTPRESENT;
    if ((dwFlags & D3DCLEAR_STENCIL) && pixel::Info(depth_->Format()).stencilBits == 0)
        return D3DERR_STENCILBUFFER_NOTPRESENT;
    if (const HRESULT hr = Prepare(); FAILED(hr)) return hr;
    if (!raster_) return D3D_OK;

    std::vector<raster::Rect> rects;
    try {
        rects.resize(dwCount);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (DWORD i = 0; i < dwCount; ++i) rects[i] = {lpRects[i].x1, lpRects[i].y1, lpRects[i].x2, lpRects[i].y2};
    raster::ClearCall call;
    call.rects = rects.data();
    call.rectCount = dwCount;
    call.flags = dwFlags;
    call.color = dwColor;
    call.z = dvZ;
    call.stencil = dwStencil;
    call.viewport = state_.viewport;
    // Outside a scene too the clear waits for the next scene's rendering (it clears a tile just
    // before the tile's draws run); whatever reads or changes the targets first renders it.
    raster_->Clear(call);
    AfterRendering();
    return D3D_OK;
}

}  // namespace varnel::d3d
