// The blitter (see blit.h).
#include "ddraw/blit.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <vector>

namespace varnel::ddraw {

namespace {

using pixel::Format;
using pixel::Kind;

// Formats whose pixels are whole bytes: every pixel can be addressed on its own.
bool BytePixels(Format f) {
    const pixel::FormatInfo& i = pixel::Info(f);
    // The zero test is needed because 0 % 8 is 0, so a format with no pixel size would pass the
    // modulo test. A 4-bit format fails the modulo test, which is why callers ask about P4
    // separately.
    return f != Format::Unknown && i.kind != Kind::Compressed && i.kind != Kind::Yuv && i.bitsPerPixel % 8 == 0 &&
           i.bitsPerPixel > 0;
}
// Rounds down: 16 bits give 2, but a 4-bit pixel gives 0, so P4 must be handled before this is
// used as a step or a size.
uint32_t BytesPer(Format f) { return pixel::Info(f).bitsPerPixel / 8u; }
bool IsYuv(Format f) { return pixel::Info(f).kind == Kind::Yuv; }

// Builds the value byte by byte with the lowest address lowest, so p needs no alignment. Sizes
// other than 1, 2 and 3 read four bytes.
uint32_t ReadRaw(const uint8_t* p, uint32_t bytes) {
    switch (bytes) {
    case 1: return p[0];
    case 2: return uint32_t{p[0]} | uint32_t{p[1]} << 8;
    case 3: return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    default: return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
}
// The counterpart of ReadRaw: the low bytes of v go out first and the rest is dropped, so
// 0x00AABBCC in 3 bytes is stored as CC BB AA. bytes must not exceed 4, or the shift would reach
// the width of v.
void WriteRaw(uint8_t* p, uint32_t bytes, uint32_t v) {
    for (uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The even pixel is the low nibble: a byte 0x5A holds 10 at x = 0 and 5 at x = 1.
uint32_t ReadNibble(const uint8_t* row, uint32_t x) { return (x & 1) ? row[x >> 1] >> 4 : row[x >> 1] & 15u; }
// The byte is shared with the neighbouring pixel, so its other nibble is read and put back
// unchanged.
void WriteNibble(uint8_t* row, uint32_t x, uint32_t v) {
    uint8_t& b = row[x >> 1];
    b = (x & 1) ? static_cast<uint8_t>((b & 0x0F) | (v & 15u) << 4) : static_cast<uint8_t>((b & 0xF0) | (v & 15u));
}
// A raw pixel of a byte or nibble format.
uint32_t RawAt(const ImageView& v, uint32_t x, uint32_t y) {
    const uint8_t* row = v.bits + v.pitch * static_cast<ptrdiff_t>(y);
    return v.format == Format::P4 ? ReadNibble(row, x) : ReadRaw(row + size_t{x} * BytesPer(v.format), BytesPer(v.format));
}

// Destination pixel x of dstRect takes source pixel SourceX(x): the source pixel under the
// destination pixel's centre. Exact for blits without stretching.
struct Mapping {
    // For a stretch the centre of pixel d is (2d + 1) / (2 dstLen) of the way across. From 2
    // source pixels to 4, the four results are 2/8, 6/8, 10/8 and 14/8, which truncate to 0, 0, 1,
    // 1. Inside the destination the result stays below srcLen. dstLen must not be 0, and d must
    // not lie before dst0, where truncation would round the wrong way.
    int32_t dst0, src0, dstLen, srcLen;
    int32_t operator()(int32_t d) const {
        if (dstLen == srcLen) return src0 + (d - dst0);
        return src0 + static_cast<int32_t>((int64_t{2} * (d - dst0) + 1) * srcLen / (int64_t{2} * dstLen));
    }
};

// Rectangles that do not overlap give an inverted result, such as left 20 and right 10, which
// Empty reports as empty.
RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// -- Specialised rows --
// The conversions of the present path and of common texture loads, written so that the compiler
// vectorises them. They give exactly what the pixel module's row codecs give (widening by bit
// replication, narrowing to nearest), which the tests check for every 16-bit value; every other
// pair goes through the codecs.

using RowFn = void (*)(const uint8_t* src, uint8_t* dst, uint32_t width);

// Rows start on four-byte boundaries (surfaces, framebuffers), so 16- and 32-bit pixels are
// addressed as such; source and destination never overlap (they differ in format).
// R5G6B5 into 32 bits (the present of a 16-bit full-screen mode runs it over every pixel of
// every frame): a vector of pixels at a time, each channel widened within the 16-bit lanes, then
// blue-green and red-alpha interleaved into the 32-bit pixels. AVX2 where the processor has it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VARNEL_ROW_AVX2 1
// The target attribute lets this one function use AVX2 in a build for plain x86-64, so it may run
// only after the processor has been checked. It converts whole groups of 16 and returns how many
// pixels it did; the caller finishes the row.
template <uint32_t Alpha>
__attribute__((target("avx2"))) uint32_t Row565To8888Avx2(const uint16_t* s, uint32_t* d, uint32_t n) {
    // The alpha byte is moved into the high half of a 16-bit lane: 0xFF000000 becomes 0xFF00, to
    // be joined with red in the low half.
    const __m256i f8 = _mm256_set1_epi16(0xF8), fc = _mm256_set1_epi16(0xFC), three = _mm256_set1_epi16(3),
                  seven = _mm256_set1_epi16(7), alpha = _mm256_set1_epi16(static_cast<short>((Alpha >> 16) & 0xFF00));
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        // The five red bits move to the top of a byte and their upper three are repeated below.
        // Red 16 (pixel 0x8000) gives 0x80 | 4 = 0x84. The shift by 13 leaves only red bits, so it
        // needs no mask, unlike those of green and blue.
        const __m256i r = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 8), f8), _mm256_srli_epi16(v, 13));
        // Green has six bits, so only its upper two are repeated: green 32 gives 0x80 | 2 = 0x82.
        // The mask with three removes the red bits above them.
        const __m256i g = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 3), fc),
                                          _mm256_and_si256(_mm256_srli_epi16(v, 9), three));
        const __m256i b = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 3), f8),
                                          _mm256_and_si256(_mm256_srli_epi16(v, 2), seven));
        // Each lane of bg holds green over blue and each lane of ra alpha over red. Interleaved
        // with bg first, they form little-endian 0xAARRGGBB pixels.
        const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
        const __m256i ra = _mm256_or_si256(r, alpha);
        // The unpacks work within 128-bit halves: pixels 0-3 and 8-11, then 4-7 and 12-15.
        const __m256i lo = _mm256_unpacklo_epi16(bg, ra), hi = _mm256_unpackhi_epi16(bg, ra);
        // 0x20 joins the low halves of lo and hi into pixels 0-7, and 0x31 below joins the high
        // halves into 8-15. Stored without this step, the groups of four would be out of order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return i;
}
#endif

