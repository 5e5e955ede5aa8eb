// Error-diffusion dithering of a 24-bit picture to the channel depths of a 16-bit texture format
// (555 with any alpha, 565, 4444). Each channel's error against the centre of its quantisation
// step is shared 3/8 to the right, 3/8 below and the rest below-right; the three shares add up to
// the error exactly. The packing that follows truncates each channel to its bit count.
#include <cstdlib>

#include "stages.h"

namespace {

// Quantisation error against the centre of the step that v falls in.
inline int StepError(int v, int bits) {
    switch (bits) {
        case 4: return v - ((v & 0xF0) | 8);
        case 5: return v - ((v & 0xF8) | 4);
        case 6: return v - ((v & 0xFC) | 2);
        default: return 0;  // not dithered
    }
}

inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

int DitherBitmap(int width, int height, const DDPIXELFORMAT* format, BYTE* pixels, BYTE* alphaPixels) {
    if (width <= 1 || height <= 1 || !format || !pixels) return 1;

    BYTE rBits, gBits, bBits, aBits;
    GetPixelFormatInfo(format, &rBits, &gBits, &bBits, &aBits, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr);
    const bool is555or565 = rBits == 5 && bBits == 5 && (gBits == 5 || (gBits == 6 && aBits == 0));
    const bool is4444 = rBits == 4 && gBits == 4 && bBits == 4 && aBits == 4;
    if (!is555or565 && !is4444) {
        texture::Log("DitherBitmap : Texture format not supported\n");
        return 0;
    }
    // Bits per channel in the order the pixels store them: blue, green, red, then alpha.
    const int bits[4] = {bBits, gBits, rBits, is4444 ? 4 : 0};
    const int channels = alphaPixels ? 4 : 3;

    // One error row entry per column and channel, for any width.
    int* errorRow = (int*)calloc((size_t)width * 4, sizeof(int));
    if (!errorRow) {
        texture::Log("DitherBitmap : Not enough memory\n");
        return 0;
    }
    int carry[4] = {0, 0, 0, 0}, remainder[4] = {0, 0, 0, 0};

    // Rows are walked with their real length (3 x width rounded up to 4 bytes); carries and
    // remainders run on from the end of one row into the beginning of the next.
    const LONG pitch = texture::RGBPitch(width);
    for (int y = 0; y < height; ++y) {
        BYTE* row = pixels + (ptrdiff_t)pitch * y;
        BYTE* alphaRow = alphaPixels ? alphaPixels + (ptrdiff_t)pitch * y : nullptr;
        for (int x = 0; x < width; ++x) {
            int* err = errorRow + 4 * x;
            for (int c = 0; c < channels; ++c) {
                BYTE* p = c < 3 ? row + 3 * x + c : alphaRow + 3 * x + 2;
                const int v = Clamp255(*p + err[c] + carry[c]);
                *p = (BYTE)v;
                const int e = StepError(v, bits[c]);
                const int share = (3 * e + 4) >> 3;
                err[c] = remainder[c] + share;
                remainder[c] = e - 2 * share;
                carry[c] = share;
            }
        }
    }
    free(errorRow);
    return 1;
}
