// The blitter: colour and depth fills, copies, stretches and conversions between pixel formats,
// on plain views of memory (a surface, or a window's framebuffer). Private to platform/ddraw.
//
// Conversions go through 32-bit ARGB with the pixel module's row codecs; compressed formats are
// decoded by the pixel module and encoded by our DXT compressor. Stretching samples the nearest
// source pixel to each destination pixel's centre.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ddraw.h"
#include "pixel/pixel.h"

namespace varnel::ddraw {

struct ImageView {
    uint8_t* bits = nullptr;
    ptrdiff_t pitch = 0;
    uint32_t width = 0, height = 0;
    pixel::Format format = pixel::Format::Unknown;
    const uint32_t* palette = nullptr;  // 256 ARGB entries, for palettised formats
};

// A colour key: raw pixel values from low to high, both included.
struct ColourKey {
    bool on = false;
    uint32_t low = 0, high = 0;
    bool Matches(uint32_t v) const { return on && v >= low && v <= high; }
};

// Whether a blit from `src` into `dst` can be done, with the error DirectDraw returns when not:
// DDERR_INVALIDPIXELFORMAT between depth and colour or between different depth formats,
// DDERR_UNSUPPORTED into a palettised format from another format (that needs a quantizer) and
// for colour keys on compressed or YUV surfaces, DDERR_NOPALETTEATTACHED from a palettised
// format without a palette.
HRESULT CheckBlit(pixel::Format dst, pixel::Format src, bool srcHasPalette, bool srcKey, bool dstKey);

// Writes the raw pixel value `value` into `r` (inside dst). For YUV formats the value is the
// four bytes of a pair of pixels. Not for compressed formats.
void FillRect(const ImageView& dst, const RECT& r, uint32_t value);
// Writes `depth` into the depth bits of `r` of a Z-buffer, keeping its stencil bits.
void FillDepth(const ImageView& dst, const DDPIXELFORMAT& pf, const RECT& r, uint32_t depth);

// Copies srcRect of src to dstRect of dst, stretching when the sizes differ, and drawing only
// the pixels of dstRect inside `clip` (which lies inside dst). srcRect lies inside src.
// Source pixels that match `srcKey` are skipped; with `dstKey`, only destination pixels that
// match it are written. The formats have passed CheckBlit.
void BlitRect(const ImageView& dst, const RECT& dstRect, const RECT& clip, const ImageView& src, const RECT& srcRect,
              const ColourKey& srcKey = {}, const ColourKey& dstKey = {});

// Compresses width x height ARGB pixels into DXT1..DXT5 blocks at `blocks` (rows of blocks
// `pitch` bytes apart). Partial blocks at the right and bottom edges are padded with copies of
// the edge pixels. DXT2 and DXT4 store premultiplied colour.
void CompressDxt(pixel::Format f, const uint32_t* argb, ptrdiff_t stride, uint32_t width, uint32_t height,
                 uint8_t* blocks, ptrdiff_t pitch);

}  // namespace varnel::ddraw
