// Test fixtures for the rasterizers: targets in memory with guard bytes, a state builder,
// textures made from ARGB pictures in any format, and golden-image comparison with BMP files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/bmp24.h"
#include "raster/raster.h"

namespace rt {

using namespace varnel;
using namespace varnel::raster;

// Render states are 32-bit words, so a float such as a fog start is passed as its bit pattern:
// 1.0f gives 0x3F800000. Copying the bytes avoids both a numeric conversion and an aliasing
// violation.
inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A surface in memory with guard bytes before and after it, to catch stray writes.
struct Buffer {
    // A stray write that lands further than this from the pixels, or that happens to store the
    // guard value itself, goes unnoticed.
    static constexpr size_t kGuard = 256;
    static constexpr uint8_t kGuardByte = 0xA5;
    std::vector<uint8_t> bytes;
    ptrdiff_t pitch = 0;
    uint32_t width = 0, height = 0;

    // Making the buffer again may move its storage, so pointers taken from Data() earlier are no
    // longer valid afterwards.
    void Make(uint32_t w, uint32_t h, uint32_t bytesPerPixel, uint8_t fill = 0) {
        width = w;
        height = h;
        pitch = static_cast<ptrdiff_t>(w * bytesPerPixel + 12);  // a pitch wider than the row
        // The guard value goes everywhere first, and the loop below then overwrites only the
        // pixels of each row. The 12 padding bytes therefore stay guarded: 4 pixels of 4 bytes
        // give a pitch of 28, with bytes 16 to 27 of each row watched.
        bytes.assign(kGuard * 2 + pitch * h, kGuardByte);
        for (uint32_t y = 0; y < h; ++y) std::memset(Data() + pitch * y, fill, w * bytesPerPixel);
    }
    uint8_t* Data() { return bytes.data() + kGuard; }
    // Guard bytes and row padding untouched.
    bool Intact(uint32_t rowBytes) const {
        // One index walks both guards, forwards from the start and backwards from the end. Make
        // must have run, since an empty vector has no guards to read.
        for (size_t i = 0; i < kGuard; ++i) {
            if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) return false;
        }
        for (uint32_t y = 0; y < height; ++y) {
            for (ptrdiff_t x = rowBytes; x < pitch; ++x) {
                if (bytes[kGuard + pitch * y + x] != kGuardByte) return false;
            }
        }
        return true;
    }
};

// The views ct and dt point into the storage of color and depth, so a target has to outlive the
// drawing bound to it, and a copy would still refer to the original's memory.
struct Target {
    Buffer color, depth;
    ColorTarget ct;
    DepthTarget dt;
    bool hasDepth = false;

    Target(uint32_t w, uint32_t h, pixel::Format cf = pixel::Format::X8R8G8B8,
           pixel::Format df = pixel::Format::Unknown) {
        color.Make(w, h, pixel::BytesPerPixel(cf));
        ct = {color.Data(), color.pitch, w, h, cf, 1};
        if (df != pixel::Format::Unknown) {
            hasDepth = true;
            // With all bits set, the depth field starts at its largest value and any stencil field
            // at its maximum until a clear replaces them.
            depth.Make(w, h, pixel::BytesPerPixel(df), 0xFF);
            dt.bits = depth.Data();
            dt.pitch = depth.pitch;
            dt.width = w;
            dt.height = h;
            dt.format = df;
            dt.layout = pixel::DepthLayoutOf(df);
            dt.id = 2;
        }
    }
    void Bind(Rasterizer& r) { r.SetTargets(ct, hasDepth ? &dt : nullptr); }
    uint32_t Pixel(int x, int y) {
        // Alpha is forced to 0xFF, so expected values look the same for formats with and without
        // alpha. A test that cares about the stored alpha must decode the pixel itself. Call Flush
        // first, or pending drawing may not be in memory yet.
        return pixel::DecodePixel(ct.format, color.Data() + color.pitch * y + x * pixel::BytesPerPixel(ct.format),
                                  nullptr) | 0xFF000000u;
    }
    // Returns the raw stored word, stencil bits included, so callers shift and mask it: for D24S8
    // the stencil is the value >> 24. Formats narrower than four bytes fill the low bytes and
    // leave the rest zero.
    uint32_t Depth(int x, int y) {
        uint32_t v = 0;
        std::memcpy(&v, depth.Data() + depth.pitch * y + x * dt.layout.bytes, dt.layout.bytes);
        return v;
    }
    std::vector<uint32_t> Pixels() {
        // The result is packed without pitch, top row first, which is the order ExpectGolden
        // indexes.
        std::vector<uint32_t> out(ct.width * ct.height);
        for (uint32_t y = 0; y < ct.height; ++y)
            for (uint32_t x = 0; x < ct.width; ++x) out[y * ct.width + x] = Pixel(x, y);
        return out;
    }
    bool Intact() {
        bool ok = color.Intact(ct.width * pixel::BytesPerPixel(ct.format));
        if (hasDepth) ok = ok && depth.Intact(dt.width * dt.layout.bytes);
        return ok;
    }
};

