// IDirect3DVertexBuffer7: vertices of one flexible format in host memory, written between Lock
// and Unlock, drawn by the device's vertex-buffer draw calls, or filled with transformed
// vertices by ProcessVertices. A buffer made without D3DVBCAPS_SYSTEMMEMORY stands for one in
// the driver's memory: the same bytes, the same calls.
#include <atomic>
#include <new>

#include "d3d/objects.h"

namespace varnel::d3d {

uint32_t VertexStride(DWORD fvf) {
    // D3DFVF_RESERVED1 is the spare word of the old lit-vertex layout, between normal and diffuse.
    constexpr DWORD kKnown = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_RESERVED1 | D3DFVF_DIFFUSE |
                             D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK;
    // Bits 16 and up give the size of each coordinate set, two bits a set.
    if (fvf & ~kKnown & 0xFFFF) return 0;
    const uint32_t sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (sets > D3DDP_MAXTEXCOORD || (sets < 8 && (fvf >> (16 + 2 * sets)) != 0)) return 0;
    uint32_t bytes = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
        case D3DFVF_XYZ: bytes = 12; break;
        case D3DFVF_XYZRHW: bytes = 16; break;
        case D3DFVF_XYZB1: bytes = 16; break;
        case D3DFVF_XYZB2: bytes = 20; break;
        case D3DFVF_XYZB3: bytes = 24; break;
        case D3DFVF_XYZB4: bytes = 28; break;
        case D3DFVF_XYZB5: bytes = 32; break;
        default: return 0;  // no position
    }
    if (fvf & D3DFVF_NORMAL) bytes += 12;
    if (fvf & D3DFVF_RESERVED1) bytes += 4;
    if (fvf & D3DFVF_DIFFUSE) bytes += 4;
    if (fvf & D3DFVF_SPECULAR) bytes += 4;
    static constexpr uint32_t kFloats[4] = {2, 3, 4, 1};
    for (uint32_t i = 0; i < sets; ++i) bytes += 4 * kFloats[(fvf >> (16 + 2 * i)) & 3u];
    return bytes;
}

namespace {

uint64_t NextBufferId() {
    static std::atomic<uint64_t> next{1};
    return next++;
}

}  // namespace

VertexBufferObject::VertexBufferObject(const D3DVERTEXBUFFERDESC& desc, uint32_t stride,
                                       std::unique_ptr<uint8_t[]> data)
    : desc_(desc), stride_(stride), data_(std::move(data)), id_(NextBufferId()) {}

DeviceObject* DeviceOf(IDirect3DDevice7* device) { return device ? dynamic_cast<DeviceObject*>(device) : nullptr; }

VertexBufferObject* VertexBufferOf(IDirect3DVertexBuffer7* buffer) {
    return buffer ? dynamic_cast<VertexBufferObject*>(buffer) : nullptr;
}

HRESULT VertexBufferObject::QueryInterface(REFIID riid, LPVOID* ppvObj) {
    if (!ppvObj) return DDERR_INVALIDPARAMS;
    *ppvObj = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirect3DVertexBuffer7) {
        AddRef();
        *ppvObj = static_cast<IDirect3DVertexBuffer7*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG VertexBufferObject::AddRef() { return refs_.Add(); }

ULONG VertexBufferObject::Release() {
    bool gone = false;
    const ULONG n = refs_.Drop(&gone, "vertex buffer");
    if (gone) delete this;
    return n;
}

HRESULT VertexBufferObject::Lock(DWORD dwFlags, LPVOID* lplpData, LPDWORD lpdwSize) {
    constexpr DWORD kKnown = DDLOCK_WAIT | DDLOCK_READONLY | DDLOCK_WRITEONLY | DDLOCK_NOSYSLOCK |
                             DDLOCK_NOOVERWRITE | DDLOCK_DISCARDCONTENTS | DDLOCK_DONOTWAIT;
    if (!lplpData) return DDERR_INVALIDPARAMS;
    *lplpData = nullptr;
    if ((dwFlags & ~kKnown) || ((dwFlags & DDLOCK_READONLY) && (dwFlags & DDLOCK_WRITEONLY)))
        return DDERR_INVALIDPARAMS;
    if (optimized_) return D3DERR_VERTEXBUFFEROPTIMIZED;
    if (locked_) return D3DERR_VERTEXBUFFERLOCKED;
    // Draws read the vertices during the call, so nothing is pending here that a lock must wait for.
    locked_ = true;
    // The program may write any vertex: the clip data ProcessVertices kept no longer holds.
    if (!(dwFlags & DDLOCK_READONLY)) hasClip_ = false;
    *lplpData = data_.get();
    if (lpdwSize) *lpdwSize = stride_ * desc_.dwNumVertices;
    return D3D_OK;
}

HRESULT VertexBufferObject::Unlock() {
    if (!locked_) return D3DERR_VERTEXBUFFERUNLOCKFAILED;
    locked_ = false;
    ++version_;
    return D3D_OK;
}

HRESULT VertexBufferObject::GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC lpVBDesc) {
    if (!lpVBDesc || lpVBDesc->dwSize != sizeof(D3DVERTEXBUFFERDESC)) return DDERR_INVALIDPARAMS;
    *lpVBDesc = desc_;
    if (optimized_) lpVBDesc->dwCaps |= D3DVBCAPS_OPTIMIZED;
    return D3D_OK;
}

// -- ProcessVertices --

