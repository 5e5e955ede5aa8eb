// IDirect3D7: the devices of a DirectDraw object's driver as the machine profile describes them,
// their Z-buffer formats, device creation on a render target, and vertex buffers.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "d3d/objects.h"
#include "pixel/pixel.h"

namespace varnel::ddraw {

// IDirectDraw7::QueryInterface(IID_IDirect3D7) lands here.
HRESULT CreateDirect3D(DirectDraw& owner, void** out) {
    if (!out) return DDERR_INVALIDPARAMS;
    // The nothrow form turns a failed allocation into a null pointer, so the caller gets a cleared
    // *out and E_OUTOFMEMORY instead of an exception crossing the COM boundary.
    auto* d3d = new (std::nothrow) d3d::Direct3DObject(owner);
    *out = d3d ? static_cast<IDirect3D7*>(d3d) : nullptr;
    return d3d ? S_OK : E_OUTOFMEMORY;
}

}  // namespace varnel::ddraw

namespace varnel::d3d {

namespace {

// -- Fault injection --

struct FaultCounts {
    // The machine generation these counts belong to; Counts() throws them away once it differs
    // from the current one.
    uint64_t generation = 0;
    uint32_t deviceCreations = 0;
    uint32_t vertexBufferCreations = 0;
};

// Restarts the counts whenever the machine generation has moved on. The aggregate initializer
// names the generation alone, so both counters fall back to 0 and the next creation is again
// number 1.
FaultCounts& Counts() {
    static FaultCounts counts;
    if (counts.generation != machine::Generation()) counts = FaultCounts{machine::Generation()};
    return counts;
}

// The counter advances on every call, even with failAt at 0, and is compared after the increment,
// so failAt counts from 1. With failAt 3 the first two calls pass, the third fails and the fourth
// passes again. The test against 0 keeps injection off even if the counter wraps to 0.
bool Fires(uint32_t* counter, uint32_t failAt) { return ++*counter == failAt && failAt != 0; }

// The rasterizers render into these formats only.
bool RenderableColor(pixel::Format f) {
    using pixel::Format;
    return f == Format::R5G6B5 || f == Format::X1R5G5B5 || f == Format::A1R5G5B5 || f == Format::R8G8B8 ||
           f == Format::X8R8G8B8 || f == Format::A8R8G8B8;
}

// Turns a pixel size into the DDBD flag that device descriptions use. Other sizes give 0, which
// matches no mask, so CheckRenderTarget refuses them.
DWORD DepthBit(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 16: return DDBD_16;
        case 24: return DDBD_24;
        case 32: return DDBD_32;
        default: return 0;
    }
}

bool Hardware(machine::DeviceKind kind) {
    return kind == machine::DeviceKind::Hal || kind == machine::DeviceKind::TnLHal;
}

// Fixed-size, writable copies of the strings handed to enumeration callbacks, which take LPSTR.
std::vector<char> Writable(const std::string& s) { return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1); }

}  // namespace

// Every call counts as one attempt, so a creation must ask exactly once.
bool DeviceCreationFails() {
    return Fires(&Counts().deviceCreations, machine::Current().faults.failDeviceCreation);
}

bool VertexBufferCreationFails() {
    return Fires(&Counts().vertexBufferCreations, machine::Current().faults.failVertexBufferCreation);
}

// Sets *gone only on the step from 1 to 0, and the caller then deletes the object. A release at 0
// is logged and leaves the count at 0; decrementing the unsigned count there would wrap it to a
// huge value.
ULONG RefCount::Drop(bool* gone, const char* what) {
    *gone = false;
    if (refs_ == 0) {
        const std::string line = std::string("Direct3D : Release of a ") + what + " without references ignored\n";
        OutputDebugStringA(line.c_str());
        return 0;
    }
    *gone = --refs_ == 0;
    return refs_;
}

// -- Render targets --