// The loops share i, and each goes on where the one before stopped. A row of 29 pixels takes 16
// with AVX2, 8 with SSE2 and 5 singly; without AVX2 it is 24 and 5.
template <uint32_t Alpha>
void Row565To8888(const uint8_t* src, uint8_t* dst, uint32_t n) {
    const auto* __restrict s = reinterpret_cast<const uint16_t*>(src);
    auto* __restrict d = reinterpret_cast<uint32_t*>(dst);
    uint32_t i = 0;
#if VARNEL_ROW_AVX2
    // Static, so the processor is asked once for each Alpha value and not for every row.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) i = Row565To8888Avx2<Alpha>(s, d, n);
#endif
#if defined(__SSE2__)
    const __m128i f8 = _mm_set1_epi16(0xF8), fc = _mm_set1_epi16(0xFC), three = _mm_set1_epi16(3),
                  seven = _mm_set1_epi16(7), alpha = _mm_set1_epi16(static_cast<short>((Alpha >> 16) & 0xFF00));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 8), f8), _mm_srli_epi16(v, 13));
        const __m128i g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 3), fc), _mm_and_si128(_mm_srli_epi16(v, 9), three));
        const __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 3), f8), _mm_and_si128(_mm_srli_epi16(v, 2), seven));
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        const __m128i ra = _mm_or_si128(r, alpha);
        // With a single 128-bit vector the unpacks already give pixels 0-3 and 4-7 in order, so no
        // permute follows.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 4), _mm_unpackhi_epi16(bg, ra));
    }
