// IDirect3D7: device and Z-buffer format enumeration, the rules of CreateDevice, vertex buffers,
// fault injection, and reference counts.
#include "d3d_fixture.h"

#include <string>
#include <vector>

namespace d3dtest {
namespace {

// Holds copies of what one callback call receives, because the tests read strings and description
// after EnumDevices has returned.
struct Enumerated {
    std::string description, name;
    D3DDEVICEDESC7 desc;
};

// The context must point to a std::vector<Enumerated>. Entries are appended in the order of the
// calls, which lets the test check that order, and D3DENUMRET_OK asks for the next device.
HRESULT CALLBACK CollectDevices(LPSTR description, LPSTR name, LPD3DDEVICEDESC7 desc, LPVOID context) {
    static_cast<std::vector<Enumerated>*>(context)->push_back({description, name, *desc});
    return D3DENUMRET_OK;
}

// Counts its calls in the int behind the context and cancels at once, so a count of 1 proves that
// D3DENUMRET_CANCEL ended the enumeration.
HRESULT CALLBACK FirstDeviceOnly(LPSTR, LPSTR, LPD3DDEVICEDESC7, LPVOID context) {
    ++*static_cast<int*>(context);
    return D3DENUMRET_CANCEL;
}

// Appends without clearing: a vector used for a second enumeration keeps the first one's formats
// unless the caller empties it.
HRESULT CALLBACK CollectFormats(LPDDPIXELFORMAT pf, LPVOID context) {
    static_cast<std::vector<DDPIXELFORMAT>*>(context)->push_back(*pf);
    return D3DENUMRET_OK;
}

using D3D = D3DTest;

TEST_F(D3D, EnumeratesTheDevicesOfTheProfileInOrder) {
    std::vector<Enumerated> found;
    ASSERT_EQ(d3d->EnumDevices(CollectDevices, &found), D3D_OK);
    // This has to stop the test on failure: the loop uses one index for found, expected and the
    // profile's devices, and a fifth device would read past the table.
    ASSERT_EQ(found.size(), 4u);
    const struct {
        const char* name;
        const GUID* guid;
    } expected[] = {{"RGB Emulation", &IID_IDirect3DRGBDevice},
                    {"Reference Rasterizer", &IID_IDirect3DRefDevice},
                    {"Direct3D HAL", &IID_IDirect3DHALDevice},
                    {"Direct3D T&L HAL", &IID_IDirect3DTnLHalDevice}};
    // The expected values come from a profile built here, so the test relies on the fixture having
    // started with an equal one.
    const machine::Machine m = DefaultMachine();
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].name, expected[i].name);
        EXPECT_EQ(found[i].description, m.drivers[0].devices[i].description);
        EXPECT_TRUE(found[i].desc.deviceGUID == *expected[i].guid) << expected[i].name;
        EXPECT_EQ(found[i].desc.dwDeviceRenderBitDepth, m.drivers[0].devices[i].desc.dwDeviceRenderBitDepth);
    }
    EXPECT_TRUE(found[3].desc.dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);

    int calls = 0;
    // Cancelling is no error: the call still returns D3D_OK after one of the four devices.
    EXPECT_EQ(d3d->EnumDevices(FirstDeviceOnly, &calls), D3D_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(d3d->EnumDevices(nullptr, nullptr), DDERR_INVALIDPARAMS);
}

