// Pixel formats of surfaces and textures, and the row codecs between them and 32-bit ARGB.
//
// One enum names every format this platform stores: render targets, textures (RGB, palettised,
// luminance, bump, compressed, YUV, the private three-byte '0888') and depth/stencil buffers.
// DirectDraw identifies a surface's DDPIXELFORMAT once with Identify() and from then on works
// with the enum; the rasterizers sample textures and write render targets through the codecs.
//
// ARGB here is always one 32-bit word 0xAARRGGBB (a D3DCOLOR).
//
// Rounding, the same for every format:
//  - widening a channel of n bits to 8 replicates its bits (5-bit v -> v << 3 | v >> 2), so
//    0 stays 0 and the maximum becomes 255;
//  - narrowing an 8-bit channel to n bits rounds to nearest: (c * (2^n - 1) + 127) / 255.
//  Therefore encode(decode(x)) == x for every stored value x, and a channel that is already
//  exactly representable passes a round trip unchanged.
//  - a format without alpha decodes with alpha 255; encoding drops alpha (X bits are written 0);
//  - luminance from colour uses integer weights (77 R + 150 G + 29 B + 128) >> 8; luminance
//    decodes to grey (R = G = B = L);
//  - bump formats decode as their channels: R = du, G = dv (the signed value's two's-complement
//    byte; 5-bit fields are scaled by 8), B = luminance (255 when the format has none), A = 255;
//  - YUV (ITU-R BT.601, studio range not applied: full 0..255) decodes each pixel with its
//    pair's shared U and V; encoding averages the pair's U and V.
//  - palettised formats decode through a 256-entry ARGB table and cannot be encoded from ARGB
//    (that needs a quantizer); PAL4 holds the left pixel in the low nibble.
//  - DXT1..DXT5 decode and encode whole 4x4 blocks (encoding through libsquish).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ddraw.h"