HRESULT CheckRenderTarget(const machine::Device& device, ddraw::Surface& target) {
    // The checks run in a fixed order and the first that fails picks the error code: a lost
    // surface of an unsuitable format reports DDERR_SURFACELOST.
    if (!(target.Caps() & DDSCAPS_3DDEVICE)) return DDERR_INVALIDCAPS;
    if (target.IsLost()) return DDERR_SURFACELOST;
    if (!RenderableColor(target.Format())) return DDERR_INVALIDPIXELFORMAT;
    // A format the rasterizers can write may still be one this device does not offer: R8G8B8 has
    // 24 bits per pixel and is refused when the description lists just DDBD_16 and DDBD_32.
    if (!(device.desc.dwDeviceRenderBitDepth & DepthBit(pixel::Info(target.Format()).bitsPerPixel)))
        return DDERR_INVALIDPIXELFORMAT;
    const bool null = device.kind == machine::DeviceKind::Null;
    const bool hardware = Hardware(device.kind);
    // Only hardware kinds insist on video memory for the colour target; the null device and the
    // software ones take it from either place.
    if (hardware && !target.InVideoMemory()) return D3DERR_SURFACENOTINVIDMEM;

    // A depth buffer is optional. Without one the target is already acceptable, and the checks
    // below apply to an attached one alone.
    ddraw::Surface* z = target.AttachedDepth();
    if (!z) return D3D_OK;
    if (z->IsLost()) return DDERR_SURFACELOST;
    bool listed = false;
    // The profile lists depth formats as DDPIXELFORMAT, so each is identified first and compared
    // as a pixel::Format.
    for (const DDPIXELFORMAT& pf : device.zBufferFormats) listed = listed || pixel::Identify(pf) == z->Format();
    if (!pixel::IsDepth(z->Format()) || !listed) return DDERR_INVALIDPIXELFORMAT;
    // The rasterizers read depth at every pixel of the colour target.
    if (z->Width() < target.Width() || z->Height() < target.Height()) return DDERR_INVALIDPARAMS;
    // Depth must live where the device works: video memory for hardware, system memory for
    // software. The null device is exempt from both rules.
    if (!null && hardware && !z->InVideoMemory()) return D3DERR_ZBUFF_NEEDS_VIDEOMEMORY;
    if (!null && !hardware && z->Where() != ddraw::Placement::System) return D3DERR_ZBUFF_NEEDS_SYSTEMMEMORY;
    return D3D_OK;
}

// -- IDirect3D7 --

Direct3DObject::Direct3DObject(ddraw::DirectDraw& owner) : owner_(owner) { owner_.Interface()->AddRef(); }

// Gives back the reference the constructor took, which kept the DirectDraw object alive for as
// long as owner_ was in use.
Direct3DObject::~Direct3DObject() { owner_.Interface()->Release(); }