#endif
    // Takes what is left over, or the whole row in a build without the vector code. Its results
    // must match the loops above, or the right edge of a picture would differ in colour.
    for (; i < n; ++i) {
        const uint32_t v = s[i];
        d[i] = Alpha | pixel::Widen(v >> 11, 5) << 16 | pixel::Widen((v >> 5) & 63, 6) << 8 | pixel::Widen(v & 31, 5);
    }
}
// X1R5G5B5 into X8R8G8B8, or with its alpha bit into A8R8G8B8.
template <bool WithAlpha>
void Row1555To8888(const uint8_t* src, uint8_t* dst, uint32_t n) {
    const auto* __restrict s = reinterpret_cast<const uint16_t*>(src);
    auto* __restrict d = reinterpret_cast<uint32_t*>(dst);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = s[i];
        // v >> 15 is 0 or 1, so the product is either 0 or a full alpha byte, without a branch
        // that could hinder vectorising.
        const uint32_t a = WithAlpha ? (v >> 15) * 0xFF000000u : 0;
        d[i] = a | pixel::Widen((v >> 10) & 31, 5) << 16 | pixel::Widen((v >> 5) & 31, 5) << 8 | pixel::Widen(v & 31, 5);
    }
}
void Row8888To565(const uint8_t* src, uint8_t* dst, uint32_t n) {
    const auto* __restrict s = reinterpret_cast<const uint32_t*>(src);
    auto* __restrict d = reinterpret_cast<uint16_t*>(dst);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = s[i];
        // The top byte of the source is not read, so the same function serves X8R8G8B8 and
        // A8R8G8B8.
        d[i] = static_cast<uint16_t>(pixel::Narrow((c >> 16) & 255, 5) << 11 | pixel::Narrow((c >> 8) & 255, 6) << 5 |
                                     pixel::Narrow(c & 255, 5));
    }
}
template <bool WithAlpha>
void Row8888To1555(const uint8_t* src, uint8_t* dst, uint32_t n) {
    const auto* __restrict s = reinterpret_cast<const uint32_t*>(src);
    auto* __restrict d = reinterpret_cast<uint16_t*>(dst);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = s[i];
        // Alpha shrinks to the single bit 15; without it that bit is written as 0.
        const uint32_t a = WithAlpha ? pixel::Narrow(c >> 24, 1) << 15 : 0;
        d[i] = static_cast<uint16_t>(a | pixel::Narrow((c >> 16) & 255, 5) << 10 | pixel::Narrow((c >> 8) & 255, 5) << 5 |
                                     pixel::Narrow(c & 255, 5));
    }
}
// And clears bits first, then Or sets them: 0x00FFFFFF with 0 empties the top byte, and 0xFFFFFFFF
// with 0xFF000000 makes every pixel opaque.
template <uint32_t And, uint32_t Or>
void Row8888Mask(const uint8_t* src, uint8_t* dst, uint32_t n) {
    const auto* __restrict s = reinterpret_cast<const uint32_t*>(src);
    auto* __restrict d = reinterpret_cast<uint32_t*>(dst);
    for (uint32_t i = 0; i < n; ++i) d[i] = (s[i] & And) | Or;
}

// Null means there is no fast row for the pair, and ConvertBlit then uses the codecs. A pair added
// here must give the same result as they do, since a keyed or stretched blit of that pair still
// goes through them.
RowFn SpecialisedRow(Format src, Format dst) {
    using F = Format;
    switch (src) {
    case F::R5G6B5:
        if (dst == F::X8R8G8B8) return Row565To8888<0>;
        if (dst == F::A8R8G8B8) return Row565To8888<0xFF000000u>;
        break;
    case F::X1R5G5B5:
        if (dst == F::X8R8G8B8) return Row1555To8888<false>;
        break;
    case F::A1R5G5B5:
        if (dst == F::X8R8G8B8) return Row1555To8888<false>;
        if (dst == F::A8R8G8B8) return Row1555To8888<true>;
        break;
    case F::X8R8G8B8:
    case F::A8R8G8B8:
        if (dst == F::R5G6B5) return Row8888To565;
        if (dst == F::X1R5G5B5) return Row8888To1555<false>;
        // Only a source with real alpha is taken here. X8R8G8B8 into A1R5G5B5 falls out of the
        // switch and goes through the codecs.
        if (dst == F::A1R5G5B5 && src == F::A8R8G8B8) return Row8888To1555<true>;
        if (dst == F::X8R8G8B8) return Row8888Mask<0x00FFFFFFu, 0>;
        if (dst == F::A8R8G8B8 && src == F::X8R8G8B8) return Row8888Mask<0xFFFFFFFFu, 0xFF000000u>;
        break;
    default: break;
    }
    return nullptr;
}

// -- Raw blits (same format, byte or nibble pixels) --

