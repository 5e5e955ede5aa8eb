// Row codecs between the uncompressed formats and 32-bit ARGB. Rounding rules are in pixel.h:
// widening replicates bits, narrowing rounds to nearest.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "pixel/dxt.h"
#include "pixel/pixel.h"
#include "pixel/yuv.h"

namespace varnel::pixel {

namespace {

// Bytes are combined low byte first, so p needs no alignment and the result has its upper 16 bits
// clear. DecodeOne relies on that: it takes the top field of a 16-bit pixel with a plain shift and
// no mask.
inline uint32_t Load16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
inline uint32_t Load24(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16); }
inline uint32_t Load32(const uint8_t* p) {
    // memcpy lets p sit at any address; dereferencing a cast pointer would need 4-byte alignment
    // and break the aliasing rules.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// The top byte of v is dropped, which is why EncodeOne can hand over a whole ARGB value for the
// 3-byte formats.
inline void Store24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Nothing is masked here: a component above 255 would spill into its neighbour, so callers pass
// bytes or results of Widen.
constexpr uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }
constexpr uint32_t A(uint32_t c) { return c >> 24; }
constexpr uint32_t R(uint32_t c) { return (c >> 16) & 255u; }
constexpr uint32_t G(uint32_t c) { return (c >> 8) & 255u; }
constexpr uint32_t B(uint32_t c) { return c & 255u; }
constexpr uint32_t Grey(uint32_t a, uint32_t l) { return Argb(a, l, l, l); }

// Signed 5-bit field to its byte (scaled by 8) and back; exact for every stored value.
constexpr uint32_t Signed5To8(uint32_t v) { return (v << 3) & 0xF8u; }
// The cast to int8_t makes the shift carry the sign, and the mask cuts the result back to five
// bits. The stored field 31 (-1) widens to 0xF8 (-8) and returns as -8 >> 3 = -1, that is 31.
// Bytes between the steps go down to the lower one: 7 gives 0, and 0xFF (-1) gives 31.
constexpr uint32_t Signed8To5(uint32_t c) {
    return static_cast<uint32_t>(static_cast<int8_t>(static_cast<uint8_t>(c)) >> 3) & 0x1Fu;
}

// -- One pixel of a format whose pixels are whole bytes --
inline uint32_t DecodeOne(Format f, const uint8_t* p, const uint32_t* palette) {
    // Formats that differ only in having alpha share a case, and the one without it reads as
    // opaque whatever its spare bits hold. The palette matters to P8 alone; the other cases ignore
    // it.
    switch (f) {
        case Format::R5G6B5: {
            const uint32_t v = Load16(p);
            // For example 0xF800 has 31 in the top field and 0 in the others, giving 0xFFFF0000.
            return Argb(255, Widen(v >> 11, 5), Widen((v >> 5) & 63, 6), Widen(v & 31, 5));
        }
        case Format::X1R5G5B5:
        case Format::A1R5G5B5: {
            const uint32_t v = Load16(p);
            // The single alpha bit becomes 0 or 255, with nothing in between.
            const uint32_t a = f == Format::A1R5G5B5 ? Widen(v >> 15, 1) : 255u;
            return Argb(a, Widen((v >> 10) & 31, 5), Widen((v >> 5) & 31, 5), Widen(v & 31, 5));
        }
        case Format::A4R4G4B4:
        case Format::X4R4G4B4: {
            const uint32_t v = Load16(p);
            const uint32_t a = f == Format::A4R4G4B4 ? Widen(v >> 12, 4) : 255u;
            return Argb(a, Widen((v >> 8) & 15, 4), Widen((v >> 4) & 15, 4), Widen(v & 15, 4));
        }
        case Format::R3G3B2:
        case Format::A8R3G3B2: {
            // The one-byte format must not go through Load16: at the last pixel of a row that
            // would read a byte past the end.
            const uint32_t v = f == Format::R3G3B2 ? uint32_t{p[0]} : Load16(p);
            const uint32_t a = f == Format::A8R3G3B2 ? (v >> 8) : 255u;
            return Argb(a, Widen((v >> 5) & 7, 3), Widen((v >> 2) & 7, 3), Widen(v & 3, 2));
        }
        case Format::R8G8B8:
        case Format::B8G8R8_0888: return 0xFF000000u | Load24(p);
        // The OR overrides whatever the unused top byte holds in memory.
        case Format::X8R8G8B8: return 0xFF000000u | Load32(p);
        case Format::A8R8G8B8: return Load32(p);
        case Format::X8B8G8R8:
        case Format::A8B8G8R8: {
            const uint32_t v = Load32(p);
            const uint32_t a = f == Format::A8B8G8R8 ? A(v) : 255u;
            // Red is in the lowest byte here, so red and blue change places on the way to ARGB.
            return Argb(a, v & 255u, (v >> 8) & 255u, (v >> 16) & 255u);
        }
        // Entries are returned as they are, alpha included. The index can be any byte, so a
        // palette needs 256 entries; without one every pixel is opaque black.
        case Format::P8: return palette ? palette[p[0]] : 0xFF000000u;
        case Format::L8: return Grey(255, p[0]);
        case Format::A8L8: return Grey(p[1], p[0]);
        case Format::A4L4: return Grey(Widen(p[0] >> 4, 4), Widen(p[0] & 15, 4));
        case Format::A8: return Argb(p[0], 0, 0, 0);
        // The two signed bytes travel unchanged in red and green, with no bias added, so EncodeOne
        // can put them back exactly. Blue is filled with 255.
        case Format::V8U8: return Argb(255, p[0], p[1], 255);
        case Format::L6V5U5: {
            const uint32_t v = Load16(p);
            // The two signed fields keep their sign in bit 7 of red and green, while the unsigned
            // top field widens by bit replication like a colour.
            return Argb(255, Signed5To8(v & 31), Signed5To8((v >> 5) & 31), Widen(v >> 10, 6));
        }
        case Format::L8V8U8:
        case Format::X8L8V8U8: return Argb(255, p[0], p[1], p[2]);
        default: return 0;
    }
}

inline void EncodeOne(Format f, uint32_t c, uint8_t* p) {
    // A case writes exactly the number of bytes BytesOf gives for its format, so a row never
    // touches memory beyond its last pixel. A format without a case writes nothing.
    switch (f) {
        case Format::R5G6B5:
            Store16(p, (Narrow(R(c), 5) << 11) | (Narrow(G(c), 6) << 5) | Narrow(B(c), 5));
            break;
        case Format::X1R5G5B5:
        case Format::A1R5G5B5: {
            // One-bit alpha is a threshold at the middle: 127 becomes 0 and 128 becomes 1. The
            // format without alpha stores 0 in that bit, although DecodeOne reads such a pixel as
            // opaque.
            const uint32_t a = f == Format::A1R5G5B5 ? Narrow(A(c), 1) << 15 : 0u;
            Store16(p, a | (Narrow(R(c), 5) << 10) | (Narrow(G(c), 5) << 5) | Narrow(B(c), 5));
            break;
        }
        case Format::A4R4G4B4:
        case Format::X4R4G4B4: {
            const uint32_t a = f == Format::A4R4G4B4 ? Narrow(A(c), 4) << 12 : 0u;
            Store16(p, a | (Narrow(R(c), 4) << 8) | (Narrow(G(c), 4) << 4) | Narrow(B(c), 4));
            break;
        }
        case Format::R3G3B2: p[0] = static_cast<uint8_t>((Narrow(R(c), 3) << 5) | (Narrow(G(c), 3) << 2) | Narrow(B(c), 2)); break;
        case Format::A8R3G3B2:
            Store16(p, (A(c) << 8) | (Narrow(R(c), 3) << 5) | (Narrow(G(c), 3) << 2) | Narrow(B(c), 2));
            break;
        case Format::R8G8B8:
        case Format::B8G8R8_0888: Store24(p, c); break;
        // The unused byte is stored as 0, so the alpha of the input does not leak into the
        // surface.
        case Format::X8R8G8B8: Store32(p, c & 0x00FFFFFFu); break;
        case Format::A8R8G8B8: Store32(p, c); break;
        case Format::X8B8G8R8:
        case Format::A8B8G8R8: {
            const uint32_t a = f == Format::A8B8G8R8 ? A(c) : 0u;
            // Mirror of the decoder's exchange: red goes to the lowest byte and blue to the third.
            Store32(p, (a << 24) | (B(c) << 16) | (G(c) << 8) | R(c));
            break;
        }
        case Format::L8: p[0] = static_cast<uint8_t>(Luminance(c)); break;
        case Format::A8L8:
            p[0] = static_cast<uint8_t>(Luminance(c));
            p[1] = static_cast<uint8_t>(A(c));
            break;
        case Format::A4L4: p[0] = static_cast<uint8_t>((Narrow(A(c), 4) << 4) | Narrow(Luminance(c), 4)); break;
        case Format::A8: p[0] = static_cast<uint8_t>(A(c)); break;
        case Format::V8U8:
            p[0] = static_cast<uint8_t>(R(c));
            p[1] = static_cast<uint8_t>(G(c));
            break;
        // Red and green are taken as signed bytes and lose their low three bits; blue is unsigned
        // and rounds to six bits.
        case Format::L6V5U5: Store16(p, Signed8To5(R(c)) | (Signed8To5(G(c)) << 5) | (Narrow(B(c), 6) << 10)); break;
        case Format::L8V8U8: Store24(p, (B(c) << 16) | (G(c) << 8) | R(c)); break;
        case Format::X8L8V8U8: Store32(p, (B(c) << 16) | (G(c) << 8) | R(c)); break;
        default: break;
    }
}

// Gate in front of the tables and of DecodeOne and EncodeOne. P8 passes but P4 does not, because
// two P4 pixels share a byte and no address belongs to one pixel.
bool IsBytePixel(Format f) {
    const FormatInfo& info = Info(f);
    switch (info.kind) {
        case Kind::Rgb:
        case Kind::Luminance:
        case Kind::Alpha:
        case Kind::Bump: return true;
        case Kind::Palette: return f == Format::P8;
        default: return false;
    }
}

// Must agree with what DecodeOne and EncodeOne read and write, since the row loops step by it. A
// new format of 1, 3 or 4 bytes needs its own entry: the default of 2 would place its second pixel
// wrongly. For formats that IsBytePixel rejects the value has no meaning.
constexpr uint32_t BytesOf(Format f) {
    switch (f) {
        case Format::R3G3B2:
        case Format::P8:
        case Format::L8:
        case Format::A4L4:
        case Format::A8: return 1;
        case Format::R8G8B8:
        case Format::B8G8R8_0888:
        case Format::L8V8U8: return 3;
        case Format::X8R8G8B8:
        case Format::A8R8G8B8:
        case Format::X8B8G8R8:
        case Format::A8B8G8R8:
        case Format::X8L8V8U8: return 4;
        default: return 2;
    }
}

// The per-format loops are stamped out so that DecodeOne/EncodeOne fold to one case each.
template <Format F>
void DecodeLoop(const uint8_t* src, uint32_t width, uint32_t* out, const uint32_t* palette) {
    // F is a compile-time constant, so the switch is not repeated for each pixel. In a 3-byte
    // format, pixel 2 starts at byte 6.
    for (uint32_t x = 0; x < width; ++x) out[x] = DecodeOne(F, src + x * BytesOf(F), palette);
}
template <Format F>
void EncodeLoop(const uint32_t* in, uint32_t width, uint8_t* dst) {
    for (uint32_t x = 0; x < width; ++x) EncodeOne(F, in[x], dst + x * BytesOf(F));
}

using DecodeFn = void (*)(const uint8_t*, uint32_t, uint32_t*, const uint32_t*);
using EncodeFn = void (*)(const uint32_t*, uint32_t, uint8_t*);

template <size_t... I>
constexpr auto MakeDecodeTable(std::index_sequence<I...>) {
    return std::array<DecodeFn, sizeof...(I)>{&DecodeLoop<static_cast<Format>(I)>...};
}
template <size_t... I>
constexpr auto MakeEncodeTable(std::index_sequence<I...>) {
    return std::array<EncodeFn, sizeof...(I)>{&EncodeLoop<static_cast<Format>(I)>...};
}
// The tables also hold entries for formats the per-pixel switches do not handle. DecodeRow and
// EncodeRow sort those out before indexing.
constexpr auto kDecode = MakeDecodeTable(std::make_index_sequence<static_cast<size_t>(Format::Count)>{});
constexpr auto kEncode = MakeEncodeTable(std::make_index_sequence<static_cast<size_t>(Format::Count)>{});

void DecodeP4(const uint8_t* src, uint32_t width, uint32_t* out, const uint32_t* palette) {
    for (uint32_t x = 0; x < width; ++x) {
        // The even pixel is in the low nibble and the odd one in the high nibble: a byte 0x21
        // gives index 1, then 2. With an odd width the high nibble of the last byte is not used.
        const uint32_t index = (x & 1) ? (src[x >> 1] >> 4) : (src[x >> 1] & 15u);
        out[x] = palette ? palette[index] : 0xFF000000u;
    }
}

}  // namespace

