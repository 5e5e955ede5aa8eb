// The renderer behind the Direct3D device: the contract between platform/d3d (which owns the
// API objects and their state) and the two rasterizers (the reference one, plain and obviously
// right, and the fast one: tiles, threads, per-draw pixel routines). Both give one meaning.
//
// The device hands the rasterizer plain views of memory: a colour target and an optional
// depth/stencil target, texture views, vertex streams and the full fixed-function state, with
// the render states and texture-stage states kept by their Direct3D numbers. No COM here.
//
// Conventions (DX7): pixel centres lie on integer coordinates; a triangle covers a pixel whose
// centre is inside it, with the top-left rule for centres exactly on an edge; texel centres lie
// at (i + 0.5) / size; colours, texture coordinates and fog are interpolated perspective-correct
// from rhw; depth (z) is interpolated linearly in screen space.
//
// Lifetimes:
//  - A draw or clear reads its vertices, indices, state and texture views during the call only
//    (the fast rasterizer copies what it needs, textures into its own sampling cache).
//  - The colour and depth targets are written until Flush() returns: the fast rasterizer records
//    draws and renders them at EndScene(), on worker threads. Before a Lock, Blt, Flip, GetDC,
//    capture or release of a surface, the device calls FlushIfInvolved(surface id); before it
//    frees target memory it calls Flush().
//  - Calls come from one thread (the device's).
//
// This header is additive-only: callers on both sides rely on its shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "d3d.h"
#include "pixel/pixel.h"