void RawBlit(const ImageView& dst, const RECT& dstRect, const RECT& vis, const ImageView& src, const RECT& srcRect,
             const ColourKey& srcKey, const ColourKey& dstKey) {
    // The mappings use the whole rectangles, not the visible part, so clipping does not shift the
    // picture. With 50 source columns on 100, column 40 reads 81 * 50 / 200 = 20 whether or not
    // the columns to its left are clipped away.
    const Mapping mx{dstRect.left, srcRect.left, dstRect.right - dstRect.left, srcRect.right - srcRect.left};
    const Mapping my{dstRect.top, srcRect.top, dstRect.bottom - dstRect.top, srcRect.bottom - srcRect.top};
    // Only the widths matter here: a vertical stretch repeats or drops source rows through my(y),
    // but each row is still copied whole. P4 is kept out below because a row may begin in the
    // middle of a byte.
    const bool plain = mx.dstLen == mx.srcLen && !srcKey.on && !dstKey.on;
    const uint32_t width = static_cast<uint32_t>(vis.right - vis.left);
    if (plain && dst.format != Format::P4) {
        const size_t bpp = BytesPer(dst.format);
        for (int32_t y = vis.top; y < vis.bottom; ++y) {
            uint8_t* d = dst.bits + dst.pitch * y + bpp * static_cast<size_t>(vis.left);
            const uint8_t* s = src.bits + src.pitch * my(y) + bpp * static_cast<size_t>(mx(vis.left));
            // The unused byte of X8R8G8B8 is written as 0, whatever the source holds there.
            if (dst.format == Format::X8R8G8B8 && dst.bits != src.bits) {
                Row8888Mask<0x00FFFFFFu, 0>(s, d, width);
            } else {
                // Within one surface a row can overlap itself when it moves sideways, which
                // memmove allows and Row8888Mask with its restrict pointers does not. The unused
                // byte is then copied as it stands.
                std::memmove(d, s, bpp * width);
            }
        }
        return;
    }
    // The source column of each visible pixel is worked out once, which saves a 64-bit division
    // per pixel on every row.
    std::vector<int32_t> sx(width);
    for (uint32_t i = 0; i < width; ++i) sx[i] = mx(vis.left + static_cast<int32_t>(i));
    const bool nibbles = dst.format == Format::P4;
    const uint32_t bpp = BytesPer(dst.format);
    // Keys need a test for each pixel, nibbles cannot be addressed as bytes, and a shared surface
    // needs its source row buffered; those cases go to the loop further down.
    if (!srcKey.on && !dstKey.on && !nibbles && src.bits != dst.bits) {
        // A plain stretch: each destination pixel copies the bytes of its source pixel.
        for (int32_t y = vis.top; y < vis.bottom; ++y) {
            const uint8_t* srow = src.bits + src.pitch * my(y);
            uint8_t* d = dst.bits + dst.pitch * y + size_t(vis.left) * bpp;
            switch (bpp) {
            case 1:
                for (uint32_t i = 0; i < width; ++i) d[i] = srow[sx[i]];
                break;
            case 2:
                for (uint32_t i = 0; i < width; ++i) std::memcpy(d + 2 * i, srow + 2 * size_t(sx[i]), 2);
                break;
            case 4:
                for (uint32_t i = 0; i < width; ++i) {
                    uint32_t v;
                    std::memcpy(&v, srow + 4 * size_t(sx[i]), 4);
                    // Clears the unused byte, as the unstretched path does between two surfaces.
                    if (dst.format == Format::X8R8G8B8) v &= 0x00FFFFFFu;
                    std::memcpy(d + 4 * i, &v, 4);
                }
                break;
            default:
                for (uint32_t i = 0; i < width; ++i) std::memcpy(d + size_t(i) * bpp, srow + size_t(sx[i]) * bpp, bpp);
            }
        }
        return;
    }
    // A stretch may read pixels this blit has already written when the surfaces are the same:
    // read a whole source row before writing.
    std::vector<uint32_t> row(width);
    for (int32_t y = vis.top; y < vis.bottom; ++y) {
        const uint32_t syy = static_cast<uint32_t>(my(y));
        // Raw values are kept, not colours, since the keys compare raw values and the format does
        // not change.
        for (uint32_t i = 0; i < width; ++i) row[i] = RawAt(src, static_cast<uint32_t>(sx[i]), syy);
        uint8_t* drow = dst.bits + dst.pitch * y;
        for (uint32_t i = 0; i < width; ++i) {
            const uint32_t x = static_cast<uint32_t>(vis.left) + i;
            // A source key names the pixels to leave out. The key's on flag is not looked at here,
            // so this depends on a key that is off matching nothing.
            if (srcKey.Matches(row[i])) continue;
            // A destination key works the other way round: only pixels that match it may be
            // overwritten. Its on flag must be tested first, or a key that is off and matches
            // nothing would block the whole blit.
            if (dstKey.on && !dstKey.Matches(RawAt(dst, x, static_cast<uint32_t>(y)))) continue;
            if (nibbles) WriteNibble(drow, x, row[i]);
            else WriteRaw(drow + size_t{x} * bpp, bpp, row[i]);
        }
    }
}

// -- Block copies (same compressed format, aligned to blocks) --

bool BlockAligned(const RECT& r, uint32_t width, uint32_t height) {
    // A right or bottom edge may also end at the surface's own edge, where the last block is only
    // partly used. For a width of 10, edges 8 and 10 pass and 9 does not.
    auto ok = [](LONG v, uint32_t limit) { return v % 4 == 0 || static_cast<uint32_t>(v) == limit; };
    return r.left % 4 == 0 && r.top % 4 == 0 && ok(r.right, width) && ok(r.bottom, height);
}

// -- Source rows as ARGB --

