// capture_check: checks that a screen capture shows a drawn picture, not an empty or broken one.
//
//   capture_check FILE                 a 640 x 480 picture with many colours in its middle
//   capture_check FILE --clear RRGGBB  and, as the cube example draws it: the clear colour in
//                                      three corners and around the cube, the cube textured and
//                                      lit in the middle, the text window near the bottom left
//
// Prints what is wrong and exits 1; exits 0 when the picture passes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/bmp24.h"

namespace {

int failures = 0;

void Fail(const char* what, unsigned x, unsigned y, uint32_t found) {
    std::fprintf(stderr, "capture_check: %s at (%u, %u): 0x%06X\n", what, x, y, found & 0xFFFFFFu);
    ++failures;
}

}  // namespace

int main(int argc, char** argv) {
    const bool cube = argc == 4 && std::strcmp(argv[2], "--clear") == 0;
    if (argc != 2 && !cube) {
        std::fprintf(stderr, "usage: capture_check FILE [--clear RRGGBB]\n");
        return 2;
    }
    std::vector<uint32_t> px;
    uint32_t w = 0, h = 0;
    if (!testbmp::ReadBmp(argv[1], &px, &w, &h)) {
        std::fprintf(stderr, "capture_check: %s is not a 24-bit BMP picture\n", argv[1]);
        return 1;
    }
    if (w != 640 || h != 480) {
        std::fprintf(stderr, "capture_check: %s is %ux%u, not 640x480\n", argv[1], w, h);
        return 1;
    }
    auto at = [&](unsigned x, unsigned y) { return px[size_t{y} * w + x] & 0xFFFFFFu; };

    // The middle of the picture holds the drawn object: a blank or one-colour frame fails here.
    std::set<uint32_t> colours;
    for (unsigned y = 200; y < 280; ++y)
        for (unsigned x = 280; x < 360; ++x) colours.insert(at(x, y));
    if (colours.size() < 20) {
        std::fprintf(stderr, "capture_check: only %zu colours in the middle of the picture\n", colours.size());
        ++failures;
    }

    if (cube) {
        const uint32_t clear = uint32_t(std::strtoul(argv[3], nullptr, 16));
        const unsigned corners[3][2] = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}};
        for (const auto& c : corners)
            if (at(c[0], c[1]) != clear) Fail("not the clear colour in a corner", c[0], c[1], at(c[0], c[1]));
        // The cube stands in the middle and leaves a margin of clear colour on the left and right.
        int cleared = 0;
        for (unsigned y = 200; y < 280; ++y)
            for (unsigned x = 280; x < 360; ++x)
                if (at(x, y) == clear && cleared++ == 0) Fail("the clear colour inside the cube", x, y, at(x, y));
        for (unsigned x : {4u, w - 5})
            if (at(x, h / 2) != clear) Fail("not the clear colour beside the cube", x, h / 2, at(x, h / 2));
        // The text window: its panel and letters, 2% from the left and 80% down.
        std::set<uint32_t> text;
        for (unsigned y = 400; y < 460; ++y)
            for (unsigned x = 20; x < 200; ++x) text.insert(at(x, y));
        if (text.count(clear) || text.size() < 4) {
            std::fprintf(stderr, "capture_check: no text window near the bottom-left corner\n");
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
