// The BMP decoder. Every offset and size read from the file is checked against the buffer before
// use, in 64-bit arithmetic, so a lying header can only make the decoder refuse the file.
#include "win32/bmp.h"

#include <algorithm>
#include <cstring>

namespace varnel::win32 {

namespace {
// Decodes a BMP held in memory into a Dib and reads single pixels back from it. DecodeBmp
// validates the headers first, then settles the channel masks and colour table, and only then
// copies the rows or has DecodeRle unpack them. The Dib stores its rows bottom-up, padded to four
// bytes, whichever way the file had them. DibPixel relies on that layout and on the masks and
// colours stored with it. Multi-byte values are assembled from bytes, low byte first, so alignment
// and host byte order do not matter.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Returns false so that a caller can store the reason and leave in one statement; `error` may be
// null.
bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

// Decodes RLE8 or RLE4 data into `dib` (bottom-up, stride already set, bits zeroed).
bool DecodeRle(const uint8_t* data, size_t size, bool rle4, Dib* dib, std::string* error) {
    const int w = dib->width, h = dib->height;
    int x = 0, y = 0;
    size_t p = 0;
    // Does no bounds check: callers must have made sure that the pixel lies inside the picture. In
    // RLE4 the even pixel takes the high nibble, and the other half of the byte is kept.
    auto put = [&](int px, int py, uint8_t index) {
        uint8_t* row = &dib->bits[size_t(py) * size_t(dib->stride)];
        if (rle4) {
            uint8_t& b = row[px >> 1];
            b = (px & 1) ? uint8_t((b & 0xF0) | (index & 0x0F)) : uint8_t((b & 0x0F) | (index << 4));
        } else {
            row[px] = index;
        }
    };
    for (;;) {
        if (p + 2 > size) {
            // Some writers stop after the last row without the end-of-picture marker.
            if (y >= h) return true;
            return Fail(error, "RLE data ends before the picture does");
        }
        uint8_t count = data[p], value = data[p + 1];
        p += 2;
        if (count > 0) {
            // Checked for the whole run before anything is written. y may equal h here, since an
            // end of line after the last row is accepted, but no pixel may follow it.
            if (y >= h || x + count > w) return Fail(error, "RLE run leaves the picture");
            for (int i = 0; i < count; ++i) {
                // RLE4 runs alternate the two nibbles, starting with the high one whatever x is:
                // count 3 with value 0x5A gives 5, A, 5.
                uint8_t index = rle4 ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value;
                put(x++, y, index);
            }
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            if (++y > h) return Fail(error, "RLE data has more rows than the picture");
            break;
        case 1:  // end of picture
            return true;
        case 2: {  // delta
            if (p + 2 > size) return Fail(error, "RLE delta is truncated");
            // A delta moves right and up in the bottom-up picture. The pixels it skips keep index
            // 0 from the zeroed buffer. Landing exactly on w or h is allowed, because only writing
            // there would be out of bounds.
            x += data[p];
            y += data[p + 1];
            p += 2;
            if (x > w || y > h) return Fail(error, "RLE delta leaves the picture");
            break;
        }
        default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
            // Here n is at least 3, as 0 to 2 are the escapes above. Five RLE4 pixels take 3
            // bytes, padded to 4.
            int n = value;
            size_t bytes = rle4 ? size_t((n + 1) / 2) : size_t(n);
            size_t padded = (bytes + 1) & ~size_t(1);
            if (y >= h || x + n > w) return Fail(error, "RLE absolute run leaves the picture");
            if (p + padded > size) return Fail(error, "RLE absolute run is truncated");
            for (int i = 0; i < n; ++i) {
                uint8_t b = data[p + size_t(rle4 ? i / 2 : i)];
                uint8_t index = rle4 ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b;
                put(x++, y, index);
            }
            p += padded;
            break;
        }
        }
    }
}

int Shift(uint32_t mask) {
    // Without this test a zero mask would keep the loop below running forever.
    if (!mask) return 0;
    int s = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

uint8_t Channel(uint32_t pixel, uint32_t mask) {
    if (!mask) return 0;
    int s = Shift(mask);
    uint32_t max = mask >> s, v = (pixel & mask) >> s;
    // Scales to 0..255, rounding to nearest. With mask 0x7C00, max is 31, and a value of 16 gives
    // (4080 + 15) / 31 = 132. v never exceeds max, so the result fits a byte.
    return uint8_t((uint64_t(v) * 255 + max / 2) / max);
}
}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, Dib* out, std::string* error) {
    if (!data || !out) return Fail(error, "no data");
    if (size < 14 + 12) return Fail(error, "file too short for the headers");
    if (data[0] != 'B' || data[1] != 'M') return Fail(error, "not a BMP file");
    const uint64_t offBits = U32(data + 10);
    const uint32_t headerSize = U32(data + 14);
    if (headerSize < 12 || uint64_t(14) + headerSize > size) return Fail(error, "header size lies");

    int64_t width, height;
    uint32_t bpp, compression = BI_RGB, clrUsed = 0;
    bool core = headerSize == 12;
    bool os2 = headerSize == 16 || headerSize == 64;
    const uint8_t* h = data + 14;
    if (core) {
        width = U16(h + 4);
        height = U16(h + 6);
        bpp = U16(h + 10);
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124 ||
               os2) {
        width = int32_t(U32(h + 4));
        height = int32_t(U32(h + 8));
        bpp = U16(h + 14);
        // A 16-byte header ends just before this field, so it keeps BI_RGB; the size tests here
        // keep the reads inside the header.
        if (headerSize >= 20) compression = U32(h + 16);
        if (headerSize >= 36) clrUsed = U32(h + 32);
        // OS/2 headers number their compressions differently beyond RLE.
        if (os2 && compression > BI_RLE4) return Fail(error, "unsupported OS/2 compression");
    } else {
        return Fail(error, "unknown header size");
    }

    // A negative height marks rows stored top first. The 64-bit type lets even the lowest 32-bit
    // value be negated.
    bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0) return Fail(error, "empty or negative dimensions");
    if (width > (1 << 20) || height > (1 << 20)) return Fail(error, "dimensions too large");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Fail(error, "unsupported bit depth");
    bool bitfields = compression == BI_BITFIELDS || compression == 6;  // 6: with an alpha mask
    switch (compression) {
    case BI_RGB: break;
    case BI_RLE8: if (bpp != 8) return Fail(error, "RLE8 needs 8 bits"); break;
    case BI_RLE4: if (bpp != 4) return Fail(error, "RLE4 needs 4 bits"); break;
    case BI_BITFIELDS:
    case 6: if (bpp != 16 && bpp != 32) return Fail(error, "bit fields need 16 or 32 bits"); break;
    default: return Fail(error, "unsupported compression");
    }
    bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    if (rle && topDown) return Fail(error, "RLE pictures cannot be top-down");

    // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, hence 16 bytes.
    const uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
    const uint64_t pixelBytes = stride * uint64_t(height);
    if (pixelBytes > kMaxBmpPixelBytes) return Fail(error, "picture too large for memory");

    // Colour masks: inside the longer headers, or right after a 40-byte header.
    uint64_t tableStart = 14 + uint64_t(headerSize);
    uint32_t masks[3] = {0, 0, 0};
    if (bitfields) {
        if (headerSize >= 52) {
            for (int i = 0; i < 3; ++i) masks[i] = U32(h + 40 + 4 * i);
        } else {
            uint64_t n = compression == 6 ? 16 : 12;
            if (tableStart + n > size) return Fail(error, "colour masks are truncated");
            for (int i = 0; i < 3; ++i) masks[i] = U32(data + tableStart + 4 * uint64_t(i));
            tableStart += n;
        }
        if (bpp == 16)
            for (uint32_t m : masks)
                if (m > 0xFFFF) return Fail(error, "colour mask wider than the pixel");
    } else if (bpp == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bpp == 32) {
        masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
    }

    // Built locally and moved to `out` only at the end, so a refused file leaves the caller's Dib
    // untouched.
    Dib dib;
    dib.width = int(width);
    dib.height = int(height);
    dib.bpp = int(bpp);
    dib.stride = int(stride);
    std::memcpy(dib.masks, masks, sizeof masks);
    if (bpp <= 8) {
        uint64_t full = uint64_t(1) << bpp;
        uint64_t count = clrUsed ? clrUsed : full;
        if (count > full) return Fail(error, "colour count lies");
        uint64_t entry = core ? 3 : 4;
        // Writers often store fewer colours than the depth allows: the pixels' offset bounds the table.
        if (offBits >= tableStart) count = std::min(count, (offBits - tableStart) / entry);
        if (tableStart + count * entry > size) return Fail(error, "colour table is truncated");
        // The table gets its full size whatever the file stores, so indices beyond the stored
        // colours read as black.
        dib.colors.assign(size_t(full), RGBQUAD{0, 0, 0, 0});
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* c = data + tableStart + i * entry;
            dib.colors[size_t(i)] = RGBQUAD{c[0], c[1], c[2], 0};
        }
    }

    if (offBits < 14 + uint64_t(headerSize) || offBits > size) return Fail(error, "pixel data offset lies");
    const uint8_t* pixels = data + offBits;
    const size_t available = size - size_t(offBits);
    // Uncompressed data must all be there; RLE can describe a large picture in a few bytes.
    if (!rle && pixelBytes > available) return Fail(error, "pixel data is truncated");
    // DecodeRle needs the zeroes, as it may leave pixels unwritten.
    dib.bits.assign(size_t(pixelBytes), 0);
    if (rle) {
        if (!DecodeRle(pixels, available, compression == BI_RLE4, &dib, error)) return false;
    } else {
        for (int64_t y = 0; y < height; ++y) {
            int64_t src = topDown ? height - 1 - y : y;  // memory keeps the bottom row first
            std::memcpy(&dib.bits[size_t(y * int64_t(stride))], pixels + size_t(src * int64_t(stride)), size_t(stride));
        }
    }
    *out = std::move(dib);
    return true;
}

// Takes y from the top and returns 0x00RRGGBB. Coordinates outside the picture give 0, the same
// value as black.
uint32_t DibPixel(const Dib& dib, int x, int y) {
    if (x < 0 || y < 0 || x >= dib.width || y >= dib.height) return 0;
    const uint8_t* row = &dib.bits[size_t(dib.height - 1 - y) * size_t(dib.stride)];
    auto fromQuad = [](const RGBQUAD& q) { return (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue; };
    auto fromIndex = [&](unsigned index) { return index < dib.colors.size() ? fromQuad(dib.colors[index]) : 0u; };
    switch (dib.bpp) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
    case 1: return fromIndex((row[x >> 3] >> (7 - (x & 7))) & 1);
    case 4: return fromIndex((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
    case 8: return fromIndex(row[x]);
    case 16:
    case 32: {
        uint32_t v = dib.bpp == 16 ? U16(row + 2 * x) : U32(row + 4 * x);
        return (uint32_t(Channel(v, dib.masks[0])) << 16) | (uint32_t(Channel(v, dib.masks[1])) << 8) |
               Channel(v, dib.masks[2]);
    }
    case 24: {
        const uint8_t* p = row + 3 * x;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    default: return 0;
    }
}

}  // namespace varnel::win32