class SourceRows {
public:
    // Decodes what the blit reads: columns x0..x1 and rows y0..y1 of the source.
    SourceRows(const ImageView& src, int32_t x0, int32_t x1, int32_t y0, int32_t y1) : src_(src) {
        // Blocks cannot be decoded a row at a time, so a compressed source has its whole region
        // decoded here. Other formats get room for one row, which Row fills at each call.
        if (pixel::IsCompressed(src.format)) {
            rx0_ = x0 & ~3;
            ry0_ = y0 & ~3;
            // The region grows outwards to whole blocks but not past the surface: columns 5 to 10
            // of a surface 10 wide become 4 to 10, six columns.
            const int32_t rx1 = std::min<int32_t>((x1 + 3) & ~3, static_cast<int32_t>(src.width));
            const int32_t ry1 = std::min<int32_t>((y1 + 3) & ~3, static_cast<int32_t>(src.height));
            stride_ = rx1 - rx0_;
            image_.resize(size_t(stride_) * size_t(ry1 - ry0_));
            const uint32_t blockBytes = pixel::Info(src.format).blockBytes;
            // The pitch of a compressed image spans a row of blocks, which is four rows of pixels,
            // hence the division by 4.
            pixel::DecodeImage(src.format, src.bits + src.pitch * (ry0_ / 4) + size_t(rx0_ / 4) * blockBytes, src.pitch,
                               static_cast<uint32_t>(stride_), static_cast<uint32_t>(ry1 - ry0_), image_.data(), stride_,
                               nullptr);
        } else {
            // Nibble and pair formats decode from an even column.
            rx0_ = BytePixels(src.format) ? x0 : (x0 & ~1);
            // Counted from the rounded start, so a P4 blit of columns 5 to 9 decodes five pixels
            // from column 4.
            stride_ = x1 - rx0_;
            image_.resize(size_t(stride_));
        }
    }
    // ARGB of source row y, indexed by the source column.
    const uint32_t* Row(int32_t y) {
        // Taking off rx0_ lets the caller index by source column: with rx0_ at 4, column 6 is the
        // third decoded pixel. Only columns inside the decoded range may be used.
        if (pixel::IsCompressed(src_.format)) return image_.data() + size_t(stride_) * size_t(y - ry0_) - rx0_;
        const uint8_t* row = src_.bits + src_.pitch * y;
        // The start in bytes depends on the packing: whole pixels, two pixels to a byte for P4, or
        // four bytes to a pair for the rest. The last two are exact only because rx0_ is even
        // there.
        const uint8_t* start = BytePixels(src_.format) ? row + size_t(rx0_) * BytesPer(src_.format)
                               : src_.format == Format::P4 ? row + rx0_ / 2
                                                           : row + size_t(rx0_) * 2;
        pixel::DecodeRow(src_.format, start, static_cast<uint32_t>(stride_), image_.data(), src_.palette);
        // This buffer is decoded into again by the next call, so the pointer holds for one row at
        // a time.
        return image_.data() - rx0_;
    }

private:
    // Held by reference: the view must outlive this object.
    const ImageView& src_;
    int32_t rx0_ = 0, ry0_ = 0, stride_ = 0;
    std::vector<uint32_t> image_;
};

// -- Converting blits --

