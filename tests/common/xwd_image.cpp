// X window dumps: a big-endian header (its own size first), a colour table of 12-byte entries,
// then the rows of pixels, `stride` bytes apart, in the byte order the header gives.
#include "common/xwd_image.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Reads four bytes unchecked; the caller makes sure that `at + 3` lies within `d`.
uint32_t Be32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// Counts the zero bits below the lowest set one: 0xFF0000 gives 16. A zero mask gives 0, where the
// loop would otherwise never end.
int Shift(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
}

}  // namespace

QImage ReadXwd(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed header fields read below end at byte 79, so this check covers all of them.
    if (d.size() < 100) {
        *error = path + " is not a window dump";
        return {};
    }
    const uint32_t headerSize = Be32(d, 0), format = Be32(d, 8), width = Be32(d, 16), height = Be32(d, 20);
    const uint32_t byteOrder = Be32(d, 28), bpp = Be32(d, 44), stride = Be32(d, 48);
    const uint32_t masks[3] = {Be32(d, 56), Be32(d, 60), Be32(d, 64)};
    const uint32_t colours = Be32(d, 76);
    // Computed in 64 bits, because sizes taken from the file could wrap in 32 and slip past the
    // length check below.
    const uint64_t pixels = uint64_t(headerSize) + uint64_t(colours) * 12;
    if (format != 2 || (bpp != 32 && bpp != 24) || width == 0 || height == 0 || width > 16384 || height > 16384 ||
        uint64_t(stride) < uint64_t(width) * (bpp / 8) || pixels + uint64_t(stride) * height > d.size()) {
        *error = path + ": not a 24 or 32-bit ZPixmap dump, or cut short";
        return {};
    }
    const uint32_t bytes = bpp / 8;
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (uint32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(int(y)));
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &d[size_t(pixels) + size_t(stride) * y + size_t(x) * bytes];
            uint32_t v = 0;
            // With byte order 0 the first byte is the lowest: 11 22 33 becomes 0x332211. With any
            // other value it is the highest and gives 0x112233.
            for (uint32_t i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (byteOrder == 0 ? 8 * i : 8 * (bytes - 1 - i));
            uint32_t rgb = 0;
            // The masks are in the order red, green, blue, and go to bits 16, 8 and 0 whatever
            // their place in the dump's pixel.
            for (int c = 0; c < 3; ++c) rgb |= ((v & masks[c]) >> Shift(masks[c]) & 0xFF) << (16 - 8 * c);
            row[x] = 0xFF000000u | rgb;
        }
    }
    return image;
}