// P4 and the YUV formats go first because their pixels are not whole bytes of their own; the rest
// go through the table. On false, out is left untouched.
bool DecodeRow(Format f, const void* row, uint32_t width, uint32_t* out, const uint32_t* palette) {
    const auto* src = static_cast<const uint8_t*>(row);
    if (f == Format::P4) {
        DecodeP4(src, width, out, palette);
        return true;
    }
    if (Info(f).kind == Kind::Yuv) {
        DecodeYuvRow(f == Format::UYVY, src, width, out);
        return true;
    }
    if (!IsBytePixel(f)) return false;
    kDecode[static_cast<size_t>(f)](src, width, out, palette);
    return true;
}

bool EncodeRow(Format f, const uint32_t* in, uint32_t width, void* row) {
    auto* dst = static_cast<uint8_t*>(row);
    if (Info(f).kind == Kind::Yuv) {
        EncodeYuvRow(f == Format::UYVY, in, width, dst);
        return true;
    }
    // P8 passes IsBytePixel, so it is excluded by name: storing a colour would take a palette to
    // search, and none is passed in. P4 already fails the first test.
    if (!IsBytePixel(f) || f == Format::P8) return false;
    kEncode[static_cast<size_t>(f)](in, width, dst);
    return true;
}

uint32_t DecodePixel(Format f, const void* p, const uint32_t* palette) {
    // This 0 looks the same as a stored transparent black, so a caller who must tell them apart
    // has to check the format first.
    if (!IsBytePixel(f)) return 0;
    return DecodeOne(f, static_cast<const uint8_t*>(p), palette);
}