namespace varnel::pixel {

enum class Format : uint8_t {
    Unknown = 0,
    // RGB
    R5G6B5,    // 16 bits
    X1R5G5B5,  // 16 bits
    A1R5G5B5,  // 16 bits
    A4R4G4B4,  // 16 bits
    X4R4G4B4,  // 16 bits
    R3G3B2,    // 8 bits
    A8R3G3B2,  // 16 bits
    R8G8B8,    // 24 bits, bytes B, G, R
    X8R8G8B8,  // 32 bits
    A8R8G8B8,  // 32 bits
    X8B8G8R8,  // 32 bits, bytes R, G, B, X
    A8B8G8R8,  // 32 bits
    B8G8R8_0888,  // FOURCC '0888': bytes B, G, R, rows as the writer stores them
    // palettised
    P4,  // 4 bits, left pixel in the low nibble
    P8,
    // luminance and alpha
    L8,
    A8L8,  // 16 bits: L low byte, A high byte
    A4L4,  // 8 bits: L low nibble, A high nibble
    A8,    // alpha only
    // bump maps (du, dv signed)
    V8U8,      // 16 bits: du low byte, dv high byte
    L6V5U5,    // 16 bits: du bits 0-4, dv 5-9, L 10-15
    L8V8U8,    // 24 bits: bytes du, dv, L
    X8L8V8U8,  // 32 bits: bytes du, dv, L, X
    // compressed, 4x4 blocks
    DXT1,
    DXT2,
    DXT3,
    DXT4,
    DXT5,
    // YUV 4:2:2, pairs of pixels in 4 bytes
    YUY2,  // Y0 U Y1 V
    UYVY,  // U Y0 V Y1
    // depth and stencil
    D16,
    D15S1,
    D24X8,
    D24S8,
    D24X4S4,
    D32,
    Count
};

enum class Kind : uint8_t { Unknown, Rgb, Palette, Luminance, Alpha, Bump, Compressed, Yuv, Depth };

struct FormatInfo {
    const char* name;     // "R5G6B5", ...
    Kind kind;
    uint8_t bitsPerPixel;  // for compressed formats: bits per pixel of the 4x4 block (4 or 8)
    uint8_t blockBytes;    // bytes of one 4x4 block (8 or 16), 0 when not compressed
    bool hasAlpha;         // the stored pixels carry alpha (DXT1 counts: punch-through)
    uint8_t depthBits;     // depth formats: bits of depth
    uint8_t stencilBits;   // depth formats: bits of stencil
};

const FormatInfo& Info(Format f);
inline const char* Name(Format f) { return Info(f).name; }

// The format a DDPIXELFORMAT describes, or Unknown. RGB formats are matched by bit count and
// masks; depth formats by depth and stencil bit counts (the bit positions are read separately
// with DepthLayoutOf).
Format Identify(const DDPIXELFORMAT& pf);

// The canonical DDPIXELFORMAT of a format (dwSize 32); Identify(Describe(f)) == f for every
// format but Unknown. Returns false for Unknown.
bool Describe(Format f, DDPIXELFORMAT* pf);

// Bytes of one row of `width` pixels: for compressed formats one row of 4x4 blocks,
// for YUV pairs rounded up, for P4 half bytes rounded up.
size_t RowBytes(Format f, uint32_t width);
// Number of rows in memory: height, or (height + 3) / 4 rows of blocks.
uint32_t RowCount(Format f, uint32_t height);
inline bool IsCompressed(Format f) { return Info(f).kind == Kind::Compressed; }
inline bool IsDepth(Format f) { return Info(f).kind == Kind::Depth; }
inline uint32_t BytesPerPixel(Format f) { return Info(f).bitsPerPixel / 8u; }  // 0 for P4, DXT

// Where depth and stencil sit in a depth pixel, read from the masks (or canonical when the
// masks are zero): depth = (pixel >> zShift) & zMask, stencil = (pixel >> sShift) & sMask.
struct DepthLayout {
    uint8_t bytes = 0;  // 2 or 4
    uint8_t zShift = 0;
    uint8_t zBits = 0;
    uint8_t sShift = 0;
    uint8_t sBits = 0;
};
DepthLayout DepthLayoutOf(Format f);
DepthLayout DepthLayoutOf(const DDPIXELFORMAT& pf);

// 256-entry ARGB table from DirectDraw palette entries. With `alpha` (DDPCAPS_ALPHA) peFlags
// is the alpha, otherwise alpha is 255. Entries past `count` are opaque black.
void PaletteToARGB(const PALETTEENTRY* entries, uint32_t count, bool alpha, uint32_t out[256]);

// -- Row codecs --
// Decode `width` pixels of one row of an uncompressed, non-depth format. `palette` (256 ARGB
// entries) is needed for P4 and P8 only; without one, indices decode as opaque black.
// Returns false for compressed, depth and unknown formats.
bool DecodeRow(Format f, const void* row, uint32_t width, uint32_t* out, const uint32_t* palette);

// Encode `width` ARGB pixels into one row. Returns false for palettised, compressed, depth and
// unknown formats.
bool EncodeRow(Format f, const uint32_t* in, uint32_t width, void* row);

// Decode a whole image of any colour format (compressed included) into `out`, `outStride`
// pixels between rows. `pitch` is the byte distance between stored rows (rows of blocks for
// compressed formats). Returns false when the format cannot be decoded.
bool DecodeImage(Format f, const void* base, ptrdiff_t pitch, uint32_t width, uint32_t height, uint32_t* out,
                 ptrdiff_t outStride, const uint32_t* palette);

// Encode a whole image, compressed formats included (DXT through libsquish).
bool EncodeImage(Format f, const uint32_t* in, ptrdiff_t inStride, uint32_t width, uint32_t height, void* base,
                 ptrdiff_t pitch);

// One pixel of the row codecs, for callers that work pixel by pixel (Blt colour fills).
uint32_t DecodePixel(Format f, const void* p, const uint32_t* palette);  // not for P4, DXT, YUV
bool EncodePixel(Format f, uint32_t argb, void* p);  // not for P4, DXT, YUV

// -- Channel helpers (exact, shared by the codecs and the rasterizers) --
// Widen an n-bit value to 8 bits by bit replication.
constexpr uint32_t Widen(uint32_t v, int bits) {
    switch (bits) {
        case 1: return v ? 255u : 0u;
        case 2: return v * 0x55u;
        case 3: return (v << 5) | (v << 2) | (v >> 1);
        case 4: return v * 0x11u;
        case 5: return (v << 3) | (v >> 2);
        case 6: return (v << 2) | (v >> 4);
        case 7: return (v << 1) | (v >> 6);
        default: return v;
    }
}
// Narrow an 8-bit value to n bits, rounding to nearest.
constexpr uint32_t Narrow(uint32_t c, int bits) {
    const uint32_t max = (1u << bits) - 1u;
    return (c * max + 127u) / 255u;
}
// Luminance of an ARGB colour.
constexpr uint32_t Luminance(uint32_t argb) {
    return (77u * ((argb >> 16) & 255u) + 150u * ((argb >> 8) & 255u) + 29u * (argb & 255u) + 128u) >> 8;
}

}  // namespace varnel::pixel