// A texture made from ARGB pictures (one per mip level) encoded into `format`.
struct TestTexture {
    // Points into levels and palette below, so this object must stay at its address while the view
    // is in use.
    Texture view;
    std::vector<std::vector<uint8_t>> levels;
    uint32_t palette[256] = {};

    TestTexture(pixel::Format format, const std::vector<std::vector<uint32_t>>& pictures, uint32_t width,
                uint32_t height, uint64_t id = 100) {
        static uint64_t nextVersion = 1;
        view.id = id;
        // Textures often share the default id, so the version is what tells one texture's contents
        // from another's.
        view.version = nextVersion++;
        view.format = format;
        view.levelCount = static_cast<uint32_t>(pictures.size());
        levels.resize(pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            // Each level halves both sides but never goes below one texel: 8x2 is followed by 4x1,
            // 2x1 and 1x1.
            const uint32_t w = std::max(1u, width >> i), h = std::max(1u, height >> i);
            const size_t pitch = pixel::RowBytes(format, w);
            // The zero fill matters for four-bit palette formats, because Encode ORs each index
            // into its half byte.
            levels[i].assign(pitch * pixel::RowCount(format, h), 0);
            Encode(format, pictures[i], w, h, levels[i].data(), pitch);
            view.levels[0][i] = {levels[i].data(), static_cast<ptrdiff_t>(pitch), w, h};
        }
        view.palette = palette;
    }

    // Palettised formats: the picture's colours become the palette, in order of appearance.
    void Encode(pixel::Format f, const std::vector<uint32_t>& pic, uint32_t w, uint32_t h, uint8_t* dst, size_t pitch) {
        if (pixel::Info(f).kind != pixel::Kind::Palette) {
            // A fatal assertion returns from Encode only, so the constructor still goes on to the
            // remaining levels.
            ASSERT_TRUE(pixel::EncodeImage(f, pic.data(), w, w, h, dst, pitch)) << pixel::Name(f);
            return;
        }
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t c = pic[y * w + x];
                // A linear search reuses the entry of a colour already seen. All levels together
                // may hold at most 256 distinct colours, or 16 for four-bit formats, whose indices
                // are cut to their low four bits.
                uint32_t index = 0;
                while (index < paletteCount && palette[index] != c) ++index;
                if (index == paletteCount) palette[paletteCount++] = c;
                if (f == pixel::Format::P8) {
                    dst[pitch * y + x] = static_cast<uint8_t>(index);
                } else {
                    // The even pixel takes the low half of the byte: index 3 at x = 0 and index 10
                    // at x = 1 make 0xA3.
                    dst[pitch * y + x / 2] |= static_cast<uint8_t>((index & 15) << ((x & 1) * 4));
                }
            }
        }
    }
    // Carries over from one level to the next, so that all mip levels share one palette.
    uint32_t paletteCount = 0;
};

// A cube map of six faces (+X, -X, +Y, -Y, +Z, -Z), each made from its own pictures (one per
// mip level) as TestTexture makes them.
struct TestCube {
    // Owns the texels that the combined view points to; holding each face by pointer keeps its
    // address fixed as the vector grows.
    std::vector<std::unique_ptr<TestTexture>> faces;
    Texture view;

    TestCube(pixel::Format format, const std::vector<std::vector<std::vector<uint32_t>>>& pictures, uint32_t size,
             uint64_t id = 200) {
        for (int f = 0; f < kMaxFaces; ++f) faces.push_back(std::make_unique<TestTexture>(format, pictures[f], size, size, id));
        // Format, level count, version and palette are taken from the first face, so the faces
        // need the same number of levels.
        view = faces[0]->view;
        view.faceCount = kMaxFaces;
        // Each face was built as a single texture with its levels in row 0; here they are gathered
        // into one row per face.
        for (int f = 0; f < kMaxFaces; ++f)
            for (int l = 0; l < kMaxLevels; ++l) view.levels[f][l] = faces[f]->view.levels[0][l];
    }
};

// Default state for a target, with the viewport covering it.
inline State MakeState(const Target& t) {
    State s;
    SetDefaultState(&s, t.hasDepth);
    s.viewport = {0, 0, t.ct.width, t.ct.height, 0.0f, 1.0f};
    // Without culling, tests need not care about the winding of their triangles.
    s.renderState[D3DRENDERSTATE_CULLMODE] = D3DCULL_NONE;
    return s;
}