TEST_F(D3D, EnumeratesTheZBufferFormatsOfADevice) {
    std::vector<DDPIXELFORMAT> formats;
    ASSERT_EQ(d3d->EnumZBufferFormats(IID_IDirect3DRefDevice, CollectFormats, &formats), D3D_OK);
    std::vector<Format> ids;
    for (const DDPIXELFORMAT& pf : formats) {
        EXPECT_TRUE(pf.dwFlags & DDPF_ZBUFFER);
        ids.push_back(varnel::pixel::Identify(pf));
    }
    EXPECT_EQ(ids, (std::vector<Format>{Format::D16, Format::D15S1, Format::D24X8, Format::D24S8, Format::D24X4S4,
                                        Format::D32}));
    // CollectFormats appends, so without this the count below would be 6 + 3 = 9.
    formats.clear();
    ASSERT_EQ(d3d->EnumZBufferFormats(IID_IDirect3DHALDevice, CollectFormats, &formats), D3D_OK);
    EXPECT_EQ(formats.size(), 3u);
    // The default profile has no null device. Here that gives DDERR_INVALIDPARAMS, while
    // CreateDevice answers the same GUID with D3DERR_INVALID_DEVICE.
    EXPECT_EQ(d3d->EnumZBufferFormats(IID_IDirect3DNullDevice, CollectFormats, &formats), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d3d->EnumZBufferFormats(IID_IDirect3DRefDevice, nullptr, nullptr), DDERR_INVALIDPARAMS);
}