HRESULT VertexBufferObject::ProcessVertices(DWORD dwVertexOp, DWORD dwDestIndex, DWORD dwCount,
                                            LPDIRECT3DVERTEXBUFFER7 lpSrcBuffer, DWORD dwSrcIndex,
                                            LPDIRECT3DDEVICE7 lpD3DDevice, DWORD dwFlags) {
    VertexBufferObject* src = VertexBufferOf(lpSrcBuffer);
    if (!src || uint64_t{dwSrcIndex} + dwCount > src->Count()) return DDERR_INVALIDPARAMS;
    if (!vertex::Untransformed(src->Fvf())) return D3DERR_INVALIDVERTEXTYPE;
    if (src->Locked()) return D3DERR_VERTEXBUFFERLOCKED;
    vertex::Source source;
    vertex::SourceFromFVF(src->Fvf(), src->Data() + size_t{src->Stride()} * dwSrcIndex, &source);
    return Process(dwVertexOp, dwDestIndex, dwCount, source, lpD3DDevice, dwFlags);
}

HRESULT VertexBufferObject::ProcessVerticesStrided(DWORD dwVertexOp, DWORD dwDestIndex, DWORD dwCount,
                                                   LPD3DDRAWPRIMITIVESTRIDEDDATA lpVertexArray, DWORD dwVertexTypeDesc,
                                                   LPDIRECT3DDEVICE7 lpD3DDevice, DWORD dwFlags) {
    if (!lpVertexArray) return DDERR_INVALIDPARAMS;
    if (!vertex::Untransformed(dwVertexTypeDesc) || VertexStride(dwVertexTypeDesc) == 0) return D3DERR_INVALIDVERTEXTYPE;
    vertex::Source source;
    if (!vertex::SourceFromStrided(dwVertexTypeDesc, *lpVertexArray, &source)) return DDERR_INVALIDPARAMS;
    return Process(dwVertexOp, dwDestIndex, dwCount, source, lpD3DDevice, dwFlags);
}

HRESULT VertexBufferObject::Process(DWORD op, DWORD destIndex, DWORD count, const vertex::Source& source,
                                    LPDIRECT3DDEVICE7 device, DWORD flags) {
    constexpr DWORD kOps = D3DVOP_TRANSFORM | D3DVOP_LIGHT | D3DVOP_CLIP | D3DVOP_EXTENTS;
    DeviceObject* dev = DeviceOf(device);
    if (!dev || (op & ~kOps) || !(op & D3DVOP_TRANSFORM) || (flags & ~DWORD{D3DPV_DONOTCOPYDATA}))
        return DDERR_INVALIDPARAMS;
    if ((desc_.dwFVF & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW) return D3DERR_INVALIDVERTEXTYPE;
    if (uint64_t{destIndex} + count > Count()) return DDERR_INVALIDPARAMS;
    // A buffer made to be drawn without clipping keeps no clip data.
    if ((op & D3DVOP_CLIP) && (desc_.dwCaps & D3DVBCAPS_DONOTCLIP)) return DDERR_INVALIDPARAMS;
    if (locked_) return D3DERR_VERTEXBUFFERLOCKED;
    if (optimized_) return D3DERR_VERTEXBUFFEROPTIMIZED;
    if (count == 0) return D3D_OK;

    const bool clip = (op & D3DVOP_CLIP) != 0;
    if (clip) {
        try {
            if (clipColumns_.size() < 7 * size_t{Count()}) {
                clipColumns_.resize(7 * size_t{Count()});
                codeColumns_.resize(2 * size_t{Count()});
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    vertex::ProcessRequest r;
    r.source = source;
    r.count = count;
    r.lighting = (op & D3DVOP_LIGHT) != 0;
    r.copyData = !(flags & D3DPV_DONOTCOPYDATA);
    r.dest = data_.get() + size_t{stride_} * destIndex;
    r.destFvf = desc_.dwFVF;
    r.destStride = stride_;
    if (clip) {
        r.keepClip = true;
        const size_t n = Count();
        for (int k = 0; k < 4; ++k) r.clip[k] = clipColumns_.data() + k * n + destIndex;
        for (int k = 0; k < 3; ++k) r.world[k] = clipColumns_.data() + (4 + k) * n + destIndex;
        r.sides = codeColumns_.data() + destIndex;
        r.user = codeColumns_.data() + n + destIndex;
    }
    dev->ProcessVertices(r, clip ? &clipSetup_ : nullptr);
    // The clip data describe the set-up of the last call; vertices processed without it have
    // none, so the buffer is then drawn as it is.
    hasClip_ = clip;
    ++version_;
    return D3D_OK;
}

vertex::ClipData VertexBufferObject::Clip(uint32_t first) const {
    vertex::ClipData c;
    const size_t n = Count();
    for (int k = 0; k < 4; ++k) c.clip[k] = clipColumns_.data() + k * n + first;
    for (int k = 0; k < 3; ++k) c.world[k] = clipColumns_.data() + (4 + k) * n + first;
    c.sides = codeColumns_.data() + first;
    c.user = codeColumns_.data() + n + first;
    return c;
}

// Optimizing freezes the contents: nothing needs to be done to them here, and a device may keep
// what it derives from them for as long as the buffer lives.
HRESULT VertexBufferObject::Optimize(LPDIRECT3DDEVICE7 lpD3DDevice, DWORD dwFlags) {
    if (!DeviceOf(lpD3DDevice) || dwFlags != 0) return DDERR_INVALIDPARAMS;
    if (locked_) return D3DERR_VERTEXBUFFERLOCKED;
    if (optimized_) return D3DERR_VERTEXBUFFEROPTIMIZED;
    optimized_ = true;
    return D3D_OK;
}

}  // namespace varnel::d3d
