// Compares the sample's captures: each reduced to 160 x 120 (averages of 4 x 4 pixels) against
// the golden picture, within a few steps a channel (filtering, 16-bit textures), and the two
// devices' full pictures against each other within the same tolerance at every pixel.
//   compare GOLDEN.bmp A.bmp [B.bmp]   exit 0 when they agree, 1 when not, 2 when unreadable;
//   a missing golden picture is written from A (look at it before committing it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bmp24.h"

namespace {

constexpr int kTolerance = 6;

std::vector<uint32_t> Reduce(const std::vector<uint32_t>& px, uint32_t w, uint32_t h) {
    std::vector<uint32_t> out(size_t{w / 4} * (h / 4));
    for (uint32_t y = 0; y < h / 4; ++y)
        for (uint32_t x = 0; x < w / 4; ++x) {
            uint32_t sum[3] = {};
            for (uint32_t dy = 0; dy < 4; ++dy)
                for (uint32_t dx = 0; dx < 4; ++dx)
                    for (int c = 0; c < 3; ++c) sum[c] += (px[size_t(y * 4 + dy) * w + x * 4 + dx] >> (8 * c)) & 255;
            out[size_t(y) * (w / 4) + x] = 0xFF000000u | (sum[2] + 8) / 16 << 16 | (sum[1] + 8) / 16 << 8 | (sum[0] + 8) / 16;
        }
    return out;
}

// Channels beyond the tolerance.
size_t Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int* worst) {
    size_t bad = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 24; c += 8) {
            const int d = std::abs(int((a[i] >> c) & 255) - int((b[i] >> c) & 255));
            *worst = std::max(*worst, d);
            bad += d > kTolerance;
        }
    return bad;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return std::fprintf(stderr, "usage: compare GOLDEN.bmp A.bmp [B.bmp]\n"), 2;
    std::vector<uint32_t> a, b, golden;
    uint32_t w = 0, h = 0, w2 = 0, h2 = 0;
    if (!testbmp::ReadBmp(argv[2], &a, &w, &h)) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 2;
    const std::vector<uint32_t> small = Reduce(a, w, h);
    int status = 0;
    if (!testbmp::ReadBmp(argv[1], &golden, &w2, &h2)) {
        testbmp::WriteBmp(argv[1], small, w / 4, h / 4);
        std::printf("golden picture written: %s (look at it before committing it)\n", argv[1]);
    } else if (w2 != w / 4 || h2 != h / 4) {
        std::printf("%s: the golden picture has another size\n", argv[2]);
        status = 1;
    } else {
        int worst = 0;
        const size_t bad = Differences(small, golden, &worst);
        std::printf("%s against the golden picture: %zu channels beyond %d, worst %d\n", argv[2], bad, kTolerance, worst);
        if (bad) status = 1;
    }
    if (argc > 3) {
        if (!testbmp::ReadBmp(argv[3], &b, &w2, &h2) || w2 != w || h2 != h) return std::fprintf(stderr, "cannot read %s\n", argv[3]), 2;
        int worst = 0;
        const size_t bad = Differences(a, b, &worst);
        std::printf("%s against %s: %zu channels beyond %d, worst %d\n", argv[2], argv[3], bad, kTolerance, worst);
        if (bad) status = 1;
    }
    return status;
}