void ConvertBlit(const ImageView& dst, const RECT& dstRect, const RECT& vis, const ImageView& src, const RECT& srcRect,
                 const ColourKey& srcKey, const ColourKey& dstKey) {
    const Mapping mx{dstRect.left, srcRect.left, dstRect.right - dstRect.left, srcRect.right - srcRect.left};
    const Mapping my{dstRect.top, srcRect.top, dstRect.bottom - dstRect.top, srcRect.bottom - srcRect.top};
    const uint32_t width = static_cast<uint32_t>(vis.right - vis.left);
    std::vector<int32_t> sx(width);
    for (uint32_t i = 0; i < width; ++i) sx[i] = mx(vis.left + static_cast<int32_t>(i));
    const bool keyed = srcKey.on || dstKey.on;
    const bool identity = mx.dstLen == mx.srcLen;
    // The fast rows convert pixel for pixel, so they need equal sizes both ways and no key.
    // Without a row for the pair, control goes on to the general path.
    if (identity && my.dstLen == my.srcLen && !keyed) {
        if (const RowFn row = SpecialisedRow(src.format, dst.format)) {
            const uint32_t sb = BytesPer(src.format), db = BytesPer(dst.format);
            for (int32_t y = vis.top; y < vis.bottom; ++y)
                row(src.bits + src.pitch * my(y) + size_t(sx[0]) * sb, dst.bits + dst.pitch * y + size_t(vis.left) * db,
                    width);
            return;
        }
    }
    // The end is one past the last row read, not my(vis.bottom). With 4 source rows on 2, the rows
    // read are 1 and 3, so the end is 4, while my(2) would give 5.
    const int32_t sy0 = my(vis.top), sy1 = my(vis.bottom - 1) + 1;
    SourceRows source(src, sx.front(), sx.back() + 1, sy0, sy1);

    // Destinations written in groups of pixels (blocks, pairs) go through an ARGB staging image
    // of the aligned region, read back first where the blit covers it only in part.
    const bool compressed = pixel::IsCompressed(dst.format);
    const bool staged = compressed || IsYuv(dst.format);
    // A power of two, as the masks below require. For visible columns 5 to 10 the region is 4 to
    // 12 for blocks, 4 to 10 for pairs and 5 to 10 otherwise, cut at the surface's width.
    const int32_t align = compressed ? 4 : staged ? 2 : 1;
    const int32_t ax0 = vis.left & ~(align - 1);
    // Pairs lie along a row, so only blocks need the rows aligned as well.
    const int32_t ay0 = compressed ? (vis.top & ~3) : vis.top;
    const int32_t ax1 = std::min<int32_t>((vis.right + align - 1) & ~(align - 1), static_cast<int32_t>(dst.width));
    const int32_t ay1 = compressed ? std::min<int32_t>((vis.bottom + 3) & ~3, static_cast<int32_t>(dst.height)) : vis.bottom;
    const size_t stageStride = size_t(ax1 - ax0);
    std::vector<uint32_t> stage;
    const uint32_t blockBytes = compressed ? pixel::Info(dst.format).blockBytes : 0;
    // The second form counts two bytes a pixel, which fits the pair formats; for an unstaged
    // destination the pointer is not used.
    uint8_t* const stageBase = compressed ? dst.bits + dst.pitch * (ay0 / 4) + size_t(ax0 / 4) * blockBytes
                                          : dst.bits + dst.pitch * ay0 + size_t(ax0) * 2;
    if (staged) {
        stage.resize(stageStride * size_t(ay1 - ay0));
        // The whole region is encoded at the end. Pixels that the blit does not cover, or that a
        // key leaves out, must hold their present colour by then, or they would be written as the
        // zeros of a fresh stage.
        const bool partial = ax0 != vis.left || ax1 != vis.right || ay0 != vis.top || ay1 != vis.bottom || keyed;
        if (partial)
            pixel::DecodeImage(dst.format, stageBase, dst.pitch, static_cast<uint32_t>(ax1 - ax0),
                               static_cast<uint32_t>(ay1 - ay0), stage.data(), static_cast<ptrdiff_t>(stageStride),
                               nullptr);
    }

    std::vector<uint32_t> line(width), existing;
    if (keyed && !staged) existing.resize(width);
    for (int32_t y = vis.top; y < vis.bottom; ++y) {
        const int32_t syy = my(y);
        const uint32_t* s = source.Row(syy);
        // Points at the pixel for vis.left in either buffer, so the loops below serve both cases.
        uint32_t* out = staged ? stage.data() + stageStride * size_t(y - ay0) + (vis.left - ax0) : line.data();
        uint8_t* drow = dst.bits + dst.pitch * y;
        if (!keyed) {
            // Without a horizontal stretch the source columns are consecutive and the row is
            // copied in one piece.
            if (identity) std::memcpy(out, s + sx[0], width * sizeof(uint32_t));
            else
                for (uint32_t i = 0; i < width; ++i) out[i] = s[sx[i]];
        } else {
            // Keys compare raw pixels; keyed formats have byte or nibble pixels (CheckBlit).
            if (!staged)
                pixel::DecodeRow(dst.format, drow + size_t(vis.left) * BytesPer(dst.format), width, existing.data(),
                                 dst.palette);
            for (uint32_t i = 0; i < width; ++i) {
                const uint32_t x = static_cast<uint32_t>(vis.left) + i;
                // The keys are tested on the stored pixels, not on the decoded colours in s,
                // because different raw values can decode to the same colour.
                const bool skip = srcKey.Matches(RawAt(src, static_cast<uint32_t>(sx[i]), static_cast<uint32_t>(syy))) ||
                                  (dstKey.on && !dstKey.Matches(RawAt(dst, x, static_cast<uint32_t>(y))));
                // A skipped pixel still gets encoded with its row. In the stage it already holds
                // the colour read back earlier; in the line buffer it is filled in from existing.
                if (!skip) out[i] = s[sx[i]];
                else if (!staged) out[i] = existing[i];
            }
        }
        if (!staged) pixel::EncodeRow(dst.format, line.data(), width, drow + size_t(vis.left) * BytesPer(dst.format));
    }
    // A staged destination has not been written up to here. That lets a blit within one surface
    // read all its source rows before any of them changes.
    if (!staged) return;
    if (compressed) {
        CompressDxt(dst.format, stage.data(), static_cast<ptrdiff_t>(stageStride), static_cast<uint32_t>(ax1 - ax0),
                    static_cast<uint32_t>(ay1 - ay0), stageBase, dst.pitch);
    } else {
        // Each row starts at the even column ax0, so the encoder gets its pairs from their first
        // pixel.
        for (int32_t y = ay0; y < ay1; ++y)
            pixel::EncodeRow(dst.format, stage.data() + stageStride * size_t(y - ay0), static_cast<uint32_t>(ax1 - ax0),
                             stageBase + dst.pitch * (y - ay0));
    }
}

}  // namespace

