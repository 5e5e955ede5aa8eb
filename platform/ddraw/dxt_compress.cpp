// DXT compression for blits into compressed surfaces.
//
// Colour blocks come from stb_dxt in its high-quality mode: close to libsquish's cluster fit in
// quality at a small fraction of its time (bench/ddraw measures both), so that a 256x256
// texture compresses in a few milliseconds. stb_dxt has no DXT1 transparency, so DXT1 blocks
// with pixels below half alpha go to libsquish, whose DXT1 encoder uses the three-colour mode
// with a transparent index for them. DXT2/DXT3 alpha is stored explicitly (4 bits, rounded to
// nearest); DXT4/DXT5 alpha is interpolated (stb_dxt's alpha block). DXT2 and DXT4 premultiply
// the colour by alpha before compressing.
#include <squish.h>

#include <algorithm>
#include <cstring>

#include "ddraw/blit.h"

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace varnel::ddraw {

namespace {

using pixel::Format;

// One block of RGBA bytes as both compressors take them, from ARGB words; pixels beyond the
// image repeat the last column and row.
void GatherBlock(const uint32_t* argb, ptrdiff_t stride, uint32_t width, uint32_t height, uint32_t bx, uint32_t by,
                 bool premultiply, uint8_t rgba[64], bool* transparent) {
    *transparent = false;
    for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t y = std::min(by * 4 + j, height - 1);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t x = std::min(bx * 4 + i, width - 1);
            const uint32_t c = argb[stride * static_cast<ptrdiff_t>(y) + x];
            uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            const uint32_t a = c >> 24;
            if (premultiply) {  // (v * a + 127) / 255, rounded to nearest
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            uint8_t* p = rgba + 4 * (4 * j + i);
            p[0] = static_cast<uint8_t>(r);
            p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(b);
            p[3] = static_cast<uint8_t>(a);
            *transparent = *transparent || a < 128;
        }
    }
}

// DXT2/DXT3 alpha: sixteen 4-bit values, the first pixel in the low nibble.
void ExplicitAlpha(const uint8_t rgba[64], uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) {
        const uint32_t a0 = (rgba[4 * (2 * i) + 3] * 15u + 127u) / 255u;
        const uint32_t a1 = (rgba[4 * (2 * i + 1) + 3] * 15u + 127u) / 255u;
        out[i] = static_cast<uint8_t>(a0 | a1 << 4);
    }
}

}  // namespace

void CompressDxt(Format f, const uint32_t* argb, ptrdiff_t stride, uint32_t width, uint32_t height, uint8_t* blocks,
                 ptrdiff_t pitch) {
    if (width == 0 || height == 0) return;
    const bool premultiply = f == Format::DXT2 || f == Format::DXT4;
    const uint32_t blockBytes = f == Format::DXT1 ? 8 : 16;
    uint8_t rgba[64];
    for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
        uint8_t* out = blocks + pitch * static_cast<ptrdiff_t>(by);
        for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx, out += blockBytes) {
            bool transparent = false;
            GatherBlock(argb, stride, width, height, bx, by, premultiply, rgba, &transparent);
            switch (f) {
            case Format::DXT1:
                if (transparent) squish::Compress(rgba, out, squish::kDxt1 | squish::kColourClusterFit);
                else stb_compress_dxt_block(out, rgba, 0, STB_DXT_HIGHQUAL);
                break;
            case Format::DXT2:
            case Format::DXT3:
                ExplicitAlpha(rgba, out);
                stb_compress_dxt_block(out + 8, rgba, 0, STB_DXT_HIGHQUAL);
                break;
            default:  // DXT4, DXT5
                stb_compress_dxt_block(out, rgba, 1, STB_DXT_HIGHQUAL);
                break;
            }
        }
    }
}

}  // namespace varnel::ddraw
