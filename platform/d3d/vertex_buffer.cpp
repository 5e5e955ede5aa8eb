// IDirect3DVertexBuffer7: vertices of one flexible format in host memory, written between Lock
// and Unlock and drawn by the device's vertex-buffer draw calls.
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

VertexBufferObject::VertexBufferObject(const D3DVERTEXBUFFERDESC& desc, uint32_t stride,
                                       std::unique_ptr<uint8_t[]> data)
    : desc_(desc), stride_(stride), data_(std::move(data)) {}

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
    if (locked_) return D3DERR_VERTEXBUFFERLOCKED;
    // Draws read the vertices during the call, so nothing is pending here that a lock must wait for.
    locked_ = true;
    *lplpData = data_.get();
    if (lpdwSize) *lpdwSize = stride_ * desc_.dwNumVertices;
    return D3D_OK;
}

HRESULT VertexBufferObject::Unlock() {
    if (!locked_) return D3DERR_VERTEXBUFFERUNLOCKFAILED;
    locked_ = false;
    return D3D_OK;
}

HRESULT VertexBufferObject::GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC lpVBDesc) {
    if (!lpVBDesc || lpVBDesc->dwSize != sizeof(D3DVERTEXBUFFERDESC)) return DDERR_INVALIDPARAMS;
    *lpVBDesc = desc_;
    return D3D_OK;
}

}  // namespace varnel::d3d
