// The vertex pipeline of the Direct3D device: untransformed vertices in, canonical screen-space
// draws for the rasterizers out. It stands in front of the rasterizers' set-up as its own stage:
// platform/d3d keeps the API state (matrices, material, lights, clip planes, render and stage
// states) and hands it here with each draw; the pipeline transforms, lights, fogs, generates and
// transforms texture coordinates, clips in homogeneous space, maps to the viewport and calls
// raster::Rasterizer::Draw with pre-transformed vertices, so that both rasterizers keep their
// one meaning.
//
// Two implementations give one result: the reference pipeline (plain scalar code, one vertex and
// one primitive at a time, written to be obviously right) serves the reference device and is the
// oracle of the tests; the fast pipeline (batches of vertices in SIMD lanes, processed vertices
// kept between the draws of an unchanged buffer, clipping only where a primitive crosses a plane)
// serves the others. They perform the same float operations in the same order, so that their
// results are equal bit for bit.
//
// -- What a vertex becomes (row vectors, p' = p x M) --
//  Position  world = sum over blend matrices k of b_k (p, 1) x World_k, where the draw's format
//            gives the weights b_0 .. b_{n-1} and b_n = 1 - (b_0 + .. + b_{n-1}) for the n weights
//            D3DRENDERSTATE_VERTEXBLEND names (at most those the vertices carry, and one less than
//            the matrices the device blends; no blending: b_0 = 1 with World_0 alone);
//            camera = world x View; clip = camera x Projection (four components each).
//  Normal    camera normal = sum of b_k n x NormalMatrix_k, NormalMatrix_k the inverse
//            transpose of the upper 3x3 of World_k x View; normalised with
//            D3DRENDERSTATE_NORMALIZENORMALS. No normal: (0, 0, 0).
//  Lighting  in camera space, the eye at the origin looking along +z. For each enabled light,
//            in the order of its index: L the unit vector towards it (minus its direction for a
//            directional light), d its distance; a point or spot light beyond its range lights
//            nothing; scale = 1 / (a0 + a1 d + a2 d^2) (1 for a directional light), times, for a
//            spot, 1 inside the cone theta, 0 outside the cone phi, and between them
//            ((rho - cos(phi / 2)) / (cos(theta / 2) - cos(phi / 2)))^falloff with rho the cosine
//            between -L and the spot's direction.
//              ambient  += scale La
//              if N.L > 0:  diffuse += (N.L scale) Ld;
//                           with D3DRENDERSTATE_SPECULARENABLE, H = unit(L + E) with E the unit
//                           vector to the eye (D3DRENDERSTATE_LOCALVIEWER) or (0, 0, -1), and if
//                           N.H > 0: specular += ((N.H)^power scale) Ls
//            Colours: Cd, Ca, Cs, Ce from the material or, with D3DRENDERSTATE_COLORVERTEX, from
//            the vertex's diffuse or specular colour as the four material-source states say
//            (the material when the vertex lacks that colour).
//              diffuse out  = Ce + Ca (Ga + ambient) + Cd diffuse, alpha Cd's   (Ga: D3DRENDERSTATE_AMBIENT)
//              specular out = Cs specular (0 without SPECULARENABLE)
//            each channel clamped to 0..1 and stored as round(c 255). Without lighting the vertex's
//            colours pass (opaque white and 0 when it has none).
//  Fog       with D3DRENDERSTATE_FOGENABLE, a vertex fog mode and no table fog: the factor of the
//            camera-space z (or of the distance to the eye, D3DRENDERSTATE_RANGEFOGENABLE),
//            linear (end - d) / (end - start), exp(-density d) or exp(-(density d)^2), clamped to
//            0..1, goes in the specular alpha (otherwise that alpha is 255 for lit vertices and
//            the vertex's own for unlit ones). Range fog needs a device that offers it.
//  Texture   per texture stage up to the first disabled one: the coordinate set the stage's
//            D3DTSS_TEXCOORDINDEX names, or the camera-space normal, position or reflection
//            vector E' - 2 (N.E') N (E' the unit vector from the eye to the vertex, or (0, 0, 1)
//            without a local viewer). With D3DTSS_TEXTURETRANSFORMFLAGS count c, the coordinates
//            padded to four ((u, 1, 0, 0), (u, v, 1, 0), (u, v, w, 1); generated ones (x, y, z, 1))
//            are multiplied by the stage's texture matrix and the first c kept; projected, the
//            first c - 1 are divided by the c-th. The rasterizer receives stage i's coordinates
//            as set i.
//  Clipping  with D3DRENDERSTATE_CLIPPING and without D3DDP_DONOTCLIP: against 0 <= z <= w, the
//            device's guard band in x and y (the viewport when it has none), and the enabled user
//            planes (world . plane >= 0). Inside means distance >= 0; a crossing edge gets a new
//            vertex at t = d_in / (d_in - d_out) from its inside end, every attribute
//            interpolated linearly in clip space (colours from their bytes, rounded to nearest).
//  Screen    rhw = 1 / w; x = (x rhw + 1) W / 2 + X; y = (1 - y rhw) H / 2 + Y;
//            z = z rhw (maxZ - minZ) + minZ, for the viewport (X, Y, W, H, minZ, maxZ).
//
// Primitives keep their order. The fast pipeline hands a draw that needs no clipping to the
// rasterizer as the same primitives over its processed vertices; otherwise, and always in the
// reference pipeline, the draw becomes a triangle (line, point) list in which each triangle starts
// with its provoking vertex and keeps its winding: strip triangle i is (i, i+1, i+2) when i is
// even and (i, i+2, i+1) when odd, fan triangle i is (i+1, i+2, 0), and a clipped triangle is a
// fan of its polygon from the provoking vertex (or, if that was cut away, from the polygon's
// first vertex, which takes the provoking vertex's colours under flat shading).
#pragma once

