// Shared pieces of the Direct3D tests: a DirectDraw object on a chosen machine, surfaces made
// to order (targets, Z-buffers, textures with mip levels or cube faces), pixel reads, vertices,
// and golden-image comparison with small BMP files in tests/golden/d3d.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/bmp24.h"
#include "d3d.h"
#include "machine/machine.h"
#include "pixel/pixel.h"

namespace d3dtest {

using varnel::pixel::Format;
namespace machine = varnel::machine;

constexpr DWORD kSysTarget = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY;
constexpr DWORD kVidTarget = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY;
constexpr DWORD kSysTexture = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
constexpr DWORD kVidTexture = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY;

inline DDPIXELFORMAT PixelFormatOf(Format f) {
    DDPIXELFORMAT pf{};
    varnel::pixel::Describe(f, &pf);
    return pf;
}

inline machine::Device& DeviceOf(machine::Machine& m, machine::DeviceKind kind) {
    for (machine::Device& d : m.drivers[0].devices)
        if (d.kind == kind) return d;
    m.drivers[0].devices.push_back(machine::Device{});
    return m.drivers[0].devices.back();
}

inline machine::Machine DefaultMachine() { return machine::DefaultMachine(machine::Desktop{1024, 768, 32, 60}); }

inline D3DTLVERTEX V(float x, float y, float z = 0.5f, D3DCOLOR c = 0xFFFFFFFFu, float u = 0, float v = 0,
                     float rhw = 1.0f) {
    return D3DTLVERTEX{x, y, z, rhw, c, 0, u, v};
}

// A screen-aligned rectangle as a clockwise triangle strip.
inline std::vector<D3DTLVERTEX> Quad(float x0, float y0, float x1, float y1, float z = 0.5f, D3DCOLOR c = 0xFFFFFFFFu) {
    return {V(x0, y0, z, c, 0, 0), V(x1, y0, z, c, 1, 0), V(x0, y1, z, c, 0, 1), V(x1, y1, z, c, 1, 1)};
}

// -- BMP files (24 bits, bottom-up) --

using testbmp::ReadBmp;
using testbmp::WriteBmp;

// Compares a picture with tests/golden/d3d/<name>.bmp, channel by channel within `tolerance`.
// A missing golden file is written from the picture (to be looked at before it is committed).
// On a mismatch the actual picture is saved as <name>.actual.bmp in the working directory.
inline void ExpectGolden(const std::string& name, const std::vector<uint32_t>& px, uint32_t w, uint32_t h,
                         int tolerance) {
    const char* src = std::getenv("VARNEL_SOURCE_DIR");
    const std::string path = std::string(src ? src : ".") + "/tests/golden/d3d/" + name + ".bmp";
    std::vector<uint32_t> expected;
    uint32_t ew = 0, eh = 0;
    if (!ReadBmp(path, &expected, &ew, &eh)) {
        ASSERT_TRUE(WriteBmp(path, px, w, h)) << "cannot write " << path;
        GTEST_SKIP() << "golden picture written: " << path << " (look at it before committing)";
    }
    ASSERT_EQ(ew, w);
    ASSERT_EQ(eh, h);
    int worst = 0;
    size_t bad = 0;
    for (size_t i = 0; i < px.size(); ++i)
        for (int c = 0; c < 24; c += 8) {
            const int d = std::abs(static_cast<int>((px[i] >> c) & 255) - static_cast<int>((expected[i] >> c) & 255));
            worst = std::max(worst, d);
            if (d > tolerance) ++bad;
        }
    if (bad) WriteBmp(name + ".actual.bmp", px, w, h);
    EXPECT_EQ(bad, 0u) << name << ": channels off by up to " << worst << ", saved " << name << ".actual.bmp";
}

// -- The fixture --

class D3DTest : public ::testing::Test {
protected:
    // A DirectDraw object and its Direct3D object on `m` (the default machine unless a test
    // calls Start itself first).
    void Start(const machine::Machine& m) {
        Stop();
        machine::SetCurrent(m);
        ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
        ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
        ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<LPVOID*>(&d3d)), DD_OK);
    }
    void SetUp() override { Start(DefaultMachine()); }
    void TearDown() override { Stop(); }

    // Releases everything the test kept in `held`, then the Direct3D and DirectDraw objects,
    // whose counts must reach zero: nothing the test made may still hold them.
    void Stop() {
        for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)->Release();
        held.clear();
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u) << "the Direct3D object is still referenced";
        }
        if (dd) {
            EXPECT_EQ(dd->Release(), 0u) << "the DirectDraw object is still referenced";
        }
        d3d = nullptr;
        dd = nullptr;
    }

    template <class T>
    T* Keep(T* object) {
        if (object) held.push_back(object);
        return object;
    }

    LPDIRECTDRAWSURFACE7 Surface(DWORD w, DWORD h, Format f, DWORD caps, DWORD caps2 = 0, DWORD mipCount = 0,
                                 HRESULT* result = nullptr) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = w;
        d.dwHeight = h;
        d.ddpfPixelFormat = PixelFormatOf(f);
        d.ddsCaps.dwCaps = caps;
        d.ddsCaps.dwCaps2 = caps2;
        if (mipCount) {
            d.dwFlags |= DDSD_MIPMAPCOUNT;
            d.dwMipMapCount = mipCount;
            d.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
        }
        if (caps2 & DDSCAPS2_CUBEMAP) d.ddsCaps.dwCaps |= DDSCAPS_COMPLEX;
        LPDIRECTDRAWSURFACE7 s = nullptr;
        const HRESULT hr = dd->CreateSurface(&d, &s, nullptr);
        if (result) {
            *result = hr;
        } else {
            EXPECT_EQ(hr, DD_OK) << "CreateSurface " << varnel::pixel::Name(f);
        }
        return Keep(s);
    }

    // A render target with, unless `z` is Unknown, an attached Z-buffer in `zCaps` memory.
    LPDIRECTDRAWSURFACE7 Target(DWORD w, DWORD h, Format f = Format::X8R8G8B8, DWORD caps = kSysTarget,
                                Format z = Format::Unknown, DWORD zMemory = DDSCAPS_SYSTEMMEMORY) {
        LPDIRECTDRAWSURFACE7 t = Surface(w, h, f, caps);
        if (t && z != Format::Unknown) {
            LPDIRECTDRAWSURFACE7 zs = Surface(w, h, z, DDSCAPS_ZBUFFER | zMemory);
            if (zs) {
                EXPECT_EQ(t->AddAttachedSurface(zs), DD_OK);
            }
        }
        return t;
    }

    LPDIRECT3DDEVICE7 Device(const GUID& guid, LPDIRECTDRAWSURFACE7 target) {
        LPDIRECT3DDEVICE7 device = nullptr;
        EXPECT_EQ(d3d->CreateDevice(guid, target, &device), D3D_OK);
        return Keep(device);
    }

    // The pixels of a surface (level or face) as ARGB, read through Lock.
    static std::vector<uint32_t> Pixels(LPDIRECTDRAWSURFACE7 s, const uint32_t* palette = nullptr) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        std::vector<uint32_t> out;
        if (s->Lock(nullptr, &d, DDLOCK_READONLY | DDLOCK_WAIT, nullptr) != DD_OK) {
            ADD_FAILURE() << "Lock failed";
            return out;
        }
        const Format f = varnel::pixel::Identify(d.ddpfPixelFormat);
        out.resize(size_t{d.dwWidth} * d.dwHeight);
        EXPECT_TRUE(varnel::pixel::DecodeImage(f, d.lpSurface, d.lPitch, d.dwWidth, d.dwHeight, out.data(),
                                               d.dwWidth, palette));
        s->Unlock(nullptr);
        return out;
    }

    // Raw bytes of a surface, row by row without padding.
    static std::vector<uint8_t> Bytes(LPDIRECTDRAWSURFACE7 s) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        std::vector<uint8_t> out;
        if (s->Lock(nullptr, &d, DDLOCK_READONLY | DDLOCK_WAIT, nullptr) != DD_OK) {
            ADD_FAILURE() << "Lock failed";
            return out;
        }
        const Format f = varnel::pixel::Identify(d.ddpfPixelFormat);
        const size_t row = varnel::pixel::RowBytes(f, d.dwWidth);
        for (uint32_t y = 0; y < varnel::pixel::RowCount(f, d.dwHeight); ++y) {
            const auto* p = static_cast<const uint8_t*>(d.lpSurface) + d.lPitch * y;
            out.insert(out.end(), p, p + row);
        }
        s->Unlock(nullptr);
        return out;
    }

    // Fills a surface's memory byte by byte with fill(x, y) for each byte (x counts bytes).
    static void FillBytes(LPDIRECTDRAWSURFACE7 s, const std::function<uint8_t(uint32_t, uint32_t)>& fill) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WRITEONLY | DDLOCK_WAIT, nullptr), DD_OK);
        const Format f = varnel::pixel::Identify(d.ddpfPixelFormat);
        const size_t row = varnel::pixel::RowBytes(f, d.dwWidth);
        for (uint32_t y = 0; y < varnel::pixel::RowCount(f, d.dwHeight); ++y)
            for (size_t x = 0; x < row; ++x)
                static_cast<uint8_t*>(d.lpSurface)[d.lPitch * y + x] = fill(static_cast<uint32_t>(x), y);
        s->Unlock(nullptr);
    }

    // Writes ARGB pixels into a surface of an RGB format.
    static void FillPixels(LPDIRECTDRAWSURFACE7 s, const std::function<uint32_t(uint32_t, uint32_t)>& fill) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WRITEONLY | DDLOCK_WAIT, nullptr), DD_OK);
        const Format f = varnel::pixel::Identify(d.ddpfPixelFormat);
        std::vector<uint32_t> px(size_t{d.dwWidth} * d.dwHeight);
        for (uint32_t y = 0; y < d.dwHeight; ++y)
            for (uint32_t x = 0; x < d.dwWidth; ++x) px[size_t{y} * d.dwWidth + x] = fill(x, y);
        EXPECT_TRUE(varnel::pixel::EncodeImage(f, px.data(), d.dwWidth, d.dwWidth, d.dwHeight, d.lpSurface, d.lPitch));
        s->Unlock(nullptr);
    }

    // The next level of a mip chain, or a cube face (with a reference the test keeps).
    LPDIRECTDRAWSURFACE7 Attached(LPDIRECTDRAWSURFACE7 s, DWORD caps, DWORD caps2 = 0) {
        DDSCAPS2 c{caps, caps2, 0, 0};
        LPDIRECTDRAWSURFACE7 out = nullptr;
        EXPECT_EQ(s->GetAttachedSurface(&c, &out), DD_OK);
        return Keep(out);
    }

    static ULONG Refs(IUnknown* o) {
        o->AddRef();
        return o->Release();
    }

    LPDIRECTDRAW7 dd = nullptr;
    LPDIRECT3D7 d3d = nullptr;
    std::vector<IUnknown*> held;
};

}  // namespace d3dtest