// Which surfaces each device renders into.
TEST_F(D3D, CreateDeviceChecksTheRenderTarget) {
    // One combination of device, render target and Z-buffer. A z of Format::Unknown means that no
    // Z-buffer is attached, and zMemory is then not used.
    struct Case {
        const char* what;
        const GUID* device;
        Format format;
        DWORD caps;
        Format z;
        DWORD zMemory;
        HRESULT expected;
    };
    const DWORD sys = DDSCAPS_SYSTEMMEMORY, vid = DDSCAPS_VIDEOMEMORY;
    // Some rows differ in a single point: the HAL device with an R5G6B5 target in video memory
    // accepts a D16 Z-buffer from vid and refuses it from sys, so the Z-buffer's memory alone
    // decides. The RGB device demands the opposite of its Z-buffer, yet it renders into a
    // video-memory target.
    const Case cases[] = {
        {"reference, system memory", &IID_IDirect3DRefDevice, Format::X8R8G8B8, kSysTarget, Format::Unknown, 0, D3D_OK},
        {"reference, 16 bits, Z", &IID_IDirect3DRefDevice, Format::R5G6B5, kSysTarget, Format::D16, sys, D3D_OK},
        {"reference, 24 bits", &IID_IDirect3DRefDevice, Format::R8G8B8, kSysTarget, Format::Unknown, 0, D3D_OK},
        {"RGB has no 24-bit targets", &IID_IDirect3DRGBDevice, Format::R8G8B8, kSysTarget, Format::Unknown, 0,
         DDERR_INVALIDPIXELFORMAT},
        {"not a 3D device surface", &IID_IDirect3DRefDevice, Format::X8R8G8B8,
         DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, Format::Unknown, 0, DDERR_INVALIDCAPS},
        {"4444 is no render format", &IID_IDirect3DRefDevice, Format::A4R4G4B4, kSysTarget, Format::Unknown, 0,
         DDERR_INVALIDPIXELFORMAT},
        {"HAL in system memory", &IID_IDirect3DHALDevice, Format::R5G6B5, kSysTarget, Format::Unknown, 0,
         D3DERR_SURFACENOTINVIDMEM},
        {"HAL in video memory", &IID_IDirect3DHALDevice, Format::R5G6B5, kVidTarget, Format::D16, vid, D3D_OK},
        {"T&L HAL in video memory", &IID_IDirect3DTnLHalDevice, Format::X8R8G8B8, kVidTarget, Format::D24S8, vid,
         D3D_OK},
        {"HAL with a system-memory Z-buffer", &IID_IDirect3DHALDevice, Format::R5G6B5, kVidTarget, Format::D16, sys,
         D3DERR_ZBUFF_NEEDS_VIDEOMEMORY},
        {"RGB with a video-memory Z-buffer", &IID_IDirect3DRGBDevice, Format::R5G6B5, kSysTarget, Format::D16, vid,
         D3DERR_ZBUFF_NEEDS_SYSTEMMEMORY},
        {"RGB renders into video memory", &IID_IDirect3DRGBDevice, Format::R5G6B5, kVidTarget, Format::D16, sys,
         D3D_OK},
        {"a Z format RGB does not list", &IID_IDirect3DRGBDevice, Format::X8R8G8B8, kSysTarget, Format::D24X8, sys,
         DDERR_INVALIDPIXELFORMAT},
        {"a device the driver lacks", &IID_IDirect3DNullDevice, Format::X8R8G8B8, kSysTarget, Format::Unknown, 0,
         D3DERR_INVALID_DEVICE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LPDIRECTDRAWSURFACE7 target = Surface(32, 32, c.format, c.caps);
        ASSERT_TRUE(target);
        // The Z-buffer has to be attached before CreateDevice, which judges target and Z-buffer
        // together.
        if (c.z != Format::Unknown) {
            LPDIRECTDRAWSURFACE7 z = Surface(32, 32, c.z, DDSCAPS_ZBUFFER | c.zMemory);
            ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
        }
        // The pointer starts out neither null nor valid, so the null check below passes only if a
        // failing CreateDevice writes null.
        LPDIRECT3DDEVICE7 device = reinterpret_cast<LPDIRECT3DDEVICE7>(1);
        EXPECT_EQ(d3d->CreateDevice(*c.device, target, &device), c.expected);
        if (c.expected == D3D_OK) {
            ASSERT_TRUE(device);
            // Zero after one Release means that CreateDevice handed out exactly one reference.
            EXPECT_EQ(device->Release(), 0u);
        } else {
            EXPECT_EQ(device, nullptr);
        }
    }
    LPDIRECT3DDEVICE7 device = nullptr;
    EXPECT_EQ(d3d->CreateDevice(IID_IDirect3DRefDevice, nullptr, &device), DDERR_INVALIDPARAMS);
    EXPECT_EQ(d3d->CreateDevice(IID_IDirect3DRefDevice, Target(8, 8), nullptr), DDERR_INVALIDPARAMS);
}

TEST_F(D3D, ADeviceHoldsItsTargetsAndTheDirect3DObject) {
    LPDIRECTDRAWSURFACE7 target = Target(16, 16);
    LPDIRECTDRAWSURFACE7 z = Surface(16, 16, Format::D16, DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY);
    ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
    // The baselines are taken after the Z-buffer is attached, so references held by the attachment
    // do not count as the device's.
    const ULONG targetRefs = Refs(target), zRefs = Refs(z), d3dRefs = Refs(d3d);
    LPDIRECT3DDEVICE7 device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DRefDevice, target, &device), D3D_OK);
    EXPECT_EQ(Refs(target), targetRefs + 1);
    EXPECT_EQ(Refs(z), zRefs + 1);
    EXPECT_EQ(Refs(d3d), d3dRefs + 1);

    LPDIRECTDRAWSURFACE7 got = nullptr;
    ASSERT_EQ(device->GetRenderTarget(&got), D3D_OK);
    EXPECT_EQ(got, target);
    // Two above the baseline: one reference of the device and one for the caller of
    // GetRenderTarget, which the next Release gives back.
    EXPECT_EQ(Refs(target), targetRefs + 2);
    got->Release();
    LPDIRECT3D7 owner = nullptr;
    ASSERT_EQ(device->GetDirect3D(&owner), D3D_OK);
    EXPECT_EQ(owner, d3d);
    owner->Release();

    // A second interface pointer to the same device counts too.
    LPDIRECT3DDEVICE7 again = nullptr;
    ASSERT_EQ(device->QueryInterface(IID_IDirect3DDevice7, reinterpret_cast<LPVOID*>(&again)), S_OK);
    // Both pointers share one count of 2, so the first Release leaves 1 and the second 0. After
    // that, target, Z-buffer and Direct3D object must be back at their baselines.
    EXPECT_EQ(again->Release(), 1u);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(Refs(target), targetRefs);
    EXPECT_EQ(Refs(z), zRefs);
    EXPECT_EQ(Refs(d3d), d3dRefs);
}