#include <cstdint>
#include <memory>

#include "d3d.h"
#include "raster/raster.h"

namespace varnel::vertex {

constexpr int kMaxBlendMatrices = 4;                   // WORLD .. WORLD3
constexpr int kMaxUserPlanes = D3DMAXUSERCLIPPLANES;  // 32
constexpr int kMaxStages = raster::kMaxStages;

// -- The state the pipeline reads --

// Kept by the device. `serial` changes whenever anything here changes, including the render and
// stage states and the viewport in `raster`, so that a pipeline may keep what it derives from it.
struct State {
    uint64_t serial = 0;
    const raster::State* raster = nullptr;  // render states, stage states, viewport (not null)
    D3DMATRIX world[kMaxBlendMatrices] = {};
    D3DMATRIX view = {};
    D3DMATRIX projection = {};
    D3DMATRIX texture[kMaxStages] = {};
    D3DMATERIAL7 material = {};
    const D3DLIGHT7* lights = nullptr;  // the enabled lights, in the order of their indices
    uint32_t lightCount = 0;
    float clipPlanes[kMaxUserPlanes][4] = {};  // (a, b, c, d) in world space
    // The device's limits: user planes beyond it are never enabled, blending uses at most this
    // many matrices.
    uint32_t userPlaneCount = 0;
    uint32_t blendMatrices = kMaxBlendMatrices;
    // The guard band (left, top, right, bottom) in screen pixels; one that does not contain the
    // viewport means clipping to the viewport.
    float guardBand[4] = {};
    // Whether the device fogs by the distance to the eye when asked (D3DPRASTERCAPS_FOGRANGE);
    // without it, vertex fog goes by depth whatever D3DRENDERSTATE_RANGEFOGENABLE says.
    bool rangeFog = true;
};

// -- The vertices of a draw --

struct Stream {
    const uint8_t* data = nullptr;  // element 0
    uint32_t stride = 0;            // bytes from one element to the next
};

// Where the parts of untransformed vertices lie. `fvf` is their flexible vertex format, with a
// position of type D3DFVF_XYZ or D3DFVF_XYZB1..5 (x, y, z then the blend weights, in the
// position stream).
struct Source {
    DWORD fvf = 0;
    Stream position;
    Stream normal;
    Stream diffuse;
    Stream specular;
    Stream tex[raster::kMaxTexCoords];
};

// Floats in each coordinate set of a format (1 to 4), by the size bits above bit 16.
uint32_t TexFloats(DWORD fvf, uint32_t set);
// Whether `fvf` is an untransformed format the pipeline takes (a valid format whose position is
// D3DFVF_XYZ or D3DFVF_XYZB1..5).
bool Untransformed(DWORD fvf);
// The streams of interleaved vertices of an untransformed format starting at `data`; false for
// other formats.
bool SourceFromFVF(DWORD fvf, const void* data, Source* out);
// The streams of a strided draw: every part the format has must have its stream.
bool SourceFromStrided(DWORD fvf, const D3DDRAWPRIMITIVESTRIDEDDATA& streams, Source* out);

// Identifies vertex data that stays the same from one draw to the next (a vertex buffer between
// its locks), so that processed vertices may be kept: the same tag and the same state serial mean
// the same vertices. `buffer` 0: nothing is kept beyond the draw.
struct CacheTag {
    uint64_t buffer = 0;
    uint64_t version = 0;
    uint32_t first = 0;
    bool operator==(const CacheTag&) const = default;
};

struct Draw {
    raster::Primitive primitive = raster::Primitive::TriangleList;
    Source source;  // vertex i of the draw is element i of each stream
    uint32_t vertexCount = 0;
    const uint16_t* indices = nullptr;  // each below vertexCount (the device checks)
    uint32_t indexCount = 0;
    bool lighting = true;  // D3DRENDERSTATE_LIGHTING and not D3DDP_DONOTLIGHT
    bool clipping = true;  // D3DRENDERSTATE_CLIPPING and not D3DDP_DONOTCLIP
    CacheTag cache;
    // The state the rasterizer is given: the device's, with stage i reading coordinate set i
    // (see RasterStateForPipeline).
    const raster::State* rasterState = nullptr;
};

// Vertices that ProcessVertices transformed and kept clip data for: what drawing them needs to
// clip them as the pipeline would have, one array per component, element i for vertex i.
struct ClipData {
    const float* clip[4] = {};       // x, y, z, w in clip space
    const float* world[3] = {};      // x, y, z in world space
    const uint32_t* sides = nullptr;  // the sides of the view volume each vertex lies outside of (kClipLeft ..)
    const uint32_t* user = nullptr;   // the user planes each vertex lies outside of (bit n: plane n)
};

// What clipping depended on when vertices were processed: the viewport their screen positions
// were mapped to, the guard band and the enabled user planes.
struct ClipSetup {
    raster::Viewport viewport;
    float guardBand[4] = {};
    uint32_t userPlanes = 0;  // enabled user plane bits (within the device's count)
    float clipPlanes[kMaxUserPlanes][4] = {};
};
ClipSetup CaptureClipSetup(const State& state);

// A pre-transformed draw of a vertex buffer filled by ProcessVertices with D3DVOP_CLIP.
struct ProcessedDraw {
    raster::Primitive primitive = raster::Primitive::TriangleList;
    const void* vertices = nullptr;  // D3DFVF_XYZRHW records
    raster::VertexLayout layout;
    uint32_t vertexCount = 0;
    const uint16_t* indices = nullptr;
    uint32_t indexCount = 0;
    ClipData clip;  // element i belongs to vertex i
    const ClipSetup* setup = nullptr;
    const raster::State* rasterState = nullptr;  // the device's own
};

// ProcessVertices: `count` vertices of `source` into `dest`, records of the D3DFVF_XYZRHW
// format `destFvf` `destStride` bytes apart. Destination coordinate set k receives what stage k
// computes when that stage generates or transforms coordinates, the source's set k otherwise.
struct ProcessRequest {
    Source source;
    uint32_t count = 0;
    bool lighting = false;  // D3DVOP_LIGHT
    bool copyData = true;   // without D3DPV_DONOTCOPYDATA: colours and coordinates are written
                            // even when the operation does not compute them
    uint8_t* dest = nullptr;
    DWORD destFvf = 0;
    uint32_t destStride = 0;
    // With D3DVOP_CLIP: where the clip data goes (as ClipData, element i for vertex i), else null.
    bool keepClip = false;
    float* clip[4] = {};
    float* world[3] = {};
    uint32_t* sides = nullptr;
    uint32_t* user = nullptr;
};

// -- Pipelines --

class Pipeline {
public:
    virtual ~Pipeline() = default;
    virtual const char* Name() const = 0;