namespace varnel::raster {

constexpr int kMaxStages = 8;         // texture stages
constexpr int kMaxTexCoords = 8;      // texture coordinate sets per vertex
constexpr int kMaxLevels = 16;        // mip levels per texture face
constexpr int kMaxFaces = 6;          // cube faces
constexpr int kRenderStateCount = D3D_MAXRENDERSTATES;  // render states by number
constexpr int kStageStateCount = 32;  // texture-stage states by number

// -- Targets --

// The colour target: a surface of format R5G6B5, X1R5G5B5, A1R5G5B5 (16 bits), R8G8B8 (24),
// X8R8G8B8 or A8R8G8B8 (32). Other formats are refused by the device.
struct ColorTarget {
    void* bits = nullptr;
    ptrdiff_t pitch = 0;  // bytes from one row to the next
    uint32_t width = 0;
    uint32_t height = 0;
    pixel::Format format = pixel::Format::Unknown;
    uint64_t id = 0;  // the surface's identity (see Texture::id)
};

// The depth (and stencil) target: D16, D15S1, D24X8, D24S8, D24X4S4 or D32, laid out as
// `layout` says. It is at least as large as the colour target.
struct DepthTarget {
    void* bits = nullptr;
    ptrdiff_t pitch = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    pixel::Format format = pixel::Format::Unknown;
    pixel::DepthLayout layout;
    uint64_t id = 0;
};

// -- Textures --

struct TextureLevel {
    const void* bits = nullptr;
    ptrdiff_t pitch = 0;  // bytes between rows (rows of 4x4 blocks for DXT)
    uint32_t width = 0;
    uint32_t height = 0;
};

// A texture as the rasterizer sees it: every mip level of every face, in the surface's format.
struct Texture {
    // `id` is unique for the life of the process (never reused); `version` changes whenever the
    // pixels, palette or colour key change (Unlock, Blt, Load, SetPalette, SetColorKey). A
    // rasterizer may keep a converted copy keyed by (id, version).
    uint64_t id = 0;
    uint64_t version = 0;
    pixel::Format format = pixel::Format::Unknown;
    uint32_t levelCount = 1;  // 1 without mip-maps; level 0 is the largest
    uint32_t faceCount = 1;   // 6 for a cube map (+X, -X, +Y, -Y, +Z, -Z)
    TextureLevel levels[kMaxFaces][kMaxLevels];
    const uint32_t* palette = nullptr;  // 256 ARGB entries for P4 and P8 (see pixel::PaletteToARGB)
    // Source colour key (DDCKEY_SRCBLT) in the stored format's raw pixel values, inclusive
    // range; texels inside it sample as transparent black when COLORKEYENABLE is on.
    bool hasColorKey = false;
    uint32_t colorKeyLow = 0;
    uint32_t colorKeyHigh = 0;
};

// -- State --

struct Viewport {
    uint32_t x = 0, y = 0, width = 0, height = 0;  // pixels; clipped to the target
    float minZ = 0.0f, maxZ = 1.0f;                 // kept for the device; vertices are already in screen z
};

// The whole fixed-function state, by Direct3D number: renderState[D3DRENDERSTATE_ZFUNC],
// stage[1][D3DTSS_COLOROP], ... Float states (fog start, end, density, LOD bias) hold the
// float's bits as Direct3D passes them. The device fills defaults as Direct3D has them.
// `serial` changes whenever anything else here changes, so a rasterizer may reuse work derived
// from the same state; 0 means "unknown, derive again".
struct State {
    uint64_t serial = 0;
    uint32_t renderState[kRenderStateCount] = {};
    uint32_t stage[kMaxStages][kStageStateCount] = {};
    const Texture* texture[kMaxStages] = {};  // null: nothing bound to the stage
    Viewport viewport;
};

// The render and texture-stage states as a freshly created device has them (Direct3D 7's
// defaults), for a device with (`zbuffer` true) or without an attached depth buffer.
void SetDefaultState(State* state, bool zbuffer);

// -- Vertices --

// A pre-transformed vertex in canonical form: screen x, y in pixels, z in 0..1, rhw = 1 / w,
// colours as ARGB, up to 8 texture coordinate pairs, and the third coordinate of each set
// (r of a cube map's direction (s, t, r); 0 for sets of fewer floats).
struct Vertex {
    float x = 0, y = 0, z = 0, rhw = 1;
    uint32_t diffuse = 0xFFFFFFFFu;
    uint32_t specular = 0;
    float tex[kMaxTexCoords][2] = {};
    float texR[kMaxTexCoords] = {};
};

// Where the parts of a vertex lie in a stream of flexible-format vertices. Absent parts read as
// their defaults: diffuse opaque white, specular 0, texture coordinates 0.
struct VertexLayout {
    static constexpr uint16_t kAbsent = 0xFFFF;
    uint32_t stride = 0;
    uint16_t diffuse = kAbsent;
    uint16_t specular = kAbsent;
    uint8_t texCount = 0;
    uint16_t tex[kMaxTexCoords] = {};  // byte offset of each set's (u, v)
    uint8_t texFloats[kMaxTexCoords] = {2, 2, 2, 2, 2, 2, 2, 2};  // floats in each set (1 to 4)
    // Byte offset of each set's third coordinate (r), kAbsent when the set has none.
    uint16_t texR[kMaxTexCoords] = {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent};
};

// The layout of an FVF with D3DFVF_XYZRHW; false for other position types. Texture coordinate
// sets of 1 to 4 floats (the size bits above bit 16) are understood; u and v are their first two
// (a set of one float reads v as 0) and r the third, which cube maps read as the direction
// (s, t, r) (a set of fewer floats reads r as 0).
bool LayoutFromFVF(DWORD fvf, VertexLayout* layout);
// The layout of the canonical Vertex above.
VertexLayout CanonicalLayout();
// Reads vertex `index` of a stream into canonical form.
Vertex FetchVertex(const void* data, const VertexLayout& layout, uint32_t index);

enum class Primitive : uint8_t { PointList = 1, LineList, LineStrip, TriangleList, TriangleStrip, TriangleFan };

// One draw: `vertexCount` vertices from `vertices`; with `indices`, `indexCount` 16-bit indices
// into them (an index >= vertexCount drops its primitive), otherwise the vertices in order.
struct DrawCall {
    Primitive primitive = Primitive::TriangleList;
    const void* vertices = nullptr;
    VertexLayout layout;
    uint32_t vertexCount = 0;
    const uint16_t* indices = nullptr;
    uint32_t indexCount = 0;
    const State* state = nullptr;
};

// -- Clear --

struct Rect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // x1, y1 inside; x2, y2 outside
};

