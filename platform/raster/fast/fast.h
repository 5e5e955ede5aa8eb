// Internals of the fast rasterizer (private to platform/raster/fast).
//
// Pipeline: Draw -> the shared front end (assembly, culling, clipping, snapping) -> setup
// (edges, planes) into per-scene arenas -> binning into 64x64 tiles -> at Flush, threads take
// whole tiles and run each tile's commands in order.
//
// A triangle's pixels are found row by row as exact spans of the edge inequalities (stepped
// incrementally, no division per row). A span is cut into chunks of 8 pixels aligned to x = 0
// mod 8, so that a chunk never leaves its tile. With a stamped chain, each chunk first passes
// the depth test (8 pixels at once, before anything is shaded); a chunk whose 8 pixels all
// survive is shaded in place, the survivors of partial chunks are packed into batches of 8
// lanes that carry their own coordinates, so that the small triangles of a mesh shade with
// full vectors. The chain (interpolate, sample each textured stage, combine, blend and write)
// is chosen once per draw from a PixelKey; the generic routine stands behind it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "raster/geometry.h"
#include "raster/raster.h"

namespace varnel::raster::fast {

constexpr int kTileShift = 6;
constexpr int kTileSize = 1 << kTileShift;
constexpr int kBlock = 8;  // pixels shaded together
constexpr int kSmallWidth = 4 * kBlock;  // columns of a small triangle's coverage from edge values

// -- Texture cache: every texture as ARGB8888 levels, refreshed by (id, version) --

struct CachedLevel {
    const uint32_t* texels = nullptr;
    uint32_t width = 0, height = 0;
    uint32_t maskU = 0, maskV = 0;  // width - 1, height - 1 when both are powers of two, else 0
    uint32_t shiftU = 0;            // log2(width) when both are powers of two
    bool pow2 = false;
};

struct CachedTexture {
    uint64_t id = 0, version = 0;
    bool keyed = false;        // colour-keyed texels were made transparent black
    bool hasColorKey = false;  // the texture has a key (keyed or not)
    int levelCount = 0;
    int faceCount = 1;         // 6 for a cube map
    CachedLevel levels[kMaxFaces][kMaxLevels];
    std::vector<uint32_t> storage;
    uint64_t lastUse = 0;  // scene number of the last draw that used it
};

class TextureCache {
public:
    // The cached copy of `t` (refreshed when its version or keying changed). `scene` marks it used.
    const CachedTexture* Get(const Texture& t, bool colorKey, uint64_t scene, bool* refreshNeedsFlush);
    // Drops copies unused for a while.
    void Trim(uint64_t scene);

private:
    std::unordered_map<uint64_t, std::unique_ptr<CachedTexture>> entries_;
};

// -- Per-draw data --

enum class Combine : uint8_t { Generic, Diffuse, Texture, Modulate, AddModulate };
enum class AlphaSource : uint8_t { Diffuse, Texture, Modulate };
enum class BlendMode : uint8_t { None, SrcAlpha, Add };

// What changes the inner loop, zero-filled so that it can be hashed and compared as bytes.
struct PixelKey {
    uint8_t target;       // pixel::Format of the colour target
    uint8_t depthBytes;   // 0 without depth test, else 2 or 4
    uint8_t zFunc;        // D3DCMP_*
    uint8_t zWrite;
    uint8_t flat;
    uint8_t combine;      // Combine
    uint8_t alpha;        // AlphaSource
    uint8_t blend;        // BlendMode
    uint8_t dither;
    uint8_t stages;       // textured stages sampled (0..2)
    uint8_t filter[2];    // D3DTFG_POINT or D3DTFG_LINEAR per sampled stage
    uint8_t wrap[2];      // 1: WRAP with power-of-two sizes, 0: CLAMP
    uint8_t scalar;       // 1: the scalar stages (SIMD masked)
    uint8_t pad;
};
static_assert(sizeof(PixelKey) == 16, "PixelKey is hashed as two 64-bit words");

struct Block;
struct Batch;
struct DrawRecord;
struct TriRecord;
// Depth-tests the pixels lo[i]..hi[i] of rows y0 + i, i from `first` below `count` (inside the
// tile and the target; lo > hi: none), and appends the survivors to the batch; stops before a
// row that might not fit and returns the index of the next row to do.
using SpanFn = int (*)(const DrawRecord&, const TriRecord&, int y0, const int32_t* lo, const int32_t* hi, int first,
                       int count, Batch&);
// Coverage and depth test of a small triangle (see TriRecord::small) within columns xa..xb
// (fewer than kSmallWidth columns) for rows from `row` to y1, appending the survivors to the batch;
// stops before a row that might not fit and returns it (y1 + 1 when done).
using SmallFn = int (*)(const DrawRecord&, const TriRecord&, int xa, int xb, int row, int y1, Batch&);
// One stage of shading, over every lane of a batch.
using ShadeFn = void (*)(const DrawRecord&, const TriRecord&, Batch&);
// The four edge walks of a triangle's rows within one tile: walks 0 and 1 bound spans on the
// left (from q + 1), 2 and 3 on the right (up to -q - 1); q = floor(N / den) with remainder
// rem, N stepping by stepQ den + stepR from row to row (see FastRasterizer::Spans).
struct alignas(32) EdgeWalks {
    int64_t q[4], rem[4], den[4], stepQ[4], stepR[4];
};
// Fills lo/hi for rows y0..last (empty rows get lo > hi; rows before `ya` are empty) and
// returns one past the last covered row, *first the first.
using WalkFn = int (*)(EdgeWalks& w, int xa, int xb, int y0, int last, int64_t ya, int32_t* lo, int32_t* hi,
                       int* first);
struct AffineCache;
// Interpolation and sampling of one textured stage for a batch of pixels on one row of an
// affine triangle whose texture is mapped along the axes (see AffineCache).
using AffineFn = void (*)(const DrawRecord&, const TriRecord&, AffineCache&, Batch&);
// Everything for the pixels lo[i]..hi[i] of rows y0 + i, i from `first` below `count` (lo > hi:
// none), of an axis-mapped affine triangle at constant depth whose colour comes from its
// texture alone: the rows never go through a batch.
using OpaqueRowFn = void (*)(const DrawRecord&, const TriRecord&, const float* planes, AffineCache&, int y0,
                             const int32_t* lo, const int32_t* hi, int first, int count, int tileX0, int tileX1);

// The stamped stages of one draw.
struct Chain {
    SpanFn span = nullptr;       // coverage and depth test (and write) into the batch
    SmallFn small = nullptr;     // the same for small triangles, from their edge functions
    ShadeFn interp = nullptr;    // colours and texture coordinates of every lane
    ShadeFn sample[2] = {};      // texture sample of each textured stage
    ShadeFn combine = nullptr;   // the stages' result in `color`
    ShadeFn shade = nullptr;     // interp, sample and combine in one pass (null: one by one)
    ShadeFn write = nullptr;     // blend and write every lane
    AffineFn affine = nullptr;   // interp and sample[0] of axis-mapped affine triangles
    OpaqueRowFn opaque = nullptr;  // all of it for those at constant depth, when the colour is the texel's
    OpaqueRowFn opaqueNoDepth = nullptr;  // the same without the depth test (its answer known)
    // All of it for those at constant depth whose colour is the texel's, alone or modulated by
    // the constant diffuse colour, with any blend (tiles at least kBlock wide); with the depth
    // test, and without it (its answer known).
    OpaqueRowFn blendRow = nullptr;
    OpaqueRowFn blendRowNoDepth = nullptr;
};

// One draw, as its triangles and lines need it at tile time.
struct DrawRecord {
    const State* state = nullptr;  // snapshot owned by the scene
    int stages = 0;                // active stages
    const CachedTexture* tex[kMaxStages] = {};
    uint32_t texSet[kMaxStages] = {};  // coordinate set of each stage
    uint32_t attrMask = 0;
    // The planes of its triangles (see TriRecord): how many, and where each set's u starts.
    int planeCount = 10;
    uint8_t texPlane[kMaxTexCoords] = {};
    bool generic = true;
    bool mark = false;  // paint the generic routine's pixels
    bool writesDepth = false;  // may change the depth (z bits) of the pixels it draws
    PixelKey key{};
    Chain chain;        // used when !generic
    // Pixels the draw may touch: the viewport within the targets, [x0, x1) x [y0, y1).
    int32_t clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
    // The targets as the stages write them.
    int32_t width = 0;  // of the colour target (the depth target is at least as wide)
    uint8_t* colorBits = nullptr;
    ptrdiff_t colorPitch = 0;
    uint8_t* depthBits = nullptr;
    ptrdiff_t depthPitch = 0;
    // Constants.
    bool dither = false;
    uint32_t zBits = 0;
    float zScale = 0;  // (2^zBits - 1) for the float quantization
    uint32_t zMask = 0;
    uint32_t zShift = 0;  // bits below the depth in a stored value (Z-high layouts keep stencil there)
    const CachedLevel* level[2] = {};  // the level each textured stage samples
    uint32_t affineKeep = 0;           // chain.opaque: the texel's bits the colour keeps ...
    bool affineDiffuseAlpha = false;   // ... and whether the diffuse alpha is added
};

// A triangle after setup. Planes live in the scene's plane arena at `planes`:
// [0] z, [1] w, [2..9] diffuse r, g, b, a, specular r, g, b, a (x rhw), then u, v (and r, for
// a set a cube map reads) of every coordinate set in attrMask order (set 0 first).
struct TriRecord {
    uint32_t draw;
    int32_t minX, minY, maxX, maxY;  // pixel bounds (inclusive), clipped
    Edge e[3];
    PlaneOrigin origin;
    uint32_t planes;
    float flat[8];
    uint8_t texPlane[kMaxTexCoords];  // plane index of each set's u (0xFF: absent)
    // Planes that do not change across the triangle (exactly what per-pixel evaluation gives):
    bool constW;          // rhw is constant: every pixel has invw0
    bool constDiffuse;    // ... and so is the diffuse colour: `diffuse`
    bool constZ;          // z is constant: every pixel's depth-buffer value is `zq`
    // Small triangles (at most 64 pixels each way) have their edge functions in 32 bits,
    // relative to pixel (sx, sy): E_i = eA[i] (x - sx) + eB[i] (y - sy) + eC[i], inside when > 0
    // for every i (the same as Inside on e). Exact for pixels within 64 of the triangle.
    bool small;
    int32_t sx, sy;
    int32_t eA[3], eB[3], eC[3];
    bool affine;          // the draw's one texture is mapped along the axes without perspective:
                          // u depends on x only, v on y only, the diffuse colour is constant
    float invw0;
    uint32_t diffuse;
    uint32_t zq;
};

struct LineRecord {
    uint32_t draw;
    SetupLine line;
    bool point;
};

struct ClearRecord {
    ClearCall call;
    int32_t x0, y0, x1, y1;  // clipped to the viewport and targets (one rectangle each)
};

// Pixels shaded together by the generic routine: up to 8 neighbours on one row.
struct alignas(64) Block {
    int x = 0, y = 0, n = 0;
    uint32_t live = 0;  // one bit per pixel still being drawn
    const float* planes = nullptr;
    float fy = 0;       // y - origin.y0
    uint8_t* colorRow = nullptr;
    uint8_t* depthRow = nullptr;
};

// Pixels that passed the depth test, collected from the spans of one triangle in order (rows
// down, x up within a row) and shaded together, 8 lanes at a time. Lanes past `n` up to the
// next multiple of 8 repeat the last one when the stages run.
constexpr int kBatch = 2 * kTileSize;  // room for a tile row on top of an unfinished one
struct alignas(64) Batch {
    int n = 0;
    const float* planes = nullptr;
    int tileX0 = 0, tileX1 = 0;  // the tile's columns, [tileX0, tileX1), within the target
    int32_t px[kBatch + kBlock], py[kBatch + kBlock];  // whole vectors may be stored past n
    uint32_t diffuse[kBatch];
    float u[2][kBatch], v[2][kBatch];
    uint32_t tex[2][kBatch];
    uint32_t color[kBatch + kBlock];  // whole vectors may be read past n
    // The chunks the lanes came from, in order, as lane << 8 | mask: the lanes from `lane` on
    // are the pixels x + i, for the bits i of the mask, of a chunk at (x, y) = (runX, runY)
    // within the tile; usable when `spread` (every lane came from a chunk).
    int runs = 0;
    bool spread = true;
    uint32_t run[kBatch];
    int32_t runX[kBatch], runY[kBatch];
};

// The texture of an `affine` triangle within one tile, filtered once per texel row: u depends
// only on the column and v only on the row, so every column's texels and weight, every row's
// texel rows and weight, and every texel row filtered horizontally at those columns, serve all
// the pixels that need them. A pixel is then the vertical blend of two filtered rows: the same
// operations, in the same order, as sampling it alone.
struct alignas(64) AffineCache {
    int x0 = 0, count = 0;   // the columns: x0 .. x0 + count - 1
    int y0 = 0, rowCount = 0;  // the rows: y0 .. y0 + rowCount - 1
    bool axes = false;       // c0, c1, wu, r0, r1 and wv are filled
    int row[2] = {-1, -1};   // offset in the level of the texel row that slot i holds (-1: none)
    // With alphaFixed, every filtered texel's alpha is `alpha`: the opaque rows put the alpha
    // they write there, where the vertical blend keeps it.
    bool alphaFixed = false;
    uint32_t alpha = 0;
    // Texel columns c0 and c1 of each column, and its weight as 128 w in both 16-bit halves.
    int32_t c0[kTileSize + kBlock], c1[kTileSize + kBlock], wu[kTileSize + kBlock];
    // The offsets of the texel rows r0 and r1 of each row, and its weight as wu's.
    int32_t r0[kTileSize + kBlock], r1[kTileSize + kBlock], wv[kTileSize + kBlock];
    // The filtered rows of each slot from kBlock on (a vector may be read up to a vector's
    // width on either side): with linear filtering as two 16-bit fields per texel, blue and red
    // in [0], green and alpha in [1]; else the texels themselves in [0].
    uint32_t h[2][2][kBlock + kTileSize + kBlock];
    void Reset(int firstX, int lastX, int firstY, int lastY) {
        x0 = firstX;
        count = lastX - firstX + 1;
        y0 = firstY;
        rowCount = lastY - firstY + 1;
        axes = false;
        row[0] = row[1] = -1;
        alphaFixed = false;
    }
};

// What a thread knows of a tile's depth while it renders the tile's commands: after a clear
// of the whole tile, every pixel's depth (the z bits) is `z`, until something writes another.
struct TileDepth {
    bool known = false;
    uint32_t z = 0;
};

// Target access for one flush.
struct Targets {
    ColorTarget color;
    DepthTarget depth;
    bool hasDepth = false;
};

// Every stamped stage of one instruction set, by the key's parts. A null entry is a
// combination that is not stamped (the draw goes to the generic routine).
struct KernelSet {
    ShadeFn interp[2][3] = {};           // [flat][textured stages]
    SpanFn span[3][9] = {};              // [no depth test, 2-byte, 4-byte depth][D3DCMP_*]
    SmallFn small[3][9] = {};            // the same
    ShadeFn sample[2][2][2] = {};        // [stage][linear][wrap]
    ShadeFn combine[5][3] = {};          // [Combine][AlphaSource]
    // Interpolation, samples and combination fused, for linear filtering of every sampled
    // stage: [flat][Combine][AlphaSource][wrap of stage 0][wrap of stage 1].
    ShadeFn shade[2][5][3][2][2] = {};
    // The same for (texture0 + diffuse) x texture1 without the colour's alpha, which targets
    // without alpha do not keep when the blend does not read it: [flat][wrap 0][wrap 1].
    ShadeFn shadeNoAlpha[2][2][2] = {};
    ShadeFn write[16][3][2] = {};        // [pixel::Format (targets only)][BlendMode][dither]
    AffineFn affine[2][2] = {};          // [linear][wrap]
    // [linear][wrap][no depth test, 2-byte, 4-byte depth][32-bit, R5G6B5, X1R5G5B5][dither]
    OpaqueRowFn opaque[2][2][3][3][2] = {};
    // [linear][wrap][depth test][32-bit, R5G6B5, X1R5G5B5][dither][BlendMode]
    OpaqueRowFn blendRow[2][2][2][3][2][3] = {};
    WalkFn walk = nullptr;
    // p[i] = (p[i] & keep) | set for i below n: clearing depth and stencil bits.
    void (*maskFill32)(uint32_t* p, int n, uint32_t keep, uint32_t set) = nullptr;
    void (*maskFill16)(uint16_t* p, int n, uint32_t keep, uint32_t set) = nullptr;
};
// The scalar stages (plain per-pixel code, the meaning the SIMD stages must match).
void FillScalarKernels(KernelSet* k);
// The depth test and write of one pixel (the SIMD span stages use it at the target's edge and
// for 32-bit depth); false when the pixel is rejected.
bool ScalarDepthPixel(const DrawRecord& d, const TriRecord& t, const float* planes, int x, int y, int bytes,
                      uint32_t func);
// The SIMD stages of the best instruction set the processor has, or of the one named `wanted`
// when the processor has it (VARNEL_RASTER_SIMD); returns the name of the one chosen.
const char* FillSimdKernels(KernelSet* k, const char* wanted);
// The names of the instruction sets with SIMD stages that this processor can run, best first.
std::vector<const char*> SimdTargets();

// Chooses the pixel routine of a draw; fills the chain or leaves `generic`. `scalar` masks the
// SIMD kernels.
class RoutineTable {
public:
    RoutineTable();
    void Choose(DrawRecord* d, const Targets& t, bool forceGeneric, bool scalar);
    WalkFn Walk(bool scalar) const { return scalar ? scalar_.walk : simd_.walk; }
    const KernelSet& Kernels(bool scalar) const { return scalar ? scalar_ : simd_; }

private:
    struct Entry {
        bool generic;
        Chain chain;
    };
    struct KeyHash {
        size_t operator()(const PixelKey& k) const;
    };
    struct KeyEq {
        bool operator()(const PixelKey& a, const PixelKey& b) const;
    };
    std::unordered_map<PixelKey, Entry, KeyHash, KeyEq> chains_;
    KernelSet scalar_, simd_;
};

// The generic routine: every state, pixel by pixel, with the same meaning as the reference.
void ShadeBlockGeneric(const DrawRecord& d, const TriRecord& t, Block& b, const Targets& targets);
void ShadeLinePixel(const DrawRecord& d, const SetupVertex& v, const float flat[8], int x, int y,
                    const Targets& targets);

}  // namespace varnel::raster::fast
