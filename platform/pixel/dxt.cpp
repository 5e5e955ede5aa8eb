// DXT block codec. Decoding is our own, in integers: end-point colours widen from 5:6:5 by bit
// replication, the in-between colours are (2 c0 + c1 + 1) / 3 and (c0 + c1 + 1) / 2 per channel
// (rounded to nearest), explicit 4-bit alpha widens by x17, interpolated alpha rounds to nearest.
// DXT2 and DXT4 hold premultiplied colour and decode as stored (the colour stays premultiplied).
// Encoding goes through libsquish (cluster fit); DXT2/DXT4 premultiply before compressing.
#include "pixel/dxt.h"

#include <squish.h>

#include <cstring>

namespace varnel::pixel {

namespace {

// Reads 8 bytes: two end points, low byte first, then sixteen 2-bit indices. All 16 outputs are
// set, with alpha 255 except for punch-through pixels.
void DecodeColours(const uint8_t* b, bool allowPunchThrough, uint32_t out[16]) {
    const uint32_t c0 = uint32_t{b[0]} | (uint32_t{b[1]} << 8);
    const uint32_t c1 = uint32_t{b[2]} | (uint32_t{b[3]} << 8);
    uint32_t r[4], g[4], bl[4], a[4] = {255, 255, 255, 255};
    r[0] = Widen(c0 >> 11, 5), g[0] = Widen((c0 >> 5) & 63, 6), bl[0] = Widen(c0 & 31, 5);
    r[1] = Widen(c1 >> 11, 5), g[1] = Widen((c1 >> 5) & 63, 6), bl[1] = Widen(c1 & 31, 5);
    // The order of the packed end points selects the mode, and equal ones count as punch-through.
    // Where that is not allowed, the order is ignored and there are always four colours. With ends
    // 255 and 0 the two between are 511 / 3 = 170 and 256 / 3 = 85.
    if (c0 > c1 || !allowPunchThrough) {
        r[2] = (2 * r[0] + r[1] + 1) / 3, g[2] = (2 * g[0] + g[1] + 1) / 3, bl[2] = (2 * bl[0] + bl[1] + 1) / 3;
        r[3] = (r[0] + 2 * r[1] + 1) / 3, g[3] = (g[0] + 2 * g[1] + 1) / 3, bl[3] = (bl[0] + 2 * bl[1] + 1) / 3;
    } else {
        r[2] = (r[0] + r[1] + 1) / 2, g[2] = (g[0] + g[1] + 1) / 2, bl[2] = (bl[0] + bl[1] + 1) / 2;
        r[3] = g[3] = bl[3] = 0;
        a[3] = 0;  // punch-through: transparent black
    }
    // Pixel 0 has the lowest two bits and pixels follow row by row: a first index byte of 0xE4
    // gives the top row the entries 0, 1, 2, 3.
    const uint32_t bits = uint32_t{b[4]} | (uint32_t{b[5]} << 8) | (uint32_t{b[6]} << 16) | (uint32_t{b[7]} << 24);
    for (int i = 0; i < 16; ++i) {
        const uint32_t k = (bits >> (2 * i)) & 3u;
        out[i] = (a[k] << 24) | (r[k] << 16) | (g[k] << 8) | bl[k];
    }
}

void ApplyExplicitAlpha(const uint8_t* b, uint32_t out[16]) {
    for (int i = 0; i < 16; ++i) {
        // The even pixel takes the low nibble: a byte 0xF8 gives pixel 0 an alpha of 8 * 17 = 136
        // and pixel 1 an alpha of 255.
        const uint32_t nibble = (b[i / 2] >> ((i & 1) * 4)) & 15u;
        out[i] = (out[i] & 0x00FFFFFFu) | (nibble * 17u) << 24;
    }
}

void ApplyInterpolatedAlpha(const uint8_t* b, uint32_t out[16]) {
    const uint32_t a0 = b[0], a1 = b[1];
    uint32_t a[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
    // The order of the ends selects the table. Ends 210 and 0 give six values between, from 1263 /
    // 7 = 180 down to 213 / 7 = 30. Ends 0 and 250 give four, 50 to 200, and the last two entries
    // become fixed 0 and 255. Equal ends take the second form.
    if (a0 > a1) {
        for (uint32_t k = 1; k <= 6; ++k) a[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
    } else {
        for (uint32_t k = 1; k <= 4; ++k) a[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    // The 3-bit indices cross byte borders (pixel 2 uses bits 6 to 8), so all six bytes are
    // gathered before any index is taken out.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t{b[2 + i]} << (8 * i);
    for (int i = 0; i < 16; ++i) {
        const uint32_t k = static_cast<uint32_t>(bits >> (3 * i)) & 7u;
        out[i] = (out[i] & 0x00FFFFFFu) | (a[k] << 24);
    }
}

// DXT2 and DXT4 share the block layouts of DXT3 and DXT5; their premultiplication is done by
// EncodeDxtImage before the library sees the pixels.
int SquishFlags(Format f) {
    switch (f) {
        case Format::DXT1: return squish::kDxt1;
        case Format::DXT2:
        case Format::DXT3: return squish::kDxt3;
        default: return squish::kDxt5;
    }
}

}  // namespace

void DecodeDxtBlock(Format f, const uint8_t* block, uint32_t out[16]) {
    if (f == Format::DXT1) {
        DecodeColours(block, true, out);
        return;
    }
    // The alpha half comes first in the block, but colour must be decoded first: it writes whole
    // pixels with alpha 255, and the alpha step then replaces only the top byte.
    DecodeColours(block + 8, false, out);
    if (f == Format::DXT2 || f == Format::DXT3) {
        ApplyExplicitAlpha(block, out);
    } else {
        ApplyInterpolatedAlpha(block, out);
    }
}

void DecodeDxtImage(Format f, const uint8_t* base, ptrdiff_t pitch, uint32_t width, uint32_t height, uint32_t* out,
                    ptrdiff_t outStride) {
    const uint32_t blockBytes = Info(f).blockBytes;
    uint32_t px[16];
    // Sizes round up to whole blocks, so a width of 5 reads two blocks per row. pitch is the bytes
    // from one row of blocks to the next, not from one row of pixels.
    for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
        const uint8_t* row = base + pitch * by;
        for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
            DecodeDxtBlock(f, row + bx * blockBytes, px);
            // Blocks at the right and bottom edges are decoded whole, but only pixels inside the
            // image are copied, so out needs no padding.
            for (uint32_t y = 0; y < 4 && by * 4 + y < height; ++y) {
                for (uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x) {
                    out[outStride * (by * 4 + y) + bx * 4 + x] = px[y * 4 + x];
                }
            }
        }
    }
}

void EncodeDxtImage(Format f, const uint32_t* in, ptrdiff_t inStride, uint32_t width, uint32_t height, uint8_t* base,
                    ptrdiff_t pitch) {
    const uint32_t blockBytes = Info(f).blockBytes;
    const bool premultiply = f == Format::DXT2 || f == Format::DXT4;
    uint32_t px[16];
    for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
        for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
            // One bit per pixel that lies inside the image; the compressor disregards the others,
            // so the zeros filled in beyond the edge do not affect the colours. For a width of 5,
            // the second block of a full row has the mask 0x1111.
            int mask = 0;
            for (uint32_t y = 0; y < 4; ++y) {
                for (uint32_t x = 0; x < 4; ++x) {
                    const uint32_t sx = bx * 4 + x, sy = by * 4 + y;
                    uint32_t c = 0;
                    if (sx < width && sy < height) {
                        c = in[inStride * sy + sx];
                        mask |= 1 << (y * 4 + x);
                        if (premultiply) {
                            const uint32_t a = c >> 24;
                            // Rounds to nearest: a value of 200 at alpha 128 becomes 25727 / 255 =
                            // 100. The decoder does not undo this.
                            auto mul = [a](uint32_t v) { return (v * a + 127) / 255; };
                            c = (a << 24) | (mul((c >> 16) & 255) << 16) | (mul((c >> 8) & 255) << 8) | mul(c & 255);
                        }
                    }
                    px[y * 4 + x] = c;
                }
            }
            // The library takes bytes in the order red, green, blue, alpha, so each ARGB value is
            // taken apart by shifts.
            squish::u8 rgba[64];
            for (int i = 0; i < 16; ++i) {
                rgba[4 * i + 0] = static_cast<squish::u8>(px[i] >> 16);
                rgba[4 * i + 1] = static_cast<squish::u8>(px[i] >> 8);
                rgba[4 * i + 2] = static_cast<squish::u8>(px[i]);
                rgba[4 * i + 3] = static_cast<squish::u8>(px[i] >> 24);
            }
            squish::CompressMasked(rgba, mask, base + pitch * by + bx * blockBytes,
                                   SquishFlags(f) | squish::kColourClusterFit);
        }
    }
}

}  // namespace varnel::pixel