bool EncodePixel(Format f, uint32_t argb, void* p) {
    if (!IsBytePixel(f) || f == Format::P8) return false;
    EncodeOne(f, argb, static_cast<uint8_t*>(p));
    return true;
}

// pitch counts bytes but outStride counts pixels. Both are signed and are used only to step from
// row to row. The palette plays no part for compressed formats.
bool DecodeImage(Format f, const void* base, ptrdiff_t pitch, uint32_t width, uint32_t height, uint32_t* out,
                 ptrdiff_t outStride, const uint32_t* palette) {
    const auto* src = static_cast<const uint8_t*>(base);
    if (IsCompressed(f)) {
        DecodeDxtImage(f, src, pitch, width, height, out, outStride);
        return true;
    }
    // Unsupported formats are refused here, before the loop, because the result of DecodeRow is
    // not looked at. A height of 0 still returns true.
    if (IsDepth(f) || f == Format::Unknown || f >= Format::Count) return false;
    for (uint32_t y = 0; y < height; ++y) DecodeRow(f, src + pitch * y, width, out + outStride * y, palette);
    return true;
}

bool EncodeImage(Format f, const uint32_t* in, ptrdiff_t inStride, uint32_t width, uint32_t height, void* base,
                 ptrdiff_t pitch) {
    auto* dst = static_cast<uint8_t*>(base);
    if (IsCompressed(f)) {
        EncodeDxtImage(f, in, inStride, width, height, dst, pitch);
        return true;
    }
    // Besides the formats DecodeImage refuses, palettised ones are refused too, as EncodeRow
    // cannot write them and its result is ignored below.
    if (IsDepth(f) || Info(f).kind == Kind::Palette || f == Format::Unknown || f >= Format::Count) return false;
    for (uint32_t y = 0; y < height; ++y) EncodeRow(f, in + inStride * y, width, dst + pitch * y);
    return true;
}

}  // namespace varnel::pixel
