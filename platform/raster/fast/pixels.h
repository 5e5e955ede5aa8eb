// One pixel of a colour target, read and written by the stamped stages (private to
// platform/raster/fast): the target formats' codecs inlined per format, blending of the
// stamped blend modes, and the ordered dither of 16-bit targets. Exactly pixel::DecodePixel,
// pixel::EncodePixel, Blend and DitherNarrow for the cases they cover.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "raster/fast/fast.h"
#include "raster/shading.h"

namespace varnel::raster::fast {

// 8-bit narrowing and widening tables of the 16-bit targets (pixel::Narrow / pixel::Widen).
struct PixelTables {
    // The narrow tables are indexed by a full 8-bit channel and the widen tables by the 5- or
    // 6-bit field itself, so an index into widen5 must stay below 32 and one into widen6 below 64.
    uint8_t narrow5[256], narrow6[256], narrow1[256];
    uint8_t widen5[32], widen6[64];
    constexpr PixelTables() : narrow5(), narrow6(), narrow1(), widen5(), widen6() {
        for (uint32_t c = 0; c < 256; ++c) {
            narrow5[c] = static_cast<uint8_t>(pixel::Narrow(c, 5));
            narrow6[c] = static_cast<uint8_t>(pixel::Narrow(c, 6));
            narrow1[c] = static_cast<uint8_t>(pixel::Narrow(c, 1));
        }
        for (uint32_t v = 0; v < 32; ++v) widen5[v] = static_cast<uint8_t>(pixel::Widen(v, 5));
        for (uint32_t v = 0; v < 64; ++v) widen6[v] = static_cast<uint8_t>(pixel::Widen(v, 6));
    }
};
// Being constexpr, the tables are filled at compile time, so no stage can run before they are
// ready.
inline constexpr PixelTables kPixelTables;

// Anything that is not a 24- or 32-bit format counts as 2 bytes, so pass only target formats.
constexpr int BytesOf(pixel::Format f) {
    return f == pixel::Format::R8G8B8 ? 3 : (f == pixel::Format::X8R8G8B8 || f == pixel::Format::A8R8G8B8 ? 4 : 2);
}

// Returns the pixel as 32 bits with alpha on top, then red, green and blue. Formats without alpha
// read as opaque, 255.
template <pixel::Format F>
inline uint32_t LoadPixel(const uint8_t* p) {
    const PixelTables& k = kPixelTables;
    if constexpr (F == pixel::Format::X8R8G8B8 || F == pixel::Format::A8R8G8B8) {
        uint32_t v;
        // memcpy, since p need not be aligned for a 32-bit read.
        std::memcpy(&v, p, 4);
        return F == pixel::Format::X8R8G8B8 ? (v | 0xFF000000u) : v;
    } else if constexpr (F == pixel::Format::R5G6B5) {
        const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8;
        // Example: v = 0xF800 gives index 31 for red and 0 for green and blue.
        return 0xFF000000u | uint32_t{k.widen5[v >> 11]} << 16 | uint32_t{k.widen6[(v >> 5) & 63]} << 8 |
               k.widen5[v & 31];
    } else if constexpr (F == pixel::Format::X1R5G5B5 || F == pixel::Format::A1R5G5B5) {
        const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8;
        const uint32_t a = F == pixel::Format::A1R5G5B5 ? ((v >> 15) ? 255u : 0u) : 255u;
        return a << 24 | uint32_t{k.widen5[(v >> 10) & 31]} << 16 | uint32_t{k.widen5[(v >> 5) & 31]} << 8 |
               k.widen5[v & 31];
    } else {
        // Formats without an inlined codec here go through the shared decoder.
        return pixel::DecodePixel(F, p, nullptr);
    }
}

template <pixel::Format F>
inline void StorePixel(uint8_t* p, uint32_t c) {
    const PixelTables& k = kPixelTables;
    if constexpr (F == pixel::Format::X8R8G8B8) {
        // The unused top byte is stored as 0, though LoadPixel reads it back as 255.
        const uint32_t v = c & 0x00FFFFFFu;
        std::memcpy(p, &v, 4);
    } else if constexpr (F == pixel::Format::A8R8G8B8) {
        std::memcpy(p, &c, 4);
    } else if constexpr (F == pixel::Format::R5G6B5) {
        const uint32_t v = uint32_t{k.narrow5[Chan(c, 2)]} << 11 | uint32_t{k.narrow6[Chan(c, 1)]} << 5 |
                           k.narrow5[Chan(c, 0)];
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    } else if constexpr (F == pixel::Format::X1R5G5B5 || F == pixel::Format::A1R5G5B5) {
        uint32_t v = uint32_t{k.narrow5[Chan(c, 2)]} << 10 | uint32_t{k.narrow5[Chan(c, 1)]} << 5 |
                     k.narrow5[Chan(c, 0)];
        // The single alpha bit comes from narrow1. X1R5G5B5 leaves bit 15 at 0.
        if constexpr (F == pixel::Format::A1R5G5B5) v |= uint32_t{k.narrow1[c >> 24]} << 15;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    } else {
        pixel::EncodePixel(F, c, p);
    }
}

// A 16-bit target's pixel with the ordered dither of pixel (x, y).
template <pixel::Format F>
inline void StoreDithered(uint8_t* p, uint32_t c, uint32_t x, uint32_t y) {
    // The branch without R5G6B5 packs 5-5-5 for whatever else it is given, so instantiate this
    // only for 16-bit formats. x and y pick the dither step.
    uint32_t v;
    if constexpr (F == pixel::Format::R5G6B5) {
        v = DitherNarrow(Chan(c, 2), 5, x, y) << 11 | DitherNarrow(Chan(c, 1), 6, x, y) << 5 |
            DitherNarrow(Chan(c, 0), 5, x, y);
    } else {
        v = DitherNarrow(Chan(c, 2), 5, x, y) << 10 | DitherNarrow(Chan(c, 1), 5, x, y) << 5 |
            DitherNarrow(Chan(c, 0), 5, x, y);
        // Alpha is narrowed without dither, so its bit does not depend on the pixel's position.
        if constexpr (F == pixel::Format::A1R5G5B5) v |= pixel::Narrow(c >> 24, 1) << 15;
    }
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// s is the source and d the pixel already in the target. Both have alpha in the top byte, and
// alpha is blended like the colours.
template <BlendMode B>
inline uint32_t BlendPixel(uint32_t s, uint32_t d) {
    if constexpr (B == BlendMode::SrcAlpha) {
        const uint32_t a = s >> 24, ia = 255u - a;
        uint32_t out = 0;
        // The clamp keeps a channel's sum from carrying into the next channel.
        for (int c = 0; c < 4; ++c) out |= std::min(255u, Mul8(Chan(s, c), a) + Mul8(Chan(d, c), ia)) << (8 * c);
        return out;
    } else if constexpr (B == BlendMode::Add) {
        uint32_t out = 0;
        // Example: 200 + 100 = 300 is stored as 255.
        for (int c = 0; c < 4; ++c) out |= std::min(255u, Chan(s, c) + Chan(d, c)) << (8 * c);
        return out;
    } else {
        // Without blending the source replaces the pixel and d is not used.
        return s;
    }
}

// Which lanes of lanes [h, h + n) are live, as a bit mask of n bits.
inline uint32_t LaneBits(uint32_t live, int h, int n) { return (live >> h) & ((1u << n) - 1u); }

}  // namespace varnel::raster::fast