HRESULT Direct3DObject::QueryInterface(REFIID riid, LPVOID* ppvObj) {
    if (!ppvObj) return DDERR_INVALIDPARAMS;
    *ppvObj = nullptr;
    // Success hands out a reference the caller must release. For any other interface *ppvObj stays
    // null.
    if (riid == IID_IUnknown || riid == IID_IDirect3D7) {
        AddRef();
        *ppvObj = static_cast<IDirect3D7*>(this);
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG Direct3DObject::AddRef() { return refs_.Add(); }

ULONG Direct3DObject::Release() {
    bool gone = false;
    // The count is kept in a local because refs_ no longer exists after delete this.
    const ULONG n = refs_.Drop(&gone, "Direct3D object");
    if (gone) delete this;
    return n;
}

// Returns a pointer into the driver's own device list, or null when the profile has no device of
// that GUID. If two entries share a kind, the first is found.
const machine::Device* Direct3DObject::FindDevice(const GUID& guid) const {
    for (const machine::Device& d : owner_.Driver().devices)
        if (machine::DeviceGuid(d.kind) == guid) return &d;
    return nullptr;
}

HRESULT Direct3DObject::EnumDevices(LPD3DENUMDEVICESCALLBACK7 lpEnumDevicesCallback, LPVOID lpUserArg) {
    if (!lpEnumDevicesCallback) return DDERR_INVALIDPARAMS;
    // A copy: the callback may create or release objects while the list is walked.
    const std::vector<machine::Device> devices = owner_.Driver().devices;
    for (const machine::Device& d : devices) {
        // The callback gets a copy of the description, so its writes don't reach the profile. The
        // GUID is filled in from the kind, the same mapping FindDevice uses, so an enumerated GUID
        // can be passed to CreateDevice.
        D3DDEVICEDESC7 desc = d.desc;
        desc.deviceGUID = machine::DeviceGuid(d.kind);
        std::vector<char> description = Writable(d.description), name = Writable(d.name);
        // Cancelling ends the walk early but is still a success for the caller.
        if (lpEnumDevicesCallback(description.data(), name.data(), &desc, lpUserArg) == D3DENUMRET_CANCEL) break;
    }
    return D3D_OK;
}

HRESULT Direct3DObject::EnumZBufferFormats(REFCLSID riidDevice, LPD3DENUMPIXELFORMATSCALLBACK lpEnumCallback,
                                           LPVOID lpContext) {
    if (!lpEnumCallback) return DDERR_INVALIDPARAMS;
    const machine::Device* device = FindDevice(riidDevice);
    if (!device) return DDERR_INVALIDPARAMS;
    // Copied before the first callback, so the loop no longer depends on device, which points into
    // the driver's list.
    const std::vector<DDPIXELFORMAT> formats = device->zBufferFormats;
    for (const DDPIXELFORMAT& f : formats) {
        DDPIXELFORMAT copy = f;
        if (lpEnumCallback(&copy, lpContext) == D3DENUMRET_CANCEL) break;
    }
    return D3D_OK;
}

HRESULT Direct3DObject::CreateDevice(REFCLSID rclsid, LPDIRECTDRAWSURFACE7 lpDDS, LPDIRECT3DDEVICE7* lplpD3DDevice) {
    if (!lplpD3DDevice) return DDERR_INVALIDPARAMS;
    *lplpD3DDevice = nullptr;
    // Passing no usable surface is refused here, before the target's owner is read.
    ddraw::Surface* target = ddraw::SurfaceOf(lpDDS);
    if (!target) return DDERR_INVALIDPARAMS;
    // A device renders into surfaces of its own driver.
    if (&target->Owner().Driver() != &owner_.Driver()) return DDERR_INVALIDPARAMS;
    const machine::Device* device = FindDevice(rclsid);
    if (!device) return D3DERR_INVALID_DEVICE;
    // Asked after the argument and GUID checks but before the target is examined: a call with an
    // unsuitable target still counts as an attempt, one with an unknown GUID does not.
    if (DeviceCreationFails()) return DDERR_GENERIC;
    if (const HRESULT hr = CheckRenderTarget(*device, *target); FAILED(hr)) return hr;
    auto* created = new (std::nothrow) DeviceObject(*this, *device, *target);
    if (!created) return E_OUTOFMEMORY;
    *lplpD3DDevice = created;
    return D3D_OK;
}

HRESULT Direct3DObject::CreateVertexBuffer(LPD3DVERTEXBUFFERDESC lpVBDesc, LPDIRECT3DVERTEXBUFFER7* lplpD3DVertexBuffer,
                                           DWORD dwFlags) {
    constexpr DWORD kCreateCaps = D3DVBCAPS_WRITEONLY | D3DVBCAPS_SYSTEMMEMORY | D3DVBCAPS_DONOTCLIP;
    // A buffer holds at most 65535 vertices, the most a draw call takes.
    constexpr DWORD kMaxVertices = 0xFFFF;
    if (!lplpD3DVertexBuffer) return DDERR_INVALIDPARAMS;
    *lplpD3DVertexBuffer = nullptr;
    if (!lpVBDesc || lpVBDesc->dwSize != sizeof(D3DVERTEXBUFFERDESC)) return DDERR_INVALIDPARAMS;
    // Any flag or capability bit outside the accepted sets refuses the call rather than being
    // ignored.
    if ((dwFlags & ~DWORD{D3DDP_DONOTCLIP}) || (lpVBDesc->dwCaps & ~kCreateCaps)) return DDERR_INVALIDPARAMS;
    // A stride of 0 means the vertex format is not accepted, so it is refused together with an
    // empty buffer.
    const uint32_t stride = VertexStride(lpVBDesc->dwFVF);
    if (stride == 0 || lpVBDesc->dwNumVertices == 0) return DDERR_INVALIDPARAMS;
    if (lpVBDesc->dwNumVertices > kMaxVertices) return D3DERR_TOOMANYVERTICES;
    // Comes after the descriptor checks, so refused descriptors don't use up a count.
    if (VertexBufferCreationFails()) return D3DERR_VBUF_CREATE_FAILED;
    // The vertex limit above bounds this product: 1000 vertices of 32 bytes need 32000 bytes.
    const size_t bytes = size_t{stride} * lpVBDesc->dwNumVertices;
    // The trailing parentheses zero the memory, so vertices the program never writes read as
    // zeros. The unique_ptr frees it if the buffer object can't be allocated.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[bytes]());
    if (!data) return E_OUTOFMEMORY;
    auto* vb = new (std::nothrow) VertexBufferObject(*lpVBDesc, stride, std::move(data));
    if (!vb) return E_OUTOFMEMORY;
    *lplpD3DVertexBuffer = vb;
    return D3D_OK;
}

// Managed textures live in host memory here; there is nothing to evict.
HRESULT Direct3DObject::EvictManagedTextures() { return D3D_OK; }

}  // namespace varnel::d3d