TEST_F(D3D, TheDirect3DObjectHoldsItsDirectDrawObject) {
    const ULONG before = Refs(dd);
    LPDIRECT3D7 second = nullptr;
    ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(&second)), DD_OK);
    EXPECT_EQ(Refs(dd), before + 1);
    // This was the only reference to the object, so the query made a new Direct3D object and not
    // another reference to the fixture's d3d.
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(Refs(dd), before);
}

TEST_F(D3D, TheNthDeviceAndVertexBufferCreationFail) {
    machine::Machine m = DefaultMachine();
    // The numbers count from 1 and pick out a single creation: with 2 the first and third devices
    // succeed, with 1 only the first vertex buffer fails.
    m.faults.failDeviceCreation = 2;
    m.faults.failVertexBufferCreation = 1;
    // The faults belong to the profile, so the fixture has to start again with the changed one.
    Start(m);
    LPDIRECTDRAWSURFACE7 target = Target(8, 8);
    for (HRESULT expected : {D3D_OK, HRESULT(DDERR_GENERIC), D3D_OK}) {
        LPDIRECT3DDEVICE7 device = nullptr;
        EXPECT_EQ(d3d->CreateDevice(IID_IDirect3DRefDevice, target, &device), expected);
        if (device) device->Release();
    }
    D3DVERTEXBUFFERDESC desc{sizeof desc, 0, D3DFVF_TLVERTEX, 16};
    for (HRESULT expected : {HRESULT(D3DERR_VBUF_CREATE_FAILED), D3D_OK}) {
        LPDIRECT3DVERTEXBUFFER7 vb = nullptr;
        EXPECT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), expected);
        if (vb) vb->Release();
    }
}

// -- Vertex buffers --