HRESULT CheckBlit(Format dst, Format src, bool srcHasPalette, bool srcKey, bool dstKey) {
    if (dst == Format::Unknown || src == Format::Unknown) return DDERR_INVALIDPIXELFORMAT;
    const bool dstDepth = pixel::IsDepth(dst), srcDepth = pixel::IsDepth(src);
    // Depth is copied only between equal formats. This returns before the key test, so keys do not
    // affect the answer for depth.
    if (dstDepth || srcDepth) return dst == src ? DD_OK : DDERR_INVALIDPIXELFORMAT;
    auto keyable = [](Format f) { return BytePixels(f) || f == Format::P4; };
    // Keys compare single raw pixels, which blocks and pairs do not have. The test comes before
    // the one for equal formats, so it holds for plain copies too.
    if ((srcKey && !keyable(src)) || (dstKey && !keyable(dst))) return DDERR_UNSUPPORTED;
    // Equal formats need no palette, since the indices are copied as they are.
    if (dst == src) return DD_OK;
    // No blit searches a palette for the nearest colour, so a palette destination takes only its
    // own format.
    if (pixel::Info(dst).kind == Kind::Palette) return DDERR_UNSUPPORTED;
    if (pixel::Info(src).kind == Kind::Palette && !srcHasPalette) return DDERR_NOPALETTEATTACHED;
    return DD_OK;
}

// value is a raw pixel in the destination's format. The rectangle must be in order and inside the
// surface, as nothing here clips it.
void FillRect(const ImageView& dst, const RECT& r, uint32_t value) {
    const uint32_t width = static_cast<uint32_t>(r.right - r.left);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t* row = dst.bits + dst.pitch * y;
        if (dst.format == Format::P4) {
            for (uint32_t x = static_cast<uint32_t>(r.left); x < static_cast<uint32_t>(r.right); ++x) WriteNibble(row, x, value);
        } else if (IsYuv(dst.format)) {
            // Whole pairs take the four bytes; a pixel alone in its pair takes its luma byte.
            const bool uyvy = dst.format == Format::UYVY;
            for (uint32_t x = static_cast<uint32_t>(r.left); x < static_cast<uint32_t>(r.right); ++x) {
                uint8_t* pair = row + size_t(x / 2) * 4;
                // For columns 1 to 4, pixel 1 is alone and changes only its luma, and pixels 2 and
                // 3 are written as a pair. Writing all four bytes for pixel 1 would also change
                // pixel 0.
                const bool whole = (x % 2 == 0) && x + 1 < static_cast<uint32_t>(r.right);
                if (whole) {
                    WriteRaw(pair, 4, value);
                    // Steps over the second pixel of the pair, in addition to the loop's own step.
                    ++x;
                } else {
                    // Luma lies at bytes 0 and 2 of the pair, or 1 and 3 in UYVY. The byte at the
                    // same place in value is used, and the chroma shared with the neighbour stays.
                    const int luma = (uyvy ? 1 : 0) + 2 * static_cast<int>(x % 2);
                    pair[luma] = static_cast<uint8_t>(value >> (8 * luma));
                }
            }
        } else {
            const uint32_t bpp = BytesPer(dst.format);
            uint8_t* p = row + size_t(r.left) * bpp;
            switch (bpp) {
            case 1: std::memset(p, static_cast<int>(value & 0xFF), width); break;
            case 2: {
                const uint16_t v = static_cast<uint16_t>(value);
                for (uint32_t i = 0; i < width; ++i) std::memcpy(p + 2 * i, &v, 2);
                break;
            }
            case 4:
                for (uint32_t i = 0; i < width; ++i) std::memcpy(p + 4 * i, &value, 4);
                break;
            default:
                for (uint32_t i = 0; i < width; ++i) WriteRaw(p + size_t(i) * bpp, bpp, value);
            }
        }
    }
}