inline Vertex V(float x, float y, float z = 0.5f, uint32_t diffuse = 0xFFFFFFFFu, float u = 0, float v = 0,
                float rhw = 1.0f) {
    Vertex out;
    out.x = x, out.y = y, out.z = z, out.rhw = rhw, out.diffuse = diffuse;
    out.tex[0][0] = u, out.tex[0][1] = v;
    // Both coordinate sets start out equal; a test that needs them to differ overwrites one
    // afterwards.
    out.tex[1][0] = u, out.tex[1][1] = v;
    return out;
}

// Callers pass temporary vectors and change the state between draws, so Draw must be done with the
// vertices, indices and state when it returns, even if pixels are written later.
inline void DrawVertices(Rasterizer& r, const State& s, Primitive prim, const std::vector<Vertex>& v,
                         const std::vector<uint16_t>& indices = {}) {
    DrawCall d;
    d.primitive = prim;
    d.vertices = v.data();
    d.layout = CanonicalLayout();
    d.vertexCount = static_cast<uint32_t>(v.size());
    d.indices = indices.empty() ? nullptr : indices.data();
    d.indexCount = static_cast<uint32_t>(indices.size());
    d.state = &s;
    r.Draw(d);
}

// A screen-aligned quad as a triangle strip.
inline std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, float z = 0.5f, uint32_t c = 0xFFFFFFFFu,
                                float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    // The order is top left, top right, bottom left, bottom right. Tests rely on it when they edit
    // vertices 1 and 3 to make a horizontal gradient.
    return {V(x0, y0, z, c, u0, v0), V(x1, y0, z, c, u1, v0), V(x0, y1, z, c, u0, v1), V(x1, y1, z, c, u1, v1)};
}

inline void ClearTarget(Rasterizer& r, const Target& t, uint32_t color, float z = 1.0f, uint32_t stencil = 0,
                        uint32_t flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL) {
    ClearCall c;
    // Without a depth buffer the depth and stencil flags are dropped, so the default flags suit
    // every target.
    c.flags = t.hasDepth ? flags : (flags & D3DCLEAR_TARGET);
    c.color = color;
    c.z = z;
    c.stencil = stencil;
    c.viewport = {0, 0, t.ct.width, t.ct.height, 0, 1};
    r.Clear(c);
}

// -- BMP files (24 bits, bottom-up) --

using testbmp::ReadBmp;
using testbmp::WriteBmp;

inline std::string GoldenDir() {
    const char* src = std::getenv("VARNEL_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/golden/raster/";
}

// Compares a picture with tests/golden/raster/<name>.bmp, channel by channel within `tolerance`.
// A missing golden file is written from the picture (to be looked at before it is committed).
// On a mismatch the expected and actual pictures are saved side by side as
// <name>.expected-actual.bmp in the working directory.
inline void ExpectGolden(const std::string& name, const std::vector<uint32_t>& px, uint32_t w, uint32_t h,
                         int tolerance) {
    const std::string path = GoldenDir() + name + ".bmp";
    std::vector<uint32_t> golden;
    uint32_t gw = 0, gh = 0;
    // Any failed read counts as a missing file, and the run that writes the picture passes.
    if (!ReadBmp(path, &golden, &gw, &gh)) {
        ASSERT_TRUE(WriteBmp(path, px, w, h)) << "cannot write " << path;
        std::printf("golden image %s written: look at it before committing\n", path.c_str());
        return;
    }
    // The sizes must match before the loop below, which indexes both pictures by the same w * h. A
    // failure here leaves this function but not the calling test.
    ASSERT_EQ(gw, w) << name;
    ASSERT_EQ(gh, h) << name;
    int bad = 0, worst = 0, firstX = -1, firstY = -1;
    for (uint32_t i = 0; i < w * h; ++i) {
        // Only blue, green and red are compared, as a 24-bit file holds no alpha.
        for (int s = 0; s < 24; s += 8) {
            const int d = std::abs(static_cast<int>((px[i] >> s) & 255) - static_cast<int>((golden[i] >> s) & 255));
            if (d > tolerance) {
                if (bad == 0) firstX = static_cast<int>(i % w), firstY = static_cast<int>(i / w);
                ++bad;
                worst = std::max(worst, d);
                // Leaving at the first differing channel makes the count one of pixels, not
                // channels.
                break;
            }
        }
    }
    if (bad) {
        std::vector<uint32_t> both(size_t{w} * 2 * h);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // Rows are 2 * w wide, expected on the left and actual on the right: for w = 32,
                // the pixel at (0, 1) goes to 64 and 96.
                both[y * 2 * w + x] = golden[y * w + x];
                both[y * 2 * w + w + x] = px[y * w + x];
            }
        }
        WriteBmp(name + ".expected-actual.bmp", both, 2 * w, h);
        // This failure is not fatal, so the test's own spot checks still run after it.
        ADD_FAILURE() << name << ": " << bad << " pixels differ by up to " << worst << " (first at " << firstX << ", "
                      << firstY << "); saved " << name << ".expected-actual.bmp";
    }
}

}  // namespace rt
