// Format table, identification of a DDPIXELFORMAT, canonical descriptions, sizes.
#include <bit>
#include <cstring>

#include "pixel/pixel.h"

namespace varnel::pixel {

namespace {

// In the order of the Format enum; Info() checks the order at compile time through kCount.
constexpr FormatInfo kInfo[] = {
    {"Unknown", Kind::Unknown, 0, 0, false, 0, 0},
    {"R5G6B5", Kind::Rgb, 16, 0, false, 0, 0},
    {"X1R5G5B5", Kind::Rgb, 16, 0, false, 0, 0},
    {"A1R5G5B5", Kind::Rgb, 16, 0, true, 0, 0},
    {"A4R4G4B4", Kind::Rgb, 16, 0, true, 0, 0},
    {"X4R4G4B4", Kind::Rgb, 16, 0, false, 0, 0},
    {"R3G3B2", Kind::Rgb, 8, 0, false, 0, 0},
    {"A8R3G3B2", Kind::Rgb, 16, 0, true, 0, 0},
    {"R8G8B8", Kind::Rgb, 24, 0, false, 0, 0},
    {"X8R8G8B8", Kind::Rgb, 32, 0, false, 0, 0},
    {"A8R8G8B8", Kind::Rgb, 32, 0, true, 0, 0},
    {"X8B8G8R8", Kind::Rgb, 32, 0, false, 0, 0},
    {"A8B8G8R8", Kind::Rgb, 32, 0, true, 0, 0},
    {"B8G8R8_0888", Kind::Rgb, 24, 0, false, 0, 0},
    {"P4", Kind::Palette, 4, 0, true, 0, 0},
    {"P8", Kind::Palette, 8, 0, true, 0, 0},
    {"L8", Kind::Luminance, 8, 0, false, 0, 0},
    {"A8L8", Kind::Luminance, 16, 0, true, 0, 0},
    {"A4L4", Kind::Luminance, 8, 0, true, 0, 0},
    {"A8", Kind::Alpha, 8, 0, true, 0, 0},
    {"V8U8", Kind::Bump, 16, 0, false, 0, 0},
    {"L6V5U5", Kind::Bump, 16, 0, false, 0, 0},
    {"L8V8U8", Kind::Bump, 24, 0, false, 0, 0},
    {"X8L8V8U8", Kind::Bump, 32, 0, false, 0, 0},
    {"DXT1", Kind::Compressed, 4, 8, true, 0, 0},
    {"DXT2", Kind::Compressed, 8, 16, true, 0, 0},
    {"DXT3", Kind::Compressed, 8, 16, true, 0, 0},
    {"DXT4", Kind::Compressed, 8, 16, true, 0, 0},
    {"DXT5", Kind::Compressed, 8, 16, true, 0, 0},
    {"YUY2", Kind::Yuv, 16, 0, false, 0, 0},
    {"UYVY", Kind::Yuv, 16, 0, false, 0, 0},
    {"D16", Kind::Depth, 16, 0, false, 16, 0},
    {"D15S1", Kind::Depth, 16, 0, false, 15, 1},
    {"D24X8", Kind::Depth, 32, 0, false, 24, 0},
    {"D24S8", Kind::Depth, 32, 0, false, 24, 8},
    {"D24X4S4", Kind::Depth, 32, 0, false, 24, 4},
    {"D32", Kind::Depth, 32, 0, false, 32, 0},
};
// Info() indexes kInfo by enum value, so row position is what links a format to its data. This
// check compares counts: a new Format without a row stops the build, while two swapped rows still
// compile, so keep the order by hand when inserting formats.
static_assert(sizeof(kInfo) / sizeof(kInfo[0]) == static_cast<size_t>(Format::Count),
              "kInfo must list every Format in enum order");

// Values as they go into a DDPIXELFORMAT. r, g, b and a are the colour mask slots, which other
// families reuse: luminance formats put their L mask in r, bump formats put du, dv and luminance
// in r, g and b.
struct Masks {
    DWORD flags, bits, r, g, b, a, fourcc;
};

// Canonical description of each format; the same table drives Identify for RGB-like formats.
Masks CanonicalMasks(Format f) {
    // Short aliases keep each case on one line. The flags matter as much as the masks: Identify
    // tells L8 from R3G3B2, both 8 bits wide, by family before it looks at any mask.
    constexpr DWORD RGB = DDPF_RGB, AP = DDPF_ALPHAPIXELS, LUM = DDPF_LUMINANCE, BUMP = DDPF_BUMPDUDV,
                    BL = DDPF_BUMPLUMINANCE, FCC = DDPF_FOURCC, Z = DDPF_ZBUFFER, S = DDPF_STENCILBUFFER;
    switch (f) {
        case Format::R5G6B5: return {RGB, 16, 0xF800, 0x07E0, 0x001F, 0, 0};
        case Format::X1R5G5B5: return {RGB, 16, 0x7C00, 0x03E0, 0x001F, 0, 0};
        case Format::A1R5G5B5: return {RGB | AP, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0};
        case Format::A4R4G4B4: return {RGB | AP, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0};
        case Format::X4R4G4B4: return {RGB, 16, 0x0F00, 0x00F0, 0x000F, 0, 0};
        case Format::R3G3B2: return {RGB, 8, 0xE0, 0x1C, 0x03, 0, 0};
        case Format::A8R3G3B2: return {RGB | AP, 16, 0xE0, 0x1C, 0x03, 0xFF00, 0};
        case Format::R8G8B8: return {RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0};
        case Format::X8R8G8B8: return {RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0};
        case Format::A8R8G8B8: return {RGB | AP, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0};
        case Format::X8B8G8R8: return {RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0};
        case Format::A8B8G8R8: return {RGB | AP, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0};
        // The private three-byte format has the same masks and bit count as R8G8B8, so only the
        // FOURCC flag and code separate the two.
        case Format::B8G8R8_0888: return {FCC, 24, 0xFF0000, 0xFF00, 0xFF, 0, FOURCC_0888};
        case Format::P4: return {RGB | DDPF_PALETTEINDEXED4, 4, 0, 0, 0, 0, 0};
        case Format::P8: return {RGB | DDPF_PALETTEINDEXED8, 8, 0, 0, 0, 0, 0};
        case Format::L8: return {LUM, 8, 0xFF, 0, 0, 0, 0};
        case Format::A8L8: return {LUM | AP, 16, 0xFF, 0, 0, 0xFF00, 0};
        case Format::A4L4: return {LUM | AP, 8, 0x0F, 0, 0, 0xF0, 0};
        // The alpha mask stays 0 here; Describe fills in the depth and mask of A8 itself.
        case Format::A8: return {DDPF_ALPHA, 8, 0, 0, 0, 0, 0};
        case Format::V8U8: return {BUMP, 16, 0x00FF, 0xFF00, 0, 0, 0};
        case Format::L6V5U5: return {BUMP | BL, 16, 0x001F, 0x03E0, 0xFC00, 0, 0};
        case Format::L8V8U8: return {BUMP | BL, 24, 0xFF, 0xFF00, 0xFF0000, 0, 0};
        case Format::X8L8V8U8: return {BUMP | BL, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0};
        // Block formats carry no bit count in their description, hence 0. The 4 or 8 bits per
        // pixel used for sizes come from kInfo.
        case Format::DXT1: return {FCC, 0, 0, 0, 0, 0, FOURCC_DXT1};
        case Format::DXT2: return {FCC, 0, 0, 0, 0, 0, FOURCC_DXT2};
        case Format::DXT3: return {FCC, 0, 0, 0, 0, 0, FOURCC_DXT3};
        case Format::DXT4: return {FCC, 0, 0, 0, 0, 0, FOURCC_DXT4};
        case Format::DXT5: return {FCC, 0, 0, 0, 0, 0, FOURCC_DXT5};
        case Format::YUY2: return {FCC, 16, 0, 0, 0, 0, FOURCC_YUY2};
        case Format::UYVY: return {FCC, 16, 0, 0, 0, 0, FOURCC_UYVY};
        // Depth formats: r = stencil bit depth, g = depth mask, b = stencil mask.
        case Format::D16: return {Z, 16, 0, 0xFFFF, 0, 0, 0};
        case Format::D15S1: return {Z | S, 16, 1, 0x7FFF, 0x8000, 0, 0};
        case Format::D24X8: return {Z, 32, 0, 0x00FFFFFF, 0, 0, 0};
        case Format::D24S8: return {Z | S, 32, 8, 0x00FFFFFF, 0xFF000000u, 0, 0};
        case Format::D24X4S4: return {Z | S, 32, 4, 0x00FFFFFF, 0x0F000000, 0, 0};
        case Format::D32: return {Z, 32, 0, 0xFFFFFFFFu, 0, 0, 0};
        default: return {0, 0, 0, 0, 0, 0, 0};
    }
}

}  // namespace

// An out-of-range value gets the Unknown row, so the reference is valid for any input and callers
// see zero bits and Kind::Unknown instead of reading past the table.
const FormatInfo& Info(Format f) {
    const auto i = static_cast<size_t>(f);
    return i < static_cast<size_t>(Format::Count) ? kInfo[i] : kInfo[0];
}

// Tests run from the most specific description to the least: FOURCC code, depth, palette, alpha
// only, then a search through CanonicalMasks. A FOURCC or depth description that matches nothing
// returns Unknown at once and never falls through to the mask search.
Format Identify(const DDPIXELFORMAT& pf) {
    const DWORD flags = pf.dwFlags;
    if (flags & DDPF_FOURCC) {
        switch (pf.dwFourCC) {
            case FOURCC_DXT1: return Format::DXT1;
            case FOURCC_DXT2: return Format::DXT2;
            case FOURCC_DXT3: return Format::DXT3;
            case FOURCC_DXT4: return Format::DXT4;
            case FOURCC_DXT5: return Format::DXT5;
            case FOURCC_YUY2: return Format::YUY2;
            case FOURCC_UYVY: return Format::UYVY;
            case FOURCC_0888: return Format::B8G8R8_0888;
            default: return Format::Unknown;
        }
    }
    if (flags & DDPF_ZBUFFER) {
        // The depth count covers the whole pixel, stencil included: D15S1 arrives as 16 and 1,
        // D24S8 as 32 and 8. The choice rests on these counts, not on whether DDPF_STENCILBUFFER
        // is set.
        const DWORD bits = pf.dwZBufferBitDepth, stencil = pf.dwStencilBitDepth;
        if (bits == 16 && stencil == 0) return Format::D16;
        if (bits == 16 && stencil == 1) return Format::D15S1;
        if (bits == 32 && stencil == 8) return Format::D24S8;
        if (bits == 32 && stencil == 4) return Format::D24X4S4;
        if (bits == 32 && stencil == 0) {
            // A full mask (or none given) is 32 bits of depth; 24 mask bits leave 8 unused.
            return std::popcount(pf.dwZBitMask) == 24 ? Format::D24X8 : Format::D32;
        }
        return Format::Unknown;
    }
    // Canonical palette formats also carry DDPF_RGB but have zero masks, so they must be caught
    // here; the search below skips them and would end in Unknown.
    if (flags & DDPF_PALETTEINDEXED4) return Format::P4;
    if (flags & DDPF_PALETTEINDEXED8) return Format::P8;
    // Formats described by bit count and masks: find the one whose canonical masks match.
    const DWORD family = flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_BUMPDUDV | DDPF_ALPHA);
    if (family == DDPF_ALPHA) return pf.dwAlphaBitDepth == 8 ? Format::A8 : Format::Unknown;
    // The alpha flag counts only together with a non-zero mask. A 32-bit RGB description with
    // masks FF0000, FF00 and FF, the flag set and an alpha mask of 0 is therefore matched as
    // X8R8G8B8, not A8R8G8B8.
    const bool alpha = (flags & DDPF_ALPHAPIXELS) && pf.dwRGBAlphaBitMask != 0;
    // Starts at 1 to pass over Unknown. The first match wins, so a new mask-based format must
    // differ from the existing ones in at least one value compared below.
    for (int i = 1; i < static_cast<int>(Format::Count); ++i) {
        const auto f = static_cast<Format>(i);
        const Masks m = CanonicalMasks(f);
        // These formats were settled above by code, count or flag. Their masks are zero or mean
        // something else, so comparing them as colour masks would be wrong.
        if (m.fourcc || (m.flags & (DDPF_ZBUFFER | DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED8 | DDPF_ALPHA)))
            continue;
        const DWORD mFamily = m.flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_BUMPDUDV);
        // With no family flag set, the right side is 0 and no candidate matches, so the result is
        // Unknown.
        if (mFamily != (family & ~DDPF_ALPHA)) continue;
        if (m.bits != pf.dwRGBBitCount) continue;
        // Both sides are reduced to the one flag, so a bump map with luminance never matches one
        // without it, whatever the masks say.
        if ((m.flags & DDPF_BUMPLUMINANCE) != (flags & DDPF_BUMPLUMINANCE)) continue;
        if (m.r != pf.dwRBitMask) continue;
        // Luminance formats leave the green and blue masks unused.
        if (mFamily != DDPF_LUMINANCE && (m.g != pf.dwGBitMask || m.b != pf.dwBBitMask)) continue;
        // Bump formats have no alpha, so an alpha flag or mask on a bump description is ignored.
        // For the rest, presence must agree first: this is what separates X1R5G5B5 from A1R5G5B5,
        // whose colour masks are equal.
        if (mFamily != DDPF_BUMPDUDV) {
            if (alpha != (m.a != 0)) continue;
            if (alpha && m.a != pf.dwRGBAlphaBitMask) continue;
        }
        return f;
    }
    return Format::Unknown;
}

