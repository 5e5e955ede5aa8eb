// Reads an X window dump (xwd) of the DirectDraw window, saves it as a PNG for people to look at,
// and checks that it shows the back buffer: a black frame around four quadrants, red, green,
// blue and white, in a 320 x 240 client area.
// Usage: ddraw_xwd_check SHOT.xwd SHOT.png
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

uint32_t Be32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

int Shift(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 100) return std::fprintf(stderr, "xwd_check: %s is not a window dump\n", argv[1]), 1;
    const uint32_t headerSize = Be32(d, 0), format = Be32(d, 8), width = Be32(d, 16), height = Be32(d, 20);
    const uint32_t byteOrder = Be32(d, 28), bpp = Be32(d, 44), stride = Be32(d, 48);
    const uint32_t masks[3] = {Be32(d, 56), Be32(d, 60), Be32(d, 64)};
    const uint32_t colours = Be32(d, 76);
    const size_t pixels = size_t(headerSize) + size_t(colours) * 12;
    if (format != 2 || (bpp != 32 && bpp != 24) || width == 0 || height == 0 || width > 8192 || height > 8192 ||
        pixels + size_t(stride) * height > d.size())
        return std::fprintf(stderr, "xwd_check: unexpected dump (format %u, %u bits, %ux%u)\n", format, bpp, width, height), 1;

    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &d[pixels + size_t(stride) * y + size_t(x) * (bpp / 8)];
            uint32_t v = 0;
            for (uint32_t i = 0; i < bpp / 8; ++i) v |= uint32_t(p[i]) << (byteOrder == 0 ? 8 * i : 8 * (bpp / 8 - 1 - i));
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) rgb |= ((v & masks[c]) >> Shift(masks[c]) & 0xFF) << (16 - 8 * c);
            image.setPixel(int(x), int(y), 0xFF000000u | rgb);
        }
    image.save(argv[2]);

    // Find the red quadrant's corner (4, 4 in the client area), then check the picture around it.
    int ox = -1, oy = -1;
    for (int y = 0; y < image.height() && ox < 0; ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == 0xFF0000) {
                ox = x - 4, oy = y - 4;
                break;
            }
    if (ox < 0) return std::fprintf(stderr, "xwd_check: no red in the screenshot\n"), 1;
    const struct {
        int x, y;
        uint32_t rgb;
    } expected[] = {{80, 60, 0xFF0000},   {240, 60, 0x00FF00},  {80, 180, 0x0000FF}, {240, 180, 0xFFFFFF},
                    {2, 2, 0x000000},     {317, 237, 0x000000}, {159, 119, 0xFF0000}, {160, 120, 0xFFFFFF},
                    {315, 235, 0xFFFFFF}, {4, 235, 0x0000FF}};
    int wrong = 0;
    for (const auto& e : expected) {
        const int x = ox + e.x, y = oy + e.y;
        const uint32_t got = (x >= 0 && y >= 0 && x < image.width() && y < image.height()) ? image.pixel(x, y) & 0xFFFFFF : 0xDEAD;
        if (got != e.rgb) {
            std::fprintf(stderr, "xwd_check: client (%d, %d) shows %06X, expected %06X\n", e.x, e.y, got, e.rgb);
            ++wrong;
        }
    }
    std::printf("xwd_check: %ux%u screenshot, client area at (%d, %d), %s\n", width, height, ox, oy,
                wrong ? "wrong picture" : "the back buffer is shown");
    return wrong ? 1 : 0;
}
