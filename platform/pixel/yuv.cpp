// YUV 4:2:2 with BT.601 weights over the full 0..255 range, in 16-bit fixed point:
//   R = Y + 1.402 V', G = Y - 0.344136 U' - 0.714136 V', B = Y + 1.772 U'  (U' = U - 128, V' = V - 128)
//   Y = 0.299 R + 0.587 G + 0.114 B, U = 128 + 0.564 (B - Y), V = 128 + 0.713 (R - Y)
// Each result is rounded to nearest and clamped to 0..255. Encoding gives a pair the average of
// its two pixels' U and V; an odd last pixel pairs with itself.
#include "pixel/yuv.h"

#include <algorithm>

namespace varnel::pixel {

namespace {

inline uint32_t Clamp8(int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); }

inline uint32_t ToArgb(int32_t y, int32_t u, int32_t v) {
    u -= 128;
    v -= 128;
    const int32_t r = y + ((91881 * v + 32768) >> 16);
    const int32_t g = y - ((22554 * u + 46802 * v + 32768) >> 16);
    const int32_t b = y + ((116130 * u + 32768) >> 16);
    return 0xFF000000u | (Clamp8(r) << 16) | (Clamp8(g) << 8) | Clamp8(b);
}

struct Yuv {
    int32_t y, u, v;
};

inline Yuv FromArgb(uint32_t c) {
    const int32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    const int32_t y = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
    const int32_t u = 128 + ((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16);
    const int32_t v = 128 + ((32768 * r - 27439 * g - 5329 * b + 32768) >> 16);
    return {y, static_cast<int32_t>(Clamp8(u)), static_cast<int32_t>(Clamp8(v))};
}

}  // namespace

void DecodeYuvRow(bool uyvy, const uint8_t* src, uint32_t width, uint32_t* out) {
    for (uint32_t x = 0; x < width; x += 2) {
        const uint8_t* q = src + (x / 2) * 4;
        const int32_t y0 = uyvy ? q[1] : q[0], u = uyvy ? q[0] : q[1];
        const int32_t y1 = uyvy ? q[3] : q[2], v = uyvy ? q[2] : q[3];
        out[x] = ToArgb(y0, u, v);
        if (x + 1 < width) out[x + 1] = ToArgb(y1, u, v);
    }
}

void EncodeYuvRow(bool uyvy, const uint32_t* in, uint32_t width, uint8_t* dst) {
    for (uint32_t x = 0; x < width; x += 2) {
        const Yuv a = FromArgb(in[x]);
        const Yuv b = FromArgb(x + 1 < width ? in[x + 1] : in[x]);
        const auto u = static_cast<uint8_t>((a.u + b.u + 1) / 2), v = static_cast<uint8_t>((a.v + b.v + 1) / 2);
        uint8_t* q = dst + (x / 2) * 4;
        if (uyvy) {
            q[0] = u, q[1] = static_cast<uint8_t>(a.y), q[2] = v, q[3] = static_cast<uint8_t>(b.y);
        } else {
            q[0] = static_cast<uint8_t>(a.y), q[1] = u, q[2] = static_cast<uint8_t>(b.y), q[3] = v;
        }
    }
}

}  // namespace varnel::pixel