    // Processes the draw and hands the rasterizer what is to be drawn (nothing when every
    // primitive is clipped away).
    virtual void Draw(const State& state, const Draw& draw, raster::Rasterizer& out) = 0;
    // Clips and draws vertices that ProcessVertices prepared with clip data.
    virtual void DrawProcessed(const State& state, const ProcessedDraw& draw, raster::Rasterizer& out) = 0;
    virtual void Process(const State& state, const ProcessRequest& request) = 0;
};

std::unique_ptr<Pipeline> CreateReferencePipeline();
// The fast pipeline's Name() says which instruction set it chose. Debugging switches (read when
// it is created):
//   VARNEL_VERTEX_NOSIMD=1     the lanes of the plain scalar target, one vertex at a time
//   VARNEL_VERTEX_SIMD=AVX2    that instruction set (AVX3, AVX2, SSE4, EMU128) when the
//                              processor has it, instead of its best
std::unique_ptr<Pipeline> CreateFastPipeline();

// -- Helpers for the device --

// a x b, each entry summed left to right (MultiplyTransform, and the pipeline's own products).
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b);

// The rasterizer's view of `state` for draws of the pipeline: stage i reads coordinate set i
// (D3DTSS_TEXCOORDINDEX i, no generation), with the wrapping of the set it named. The serial is
// left for the caller to set.
void RasterStateForPipeline(const raster::State& state, raster::State* out);

// Clip code bits of the view volume's sides, as the pipeline clips against them (the user
// planes have codes of their own, bit n for plane n).
enum : uint32_t {
    kClipLeft = 1u << 0,
    kClipRight = 1u << 1,
    kClipTop = 1u << 2,
    kClipBottom = 1u << 3,
    kClipNear = 1u << 4,
    kClipFar = 1u << 5,
};

// ComputeSphereVisibility: for each sphere (centre and radius in model space, transformed as
// vertices are), the D3DSTATUS_CLIPUNION bits of the view volume's sides and enabled user planes
// (the first six) that some of it lies beyond, and the D3DSTATUS_CLIPINTERSECTION bits of those
// that all of it lies beyond.
void SphereVisibility(const State& state, const D3DVECTOR* centers, const float* radii, uint32_t count,
                      DWORD* results);

}  // namespace varnel::vertex
