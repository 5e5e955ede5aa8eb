// Internals of the fast rasterizer (private to platform/raster/fast).
//
// Pipeline: Draw -> the shared front end (assembly, culling, clipping, snapping) -> setup
// (edges, planes) into per-scene arenas -> binning into 64x64 tiles -> at Flush, threads take
// whole tiles and run each tile's commands in order. A triangle's pixels are found row by row
// as exact spans of the edge inequalities, and shaded 8 at a time by the draw's pixel routine:
// a chain of stamped stages (interpolate, depth, sample, combine, blend and write) chosen once
// per draw from a PixelKey, or the generic routine when a state is not covered.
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

// -- Texture cache: every texture as ARGB8888 levels, refreshed by (id, version) --

struct CachedLevel {
    const uint32_t* texels = nullptr;
    uint32_t width = 0, height = 0;
    uint32_t maskU = 0, maskV = 0;  // width - 1, height - 1 when both are powers of two, else 0
    bool pow2 = false;
};

struct CachedTexture {
    uint64_t id = 0, version = 0;
    bool keyed = false;        // colour-keyed texels were made transparent black
    bool hasColorKey = false;  // the texture has a key (keyed or not)
    int levelCount = 0;
    CachedLevel levels[kMaxLevels];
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
    uint8_t pad[2];
};
static_assert(sizeof(PixelKey) == 16, "PixelKey is hashed as two 64-bit words");

struct Block;
struct DrawRecord;
struct TriRecord;
using StageFn = void (*)(const DrawRecord&, const TriRecord&, Block&);

// One draw, as its triangles and lines need it at tile time.
struct DrawRecord {
    const State* state = nullptr;  // snapshot owned by the scene
    int stages = 0;                // active stages
    const CachedTexture* tex[kMaxStages] = {};
    uint32_t texSet[kMaxStages] = {};  // coordinate set of each stage
    uint32_t attrMask = 0;
    bool generic = true;
    bool mark = false;  // paint the generic routine's pixels
    PixelKey key{};
    // The stamped chain (used when !generic).
    StageFn interp = nullptr;
    StageFn depth = nullptr;
    StageFn sample[2] = {};
    StageFn combine = nullptr;
    StageFn write = nullptr;
    // Pixels the draw may touch: the viewport within the targets, [x0, x1) x [y0, y1).
    int32_t clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
    // Constants.
    bool dither = false;
    uint32_t zBits = 0;
    float zScale = 0;  // (2^zBits - 1) for the float quantization
    uint32_t zMask = 0;
};

// A triangle after setup. Planes live in the scene's plane arena at `planes`:
// [0] z, [1] w, [2..9] diffuse r, g, b, a, specular r, g, b, a (x rhw), then u, v of every
// coordinate set in attrMask order (set 0 first).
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
    float invw0;
    uint32_t diffuse;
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

// Pixels shaded together: up to 8 in one row.
struct alignas(32) Block {
    int x = 0, y = 0, n = 0;
    uint32_t live = 0;  // one bit per pixel still being drawn
    const float* planes = nullptr;
    float fy = 0;       // y - origin.y0
    float fx[kBlock];
    float invw[kBlock];
    float z[kBlock];
    uint32_t zq[kBlock];
    uint32_t diffuse[kBlock];
    uint32_t specular[kBlock];
    float u[2][kBlock], v[2][kBlock];
    uint32_t tex[2][kBlock];
    uint32_t color[kBlock];
    // The targets (for the depth and write stages).
    uint8_t* colorRow = nullptr;
    uint8_t* depthRow = nullptr;
};

// Target access for one flush.
struct Targets {
    ColorTarget color;
    DepthTarget depth;
    bool hasDepth = false;
};

// Chooses the pixel routine of a draw; fills the chain or leaves `generic`. `scalar` masks the
// SIMD kernels.
class RoutineTable {
public:
    void Choose(DrawRecord* d, const Targets& t, bool forceGeneric, bool scalar);

private:
    struct Chain {
        bool generic;
        StageFn interp, depth, sample[2], combine, write;
    };
    struct KeyHash {
        size_t operator()(const PixelKey& k) const;
    };
    struct KeyEq {
        bool operator()(const PixelKey& a, const PixelKey& b) const;
    };
    std::unordered_map<PixelKey, Chain, KeyHash, KeyEq> chains_;
};

// The generic routine: every state, pixel by pixel, with the same meaning as the reference.
void ShadeBlockGeneric(const DrawRecord& d, const TriRecord& t, Block& b, const Targets& targets);
void ShadeLinePixel(const DrawRecord& d, const SetupVertex& v, const float flat[8], int x, int y,
                    const Targets& targets);

}  // namespace varnel::raster::fast