// flags: D3DCLEAR_TARGET, D3DCLEAR_ZBUFFER, D3DCLEAR_STENCIL. The rectangles (or the whole
// viewport when rectCount is 0) are intersected with the viewport and the targets. Colour is
// ARGB, written to the target's format without dithering; z in 0..1 is clamped.
struct ClearCall {
    const Rect* rects = nullptr;
    uint32_t rectCount = 0;
    uint32_t flags = 0;
    uint32_t color = 0;
    float z = 1.0f;
    uint32_t stencil = 0;
    Viewport viewport;
};

// -- The rasterizer --

class Rasterizer {
public:
    virtual ~Rasterizer() = default;
    virtual const char* Name() const = 0;

    // Sets where following draws and clears go. `depth` may be null. Pending work for the
    // previous targets is kept (the fast rasterizer flushes it first).
    virtual void SetTargets(const ColorTarget& color, const DepthTarget* depth) = 0;

    virtual void BeginScene() = 0;
    // Submits everything recorded; it is complete when Flush() returns.
    virtual void EndScene() = 0;

    virtual void Clear(const ClearCall& clear) = 0;
    // Bad input (NaN or infinite coordinates, rhw <= 0, off-screen or huge primitives, bad
    // indices) is clipped or skipped; nothing is ever written outside the targets.
    virtual void Draw(const DrawCall& draw) = 0;

    // Renders everything recorded so far and waits for it.
    virtual void Flush() = 0;
    // Flushes when recorded work writes the surface `id` (a colour or depth target).
    virtual void FlushIfInvolved(uint64_t id) = 0;

    // Renders everything recorded, then runs job(i) for i in [0, count) and returns when all
    // are done. The fast rasterizer runs them on its rendering threads, job i on the thread
    // whose share of the tiles holds the i-th share of the tile rows: a job that reads band i
    // of the target's rows finds those pixels in that thread's cache. Here: in order, inline.
    virtual void RunOnThreads(int count, const std::function<void(int)>& job) {
        Flush();
        for (int i = 0; i < count; ++i) job(i);
    }
};

std::unique_ptr<Rasterizer> CreateReferenceRasterizer();
// threads: how many threads render at Flush, the calling thread among them (2: the caller and
// one worker); 0 or 1 renders inline on the calling thread with no worker at all; a negative
// value takes one per core. EndScene renders what was recorded before it returns.
//
// Debugging switches (read when the fast rasterizer is created):
//   VARNEL_RASTER_THREADS=N     N rendering threads whatever was asked (1 or 0: one, inline)
//   VARNEL_RASTER_GENERIC=1     every draw uses the generic pixel routine
//   VARNEL_RASTER_MARK=1        pixels drawn by the generic routine are painted magenta
//   VARNEL_RASTER_NOSIMD=1      the SIMD kernels are masked (scalar code paths only)
//   VARNEL_RASTER_SIMD=AVX2     the SIMD kernels of that instruction set (AVX3, AVX2, SSE4,
//                               EMU128) when the processor has it, instead of its best
std::unique_ptr<Rasterizer> CreateFastRasterizer(int threads);

// The threads a fast rasterizer asked for `asked` threads renders with: VARNEL_RASTER_THREADS
// when it holds a count (a warning on stderr when it does not, or asks for more than the
// limit), one per core for a negative value, at least 1 and at most kMaxRenderingThreads.
constexpr int kMaxRenderingThreads = 64;
int RenderingThreads(int asked);

}  // namespace varnel::raster