// Refuses null, Unknown and out-of-range values before touching the output. After that every field
// is written or zeroed, so the caller need not clear the structure first.
bool Describe(Format f, DDPIXELFORMAT* pf) {
    if (!pf || f == Format::Unknown || f >= Format::Count) return false;
    const Masks m = CanonicalMasks(f);
    std::memset(pf, 0, sizeof(*pf));
    pf->dwSize = sizeof(DDPIXELFORMAT);
    pf->dwFlags = m.flags;
    pf->dwFourCC = m.fourcc;
    // A8 returns early because the common path below would overwrite the 0xFF mask with the 0 from
    // CanonicalMasks.
    if (f == Format::A8) {
        pf->dwAlphaBitDepth = 8;
        pf->dwRGBAlphaBitMask = 0xFF;
        return true;
    }
    // For depth formats these same assignments store the stencil depth, depth mask and stencil
    // mask, because DDPIXELFORMAT overlays those fields in unions.
    pf->dwRGBBitCount = m.bits;
    pf->dwRBitMask = m.r;
    pf->dwGBitMask = m.g;
    pf->dwBBitMask = m.b;
    pf->dwRGBAlphaBitMask = m.a;
    return true;
}

// Sizes are the tight minimum, without any padding a surface pitch may add. Five pixels take 2
// blocks or 16 bytes in DXT1, and (5 * 4 + 7) / 8 = 3 bytes in P4; three YUY2 pixels take 2 pairs
// or 8 bytes. Unknown gives 0.
size_t RowBytes(Format f, uint32_t width) {
    const FormatInfo& info = Info(f);
    if (info.kind == Kind::Compressed) return size_t{(width + 3u) / 4u} * info.blockBytes;
    if (info.kind == Kind::Yuv) return size_t{(width + 1u) / 2u} * 4u;
    return (size_t{width} * info.bitsPerPixel + 7u) / 8u;
}