void FillDepth(const ImageView& dst, const DDPIXELFORMAT& pf, const RECT& r, uint32_t depth) {
    const pixel::DepthLayout l = pixel::DepthLayoutOf(pf);
    if (l.bytes == 0) return;
    // Full 32-bit depth is handled apart because shifting by 32 is undefined. With 24 bits at
    // shift 8 the mask is 0xFFFFFF00, and a depth of 0x123456 becomes 0x12345600.
    const uint32_t zMask = l.zBits >= 32 ? 0xFFFFFFFFu : ((1u << l.zBits) - 1u) << l.zShift;
    const uint32_t z = (l.zBits >= 32 ? depth : (depth & ((1u << l.zBits) - 1u))) << l.zShift;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t* p = dst.bits + dst.pitch * y + size_t(r.left) * l.bytes;
        // Bits outside the depth mask, such as stencil, are read and written back unchanged.
        for (int32_t x = r.left; x < r.right; ++x, p += l.bytes) WriteRaw(p, l.bytes, (ReadRaw(p, l.bytes) & ~zMask) | (z & zMask));
    }
}

// Clips first, then picks the cheapest way that fits: raw pixels, whole blocks, or conversion
// through ARGB. CheckBlit's rules are not tested again here, and srcRect is not clipped, so it
// must lie inside the source.
void BlitRect(const ImageView& dst, const RECT& dstRect, const RECT& clip, const ImageView& src, const RECT& srcRect,
              const ColourKey& srcKey, const ColourKey& dstKey) {
    const RECT vis = Intersect(dstRect, clip);
    // A visible part that is not empty also means dstRect has a positive size, so Mapping cannot
    // divide by zero.
    if (Empty(vis) || Empty(srcRect)) return;
    const bool stretch = dstRect.right - dstRect.left != srcRect.right - srcRect.left ||
                         dstRect.bottom - dstRect.top != srcRect.bottom - srcRect.top;
    const bool keyed = srcKey.on || dstKey.on;
    if (dst.format == src.format) {
        if (BytePixels(dst.format) || dst.format == Format::P4 || pixel::IsDepth(dst.format)) {
            // Within one surface, a copy downwards goes from the last row up so that it reads
            // rows before overwriting them.
            if (dst.bits == src.bits && !stretch) {
                const int32_t dy = srcRect.top - dstRect.top;
                if (dy < 0) {  // copying downwards within one surface: last row first
                    // Moving rows 10 to 19 down by 2, row 10 lands on row 12, which is itself
                    // still to be read; starting with row 19 avoids that. Each call gets one row
                    // as its visible part but the full rectangles, so the mapping stays the same.
                    for (int32_t y = vis.bottom - 1; y >= vis.top; --y) {
                        const RECT row{vis.left, y, vis.right, y + 1};
                        RawBlit(dst, dstRect, row, src, srcRect, srcKey, dstKey);
                    }
                    return;
                }
            }
            RawBlit(dst, dstRect, vis, src, srcRect, srcKey, dstKey);
            return;
        }
        if (pixel::IsCompressed(dst.format) && !stretch && !keyed) {
            // The visible part moved into source coordinates, which is a plain shift because
            // nothing is stretched. With dstRect at 8, srcRect at 0 and the clip starting at 12,
            // the source starts at 4.
            const RECT srcVis{srcRect.left + (vis.left - dstRect.left), srcRect.top + (vis.top - dstRect.top),
                              srcRect.left + (vis.right - dstRect.left), srcRect.top + (vis.bottom - dstRect.top)};
            // Both sides must fall on block edges for the bytes to be copied as they are.
            // Otherwise the blit falls through to ConvertBlit, which decodes and compresses again.
            if (BlockAligned(vis, dst.width, dst.height) && BlockAligned(srcVis, src.width, src.height) &&
                (vis.right - vis.left) == (srcVis.right - srcVis.left)) {
                const uint32_t blockBytes = pixel::Info(dst.format).blockBytes;
                // Rounded up so that a partly used last block is copied too: 10 pixels take 3
                // blocks.
                const size_t rowBytes = size_t((vis.right - vis.left + 3) / 4) * blockBytes;
                const int32_t rows = (vis.bottom + 3) / 4 - vis.top / 4;
                // The same rule as for raw rows, applied to rows of blocks: a move down within one
                // surface starts with the last. memmove takes care of overlap within a row.
                const bool upwards = dst.bits == src.bits && srcVis.top < vis.top;
                for (int32_t i = 0; i < rows; ++i) {
                    const int32_t k = upwards ? rows - 1 - i : i;
                    std::memmove(dst.bits + dst.pitch * (vis.top / 4 + k) + size_t(vis.left / 4) * blockBytes,
                                 src.bits + src.pitch * (srcVis.top / 4 + k) + size_t(srcVis.left / 4) * blockBytes,
                                 rowBytes);
                }
                return;
            }
        }
    }
    // Reached by different formats, by pair formats even when they are equal, and by compressed
    // blits that are stretched or not aligned to blocks.
    ConvertBlit(dst, dstRect, vis, src, srcRect, srcKey, dstKey);
}

}  // namespace varnel::ddraw
