// 24-bit bottom-up BMP files of ARGB pictures, for the tests' golden images.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testbmp {

// `px` holds `w` times `h` pixels as 0xAARRGGBB, top row first, and must be at least that long,
// since its size is not checked. The alpha byte is dropped, so only pictures that are fully opaque
// come back from ReadBmp unchanged.
inline bool WriteBmp(const std::string& path, const std::vector<uint32_t>& px, uint32_t w, uint32_t h) {
    // Rows are padded to a multiple of four bytes: a width of 3 gives 9 bytes of colour, stored as
    // 12.
    const uint32_t rowBytes = (w * 3 + 3) & ~3u;
    const uint32_t size = 54 + rowBytes * h;
    std::vector<uint8_t> f(size, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    f[0] = 'B', f[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    f[26] = 1, f[28] = 24;
    put32(34, rowBytes * h);
    for (uint32_t y = 0; y < h; ++y) {
        // The file's rows run from the bottom up, so picture row 0 lands in the last one.
        uint8_t* row = &f[54 + rowBytes * (h - 1 - y)];
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = px[size_t{y} * w + x];
            row[3 * x] = static_cast<uint8_t>(c);
            row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    return static_cast<bool>(out);
}

// On failure the outputs may be half set: `w` and `h` are already written when a file proves too
// short, while `px` is still untouched.
inline bool ReadBmp(const std::string& path, std::vector<uint32_t>* px, uint32_t* w, uint32_t* h) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
    // The size test comes first because the fixed header offsets below reach into these 54 bytes.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M' || f[28] != 24) return false;
    int32_t sw, sh;
    uint32_t offset;
    std::memcpy(&offset, &f[10], 4);
    std::memcpy(&sw, &f[18], 4);
    std::memcpy(&sh, &f[22], 4);
    // A top-down file stores a negative height and is refused here.
    if (sw <= 0 || sh <= 0 || sw > 4096 || sh > 4096) return false;
    *w = static_cast<uint32_t>(sw), *h = static_cast<uint32_t>(sh);
    const uint32_t rowBytes = (*w * 3 + 3) & ~3u;
    if (f.size() < offset + size_t{rowBytes} * *h) return false;
    px->assign(size_t{*w} * *h, 0);
    for (uint32_t y = 0; y < *h; ++y) {
        const uint8_t* row = &f[offset + rowBytes * (*h - 1 - y)];
        for (uint32_t x = 0; x < *w; ++x)
            (*px)[size_t{y} * *w + x] = 0xFF000000u | row[3 * x + 2] << 16 | row[3 * x + 1] << 8 | row[3 * x];
    }
    return true;
}

}  // namespace testbmp
