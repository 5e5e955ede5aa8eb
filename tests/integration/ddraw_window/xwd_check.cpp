// Reads an X window dump (xwd) of the DirectDraw window, saves it as a PNG for people to look at,
// and checks that it shows the back buffer: a black frame around four quadrants, red, green,
// blue and white, in a 320 x 240 client area.
// Usage: ddraw_xwd_check SHOT.xwd SHOT.png
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/xwd_image.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string error;
    const QImage image = ReadXwd(argv[1], &error);
    if (image.isNull()) return std::fprintf(stderr, "xwd_check: %s\n", error.c_str()), 1;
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
    std::printf("xwd_check: %dx%d screenshot, client area at (%d, %d), %s\n", image.width(), image.height(), ox, oy,
                wrong ? "wrong picture" : "the back buffer is shown");
    return wrong ? 1 : 0;
}