TEST_F(D3D, CreateVertexBufferChecksItsDescription) {
    struct Case {
        const char* what;
        D3DVERTEXBUFFERDESC desc;
        DWORD flags;
        HRESULT expected;
    };
    const DWORD demo = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;
    // The first number is the size that the call checks: 16 bytes for four DWORDs. The vertex
    // count must lie in 1..0xFFFF, and a count of 0 fails with another code than 0x10000. 0x900
    // puts 9 into the texture count of the format, one more than the eight sets a vertex can have.
    const Case cases[] = {
        {"the demo's buffer", {16, D3DVBCAPS_WRITEONLY, demo, 2715}, 0, D3D_OK},
        {"system memory", {16, D3DVBCAPS_WRITEONLY | D3DVBCAPS_SYSTEMMEMORY, demo, 1}, 0, D3D_OK},
        {"untransformed vertices may be stored", {16, 0, D3DFVF_XYZ | D3DFVF_NORMAL, 3}, D3DDP_DONOTCLIP, D3D_OK},
        {"the largest count", {16, 0, D3DFVF_TLVERTEX, 0xFFFF}, 0, D3D_OK},
        {"one too many", {16, 0, D3DFVF_TLVERTEX, 0x10000}, 0, D3DERR_TOOMANYVERTICES},
        {"wrong size", {12, 0, D3DFVF_TLVERTEX, 4}, 0, DDERR_INVALIDPARAMS},
        {"unknown caps", {16, 0x4, D3DFVF_TLVERTEX, 4}, 0, DDERR_INVALIDPARAMS},
        {"optimized at creation", {16, D3DVBCAPS_OPTIMIZED, D3DFVF_TLVERTEX, 4}, 0, DDERR_INVALIDPARAMS},
        {"no position", {16, 0, D3DFVF_DIFFUSE, 4}, 0, DDERR_INVALIDPARAMS},
        {"reserved bits", {16, 0, D3DFVF_TLVERTEX | D3DFVF_RESERVED2, 4}, 0, DDERR_INVALIDPARAMS},
        {"nine coordinate sets", {16, 0, D3DFVF_XYZRHW | 0x900, 4}, 0, DDERR_INVALIDPARAMS},
        {"no vertices", {16, 0, D3DFVF_TLVERTEX, 0}, 0, DDERR_INVALIDPARAMS},
        {"unknown flags", {16, 0, D3DFVF_TLVERTEX, 4}, 0x100, DDERR_INVALIDPARAMS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call gets a copy, so the comparison below still uses the values of the table.
        D3DVERTEXBUFFERDESC desc = c.desc;
        LPDIRECT3DVERTEXBUFFER7 vb = reinterpret_cast<LPDIRECT3DVERTEXBUFFER7>(1);
        EXPECT_EQ(d3d->CreateVertexBuffer(&desc, &vb, c.flags), c.expected);
        if (c.expected == D3D_OK) {
            // Only dwSize is filled in, so format and vertex count can match only if the call
            // wrote them.
            D3DVERTEXBUFFERDESC back{sizeof back, 0, 0, 0};
            EXPECT_EQ(vb->GetVertexBufferDesc(&back), D3D_OK);
            EXPECT_EQ(std::memcmp(&back, &c.desc, sizeof back), 0);
            EXPECT_EQ(vb->Release(), 0u);
        } else {
            EXPECT_EQ(vb, nullptr);
        }
    }
    LPDIRECT3DVERTEXBUFFER7 vb = nullptr;
    EXPECT_EQ(d3d->CreateVertexBuffer(nullptr, &vb, 0), DDERR_INVALIDPARAMS);
}

TEST_F(D3D, AVertexBufferLocksOnceAndGivesItsMemoryAndSize) {
    // XYZRHW, diffuse, two coordinate pairs: 36 bytes a vertex. A one-float and a four-float set: 36 too.
    for (DWORD fvf : {DWORD{D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2},
                      DWORD{D3DFVF_XYZRHW | D3DFVF_TEX2 | (3u << 16) | (2u << 18)}}) {
        // The first format has 16 bytes of position and rhw, 4 of colour and 2 x 8 of coordinates.
        // The second has 16, no colour, and (1 + 4) x 4 = 20, because the bits from 16 up give
        // each set its own number of floats, two bits a set. Either way 100 vertices take 3600
        // bytes.
        D3DVERTEXBUFFERDESC desc{sizeof desc, D3DVBCAPS_WRITEONLY, fvf, 100};
        LPDIRECT3DVERTEXBUFFER7 vb = nullptr;
        ASSERT_EQ(d3d->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
        void* data = nullptr;
        DWORD size = 0;
        ASSERT_EQ(vb->Lock(DDLOCK_WRITEONLY, &data, &size), D3D_OK);
        ASSERT_TRUE(data);
        EXPECT_EQ(size, 3600u);
        std::memset(data, 0x5A, size);  // the whole buffer is writable
        void* again = nullptr;
        // Locks do not nest. The refused one leaves the first in force, so one Unlock succeeds and
        // the second has nothing to release.
        EXPECT_EQ(vb->Lock(DDLOCK_WRITEONLY, &again, nullptr), D3DERR_VERTEXBUFFERLOCKED);
        EXPECT_EQ(vb->Unlock(), D3D_OK);
        EXPECT_EQ(vb->Unlock(), D3DERR_VERTEXBUFFERUNLOCKFAILED);
        // Tried while the buffer is unlocked, so the refusal comes from the arguments. It must
        // also leave the buffer unlocked, or the next Lock would fail.
        EXPECT_EQ(vb->Lock(DDLOCK_WRITEONLY | DDLOCK_READONLY, &again, nullptr), DDERR_INVALIDPARAMS);
        EXPECT_EQ(vb->Lock(0, nullptr, nullptr), DDERR_INVALIDPARAMS);
        // The contents stay between locks.
        ASSERT_EQ(vb->Lock(DDLOCK_READONLY, &again, nullptr), D3D_OK);
        // Offset 3599 is the last of the bytes filled under the earlier lock.
        EXPECT_EQ(static_cast<uint8_t*>(again)[3599], 0x5A);
        vb->Unlock();
        D3DVERTEXBUFFERDESC wrong{12, 0, 0, 0};
        EXPECT_EQ(vb->GetVertexBufferDesc(&wrong), DDERR_INVALIDPARAMS);
        EXPECT_EQ(vb->Release(), 0u);
    }
}

}  // namespace
}  // namespace d3dtest