// A partial block row at the bottom counts as a full one: height 6 gives (6 + 3) / 4 = 2 rows of
// blocks.
uint32_t RowCount(Format f, uint32_t height) { return IsCompressed(f) ? (height + 3u) / 4u : height; }

// Canonical positions, with depth in the low bits and stencil above it. Any format that is not
// depth returns a zeroed layout, and the other overload relies on bytes == 0 to recognise that.
DepthLayout DepthLayoutOf(Format f) {
    const FormatInfo& info = Info(f);
    if (info.kind != Kind::Depth) return {};
    DepthLayout l;
    l.bytes = info.bitsPerPixel / 8;
    l.zShift = 0;
    l.zBits = info.depthBits;
    l.sBits = info.stencilBits;
    // D24X4S4 shares shift 24 with D24S8: its stencil mask is 0x0F000000, so the unused bits are
    // the top four.
    l.sShift = info.stencilBits ? static_cast<uint8_t>(f == Format::D15S1 ? 15 : 24) : 0;
    return l;
}

// Starts from the canonical layout and moves only the shifts. A D24S8 description with depth mask
// 0xFFFFFF00 and stencil mask 0xFF gives zShift 8 and sShift 0. A mask whose bit count disagrees
// leaves the canonical shift in place.
DepthLayout DepthLayoutOf(const DDPIXELFORMAT& pf) {
    const Format f = Identify(pf);
    DepthLayout l = DepthLayoutOf(f);
    if (l.bytes == 0) return l;
    // Honour the masks when they are given and agree with the counts.
    if (pf.dwZBitMask != 0 && std::popcount(pf.dwZBitMask) == l.zBits) {
        // The count of trailing zeros equals the shift only for a contiguous mask; the test above
        // compares the number of set bits, not their arrangement.
        l.zShift = static_cast<uint8_t>(std::countr_zero(pf.dwZBitMask));
    }
    if (l.sBits && pf.dwStencilBitMask != 0 && std::popcount(pf.dwStencilBitMask) == l.sBits) {
        l.sShift = static_cast<uint8_t>(std::countr_zero(pf.dwStencilBitMask));
    }
    return l;
}

void PaletteToARGB(const PALETTEENTRY* entries, uint32_t count, bool alpha, uint32_t out[256]) {
    // All 256 slots are filled even for a 16-colour palette, so any index byte can look up the
    // table without a bounds check. A null palette gives solid black throughout.
    for (uint32_t i = 0; i < 256; ++i) {
        if (!entries || i >= count) {
            out[i] = 0xFF000000u;
            continue;
        }
        const PALETTEENTRY& e = entries[i];
        // An entry with red 0x10, green 0x20, blue 0x30 and flags 0x80 becomes 0x80102030 with
        // alpha, 0xFF102030 without.
        const uint32_t a = alpha ? e.peFlags : 255u;
        out[i] = (a << 24) | (uint32_t{e.peRed} << 16) | (uint32_t{e.peGreen} << 8) | e.peBlue;
    }
}

}  // namespace varnel::pixel
